// mc_schema: packet schema blobs and the decoder that runs their programs.
//
// A schema blob holds, for every packet of one protocol version, a small type
// program: a byte code of nested instructions (struct, scalar, string, array,
// option, switch, ...) that describes the packet body field by field. The
// blob is "KSC1", a little-endian format version (2), the programs back to
// back, the NUL-ended packet names, then ten entry tables of 6-byte entries
// (3-byte name offset, 3-byte program offset, each three 7-bit groups).
//
// The decoder runs a program over a packet body. One run can validate the
// body, render every field as text, and find the byte range of one field named
// by a dotted path, all at once. It never allocates, never reads outside the
// body, bounds its work by a step budget proportional to the body size (and by
// counts checked against the bytes left), and leaves the reader's position
// untouched when it fails. Every length, count and register value that comes
// from the body is compared unsigned, so a negative one fails. Programs are
// trusted read-only data; still, a register index outside 0..127 fails the
// run rather than reaching past the register file.
//
// All state of a run lives on the stack of `run`; runs are independent.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"

namespace mc_schema {

// ---- blob format ----

constexpr uint32_t kFormatVersion = 2;
constexpr int kTableCount = 10;  // (state 0..4) x (direction 0..1)
constexpr int kEntryBytes = 6;
constexpr int kRegisters = 128;

// Instruction opcodes.
enum Op : uint8_t {
  kOpScalar = 0x02,
  kOpVoid = 0x03,
  kOpStruct = 0x04,
  kOpBitfield = 0x05,
  kOpBitflags = 0x06,
  kOpString = 0x07,
  kOpBuffer = 0x08,
  kOpRest = 0x09,
  kOpArray = 0x0a,
  kOpOption = 0x0b,
  kOpSwitch = 0x0c,
  kOpRef = 0x0d,
  kOpTopbit = 0x0e,
  kOpTerminated = 0x0f,
  kOpNbt = 0x10,
  kOpHolder = 0x11,
  kOpIdset = 0x12,
  kOpLpvec3 = 0x13,
  kOpRcall = 0x14,
};

// Scalar kinds, and the two count/length kinds that read no bytes.
enum Kind : uint8_t {
  kUbyte = 0, kByte = 1, kUshort = 2, kShort = 3, kUint = 4, kInt = 5,
  kUlong = 6, kLong = 7, kFloat = 8, kDouble = 9, kBool = 10, kVarint = 11,
  kVarlong = 12, kUuid = 13,
  kFixed = 0x20,     // the instruction's argument is the number itself
  kRegister = 0x21,  // the number is in the register the argument names
};

constexpr uint8_t kFieldMarker = 0x01;

// Start and entry count of one entry table, indexed by state * 2 + direction.
struct Table {
  uint32_t start = 0;
  uint32_t count = 0;
};

// A blob as its version knows it: its bytes and its ten tables.
struct Blob {
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  Table tables[kTableCount];
};

// True when the blob format version equals 2.
bool format_ok(uint32_t version);

// The 21-bit offset stored at p as three 7-bit groups, most significant first.
uint32_t offset21(const uint8_t* p);

// Offset of the entry for (state, direction, id) in the blob, 0 when the
// state or direction is out of range, the id is negative or past the table's
// count, or the entry would lie past the blob's end.
uint64_t table_entry(const Blob& blob, int32_t state, int32_t direction, int32_t id);

// The packet's NUL-ended name / first program byte inside the blob, or null
// for an empty entry, an unknown id, or an offset past the blob's end. The
// pointers borrow the blob's bytes.
const char* packet_name(const Blob& blob, int32_t state, int32_t direction, int32_t id);
const uint8_t* packet_program(const Blob& blob, int32_t state, int32_t direction, int32_t id);

// Reads one program number at *p (6-bit groups, least significant first, bit
// 6 = more follow, at most 12 bytes) and advances *p past it.
uint64_t read_number(const uint8_t** p);

// Reads one name (a program number n, then n bytes) at *p and advances *p
// past it; the view borrows the program's bytes.
std::string_view read_name(const uint8_t** p);

// Operands of an idset instruction (after its opcode).
struct IdSetOps {
  std::string_view inline_name;
  std::string_view list_name;
  uint64_t min_size = 0;
  const uint8_t* inline_prog = nullptr;
  const uint8_t* elem = nullptr;
  const uint8_t* after = nullptr;  // the byte after the instruction
};
// Reads them at *p and leaves *p at the element program.
IdSetOps read_idset(const uint8_t** p);

// The target of the 4-byte code offset at p (ref and rcall operand).
const uint8_t* code_target(const uint8_t* p);

// Reads the operands of a switch after its register (case count, cases,
// default) at *pc and returns the program to run: the first case whose value
// equals key, else the default. *pc is left after the default program.
const uint8_t* switch_pick(const uint8_t** pc, uint64_t key);

// Writes v in decimal (no sign, no leading zeros) to out, which must hold
// 20 bytes; returns the digit count.
size_t format_decimal(char* out, uint64_t v);

// Appends "[i]" to a path of *len bytes (room for 22 more is the caller's).
void append_index(char* path, uint64_t* len, uint64_t i);

// FNV-1a 64 over n bytes, continuing from h (start with kFnvBasis).
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
uint64_t fnv1a(uint64_t h, const uint8_t* p, uint64_t n);

// ---- decoder limits ----

constexpr uint64_t kStepsPerByte = 64;
constexpr uint64_t kStepsBase = 4096;
constexpr uint64_t kMaxCount = 65536;   // elements of one array or idset list
constexpr uint64_t kMaxCallDepth = 64;  // refs and rcalls active at once
constexpr uint64_t kMaxNbtDepth = 512;  // the root's payload is level 1
constexpr uint64_t kPathCap = 1024;
constexpr uint64_t kIndexPathLimit = 1000;
constexpr uint64_t kTextPreview = 160;  // string bytes shown in text mode

// ---- decoder ----

// Runs `program` over the reader's bytes from its read position.
//  - output (may be null): every field is appended as a "path=value" line, in
//    text mode or (values_mode) in the values-text form the encoder reads.
//  - target (may be empty): a dotted field path; when it is found its byte
//    range (absolute indexes into the reader's data) goes to *found_start and
//    *found_len (either pointer may be null).
//  - whole: the body must be consumed exactly.
// True when the program ran without failure, and (whole) nothing is left,
// and (target given) the target was found. On true the read position moves
// past what was decoded; on false it stays where it was. A null program, or
// a read position past the length, gives false.
//  - lax: a VarInt or VarLong field longer than its 5 (10) bytes is taken
//    whole, up to its last byte, and reads -1 instead of failing the run
//    (lengths and counts stay strict), so the fields after it can be found.
//  - steps (may be null): set to the steps the run took from its budget,
//    whatever its result: one per type run and one per NBT node (compound
//    entry, list element, the value itself), so that a caller can pay for
//    the walk of an NBT value by its entries.
bool run(const uint8_t* program, bytes::Bytes& reader, textbuf::Buf* output,
         std::string_view target, bool whole, uint64_t* found_start,
         uint64_t* found_len, bool values_mode, bool lax = false, uint64_t* steps = nullptr);

// Whole-body decode with text-mode output.
bool walk(const uint8_t* program, bytes::Bytes& reader, textbuf::Buf& out);
// Whole-body decode with values-mode output.
bool walk_values(const uint8_t* program, bytes::Bytes& reader, textbuf::Buf& out);
// Decode of a prefix (trailing bytes allowed) with text-mode output.
bool walk_prefix(const uint8_t* program, bytes::Bytes& reader, textbuf::Buf& out);
// Finds the field `path` in a whole-body decode; the read position is put
// back where it was afterwards, whatever the result.
bool field_range(const uint8_t* program, std::string_view path, bytes::Bytes& reader,
                 uint64_t* start, uint64_t* len);

}  // namespace mc_schema
