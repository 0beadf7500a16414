// World folder access: paths, NBT files, external chunks, the folder walk.
#include "world/save_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codecs/deflate.h"
#include "tests/support/server_proc.h"
#include "world/save_store.h"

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
