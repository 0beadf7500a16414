// The real binary saves a world whose region file is 12 MiB three times over
// (a player breaks a block before each save): the memory a save reads the
// file into goes back to the system, so the server's resident size after the
// third save is the one after the first. Where glibc was left to raise its
// map threshold, the second save's 16 MiB buffer came from the save thread's
// heap and 12 MiB of it stayed resident from then on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/bounded.h"
#include "tests/support/server_proc.h"
#include "tests/world/stored_chunk.h"
#include "world/mc_anvil.h"

namespace {

using namespace std::chrono_literals;
using test_support::ServerProc;

// A sanitizer's allocator keeps freed memory on purpose (ASan's quarantine):
// resident sizes say nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

constexpr int32_t kLoginSuccess = 0x02;
constexpr int64_t kRegionBytes = 12 << 20;  // read whole into a 16 MiB buffer
constexpr int kSaves = 3;
// Growth from the first save to the last: some 12 MiB when a save's buffer
// stays in the heap; a few hundred KiB of the server's own otherwise.
constexpr int64_t kGrowthBoundKb = 4 << 10;
// The player stands on the stone of chunk (0, 0) (section 0: y 0 to 15).
constexpr int32_t kFloorY = 15;

int32_t wire_id(mc_version::SemId sem) {
  mc_version::Version v;
  mc_version::version_empty(v);
  mc_versions::version_by_protocol(763, v);
  return mc_version::version_pid(v, static_cast<int32_t>(sem));
}

// level.dat (plain NBT) with the spawn on the stone.
std::string level_dat() {
  std::string level("\x0a\x00\x00\x0a\x00\x04" "Data", 10);
  auto put_int = [&level](const std::string& name, int32_t v) {
    level += '\x03';
    level += '\x00';
    level += static_cast<char>(name.size());
    level += name;
    for (int shift = 24; shift >= 0; shift -= 8) level += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xff);
  };
  put_int("SpawnX", 8);
  put_int("SpawnY", kFloorY + 1);
  put_int("SpawnZ", 8);
  level.append("\x00\x00", 2);
  return level;
}

// r.0.0.mca holding a stone chunk at (0, 0), then free sectors up to
// kRegionBytes, as a file whose chunks have moved leaves them.
void write_world(const std::string& world) {
  ASSERT_EQ(::mkdir(world.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((world + "/region").c_str(), 0755), 0);
  test_support::write_file(world + "/level.dat", level_dat());
  stored_chunk::Chunk stone;
  stone.sections = {{.y = 0, .palette = {"minecraft:stone"}}};
  const std::string nbt_bytes = stored_chunk::build(stone);
  mc_anvil::Region r = mc_anvil::region_new();
  ASSERT_EQ(mc_anvil::region_write(r, 0, 0, reinterpret_cast<const uint8_t*>(nbt_bytes.data()), nbt_bytes.size(),
                                   mc_anvil::kZlib, 1),
            mc_anvil::kOk);
  const std::string path = world + "/region/r.0.0.mca";
  ASSERT_TRUE(mc_anvil::region_save(r, path.c_str()));
  mc_anvil::region_free(r);
  ASSERT_EQ(::truncate(path.c_str(), kRegionBytes), 0);
}

int64_t rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool join(wire_client::Client& c, int port) {
  if (!c.connect(port) || !c.handshake(port, 2) || !c.login_start("Bob")) return false;
  for (;;) {
    std::optional<wire_client::Packet> p = c.read();
    if (!p) return false;
    if (p->id == kLoginSuccess) return true;
  }
}

// Reads until a packet with this id arrives (its body); nothing when the
// stream ends or a read reaches its bound first.
std::optional<std::string> read_until(wire_client::Client& c, int32_t id) {
  for (;;) {
    std::optional<wire_client::Packet> p = c.read();
    if (!p) return std::nullopt;
    if (p->id == id) return p->body;
  }
}

// Breaks the block (creative: at the first click) and returns the state the
// server then sends for it (-1: none came).
int32_t break_block(wire_client::Client& c, int32_t x, int32_t y, int32_t z, int32_t sequence) {
  std::string body;
  wire_client::put_varint(body, 0);  // started digging
  const uint64_t packed = (static_cast<uint64_t>(x & 0x3FFFFFF) << 38) |
                          (static_cast<uint64_t>(z & 0x3FFFFFF) << 12) | static_cast<uint64_t>(y & 0xFFF);
  wire_client::put_i64(body, static_cast<int64_t>(packed));
  body.push_back(1);  // the top face
  wire_client::put_varint(body, sequence);
  if (!c.send(wire_id(mc_version::SemId::play_toServer_block_dig), body)) return -1;
  const std::optional<std::string> change = read_until(c, wire_id(mc_version::SemId::play_toClient_block_change));
  if (!change) return -1;
  wire_client::Reader r{*change};
  r.u64();
  const int32_t state = r.varint();
  return r.ok ? state : -1;
}

TEST(Heap, ASavesRegionBufferGoesBackToTheSystem) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory";
  ServerProc p;
  write_world(p.dir() + "/world");
  test_support::write_file(p.dir() + "/server.properties", "view-distance=2\ngamemode=creative\n");
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.wait_stdout("Done ("));
  wire_client::Client bob;
  ASSERT_TRUE(join(bob, p.port()));
  ASSERT_TRUE(read_until(bob, wire_id(mc_version::SemId::play_toClient_map_chunk)));
  int64_t rss[kSaves] = {};
  for (int i = 0; i < kSaves; ++i) {
    // Air back: the block was broken, so chunk (0, 0) has an edit to save.
    ASSERT_EQ(break_block(bob, 7 + i, kFloorY, 8, i + 1), 0) << "save " << i;
    p.send_line("save-all");
    test_support::comes_within([&] {
      bob.read(20ms);  // his socket never fills
      return occurrences(p.out(), "Saved the game") > i;
    });
    ASSERT_EQ(occurrences(p.out(), "Saved the game"), i + 1) << p.out();
    rss[i] = rss_kb(p.pid());
  }
  EXPECT_LT(rss[kSaves - 1] - rss[0], kGrowthBoundKb)
      << "resident KiB after each save: " << rss[0] << ", " << rss[1] << ", " << rss[2];
  p.send_line("stop");
  EXPECT_EQ(p.wait_exit(), std::optional<int>(0));
}

}  // namespace
