// Values-text builders and the packet encoder.
//
// The encoder is an interpreter over the same byte code the decoder runs
// (see mc_schema.h): exec_type dispatches one instruction, struct fields go
// through exec_field, nested programs are entered by moving the program
// cursor and left by jumping past their stored length. Values come from the
// text through `find`, which tries the line after the last one used before
// scanning from the top, so texts written in schema order cost one
// comparison per field. The first error sets a sticky failed flag and its
// message; nothing after it runs.
#include "protocol/mc_encode.h"

#include <cstring>

#include "protocol/mc_schema.h"

namespace mc_encode {

namespace {

using mc_schema::kRegisters;

struct EncState {
  const uint8_t* text = nullptr;
  uint64_t text_len = 0;
  uint64_t cursor = 0;
  uint64_t val_start = 0;
  uint64_t val_len = 0;
  uint64_t line_end = 0;  // end of the line matched last
  const uint8_t* pc = nullptr;
  bool failed = false;
  uint64_t budget = 0;
  int64_t* regs = nullptr;
  bytes::Bytes* out = nullptr;
  char* path = nullptr;
  uint64_t path_len = 0;
  int64_t last = 0;
  uint64_t depth = 0;
  textbuf::Buf* err = nullptr;
  bool err_recorded = false;
};

void exec_type(EncState& st);

// Records the first error; a null message fails without a text (malformed
// programs).
void fail_at(EncState& st, const char* msg) {
  if (st.failed) return;
  st.failed = true;
  if (!msg || !st.err || st.err_recorded) return;
  st.err_recorded = true;
  textbuf::buf_append_text(*st.err, msg);
  textbuf::buf_append_text(*st.err, ": ");
  textbuf::buf_append(*st.err, st.path, st.path_len);
}

uint64_t rd_u(EncState& st) { return mc_schema::read_number(&st.pc); }

std::string_view rd_name(EncState& st) { return mc_schema::read_name(&st.pc); }

// A register index from the program; past the file the encoding fails.
bool reg_ok(EncState& st, uint64_t r) {
  if (r >= kRegisters) fail_at(st, nullptr);
  return !st.failed;
}

// ---- paths ----

bool path_push(EncState& st, std::string_view name) {
  uint64_t dot = st.path_len ? 1 : 0;
  if (st.path_len + dot + name.size() > kPathCap) {
    fail_at(st, "path too long");
    return false;
  }
  if (dot) st.path[st.path_len++] = '.';
  std::memcpy(st.path + st.path_len, name.data(), name.size());
  st.path_len += name.size();
  return true;
}

bool path_index(EncState& st, uint64_t i) {
  if (st.path_len > kIndexPathLimit) {
    fail_at(st, "path too long");
    return false;
  }
  mc_schema::append_index(st.path, &st.path_len, i);
  return true;
}

// ---- line lookup ----

// One byte of the text; 0 past its end, where no key mark ('?', '=', '.',
// '[') can stand.
uint8_t vb(const EncState& st, uint64_t i) { return i < st.text_len ? st.text[i] : 0; }

constexpr std::string_view kBinMark = "bin:";
constexpr uint64_t kBinDigits = 10;  // a count below 2^30 has at most 10 digits

// The header of a "bin:" value starting at vs: "bin:", 1 to 10 decimal
// digits n and ":". Gives n and where the n bytes begin; false when the
// header is not well formed or the bytes would pass the end of the text.
bool bin_header(const uint8_t* text, uint64_t len, uint64_t vs, uint64_t* n, uint64_t* data) {
  if (len - vs < kBinMark.size() || std::memcmp(text + vs, kBinMark.data(), kBinMark.size()) != 0) return false;
  uint64_t i = vs + kBinMark.size(), count = 0, digits = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9' && digits < kBinDigits; ++i, ++digits)
    count = count * 10 + static_cast<uint64_t>(text[i] - '0');
  if (digits == 0 || i >= len || text[i] != ':' || count >= kMaxValueBytes || count > len - i - 1) return false;
  *n = count;
  *data = i + 1;
  return true;
}

// The end of the line starting at ls: its line feed or the end of the text.
// A line whose value is a well-formed "bin:" value (its key is everything
// before the first "=") ends right after its bytes, which may hold line
// feeds, and there a line feed or the end of the text must follow; every
// other line ends at its first line feed. *bin tells which.
uint64_t line_end(const uint8_t* text, uint64_t len, uint64_t ls, bool* bin) {
  const void* nl = std::memchr(text + ls, '\n', len - ls);
  const uint64_t stop = nl ? static_cast<uint64_t>(static_cast<const uint8_t*>(nl) - text) : len;
  *bin = false;
  const void* eq = std::memchr(text + ls, '=', stop - ls);
  uint64_t n, data;
  if (eq == nullptr ||
      !bin_header(text, len, static_cast<uint64_t>(static_cast<const uint8_t*>(eq) - text) + 1, &n, &data))
    return stop;
  const uint64_t end = data + n;
  if (end < len && text[end] != '\n') return stop;
  *bin = true;
  return end;
}

uint64_t line_stop(const EncState& st, uint64_t ls) {
  bool bin;
  return line_end(st.text, st.text_len, ls, &bin);
}

bool starts_with_path(const EncState& st, uint64_t ls) {
  return st.text_len - ls > st.path_len && std::memcmp(st.text + ls, st.path, st.path_len) == 0;
}

// Does the line at ls have the key path (presence: path + "?") and "="?
// On a match the value span and the line's end are stored.
bool match_at(const EncState& st, uint64_t ls, bool presence, uint64_t* vs, uint64_t* vl,
              uint64_t* le) {
  if (!starts_with_path(st, ls)) return false;
  uint64_t i = ls + st.path_len;
  if (presence && vb(st, i++) != '?') return false;
  if (vb(st, i) != '=') return false;
  bool bin;
  uint64_t end = line_end(st.text, st.text_len, ls, &bin);
  uint64_t s = i + 1;
  uint64_t e = end;
  while (!bin && e > s && (vb(st, e - 1) == ' ' || vb(st, e - 1) == '\r')) e--;
  *vs = s;
  *vl = e - s;
  *le = end;
  return true;
}

// Finds the line of the current path: at the cursor first, then from the top.
// On a match the value is recorded and, when `move`, the cursor moves past
// the line.
bool find_line(EncState& st, bool presence, bool move) {
  uint64_t vs, vl, le;
  bool hit = st.cursor < st.text_len && match_at(st, st.cursor, presence, &vs, &vl, &le);
  for (uint64_t ls = 0; !hit && ls < st.text_len; ls = le + 1) {
    hit = match_at(st, ls, presence, &vs, &vl, &le);
    if (!hit) le = line_stop(st, ls);
  }
  if (!hit) return false;
  st.val_start = vs;
  st.val_len = vl;
  st.line_end = le;
  if (move) st.cursor = le + 1;
  return true;
}

bool find(EncState& st, bool presence = false) { return find_line(st, presence, true); }

bool prefix_at(const EncState& st, uint64_t ls) {
  if (!starts_with_path(st, ls)) return false;
  uint8_t c = vb(st, ls + st.path_len);
  return c == '=' || c == '.' || c == '[';
}

// Does any line belong to the current path (path followed by "=", "." or "[")?
bool has_prefix(const EncState& st) {
  if (st.cursor < st.text_len && prefix_at(st, st.cursor)) return true;
  for (uint64_t ls = 0; ls < st.text_len; ls = line_stop(st, ls) + 1)
    if (prefix_at(st, ls)) return true;
  return false;
}

// ---- value forms ----

std::string_view value(const EncState& st) {
  return {reinterpret_cast<const char*>(st.text + st.val_start), st.val_len};
}

bool tok_is(const EncState& st, std::string_view lit) { return value(st) == lit; }
bool tok_starts(const EncState& st, std::string_view lit) { return value(st).starts_with(lit); }

int hexv(uint8_t c);

// The integer form: optional "-", then "0x" and 1..16 hex digits, or decimal
// digits up to 2^64 - 1.
bool parse_num(std::string_view v, bool* neg, uint64_t* mag) {
  size_t i = 0;
  *neg = !v.empty() && v[0] == '-';
  if (*neg) i++;
  if (i == v.size()) return false;
  uint64_t m = 0;
  if (v.size() - i >= 3 && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
    i += 2;
    if (v.size() - i > 16) return false;
    for (; i < v.size(); i++) {
      int h = hexv(static_cast<uint8_t>(v[i]));
      if (h < 0) return false;
      m = (m << 4) | static_cast<uint64_t>(h);
    }
  } else {
    for (; i < v.size(); i++) {
      if (v[i] < '0' || v[i] > '9') return false;
      uint64_t d = static_cast<uint64_t>(v[i] - '0');
      if (m > (UINT64_MAX - d) / 10) return false;
      m = m * 10 + d;
    }
  }
  *mag = m;
  return true;
}

uint64_t raw_of(bool neg, uint64_t mag) { return neg ? ~mag + 1 : mag; }

// ---- scalar kinds ----

struct KindInfo {
  uint8_t size;     // bytes on the wire for fixed-width kinds
  bool is_signed;   // range and register value are signed
  uint8_t reg_bits; // bits of the register value (masked or sign-extended)
};

// Kinds 0..13; anything else is treated as an unsigned byte, as the decoder does.
constexpr KindInfo kKinds[14] = {
    {1, false, 8},  {1, true, 8},   {2, false, 16}, {2, true, 16}, {4, false, 32},
    {4, true, 32},  {8, false, 64}, {8, true, 64},  {4, false, 32}, {8, false, 64},
    {1, false, 8},  {0, true, 32},  {0, true, 64},  {16, false, 64}};

KindInfo kind_info(uint64_t kind) { return kind < 14 ? kKinds[kind] : kKinds[mc_schema::kUbyte]; }

// Does a sign and magnitude fit an integer kind? Minus zero fits every kind.
bool fits(uint64_t kind, bool neg, uint64_t mag) {
  if (neg && mag == 0) return true;
  if (kind == mc_schema::kVarint) return neg ? mag <= (1ull << 31) : mag <= 0xffffffffull;
  KindInfo k = kind_info(kind);
  unsigned bits = k.size * 8u;
  if (kind == mc_schema::kVarlong) bits = 64;
  if (!k.is_signed) return !neg && (bits >= 64 || mag < (1ull << bits));
  uint64_t half = 1ull << (bits - 1);
  return neg ? mag <= half : mag < half;
}

// The register value the decoder derives from a written raw value.
int64_t reg_value(uint64_t kind, uint64_t raw) {
  KindInfo k = kind_info(kind);
  if (k.reg_bits >= 64) return static_cast<int64_t>(raw);
  uint64_t mask = (1ull << k.reg_bits) - 1;
  raw &= mask;
  if (!k.is_signed) return static_cast<int64_t>(raw);
  uint64_t m = 1ull << (k.reg_bits - 1);
  return static_cast<int64_t>((raw ^ m) - m);
}

// Reads the current value in the form of `kind` (not uuid) into *raw.
bool token_scalar(const EncState& st, uint64_t kind, uint64_t* raw) {
  if (kind == mc_schema::kBool) {
    if (tok_is(st, "true") || tok_is(st, "1")) *raw = 1;
    else if (tok_is(st, "false") || tok_is(st, "0")) *raw = 0;
    else return false;
    return true;
  }
  bool neg;
  uint64_t mag;
  if (!parse_num(value(st), &neg, &mag)) return false;
  if (kind == mc_schema::kFloat || kind == mc_schema::kDouble) {
    if (neg || (kind == mc_schema::kFloat && mag > 0xffffffffull)) return false;
    *raw = mag;
    return true;
  }
  if (!fits(kind, neg, mag)) return false;
  *raw = raw_of(neg, mag);
  return true;
}

// ---- writing ----

void put(EncState& st, uint8_t b) { bytes::put_u8(*st.out, b); }

void put_be(EncState& st, uint64_t v, unsigned n) {
  for (unsigned i = n; i-- > 0;) put(st, static_cast<uint8_t>(v >> (8 * i)));
}

void put_scalar(EncState& st, uint64_t kind, uint64_t raw) {
  if (kind == mc_schema::kVarint) bytes::put_varint(*st.out, static_cast<int32_t>(static_cast<uint32_t>(raw)));
  else if (kind == mc_schema::kVarlong) bytes::put_varlong(*st.out, static_cast<int64_t>(raw));
  else put_be(st, raw, kind_info(kind).size);
}

// Writes a length or count in `kind`; it must fit the kind.
void put_len(EncState& st, uint64_t kind, uint64_t n) {
  uint64_t max;
  if (kind == mc_schema::kVarint) max = 0x7fffffffull;
  else if (kind == mc_schema::kVarlong) max = 0x7fffffffffffffffull;
  else {
    KindInfo k = kind_info(kind);
    unsigned bits = k.size * 8u - (k.is_signed ? 1u : 0u);
    max = bits >= 64 ? UINT64_MAX : (1ull << bits) - 1;
  }
  if (n > max) return fail_at(st, "length out of range");
  put_scalar(st, kind, n);
}

// ---- byte values ----

// Collects the bytes of a value in chunks: counts them, or writes them to the
// output and hashes them.
struct OctetSink {
  EncState* st = nullptr;  // null: count only
  uint64_t count = 0;
  uint64_t hash = mc_schema::kFnvBasis;
  uint8_t chunk[512];
  size_t used = 0;
};

void sink_flush(OctetSink& s) {
  if (s.st && s.used) bytes::put_raw(*s.st->out, s.chunk, s.used);
  s.used = 0;
}

void sink_byte(OctetSink& s, uint8_t b) {
  s.count++;
  if (!s.st) return;
  s.hash = (s.hash ^ b) * mc_schema::kFnvPrime;
  s.chunk[s.used++] = b;
  if (s.used == sizeof s.chunk) sink_flush(s);
}

// Hex digit values, -1 for any other byte.
struct HexTable {
  int8_t v[256];
  constexpr HexTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = -1;
    for (int i = 0; i < 10; i++) v['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; i++) v['a' + i] = v['A' + i] = static_cast<int8_t>(10 + i);
  }
};
constexpr HexTable kHexTable;

int hexv(uint8_t c) { return kHexTable.v[c]; }

// Hex digit pairs: validated and counted, or written in chunks (and hashed
// when the sink hashes).
bool hex_octets(std::string_view v, OctetSink& s, bool hash) {
  if (v.size() % 2) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(v.data());
  size_t n = v.size() / 2;
  if (!s.st) {
    for (size_t i = 0; i < v.size(); i++)
      if (kHexTable.v[p[i]] < 0) return false;
    s.count += n;
    return true;
  }
  for (size_t i = 0; i < n; i++) {
    int hi = kHexTable.v[p[2 * i]];
    int lo = kHexTable.v[p[2 * i + 1]];
    if (hi < 0 || lo < 0) return false;
    uint8_t b = static_cast<uint8_t>(hi * 16 + lo);
    if (hash) s.hash = (s.hash ^ b) * mc_schema::kFnvPrime;
    s.chunk[s.used++] = b;
    if (s.used == sizeof s.chunk) sink_flush(s);
  }
  s.count += n;
  return true;
}

bool quoted_octets(std::string_view v, OctetSink& s) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  size_t close = v.size() - 1;
  for (size_t i = 1; i < close; i++) {
    uint8_t c = static_cast<uint8_t>(v[i]);
    if (c != '\\') {
      sink_byte(s, c);
      continue;
    }
    if (i + 1 >= close) return false;
    uint8_t e = static_cast<uint8_t>(v[i + 1]);
    if (e == '\\' || e == '"') {
      sink_byte(s, e);
      i += 1;
    } else if (e == 'x' && i + 3 < close && hexv(v[i + 2]) >= 0 && hexv(v[i + 3]) >= 0) {
      sink_byte(s, static_cast<uint8_t>(hexv(v[i + 2]) * 16 + hexv(v[i + 3])));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// A "bin:" value: its header, then exactly the bytes it counts, copied in
// one piece (and hashed when the sink hashes).
bool bin_octets(std::string_view v, OctetSink& s, bool hash) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(v.data());
  uint64_t n, data;
  if (!bin_header(p, v.size(), 0, &n, &data) || data + n != v.size()) return false;
  s.count += n;
  if (!s.st) return true;
  sink_flush(s);
  bytes::put_raw(*s.st->out, p + data, n);
  if (hash)
    for (uint64_t i = 0; i < n; ++i) s.hash = (s.hash ^ p[data + i]) * mc_schema::kFnvPrime;
  return true;
}

// Bytes of the current value ("hex:...", "bin:..." or quoted). With st given
// they are written to the output and *hash receives their FNV-1a 64. Returns
// the byte count, or -1 when the value is invalid or holds 2^30 bytes or
// more.
int64_t text_octets(EncState& st, bool write, uint64_t* hash = nullptr) {
  OctetSink s;
  if (write) s.st = &st;
  std::string_view v = value(st);
  bool ok = v.starts_with("hex:")       ? hex_octets(v.substr(4), s, hash != nullptr)
            : v.starts_with(kBinMark) ? bin_octets(v, s, hash != nullptr)
                                        : quoted_octets(v, s);
  sink_flush(s);
  if (!ok || s.count >= kMaxValueBytes) return -1;
  if (hash) *hash = s.hash;
  return static_cast<int64_t>(s.count);
}

// Counts the current value's bytes, failing with `msg` when it is invalid.
bool count_octets(EncState& st, const char* msg, uint64_t* n) {
  int64_t c = text_octets(st, false);
  if (c < 0) {
    fail_at(st, msg);
    return false;
  }
  *n = static_cast<uint64_t>(c);
  return true;
}

// ---- steps ----

void enc_uuid(EncState& st) {
  if (!find(st)) return fail_at(st, "missing value");
  std::string_view v = value(st);
  if (!v.starts_with("uuid:")) return fail_at(st, "bad uuid");
  uint64_t half[2] = {0, 0};
  int digits = 0;
  for (size_t i = 5; i < v.size(); i++) {
    if (v[i] == '-') continue;
    int h = hexv(static_cast<uint8_t>(v[i]));
    if (h < 0 || digits == 32) return fail_at(st, "bad uuid");
    half[digits / 16] = (half[digits / 16] << 4) | static_cast<uint64_t>(h);
    digits++;
  }
  if (digits != 32) return fail_at(st, "bad uuid");
  put_be(st, half[0], 8);
  put_be(st, half[1], 8);
  st.last = static_cast<int64_t>(half[0]);
}

void enc_scalar(EncState& st, uint64_t kind) {
  if (kind == mc_schema::kUuid) return enc_uuid(st);
  if (!find(st)) return fail_at(st, "missing value");
  uint64_t raw;
  if (!token_scalar(st, kind, &raw)) return fail_at(st, "bad value");
  put_scalar(st, kind, raw);
  st.last = reg_value(kind, raw);
}

void enc_string(EncState& st, uint64_t kind) {
  if (!find(st)) return fail_at(st, "missing value");
  uint64_t n;
  if (!count_octets(st, "bad string", &n)) return;
  put_len(st, kind, n);
  if (st.failed) return;
  uint64_t h = 0;
  text_octets(st, true, &h);
  st.last = static_cast<int64_t>(h);
}

void enc_buffer(EncState& st, uint64_t kind, uint64_t arg) {
  if (!find(st)) return fail_at(st, "missing value");
  uint64_t n;
  if (!count_octets(st, "bad buffer", &n)) return;
  if (kind == mc_schema::kFixed) {
    if (n != arg) return fail_at(st, "buffer length");
  } else if (kind == mc_schema::kRegister) {
    if (!reg_ok(st, arg)) return;
    if (n != static_cast<uint64_t>(st.regs[arg])) return fail_at(st, "buffer length");
  } else {
    put_len(st, kind, n);
    if (st.failed) return;
  }
  text_octets(st, true);
}

void enc_rest(EncState& st) {
  if (!find(st)) return;
  uint64_t n;
  if (count_octets(st, "bad buffer", &n)) text_octets(st, true);
}

// NBT and packed-vector values: the complete encoded bytes, unchecked here.
void enc_blob(EncState& st, bool optional) {
  if (!find(st)) {
    if (optional) put(st, 0);
    else fail_at(st, "missing value");
    return;
  }
  uint64_t n;
  if (count_octets(st, "bad blob", &n)) text_octets(st, true);
}

// Range of a bitfield sub-field of width w; the two's complement goes to *raw.
bool bit_value(uint64_t w, bool is_signed, bool neg, uint64_t mag, uint64_t* raw) {
  if (neg && mag == 0) neg = false;
  if (!is_signed) {
    if (neg || (w < 64 && mag >= (1ull << w))) return false;
  } else if (w < 64) {
    uint64_t half = 1ull << (w - 1);
    if (neg ? mag > half : mag >= half) return false;
  }
  *raw = raw_of(neg, mag);
  return true;
}

void enc_bitfield(EncState& st) {
  uint64_t nbytes = rd_u(st);
  uint64_t n = rd_u(st);
  if (nbytes > 8) return fail_at(st, nullptr);
  uint64_t packed = 0;
  uint64_t used = 0;
  for (uint64_t i = 0; i < n && !st.failed; i++) {
    uint64_t w = rd_u(st);
    bool is_signed = rd_u(st) != 0;
    uint64_t slot = rd_u(st);
    std::string_view name = rd_name(st);
    if (w == 0 || used + w > 8 * nbytes) return fail_at(st, nullptr);
    uint64_t saved = st.path_len;
    if (!path_push(st, name)) return;
    if (!find(st)) return fail_at(st, "missing value");
    bool neg;
    uint64_t mag, raw;
    if (!parse_num(value(st), &neg, &mag)) return fail_at(st, "bad value");
    if (!bit_value(w, is_signed, neg, mag, &raw)) return fail_at(st, "bit field out of range");
    st.path_len = saved;
    uint64_t masked = w >= 64 ? raw : raw & ((1ull << w) - 1);
    packed |= masked << (8 * nbytes - used - w);
    used += w;
    if (slot) {
      if (!reg_ok(st, slot - 1)) return;
      st.regs[slot - 1] = static_cast<int64_t>(raw);
    }
  }
  if (st.failed) return;
  put_be(st, packed, static_cast<unsigned>(nbytes));
  st.last = static_cast<int64_t>(packed);
}

void enc_bitflags(EncState& st) {
  uint64_t kind = rd_u(st);
  uint64_t n = rd_u(st);
  uint64_t number = 0;
  for (uint64_t i = 0; i < n && !st.failed; i++) {
    uint64_t bit = rd_u(st);
    uint64_t slot = rd_u(st);
    std::string_view name = rd_name(st);
    uint64_t saved = st.path_len;
    if (!path_push(st, name)) return;
    bool on = false;
    if (find(st)) {
      if (tok_is(st, "true") || tok_is(st, "1")) on = true;
      else if (!tok_is(st, "false") && !tok_is(st, "0")) return fail_at(st, "bad value");
    }
    st.path_len = saved;
    if (on && bit < 64) number |= 1ull << bit;
    if (slot) {
      if (!reg_ok(st, slot - 1)) return;
      st.regs[slot - 1] = on ? 1 : 0;
    }
  }
  if (st.failed) return;
  put_scalar(st, kind, number);
  st.last = reg_value(kind, number);
}

// Element count by probing: the first index i with no line under path[i].
uint64_t probe_count(EncState& st) {
  for (uint64_t i = 0; i < kMaxElements; i++) {
    uint64_t saved = st.path_len;
    if (!path_index(st, i)) return 0;
    bool there = has_prefix(st);
    st.path_len = saved;
    if (!there) return i;
  }
  return kMaxElements;
}

// Looks for a count line ("#n") of the current path. *has is false when there
// is none; a count line that is not a valid count fails with "bad count".
// For an array whose count the packet carries, a line under the array's own
// key that is not a count (a "hex:" line without its count line) fails too,
// rather than silently sending an empty array.
void count_line(EncState& st, bool packet_counted, bool* has, uint64_t* n) {
  *has = false;
  bool found = st.cursor < st.text_len ? find_line(st, false, false) : find(st);
  if (!found) return;
  if (!tok_starts(st, "#")) {
    if (packet_counted) fail_at(st, "missing count line");
    return;
  }
  st.cursor = st.line_end + 1;
  bool neg;
  uint64_t mag;
  if (!parse_num(value(st).substr(1), &neg, &mag) || neg || mag > kMaxElements)
    return fail_at(st, "bad count");
  *has = true;
  *n = mag;
}

void run_elements(EncState& st, const uint8_t* elem, uint64_t count) {
  for (uint64_t i = 0; i < count && !st.failed; i++) {
    uint64_t saved = st.path_len;
    if (!path_index(st, i)) return;
    st.pc = elem;
    exec_type(st);
    st.path_len = saved;
  }
}

// A byte array given as one "hex:" or "bin:" line at the cursor holding
// exactly `count` bytes: write them and move past the line.
bool enc_u8_run(EncState& st, const uint8_t* elem, uint64_t elen, uint64_t count) {
  bool u8_elem = elen == 3 && elem[0] == mc_schema::kOpScalar && elem[1] == mc_schema::kUbyte &&
                 elem[2] < 0x40;
  uint64_t vs, vl, le;
  if (!u8_elem || st.cursor >= st.text_len || !match_at(st, st.cursor, false, &vs, &vl, &le))
    return false;
  std::string_view v(reinterpret_cast<const char*>(st.text + vs), vl);
  uint64_t n, data;
  int last = 0;
  if (v.starts_with(kBinMark)) {
    if (!bin_header(st.text, vs + vl, vs, &n, &data) || data + n != vs + vl || n != count) return false;
    if (count) last = st.text[vs + vl - 1];
  } else {
    if (!v.starts_with("hex:") || v.size() - 4 != 2 * count) return false;
    for (size_t i = 4; i < v.size(); i++)
      if (hexv(static_cast<uint8_t>(v[i])) < 0) return false;
    if (count) last = hexv(v[v.size() - 2]) * 16 + hexv(v[v.size() - 1]);
  }
  st.val_start = vs;
  st.val_len = vl;
  st.cursor = le + 1;
  text_octets(st, true);
  if (count) st.last = last;
  return true;
}

void enc_array(EncState& st) {
  uint64_t kind = rd_u(st);
  uint64_t arg = rd_u(st);
  rd_u(st);  // minimum element size: the decoder's concern
  uint64_t elen = rd_u(st);
  const uint8_t* elem = st.pc;
  const uint8_t* after = elem + elen;
  bool schema_count = kind == mc_schema::kFixed || kind == mc_schema::kRegister;
  bool has = false;
  uint64_t n = 0;
  count_line(st, !schema_count, &has, &n);
  if (st.failed) return;
  uint64_t count;
  if (kind == mc_schema::kFixed) count = arg;
  else if (kind == mc_schema::kRegister) {
    if (!reg_ok(st, arg)) return;
    count = static_cast<uint64_t>(st.regs[arg]);
  } else count = has ? n : probe_count(st);
  if (st.failed) return;
  if (has && n != count) return fail_at(st, "count differs from the register");
  if (count > kMaxElements) return fail_at(st, "count too big");
  if (!schema_count) put_len(st, kind, count);
  if (st.failed) return;
  if (!enc_u8_run(st, elem, elen, count)) run_elements(st, elem, count);
  st.pc = after;
}

void exec_topbit(EncState& st) {
  uint64_t elen = rd_u(st);
  const uint8_t* elem = st.pc;
  uint64_t count = probe_count(st);
  if (st.failed) return;
  if (count == 0) return fail_at(st, "needs at least one element");
  for (uint64_t i = 0; i < count && !st.failed; i++) {
    uint64_t mark = bytes::bytes_len(*st.out);
    uint64_t saved = st.path_len;
    if (!path_index(st, i)) return;
    st.pc = elem;
    exec_type(st);
    st.path_len = saved;
    if (st.failed) return;
    if (bytes::bytes_len(*st.out) == mark) return fail_at(st, "empty element");
    uint8_t first = bytes::bytes_at(*st.out, mark);
    first = i + 1 < count ? (first | 0x80) : (first & 0x7f);
    bytes::bytes_patch_u8(*st.out, mark, first);
  }
  st.pc = elem + elen;
}

void exec_emeta(EncState& st) {
  uint64_t t = rd_u(st);
  uint64_t elen = rd_u(st);
  const uint8_t* elem = st.pc;
  uint64_t count = probe_count(st);
  run_elements(st, elem, count);
  if (st.failed) return;
  put(st, static_cast<uint8_t>(t));
  st.pc = elem + elen;
}

void exec_option(EncState& st) {
  uint64_t ilen = rd_u(st);
  const uint8_t* after = st.pc + ilen;
  bool present;
  if (find(st, true)) {
    if (tok_is(st, "1")) present = true;
    else if (tok_is(st, "0")) present = false;
    else return fail_at(st, "bad presence");
  } else {
    present = has_prefix(st);
  }
  put(st, present ? 1 : 0);
  if (present) exec_type(st);
  else st.last = 0;
  st.pc = after;
}

void exec_switch(EncState& st) {
  uint64_t r = rd_u(st);
  if (!reg_ok(st, r)) return;
  const uint8_t* body = mc_schema::switch_pick(&st.pc, static_cast<uint64_t>(st.regs[r]));
  const uint8_t* after = st.pc;
  st.pc = body;
  exec_type(st);
  st.pc = after;
}

void call_target(EncState& st) {
  const uint8_t* target = mc_schema::code_target(st.pc);
  const uint8_t* after = st.pc + 4;
  if (st.depth >= kMaxCallDepth) return fail_at(st, "call depth");
  st.depth++;
  st.pc = target;
  exec_type(st);
  st.depth--;
  st.pc = after;
}

void exec_rcall(EncState& st) {
  int64_t saved[kRegisters];
  std::memcpy(saved, st.regs, sizeof saved);
  call_target(st);
  std::memcpy(st.regs, saved, sizeof saved);
}

void exec_holder(EncState& st) {
  std::string_view id_name = rd_name(st);
  std::string_view inline_name = rd_name(st);
  uint64_t ilen = rd_u(st);
  const uint8_t* after = st.pc + ilen;
  uint64_t saved = st.path_len;
  if (!path_push(st, id_name)) return;
  if (find(st)) {
    bool neg;
    uint64_t mag;
    if (!parse_num(value(st), &neg, &mag) || neg || mag > kMaxHolderId) return fail_at(st, "bad value");
    bytes::put_varint(*st.out, static_cast<int32_t>(mag + 1));
    st.path_len = saved;
  } else {
    st.path_len = saved;
    put(st, 0);
    if (!path_push(st, inline_name)) return;
    exec_type(st);
    st.path_len = saved;
  }
  st.pc = after;
}

void exec_regset(EncState& st) {
  mc_schema::IdSetOps ops = mc_schema::read_idset(&st.pc);
  const std::string_view inline_name = ops.inline_name, list_name = ops.list_name;
  const uint8_t *inline_prog = ops.inline_prog, *elem = ops.elem, *after = ops.after;
  uint64_t saved = st.path_len;
  if (!path_push(st, inline_name)) return;
  bool inline_given = has_prefix(st);
  st.path_len = saved;
  if (inline_given) {
    put(st, 0);
    path_push(st, inline_name);
    st.pc = inline_prog;
    exec_type(st);
  } else {
    if (!path_push(st, list_name)) return;
    bool has = false;
    uint64_t n = 0;
    count_line(st, true, &has, &n);
    if (st.failed) return;
    uint64_t count = has ? n : probe_count(st);
    if (st.failed) return;
    if (count > kMaxElements) return fail_at(st, "count too big");
    bytes::put_varint(*st.out, static_cast<int32_t>(count + 1));
    run_elements(st, elem, count);
  }
  st.path_len = saved;
  st.pc = after;
}

void exec_field(EncState& st) {
  if (*st.pc++ != mc_schema::kFieldMarker) return fail_at(st, nullptr);
  std::string_view name = rd_name(st);
  uint64_t slot = rd_u(st);
  uint64_t saved = st.path_len;
  if (!name.empty() && !path_push(st, name)) return;
  exec_type(st);
  if (!st.failed && slot && reg_ok(st, slot - 1)) st.regs[slot - 1] = st.last;
  st.path_len = saved;
}

void exec_struct(EncState& st) {
  uint64_t len = rd_u(st);
  const uint8_t* after = st.pc + len;
  while (st.pc < after && !st.failed) exec_field(st);
  st.pc = after;
}

void exec_type(EncState& st) {
  if (st.failed) return;
  if (st.budget == 0) return fail_at(st, "budget");
  st.budget--;
  uint8_t op = *st.pc++;
  switch (op) {
    case mc_schema::kOpScalar: {
      uint64_t kind = rd_u(st);
      rd_u(st);
      enc_scalar(st, kind);
      break;
    }
    case mc_schema::kOpVoid: st.last = 0; break;
    case mc_schema::kOpStruct: exec_struct(st); break;
    case mc_schema::kOpBitfield: enc_bitfield(st); break;
    case mc_schema::kOpBitflags: enc_bitflags(st); break;
    case mc_schema::kOpString: {
      uint64_t kind = rd_u(st);
      rd_u(st);
      enc_string(st, kind);
      break;
    }
    case mc_schema::kOpBuffer: {
      uint64_t kind = rd_u(st);
      uint64_t arg = rd_u(st);
      enc_buffer(st, kind, arg);
      break;
    }
    case mc_schema::kOpRest: enc_rest(st); break;
    case mc_schema::kOpArray: enc_array(st); break;
    case mc_schema::kOpOption: exec_option(st); break;
    case mc_schema::kOpSwitch: exec_switch(st); break;
    case mc_schema::kOpRef: call_target(st); break;
    case mc_schema::kOpTopbit: exec_topbit(st); break;
    case mc_schema::kOpTerminated: exec_emeta(st); break;
    case mc_schema::kOpNbt: {
      uint64_t mode = rd_u(st);
      enc_blob(st, mode == 2 || mode == 3);
      break;
    }
    case mc_schema::kOpHolder: exec_holder(st); break;
    case mc_schema::kOpIdset: exec_regset(st); break;
    case mc_schema::kOpLpvec3: enc_blob(st, false); break;
    case mc_schema::kOpRcall: exec_rcall(st); break;
    default: fail_at(st, nullptr); break;
  }
}

// ---- builder helpers ----

constexpr char kHex[] = "0123456789abcdef";

// Appends key "=" value "\n" as one piece, or nothing when the buffer cannot grow.
void line(Vals& v, std::string_view key, std::string_view val, bool newline = true) {
  size_t n = key.size() + 1 + val.size() + (newline ? 1 : 0);
  if (!textbuf::buf_reserve(v, v.len + n)) return;
  textbuf::buf_append(v, key.data(), key.size());
  textbuf::buf_push(v, '=');
  textbuf::buf_append(v, val.data(), val.size());
  if (newline) textbuf::buf_push(v, '\n');
}

std::string_view dec(char* buf, uint64_t x, bool neg) {
  size_t n = 0;
  if (neg) buf[n++] = '-';
  n += mc_schema::format_decimal(buf + n, x);
  return {buf, n};
}

std::string_view hex_digits(char* buf, uint64_t x, int digits) {
  for (int i = 0; i < digits; i++) buf[i] = kHex[(x >> (4 * (digits - 1 - i))) & 0xf];
  return {buf, static_cast<size_t>(digits)};
}

}  // namespace

// ---- builders ----

void vals_key(Vals& v, std::string_view key) { line(v, key, {}, false); }

void vals_i64(Vals& v, std::string_view key, int64_t x) {
  char buf[24];
  uint64_t u = static_cast<uint64_t>(x);
  line(v, key, x < 0 ? dec(buf, ~u + 1, true) : dec(buf, u, false));
}

void vals_u64(Vals& v, std::string_view key, uint64_t x) {
  char buf[24];
  line(v, key, dec(buf, x, false));
}

void vals_bool(Vals& v, std::string_view key, bool x) { line(v, key, x ? "true" : "false"); }

void vals_f64(Vals& v, std::string_view key, double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  char buf[18] = {'0', 'x'};
  hex_digits(buf + 2, bits, 16);
  line(v, key, {buf, 18});
}

void vals_f32(Vals& v, std::string_view key, float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  char buf[10] = {'0', 'x'};
  hex_digits(buf + 2, bits, 8);
  line(v, key, {buf, 10});
}

void vals_text(Vals& v, std::string_view key, std::string_view text) {
  size_t n = 2;
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    n += (b < 0x20 || b == 0x7f || b == '"' || b == '\\') ? 4 : 1;
  }
  Vals val;
  if (!textbuf::buf_reserve(val, n)) return;
  textbuf::buf_push(val, '"');
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7f || b == '"' || b == '\\') {
      char esc[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xf]};
      textbuf::buf_append(val, esc, 4);
    } else {
      textbuf::buf_push(val, b);
    }
  }
  textbuf::buf_push(val, '"');
  line(v, key, textbuf::buf_view(val));
  textbuf::buf_free(val);
}

void vals_hex(Vals& v, std::string_view key, const uint8_t* p, size_t n) {
  size_t need = key.size() + 1 + 4 + 2 * n + 1;
  if (!textbuf::buf_reserve(v, v.len + need)) return;
  textbuf::buf_append(v, key.data(), key.size());
  textbuf::buf_append_text(v, "=hex:");
  uint8_t* d = v.data + v.len;
  for (size_t i = 0; i < n; i++) {
    d[2 * i] = static_cast<uint8_t>(kHex[p[i] >> 4]);
    d[2 * i + 1] = static_cast<uint8_t>(kHex[p[i] & 0xf]);
  }
  v.len += 2 * n;
  textbuf::buf_push(v, '\n');
}

void vals_bin(Vals& v, std::string_view key, const uint8_t* p, size_t n) {
  char buf[24];
  const std::string_view count = dec(buf, n, false);
  size_t need = key.size() + 1 + kBinMark.size() + count.size() + 1 + n + 1;
  if (!textbuf::buf_reserve(v, v.len + need)) return;
  textbuf::buf_append(v, key.data(), key.size());
  textbuf::buf_push(v, '=');
  textbuf::buf_append(v, kBinMark.data(), kBinMark.size());
  textbuf::buf_append(v, count.data(), count.size());
  textbuf::buf_push(v, ':');
  textbuf::buf_append(v, p, n);
  textbuf::buf_push(v, '\n');
}

void vals_uuid(Vals& v, std::string_view key, uint64_t high, uint64_t low) {
  char buf[37] = {'u', 'u', 'i', 'd', ':'};
  hex_digits(buf + 5, high, 16);
  hex_digits(buf + 21, low, 16);
  line(v, key, {buf, 37});
}

void vals_raw(Vals& v, std::string_view key, std::string_view value) { line(v, key, value); }

// ---- encoder ----

bool encode(const uint8_t* program, std::string_view text, bytes::Bytes& out,
            textbuf::Buf* err) {
  if (!program) return false;
  int64_t regs[kRegisters] = {};
  char path[kPathCap + 32];
  // A body is rarely longer than its text (byte values are given as text or
  // copied as they are), so one allocation usually holds it.
  bytes::Bytes scratch = bytes::bytes_new();
  bytes::bytes_reserve(scratch, text.size());
  scratch.error = false;  // a failed guess is not a failure: the writes grow it
  EncState st;
  st.text = reinterpret_cast<const uint8_t*>(text.data());
  st.text_len = text.size();
  st.pc = program;
  st.budget = text.size() * kStepsPerTextByte + kStepsBase;
  st.regs = regs;
  st.out = &scratch;
  st.path = path;
  st.err = err;
  exec_type(st);
  if (!st.failed && !bytes::bytes_ok(scratch)) fail_at(st, "out of memory");
  bool ok = !st.failed;
  if (ok && !mc_schema::run(program, scratch, nullptr, {}, true, nullptr, nullptr, false)) {
    ok = false;
    if (err) textbuf::buf_append_text(*err, "result does not follow the schema");
  }
  // An output that has already failed is never written: its bytes are
  // unusable and a partial packet must not be sent.
  if (ok && !bytes::bytes_ok(out)) ok = false;
  if (ok) {
    bytes::put_raw(out, bytes::bytes_ptr(scratch), bytes::bytes_len(scratch));
    ok = bytes::bytes_ok(out);
  }
  bytes::bytes_free(scratch);
  return ok;
}

bool encode_buf(const uint8_t* program, const Vals& text, bytes::Bytes& out,
                textbuf::Buf* err) {
  return encode(program, textbuf::buf_view(text), out, err);
}

}  // namespace mc_encode
