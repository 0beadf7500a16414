// Region images: loading, validation, sector allocation, every compression
// type, limits, and a save that fails midway.
#include "world/mc_anvil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"

namespace {

using Bin = std::vector<uint8_t>;
using mc_anvil::Region;

// The build must define ROZEDE_SOURCE_DIR as a string. The trailing slash lets a bare file name be
// appended, as LoadSaysWhyAFileIsRefused does.
const std::string kData = std::string(ROZEDE_SOURCE_DIR) + "/tests/world/data/";

// Owns one directory for the length of a scope. The destructor removes the tree even when a failed
// ASSERT returns from the test early, so no later test sees its files. Do not copy one: both
// copies would remove the same path.
struct TempDir {
  std::string path = test_support::make_temp_dir();
  ~TempDir() { test_support::remove_tree(path); }
};

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and a
// failure can be repeated. Each 32-bit draw supplies one byte, its low eight bits.
Bin random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bin b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Copies the decoded bytes out before freeing the buffer, so callers compare plain vectors and
// have nothing to release. A failed read is not asserted here: pass `status` to see it, since an
// empty result alone does not tell a failure from an empty chunk.
Bin read_back(const Region& r, int cx, int cz, uint32_t* status = nullptr) {
  textbuf::Buf out;
  mc_anvil::Result res = mc_anvil::region_read(r, cx, cz, out);
  if (status) *status = res.status;
  Bin b(out.data, out.data + out.len);
  textbuf::buf_free(out);
  return b;
}

// A location entry is four big-endian bytes with the sector offset above an 8-bit sector count.
// Offset 2 with count 1 is stored as 2 * 256 + 1 = 513. A `cnt` above 255 would run into the
// offset bits.
void set_entry(Bin& file, uint32_t entry, uint32_t off, uint32_t cnt) {
  mc_anvil::st32be(file.data(), 4ull * entry, off << 8 | cnt);
}

// For tests that need only the verdict on an image. The region is released whether or not the
// image was accepted.
uint32_t from_bytes(const Bin& b) {
  Region r;
  uint32_t st = mc_anvil::region_from_bytes(b.data(), b.size(), r);
  mc_anvil::region_free(r);
  return st;
}

// A region holding one record of the given type and body at sector 2.
Bin region_with_record(uint8_t type, const Bin& body) {
  // Sectors 0 and 1 are the header and sector 2 holds the record: four length bytes, one type
  // byte, then the body. The length counts the type byte, hence size + 1. The copy has no bounds
  // check, so a body may be at most 4096 - 5 = 4091 bytes.
  Bin file(3 * 4096, 0);
  set_entry(file, 0, 2, 1);
  mc_anvil::st32be(file.data(), 8192, static_cast<uint32_t>(body.size() + 1));
  file[8192 + 4] = type;
  std::copy(body.begin(), body.end(), file.begin() + 8192 + 5);
  return file;
}

}  // namespace

// The table goes through files on disk, and the last lines pass images straight from memory. The
// two paths answer differently for the same damage: an entry pointing into the header is
// kUnreadable from region_load but kCorrupt from region_from_bytes.
TEST(Region, LoadAcceptsOnlyWholeValidImages) {
  TempDir d;
  struct Case {
    const char* name;
    Bin file;
    uint32_t status;
  };
  // Each bad image is three whole sectors of zeros with one entry set, so the length is acceptable
  // and only that entry can cause the refusal.
  Bin header_entry = Bin(3 * 4096, 0);
  set_entry(header_entry, 5, 1, 1);  // offset inside the header
  Bin zero_count = Bin(3 * 4096, 0);
  set_entry(zero_count, 7, 5, 0);  // count 0 with an offset
  Bin past_end = Bin(3 * 4096, 0);
  // Offset 2 with count 2 claims sectors 2 and 3, while the file ends after sector 2.
  set_entry(past_end, 0, 2, 2);
  Bin good = Bin(3 * 4096, 0);
  // The claimed sector is all zeros, so its record length is 0. Loading still accepts the image
  // because it judges the header entries; a bad record shows up only when it is read or checked.
  set_entry(good, 0, 2, 1);
  std::vector<Case> cases = {
      {"empty file", {}, mc_anvil::kOk},
      {"100 bytes", Bin(100, 0), mc_anvil::kUnreadable},
      {"12000 bytes", Bin(12000, 0), mc_anvil::kUnreadable},
      {"offset in header", header_entry, mc_anvil::kUnreadable},
      {"count 0 with offset", zero_count, mc_anvil::kUnreadable},
      {"sectors past the end", past_end, mc_anvil::kUnreadable},
      {"valid", good, mc_anvil::kOk},
  };
  for (const auto& c : cases) {
    std::string path = d.path + "/r.0.0.mca";
    test_support::write_file(path, std::string(c.file.begin(), c.file.end()));
    Region r;
    EXPECT_EQ(mc_anvil::region_load(path.c_str(), r), c.status) << c.name;
    if (c.status == mc_anvil::kOk) {
      // The empty file is accepted too, and it must come out as a region with a full two-sector
      // header (2 * 4096 = 8192), so that entry lookups have bytes to read.
      EXPECT_GE(r.len, 8192u) << c.name;
    }
    mc_anvil::region_free(r);
  }
  Region r;
  EXPECT_EQ(mc_anvil::region_load((d.path + "/missing.mca").c_str(), r), mc_anvil::kUnreadable);
  EXPECT_EQ(from_bytes(header_entry), mc_anvil::kCorrupt);
  EXPECT_EQ(from_bytes(Bin(100, 0)), mc_anvil::kUnreadable);
}

// All these images load without complaint, which places the faults in the records and not in the
// header. Each status must therefore come from region_read.
TEST(Region, ReadStatuses) {
  struct Case {
    const char* name;
    Bin file;
    uint32_t status;
  } cases[] = {
      {"no chunk", Bin(8192, 0), mc_anvil::kNoChunk},
      {"external", region_with_record(0x82, {}), mc_anvil::kIsExternal},
      {"unknown type", region_with_record(7, {1, 2, 3}), mc_anvil::kBadCompression},
      {"bad zlib", region_with_record(2, {1, 2, 3}), mc_anvil::kDecodeFailed},
      {"raw", region_with_record(3, {1, 2, 3}), mc_anvil::kOk},
  };
  Bin zero_len = region_with_record(3, {});
  // The helper wrote a length of 1 for the type byte alone. Zero is shorter than any record can
  // be, since the type byte is always counted.
  mc_anvil::st32be(zero_len.data(), 8192, 0);
  Bin too_long = region_with_record(3, {});
  // One sector has room for 4 length bytes and 4092 counted bytes. A length of 4093 ends at byte
  // 4097, so it is the smallest value that overruns the sector.
  mc_anvil::st32be(too_long.data(), 8192, 4093);
  for (const auto& c : cases) {
    Region r;
    ASSERT_EQ(mc_anvil::region_from_bytes(c.file.data(), c.file.size(), r), mc_anvil::kOk) << c.name;
    uint32_t st;
    Bin got = read_back(r, 0, 0, &st);
    EXPECT_EQ(st, c.status) << c.name;
    // Only the raw case succeeds, and its three bytes must come back untouched. The failing cases
    // must hand back no partial output.
    if (st == mc_anvil::kOk) EXPECT_EQ(got, (Bin{1, 2, 3}));
    else EXPECT_TRUE(got.empty()) << c.name;
    mc_anvil::region_free(r);
  }
  for (const Bin* f : {&zero_len, &too_long}) {
    Region r;
    ASSERT_EQ(mc_anvil::region_from_bytes(f->data(), f->size(), r), mc_anvil::kOk);
    uint32_t st;
    // 32 & 31 and 64 & 31 are both 0, so world coordinates reach the same entry as chunk (0, 0).
    read_back(r, 32, 64, &st);  // low 5 bits only: entry 0
    EXPECT_EQ(st, mc_anvil::kCorrupt);
    mc_anvil::region_free(r);
  }
}

TEST(Region, EveryCompressionRoundTrips) {
  Bin chunk = random_bytes(20000, 1);
  // Zeroing every third byte gives the compressors something to shorten, while the random
  // remainder keeps the packed data from becoming trivial.
  for (size_t i = 0; i < chunk.size(); i += 3) chunk[i] = 0;  // partly compressible
  Region r = mc_anvil::region_new();
  const uint8_t types[] = {mc_anvil::kGzip, mc_anvil::kZlib, mc_anvil::kNone, mc_anvil::kLz4Block};
  // Row 31 is the last of the 32 by 32 grid, so the four chunks use entries 992 to 995, near the
  // end of both header tables. Each timestamp differs, so a stamp stored under the wrong chunk
  // would be noticed.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(mc_anvil::region_write(r, i, 31, chunk.data(), chunk.size(), types[i], 1000 + i), mc_anvil::kOk);
  // On a sound region the check's value is the number of stored chunks, here one for each
  // compression type.
  EXPECT_EQ(mc_anvil::region_check(r).value, 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read_back(r, i, 31), chunk) << "type " << int(types[i]);
    EXPECT_EQ(mc_anvil::region_timestamp(r, i, 31), 1000u + i);
  }
  // Nothing was written at this position, and an untouched timestamp reads as 0.
  EXPECT_EQ(mc_anvil::region_timestamp(r, 5, 31), 0u);
  textbuf::Buf out;
  // region_write accepts kNone, but anvil_pack does not: storing raw bytes is not a packing, so
  // the packer refuses the type.
  EXPECT_EQ(mc_anvil::anvil_pack(mc_anvil::kNone, chunk.data(), 10, out).status, mc_anvil::kBadCompression);
  textbuf::buf_free(out);
  mc_anvil::region_free(r);
}

TEST(Region, SectorCountsAndTheSizeLimit) {
  struct Case {
    size_t bytes;
    uint32_t status;
    uint32_t sectors;
  } cases[] = {{4091, mc_anvil::kOk, 1}, {4092, mc_anvil::kOk, 2}, {1044475, mc_anvil::kOk, 255},
               {1044476, mc_anvil::kTooLarge, 0}};
  // A record takes its body plus 5 bytes, rounded up to sectors. 4091 + 5 fills one sector exactly
  // and 4092 + 5 needs a second. 1044475 + 5 = 255 * 4096 is the largest that fits, because the
  // count in an entry has eight bits and cannot hold 256.
  for (const auto& c : cases) {
    Region r = mc_anvil::region_new();
    Bin data(c.bytes, 7);
    EXPECT_EQ(mc_anvil::region_write(r, 0, 0, data.data(), data.size(), mc_anvil::kNone, 1), c.status) << c.bytes;
    EXPECT_EQ(mc_anvil::loc_cnt(r, 0), c.sectors) << c.bytes;
    if (c.status != mc_anvil::kOk) {
      EXPECT_EQ(r.len, 8192u);  // a refused store changes nothing
    }
    mc_anvil::region_free(r);
  }
}

// The steps build on each other: every expected offset depends on which sectors the earlier writes
// took or released, so reordering the writes changes the numbers below.
TEST(Region, ShrinkKeepsSectorsGrowMovesFirstFit) {
  Region r = mc_anvil::region_new();
  // With the 5 extra bytes, `three` fills exactly three sectors, `one` fits in one, and `two`
  // needs 5005 bytes and so two sectors.
  Bin three(3 * 4096 - 5, 1), one(100, 2), two(5000, 3);
  ASSERT_EQ(mc_anvil::region_write(r, 0, 0, three.data(), three.size(), mc_anvil::kNone, 1), 0u);  // sectors 2-4
  ASSERT_EQ(mc_anvil::region_write(r, 1, 0, one.data(), one.size(), mc_anvil::kNone, 1), 0u);      // sector 5
  ASSERT_EQ(mc_anvil::region_write(r, 2, 0, one.data(), one.size(), mc_anvil::kNone, 1), 0u);      // sector 6
  ASSERT_EQ(mc_anvil::region_write(r, 0, 0, one.data(), one.size(), mc_anvil::kNone, 2), 0u);
  // The smaller record is rewritten in place. The entry keeps its count of 3 although one sector
  // would do, so sectors 3 and 4 stay reserved for this chunk.
  EXPECT_EQ(mc_anvil::loc_off(r, 0), 2u);
  EXPECT_EQ(mc_anvil::loc_cnt(r, 0), 3u);
  EXPECT_EQ(read_back(r, 0, 0), one);
  // Chunk 1 grows to 2 sectors; sector 6 is taken, so it moves to the end.
  ASSERT_EQ(mc_anvil::region_write(r, 1, 0, two.data(), two.size(), mc_anvil::kNone, 3), 0u);
  EXPECT_EQ(mc_anvil::loc_off(r, 1), 7u);
  EXPECT_EQ(mc_anvil::loc_cnt(r, 1), 2u);
  // Two header sectors, chunk 0 in 2 to 4, the released sector 5, chunk 2 in 6 and the moved chunk
  // in 7 and 8 make nine.
  EXPECT_EQ(mc_anvil::nsectors(r), 9u);
  // Sector 5 is free again: a one-sector chunk takes it.
  ASSERT_EQ(mc_anvil::region_write(r, 3, 0, one.data(), one.size(), mc_anvil::kNone, 4), 0u);
  EXPECT_EQ(mc_anvil::loc_off(r, 3), 5u);
  EXPECT_EQ(mc_anvil::region_check(r).status, mc_anvil::kOk);
  // Sector 5 held this chunk before it moved and now belongs to another one, so this shows that
  // the reuse did not touch the moved record.
  EXPECT_EQ(read_back(r, 1, 0), two);
  mc_anvil::region_free(r);
}

// Entry 0 claims sectors 2 and 3 and entry 1 claims sector 3. Loading accepts this; only the check
// compares claims. Both records get the valid length 1, because a bad record would make the check
// answer kCorrupt instead of kOverlap.
TEST(Region, OverlapIsReportedByCheck) {
  Bin file(4 * 4096, 0);
  set_entry(file, 0, 2, 2);
  set_entry(file, 1, 3, 1);
  mc_anvil::st32be(file.data(), 2 * 4096, 1);
  mc_anvil::st32be(file.data(), 3 * 4096, 1);
  Region r;
  ASSERT_EQ(mc_anvil::region_from_bytes(file.data(), file.size(), r), mc_anvil::kOk);
  EXPECT_EQ(mc_anvil::region_check(r).status, mc_anvil::kOverlap);
  mc_anvil::region_free(r);
}

namespace {

// Record at `sector` holding `body` uncompressed (the file must be big enough).
void put_record(Bin& file, uint32_t sector, const Bin& body) {
  // The ull suffix makes the byte offset a 64-bit product. The location entry is left alone, so
  // callers pair this with set_entry and can make the two disagree on purpose.
  mc_anvil::st32be(file.data(), sector * 4096ull, static_cast<uint32_t>(body.size() + 1));
  file[sector * 4096ull + 4] = mc_anvil::kNone;
  std::copy(body.begin(), body.end(), file.begin() + sector * 4096ull + 5);
}

// Returns the stored body without decompressing it and appends the type byte, so a single
// comparison covers both. `type` starts at 0, which keeps the result defined if the read does not
// set it.
Bin raw_record(const Region& r, int cx, int cz) {
  textbuf::Buf out;
  uint8_t type = 0;
  mc_anvil::region_read_raw(r, cx, cz, type, out);
  Bin b(out.data, out.data + out.len);
  b.push_back(type);
  textbuf::buf_free(out);
  return b;
}

}  // namespace

// A damaged header where chunk A's entry claims sectors that chunk B lives
// in: storing A (in the region or as an external stub) never writes over
// B, whose record reads back byte for byte, also from the saved file; A
// leaves the shared sectors and the header is sound again.
TEST(Region, StoresNeverWriteOverAnotherChunksSectors) {
  struct Case {
    const char* what;
    uint32_t a_off, a_cnt, b_off, b_cnt;  // A is chunk (0,0), B chunk (1,0)
    size_t a_len;                         // A's record body
    int write;                            // 0: A, 1: B
    size_t bytes;                         // the new record's body; 0: external stub
  };
  const Case cases[] = {
      {"A claims B's sector, A rewritten with 2 sectors", 2, 2, 3, 1, 200, 0, 5000},
      {"A claims B's sector, A rewritten with 1 sector", 2, 2, 3, 1, 200, 0, 100},
      {"A claims B's sector, A marked external", 2, 2, 3, 1, 200, 0, 0},
      {"A and B start at one sector, A rewritten", 2, 1, 2, 1, 200, 0, 100},
      {"B inside A's three sectors, A rewritten larger", 2, 3, 3, 1, 200, 0, 9000},
      {"B's entry points into A's 2-sector record, B rewritten", 2, 2, 3, 1, 5000, 1, 100},
  };
  const Bin b_body(300, 'b');
  for (const Case& c : cases) {
    // Sectors 2 to 5 are for data. Even the widest claim in the table, A's sectors 2 to 4, lies
    // inside the file, so loading accepts every case.
    Bin file(6 * 4096, 0);
    set_entry(file, 0, c.a_off, c.a_cnt);
    set_entry(file, 1, c.b_off, c.b_cnt);
    put_record(file, c.a_off, Bin(c.a_len, 'a'));
    // B gets its own record only if A's real record ends before B starts. With a_len 200, A fills
    // one sector, so B at sector 3 is written. With a_len 5000, A fills sectors 2 and 3, and
    // writing B would destroy A's second half. When both start at sector 2, B simply reads A's
    // record.
    if (c.b_off >= c.a_off + (c.a_len + 5 + 4095) / 4096) put_record(file, c.b_off, b_body);
    Region r;
    ASSERT_EQ(mc_anvil::region_from_bytes(file.data(), file.size(), r), mc_anvil::kOk) << c.what;
    const int other = 1 - c.write;
    // The snapshot is taken before the store, and `other` is whichever chunk is not written. In
    // the last case that is A, whose long record must survive B's rewrite.
    const Bin other_before = raw_record(r, other, 0);
    const uint32_t other_entry = mc_anvil::ld32be(r.data, 4ull * other);
    Bin body(c.bytes, 'n');
    // A body size of 0 selects the external stub, which has no body to read back; that is why the
    // later content check is skipped for it.
    const uint32_t st = c.bytes ? mc_anvil::region_write(r, c.write, 0, body.data(), body.size(), mc_anvil::kNone, 9)
                                : mc_anvil::region_mark_external(r, c.write, 0, mc_anvil::kZlib, 9);
    ASSERT_EQ(st, mc_anvil::kOk) << c.what;
    EXPECT_EQ(raw_record(r, other, 0), other_before) << c.what;
    EXPECT_EQ(mc_anvil::ld32be(r.data, 4ull * other), other_entry) << c.what;
    // Entry 0 is A in every case. When B is the one rewritten, A stops sharing because B has moved
    // away.
    EXPECT_FALSE(mc_anvil::entry_shared(r, 0)) << c.what;
    EXPECT_EQ(mc_anvil::region_check(r).status, mc_anvil::kOk) << c.what;
    if (c.bytes) {
      EXPECT_EQ(read_back(r, c.write, 0), body) << c.what;
    }

    // Repeating the comparison after save and load shows that the bytes on disk agree with the
    // region in memory.
    TempDir d;
    const std::string path = d.path + "/r.0.0.mca";
    ASSERT_TRUE(mc_anvil::region_save(r, path.c_str()));
    Region again;
    ASSERT_EQ(mc_anvil::region_load(path.c_str(), again), mc_anvil::kOk) << c.what;
    EXPECT_EQ(raw_record(again, other, 0), other_before) << c.what;
    mc_anvil::region_free(again);
    mc_anvil::region_free(r);
  }
}

// The survey names each damaged entry: invalid location, a record that
// does not fit its sectors, sectors claimed twice (both claimants).
TEST(Region, SurveyNamesEveryDamagedEntry) {
  Bin file(8 * 4096, 0);
  set_entry(file, 0, 2, 1);  // sound
  put_record(file, 2, {1});
  set_entry(file, 1, 3, 2);  // claims sector 4 of entry 33
  put_record(file, 3, {2});
  set_entry(file, 33, 4, 1);
  put_record(file, 4, {3});
  // No record is written to sector 5, so its length field stays 0.
  set_entry(file, 40, 5, 1);  // record length 0
  set_entry(file, 41, 6, 1);  // record longer than its one sector
  // One sector has room for a length of at most 4092, so 5000 runs past the claim of entry 41.
  mc_anvil::st32be(file.data(), 6 * 4096, 5000);
  set_entry(file, 42, 7, 1);  // a bad record that also shares sector 7 with entry 43
  set_entry(file, 43, 7, 1);
  mc_anvil::st32be(file.data(), 7 * 4096, 9000);
  Region r;
  ASSERT_EQ(mc_anvil::region_from_bytes(file.data(), file.size(), r), mc_anvil::kOk);
  mc_anvil::Survey s;
  ASSERT_EQ(mc_anvil::region_survey(r, s), mc_anvil::kOk);
  // The chunks are entries 0, 1, 33, 40, 41, 42 and 43; damaged entries count as well.
  EXPECT_EQ(s.chunks, 7u);
  EXPECT_EQ(s.damage[0], mc_anvil::kSound);
  EXPECT_EQ(s.damage[1], mc_anvil::kShared);
  EXPECT_EQ(s.damage[33], mc_anvil::kShared);
  EXPECT_EQ(s.damage[40], mc_anvil::kBadRecord);
  EXPECT_EQ(s.damage[41], mc_anvil::kBadRecord);
  // Entries 42 and 43 are bad and shared at once. A bad record takes precedence and each entry is
  // counted once, giving four bad records (40 to 43) and only two shared entries (1 and 33).
  EXPECT_EQ(s.damage[42], mc_anvil::kBadRecord);
  EXPECT_EQ(s.damage[43], mc_anvil::kBadRecord);
  EXPECT_EQ(s.bad_records, 4u);
  EXPECT_EQ(s.shared, 2u);
  EXPECT_EQ(s.bad_entries, 0u);
  EXPECT_EQ(mc_anvil::region_check(r).status, mc_anvil::kCorrupt);
  // An entry made invalid in the image itself.
  set_entry(file, 2, 1, 1);
  mc_anvil::region_free(r);
  // region_from_bytes would refuse an entry that points into the header, so the bytes are appended
  // to an empty Region directly. The survey must cope with an image that never passed the loader.
  r = Region{};
  textbuf::buf_append(r, file.data(), file.size());
  ASSERT_EQ(mc_anvil::region_survey(r, s), mc_anvil::kOk);
  EXPECT_EQ(s.damage[2], mc_anvil::kBadEntry);
  EXPECT_EQ(s.bad_entries, 1u);
  mc_anvil::region_free(r);
}

// Why a file is refused: the errno of a read, the length, the bad entries.
TEST(Region, LoadSaysWhyAFileIsRefused) {
  TempDir d;
  // The image has sectors 0 to 2. Entry 7 fits, entry 9 claims sectors 2 to 6 and entry 10 claims
  // 2 to 10, so two entries are bad and the first is 9. The overlap between them is not a reason
  // for refusal here.
  Bin past_end(3 * 4096, 0);
  set_entry(past_end, 7, 2, 1);
  set_entry(past_end, 9, 2, 5);
  set_entry(past_end, 10, 2, 9);
  struct Case {
    const char* what;
    std::string file;  // "-": no file; "/": a folder
    uint32_t status;
    int err;
    uint64_t size;
    uint32_t bad, first;
  };
  const Case cases[] = {
      {"missing", "-", mc_anvil::kUnreadable, ENOENT, 0, 0, 0},
      {"a folder", "/", mc_anvil::kUnreadable, EISDIR, 0, 0, 0},
      {"empty", "", mc_anvil::kOk, 0, 0, 0, 0},
      {"shorter than the header", std::string(4096, '\0'), mc_anvil::kCorrupt, 0, 4096, 0, 0},
      {"cut inside a sector", test_support::read_file(kData + "truncated.mca"), mc_anvil::kCorrupt, 0, 8000, 0, 0},
      {"an entry in the header", test_support::read_file(kData + "bad_entry.mca"), mc_anvil::kCorrupt, 0, 36864, 1, 5},
      {"entries past the end", std::string(past_end.begin(), past_end.end()), mc_anvil::kCorrupt, 0, 12288, 2, 9},
  };
  for (const Case& c : cases) {
    // The distance from the start of the array numbers the cases, so each gets its own path and
    // "missing" finds nothing there. This needs `c` to stay a reference; a copy would not lie
    // inside the array.
    const std::string path = d.path + "/r." + std::to_string(&c - cases) + ".0.mca";
    // On Linux a folder can be opened for reading and only the read fails, with EISDIR, so this
    // case reaches a different failure from the missing file.
    if (c.file == "/") ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    else if (c.file != "-") test_support::write_file(path, c.file);
    Region r;
    mc_anvil::LoadFault f;
    EXPECT_EQ(mc_anvil::region_load_why(path.c_str(), r, f), c.status) << c.what;
    EXPECT_EQ(f.err, c.err) << c.what;
    EXPECT_EQ(f.size, c.size) << c.what;
    EXPECT_EQ(f.bad_entries, c.bad) << c.what;
    EXPECT_EQ(f.first_bad, c.first) << c.what;
    // A refused file leaves the region empty, while the empty file becomes a bare header of 8192
    // bytes.
    EXPECT_EQ(r.len, c.status == mc_anvil::kOk ? 8192u : 0u) << c.what;
    mc_anvil::region_free(r);
  }
  Region r = mc_anvil::region_new();
  // The parent folder "no" does not exist, so the save fails with ENOENT, and the errno travels in
  // the result's value.
  mc_anvil::Result res = mc_anvil::region_save_result(r, (d.path + "/no/r.0.0.mca").c_str());
  EXPECT_EQ(res.status, mc_anvil::kWriteFailed);
  EXPECT_EQ(res.value, uint64_t{ENOENT});
  EXPECT_STREQ(mc_anvil::status_text(res.status), "file cannot be written");
  EXPECT_STREQ(mc_anvil::status_text(99), "unknown status");
  mc_anvil::region_free(r);
}

TEST(Region, EveryDecoderIsLimitedTo64MiB) {
  // 70 MiB of zeros compress to about 70 KiB: a small chunk that must not be
  // allowed to inflate without bound, whatever its compression.
  Bin zeros(70u << 20, 0);
  // compress2 takes the capacity through `zlen` and replaces it with the packed size, so the
  // buffer starts at the worst case and is cut afterwards.
  uLongf zlen = compressBound(zeros.size());
  Bin z(zlen);
  ASSERT_EQ(compress2(z.data(), &zlen, zeros.data(), zeros.size(), 6), Z_OK);
  z.resize(zlen);
  Region r;
  // The helper serves only to place the type byte; its one-sector image is too small for the data.
  // The lines below enlarge the file to whole sectors and then set the matching count, length and
  // body.
  Bin file = region_with_record(mc_anvil::kZlib, {});
  file.resize(8192 + ((z.size() + 5 + 4095) / 4096) * 4096, 0);
  set_entry(file, 0, 2, static_cast<uint32_t>((z.size() + 5 + 4095) / 4096));
  mc_anvil::st32be(file.data(), 8192, static_cast<uint32_t>(z.size() + 1));
  std::copy(z.begin(), z.end(), file.begin() + 8192 + 5);
  ASSERT_EQ(mc_anvil::region_from_bytes(file.data(), file.size(), r), mc_anvil::kOk);
  uint32_t st;
  EXPECT_TRUE(read_back(r, 0, 0, &st).empty());
  // Data that inflates past the limit counts as a failed decode, and none of the output produced
  // so far is handed back.
  EXPECT_EQ(st, mc_anvil::kDecodeFailed);
  mc_anvil::region_free(r);
}

TEST(Region, SaveThatFailsMidwayLeavesTheOldFile) {
  TempDir d;
  std::string path = d.path + "/r.0.0.mca";
  Region small = mc_anvil::region_new();
  Bin data(3000, 9);
  ASSERT_EQ(mc_anvil::region_write(small, 0, 0, data.data(), data.size(), mc_anvil::kNone, 5), 0u);
  ASSERT_TRUE(mc_anvil::region_save(small, path.c_str()));
  std::string before = test_support::read_file(path);

  Region big = mc_anvil::region_new();
  // Stored with kNone, the body keeps its 900000 bytes. That is under the region's record limit
  // but far above the 64 KiB file limit set below.
  Bin noise = random_bytes(900000, 3);
  ASSERT_EQ(mc_anvil::region_write(big, 1, 1, noise.data(), noise.size(), mc_anvil::kNone, 6), 0u);
  // The limit is set in a child process, because an unprivileged process cannot raise a lowered
  // hard limit again and the rest of the test run must not inherit it.
  pid_t pid = fork();
  if (pid == 0) {
    // The file size limit makes the write fail partway through.
    signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ would normally kill the process; with it ignored, a write past the limit returns an
    // error that the save can report.
    rlimit lim{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    // _exit skips the exit handlers and stream buffers copied from the parent. The code is
    // inverted: 0 means the save reported failure, as it should.
    _exit(mc_anvil::region_save(big, path.c_str()) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WIFEXITED separates a reported failure from a child killed by a signal, which must not pass.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save must report failure";
  EXPECT_EQ(test_support::read_file(path), before);
  Region again;
  ASSERT_EQ(mc_anvil::region_load(path.c_str(), again), mc_anvil::kOk);
  EXPECT_EQ(read_back(again, 0, 0), data);
  mc_anvil::region_free(again);
  mc_anvil::region_free(small);
  mc_anvil::region_free(big);
}
