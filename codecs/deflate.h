// deflate: DEFLATE (RFC 1951) with zlib (RFC 1950) and gzip (RFC 1952)
// framing, plus the Adler-32 and CRC-32 checksums they carry.
//
// Every operation works on one whole input held in memory and appends its
// output to a caller-owned textbuf::Buf, never reading what the buffer held
// before (back-references reach only bytes appended by the same call). It
// returns a Result {status, value}; value is the number of bytes appended and
// counts only when status is kOk. On failure the bytes appended so far stay
// in the buffer (length included) and the caller discards them. Nothing
// throws. The only state kept between calls is an Encoder, owned by one
// caller (a connection, a thread) and never used by two threads at once;
// the decoder's fixed-code tables and the length/distance tables are built
// once per process on first use and only read after that.
//
// Decoding limits: a limit L (> 0) lets a call append at most L bytes. Output
// of exactly L bytes succeeds; the first literal, stored block or
// back-reference that would pass L fails with kOverLimit, literals stopping
// at exactly L bytes and runs appending none of their bytes. Everything that
// decodes data from outside the process must use a limited entry point
// (inflate_limited, zlib_decompress_limited, gzip_decompress_limited).
//
// Wrappers read their trailer from the END of the input: a zlib stream or a
// gzip member followed by further bytes fails with kChecksum (or with the
// DEFLATE error its data then raises). Raw DEFLATE ignores bytes after the
// final block.
//
// Compression is deterministic: levels 1-9 use hash chains (15-bit hash of
// three bytes, 32 KiB window) with the chain lengths and lazy rule of
// level_params, blocks of at most 16382 tokens, and each block is written
// stored, with the fixed code or with a dynamic code, whichever costs the
// fewest bits (ties: stored, then fixed). Level 0 writes stored blocks only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codecs/textbuf.h"

namespace deflate {

// Result codes of every operation of this module.
enum Status : uint32_t {
  kOk = 0,
  kBadData = 1,    // invalid DEFLATE content
  kBadHeader = 2,  // zlib or gzip header not accepted
  kNoMemory = 3,   // the output buffer (or a work array) could not grow
  kChecksum = 4,   // Adler-32, CRC-32 or gzip size differs from the data
  kInputEnds = 5,  // bits or bytes needed beyond the input
  kOverLimit = 6,  // output would pass the caller's limit
};

struct Result {
  uint32_t status;
  uint64_t value;  // bytes appended by this call; meaningful only for kOk
};

// Largest decoded size accepted for a stored world file or region chunk.
inline constexpr uint64_t kStorageLimit = 67108864;

// ---- decoding -------------------------------------------------------------

// Decodes one zlib stream from in[0, len) with no output limit. Only for data
// the process made itself; outside data goes through the limited form.
Result zlib_decompress(const uint8_t* in, uint64_t len, textbuf::Buf& out);
// Same with an output limit (0 = none): kOverLimit once the output would
// pass `limit` bytes.
Result zlib_decompress_limited(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out);
// Decodes the first gzip member of in[0, len); limit as above (0 = none).
Result gzip_decompress_limited(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out);
Result gzip_decompress(const uint8_t* in, uint64_t len, textbuf::Buf& out);
// Decodes raw DEFLATE data; input after the final block is ignored.
Result inflate_limited(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out);
Result inflate(const uint8_t* in, uint64_t len, textbuf::Buf& out);
Result inflate_into(const uint8_t* in, uint64_t len, textbuf::Buf& out);

// ---- checksums ------------------------------------------------------------

// Adler-32 continued over bytes; a fresh computation starts from 1.
uint32_t adler32_more(uint32_t adler, const uint8_t* p, uint64_t n);
uint32_t adler32(const uint8_t* p, uint64_t n);
// The reflected CRC-32 table (polynomial 0xEDB88320), computed on each call.
std::array<uint32_t, 256> crc_table();
// CRC-32 continued over bytes, one byte per step; a fresh computation starts
// from 0.
uint32_t crc32_more(const std::array<uint32_t, 256>& table, uint32_t crc, const uint8_t* p, uint64_t n);
// CRC-32 of p[0, n) by common::crc32_of (the gzip path's).
uint32_t crc32(const uint8_t* p, uint64_t n);

// ---- shared tables --------------------------------------------------------

// The length and distance tables of DEFLATE.
struct Codes {
  uint16_t length_base[29];
  uint8_t length_extra[29];
  uint16_t dist_base[30];
  uint8_t dist_extra[30];
  uint8_t length_code[259];  // match length 3..258 -> length code index 0..28
  uint8_t dist_code[512];    // distance d: [d - 1] up to 256, else [256 + ((d - 1) >> 7)]
};
Codes codes_new();
// codes_new(), built once per process.
const Codes& codes_shared();
// Distance code 0..29 of a distance 1..32768.
uint32_t dist_code(const Codes& codes, uint32_t distance);
// Fills lengths[0, 288) with the fixed literal/length code lengths.
void fixed_lit_lengths(uint8_t* lengths);

// ---- bit-serial decoding steps ---------------------------------------------
// The plain decoder: one bit at a time, no lookup tables. inflate_limited
// runs a table-driven engine that gives the same result for every input;
// these steps are the reference form of the same rules.

// A canonical decoding table: count[l] codes of length l, symbols in
// canonical order.
struct Huffman {
  uint16_t count[16];
  uint16_t symbol[288];
};
// Builds a table from n (<= 288) code lengths; false when over-subscribed.
// Incomplete codes are accepted; all-zero lengths give an empty table.
bool huff_build(Huffman& h, const uint8_t* lengths, uint32_t n);

struct Inflater {
  const uint8_t* input;
  uint64_t input_len;
  uint64_t pos;      // next input byte not yet loaded
  uint64_t bitbuf;   // unconsumed bits of the last loaded byte
  uint64_t bitcnt;   // 0..8
  textbuf::Buf* out; // borrowed
  uint8_t ended;     // a bit was asked for after the last input byte
  uint64_t out_start;
  uint64_t limit;    // 0 = none
  uint8_t limit_hit;
};
Inflater inflater_new(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out);
// Next bit; past the input it reads 0 and sets `ended` for good.
uint32_t get_bit(Inflater& s);
// n (<= 32) bits, first read in bit 0.
uint32_t get_bits(Inflater& s, uint32_t n);
// Next symbol of h, or -1 after 15 bits without a code.
int32_t huff_decode(Inflater& s, const Huffman& h);
// Appends one byte; false when refused (limit_hit tells why).
bool out_push(Inflater& s, uint8_t byte);
textbuf::Buf* out_buf(const Inflater& s);
uint64_t out_len(const Inflater& s);

struct Step {
  uint32_t status;
  uint8_t done;  // 1 with kOk: the block ended normally
};
Step inflate_stored(Inflater& s);
Step inflate_codes(Inflater& s, const Huffman& lit, const Huffman& dist, const Codes& codes);
// Reads a dynamic block header into lit and dist; lens has room for 320.
Step inflate_dynamic(Inflater& s, Huffman& lit, Huffman& dist, uint8_t* lens);
// Whole raw decode with the bit-serial steps; same results as inflate_limited.
Result inflate_serial(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out);

// ---- encoding ---------------------------------------------------------------

inline constexpr uint32_t kBlockTokens = 16382;  // a block is written at this many
inline constexpr uint32_t kTokenRoom = 16384;
inline constexpr uint32_t kWindow = 32768;
inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 258;

// The level every caller passes: 6.
uint64_t deflate_level_default();

// The compressor's work arrays, kept from one call to the next so that a
// call neither allocates them nor clears them: hash-chain entries carry the
// call's position base (a multiple of the window, raised past every earlier
// call's positions), so entries of earlier calls read as empty. Zero-
// initialise (Encoder{}), pass to the *_with calls, release with
// encoder_free. One owner at a time; the output never depends on what the
// encoder compressed before.
//
// An input of at most kGroupedMax bytes is searched through its positions
// grouped by hash instead of through chains: `grouped` lists them by hash,
// each hash's positions together in increasing order (as hash << 17 |
// position), and `place` gives a position's index in that list, so that a
// hash chain is a stretch of the list read backwards.
// For such an input, head and prev serve to lay out the list, indexed by
// hash, their entries plus the base.
struct Encoder {
  int32_t* head = nullptr;      // [32768] latest position + base per hash
  int32_t* prev = nullptr;      // [32768] previous position + base, same hash
  int32_t* prev2 = nullptr;     // [32768] the one before that (prev of prev)
  uint16_t* lit_len = nullptr;  // [16384]
  uint16_t* dist = nullptr;     // [16384]
  uint32_t* lit_freq = nullptr; // [288]
  uint32_t* dist_freq = nullptr;// [30]
  int64_t next_base = 0;        // base of the next call
  uint32_t* grouped = nullptr;  // [grouped_room] positions by hash
  uint16_t* place = nullptr;    // [grouped_room] index of a position in `grouped`
  uint16_t* hashes = nullptr;   // [grouped_room] hash of each position
  uint64_t grouped_room = 0;
};
inline constexpr uint64_t kGroupedMax = 65536;
void encoder_free(Encoder& e);

// Compresses in[0, len) as one zlib stream: 78 xx, DEFLATE data, Adler-32.
// Fails only with kNoMemory.
Result zlib_compress(const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out);
Result zlib_compress_with(Encoder& e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out);
// Compresses as one gzip member (MTIME 0, OS 3), CRC-32 and size trailer.
Result gzip_compress(const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out);
Result gzip_compress_with(Encoder& e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out);
// Raw DEFLATE data; value = bytes appended. The forms without an encoder
// (zlib_compress, gzip_compress, deflate) make the same bytes as a kept
// encoder: an input of at most kGroupedMax bytes is grouped by hash with
// work arrays the size of the input (no 32768-entry tables to allocate and
// clear per call), a longer one uses a temporary encoder.
Result deflate(const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out);
Result deflate_with(Encoder& e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out);
// Raw DEFLATE blocks of in[0, len) that may be followed by more: with
// last = false no block is final and an empty stored block ends the output
// on a byte boundary, so that blocks made apart can be laid end to end
// (no back-reference crosses from one part into another). last = true is
// deflate_with.
Result deflate_part(Encoder& e, const uint8_t* in, uint64_t len, uint64_t level, bool last, textbuf::Buf& out);
// One zlib stream of a + piece + b, where piece_z holds the piece's blocks
// made ahead of time by deflate_part(last = false) from piece[0, piece_len):
// only a and b are compressed here. Decodes to the same bytes as
// zlib_compress of the three; the stream itself differs.
Result zlib_compress_around(Encoder& e, const uint8_t* a, uint64_t a_len, const uint8_t* piece, uint64_t piece_len,
                            const uint8_t* piece_z, uint64_t piece_z_len, const uint8_t* b, uint64_t b_len,
                            uint64_t level, textbuf::Buf& out);

struct QuadIndex;

// The state of one compression call. The arrays are the encoder's; the
// four-byte index is the call's own, released by deflater_free.
struct Deflater {
  const uint8_t* input;
  uint64_t input_len;
  int32_t* head;       // [32768] latest position + base per hash; below base: none
  int32_t* prev;       // [32768] previous position + base with the same hash
  int32_t* prev2;      // [32768] prev of that previous position, as it was when entered (not kept once `quad` is made)
  int64_t base;        // this call's position base
  uint16_t* lit_len;   // [16384] literal byte or match length - 3
  uint16_t* dist;      // [16384] 0 for a literal, else the distance
  uint64_t tokens;
  uint32_t* lit_freq;  // [288]
  uint32_t* dist_freq; // [30]
  textbuf::Buf* out;   // borrowed
  uint32_t bitbuf;
  uint64_t bitcnt;
  uint8_t oom;
  uint64_t max_chain;
  uint8_t lazy;
  uint64_t block_start;
  // Positions by their first four bytes, with their rank in their hash
  // chain, so that a search reaches the candidates that can give a match
  // above three bytes without walking the others. Made once the first
  // searches show long chains; null otherwise. Never changes a result.
  QuadIndex* quad;
  uint64_t searches;     // plain searches so far
  uint64_t chain_steps;  // candidates they examined
  // Positions grouped by hash (see Encoder), or null: the chains serve.
  const uint32_t* grouped;
  const uint16_t* place;
};

textbuf::Buf* d_out(const Deflater& d);
uint32_t hash3(const Deflater& d, uint64_t p);
void insert_pos(Deflater& d, uint64_t p);
uint64_t ldu64(const uint8_t* bytes, uint64_t offset);
// Common prefix length of positions a and b, at most max.
uint32_t match_len(const Deflater& d, uint64_t a, uint64_t b, uint32_t max);
// Longest match at p (0, or 3..258); *distance gets its distance (0: none).
uint32_t find_match(Deflater& d, uint64_t p, uint32_t* distance);
void tokens_clear(Deflater& d);
void push_literal(Deflater& d, uint8_t byte);
void push_match(Deflater& d, const Codes& codes, uint32_t length, uint32_t distance);
void put_bits(Deflater& d, uint32_t value, uint32_t n);
void flush_bits(Deflater& d);
bool buf_push_u8(textbuf::Buf& b, uint8_t byte);
// Code lengths (<= limit) for n frequencies; false when no complete code of
// that limit was found.
bool build_lengths(const uint32_t* freq, uint32_t n, uint32_t limit, uint8_t* lengths);
// Canonical codes, stored bit-reversed for the LSB-first writer.
void build_codes(const uint8_t* lengths, uint32_t n, uint32_t* codes);
uint64_t block_bits(const Deflater& d, const Codes& codes, const uint8_t* lit_lens, const uint8_t* dist_lens);
void write_tokens(Deflater& d, const Codes& codes, const uint8_t* lit_lens, const uint32_t* lit_codes,
                  const uint8_t* dist_lens, const uint32_t* dist_codes);
void emit_stored(Deflater& d, uint64_t start, uint64_t end, bool final_block);
void emit_block(Deflater& d, const Codes& codes, uint64_t start, uint64_t end, bool final_block);
void deflater_free(Deflater& d);

}  // namespace deflate
