// World folder access: paths, NBT files, external chunks, the folder walk.
#include "world/save_world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codecs/deflate.h"
#include "tests/support/server_proc.h"
#include "world/nbt.h"
#include "world/save_store.h"
#include "world/sv_persist_level.h"
#include "world/sv_save.h"

namespace {

using Bin = std::vector<uint8_t>;

// The destructor removes the folder with everything in it, which also happens when a failed ASSERT
// returns from the test early.
struct TempDir {
  std::string path = test_support::make_temp_dir();
  ~TempDir() { test_support::remove_tree(path); }
};

// Copies exactly len bytes, so zero bytes inside the buffer survive. The buffer keeps its memory
// and the caller still has to free it.
std::string text_of(const textbuf::Buf& b) { return std::string(reinterpret_cast<const char*>(b.data), b.len); }

// The string is a copy, so the compressed buffer can be freed before returning.
std::string zlib_of(const Bin& raw) {
  textbuf::Buf z;
  deflate::zlib_compress(raw.data(), raw.size(), 6, z);
  std::string s = text_of(z);
  textbuf::buf_free(z);
  return s;
}

}  // namespace

TEST(SaveWorld, Paths) {
  textbuf::Buf b;
  // The length reported by path_c counts the closing NUL: "w" with an empty name gives 2 bytes and
  // no slash, and "w/level.dat" gives 11 + 1 = 12. The expected strings carry an explicit length
  // because a plain literal would stop at the NUL. One buffer serves all three calls without a
  // reset, so each call must replace what was there.
  save_world::path_c(b, "w", 1, "", 0);
  EXPECT_EQ(text_of(b), std::string("w\0", 2));
  save_world::path_c(b, "w", 1, "level.dat", 9);
  EXPECT_EQ(text_of(b), std::string("w/level.dat\0", 12));
  // Negative coordinates are written with their sign. The text is 21 characters, and the closing
  // NUL makes 22.
  save_world::mcc_name("w/region", 8, -1, -33, b);
  EXPECT_EQ(text_of(b), std::string("w/region/c.-1.-33.mcc\0", 22));
  textbuf::buf_free(b);
}

TEST(SaveWorld, NamesAndCoordinates) {
  // Classification goes by the name alone, as none of these files exist. The backup suffix still
  // counts as data, while an upper-case extension is not taken for a region.
  EXPECT_EQ(save_world::classify("level.dat_old"), save_world::kData);
  EXPECT_EQ(save_world::classify("r.0.0.MCA"), save_world::kOther);
  EXPECT_EQ(save_world::classify("r.0.0.mca"), save_world::kRegion);
  EXPECT_EQ(save_world::classify("c.1.2.mcc"), save_world::kExternalChunk);
  int32_t rx = 0, rz = 0;
  // The leading folder is skipped and the sign is kept. A name with one coordinate is refused
  // below.
  EXPECT_TRUE(save_world::region_coords("region/r.-2.5.mca", rx, rz));
  EXPECT_EQ(rx, -2);
  EXPECT_EQ(rz, 5);
  EXPECT_FALSE(save_world::region_coords("r.1.mca", rx, rz));
  textbuf::Buf p;
  // The result is the nearest folder alone, "b" and not "a/b", and its length does not count a
  // NUL. A name without a folder gives length 0.
  save_world::parent_dir_name("a/b/c.mca", p);
  EXPECT_EQ(text_of(p), "b");
  save_world::parent_dir_name("c.mca", p);
  EXPECT_EQ(p.len, 0u);
  textbuf::buf_free(p);
}

TEST(SaveWorld, NbtFilesArePassedOrGunzipped) {
  TempDir d;
  std::string plain = d.path + "/plain.dat", one = d.path + "/one.dat", gz = d.path + "/gz.dat";
  // The explicit length keeps the three zero bytes in the file. The content does not begin with
  // the gzip mark 1f 8b, so it must come back unchanged.
  test_support::write_file(plain, std::string("\x0a\x00\x00\x00", 4));
  // One byte is half of the gzip mark. The file must be passed on as it is, so the check for the
  // mark has to allow for a file shorter than two bytes.
  test_support::write_file(one, "\x1f");
  Bin payload(5000, 'q');
  textbuf::Buf z;
  ASSERT_EQ(deflate::gzip_compress(payload.data(), payload.size(), 6, z).status, 0u);
  test_support::write_file(gz, text_of(z));
  textbuf::buf_free(z);
  struct Case {
    std::string path;
    uint32_t status;
    std::string content;
  } cases[] = {
      {plain, save_world::kOk, std::string("\x0a\x00\x00\x00", 4)},
      {one, save_world::kOk, "\x1f"},
      {gz, save_world::kOk, std::string(5000, 'q')},
      {d.path + "/missing.dat", save_world::kUnreadable, ""},
  };
  // Each case starts with an empty buffer, so the missing file also shows that a failed read
  // leaves nothing in it.
  for (const auto& c : cases) {
    textbuf::Buf out;
    EXPECT_EQ(save_world::read_nbt_file(c.path.c_str(), out).status, c.status) << c.path;
    EXPECT_EQ(text_of(out), c.content) << c.path;
    textbuf::buf_free(out);
  }
}

TEST(SaveWorld, GzipBombIsRefused) {
  TempDir d;
  // 257 MiB of zeros, beyond the 256 MiB allowed for an NBT file.
  Bin zeros(257u << 20, 0);
  textbuf::Buf z;
  ASSERT_EQ(deflate::gzip_compress(zeros.data(), zeros.size(), 6, z).status, 0u);
  // clear() alone keeps the capacity. Asking to shrink as well lets the 257 MiB go before the
  // reader starts allocating its own output.
  zeros.clear();
  zeros.shrink_to_fit();
  std::string path = d.path + "/level.dat";
  test_support::write_file(path, text_of(z));
  textbuf::buf_free(z);
  textbuf::Buf out;
  // The compressed file is far below the limit, so the refusal has to come from the size of the
  // decoded output. No partial output may remain.
  EXPECT_EQ(save_world::read_nbt_file(path.c_str(), out).status, save_world::kDecodeFailed);
  EXPECT_EQ(out.len, 0u);
  textbuf::buf_free(out);
}

TEST(SaveWorld, OversizedChunkGoesToAnExternalFileAndReadsBack) {
  TempDir d;
  std::string region_dir = d.path + "/region";
  ASSERT_TRUE(save_world::mkdir_parents(region_dir.c_str()));
  // Incompressible: about 300 sectors even after zlib.
  Bin chunk(300 * 4096);
  // The fixed seed gives the same bytes on every run, so the compressed size does not vary between
  // runs.
  std::mt19937 rng(11);
  for (auto& x : chunk) x = static_cast<uint8_t>(rng());
  mc_anvil::Region r = mc_anvil::region_new();
  // Region -1, 0 with local position 31, 1 is chunk x = -1 * 32 + 31 = -1 and z = 0 * 32 + 1 = 1,
  // which is where the name c.-1.1.mcc comes from. The location table keeps a sector count in one
  // byte, at most 255, so about 300 sectors cannot be stored in the region itself.
  ASSERT_TRUE(save_store::store_put_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, chunk.data(),
                                          chunk.size(), mc_anvil::kZlib, 77));
  uint32_t entry = mc_anvil::slot(31, 1);
  EXPECT_EQ(mc_anvil::loc_cnt(r, entry), 1u);
  // Locations count sectors of 4096 bytes. Widening before the multiplication keeps a large offset
  // from wrapping in 32 bits.
  uint8_t* rec = r.data + uint64_t(mc_anvil::loc_off(r, entry)) * 4096;
  // What stays in the region is a stub: a length of 1 covers the type byte and no data. In that
  // byte, 0x82 is the external flag 0x80 together with 2 for zlib.
  EXPECT_EQ(mc_anvil::ld32be(rec, 0), 1u);
  EXPECT_EQ(rec[4], 0x82);
  EXPECT_TRUE(test_support::file_exists(region_dir + "/c.-1.1.mcc"));

  textbuf::Buf out;
  save_world::Result res = save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, out);
  EXPECT_EQ(res.status, save_world::kOk);
  EXPECT_EQ(Bin(out.data, out.data + out.len), chunk);
  // The length goes back to 0 before the next read, so that the comparison after it sees the bytes
  // of that read alone.
  out.len = 0;

  // The external file may hold any compression: replace it with a plain
  // zlib stream.
  Bin small(1000, 'z');
  // The stub in the image is not touched. The read must therefore take both the data and its size
  // from the file as it is now.
  test_support::write_file(region_dir + "/c.-1.1.mcc", zlib_of(small));
  EXPECT_EQ(save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, out).status, 0u);
  EXPECT_EQ(Bin(out.data, out.data + out.len), small);
  out.len = 0;
  test_support::write_file(region_dir + "/c.-1.1.mcc", "garbage");
  EXPECT_EQ(save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, out).status,
            save_world::kDecodeFailed);
  // The image still holds the stub, so the loss is reported as a missing external file. Entry 0, 0
  // was never written and gets a different status.
  test_support::remove_tree(region_dir + "/c.-1.1.mcc");
  EXPECT_EQ(save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, out).status,
            save_world::kExternalMissing);
  EXPECT_EQ(save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 0, 0, out).status,
            save_world::kNoRegionChunk);
  textbuf::buf_free(out);
  mc_anvil::region_free(r);
}

// Failures name their cause: reading (the region's status, the errno of the
// external file, the decoder's status) and storing (compression, the errno
// of an external file that cannot be written, with the image unchanged).
TEST(SaveWorld, ChunkReadsAndStoresSayWhyTheyFail) {
  TempDir d;
  const std::string region_dir = d.path + "/region";
  ASSERT_TRUE(save_world::mkdir_parents(region_dir.c_str()));
  mc_anvil::Region r = mc_anvil::region_new();
  Bin small(100, 's');
  ASSERT_EQ(mc_anvil::region_write(r, 1, 0, small.data(), small.size(), mc_anvil::kNone, 1), mc_anvil::kOk);
  // This puts the stub into the image and no file on disk. The file is written separately below,
  // with content that is not zlib.
  mc_anvil::region_mark_external(r, 2, 0, mc_anvil::kZlib, 1);
  ASSERT_EQ(mc_anvil::region_write(r, 3, 0, small.data(), small.size(), mc_anvil::kNone, 1), mc_anvil::kOk);
  // A record starts with a 4-byte length, so byte 4 is the compression type. The payload of 's'
  // bytes is not a valid zlib stream, and decoding fails although the record itself is well
  // formed.
  r.data[mc_anvil::loc_off(r, 3) * 4096ull + 4] = mc_anvil::kZlib;  // plain bytes labelled zlib
  test_support::write_file(region_dir + "/c.2.0.mcc", "not zlib");
  struct Read {
    int32_t lx;
    bool mcc;  // c.2.0.mcc present
    uint32_t status;
    // The meaning depends on the status: the region's own status when the region gives no chunk,
    // the decoder's status for bad external data, an errno for a missing file, and the byte count
    // on success, here 100.
    uint64_t cause;
  } reads[] = {
      {0, true, save_world::kNoRegionChunk, mc_anvil::kNoChunk},
      {3, true, save_world::kNoRegionChunk, mc_anvil::kDecodeFailed},
      {2, true, save_world::kDecodeFailed, mc_anvil::kDecodeFailed},
      {2, false, save_world::kExternalMissing, ENOENT},
      {1, false, save_world::kOk, 100},
  };
  for (const Read& c : reads) {
    // The file is not written again once removed, so rows that need it must come before those that
    // do not.
    if (!c.mcc) test_support::remove_tree(region_dir + "/c.2.0.mcc");
    textbuf::Buf out;
    save_world::Result res = save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), 0, 0, r, c.lx, 0, out);
    EXPECT_EQ(res.status, c.status) << c.lx;
    EXPECT_EQ(res.value, c.cause) << c.lx;
    textbuf::buf_free(out);
  }

  // Stores: an unknown type; an oversized chunk whose external file cannot
  // be written (no such folder), which leaves the image as it was.
  Bin big(300 * 4096);
  std::mt19937 rng(3);
  for (auto& x : big) x = static_cast<uint8_t>(rng());
  // The copy covers the whole image, so a stub, a changed location or a grown length left by the
  // failed store would show up.
  const std::string before(reinterpret_cast<const char*>(r.data), r.len);
  const std::string gone = d.path + "/gone";
  // The folder was never created, so writing the external file fails with ENOENT. The image must
  // not point at a file that does not exist.
  mc_anvil::Result st = save_store::store_chunk(gone.c_str(), gone.size(), 0, 0, r, 5, 0, big.data(), big.size(),
                                                mc_anvil::kZlib, 2);
  EXPECT_EQ(st.status, mc_anvil::kWriteFailed);
  EXPECT_EQ(st.value, uint64_t{ENOENT});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.len), before);
  // Type 9 is refused although the data is small and the folder exists, so the type alone is the
  // cause.
  st = save_store::store_chunk(region_dir.c_str(), region_dir.size(), 0, 0, r, 5, 0, small.data(), small.size(), 9, 2);
  EXPECT_EQ(st.status, mc_anvil::kBadCompression);
  // The same chunk and slot that failed above now succeed, because the folder exists. On success
  // the value tells where the chunk went: 1 for an external file, 0 for inside the region.
  st = save_store::store_chunk(region_dir.c_str(), region_dir.size(), 0, 0, r, 5, 0, big.data(), big.size(),
                               mc_anvil::kZlib, 2);
  EXPECT_EQ(st.status, mc_anvil::kOk);
  EXPECT_EQ(st.value, 1u);  // external
  st = save_store::store_chunk(region_dir.c_str(), region_dir.size(), 0, 0, r, 6, 0, small.data(), small.size(),
                               mc_anvil::kZlib, 2);
  EXPECT_EQ(st.status, mc_anvil::kOk);
  EXPECT_EQ(st.value, 0u);
  mc_anvil::region_free(r);
}

// A world whose r.0.0.mca (relative link) and level.dat (absolute link)
// live on "another disk": saving writes the targets, the links stay links,
// and no temporary file is left in either folder.
TEST(SaveWorld, RegionAndLevelFilesAreWrittenThroughLinks) {
  TempDir d;
  const std::string world = d.path + "/world", disk = d.path + "/disk";
  ASSERT_TRUE(save_world::mkdir_parents((world + "/region").c_str()));
  ASSERT_TRUE(save_world::mkdir_parents(disk.c_str()));
  mc_anvil::Region r = mc_anvil::region_new();
  Bin old_chunk(50, 'o'), new_chunk(6000, 'n');
  ASSERT_EQ(mc_anvil::region_write(r, 0, 0, old_chunk.data(), old_chunk.size(), mc_anvil::kNone, 1), 0u);
  ASSERT_TRUE(mc_anvil::region_save(r, (disk + "/r.0.0.mca").c_str()));
  bytes::Bytes level{};
  // Builds an uncompressed level.dat with Time set to 5 inside Data. The first nbt_end closes Data
  // and the second closes the root.
  nbt::nbt_c_root_begin(level, "");
  nbt::nbt_c_compound_begin(level, "Data");
  nbt::nbt_c_long(level, "Time", 5);
  nbt::nbt_end(level);
  nbt::nbt_end(level);
  test_support::write_file(disk + "/level.dat", std::string(reinterpret_cast<const char*>(level.data), level.len));
  bytes::bytes_free(level);
  // A relative link is resolved from the folder that holds it, not from the working directory.
  // From world/region, two steps up lead to the folder that contains disk.
  ASSERT_EQ(symlink("../../disk/r.0.0.mca", (world + "/region/r.0.0.mca").c_str()), 0);
  ASSERT_EQ(symlink((disk + "/level.dat").c_str(), (world + "/level.dat").c_str()), 0);

  // With its 5-byte header the new chunk takes 6005 bytes, two sectors, where the old one fitted
  // in one. The save has to write a changed layout and not just new bytes in place.
  ASSERT_EQ(mc_anvil::region_write(r, 0, 0, new_chunk.data(), new_chunk.size(), mc_anvil::kNone, 2), 0u);
  ASSERT_EQ(mc_anvil::region_save_result(r, (world + "/region/r.0.0.mca").c_str()).status, mc_anvil::kOk);
  ASSERT_TRUE(sv_persist_level::rewrite((world + "/level.dat").c_str(), 777, 10));
  mc_anvil::region_free(r);

  for (const std::string& link : {world + "/region/r.0.0.mca", world + "/level.dat"}) {
    struct stat st;
    // lstat looks at the link itself. stat would follow it and report the target's type, so a link
    // that had been kept could not be recognised.
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  mc_anvil::Region back;
  // The file is loaded from the disk folder and not through the link, which proves that the new
  // chunk reached the target.
  ASSERT_EQ(mc_anvil::region_load((disk + "/r.0.0.mca").c_str(), back), mc_anvil::kOk);
  textbuf::Buf out;
  ASSERT_EQ(mc_anvil::region_read(back, 0, 0, out).status, mc_anvil::kOk);
  EXPECT_EQ(Bin(out.data, out.data + out.len), new_chunk);
  textbuf::buf_free(out);
  mc_anvil::region_free(back);
  sv_save::LevelInfo info;
  ASSERT_TRUE(sv_save::read_level(disk, info));
  EXPECT_EQ(info.time, 777);
  size_t files = 0;
  for (const std::string& dir : {world, world + "/region", disk})
    for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() || e.is_symlink();
  EXPECT_EQ(files, 4u);  // two links, two targets
}

TEST(SaveWorld, WalkListsFilesTwelveLevelsDeep) {
  TempDir d;
  std::string deep = d.path;
  // Each pass goes one folder deeper and leaves a file there, so d13 and d14 hold files that the
  // walk must not list.
  for (int i = 1; i <= 14; ++i) {
    deep += "/d" + std::to_string(i);
    ASSERT_TRUE(save_world::mkdir_parents(deep.c_str()));
    test_support::write_file(deep + "/f.dat", "x");
  }
  test_support::write_file(d.path + "/level.dat", "x");
  save_world::List list;
  save_world::world_list(d.path.c_str(), d.path.size(), list);
  std::set<std::string> names;
  // The set owns its strings, so the list can be freed before the names are checked. Names are
  // relative to the walked folder.
  for (uint64_t i = 0; i < save_world::list_count(list); ++i) names.insert(save_world::list_get(list, i));
  save_world::list_free(list);
  EXPECT_TRUE(names.count("level.dat"));
  EXPECT_TRUE(names.count("d1/f.dat"));
  std::string at12 = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/f.dat";
  EXPECT_TRUE(names.count(at12));
  EXPECT_EQ(names.size(), 13u);  // level.dat and the files of d1..d12
}

namespace {

const std::string kData = std::string(ROZEDE_SOURCE_DIR) + "/tests/world/data";

// Reads every entry of region (rx, rz) in `dir` twice, from the whole
// image and from the open file by sectors, and compares status, cause and
// bytes entry by entry, then the two header surveys. The number of chunks
// that read.
int read_both_ways(const std::string& dir, int32_t rx, int32_t rz, const std::string& what) {
  const std::string path = dir + "/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca";
  mc_anvil::Region image;
  mc_anvil::RegionFile file;
  mc_anvil::LoadFault image_fault, file_fault;
  // These are EXPECT checks because an ASSERT returns without a value, which does not compile in a
  // function that returns int.
  EXPECT_EQ(mc_anvil::region_load_why(path.c_str(), image, image_fault), mc_anvil::kOk) << what;
  EXPECT_EQ(mc_anvil::region_open(path.c_str(), file, file_fault), mc_anvil::kOk) << what;
  EXPECT_EQ(file.size, image.len) << what;
  int read = 0;
  textbuf::Buf scratch, whole, sectors;
  // The entry number is z * 32 + x, so entry 33 is x = 1, z = 1. The loop covers the full table,
  // including entries without a chunk, whose status and cause must match too.
  for (int32_t e = 0; e < 1024; ++e) {
    // The buffers are reused for all 1024 entries. Without the reset, bytes of an earlier entry
    // would mix into the comparison.
    whole.len = sectors.len = 0;
    const save_world::Result a =
        save_world::world_read_chunk(dir.c_str(), dir.size(), rx, rz, image, e % 32, e / 32, whole);
    const save_world::Result b =
        save_world::world_read_file_chunk(dir.c_str(), dir.size(), rx, rz, file, e % 32, e / 32, scratch, sectors);
    EXPECT_EQ(b.status, a.status) << what << ", entry " << e;
    EXPECT_EQ(b.value, a.value) << what << ", entry " << e;
    EXPECT_EQ(text_of(sectors), text_of(whole)) << what << ", entry " << e;
    read += a.status == save_world::kOk;
  }
  mc_anvil::Survey from_image, from_file;
  EXPECT_EQ(mc_anvil::region_survey(image, from_image), mc_anvil::kOk) << what;
  EXPECT_EQ(mc_anvil::region_file_survey(file, from_file), mc_anvil::kOk) << what;
  // Building the strings from a pointer range compares all 1024 bytes, zeros included.
  EXPECT_EQ(std::string(from_file.damage, from_file.damage + 1024),
            std::string(from_image.damage, from_image.damage + 1024))
      << what;
  EXPECT_EQ(from_file.chunks, from_image.chunks) << what;
  textbuf::buf_free(scratch);
  textbuf::buf_free(whole);
  textbuf::buf_free(sectors);
  mc_anvil::region_free(image);
  return read;
}

// The third-party region (gzip, zlib, plain, LZ4Block and an external
// chunk at entries 0, 1, 2, 4 and 3) copied into `dir` with a change.
void copy_region(const std::string& dir, const std::function<void(std::string&)>& damage, bool with_mcc) {
  ASSERT_TRUE(save_world::mkdir_parents(dir.c_str()));
  std::string file = test_support::read_file(kData + "/region/r.0.0.mca");
  damage(file);
  test_support::write_file(dir + "/r.0.0.mca", file);
  if (with_mcc) test_support::write_file(dir + "/c.3.0.mcc", test_support::read_file(kData + "/region/c.3.0.mcc"));
}

// Writes four big-endian bytes over existing ones, so at + 4 must not pass the end of the file.
// With at = 4 * entry it sets a location, and with at = sector * 4096 the length of a record.
void put32(std::string& file, uint64_t at, uint32_t v) {
  mc_anvil::st32be(reinterpret_cast<uint8_t*>(file.data()), at, v);
}

}  // namespace

// A chunk read by its own sectors gives the whole-file read's bytes and
// statuses for every entry of real files and of damaged ones, and the header
// survey finds the same damage.
TEST(SaveWorld, ReadingBySectorsMatchesTheWholeFileRead) {
  struct Real {
    std::string dir;
    int32_t rx, rz;
    // The exact count guards against both readers failing alike, which the comparison by itself
    // would accept.
    int chunks;
  } reals[] = {
      {kData + "/region", 0, 0, 6},
      {kData + "/saved/region", 0, 0, 7},
      {kData + "/saved/region", -1, -1, 1},
  };
  for (const Real& r : reals) {
    const std::string what = r.dir + " " + std::to_string(r.rx);
    EXPECT_EQ(read_both_ways(r.dir, r.rx, r.rz, what), r.chunks) << what;
  }
  struct Damaged {
    const char* what;
    // A location is sector << 8 | count. Writing 2 << 8 | 1 at byte 4 points entry 1 at sector 2,
    // where the gzip record of entry 0 lies, so both entries read and the count stays 6. Offset +
    // 4 in a sector is the type byte, and offset + 30 lies past the 5-byte header, so the XOR
    // spoils the data but leaves length and type valid.
    std::function<void(std::string&)> damage;
    bool with_mcc;
    int chunks;  // that still read
  } damaged[] = {
      {"as written", [](std::string&) {}, true, 6},
      {"two entries claim one sector", [](std::string& f) { put32(f, 4, 2 << 8 | 1); }, true, 6},
      {"a record longer than its sector", [](std::string& f) { put32(f, 7 * 4096, 9000); }, true, 5},
      {"a record of length 0", [](std::string& f) { put32(f, 8 * 4096, 0); }, true, 5},
      {"an unknown compression", [](std::string& f) { f[3 * 4096 + 4] = 9; }, true, 5},
      {"gzip data that does not decode", [](std::string& f) { f[2 * 4096 + 30] ^= 0x55; }, true, 5},
      {"the external file missing", [](std::string&) {}, false, 5},
  };
  for (const Damaged& d : damaged) {
    // A fresh folder for each case keeps an external file from an earlier case out of the one that
    // needs it missing.
    TempDir t;
    copy_region(t.path + "/region", d.damage, d.with_mcc);
    EXPECT_EQ(read_both_ways(t.path + "/region", 0, 0, d.what), d.chunks) << d.what;
  }
}

// A refused file is refused the same way whether loaded or opened, and
// opening reads only the header; an open file keeps reading the version it
// opened when a save renames a new one over it, and a file cut short under
// it reads as unreadable, not as other bytes.
TEST(SaveWorld, AnOpenRegionFileIsRefusedAsALoadAndKeepsItsVersion) {
  TempDir t;
  std::string past_end(3 * 4096, '\0');
  // Entry 9 claims five sectors from sector 2 on, that is 2 to 6, but the file has three sectors
  // and ends after sector 2.
  put32(past_end, 4 * 9, 2 << 8 | 5);
  // Two entries are markers and not contents: "-" leaves the path without a file, and "/" puts a
  // folder there. The empty string is a real file of 0 bytes, and 100 bytes are fewer than the
  // 8192 of the header.
  const std::string files[] = {"-", "/", "", std::string(100, '\0'), test_support::read_file(kData + "/truncated.mca"),
                               test_support::read_file(kData + "/bad_entry.mca"), past_end};
  for (const std::string& content : files) {
    // content refers to the array element itself, so the pointer difference is its index and gives
    // each case its own name.
    const std::string path = t.path + "/r." + std::to_string(&content - files) + ".0.mca";
    if (content == "/") ASSERT_TRUE(save_world::mkdir_parents(path.c_str()));
    else if (content != "-") test_support::write_file(path, content);
    mc_anvil::Region image;
    mc_anvil::RegionFile file;
    mc_anvil::LoadFault a, b;
    // The order in which the two calls run is not fixed. They fill separate results and do not
    // change the file, so it does not matter.
    EXPECT_EQ(mc_anvil::region_open(path.c_str(), file, b), mc_anvil::region_load_why(path.c_str(), image, a)) << path;
    EXPECT_EQ(b.err, a.err) << path;
    EXPECT_EQ(b.size, a.size) << path;
    EXPECT_EQ(b.bad_entries, a.bad_entries) << path;
    EXPECT_EQ(b.first_bad, a.first_bad) << path;
    // The descriptor must be open exactly when the load filled the image, so a refused file must
    // not leave one open.
    EXPECT_EQ(file.fd >= 0, image.len > 0) << path;
    mc_anvil::region_free(image);
  }

  const std::string dir = t.path + "/region";
  copy_region(dir, [](std::string&) {}, true);
  mc_anvil::RegionFile file;
  mc_anvil::LoadFault fault;
  ASSERT_EQ(mc_anvil::region_open((dir + "/r.0.0.mca").c_str(), file, fault), mc_anvil::kOk);
  textbuf::Buf scratch, before, after;
  uint8_t type = 0;
  // This read comes before the save and gives the reference for the old version.
  ASSERT_EQ(mc_anvil::region_file_read(file, 1, 0, type, scratch, before).status, mc_anvil::kOk);
  // A save replaces the file (a new inode) with chunk 1 moved and changed.
  mc_anvil::Region other = mc_anvil::region_new();
  const std::string moved(3000, 'm');
  ASSERT_EQ(mc_anvil::region_write(other, 1, 0, reinterpret_cast<const uint8_t*>(moved.data()), moved.size(),
                                   mc_anvil::kNone, 1),
            mc_anvil::kOk);
  // The save renames a new file over the path. The open descriptor still refers to the old inode,
  // whose data lives on until it is closed.
  ASSERT_TRUE(mc_anvil::region_save(other, (dir + "/r.0.0.mca").c_str()));
  // The stamp taken at opening no longer matches the path, which is how a holder of the open file
  // can tell that it has been replaced.
  EXPECT_NE(file_io::file_stamp(dir + "/r.0.0.mca"), file.stamp);
  // Chunk 1 now has other bytes and another size under the same path, so equal text shows that
  // both header and data still come from the old file.
  ASSERT_EQ(mc_anvil::region_file_read(file, 1, 0, type, scratch, after).status, mc_anvil::kOk);
  EXPECT_EQ(text_of(after), text_of(before));
  mc_anvil::RegionFile fresh;
  ASSERT_EQ(mc_anvil::region_open((dir + "/r.0.0.mca").c_str(), fresh, fault), mc_anvil::kOk);
  after.len = 0;
  ASSERT_EQ(mc_anvil::region_file_read(fresh, 1, 0, type, scratch, after).status, mc_anvil::kOk);
  EXPECT_EQ(text_of(after), moved);
  // Cut in place under the open file: the record's sectors are gone.
  ASSERT_EQ(::truncate((dir + "/r.0.0.mca").c_str(), 8192), 0);
  after.len = 0;
  // The value passes on the region's status, which separates a failed read from an empty entry.
  // The buffer must stay empty, with no partial bytes.
  EXPECT_EQ(save_world::world_read_file_chunk(dir.c_str(), dir.size(), 0, 0, fresh, 1, 0, scratch, after).value,
            uint64_t{mc_anvil::kUnreadable});
  EXPECT_EQ(after.len, 0u);
  mc_anvil::region_free(other);
  textbuf::buf_free(scratch);
  textbuf::buf_free(before);
  textbuf::buf_free(after);
}
