// World folder access: paths, NBT files, external chunks, the folder walk.
#include "world/save_world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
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

struct TempDir {
  std::string path = test_support::make_temp_dir();
  ~TempDir() { test_support::remove_tree(path); }
};

std::string text_of(const textbuf::Buf& b) { return std::string(reinterpret_cast<const char*>(b.data), b.len); }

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
  save_world::path_c(b, "w", 1, "", 0);
  EXPECT_EQ(text_of(b), std::string("w\0", 2));
  save_world::path_c(b, "w", 1, "level.dat", 9);
  EXPECT_EQ(text_of(b), std::string("w/level.dat\0", 12));
  save_world::mcc_name("w/region", 8, -1, -33, b);
  EXPECT_EQ(text_of(b), std::string("w/region/c.-1.-33.mcc\0", 22));
  textbuf::buf_free(b);
}

TEST(SaveWorld, NamesAndCoordinates) {
  EXPECT_EQ(save_world::classify("level.dat_old"), save_world::kData);
  EXPECT_EQ(save_world::classify("r.0.0.MCA"), save_world::kOther);
  EXPECT_EQ(save_world::classify("r.0.0.mca"), save_world::kRegion);
  EXPECT_EQ(save_world::classify("c.1.2.mcc"), save_world::kExternalChunk);
  int32_t rx = 0, rz = 0;
  EXPECT_TRUE(save_world::region_coords("region/r.-2.5.mca", rx, rz));
  EXPECT_EQ(rx, -2);
  EXPECT_EQ(rz, 5);
  EXPECT_FALSE(save_world::region_coords("r.1.mca", rx, rz));
  textbuf::Buf p;
  save_world::parent_dir_name("a/b/c.mca", p);
  EXPECT_EQ(text_of(p), "b");
  save_world::parent_dir_name("c.mca", p);
  EXPECT_EQ(p.len, 0u);
  textbuf::buf_free(p);
}

TEST(SaveWorld, NbtFilesArePassedOrGunzipped) {
  TempDir d;
  std::string plain = d.path + "/plain.dat", one = d.path + "/one.dat", gz = d.path + "/gz.dat";
  test_support::write_file(plain, std::string("\x0a\x00\x00\x00", 4));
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
  zeros.clear();
  zeros.shrink_to_fit();
  std::string path = d.path + "/level.dat";
  test_support::write_file(path, text_of(z));
  textbuf::buf_free(z);
  textbuf::Buf out;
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
  std::mt19937 rng(11);
  for (auto& x : chunk) x = static_cast<uint8_t>(rng());
  mc_anvil::Region r = mc_anvil::region_new();
  ASSERT_TRUE(save_store::store_put_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, chunk.data(),
                                          chunk.size(), mc_anvil::kZlib, 77));
  uint32_t entry = mc_anvil::slot(31, 1);
  EXPECT_EQ(mc_anvil::loc_cnt(r, entry), 1u);
  uint8_t* rec = r.data + uint64_t(mc_anvil::loc_off(r, entry)) * 4096;
  EXPECT_EQ(mc_anvil::ld32be(rec, 0), 1u);
  EXPECT_EQ(rec[4], 0x82);
  EXPECT_TRUE(test_support::file_exists(region_dir + "/c.-1.1.mcc"));

  textbuf::Buf out;
  save_world::Result res = save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, out);
  EXPECT_EQ(res.status, save_world::kOk);
  EXPECT_EQ(Bin(out.data, out.data + out.len), chunk);
  out.len = 0;

  // The external file may hold any compression: replace it with a plain
  // zlib stream.
  Bin small(1000, 'z');
  test_support::write_file(region_dir + "/c.-1.1.mcc", zlib_of(small));
  EXPECT_EQ(save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, out).status, 0u);
  EXPECT_EQ(Bin(out.data, out.data + out.len), small);
  out.len = 0;
  test_support::write_file(region_dir + "/c.-1.1.mcc", "garbage");
  EXPECT_EQ(save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), -1, 0, r, 31, 1, out).status,
            save_world::kDecodeFailed);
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
  mc_anvil::region_mark_external(r, 2, 0, mc_anvil::kZlib, 1);
  ASSERT_EQ(mc_anvil::region_write(r, 3, 0, small.data(), small.size(), mc_anvil::kNone, 1), mc_anvil::kOk);
  r.data[mc_anvil::loc_off(r, 3) * 4096ull + 4] = mc_anvil::kZlib;  // plain bytes labelled zlib
  test_support::write_file(region_dir + "/c.2.0.mcc", "not zlib");
  struct Read {
    int32_t lx;
    bool mcc;  // c.2.0.mcc present
    uint32_t status;
    uint64_t cause;
  } reads[] = {
      {0, true, save_world::kNoRegionChunk, mc_anvil::kNoChunk},
      {3, true, save_world::kNoRegionChunk, mc_anvil::kDecodeFailed},
      {2, true, save_world::kDecodeFailed, mc_anvil::kDecodeFailed},
      {2, false, save_world::kExternalMissing, ENOENT},
      {1, false, save_world::kOk, 100},
  };
  for (const Read& c : reads) {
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
  const std::string before(reinterpret_cast<const char*>(r.data), r.len);
  const std::string gone = d.path + "/gone";
  mc_anvil::Result st = save_store::store_chunk(gone.c_str(), gone.size(), 0, 0, r, 5, 0, big.data(), big.size(),
                                                mc_anvil::kZlib, 2);
  EXPECT_EQ(st.status, mc_anvil::kWriteFailed);
  EXPECT_EQ(st.value, uint64_t{ENOENT});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.len), before);
  st = save_store::store_chunk(region_dir.c_str(), region_dir.size(), 0, 0, r, 5, 0, small.data(), small.size(), 9, 2);
  EXPECT_EQ(st.status, mc_anvil::kBadCompression);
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
  nbt::nbt_c_root_begin(level, "");
  nbt::nbt_c_compound_begin(level, "Data");
  nbt::nbt_c_long(level, "Time", 5);
  nbt::nbt_end(level);
  nbt::nbt_end(level);
  test_support::write_file(disk + "/level.dat", std::string(reinterpret_cast<const char*>(level.data), level.len));
  bytes::bytes_free(level);
  ASSERT_EQ(symlink("../../disk/r.0.0.mca", (world + "/region/r.0.0.mca").c_str()), 0);
  ASSERT_EQ(symlink((disk + "/level.dat").c_str(), (world + "/level.dat").c_str()), 0);

  ASSERT_EQ(mc_anvil::region_write(r, 0, 0, new_chunk.data(), new_chunk.size(), mc_anvil::kNone, 2), 0u);
  ASSERT_EQ(mc_anvil::region_save_result(r, (world + "/region/r.0.0.mca").c_str()).status, mc_anvil::kOk);
  ASSERT_TRUE(sv_persist_level::rewrite((world + "/level.dat").c_str(), 777, 10));
  mc_anvil::region_free(r);

  for (const std::string& link : {world + "/region/r.0.0.mca", world + "/level.dat"}) {
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  mc_anvil::Region back;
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
  for (int i = 1; i <= 14; ++i) {
    deep += "/d" + std::to_string(i);
    ASSERT_TRUE(save_world::mkdir_parents(deep.c_str()));
    test_support::write_file(deep + "/f.dat", "x");
  }
  test_support::write_file(d.path + "/level.dat", "x");
  save_world::List list;
  save_world::world_list(d.path.c_str(), d.path.size(), list);
  std::set<std::string> names;
  for (uint64_t i = 0; i < save_world::list_count(list); ++i) names.insert(save_world::list_get(list, i));
  save_world::list_free(list);
  EXPECT_TRUE(names.count("level.dat"));
  EXPECT_TRUE(names.count("d1/f.dat"));
  std::string at12 = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/f.dat";
  EXPECT_TRUE(names.count(at12));
  EXPECT_EQ(names.size(), 13u);  // level.dat and the files of d1..d12
}
