// Helpers shared by the command engine tests: an arena that frees itself,
// UTF-8 <-> UTF-16 conversions for readable expectations.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "command/bmem.h"
#include "command/text.h"

namespace cmdtest {

struct ScopedArena {
  bmem::Arena a{};
  ScopedArena() = default;
  ScopedArena(const ScopedArena&) = delete;
  ScopedArena& operator=(const ScopedArena&) = delete;
  ~ScopedArena() { bmem::arena_free(a); }
};

inline text::U16 u(bmem::Arena& a, const std::string& utf8) { return text::u16_from_str(a, utf8); }

inline text::U16 units(bmem::Arena& a, const std::vector<uint16_t>& v) {
  text::B16 b = text::b16_new();
  for (uint16_t x : v) text::b16_char(a, b, x);
  return text::b16_view(b);
}

inline std::vector<uint16_t> vec(text::U16 t) { return std::vector<uint16_t>(t.units, t.units + t.len); }

// A text written as hexadecimal UTF-16 units, four digits each ("_": empty).
inline text::U16 from_hex(bmem::Arena& a, const std::string& hex) {
  text::B16 b = text::b16_new();
  if (hex == "_") return text::b16_view(b);
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
    text::b16_char(a, b, uint16_t(std::stoul(hex.substr(i, 4), nullptr, 16)));
  }
  return text::b16_view(b);
}

// The lines of a file under tests/command/data.
inline std::vector<std::string> data_lines(const std::string& name) {
  std::ifstream in(std::string(ROZEDE_SOURCE_DIR) + "/tests/command/data/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// UTF-8 form of a text, freed with a private arena.
inline std::string s(text::U16 t) {
  bmem::Arena a{};
  std::string_view v = text::u16_to_str(a, t);
  std::string out(v);
  bmem::arena_free(a);
  return out;
}

}  // namespace cmdtest
