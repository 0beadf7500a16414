/*
 * Computes running checksums and serves bytes from memory or a descriptor for the codecs. Both
 * xxHash variants share one buffering routine that gathers partial stripes, so input may arrive in
 * pieces of any size; their finals mix a copy of the state with the leftover bytes. CRC-32 picks
 * between carry-less multiplication and tables for each call. A source exposes a window and a
 * position: readers consume from the window and refill it when it runs dry, while consumed_before
 * accumulates the lengths already passed. A descriptor source must be set up before use and freed
 * afterwards, but its descriptor stays open.
 */
#include "codecs/common.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codecs/accel.h"
#include "codecs/deflate.h"
#include "codecs/sha256.h"

namespace common {

namespace {

constexpr uint32_t P32_1 = 0x9E3779B1u, P32_2 = 0x85EBCA77u, P32_3 = 0xC2B2AE3Du, P32_4 = 0x27D4EB2Fu,
                   P32_5 = 0x165667B1u;
constexpr uint64_t P64_1 = 0x9E3779B185EBCA87ull, P64_2 = 0xC2B2AE3D27D4EB4Full, P64_3 = 0x165667B19E3779F9ull,
                   P64_4 = 0x85EBCA77C2B2AE63ull, P64_5 = 0x27D4EB2F165667C5ull;
constexpr uint64_t kCrc64Poly = 0xC96C5795D7870F42ull;  // 0x42F0E1EBA9EA3693 reflected

// Consumes whole 16-byte stripes; returns the bytes used.
uint64_t xxh32_stripes(Xxh32& s, const uint8_t* p, uint64_t n) {
  // The lanes are worked on in locals and stored back once, after the loop.
  uint32_t a1 = s.acc1, a2 = s.acc2, a3 = s.acc3, a4 = s.acc4;
  const uint8_t* q = p;
  for (; n >= 16; n -= 16, q += 16) {
    a1 = x32_round(a1, ld32le(q, 0));
    a2 = x32_round(a2, ld32le(q, 4));
    a3 = x32_round(a3, ld32le(q, 8));
    a4 = x32_round(a4, ld32le(q, 12));
  }
  s.acc1 = a1, s.acc2 = a2, s.acc3 = a3, s.acc4 = a4;
  return static_cast<uint64_t>(q - p);
}

uint64_t xxh64_stripes(Xxh64& s, const uint8_t* p, uint64_t n) {
  uint64_t a1 = s.acc1, a2 = s.acc2, a3 = s.acc3, a4 = s.acc4;
  const uint8_t* q = p;
  for (; n >= 32; n -= 32, q += 32) {
    a1 = x64_round(a1, ld64le(q, 0));
    a2 = x64_round(a2, ld64le(q, 8));
    a3 = x64_round(a3, ld64le(q, 16));
    a4 = x64_round(a4, ld64le(q, 24));
  }
  s.acc1 = a1, s.acc2 = a2, s.acc3 = a3, s.acc4 = a4;
  // Always a multiple of 32, possibly 0; feed keeps the remaining n % 32 bytes for later.
  return static_cast<uint64_t>(q - p);
}

// Feeds bytes through a pending block of `stripe` bytes, consuming whole
// stripes straight from the input. Shared by both hashes.
template <typename State, typename Stripes>
void feed(State& s, const uint8_t* p, uint64_t n, uint64_t stripe, Stripes stripes) {
  if (n == 0) return;  // p may be null then
  // Counts the bytes before they are hashed, because the finals use total both as the length to
  // mix in and to tell whether any full stripe was processed.
  s.total += n;
  if (s.pending_len > 0) {
    // Tops up the pending block first so stripes stay aligned to the stream, not to the calls.
    // With stripe 16, 10 bytes pending and 30 arriving, 6 complete the block, 16 are hashed in
    // place and 8 are kept.
    uint64_t take = stripe - s.pending_len;
    if (take > n) take = n;
    std::memcpy(s.pending + s.pending_len, p, take);
    s.pending_len += take;
    p += take;
    n -= take;
    // Still short of a stripe, so all the input has been absorbed. Otherwise the block is flushed
    // at once, which keeps pending_len below stripe between calls.
    if (s.pending_len < stripe) return;
    stripes(s, s.pending, stripe);
    s.pending_len = 0;
  }
  uint64_t used = stripes(s, p, n);
  std::memcpy(s.pending, p + used, n - used);
  s.pending_len = n - used;
}

}  // namespace

// Masking both shift counts keeps r = 0 defined: an unmasked right shift by 32 would be undefined
// behaviour.
uint32_t rotl32(uint32_t v, unsigned r) { return (v << (r & 31)) | (v >> ((32 - r) & 31)); }
uint64_t rotl64(uint64_t v, unsigned r) { return (v << (r & 63)) | (v >> ((64 - r) & 63)); }

uint32_t x32_round(uint32_t acc, uint32_t word) {
  acc = rotl32(acc + word * P32_2, 13) * P32_1;
  // Keeps the compiler from packing the four lanes into one vector register:
  // SSE2 has no 32-bit multiply, and the emulated one is several times slower
  // than four scalar multiplies.
  __asm__("" : "+r"(acc));
  return acc;
}

// Also serves as a reset: the assignment clears total and pending_len before the lanes are seeded,
// with unsigned wraparound intended.
Xxh32& xxh32_new(Xxh32& s, uint32_t seed) {
  s = Xxh32{};
  s.acc1 = seed + P32_1 + P32_2;
  s.acc2 = seed + P32_2;
  s.acc3 = seed;
  s.acc4 = seed - P32_1;
  s.seed = seed;
  return s;
}

void xxh32_update(Xxh32& s, const uint8_t* p, uint64_t n) { feed(s, p, n, 16, xxh32_stripes); }

uint32_t xxh32_final(const Xxh32& s) {
  // Below 16 bytes no stripe has touched the lanes, so the hash starts from the seed instead.
  uint32_t h = s.total >= 16 ? rotl32(s.acc1, 1) + rotl32(s.acc2, 7) + rotl32(s.acc3, 12) + rotl32(s.acc4, 18)
                             : s.seed + P32_5;
  // Only the low 32 bits of the length enter the hash, while the comparison above uses the full
  // 64-bit total.
  h += static_cast<uint32_t>(s.total);
  uint64_t i = 0;
  // The tail is mixed as whole words, then single bytes: 7 pending bytes make one word and three
  // bytes.
  for (; i + 4 <= s.pending_len; i += 4) h = rotl32(h + ld32le(s.pending, i) * P32_3, 17) * P32_4;
  for (; i < s.pending_len; i++) h = rotl32(h + s.pending[i] * P32_5, 11) * P32_1;
  // Final avalanche: the shifts and multiplications spread each input bit over the whole result.
  h ^= h >> 15;
  h *= P32_2;
  h ^= h >> 13;
  h *= P32_3;
  h ^= h >> 16;
  return h;
}

uint32_t xxh32(const uint8_t* p, uint64_t n, uint32_t seed) {
  Xxh32 s;
  xxh32_new(s, seed);
  xxh32_update(s, p, n);
  return xxh32_final(s);
}

uint64_t x64_round(uint64_t acc, uint64_t word) { return rotl64(acc + word * P64_2, 31) * P64_1; }
// Folds one lane into the converged hash; the lane gets a round of its own from a zero accumulator
// first.
uint64_t x64_merge(uint64_t acc, uint64_t val) { return (acc ^ x64_round(0, val)) * P64_1 + P64_4; }

Xxh64& xxh64_new(Xxh64& s, uint64_t seed) {
  s = Xxh64{};
  s.acc1 = seed + P64_1 + P64_2;
  s.acc2 = seed + P64_2;
  s.acc3 = seed;
  s.acc4 = seed - P64_1;
  s.seed = seed;
  return s;
}

void xxh64_update(Xxh64& s, const uint8_t* p, uint64_t n) { feed(s, p, n, 32, xxh64_stripes); }

uint64_t xxh64_final(const Xxh64& s) {
  uint64_t h;
  if (s.total >= 32) {
    h = rotl64(s.acc1, 1) + rotl64(s.acc2, 7) + rotl64(s.acc3, 12) + rotl64(s.acc4, 18);
    // XXH64 merges every lane again after the rotated sum, a step XXH32 doesn't have. The order of
    // the four merges affects the result.
    h = x64_merge(h, s.acc1);
    h = x64_merge(h, s.acc2);
    h = x64_merge(h, s.acc3);
    h = x64_merge(h, s.acc4);
  } else {
    h = s.seed + P64_5;
  }
  h += s.total;
  uint64_t i = 0;
  // The tail goes in steps of 8, then at most one of 4, then single bytes: 15 pending bytes take
  // one 8-byte step, one 4-byte step and three bytes.
  for (; i + 8 <= s.pending_len; i += 8) h = rotl64(h ^ x64_round(0, ld64le(s.pending, i)), 27) * P64_1 + P64_4;
  for (; i + 4 <= s.pending_len; i += 4) h = rotl64(h ^ (ld32le(s.pending, i) * P64_1), 23) * P64_2 + P64_3;
  for (; i < s.pending_len; i++) h = rotl64(h ^ (s.pending[i] * P64_5), 11) * P64_1;
  h ^= h >> 33;
  h *= P64_2;
  h ^= h >> 29;
  h *= P64_3;
  h ^= h >> 32;
  return h;
}

uint64_t xxh64(const uint8_t* p, uint64_t n, uint64_t seed) {
  Xxh64 s;
  xxh64_new(s, seed);
  xxh64_update(s, p, n);
  return xxh64_final(s);
}

// Builds the 256-entry table inside the state, so each new state pays for it; the register starts
// with all bits set.
void crc64_new(Crc64& s) {
  for (uint64_t i = 0; i < 256; i++) {
    uint64_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ kCrc64Poly : c >> 1;
    s.table[i] = c;
  }
  s.reg = ~0ull;
}

void crc64_update(Crc64& s, const uint8_t* p, uint64_t n) {
  uint64_t r = s.reg;
  // Reflected form: the low register byte selects the entry and the register shifts right. reg
  // stays uninverted between updates, and crc64_final applies the closing XOR to a copy.
  for (uint64_t i = 0; i < n; i++) r = s.table[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  s.reg = r;
}

uint64_t crc64_final(const Crc64& s) { return s.reg ^ ~0ull; }

uint64_t crc64(const uint8_t* p, uint64_t n) {
  Crc64 s;
  crc64_new(s);
  crc64_update(s, p, n);
  return crc64_final(s);
}

void crc32_new(Crc32Tables& t) {
  std::array<uint32_t, 256> bytewise = deflate::crc_table();
  std::copy(bytewise.begin(), bytewise.end(), t.t[0]);
  // t[k][i] is the CRC contribution of byte i followed by k zero bytes, obtained by pushing the
  // previous table's entry through one more zero byte. This lets crc32_slice8 look up eight bytes
  // independently.
  for (int k = 1; k < 8; k++)
    for (int i = 0; i < 256; i++) t.t[k][i] = (t.t[k - 1][i] >> 8) ^ t.t[0][t.t[k - 1][i] & 0xFF];
  t.use_clmul = accel::accel_crc() ? 1 : 0;
}

namespace {

uint32_t crc32_slice8(const Crc32Tables& t, uint32_t crc, const uint8_t* p, uint64_t n) {
  // Undoes the final inversion of the finished CRC passed in, so calls can be chained; a starting
  // crc of 0 becomes the all-ones register.
  uint32_t c = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    // The register overlaps only the first four bytes. The earliest byte has seven more after it
    // in the group, so it uses table 7, and the last uses table 0.
    uint32_t lo = ld32le(p, 0) ^ c, hi = ld32le(p, 4);
    c = t.t[7][lo & 0xFF] ^ t.t[6][(lo >> 8) & 0xFF] ^ t.t[5][(lo >> 16) & 0xFF] ^ t.t[4][lo >> 24] ^
        t.t[3][hi & 0xFF] ^ t.t[2][(hi >> 8) & 0xFF] ^ t.t[1][(hi >> 16) & 0xFF] ^ t.t[0][hi >> 24];
  }
  for (; n > 0; n--, p++) c = t.t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace

// Whole 16-byte blocks go to the carry-less path, the tail under 16 bytes to
// slice-by-8.
uint32_t crc32_more(const Crc32Tables& t, uint32_t crc, const uint8_t* p, uint64_t n) {
  // With n = 37, whole is 32: two blocks go to the accelerated function and the last 5 bytes to
  // the tables, continuing from its finished CRC.
  const uint64_t whole = n & ~uint64_t{15};
  if (t.use_clmul == 0 || whole == 0) return crc32_slice8(t, crc, p, n);
  crc = accel::crc32_clmul_blocks(crc, p, whole / 16);
  return whole == n ? crc : crc32_slice8(t, crc, p + whole, n - whole);
}

uint32_t crc32_update_of(const Crc32Tables& t, uint32_t crc, const uint8_t* p, uint64_t n) {
  return crc32_more(t, crc, p, n);
}

namespace {

// Kept out of line so that the first-use check in crc32_tables stays small
// enough to inline.
[[gnu::noinline]] Crc32Tables built_crc32_tables() {
  Crc32Tables t;
  crc32_new(t);
  return t;
}

}  // namespace

const Crc32Tables& crc32_tables() {
  // Initialisation of a function-local static is thread-safe in C++, so concurrent first callers
  // wait for one build.
  static const Crc32Tables tables = built_crc32_tables();
  return tables;
}

uint32_t crc32_of(const uint8_t* p, uint64_t n) { return crc32_more(crc32_tables(), 0, p, n); }

void sha256_of(const uint8_t* p, uint64_t n, uint8_t out[32]) { sha256::sha256(p, n, out); }

// ---- byte sources ----

void src_mem(Source& s, const uint8_t* p, uint64_t n) {
  // own stays null, so src_free releases nothing of the caller's, and with ended set no refill is
  // attempted.
  s = Source{};
  s.window = p;
  s.window_len = n;
  s.fd = -1;
  s.ended = 1;
}

void src_fd(Source& s, int fd) {
  s = Source{};
  s.fd = fd;
  s.own = static_cast<uint8_t*>(std::malloc(kWindow));
  s.window = s.own;
  // Setting both flags lets an allocation failure look like an empty input to readers, with
  // src_failed telling the two apart.
  if (!s.own) s.ended = s.failed = 1;
}

void src_free(Source& s) {
  std::free(s.own);
  textbuf::buf_free(s.scratch);
  // Keeps fd so the caller can still find the descriptor, which isn't closed here. Everything else
  // is cleared, including failed and the consumed count, so read those before freeing.
  int64_t fd = s.fd;
  s = Source{};
  s.fd = fd;
  s.ended = 1;
}

bool src_failed(const Source& s) { return s.failed != 0; }

namespace {

// Reads once into dst, retrying interrupted reads. Sets the flags at the
// end of input or on an error; returns the bytes read (0 then).
uint64_t read_some(Source& s, uint8_t* dst, uint64_t room) {
  // A short read is returned as it is; callers that need more loop. Only a result of 0 or a real
  // error sets ended, after which src_refill doesn't read again.
  for (;;) {
    ssize_t r = ::read(static_cast<int>(s.fd), dst, room);
    if (r > 0) return static_cast<uint64_t>(r);
    if (r < 0 && errno == EINTR) continue;
    s.ended = 1;
    if (r < 0) s.failed = 1;
    return 0;
  }
}

uint64_t avail(const Source& s) { return s.window_len - s.pos; }

}  // namespace

// Expects the current window to be used up: its full length is added to consumed_before, and its
// bytes are overwritten in own, which ends the life of pointers into it.
bool src_refill(Source& s) {
  if (s.fd < 0 || s.ended || !s.own) return false;
  uint64_t got = read_some(s, s.own, kWindow);
  // On failure the window and position stay untouched, so src_consumed remains correct at the end
  // of input.
  if (got == 0) return false;
  s.consumed_before += s.window_len;
  s.window = s.own;
  s.window_len = got;
  s.pos = 0;
  return true;
}

int src_byte(Source& s) {
  if (s.pos >= s.window_len && !src_refill(s)) return -1;
  return s.window[s.pos++];
}

// May read from the descriptor to find out, because an empty window alone doesn't mean the input
// has ended.
bool src_at_end(Source& s) { return s.pos >= s.window_len && !src_refill(s); }

uint64_t src_consumed(const Source& s) { return s.consumed_before + s.pos; }

// Copies window by window until n bytes are done or the input ends; a result below n means the end
// or an error, which src_failed distinguishes.
uint64_t src_read(Source& s, uint8_t* dst, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (avail(s) == 0 && !src_refill(s)) break;
    uint64_t k = avail(s) < n - done ? avail(s) : n - done;
    std::memcpy(dst + done, s.window + s.pos, k);
    s.pos += k;
    done += k;
  }
  return done;
}

// Reads and discards rather than seeking, so it also works on pipes.
uint64_t src_skip(Source& s, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (avail(s) == 0 && !src_refill(s)) break;
    uint64_t k = avail(s) < n - done ? avail(s) : n - done;
    s.pos += k;
    done += k;
  }
  return done;
}

const uint8_t* src_peek(Source& s, uint64_t n, uint64_t* got) {
  // Compacts only when the window holds too little. With pos 65530 in a full window and n = 16,
  // the last 6 bytes move to the front, leaving room for 65530 more behind them.
  if (s.fd >= 0 && s.own && avail(s) < n && n <= kWindow) {
    uint64_t left = avail(s);
    if (left > 0 && s.window + s.pos != s.own) std::memmove(s.own, s.window + s.pos, left);
    // Only the bytes before pos are counted, since the unread ones stay in the window; the sum in
    // src_consumed doesn't change.
    s.consumed_before += s.pos;
    s.window = s.own;
    s.window_len = left;
    s.pos = 0;
    while (s.window_len < n && !s.ended) s.window_len += read_some(s, s.own + s.window_len, kWindow - s.window_len);
  }
  uint64_t k = avail(s) < n ? avail(s) : n;
  *got = k;
  // Fewer than n bytes can come back, at the end of input or when n exceeds kWindow, so callers
  // must check *got.
  return k == 0 ? nullptr : s.window + s.pos;
}

const uint8_t* src_take(Source& s, uint64_t n) {
  static const uint8_t kNothing = 0;
  // Null means failure here, so an empty take needs some non-null address even when the source has
  // no window.
  if (n == 0) return s.window ? s.window + s.pos : &kNothing;
  if (avail(s) >= n) {
    const uint8_t* p = s.window + s.pos;
    s.pos += n;
    return p;
  }
  // A memory source has nothing beyond its window, so it fails without moving pos.
  if (s.fd < 0) return nullptr;
  s.scratch.len = 0;
  if (!textbuf::buf_reserve(s.scratch, n)) return nullptr;
  // The bytes span windows, so they are gathered in scratch, which also allows n above kWindow. On
  // a short read the bytes are consumed even though null is returned.
  s.scratch.len = src_read(s, s.scratch.data, n);
  return s.scratch.len == n ? s.scratch.data : nullptr;
}

bool buf_ensure(textbuf::Buf& b, size_t cap) { return textbuf::buf_reserve(b, cap); }

bool buf_append_bytes(textbuf::Buf& b, const uint8_t* p, size_t n) { return textbuf::buf_append(b, p, n); }

// The amount dropped is capped at buf.len: with a = 10, b = 2 and 5 bytes held, all 5 go and 5 is
// returned. Callers should adjust their offsets by the returned value, not by a - b.
size_t buf_compact(textbuf::Buf& buf, size_t a, size_t b) {
  if (a <= b) return 0;
  size_t drop = a - b;
  if (drop > buf.len) drop = buf.len;
  std::memmove(buf.data, buf.data + drop, buf.len - drop);
  buf.len -= drop;
  return drop;
}

}  // namespace common
