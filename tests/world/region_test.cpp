// Region images: loading, validation, sector allocation, every compression
// type, limits, and a save that fails midway.
#include "world/mc_anvil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"

namespace {

using Bin = std::vector<uint8_t>;
using mc_anvil::Region;

struct TempDir {
  std::string path = test_support::make_temp_dir();
  ~TempDir() { test_support::remove_tree(path); }
};

Bin random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bin b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bin read_back(const Region& r, int cx, int cz, uint32_t* status = nullptr) {
  textbuf::Buf out;
  mc_anvil::Result res = mc_anvil::region_read(r, cx, cz, out);
  if (status) *status = res.status;
  Bin b(out.data, out.data + out.len);
  textbuf::buf_free(out);
  return b;
}

void set_entry(Bin& file, uint32_t entry, uint32_t off, uint32_t cnt) {
  mc_anvil::st32be(file.data(), 4ull * entry, off << 8 | cnt);
}

uint32_t from_bytes(const Bin& b) {
  Region r;
  uint32_t st = mc_anvil::region_from_bytes(b.data(), b.size(), r);
  mc_anvil::region_free(r);
  return st;
}

// A region holding one record of the given type and body at sector 2.
Bin region_with_record(uint8_t type, const Bin& body) {
  Bin file(3 * 4096, 0);
  set_entry(file, 0, 2, 1);
  mc_anvil::st32be(file.data(), 8192, static_cast<uint32_t>(body.size() + 1));
  file[8192 + 4] = type;
  std::copy(body.begin(), body.end(), file.begin() + 8192 + 5);
  return file;
}

}  // namespace

TEST(Region, LoadAcceptsOnlyWholeValidImages) {
  TempDir d;
  struct Case {
    const char* name;
    Bin file;
    uint32_t status;
  };
  Bin header_entry = Bin(3 * 4096, 0);
  set_entry(header_entry, 5, 1, 1);  // offset inside the header
  Bin zero_count = Bin(3 * 4096, 0);
  set_entry(zero_count, 7, 5, 0);  // count 0 with an offset
  Bin past_end = Bin(3 * 4096, 0);
  set_entry(past_end, 0, 2, 2);
  Bin good = Bin(3 * 4096, 0);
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
      EXPECT_GE(r.len, 8192u) << c.name;
    }
    mc_anvil::region_free(r);
  }
  Region r;
  EXPECT_EQ(mc_anvil::region_load((d.path + "/missing.mca").c_str(), r), mc_anvil::kUnreadable);
  EXPECT_EQ(from_bytes(header_entry), mc_anvil::kCorrupt);
  EXPECT_EQ(from_bytes(Bin(100, 0)), mc_anvil::kUnreadable);
}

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
  mc_anvil::st32be(zero_len.data(), 8192, 0);
  Bin too_long = region_with_record(3, {});
  mc_anvil::st32be(too_long.data(), 8192, 4093);
  for (const auto& c : cases) {
    Region r;
    ASSERT_EQ(mc_anvil::region_from_bytes(c.file.data(), c.file.size(), r), mc_anvil::kOk) << c.name;
    uint32_t st;
    Bin got = read_back(r, 0, 0, &st);
    EXPECT_EQ(st, c.status) << c.name;
    if (st == mc_anvil::kOk) EXPECT_EQ(got, (Bin{1, 2, 3}));
    else EXPECT_TRUE(got.empty()) << c.name;
    mc_anvil::region_free(r);
  }
  for (const Bin* f : {&zero_len, &too_long}) {
    Region r;
    ASSERT_EQ(mc_anvil::region_from_bytes(f->data(), f->size(), r), mc_anvil::kOk);
    uint32_t st;
    read_back(r, 32, 64, &st);  // low 5 bits only: entry 0
    EXPECT_EQ(st, mc_anvil::kCorrupt);
    mc_anvil::region_free(r);
  }
}

TEST(Region, EveryCompressionRoundTrips) {
  Bin chunk = random_bytes(20000, 1);
  for (size_t i = 0; i < chunk.size(); i += 3) chunk[i] = 0;  // partly compressible
  Region r = mc_anvil::region_new();
  const uint8_t types[] = {mc_anvil::kGzip, mc_anvil::kZlib, mc_anvil::kNone, mc_anvil::kLz4Block};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(mc_anvil::region_write(r, i, 31, chunk.data(), chunk.size(), types[i], 1000 + i), mc_anvil::kOk);
  EXPECT_EQ(mc_anvil::region_check(r).value, 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read_back(r, i, 31), chunk) << "type " << int(types[i]);
    EXPECT_EQ(mc_anvil::region_timestamp(r, i, 31), 1000u + i);
  }
  EXPECT_EQ(mc_anvil::region_timestamp(r, 5, 31), 0u);
  textbuf::Buf out;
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

TEST(Region, ShrinkKeepsSectorsGrowMovesFirstFit) {
  Region r = mc_anvil::region_new();
  Bin three(3 * 4096 - 5, 1), one(100, 2), two(5000, 3);
  ASSERT_EQ(mc_anvil::region_write(r, 0, 0, three.data(), three.size(), mc_anvil::kNone, 1), 0u);  // sectors 2-4
  ASSERT_EQ(mc_anvil::region_write(r, 1, 0, one.data(), one.size(), mc_anvil::kNone, 1), 0u);      // sector 5
  ASSERT_EQ(mc_anvil::region_write(r, 2, 0, one.data(), one.size(), mc_anvil::kNone, 1), 0u);      // sector 6
  ASSERT_EQ(mc_anvil::region_write(r, 0, 0, one.data(), one.size(), mc_anvil::kNone, 2), 0u);
  EXPECT_EQ(mc_anvil::loc_off(r, 0), 2u);
  EXPECT_EQ(mc_anvil::loc_cnt(r, 0), 3u);
  EXPECT_EQ(read_back(r, 0, 0), one);
  // Chunk 1 grows to 2 sectors; sector 6 is taken, so it moves to the end.
  ASSERT_EQ(mc_anvil::region_write(r, 1, 0, two.data(), two.size(), mc_anvil::kNone, 3), 0u);
  EXPECT_EQ(mc_anvil::loc_off(r, 1), 7u);
  EXPECT_EQ(mc_anvil::loc_cnt(r, 1), 2u);
  EXPECT_EQ(mc_anvil::nsectors(r), 9u);
  // Sector 5 is free again: a one-sector chunk takes it.
  ASSERT_EQ(mc_anvil::region_write(r, 3, 0, one.data(), one.size(), mc_anvil::kNone, 4), 0u);
  EXPECT_EQ(mc_anvil::loc_off(r, 3), 5u);
  EXPECT_EQ(mc_anvil::region_check(r).status, mc_anvil::kOk);
  EXPECT_EQ(read_back(r, 1, 0), two);
  mc_anvil::region_free(r);
}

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

TEST(Region, EveryDecoderIsLimitedTo64MiB) {
  // 70 MiB of zeros compress to about 70 KiB: a small chunk that must not be
  // allowed to inflate without bound, whatever its compression.
  Bin zeros(70u << 20, 0);
  uLongf zlen = compressBound(zeros.size());
  Bin z(zlen);
  ASSERT_EQ(compress2(z.data(), &zlen, zeros.data(), zeros.size(), 6), Z_OK);
  z.resize(zlen);
  Region r;
  Bin file = region_with_record(mc_anvil::kZlib, {});
  file.resize(8192 + ((z.size() + 5 + 4095) / 4096) * 4096, 0);
  set_entry(file, 0, 2, static_cast<uint32_t>((z.size() + 5 + 4095) / 4096));
  mc_anvil::st32be(file.data(), 8192, static_cast<uint32_t>(z.size() + 1));
  std::copy(z.begin(), z.end(), file.begin() + 8192 + 5);
  ASSERT_EQ(mc_anvil::region_from_bytes(file.data(), file.size(), r), mc_anvil::kOk);
  uint32_t st;
  EXPECT_TRUE(read_back(r, 0, 0, &st).empty());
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
  Bin noise = random_bytes(900000, 3);
  ASSERT_EQ(mc_anvil::region_write(big, 1, 1, noise.data(), noise.size(), mc_anvil::kNone, 6), 0u);
  pid_t pid = fork();
  if (pid == 0) {
    // The file size limit makes the write fail partway through.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(mc_anvil::region_save(big, path.c_str()) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save must report failure";
  EXPECT_EQ(test_support::read_file(path), before);
  Region again;
  ASSERT_EQ(mc_anvil::region_load(path.c_str(), again), mc_anvil::kOk);
  EXPECT_EQ(read_back(again, 0, 0), data);
  mc_anvil::region_free(again);
  mc_anvil::region_free(small);
  mc_anvil::region_free(big);
}
