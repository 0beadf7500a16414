#include "play/sv_persist_player.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "codecs/textbuf.h"
#include "play_fixture.h"
#include "tests/support/server_proc.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"

namespace {

using play_fixture::Fixture;

struct TempDir {
  std::string path = test_support::make_temp_dir();
  ~TempDir() { test_support::remove_tree(path); }
};

int entries(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

// Points the server at a world folder for the life of the record.
struct Folder {
  textbuf::Buf& buf;
  Folder(Fixture& f, const std::string& path) : buf(f.server().world_folder) { textbuf::buf_append_text(buf, path); }
  ~Folder() { textbuf::buf_free(buf); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

// A parsed document that frees itself.
struct Parsed {
  mc_nbt::Doc doc = mc_nbt::doc_new();
  bool ok = false;
  explicit Parsed(const std::string& raw) {
    bytes::Bytes view;
    view.data = reinterpret_cast<uint8_t*>(const_cast<char*>(raw.data()));
    view.cap = view.len = raw.size();
    ok = mc_nbt::doc_parse(doc, view, false, true).ok;
  }
  ~Parsed() { mc_nbt::doc_free(doc); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  uint32_t at(const char* name) const { return at(mc_nbt::doc_root(doc), name); }
  uint32_t at(uint32_t node, const char* name) const { return mc_nbt::nbt_get(doc, node, name, std::strlen(name)); }
  std::string str(uint32_t node) const {
    uint32_t len = 0;
    const uint8_t* p = mc_nbt::nbt_str(doc, node, len);
    return std::string(reinterpret_cast<const char*>(p), len);
  }
  double f64_at(uint32_t list, uint32_t i) const {
    uint64_t bits = mc_nbt::nbt_f64(doc, mc_nbt::nbt_at(doc, list, i));
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  float f32(uint32_t node) const {
    uint32_t bits = static_cast<uint32_t>(mc_nbt::nbt_f32(doc, node));
    float v = 0;
    std::memcpy(&v, &bits, 4);
    return v;
  }
};

// gunzip through zlib, an independent decoder.
std::string gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_FINISH);
  out.resize(r == Z_STREAM_END ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

std::string gzip(const std::string& raw) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(raw.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Alice at (8.5, -60, 8.5), yaw 90, pitch 0, on the ground.
sv_state::Session& alice(Fixture& f) {
  sv_state::Session& p = f.live(0, "Alice");
  p.x = 8.5;
  p.y = -60.0;
  p.z = 8.5;
  p.yaw = 90.0f;
  p.pitch = 0.0f;
  p.on_ground = 1;
  p.uuid_hi = 0x0123456789ABCDEFull;
  p.uuid_lo = 0xFEDCBA9876543210ull;
  return p;
}

std::string document(Fixture& f, sv_state::Session& p) {
  bytes::Bytes out = bytes::bytes_new();
  sv_persist_player::write_player(f.server(), p, out);
  std::string s(reinterpret_cast<const char*>(out.data), out.len);
  bytes::bytes_free(out);
  return s;
}

int32_t item_of(Fixture& f, const char* name) {
  mc_registry::Registry reg{};
  f.server().version.ops.registry(reg);
  return mc_registry::reg_item_by_name(reg, name);
}

TEST(PlayerFile, AFreshDocumentHoldsThePlayersStateAndOwnGameMode) {
  Fixture f;
  f.server().config.game_mode = 0;
  sv_state::Session& p = alice(f);
  p.game_mode = 1;  // switched by the gamemode command: the file follows the player
  p.held_slot = 4;
  const std::string raw = document(f, p);
  ASSERT_EQ(raw.size(), 254u);
  EXPECT_EQ(raw.substr(0, 3), std::string("\x0a\x00\x00", 3));
  EXPECT_EQ(raw.back(), '\0');
  Parsed d(raw);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("DataVersion")), 3465);
  EXPECT_EQ(d.f64_at(d.at("Pos"), 0), 8.5);
  EXPECT_EQ(d.f64_at(d.at("Pos"), 1), -60.0);
  EXPECT_EQ(d.f64_at(d.at("Motion"), 2), 0.0);
  EXPECT_EQ(d.f32(mc_nbt::nbt_at(d.doc, d.at("Rotation"), 0)), 90.0f);
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("OnGround")), 1);
  EXPECT_EQ(d.str(d.at("Dimension")), "minecraft:overworld");
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("playerGameType")), 1);
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("SelectedItemSlot")), 4);
  EXPECT_EQ(d.f32(d.at("Health")), 20.0f);
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("foodLevel")), 20);
  EXPECT_EQ(mc_nbt::nbt_kind(d.doc, d.at("Inventory")), nbt::kList);
  EXPECT_EQ(mc_nbt::nbt_elem_kind(d.doc, d.at("Inventory")), nbt::kCompound);
  EXPECT_EQ(mc_nbt::nbt_count(d.doc, d.at("Inventory")), 0u);
}

TEST(PlayerFile, HotbarEntriesCarryTheRealCountAndOnlyKnownItems) {
  Fixture f;
  sv_state::Session& p = alice(f);
  const std::string empty = document(f, p);
  struct Slot {
    int32_t item, count;
    bool written;
    int32_t saved_count;
  };
  const int32_t dirt = item_of(f, "dirt"), stone = item_of(f, "stone");
  const Slot slots[9] = {
      {0, 5, false, 0},       {dirt, 0, true, 1},        {dirt, 64, true, 64},
      {1255, 1, false, 0},    {-3, 1, false, 0},         {stone, 200, true, 127},
      {1 << 30, 1, false, 0}, {stone, -4, true, 1},      {stone, 1, true, 1},
  };
  for (int i = 0; i < 9; ++i) {
    p.hotbar_items[i] = slots[i].item;
    p.hotbar_counts[i] = slots[i].count;
  }
  const std::string raw = document(f, p);
  // Every dirt entry adds 25 bytes plus "minecraft:dirt", every stone entry 25 plus "minecraft:stone".
  EXPECT_EQ(raw.size(), empty.size() + 2 * 39 + 3 * 40);
  Parsed d(raw);
  ASSERT_TRUE(d.ok);
  const uint32_t inv = d.at("Inventory");
  uint32_t e = mc_nbt::nbt_first(d.doc, inv);
  for (int i = 0; i < 9; ++i) {
    if (!slots[i].written) continue;
    ASSERT_NE(e, 0u) << "slot " << i;
    EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at(e, "Slot")), i);
    EXPECT_EQ(d.str(d.at(e, "id")), slots[i].item == dirt ? "minecraft:dirt" : "minecraft:stone");
    EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at(e, "Count")), slots[i].saved_count) << "slot " << i;
    e = mc_nbt::nbt_next(d.doc, e);
  }
  EXPECT_EQ(e, 0u);
}

TEST(PlayerFile, WritesTheUuidNamedFileAtomicallyAndOverwritesIt) {
  TempDir dir;
  Fixture f;
  Folder folder(f, dir.path);
  sv_state::Session& p = alice(f);
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  const std::string path = dir.path + "/playerdata/01234567-89ab-cdef-fedc-ba9876543210.dat";
  const std::string first = test_support::read_file(path);
  ASSERT_EQ(first.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
  EXPECT_EQ(gunzip(first), document(f, p));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  p.x = -100.25;
  p.hotbar_items[0] = item_of(f, "dirt");
  p.hotbar_counts[0] = 3;
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  EXPECT_EQ(gunzip(test_support::read_file(path)), document(f, p)) << "our own file patched = a fresh write";
  EXPECT_EQ(entries(dir.path + "/playerdata"), 1) << "no temporary file is left behind";
}

// A player file in the shape the game writes, with tags this server never
// writes and an inventory beyond the hotbar.
std::string game_file() {
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_int(b, "XpLevel", 30);
  nbt::nbt_c_float(b, "Health", 7.5f);
  nbt::nbt_c_string(b, "Dimension", "minecraft:the_nether");
  nbt::nbt_c_list_open(b, "Pos", nbt::kDouble, 3);
  for (int i = 0; i < 3; ++i) bytes::put_u64(b, 0x4059000000000000ull);  // 100.0
  nbt::nbt_c_compound_begin(b, "abilities");
  nbt::nbt_c_byte(b, "mayfly", 0);
  nbt::nbt_c_float(b, "walkSpeed", 0.1f);
  nbt::nbt_end(b);
  nbt::nbt_c_int(b, "playerGameType", 0);
  nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, 4);
  const struct {
    int8_t slot;
    const char* id;
    int8_t count;
  } entries[] = {{0, "minecraft:stone", 5}, {9, "minecraft:dirt", 10}, {100, "minecraft:iron_boots", 1},
                 {-106, "minecraft:shield", 1}};
  for (const auto& e : entries) {
    nbt::nbt_c_byte(b, "Slot", e.slot);
    nbt::nbt_c_string(b, "id", e.id);
    nbt::nbt_c_byte(b, "Count", e.count);
    nbt::nbt_end(b);
  }
  nbt::nbt_c_int(b, "DataVersion", 3120);
  nbt::nbt_c_long_array(b, "Seen", nullptr, 0);
  nbt::nbt_end(b);
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return s;
}

TEST(PlayerFile, AGameMadeFileKeepsEveryTagThisServerDoesNotWrite) {
  TempDir dir;
  Fixture f;
  Folder folder(f, dir.path);
  sv_state::Session& p = alice(f);
  p.game_mode = 1;
  p.hotbar_items[3] = item_of(f, "dirt");
  p.hotbar_counts[3] = 2;
  const std::string path = dir.path + "/playerdata/01234567-89ab-cdef-fedc-ba9876543210.dat";
  ASSERT_EQ(::mkdir((dir.path + "/playerdata").c_str(), 0755), 0);
  test_support::write_file(path, gzip(game_file()));
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));

  Parsed d(gunzip(test_support::read_file(path)));
  ASSERT_TRUE(d.ok);
  // Kept as the game wrote them.
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("XpLevel")), 30);
  EXPECT_EQ(d.f32(d.at("Health")), 7.5f);
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("DataVersion")), 3120);
  EXPECT_EQ(d.f32(d.at(d.at("abilities"), "walkSpeed")), 0.1f);
  EXPECT_EQ(mc_nbt::nbt_kind(d.doc, d.at("Seen")), nbt::kLongArray);
  // Patched from the session.
  EXPECT_EQ(d.f64_at(d.at("Pos"), 0), 8.5);
  EXPECT_EQ(d.str(d.at("Dimension")), "minecraft:overworld");
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("playerGameType")), 1);
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("SelectedItemSlot")), 0);
  EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at("foodLevel")), 20) << "a tag the file lacked is added";
  // The hotbar comes from the session, the rest of the inventory survives.
  const uint32_t inv = d.at("Inventory");
  ASSERT_EQ(mc_nbt::nbt_count(d.doc, inv), 4u);
  const struct {
    int64_t slot;
    const char* id;
    int64_t count;
  } want[] = {{3, "minecraft:dirt", 2}, {9, "minecraft:dirt", 10}, {100, "minecraft:iron_boots", 1},
              {-106, "minecraft:shield", 1}};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t e = mc_nbt::nbt_at(d.doc, inv, i);
    EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at(e, "Slot")), want[i].slot);
    EXPECT_EQ(d.str(d.at(e, "id")), want[i].id);
    EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at(e, "Count")), want[i].count);
  }
  // The game's tag order stays.
  uint32_t first = mc_nbt::nbt_first(d.doc, mc_nbt::doc_root(d.doc));
  uint32_t len = 0;
  const uint8_t* name = mc_nbt::nbt_name(d.doc, first, len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), len), "XpLevel");
}

TEST(PlayerFile, AnUnreadableFileIsLeftAloneAGarbledOneReplaced) {
  TempDir dir;
  Fixture f;
  Folder folder(f, dir.path);
  sv_state::Session& p = alice(f);
  const std::string path = dir.path + "/playerdata/01234567-89ab-cdef-fedc-ba9876543210.dat";
  ASSERT_EQ(::mkdir((dir.path + "/playerdata").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // a folder where the file should be cannot be read
  EXPECT_FALSE(sv_persist_player::persist_player(f.server(), p));
  ASSERT_EQ(::rmdir(path.c_str()), 0);

  for (const std::string& garbage : {std::string("not nbt"), gzip("\x08\x00\x00\x00\x01x"), std::string("\x1f\x8b")}) {
    test_support::write_file(path, garbage);
    ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
    EXPECT_EQ(gunzip(test_support::read_file(path)), document(f, p));
  }

  // No folder can be made: nothing written, false.
  Fixture g;
  Folder bad(g, dir.path + "/playerdata/01234567-89ab-cdef-fedc-ba9876543210.dat");
  EXPECT_FALSE(sv_persist_player::persist_player(g.server(), alice(g)));
}

}  // namespace
