// Test-side assembler for schema type programs: each function returns the
// bytes of one instruction, so fixtures read like the programs they are.
// Shared by the schema and encoder tests, the schema fuzzer and the bench.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace schema_asm {

using Prog = std::vector<uint8_t>;

inline Prog cat(std::initializer_list<Prog> parts) {
  Prog p;
  for (const Prog& q : parts) p.insert(p.end(), q.begin(), q.end());
  return p;
}

// A program number: 6-bit groups, least significant first, 0x40 = more.
inline Prog num(uint64_t v) {
  Prog p;
  do {
    uint8_t b = v & 0x3f;
    v >>= 6;
    if (v) b |= 0x40;
    p.push_back(b);
  } while (v);
  return p;
}

inline Prog name(std::string_view s) { return cat({num(s.size()), Prog(s.begin(), s.end())}); }

inline Prog sized(const Prog& inner) { return cat({num(inner.size()), inner}); }

inline Prog scalar(uint64_t kind) { return cat({{0x02}, num(kind), {0x00}}); }
inline Prog void_() { return {0x03}; }
inline Prog field(std::string_view n, uint64_t slot, const Prog& type) {
  return cat({{0x01}, name(n), num(slot), type});
}
inline Prog struct_(std::initializer_list<Prog> fields) {
  Prog body = cat(fields);
  return cat({{0x04}, sized(body)});
}
inline Prog string_() { return {0x07, 0x0b, 0x00}; }
inline Prog string_kind(uint64_t kind) { return cat({{0x07}, num(kind), {0x00}}); }
inline Prog buffer(uint64_t kind, uint64_t arg) { return cat({{0x08}, num(kind), num(arg)}); }
inline Prog rest() { return {0x09}; }
inline Prog array(uint64_t kind, uint64_t arg, uint64_t min_size, const Prog& elem) {
  return cat({{0x0a}, num(kind), num(arg), num(min_size), sized(elem)});
}
inline Prog varray(const Prog& elem, uint64_t min_size = 1) { return array(0x0b, 0, min_size, elem); }
inline Prog option(const Prog& inner) { return cat({{0x0b}, sized(inner)}); }
inline Prog switch_(uint64_t reg, std::initializer_list<std::pair<uint64_t, Prog>> cases,
                    const Prog& dflt) {
  Prog p = cat({{0x0c}, num(reg), num(cases.size())});
  for (const auto& c : cases) p = cat({p, num(c.first), sized(c.second)});
  return cat({p, sized(dflt)});
}
struct Sub {
  uint64_t bits;
  bool is_signed;
  uint64_t slot;
  std::string_view name;
};
inline Prog bitfield(uint64_t nbytes, std::initializer_list<Sub> subs) {
  Prog p = cat({{0x05}, num(nbytes), num(subs.size())});
  for (const Sub& s : subs) p = cat({p, num(s.bits), num(s.is_signed ? 1 : 0), num(s.slot), name(s.name)});
  return p;
}
inline Prog position() {
  return bitfield(8, {{26, true, 0, "x"}, {26, true, 0, "z"}, {12, true, 0, "y"}});
}
struct Flag {
  uint64_t bit;
  uint64_t slot;
  std::string_view name;
};
inline Prog bitflags(uint64_t kind, std::initializer_list<Flag> flags) {
  Prog p = cat({{0x06}, num(kind), num(flags.size())});
  for (const Flag& f : flags) p = cat({p, num(f.bit), num(f.slot), name(f.name)});
  return p;
}
inline Prog topbit(const Prog& elem) { return cat({{0x0e}, sized(elem)}); }
inline Prog terminated(uint64_t t, const Prog& elem) { return cat({{0x0f}, num(t), sized(elem)}); }
inline Prog nbt(uint64_t mode) { return cat({{0x10}, num(mode)}); }
inline Prog holder(std::string_view id, std::string_view inl, const Prog& inner) {
  return cat({{0x11}, name(id), name(inl), sized(inner)});
}
inline Prog idset(std::string_view inl, std::string_view list, uint64_t min_size, const Prog& inline_prog,
                  const Prog& elem) {
  return cat({{0x12}, name(inl), name(list), num(min_size), sized(inline_prog), sized(elem)});
}
inline Prog lpvec3() { return {0x13}; }

// The 4-byte code offset operand for an instruction whose opcode sits at
// `at` and whose target is `target` (both offsets in the final buffer).
inline Prog code_offset(size_t at, size_t target) {
  size_t a = at + 5;
  uint64_t v = target >= a ? 2 * (target - a) : 2 * (a - target) - 1;
  return {static_cast<uint8_t>(v & 0x3f), static_cast<uint8_t>((v >> 6) & 0x3f),
          static_cast<uint8_t>((v >> 12) & 0x3f), static_cast<uint8_t>((v >> 18) & 0x3f)};
}
inline Prog ref_at(size_t at, size_t target) { return cat({{0x0d}, code_offset(at, target)}); }
inline Prog rcall_at(size_t at, size_t target) { return cat({{0x14}, code_offset(at, target)}); }

// A buffer holding `shared` first and then the program built by `make`,
// which receives the offset at which it will start. Returns the buffer and
// the program's offset.
template <typename F>
std::pair<Prog, size_t> with_shared(const Prog& shared, F make) {
  size_t at = shared.size();
  return {cat({shared, make(at)}), at};
}

// A chain of k refs ending in a ubyte scalar: running the last link nests k
// refs. Returns the buffer and the offset of the entry link.
inline std::pair<Prog, size_t> ref_chain(size_t k) {
  Prog p = scalar(0);
  size_t prev = 0;
  for (size_t i = 0; i < k; i++) {
    size_t at = p.size();
    p = cat({p, ref_at(at, prev)});
    prev = at;
  }
  return {p, prev};
}

// Body bytes helpers.
inline Prog varint(uint32_t v) {
  Prog p;
  while (v >= 0x80) {
    p.push_back(static_cast<uint8_t>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  p.push_back(static_cast<uint8_t>(v));
  return p;
}
inline Prog text(std::string_view s) { return Prog(s.begin(), s.end()); }
inline Prog be(uint64_t v, int n) {
  Prog p;
  for (int i = n - 1; i >= 0; i--) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return p;
}

}  // namespace schema_asm
