// Schema blob readers and the program decoder.
//
// The decoder is a recursive interpreter: exec_type dispatches one
// instruction, struct fields go through exec_field (slot stores and target
// matching), nested programs are entered by moving the program cursor and
// left by jumping past their stored length. Every input-driven step checks
// the bytes left first, in one form: `need(st, n)`. The failed flag is sticky;
// once set every step returns at once and the run reports false.
#include "protocol/mc_schema.h"

#include <cstring>

namespace mc_schema {

namespace {

constexpr uint64_t kNumberMaxBytes = 12;
constexpr uint8_t kNumberMore = 0x40;
constexpr uint8_t kNumberBits = 0x3f;
constexpr uint8_t kMaxNbtTag = 12;

struct RunState {
  const uint8_t* data = nullptr;
  uint64_t end = 0;
  uint64_t pos = 0;
  const uint8_t* pc = nullptr;
  bool failed = false;
  uint64_t budget = 0;
  int64_t* regs = nullptr;
  textbuf::Buf* out = nullptr;
  bool values = false;
  char* path = nullptr;
  uint64_t path_len = 0;
  uint64_t struct_depth = 0;
  uint64_t call_depth = 0;
  int64_t last = 0;
  uint64_t blob_start = 0;
  uint64_t blob_len = 0;
  bool blob_valid = false;
  std::string_view target;
  uint64_t cursor = 0;
  uint64_t matched_depth = 0;
  bool found = false;
  uint64_t found_start = 0;
  uint64_t found_len = 0;
  bool lax = false;  // over-long VarInt and VarLong scalars read -1
};

void exec_type(RunState& st);

void fail(RunState& st) { st.failed = true; }

uint64_t left(const RunState& st) { return st.pos < st.end ? st.end - st.pos : 0; }

// The one bound check of the decoder: n more bytes must be there.
bool need(RunState& st, uint64_t n) {
  if (n > left(st)) fail(st);
  return !st.failed;
}

uint64_t rd_u(RunState& st) { return read_number(&st.pc); }

std::string_view rd_name(RunState& st) { return read_name(&st.pc); }

// A register index from the program; anything past the file fails the run.
bool reg_index(RunState& st, uint64_t r) {
  if (r >= kRegisters) fail(st);
  return !st.failed;
}

void store_slot(RunState& st, uint64_t slot, int64_t v) {
  if (slot == 0) return;
  if (reg_index(st, slot - 1)) st.regs[slot - 1] = v;
}

uint64_t take_be(RunState& st, uint64_t n) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < n; i++) v = (v << 8) | st.data[st.pos + i];
  st.pos += n;
  return v;
}

// A VarInt (at most 5 bytes, the low 32 bits sign-extended) or a VarLong
// (at most 10 bytes); a continuation bit in the last allowed byte fails,
// unless `overlong` allows a longer group: it is then taken up to its last
// byte (the first without the continuation bit) and reads -1. A group that
// the body ends inside always fails.
int64_t rd_var(RunState& st, int max_bytes, bool overlong = false) {
  uint64_t v = 0;
  for (int i = 0; i < max_bytes; i++) {
    if (!need(st, 1)) return 0;
    uint8_t b = st.data[st.pos++];
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      return max_bytes == 5 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
    }
  }
  while (overlong && need(st, 1)) {
    if (!(st.data[st.pos++] & 0x80)) return -1;
  }
  fail(st);
  return 0;
}

int64_t rd_varint(RunState& st) { return rd_var(st, 5); }

// Wire width of the fixed-width kinds 0..13 (0 for the VarInt kinds).
constexpr uint8_t kKindWidth[14] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 1, 0, 0, 16};

int64_t sign_extend(uint64_t v, unsigned bits) {
  if (bits >= 64) return static_cast<int64_t>(v);
  uint64_t m = 1ull << (bits - 1);
  v &= (1ull << bits) - 1;
  return static_cast<int64_t>((v ^ m) - m);
}

// One scalar; kinds outside 0..13 read one unsigned byte. A uuid's value is
// its first half; the second half is remembered for the values rendering.
int64_t rd_scalar(RunState& st, uint64_t kind, uint64_t* uuid_low = nullptr) {
  if (kind == kVarint) return rd_var(st, 5, st.lax);
  if (kind == kVarlong) return rd_var(st, 10, st.lax);
  uint64_t w = kind < 14 ? kKindWidth[kind] : 1;
  if (!need(st, w)) return 0;
  if (kind == kUuid) {
    uint64_t hi = take_be(st, 8);
    uint64_t lo = take_be(st, 8);
    if (uuid_low) *uuid_low = lo;
    return static_cast<int64_t>(hi);
  }
  uint64_t v = take_be(st, w);
  switch (kind) {
    case kByte: return sign_extend(v, 8);
    case kShort: return sign_extend(v, 16);
    case kInt: return sign_extend(v, 32);
    default: return static_cast<int64_t>(v);
  }
}

// ---- output ----

void out_raw(RunState& st, const void* p, size_t n) { textbuf::buf_append(*st.out, p, n); }
void out_text(RunState& st, std::string_view s) { out_raw(st, s.data(), s.size()); }

void out_dec(RunState& st, uint64_t v, bool neg) {
  char tmp[24];
  if (neg) out_text(st, "-");
  out_raw(st, tmp, format_decimal(tmp, v));
}

void out_signed(RunState& st, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) out_dec(st, ~u + 1, true);
  else out_dec(st, u, false);
}

constexpr char kHex[] = "0123456789abcdef";

void out_hex(RunState& st, uint64_t v, int digits) {
  char tmp[16];
  for (int i = 0; i < digits; i++) tmp[i] = kHex[(v >> (4 * (digits - 1 - i))) & 0xf];
  out_raw(st, tmp, digits);
}

void path_push(RunState& st, std::string_view name) {
  uint64_t dot = st.path_len ? 1 : 0;
  if (st.path_len + dot + name.size() > kPathCap) return;
  if (dot) st.path[st.path_len++] = '.';
  std::memcpy(st.path + st.path_len, name.data(), name.size());
  st.path_len += name.size();
}

void path_index(RunState& st, uint64_t i) {
  if (st.path_len > kIndexPathLimit) return;
  append_index(st.path, &st.path_len, i);
}

void line_start(RunState& st) {
  out_raw(st, st.path, st.path_len);
  out_text(st, "=");
}

void line_start_q(RunState& st) {
  out_raw(st, st.path, st.path_len);
  out_text(st, "?=");
}

void line_end(RunState& st) { out_text(st, "\n"); }

void dump_scalar(RunState& st, uint64_t kind, int64_t v, uint64_t uuid_low) {
  if (!st.out || st.failed) return;
  uint64_t u = static_cast<uint64_t>(v);
  line_start(st);
  switch (kind) {
    case kUbyte: case kUshort: case kUint: case kUlong: out_dec(st, u, false); break;
    case kBool: out_text(st, v ? "true" : "false"); break;
    case kFloat: out_text(st, "0x"); out_hex(st, u, 8); break;
    case kDouble: out_text(st, "0x"); out_hex(st, u, 16); break;
    case kUuid:
      out_text(st, st.values ? "uuid:" : "0x");
      out_hex(st, u, 16);
      if (st.values) out_hex(st, uuid_low, 16);
      break;
    default: out_signed(st, v); break;
  }
  line_end(st);
}

void dump_text(RunState& st, uint64_t start, uint64_t n) {
  if (!st.out || st.failed) return;
  line_start(st);
  const uint8_t* p = st.data + start;
  if (st.values) {
    out_text(st, "\"");
    for (uint64_t i = 0; i < n; i++) {
      uint8_t b = p[i];
      if (b < 0x20 || b == 0x7f || b == '"' || b == '\\') {
        out_text(st, "\\x");
        out_hex(st, b, 2);
      } else {
        out_raw(st, &b, 1);
      }
    }
    out_text(st, "\"");
  } else {
    uint64_t shown = n < kTextPreview ? n : kTextPreview;
    for (uint64_t i = 0; i < shown; i++) {
      uint8_t b = p[i];
      if (b < 0x20 || b == 0x7f) b = '.';
      out_raw(st, &b, 1);
    }
  }
  line_end(st);
}

void dump_len(RunState& st, uint64_t n) {
  if (!st.out || st.failed) return;
  line_start(st);
  out_text(st, "#");
  out_dec(st, n, false);
  line_end(st);
}

void dump_blob(RunState& st, uint64_t start, uint64_t n) {
  if (!st.out || st.failed) return;
  if (!st.values) {
    dump_len(st, n);
    return;
  }
  line_start(st);
  out_text(st, "hex:");
  for (uint64_t i = 0; i < n; i++) out_hex(st, st.data[start + i], 2);
  line_end(st);
}

void dump_present(RunState& st, bool present) {
  if (!st.out || st.failed) return;
  if (st.values) line_start_q(st);
  else line_start(st);
  if (st.values) out_text(st, present ? "1" : "0");
  else out_text(st, present ? "true" : "false");
  line_end(st);
}

// ---- instructions ----

void exec_bitfield(RunState& st) {
  uint64_t nbytes = rd_u(st);
  uint64_t n = rd_u(st);
  if (nbytes > 8) return fail(st);
  if (!need(st, nbytes)) return;
  uint64_t whole = take_be(st, nbytes);
  uint64_t used = 0;
  for (uint64_t i = 0; i < n; i++) {
    uint64_t w = rd_u(st);
    bool is_signed = rd_u(st) != 0;
    uint64_t slot = rd_u(st);
    std::string_view name = rd_name(st);
    if (st.failed) continue;
    if (w == 0 || used + w > 8 * nbytes) {
      fail(st);
      continue;
    }
    uint64_t v = whole >> (8 * nbytes - used - w);
    int64_t value = static_cast<int64_t>(v);
    if (w < 64) value = is_signed ? sign_extend(v, static_cast<unsigned>(w))
                                  : static_cast<int64_t>(v & ((1ull << w) - 1));
    used += w;
    store_slot(st, slot, value);
    if (st.out) {
      uint64_t saved = st.path_len;
      path_push(st, name);
      if (is_signed) dump_scalar(st, kLong, value, 0);
      else dump_scalar(st, kUlong, value, 0);
      st.path_len = saved;
    }
  }
  st.last = static_cast<int64_t>(whole);
}

void exec_bitflags(RunState& st) {
  uint64_t kind = rd_u(st);
  uint64_t n = rd_u(st);
  int64_t v = rd_scalar(st, kind);
  for (uint64_t i = 0; i < n; i++) {
    uint64_t bit = rd_u(st);
    uint64_t slot = rd_u(st);
    std::string_view name = rd_name(st);
    if (st.failed) continue;
    int64_t flag = bit < 64 ? static_cast<int64_t>((static_cast<uint64_t>(v) >> bit) & 1) : 0;
    store_slot(st, slot, flag);
    if (st.out) {
      uint64_t saved = st.path_len;
      path_push(st, name);
      dump_scalar(st, kBool, flag, 0);
      st.path_len = saved;
    }
  }
  st.last = v;
}

void exec_string(RunState& st) {
  uint64_t kind = rd_u(st);
  rd_u(st);
  uint64_t n = static_cast<uint64_t>(rd_scalar(st, kind));
  if (!need(st, n)) return;
  uint64_t start = st.pos;
  st.pos += n;
  st.last = static_cast<int64_t>(fnv1a(kFnvBasis, st.data + start, n));
  dump_text(st, start, n);
  st.blob_start = start;
  st.blob_len = n;
  st.blob_valid = true;
}

// A count or length: the argument itself, a register, or a scalar read.
uint64_t rd_amount(RunState& st, uint64_t kind, uint64_t arg) {
  if (kind == kFixed) return arg;
  if (kind == kRegister) return reg_index(st, arg) ? static_cast<uint64_t>(st.regs[arg]) : 0;
  return static_cast<uint64_t>(rd_scalar(st, kind));
}

void take_blob(RunState& st, uint64_t n) {
  uint64_t start = st.pos;
  st.pos += n;
  dump_blob(st, start, n);
  st.blob_start = start;
  st.blob_len = n;
  st.blob_valid = true;
}

void exec_buffer(RunState& st) {
  uint64_t kind = rd_u(st);
  uint64_t arg = rd_u(st);
  uint64_t n = rd_amount(st, kind, arg);
  if (!need(st, n)) return;
  take_blob(st, n);
}

// Fails when `count` elements of at least `min_size` bytes cannot be there.
bool count_ok(RunState& st, uint64_t count, uint64_t min_size) {
  if (min_size > 0 && count > left(st) / min_size) fail(st);
  if (count > kMaxCount) fail(st);
  return !st.failed;
}

void run_indexed(RunState& st, const uint8_t* elem, uint64_t i) {
  uint64_t saved = st.path_len;
  if (st.out) path_index(st, i);
  st.pc = elem;
  exec_type(st);
  st.path_len = saved;
}

void run_elements(RunState& st, const uint8_t* elem, uint64_t count) {
  for (uint64_t i = 0; i < count && !st.failed; i++) run_indexed(st, elem, i);
}

// An element program that is one unsigned byte (light arrays, byte lists).
bool is_byte_element(const uint8_t* elem, uint64_t elen) {
  return elen == 3 && elem[0] == kOpScalar && elem[1] == kUbyte && elem[2] < 0x40;
}

// Runs `count` one-byte elements at once when nothing is rendered: the same
// bytes, budget and last value as running them one by one.
void skip_bytes(RunState& st, uint64_t count) {
  if (count > st.budget) return fail(st);
  if (!need(st, count)) return;
  st.budget -= count;
  if (count) st.last = st.data[st.pos + count - 1];
  st.pos += count;
}

void exec_array(RunState& st) {
  uint64_t kind = rd_u(st);
  uint64_t arg = rd_u(st);
  uint64_t min_size = rd_u(st);
  uint64_t elen = rd_u(st);
  const uint8_t* elem = st.pc;
  const uint8_t* after = elem + elen;
  uint64_t count = rd_amount(st, kind, arg);
  if (!st.failed && count_ok(st, count, min_size)) {
    dump_len(st, count);
    if (!st.out && is_byte_element(elem, elen)) skip_bytes(st, count);
    else run_elements(st, elem, count);
  }
  st.pc = after;
}

void exec_option(RunState& st) {
  uint64_t ilen = rd_u(st);
  const uint8_t* after = st.pc + ilen;
  if (need(st, 1)) {
    uint8_t p = st.data[st.pos++];
    if (p > 1) fail(st);
    dump_present(st, p == 1);
    if (p == 1) exec_type(st);
    else if (!st.failed) st.last = 0;
  }
  st.pc = after;
}

void exec_switch(RunState& st) {
  uint64_t r = rd_u(st);
  if (!reg_index(st, r)) return;
  const uint8_t* body = switch_pick(&st.pc, static_cast<uint64_t>(st.regs[r]));
  const uint8_t* after = st.pc;
  st.pc = body;
  exec_type(st);
  st.pc = after;
}

void call(RunState& st, const uint8_t* target) {
  if (st.call_depth >= kMaxCallDepth) {
    fail(st);
    return;
  }
  const uint8_t* after = st.pc;
  st.call_depth++;
  st.pc = target;
  exec_type(st);
  st.call_depth--;
  st.pc = after;
}

void exec_ref(RunState& st) {
  const uint8_t* target = code_target(st.pc);
  st.pc += 4;
  call(st, target);
}

void exec_rcall(RunState& st) {
  const uint8_t* target = code_target(st.pc);
  st.pc += 4;
  int64_t saved[kRegisters];
  std::memcpy(saved, st.regs, sizeof saved);
  call(st, target);
  std::memcpy(st.regs, saved, sizeof saved);
}

void exec_topbit(RunState& st) {
  uint64_t elen = rd_u(st);
  const uint8_t* elem = st.pc;
  for (uint64_t i = 0; !st.failed; i++) {
    if (!need(st, 1)) break;
    uint8_t b = st.data[st.pos];
    run_indexed(st, elem, i);
    if (!(b & 0x80)) break;
  }
  st.pc = elem + elen;
}

void exec_terminated(RunState& st) {
  uint64_t t = rd_u(st);
  uint64_t elen = rd_u(st);
  const uint8_t* elem = st.pc;
  for (uint64_t i = 0; !st.failed; i++) {
    if (!need(st, 1)) break;
    if (st.data[st.pos] == t) {
      st.pos++;
      break;
    }
    run_indexed(st, elem, i);
  }
  st.pc = elem + elen;
}

// ---- NBT ----
//
// An NBT value is passed by one loop over an explicit stack of the lists
// and compounds it is inside, not by a call per node, so a node costs a few
// instructions: a client's item tag may hold tens of thousands of them in
// 32 KiB. Two shapes go faster still: a list of fixed-width numbers is
// passed in one step, and a run of empty compounds in a list (the densest
// NBT there is, one byte a node) is passed eight bytes at a time. Every node
// still takes one step of the run's budget and a node more than
// kMaxNbtDepth levels down fails the run, so a value is taken or refused
// exactly as a walk node by node would take or refuse it.

constexpr uint8_t kNbtFixedSize[13] = {0, 1, 2, 4, 8, 4, 8, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kNbtArrayElem[13] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 8};
constexpr uint8_t kNbtCompound = 10;
constexpr uint8_t kNbtList = 9;

// One list or compound the walk is inside.
struct NbtOpen {
  uint32_t left;  // a list's elements still to pass
  uint8_t elem;   // a list's element type; 0 for a compound
};

// A walk's own copy of the run's read position and budget, taken back when
// the value ends: kept apart from the run's state, they stay in registers
// while the input's bytes are read.
struct NbtWalk {
  const uint8_t* data;
  uint64_t pos, end, budget;
  bool failed = false;

  uint64_t left() const { return pos < end ? end - pos : 0; }
  // The one bound check of the walk: n more bytes must be there.
  bool need(uint64_t n) {
    if (n > left()) failed = true;
    return !failed;
  }
  void skip(uint64_t n) {
    if (need(n)) pos += n;
  }
  uint64_t be(uint64_t n) {
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; i++) v = (v << 8) | data[pos + i];
    pos += n;
    return v;
  }
  uint64_t u16() { return need(2) ? be(2) : 0; }
  // `n` nodes at nesting level `depth` take their steps.
  bool nodes(uint64_t depth, uint64_t n) {
    if (n == 0) return true;
    if (depth > kMaxNbtDepth || n > budget) failed = true;
    if (!failed) budget -= n;
    return !failed;
  }
  // How many of the next bytes, at most `max` and at most those left, are
  // zero: each is an empty compound where a list of compounds goes on.
  uint64_t zero_run(uint64_t max) const { return bytes::bytes_zero_prefix(data + pos, max < left() ? max : left()); }
  // An array payload: signed 32-bit count, then count elements of e bytes.
  void array(uint64_t e) {
    if (!need(4)) return;
    const uint64_t count = be(4);
    if ((count & 0x80000000u) || count > left() / e) failed = true;
    else pos += count * e;
  }
  // A list's leading empty compounds: passed at once, their steps taken.
  void empty_compounds(NbtOpen& list, uint64_t depth) {
    const uint64_t n = zero_run(list.left);
    if (!nodes(depth, n)) return;
    pos += n;
    list.left -= static_cast<uint32_t>(n);
  }
};

// The payload of one node of type `tag` at level `depth`, whose step is
// taken: numbers, arrays and strings are passed whole, and so is a list of
// numbers; a compound or any other list is opened (true): the caller passes
// what it holds.
inline __attribute__((always_inline)) bool nbt_begin(NbtWalk& w, uint8_t tag, uint64_t depth, NbtOpen& open) {
  switch (tag) {
    case 1: case 2: case 3: case 4: case 5: case 6:
      w.skip(kNbtFixedSize[tag]);
      return false;
    case 7: case 11: case 12:
      w.array(kNbtArrayElem[tag]);
      return false;
    case 8:
      w.skip(w.u16());
      return false;
    case kNbtCompound:
      open = NbtOpen{0, 0};
      return true;
    case kNbtList:
      break;
    default:
      w.failed = true;
      return false;
  }
  if (!w.need(5)) return false;
  const uint8_t et = w.data[w.pos++];
  const uint64_t count = w.be(4);
  if ((count & 0x80000000u) || et > kMaxNbtTag || (et == 0 && count != 0) || count > w.left()) {
    w.failed = true;
    return false;
  }
  if (et >= 1 && et <= 6) {
    if (w.nodes(depth + 1, count)) w.skip(count * kNbtFixedSize[et]);
    return false;
  }
  open = NbtOpen{static_cast<uint32_t>(count), et};
  if (et == kNbtCompound) w.empty_compounds(open, depth + 1);
  return !w.failed && open.left != 0;
}

// The next node of the innermost open level, at level `depth`: its type,
// its name passed for a compound's entry. False when the level has ended
// (nothing read but its end byte) or the walk failed.
bool nbt_next(NbtWalk& w, NbtOpen& o, uint64_t depth, uint8_t& tag) {
  if (o.elem != 0) {
    if (o.left != 0 && o.elem == kNbtCompound) w.empty_compounds(o, depth);
    if (w.failed || o.left == 0) return false;
    o.left--;
    tag = o.elem;
    return true;
  }
  if (!w.need(1)) return false;
  tag = w.data[w.pos];
  if (tag == 0) {
    w.pos++;
    return false;
  }
  if (tag > kMaxNbtTag) {
    w.failed = true;
    return false;
  }
  if (w.left() < 3) {
    w.pos++;
    w.skip(w.u16());
    return !w.failed;
  }
  const uint64_t name = uint64_t{w.data[w.pos + 1]} << 8 | w.data[w.pos + 2];
  w.pos += 3;
  w.skip(name);
  return !w.failed;
}

// One value of type `tag` whose payload starts at the read position; its
// payload is level 1.
void nbt_value(RunState& st, uint8_t tag) {
  NbtWalk w{st.data, st.pos, st.end, st.budget};
  NbtOpen open[kMaxNbtDepth];
  uint64_t top = 0;  // levels open; the next node lies at level top + 1
  if (w.nodes(1, 1) && nbt_begin(w, tag, 1, open[0])) top = 1;
  while (top > 0 && !w.failed) {
    uint8_t t = 0;
    if (!nbt_next(w, open[top - 1], top + 1, t)) {
      top--;
      continue;
    }
    // A node at level top + 1 <= kMaxNbtDepth opens at most level top + 1.
    if (w.nodes(top + 1, 1) && nbt_begin(w, t, top + 1, open[top])) top++;
  }
  st.pos = w.pos;
  st.budget = w.budget;
  if (w.failed) fail(st);
}

void exec_nbt(RunState& st) {
  uint64_t mode = rd_u(st);
  if (!need(st, 1)) return;
  uint64_t start = st.pos;
  uint8_t tag = st.data[st.pos++];
  bool optional = mode == 2 || mode == 3;
  bool named = mode == 0 || mode == 2;
  if (optional && tag == 0) {
    dump_blob(st, start, 1);
    return;
  }
  if (tag > kMaxNbtTag) return fail(st);
  if (named && need(st, 2)) {
    const uint64_t name = take_be(st, 2);
    if (need(st, name)) st.pos += name;
  }
  if (tag != 0 && !st.failed) nbt_value(st, tag);
  if (!st.failed) dump_blob(st, start, st.pos - start);
}

void exec_holder(RunState& st) {
  std::string_view id_name = rd_name(st);
  std::string_view inline_name = rd_name(st);
  uint64_t ilen = rd_u(st);
  const uint8_t* after = st.pc + ilen;
  int64_t v = rd_varint(st);
  if (!st.failed && v < 0) fail(st);
  if (!st.failed) {
    uint64_t saved = st.path_len;
    if (!st.values) dump_scalar(st, kVarint, v, 0);
    if (v > 0 && st.values && st.out) {
      path_push(st, id_name);
      dump_scalar(st, kVarint, v - 1, 0);
    }
    if (v == 0) {
      if (st.values && st.out) path_push(st, inline_name);
      exec_type(st);
    }
    st.path_len = saved;
  }
  st.pc = after;
}

void exec_regset(RunState& st) {
  IdSetOps ops = read_idset(&st.pc);
  const std::string_view inline_name = ops.inline_name, list_name = ops.list_name;
  const uint64_t min_size = ops.min_size;
  const uint8_t *inline_prog = ops.inline_prog, *elem = ops.elem, *after = ops.after;
  int64_t v = rd_varint(st);
  if (!st.failed && v < 0) fail(st);
  if (!st.failed) {
    uint64_t saved = st.path_len;
    if (!st.values) dump_scalar(st, kVarint, v, 0);
    if (v == 0) {
      if (st.values && st.out) path_push(st, inline_name);
      st.pc = inline_prog;
      exec_type(st);
    } else if (count_ok(st, static_cast<uint64_t>(v - 1), min_size)) {
      uint64_t n = static_cast<uint64_t>(v - 1);
      if (st.values && st.out) {
        path_push(st, list_name);
        dump_len(st, n);
      }
      run_elements(st, elem, n);
    }
    st.path_len = saved;
  }
  st.pc = after;
}

void exec_lpvec3(RunState& st) {
  if (!need(st, 1)) return;
  uint64_t start = st.pos;
  uint8_t b = st.data[st.pos++];
  if (b != 0) {
    if (!need(st, 5)) return;
    st.pos += 5;
    if (b & 0x04) rd_varint(st);
  }
  if (!st.failed) dump_blob(st, start, st.pos - start);
}

// Does this field's name match the next unmatched segment of the target?
// Returns 0 no, 1 it matches and completes the target, 2 it matches a
// middle segment (the cursor moves on while the field's type runs).
int match_target(RunState& st, std::string_view name) {
  if (st.target.empty() || st.found || st.struct_depth != st.matched_depth + 1) return 0;
  uint64_t seg_end = st.target.find('.', st.cursor);
  if (seg_end == std::string_view::npos) seg_end = st.target.size();
  if (st.target.substr(st.cursor, seg_end - st.cursor) != name) return 0;
  if (seg_end == st.target.size()) return 1;
  st.cursor = seg_end + 1;
  st.matched_depth++;
  return 2;
}

void exec_field(RunState& st) {
  if (*st.pc++ != kFieldMarker) return fail(st);
  std::string_view name = rd_name(st);
  uint64_t slot = rd_u(st);
  uint64_t saved_path = st.path_len;
  if (st.out && !name.empty()) path_push(st, name);
  uint64_t start = st.pos;
  uint64_t saved_cursor = st.cursor;
  uint64_t saved_depth = st.matched_depth;
  int m = match_target(st, name);
  exec_type(st);
  if (m == 2) {
    st.cursor = saved_cursor;
    st.matched_depth = saved_depth;
  }
  st.path_len = saved_path;
  if (st.failed) return;
  store_slot(st, slot, st.last);
  if (m == 1) {
    st.found = true;
    st.found_start = st.blob_valid ? st.blob_start : start;
    st.found_len = st.blob_valid ? st.blob_len : st.pos - start;
  }
}

void exec_struct(RunState& st) {
  uint64_t len = rd_u(st);
  const uint8_t* after = st.pc + len;
  st.struct_depth++;
  while (st.pc < after && !st.failed) exec_field(st);
  st.struct_depth--;
  st.pc = after;
}

void exec_type(RunState& st) {
  if (st.failed) return;
  if (st.budget == 0) return fail(st);
  st.budget--;
  uint8_t op = *st.pc++;
  st.blob_valid = false;
  switch (op) {
    case kOpScalar: {
      uint64_t kind = rd_u(st);
      rd_u(st);
      uint64_t low = 0;
      st.last = rd_scalar(st, kind, &low);
      dump_scalar(st, kind, st.last, low);
      break;
    }
    case kOpVoid: st.last = 0; break;
    case kOpStruct: exec_struct(st); break;
    case kOpBitfield: exec_bitfield(st); break;
    case kOpBitflags: exec_bitflags(st); break;
    case kOpString: exec_string(st); break;
    case kOpBuffer: exec_buffer(st); break;
    case kOpRest: take_blob(st, left(st)); break;
    case kOpArray: exec_array(st); break;
    case kOpOption: exec_option(st); break;
    case kOpSwitch: exec_switch(st); break;
    case kOpRef: exec_ref(st); break;
    case kOpTopbit: exec_topbit(st); break;
    case kOpTerminated: exec_terminated(st); break;
    case kOpNbt: exec_nbt(st); break;
    case kOpHolder: exec_holder(st); break;
    case kOpIdset: exec_regset(st); break;
    case kOpLpvec3: exec_lpvec3(st); break;
    case kOpRcall: exec_rcall(st); break;
    default: fail(st); break;
  }
}

}  // namespace

// ---- blob readers ----

bool format_ok(uint32_t version) { return version == kFormatVersion; }

uint32_t offset21(const uint8_t* p) { return p[0] * 16384u + p[1] * 128u + p[2]; }

uint64_t table_entry(const Blob& blob, int32_t state, int32_t direction, int32_t id) {
  if (id < 0 || state < 0 || state > 4 || direction < 0 || direction > 1) return 0;
  const Table& t = blob.tables[state * 2 + direction];
  if (static_cast<uint32_t>(id) >= t.count) return 0;
  uint64_t entry = t.start + uint64_t{kEntryBytes} * static_cast<uint32_t>(id);
  if (entry + kEntryBytes > blob.len) return 0;
  return entry;
}

namespace {
// Offset stored in half `field` (0 name, 1 program) of an entry; 0 when the
// entry is empty or the offset points past the blob.
uint32_t entry_field(const Blob& blob, int32_t state, int32_t direction, int32_t id, int field) {
  uint64_t entry = table_entry(blob, state, direction, id);
  if (entry == 0) return 0;
  uint32_t off = offset21(blob.data + entry + 3 * field);
  return off < blob.len ? off : 0;
}
}  // namespace

const char* packet_name(const Blob& blob, int32_t state, int32_t direction, int32_t id) {
  uint32_t off = entry_field(blob, state, direction, id, 0);
  if (off == 0 || !std::memchr(blob.data + off, 0, blob.len - off)) return nullptr;
  return reinterpret_cast<const char*>(blob.data + off);
}

const uint8_t* packet_program(const Blob& blob, int32_t state, int32_t direction, int32_t id) {
  uint32_t off = entry_field(blob, state, direction, id, 1);
  return off == 0 ? nullptr : blob.data + off;
}

uint64_t read_number(const uint8_t** p) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < kNumberMaxBytes; i++) {
    uint8_t b = *(*p)++;
    if (6 * i < 64) v |= static_cast<uint64_t>(b & kNumberBits) << (6 * i);
    if (!(b & kNumberMore)) break;
  }
  return v;
}

std::string_view read_name(const uint8_t** p) {
  uint64_t n = read_number(p);
  std::string_view name(reinterpret_cast<const char*>(*p), n);
  *p += n;
  return name;
}

IdSetOps read_idset(const uint8_t** p) {
  IdSetOps ops;
  ops.inline_name = read_name(p);
  ops.list_name = read_name(p);
  ops.min_size = read_number(p);
  uint64_t ilen = read_number(p);
  ops.inline_prog = *p;
  *p += ilen;
  uint64_t elen = read_number(p);
  ops.elem = *p;
  ops.after = *p + elen;
  return ops;
}

const uint8_t* code_target(const uint8_t* p) {
  uint64_t v = (p[0] & kNumberBits) + (p[1] & kNumberBits) * 64ull + (p[2] & kNumberBits) * 4096ull +
               (p[3] & kNumberBits) * 262144ull;
  const uint8_t* a = p + 4;
  return (v & 1) ? a - (v + 1) / 2 : a + v / 2;
}

const uint8_t* switch_pick(const uint8_t** pc, uint64_t key) {
  uint64_t n = read_number(pc);
  const uint8_t* chosen = nullptr;
  for (uint64_t i = 0; i < n; i++) {
    uint64_t value = read_number(pc);
    uint64_t len = read_number(pc);
    if (!chosen && value == key) chosen = *pc;
    *pc += len;
  }
  uint64_t dlen = read_number(pc);
  const uint8_t* dflt = *pc;
  *pc += dlen;
  return chosen ? chosen : dflt;
}

size_t format_decimal(char* out, uint64_t v) {
  char tmp[20];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (size_t i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
  return n;
}

void append_index(char* path, uint64_t* len, uint64_t i) {
  path[(*len)++] = '[';
  *len += format_decimal(path + *len, i);
  path[(*len)++] = ']';
}

uint64_t fnv1a(uint64_t h, const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; i++) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

// ---- decoder entry points ----

bool run(const uint8_t* program, bytes::Bytes& reader, textbuf::Buf* output,
         std::string_view target, bool whole, uint64_t* found_start,
         uint64_t* found_len, bool values_mode, bool lax, uint64_t* steps) {
  if (steps) *steps = 0;
  if (!program) return false;
  uint64_t end = bytes::bytes_len(reader);
  uint64_t start = bytes::bytes_pos(reader);
  if (start > end) return false;
  int64_t regs[kRegisters] = {};
  char path[kPathCap + 32];
  RunState st;
  st.data = bytes::bytes_ptr(reader);
  st.end = end;
  st.pos = start;
  st.pc = program;
  st.budget = (end - start) * kStepsPerByte + kStepsBase;
  st.regs = regs;
  st.out = output;
  st.values = values_mode;
  st.path = path;
  st.target = target;
  st.lax = lax;
  const uint64_t budget = st.budget;
  exec_type(st);
  if (steps) *steps = budget - st.budget;
  bool ok = !st.failed;
  if (ok && whole && st.pos != end) ok = false;
  if (ok) bytes::bytes_set_pos(reader, st.pos);
  if (!target.empty()) {
    if (!st.found) ok = false;
    else {
      if (found_start) *found_start = st.found_start;
      if (found_len) *found_len = st.found_len;
    }
  }
  if (!ok) bytes::bytes_set_pos(reader, start);
  return ok;
}

bool walk(const uint8_t* program, bytes::Bytes& reader, textbuf::Buf& out) {
  return run(program, reader, &out, {}, true, nullptr, nullptr, false);
}

bool walk_values(const uint8_t* program, bytes::Bytes& reader, textbuf::Buf& out) {
  return run(program, reader, &out, {}, true, nullptr, nullptr, true);
}

bool walk_prefix(const uint8_t* program, bytes::Bytes& reader, textbuf::Buf& out) {
  return run(program, reader, &out, {}, false, nullptr, nullptr, false);
}

bool field_range(const uint8_t* program, std::string_view path, bytes::Bytes& reader,
                 uint64_t* start, uint64_t* len) {
  uint64_t pos = bytes::bytes_pos(reader);
  bool ok = run(program, reader, nullptr, path, true, start, len, false);
  bytes::bytes_set_pos(reader, pos);
  return ok;
}

}  // namespace mc_schema
