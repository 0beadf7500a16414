// save_digest: a content fingerprint of a parsed NBT document.
//
// Every node is rendered as one canonical text line (its path, "=", the tag
// number, ":", a value text, a line feed) in pre-order, and the lines are
// hashed with FNV-1a 64. Two documents with the same content in the same
// order get the same digest however their bytes were compressed.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"
#include "world/mc_nbt.h"

namespace save_digest {

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

struct Digest {
  uint64_t hash = kFnvBasis;
  uint64_t lines = 0;
  textbuf::Buf path;
  textbuf::Buf line;
};

Digest digest_new();
void digest_free(Digest& d);
// Resets the digest and hashes the whole document; the result is d.hash.
// False when memory for the path or line text ran out.
bool digest_tree(Digest& d, const mc_nbt::Doc& doc);
bool walk(Digest& d, const mc_nbt::Doc& doc, uint32_t node);
bool emit(Digest& d, const mc_nbt::Doc& doc, uint32_t node);

uint64_t fnv_step(uint64_t hash, uint8_t byte);
uint64_t fnv64(const uint8_t* p, uint64_t n);
void feed(Digest& d, const uint8_t* p, uint64_t n);
void feed_buf(Digest& d, const textbuf::Buf& b);
bool push_hex(textbuf::Buf& b, const uint8_t* p, uint64_t n);
uint64_t payload_bytes(uint8_t tag, uint64_t count);

}  // namespace save_digest
