// Helpers shared by the command engine tests: an arena that frees itself,
// UTF-8 <-> UTF-16 conversions for readable expectations.
#pragma once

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

// UTF-8 form of a text, freed with a private arena.
inline std::string s(text::U16 t) {
  bmem::Arena a{};
  std::string_view v = text::u16_to_str(a, t);
  std::string out(v);
  bmem::arena_free(a);
  return out;
}

}  // namespace cmdtest
