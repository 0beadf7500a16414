// The NBT digest equals FNV-1a 64 over the canonical lines of the document.
#include "world/save_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "world/nbt.h"

namespace {

// The input view borrows the caller's buffer, so the caller still frees it. The hash and line
// count are copied out before the digest and document are freed.
uint64_t digest_of(const bytes::Bytes& bin, uint64_t* lines = nullptr) {
  bytes::Bytes in{};
  in.data = bin.data;
  in.cap = in.len = bin.len;
  mc_nbt::Doc doc{};
  EXPECT_EQ(mc_nbt::doc_parse(doc, in, false, false).status, 0u);
  save_digest::Digest d = save_digest::digest_new();
  EXPECT_TRUE(save_digest::digest_tree(d, doc));
  uint64_t h = d.hash;
  if (lines) *lines = d.lines;
  save_digest::digest_free(d);
  mc_nbt::doc_free(doc);
  return h;
}

uint64_t fnv_text(const std::string& s) {
  return save_digest::fnv64(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(SaveDigest, EmptyRootIsOneLine) {
  bytes::Bytes b{};
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_end(b);
  uint64_t lines = 0;
  EXPECT_EQ(digest_of(b, &lines), fnv_text("=10:C\n"));
  EXPECT_EQ(lines, 1u);
  bytes::bytes_free(b);
}

TEST(SaveDigest, LinesFollowPathsAndValueTexts) {
  bytes::Bytes b{};
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_compound_begin(b, "Data", 4);
  nbt::nbt_long(b, "Time", 4, -7);
  nbt::nbt_float(b, "f", 1, 1.0f);
  nbt::nbt_string(b, "s", 1, "ab", 2);
  nbt::nbt_end(b);
  // The list declares its count of 3 up front, so exactly three bare ints must follow; they carry
  // no names and no end tag.
  nbt::nbt_list_open(b, "x", 1, nbt::kInt, 3);
  for (int32_t v : {1, 2, 3}) bytes::put_i32(b, v);
  const uint8_t raw[] = {9, 8};
  nbt::nbt_byte_array(b, "ba", 2, raw, 2);
  nbt::nbt_end(b);
  // Floats appear as their bit pattern (1.0f is 0x3F800000, or 1065353216), strings as hex bytes
  // ("ab" gives 6162), and a byte array as its length and hash. The /x path starts at the root
  // again because Data was closed before it.
  std::string expected = "=10:C\n/Data=10:C\n/Data/Time=4:-7\n/Data/f=5:1065353216\n/Data/s=8:6162\n"
                         "/x=9:L3:3\n/x[0]=3:1\n/x[1]=3:2\n/x[2]=3:3\n/ba=7:2:" +
                         std::to_string(save_digest::fnv64(raw, 2)) + "\n";
  uint64_t lines = 0;
  EXPECT_EQ(digest_of(b, &lines), fnv_text(expected));
  EXPECT_EQ(lines, 10u);
  bytes::bytes_free(b);
}

// Both documents hold the same two entries, so only their order can make the hashes differ.
TEST(SaveDigest, EntryOrderChangesTheDigest) {
  bytes::Bytes a{}, b{};
  nbt::nbt_root_begin(a, "", 0);
  nbt::nbt_int(a, "p", 1, 1);
  nbt::nbt_int(a, "q", 1, 2);
  nbt::nbt_end(a);
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_int(b, "q", 1, 2);
  nbt::nbt_int(b, "p", 1, 1);
  nbt::nbt_end(b);
  EXPECT_NE(digest_of(a), digest_of(b));
  bytes::bytes_free(a);
  bytes::bytes_free(b);
}
