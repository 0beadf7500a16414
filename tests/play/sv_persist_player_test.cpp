#include "play/sv_persist_player.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/player_files.h"
#include "codecs/textbuf.h"
#include "ent_fixture.h"
#include "play/ent_inv.h"
#include "play/item_tag.h"
#include "play/sv_dig.h"
#include "play/sv_join_v763.h"
#include "play/sv_window.h"
#include "play_fixture.h"
#include "newer_player_file.h"
#include "player_file.h"
#include "tests/support/server_proc.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"

namespace {

using mc_version::SemId;
using play_fixture::Fixture;
using player_file::compound_payload;
using player_file::Entry;
using player_file::file_with;
using player_file::gunzip;
using player_file::gzip;
using player_file::hex;
using player_file::Parsed;
using player_file::JavaTexts;
using player_file::named;
using player_file::newer_game_file;
using player_file::sized_payload;
using player_file::tag_of;
using player_file::tagged_file;
using player_file::window_of;
using player_file::window_tag;
using player_file::file_slots;
using player_file::TagEntry;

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

// A world folder with an empty playerdata folder in it; `path` is Alice's
// file there.
struct World {
  TempDir dir;
  Fixture f;
  Folder folder{f, dir.path};
  std::string path = dir.path + "/playerdata/01234567-89ab-cdef-fedc-ba9876543210.dat";
  World() { ::mkdir((dir.path + "/playerdata").c_str(), 0755); }
};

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

// Each kept slot of every kind is written under the file's Slot number
// for it, in the game's order (hotbar, main inventory, armour from feet to
// head, off hand) whatever the window's order, with its real count held to
// 1..127, and only when its item is a named entry of the item table.
TEST(PlayerFile, InventoryEntriesCarryTheFilesSlotTheRealCountAndOnlyKnownItems) {
  Fixture f;
  sv_state::Session& p = alice(f);
  const std::string empty = document(f, p);
  struct Slot {
    int32_t window, item, count;
    int64_t file_slot;  // the entry's Slot; 0 when nothing is written
    int32_t saved_count;
  };
  const int32_t dirt = item_of(f, "dirt"), stone = item_of(f, "stone");
  // In the order the file lists them; the window's order differs. The
  // crafting grid (window 1-4) is never written.
  const Slot slots[] = {
      {2, dirt, 1, 0, 0},         {36, 0, 5, 0, 0},           {37, dirt, 0, 1, 1},          {44, stone, 1, 8, 1},
      {9, dirt, 64, 9, 64},       {35, 1255, 1, 0, 0},          {30, stone, 200, 30, 127},
      {8, stone, -4, 100, 1},     {5, -3, 1, 0, 0},             {6, dirt, 2, 102, 2},
      {7, 1 << 30, 1, 0, 0},      {45, stone, 3, -106, 3},
  };
  for (const Slot& s : slots) {
    p.inv.items[s.window] = s.item;
    p.inv.counts[s.window] = s.count;
  }
  const std::string raw = document(f, p);
  // Every dirt entry adds 25 bytes plus "minecraft:dirt", every stone entry 25 plus "minecraft:stone".
  EXPECT_EQ(raw.size(), empty.size() + 3 * 39 + 4 * 40);
  Parsed d(raw);
  ASSERT_TRUE(d.ok);
  const uint32_t inv = d.at("Inventory");
  uint32_t e = mc_nbt::nbt_first(d.doc, inv);
  for (const Slot& s : slots) {
    if (s.file_slot == 0) continue;
    ASSERT_NE(e, 0u) << "window slot " << s.window;
    EXPECT_EQ(mc_nbt::nbt_kind(d.doc, d.at(e, "Slot")), nbt::kByte) << "window slot " << s.window;
    EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at(e, "Slot")), s.file_slot) << "window slot " << s.window;
    EXPECT_EQ(d.str(d.at(e, "id")), s.item == dirt ? "minecraft:dirt" : "minecraft:stone");
    EXPECT_EQ(mc_nbt::nbt_i64(d.doc, d.at(e, "Count")), s.saved_count) << "window slot " << s.window;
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
  p.inv.items[sv_inventory::hotbar_slot(0)] = item_of(f, "dirt");
  p.inv.counts[sv_inventory::hotbar_slot(0)] = 3;
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  EXPECT_EQ(gunzip(test_support::read_file(path)), document(f, p)) << "our own file patched = a fresh write";
  EXPECT_EQ(entries(dir.path + "/playerdata"), 1) << "no temporary file is left behind";
}

// A player file in the shape the game writes, with tags this server never
// writes and stacks in the hotbar, the main inventory, the armour and the
// off hand.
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
  World w;
  Fixture& f = w.f;
  const std::string& path = w.path;
  sv_state::Session& p = alice(f);
  p.game_mode = 1;
  test_support::write_file(path, gzip(game_file()));
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));  // the join
  p.inv.items[sv_inventory::hotbar_slot(3)] = item_of(f, "dirt");
  p.inv.counts[sv_inventory::hotbar_slot(3)] = 2;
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
  // The inventory comes from the session: the slots the join left as they
  // were keep their entries, the new stack is added in the game's order.
  const uint32_t inv = d.at("Inventory");
  ASSERT_EQ(mc_nbt::nbt_count(d.doc, inv), 5u);
  const struct {
    int64_t slot;
    const char* id;
    int64_t count;
  } want[] = {{0, "minecraft:stone", 5}, {3, "minecraft:dirt", 2}, {9, "minecraft:dirt", 10},
              {100, "minecraft:iron_boots", 1}, {-106, "minecraft:shield", 1}};
  for (uint32_t i = 0; i < 5; ++i) {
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

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every slot of the window empty.
bool inventory_empty(const sv_state::Session& p) {
  for (int32_t k = 0; k < sv_inventory::kSlots; ++k) {
    if (p.inv.items[k] != 0 || p.inv.counts[k] != 0) return false;
  }
  return true;
}

TEST(PlayerFile, AFileThatCannotBeReadOrParsedIsNeverReplaced) {
  World w;
  Fixture& f = w.f;
  const std::string& path = w.path;
  sv_state::Session& p = alice(f);
  p.inv.items[sv_inventory::hotbar_slot(0)] = item_of(f, "dirt");
  p.inv.counts[sv_inventory::hotbar_slot(0)] = 1;
  const std::string game = gzip(game_file());
  struct Row {
    const char* what;
    std::string content;
  };
  const Row rows[] = {
      {"gzip member and trailing bytes", game + "xyz"},
      {"two gzip members", game + gzip(std::string("\x0a\x00\x00\x00", 4))},
      {"plain NBT and a trailing byte", game_file() + std::string(1, '\0')},
      {"not NBT", "not nbt"},
      {"a string root", gzip(std::string("\x08\x00\x00\x00\x01x", 6))},
      {"a cut gzip header", "\x1f\x8b"},
      {"an empty file", ""},
  };
  sv_state::Session& joining = f.live(1, "Alice");
  joining.uuid_hi = p.uuid_hi;
  joining.uuid_lo = p.uuid_lo;
  for (const Row& r : rows) {
    test_support::write_file(path, r.content);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sv_persist_player::persist_player(f.server(), p)) << r.what;
    EXPECT_FALSE(sv_persist_player::load_inventory(f.server(), joining)) << r.what;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(inventory_empty(joining)) << r.what;
    EXPECT_EQ(joining.inv.reserved, 0u) << r.what;
    EXPECT_EQ(test_support::read_file(path), r.content) << r.what;
    const std::string warn = "WARN]: Could not read the player data file " + path + ": the file is left as it is\n";
    EXPECT_EQ(occurrences(out, warn), 2) << r.what << ": " << out;
    EXPECT_EQ(entries(w.dir.path + "/playerdata"), 1) << r.what;
  }

  // A folder where the file should be cannot be read either.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(sv_persist_player::persist_player(f.server(), p));
  EXPECT_FALSE(sv_persist_player::load_inventory(f.server(), p));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not read the player data file " + path), std::string::npos);
  ASSERT_EQ(::rmdir(path.c_str()), 0);

  // No file: nothing to read, and the first save makes it.
  sv_state::Session& fresh = f.live(2, "Alice");
  fresh.uuid_hi = p.uuid_hi;
  fresh.uuid_lo = p.uuid_lo;
  EXPECT_TRUE(sv_persist_player::load_inventory(f.server(), fresh));
  EXPECT_TRUE(inventory_empty(fresh));
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  EXPECT_EQ(gunzip(test_support::read_file(path)), document(f, p));

  // No folder can be made: nothing written, false.
  Fixture g;
  Folder bad(g, path);
  EXPECT_FALSE(sv_persist_player::persist_player(g.server(), alice(g)));
}

// A file's Inventory as the game, and hands, may write it: entries for
// every kind of slot, entries a slot cannot show, two entries for one slot
// (the last one counts) and entries that name no slot.
std::vector<Entry> all_entries() {
  Entry sword{0, "minecraft:diamond_sword", 1}, helmet{103, "minecraft:golden_helmet", 1};
  sword.damage = helmet.damage = true;
  return {
      sword,
      {1, "minecraft:dirt", 64},
      {2, "minecraft:not_an_item", 3},
      {3, "diamond", 2},  // no namespace: not as the game writes it
      {4, "minecraft:air", 1},
      {5, "minecraft:stone", 0},
      {5, "minecraft:stone", 1, false, false, false, true},
      {6, "minecraft:stone", 300, false, true},
      {6, "", 1, false, false, true},
      {7, "minecraft:stone", 300, true, true},
      {8, "minecraft:dirt", 1},
      {8, "minecraft:ender_pearl", 9},
      {9, "minecraft:dirt", 10},
      {100, "minecraft:iron_boots", 1},
      {-106, "minecraft:shield", 1},
      {9, "minecraft:stone", 2, true},  // main slot 9 again, Slot a short
      helmet,
      {35, "minecraft:not_an_item", 1},
      {101, "minecraft:air", 1},
      {36, "minecraft:stone", 4},   // no slot: the file numbers hotbar slot 0 as 0
      {104, "minecraft:stone", 4},  // no slot: past the armour
      {-1, "minecraft:stone", 4},
  };
}

// The stack the join takes from all_entries for each window slot that
// holds one (every other slot stays empty), and the slots it reserves.
struct Taken {
  int32_t window;
  const char* item;
  int32_t count;
};
const Taken kTaken[] = {
    {36, "diamond_sword", 1}, {37, "dirt", 64},   {43, "stone", 127},        {44, "ender_pearl", 9},
    {9, "stone", 2},          {8, "iron_boots", 1}, {45, "shield", 1},       {5, "golden_helmet", 1},
};
constexpr int32_t kReservedSlots[] = {38, 39, 41, 42, 35};

TEST(PlayerFile, TheJoinTakesEverySlotAsTheGameWroteIt) {
  World w;
  Fixture& f = w.f;
  test_support::write_file(w.path, gzip(file_with(all_entries())));
  sv_state::Session& p = alice(f);
  p.game_mode = 1;
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
  int32_t items[sv_inventory::kSlots] = {}, counts[sv_inventory::kSlots] = {};
  for (const Taken& t : kTaken) {
    items[t.window] = item_of(f, t.item);
    counts[t.window] = t.count;
  }
  uint64_t reserved = 0;
  for (const int32_t k : kReservedSlots) reserved |= uint64_t{1} << k;
  for (int32_t k = 0; k < sv_inventory::kSlots; ++k) {
    EXPECT_EQ(p.inv.items[k], items[k]) << "window slot " << k;
    EXPECT_EQ(p.inv.counts[k], counts[k]) << "window slot " << k;
  }
  EXPECT_EQ(p.inv.reserved, reserved);
  EXPECT_TRUE(tag_of(p, 0) == compound_payload([](bytes::Bytes& b) { nbt::nbt_c_int(b, "Damage", 5); }));
  // Position, game mode and held slot are not read.
  EXPECT_EQ(p.x, 8.5);
  EXPECT_EQ(p.game_mode, 1);
  EXPECT_EQ(p.held_slot, 0);
}

// The Inventory entries of a saved file as SNBT texts, in order.
std::vector<std::string> saved_entries(const std::string& path) {
  Parsed d(gunzip(test_support::read_file(path)));
  std::vector<std::string> out;
  if (!d.ok) return out;
  const uint32_t inv = d.at("Inventory");
  for (uint32_t e = mc_nbt::nbt_first(d.doc, inv); e != 0; e = mc_nbt::nbt_next(d.doc, e)) {
    textbuf::Buf text;
    mc_nbt::snbt_node(d.doc, e, text);
    out.emplace_back(textbuf::buf_view(text));
    textbuf::buf_free(text);
  }
  return out;
}

TEST(PlayerFile, ASaveKeepsTheEntryOfEverySlotTheJoinLeftAsItWas) {
  World w;
  Fixture& f = w.f;
  const std::string& path = w.path;
  test_support::write_file(path, gzip(file_with(all_entries())));
  sv_state::Session& p = alice(f);
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
  // The player places one dirt of hotbar slot 1, picks up stone into slot
  // 4, puts stone into main slot 10 and takes his boots off.
  p.inv.counts[sv_inventory::hotbar_slot(1)] = 63;
  p.inv.items[sv_inventory::hotbar_slot(4)] = item_of(f, "stone");
  p.inv.counts[sv_inventory::hotbar_slot(4)] = 2;
  p.inv.items[10] = item_of(f, "stone");
  p.inv.counts[10] = 3;
  p.inv.items[8] = p.inv.counts[8] = 0;
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  // In the game's order of slots; the entries that name no slot last.
  const std::vector<std::string> want = {
      "{\"Slot\":0b,\"id\":\"minecraft:diamond_sword\",\"Count\":1b,\"tag\":{\"Damage\":5}}",  // unchanged: kept with its tag
      "{\"Slot\":1b,\"id\":\"minecraft:dirt\",\"Count\":63b}",
      "{\"Slot\":2b,\"id\":\"minecraft:not_an_item\",\"Count\":3b}",  // never taken, slot still empty: kept
      "{\"Slot\":3b,\"id\":\"diamond\",\"Count\":2b}",
      "{\"Slot\":4b,\"id\":\"minecraft:stone\",\"Count\":2b}",  // filled since: the air entry gives way
      // Slots holding what their entries gave keep every entry naming them.
      "{\"Slot\":5b,\"id\":\"minecraft:stone\",\"Count\":0b}",
      "{\"Slot\":5b,\"id\":\"minecraft:stone\"}",
      "{\"Slot\":6b,\"id\":\"minecraft:stone\",\"Count\":300s}",
      "{\"Slot\":6b,\"id\":1,\"Count\":1b}",
      "{\"Slot\":7s,\"id\":\"minecraft:stone\",\"Count\":300s}",
      "{\"Slot\":8b,\"id\":\"minecraft:dirt\",\"Count\":1b}",
      "{\"Slot\":8b,\"id\":\"minecraft:ender_pearl\",\"Count\":9b}",
      "{\"Slot\":9b,\"id\":\"minecraft:dirt\",\"Count\":10b}",
      "{\"Slot\":9s,\"id\":\"minecraft:stone\",\"Count\":2b}",
      "{\"Slot\":10b,\"id\":\"minecraft:stone\",\"Count\":3b}",
      "{\"Slot\":35b,\"id\":\"minecraft:not_an_item\",\"Count\":1b}",
      // The boots (Slot 100) are gone.
      "{\"Slot\":101b,\"id\":\"minecraft:air\",\"Count\":1b}",
      "{\"Slot\":103b,\"id\":\"minecraft:golden_helmet\",\"Count\":1b,\"tag\":{\"Damage\":5}}",
      "{\"Slot\":-106b,\"id\":\"minecraft:shield\",\"Count\":1b}",
      "{\"Slot\":36b,\"id\":\"minecraft:stone\",\"Count\":4b}",
      "{\"Slot\":104b,\"id\":\"minecraft:stone\",\"Count\":4b}",
      "{\"Slot\":-1b,\"id\":\"minecraft:stone\",\"Count\":4b}",
  };
  EXPECT_EQ(saved_entries(path), want);

  // A second save with every slot emptied writes no entry at all for the
  // slots it held (every entry naming hotbar slot 8 or main slot 9 goes),
  // and keeps those it never took and those that name no slot.
  for (int32_t k = 0; k < sv_inventory::kSlots; ++k) p.inv.items[k] = p.inv.counts[k] = 0;
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  const std::vector<std::string> emptied = {
      "{\"Slot\":2b,\"id\":\"minecraft:not_an_item\",\"Count\":3b}", "{\"Slot\":3b,\"id\":\"diamond\",\"Count\":2b}",
      "{\"Slot\":5b,\"id\":\"minecraft:stone\",\"Count\":0b}",    "{\"Slot\":5b,\"id\":\"minecraft:stone\"}",
      "{\"Slot\":6b,\"id\":\"minecraft:stone\",\"Count\":300s}",   "{\"Slot\":6b,\"id\":1,\"Count\":1b}",
      "{\"Slot\":35b,\"id\":\"minecraft:not_an_item\",\"Count\":1b}",
      "{\"Slot\":101b,\"id\":\"minecraft:air\",\"Count\":1b}",
      "{\"Slot\":36b,\"id\":\"minecraft:stone\",\"Count\":4b}",
      "{\"Slot\":104b,\"id\":\"minecraft:stone\",\"Count\":4b}",
      "{\"Slot\":-1b,\"id\":\"minecraft:stone\",\"Count\":4b}",
  };
  EXPECT_EQ(saved_entries(path), emptied);
}

// ---- item tags ----

// {Damage, Enchantments:[sharpness 5, unbreaking 3], display:{Name}}, as
// the game tags a worn, enchanted, renamed sword.
std::string enchanted(int32_t damage) {
  return compound_payload([damage](bytes::Bytes& b) {
    nbt::nbt_c_int(b, "Damage", damage);
    nbt::nbt_c_list_open(b, "Enchantments", nbt::kCompound, 2);
    for (const auto& [id, lvl] : {std::pair{"minecraft:sharpness", 5}, std::pair{"minecraft:unbreaking", 3}}) {
      nbt::nbt_c_string(b, "id", id);
      nbt::nbt_c_short(b, "lvl", static_cast<int16_t>(lvl));
      nbt::nbt_end(b);
    }
    nbt::nbt_c_compound_begin(b, "display");
    nbt::nbt_c_string(b, "Name", "{\"text\":\"Edge\"}");
    nbt::nbt_end(b);
  });
}

// A hotbar slot's entries in the file, what the join gives the slot, what
// the player then does with it, and which entries a save writes for it.
enum class Then { nothing, place_five, place_one, move_to_slot_5 };
struct TagRow {
  const char* what;
  std::vector<TagEntry> entries;
  const char* item;  // after the join; nullptr: the slot stays empty
  int32_t count;
  std::string tag;
  Then then;
};

TEST(PlayerFile, ItemTagsSurviveTheJoinACountChangeACreativeMoveAndEveryEntryLeftAlone) {
  const std::string sword = enchanted(12), netherite = enchanted(40), dirt = named("{\"text\":\"Named dirt\"}");
  const std::vector<TagRow> rows = {
      {"join, untouched", {{0, "minecraft:diamond_sword", 1, sword}}, "diamond_sword", 1, sword, Then::nothing},
      {"count change", {{1, "minecraft:dirt", 64, dirt}}, "dirt", 64, dirt, Then::place_five},
      {"creative move", {{2, "minecraft:netherite_sword", 1, netherite}}, "netherite_sword", 1, netherite,
       Then::move_to_slot_5},
      {"two entries for one slot, untouched",
       {{3, "minecraft:dirt", 1, named("\"A\"")}, {3, "minecraft:stone", 2, ""}}, "stone", 2, "", Then::nothing},
      {"an untouched entry", {{4, "minecraft:golden_apple", 3, named("\"Lunch\"")}}, "golden_apple", 3,
       named("\"Lunch\""), Then::nothing},
      {"a tag over the bound", {{6, "minecraft:written_book", 1, sized_payload(item_tag::kMaxPayload + 1)}}, nullptr, 0, "",
       Then::nothing},
      {"a tag at the bound", {{7, "minecraft:writable_book", 1, sized_payload(item_tag::kMaxPayload)}}, "writable_book", 1,
       sized_payload(item_tag::kMaxPayload), Then::nothing},
      {"two entries for one slot, changed", {{8, "minecraft:dirt", 1, dirt}, {8, "minecraft:stone", 2, ""}}, "stone",
       2, "", Then::place_one},
  };
  std::vector<TagEntry> entries;
  for (const TagRow& r : rows) entries.insert(entries.end(), r.entries.begin(), r.entries.end());
  entries.push_back({9, "minecraft:dirt", 10, dirt});  // main slot 9, left alone
  World w;
  Fixture& f = w.f;
  test_support::write_file(w.path, gzip(tagged_file(entries)));
  const std::vector<std::string> before = saved_entries(w.path);
  sv_state::Session& p = alice(f);
  p.game_mode = 1;
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));

  for (const TagRow& r : rows) {
    const int i = r.entries[0].slot;
    EXPECT_EQ(p.inv.items[sv_inventory::hotbar_slot(i)], r.item != nullptr ? item_of(f, r.item) : 0) << r.what;
    EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(i)], r.count) << r.what;
    EXPECT_TRUE(tag_of(p, i) == r.tag) << r.what;
    switch (r.then) {
      case Then::nothing: break;
      case Then::place_five: p.inv.counts[sv_inventory::hotbar_slot(i)] -= 5; break;  // as five places leave it
      case Then::place_one: p.inv.counts[sv_inventory::hotbar_slot(i)] -= 1; break;
      case Then::move_to_slot_5: {
        // The game's client empties the old slot and fills the new one with
        // the stack it was sent, tag included.
        const std::string vals[] = {
            "slot=" + std::to_string(36 + i) + "\nitem.present=false\n",
            "slot=41\nitem.present=true\nitem.itemId=" + std::to_string(p.inv.items[sv_inventory::hotbar_slot(i)]) +
                "\nitem.itemCount=1\nitem.nbtData=hex:0a0000" + hex(r.tag) + "\n"};
        for (const std::string& v : vals) {
          play_fixture::Body body;
          ASSERT_TRUE(f.packet(SemId::play_toServer_set_creative_slot, v, body)) << v;
          ASSERT_TRUE(sv_dig::dig_handle(f.server(), p, f.id_of(SemId::play_toServer_set_creative_slot), body.b));
        }
        break;
      }
    }
  }
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));

  // Entries of the file as it was, and the fresh ones of the changed slots.
  auto recount = [](std::string entry, const std::string& from, const std::string& to) {
    return entry.replace(entry.find(from), from.size(), to);
  };
  const std::vector<std::string> want = {
      before[0],                                        // the sword as it was
      recount(before[1], "\"Count\":64b", "\"Count\":59b"),  // 59 dirt, still named
      before[3], before[4],                             // both entries of slot 3
      before[5],                                        // the golden apple
      recount(before[2], "\"Slot\":2b", "\"Slot\":5b"),     // the moved sword, damage and enchantments
      before[6], before[7],                             // the books, held or not
      "{\"Slot\":8b,\"id\":\"minecraft:stone\",\"Count\":1b}",  // one fresh entry for slot 8
      before[10],
  };
  const std::vector<std::string> saved = saved_entries(w.path);
  ASSERT_EQ(saved.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(saved[k] == want[k]) << k << ": " << saved[k].substr(0, 300);
  // A second save finds every slot as its entries give it: the same file.
  const std::string first = test_support::read_file(w.path);
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  EXPECT_TRUE(test_support::read_file(w.path) == first);
}

// A file the game would read as any other: its first root entry nests 300
// levels deep (deeper than a tag may, as a mod's data may), and its
// inventory entries write their fields in orders of their own, "Sict"
// standing for Slot, id, Count, tag. The join judges every tag for its slot
// as in the game's order, whatever came before it in the file and whatever
// the kind of slot: each stack comes with its tag, a tag over the bound
// leaves its slot empty and closed, and a save keeps every entry byte for
// byte.
TEST(PlayerFile, AnInventoryTagIsJudgedWhateverItsFieldsOrderAndWhateverLiesDeepBeforeIt) {
  struct Row {
    const char* order;
    int8_t slot;
    int32_t window;
    const char* id;
    std::string tag;
    bool shown;  // false: the slot stays empty and closed
  };
  const std::string sword = enchanted(7), book = sized_payload(item_tag::kMaxPayload + 1);
  const std::vector<Row> rows = {
      {"Sict", 0, 36, "minecraft:diamond_sword", sword, true},
      {"tSic", 1, 37, "minecraft:diamond_sword", sword, true},
      {"itcS", 2, 38, "minecraft:golden_apple", named("\"Lunch\""), true},
      {"tSic", 3, 39, "minecraft:written_book", book, false},
      {"ctiS", 9, 9, "minecraft:diamond_sword", sword, true},
      {"tcSi", 20, 20, "minecraft:written_book", book, false},
      {"tiSc", 102, 6, "minecraft:diamond_chestplate", sword, true},
      {"ticS", 103, 5, "minecraft:written_book", book, false},
      {"Stci", -106, 45, "minecraft:shield", named("\"Guard\""), true},
  };
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_compound_begin(b, "Deep");
  for (int i = 1; i < 300; ++i) nbt::nbt_c_compound_begin(b, "c");
  for (int i = 0; i < 300; ++i) nbt::nbt_end(b);
  nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, static_cast<int32_t>(rows.size()));
  for (const Row& r : rows) {
    for (const char* field = r.order; *field != '\0'; ++field) {
      switch (*field) {
        case 'S': nbt::nbt_c_byte(b, "Slot", r.slot); break;
        case 'i': nbt::nbt_c_string(b, "id", r.id); break;
        case 'c': nbt::nbt_c_byte(b, "Count", 1); break;
        default:
          nbt::nbt_c_compound_begin(b, "tag");
          bytes::put_text(b, r.tag);
          break;
      }
    }
    nbt::nbt_end(b);
  }
  nbt::nbt_end(b);
  World w;
  Fixture& f = w.f;
  test_support::write_file(w.path, gzip(std::string(reinterpret_cast<const char*>(b.data), b.len)));
  bytes::bytes_free(b);
  const std::vector<std::string> before = saved_entries(w.path);
  ASSERT_EQ(before.size(), rows.size());
  sv_state::Session& p = alice(f);
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.order) + " window slot " + std::to_string(r.window));
    EXPECT_EQ(p.inv.items[r.window], r.shown ? item_of(f, r.id + 10) : 0);  // the id without "minecraft:"
    EXPECT_TRUE(window_tag(p, r.window) == (r.shown ? r.tag : ""));
    EXPECT_EQ((p.inv.reserved >> r.window) & 1, r.shown ? 0u : 1u);
  }
  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  EXPECT_TRUE(saved_entries(w.path) == before);
}

// A written book whose tag is over the bound a slot holds is kept in the
// file but not taken at join, so the player sees the slot empty. Pickup
// fills other slots, never that one, and every save keeps the book; a slot
// whose entry is nothing the game loads either (air) takes pickup as usual.
TEST(PlayerFile, PickupNeverFillsASlotWhoseEntryHoldsATagTooLargeToTake) {
  const std::string pages = sized_payload(item_tag::kMaxPayload + 1);
  const std::vector<TagEntry> entries = {
      {0, "minecraft:written_book", 1, pages},
      {1, "minecraft:air", 1, ""},
      {4, "minecraft:dirt", 64, ""},
  };
  // The world of World, with the entity table pickup reads stack sizes from.
  TempDir dir;
  ent_fixture::EntFixture f;
  Folder folder{f, dir.path};
  ::mkdir((dir.path + "/playerdata").c_str(), 0755);
  const std::string path = dir.path + "/playerdata/01234567-89ab-cdef-fedc-ba9876543210.dat";
  test_support::write_file(path, gzip(tagged_file(entries)));
  const std::vector<std::string> before = saved_entries(path);
  sv_state::Session& p = alice(f);
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
  EXPECT_EQ(p.inv.items[sv_inventory::hotbar_slot(0)], 0);

  // 65 cobblestone: a full stack into slot 1, the last one into slot 2.
  const int32_t cobble = item_of(f, "cobblestone");
  ASSERT_EQ(ent_inv::inv_add(f.server(), p, cobble, 65), 65);
  const int32_t* items = p.inv.items + sv_inventory::hotbar_slot(0);
  const int32_t* counts = p.inv.counts + sv_inventory::hotbar_slot(0);
  EXPECT_EQ(std::vector<int32_t>(items, items + 3), (std::vector<int32_t>{0, cobble, cobble}));
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), (std::vector<int32_t>{0, 64, 1}));

  ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
  const std::vector<std::string> saved = saved_entries(path);
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_TRUE(saved[0] == before[0]) << saved[0].substr(0, 200);  // the book, as it was
  EXPECT_EQ(saved[1], "{\"Slot\":1b,\"id\":\"minecraft:cobblestone\",\"Count\":64b}");
  EXPECT_EQ(saved[2], "{\"Slot\":2b,\"id\":\"minecraft:cobblestone\",\"Count\":1b}");
  EXPECT_EQ(saved[3], before[2]);

  // A session that joins again after the save finds the same.
  sv_state::Session& q = f.live(1, "Alice");
  q.uuid_hi = p.uuid_hi;
  q.uuid_lo = p.uuid_lo;
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), q));
  ASSERT_EQ(ent_inv::inv_add(f.server(), q, cobble, 1), 1);
  EXPECT_EQ(q.inv.items[sv_inventory::hotbar_slot(0)], 0);
  EXPECT_EQ(q.inv.counts[sv_inventory::hotbar_slot(2)], 2);
}

// ---- slots the server cannot show ----

// What the client sees after a creative set_slot of window slot `window`:
// the set_slot packets sent back.
std::vector<std::string> creative_set(Fixture& f, sv_state::Session& p, int32_t window, int32_t item, int32_t count,
                                      const std::string& tag) {
  const std::string v = "slot=" + std::to_string(window) + "\nitem.present=true\nitem.itemId=" +
                        std::to_string(item) + "\nitem.itemCount=" + std::to_string(count) + "\nitem.nbtData=hex:" +
                        (tag.empty() ? std::string("00") : "0a0000" + hex(tag)) + "\n";
  play_fixture::Body body;
  EXPECT_TRUE(f.packet(SemId::play_toServer_set_creative_slot, v, body)) << v;
  EXPECT_TRUE(sv_dig::dig_handle(f.server(), p, f.id_of(SemId::play_toServer_set_creative_slot), body.b));
  sv_window::window_answer_all(f.server());  // the tick's answers
  return f.sent_of(0, "set_slot");
}

// A 1.20.1 file whose inventory holds, in the game's order of slots: in
// the hotbar, 0 a written book whose tag is over the bound, 1 a sword in a
// newer game's item form {Slot, id, count, components}, 2 an id the
// registry does not know, 3 a named sword, 4 air; in the main inventory, 9
// a named sword and 20 a book over the bound; in the armour, air on the
// feet (100), leggings whose tag is over the bound (101), an unknown id on
// the head (103); in the off hand (-106) a shield in the newer form.
std::string unshown_file() {
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_int(b, "DataVersion", sv_persist_player::kDataVersion);
  nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, 11);
  auto old_form = [&b](int8_t slot, const char* id, const std::string& tag) {
    nbt::nbt_c_byte(b, "Slot", slot);
    nbt::nbt_c_string(b, "id", id);
    nbt::nbt_c_byte(b, "Count", 1);
    if (!tag.empty()) {
      nbt::nbt_c_compound_begin(b, "tag");
      bytes::put_text(b, tag);
    }
    nbt::nbt_end(b);
  };
  auto newer_form = [&b](int8_t slot, const char* id) {
    nbt::nbt_c_byte(b, "Slot", slot);
    nbt::nbt_c_string(b, "id", id);
    nbt::nbt_c_int(b, "count", 1);
    nbt::nbt_c_compound_begin(b, "components");
    nbt::nbt_c_int(b, "minecraft:damage", 5);
    nbt::nbt_end(b);
    nbt::nbt_end(b);
  };
  const std::string over = sized_payload(item_tag::kMaxPayload + 1);
  old_form(0, "minecraft:written_book", over);
  newer_form(1, "minecraft:diamond_sword");
  old_form(2, "minecraft:not_an_item", "");
  old_form(3, "minecraft:diamond_sword", named("\"Old\""));
  old_form(4, "minecraft:air", "");
  old_form(9, "minecraft:diamond_sword", named("\"Old\""));
  old_form(20, "minecraft:written_book", over);
  old_form(100, "minecraft:air", "");
  old_form(101, "minecraft:diamond_leggings", over);
  old_form(103, "minecraft:not_an_item", "");
  newer_form(-106, "minecraft:shield");
  nbt::nbt_end(b);
  std::string out(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return out;
}

// World with the entity table, whose sinks report inventory slots (pickup,
// a refused creative set).
struct EntWorld {
  TempDir dir;
  ent_fixture::EntFixture f;
  Folder folder{f, dir.path};
  std::string path = dir.path + "/playerdata/01234567-89ab-cdef-fedc-ba9876543210.dat";
  EntWorld() { ::mkdir((dir.path + "/playerdata").c_str(), 0755); }
};

// A slot of any kind left empty by an entry the server cannot show (a tag
// over the bound, a newer game's item form, an unknown id) is closed to
// pickup and to a creative set, which the game's pick-block sends for an
// empty slot: the set is refused, the client's slot is put back empty, and
// every save keeps the entry as it was. A slot whose stack is shown, or
// whose entry is air, takes the set as before.
TEST(PlayerFile, ACreativeSetIntoASlotWhoseEntryCannotBeShownIsRefusedAndTheEntryKept) {
  EntWorld w;
  ent_fixture::EntFixture& f = w.f;
  const std::string& path = w.path;
  test_support::write_file(path, gzip(unshown_file()));
  const std::vector<std::string> before = saved_entries(path);
  ASSERT_EQ(before.size(), 11u);
  sv_state::Session& p = alice(f);
  p.game_mode = 1;
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
  f.sent(0);

  // One picked-up stone passes over the three unshown slots and the sword
  // for the slot of air.
  const int32_t stone = item_of(f, "stone"), dirt = item_of(f, "dirt"), sword = item_of(f, "diamond_sword");
  ASSERT_EQ(ent_inv::inv_add(f.server(), p, stone, 1), 1);
  EXPECT_EQ(p.inv.items[sv_inventory::hotbar_slot(4)], stone);
  f.sent(0);

  // In the order of the file's entries.
  struct Row {
    const char* what;
    int32_t file_slot, window;
    bool refused;
  };
  const Row rows[] = {
      {"hotbar: a tag over the bound", 0, 36, true},
      {"hotbar: a newer game's item form", 1, 37, true},
      {"hotbar: an unknown id", 2, 38, true},
      {"hotbar: a shown stack", 3, 39, false},
      {"hotbar: air", 4, 40, false},
      {"main: a shown stack", 9, 9, false},
      {"main: a tag over the bound", 20, 20, true},
      {"feet: air", 100, 8, false},
      {"legs: a tag over the bound", 101, 7, true},
      {"head: an unknown id", 103, 5, true},
      {"off hand: a newer game's item form", -106, 45, true},
  };
  const std::string renamed = named("\"New\"");
  uint64_t reserved = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.refused) reserved |= uint64_t{1} << r.window;
    const std::vector<std::string> back = creative_set(f, p, r.window, sword, 1, renamed);
    if (r.refused) {
      EXPECT_EQ(back, std::vector<std::string>{"windowId=0\nstateId=0\nslot=" + std::to_string(r.window) +
                                               "\nitem.present=false\n"});
      EXPECT_EQ(p.inv.items[r.window], 0);
    } else {
      EXPECT_EQ(back, std::vector<std::string>{"windowId=0\nstateId=0\nslot=" + std::to_string(r.window) +
                                               "\nitem.present=true\nitem.itemId=" + std::to_string(sword) +
                                               "\nitem.itemCount=1\nitem.nbtData=hex:0a0000" + hex(renamed) + "\n"});
      EXPECT_EQ(p.inv.items[r.window], sword);
    }
  }
  EXPECT_EQ(p.inv.reserved, reserved);
  // A set of a plain stack is refused as well.
  for (const int32_t window : {37, 20, 45}) {
    EXPECT_EQ(creative_set(f, p, window, dirt, 1, "").size(), 1u) << window;
    EXPECT_EQ(p.inv.items[window], 0) << window;
  }

  // Twice: every save keeps what it cannot show.
  const std::string new_sword =
      "\"id\":\"minecraft:diamond_sword\",\"Count\":1b,\"tag\":{\"display\":{\"Name\":\"\\\"New\\\"\"}}}";
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save);
    ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
    const std::vector<std::string> saved = saved_entries(path);
    ASSERT_EQ(saved.size(), before.size());
    for (size_t k = 0; k < std::size(rows); ++k) {
      const std::string slot = "{\"Slot\":" + std::to_string(rows[k].file_slot) + "b,";
      EXPECT_TRUE(saved[k] == (rows[k].refused ? before[k] : slot + new_sword)) << rows[k].what << ": "
                                                                                 << saved[k].substr(0, 200);
    }
  }

  // A rejoin finds the same slots closed.
  sv_state::Session& q = f.live(1, "Alice");
  q.uuid_hi = p.uuid_hi;
  q.uuid_lo = p.uuid_lo;
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), q));
  EXPECT_EQ(q.inv.reserved, reserved);
}

// A player file of a newer game (DataVersion 3953, items as {id, count,
// components}) shows its slots empty and closed, WARNs once at the join,
// and is never written: not by a creative set and a save, whatever the
// player holds.
TEST(PlayerFile, ANewerGamesFileShowsEmptyWarnsOnceAndIsNeverWritten) {
  EntWorld w;
  ent_fixture::EntFixture& f = w.f;
  const std::string file = gzip(newer_game_file(3953));
  test_support::write_file(w.path, file);
  sv_state::Session& p = alice(f);
  p.game_mode = 1;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
  EXPECT_TRUE(inventory_empty(p));
  EXPECT_EQ(p.inv.reserved, uint64_t{0b111} << 36);  // the three slots the file names
  EXPECT_EQ(creative_set(f, p, 36, item_of(f, "dirt"), 1, "").size(), 1u);
  p.inv.items[sv_inventory::hotbar_slot(5)] = item_of(f, "stone");  // a slot the file does not name
  p.inv.counts[sv_inventory::hotbar_slot(5)] = 1;
  EXPECT_TRUE(sv_persist_player::persist_player(f.server(), p));
  EXPECT_TRUE(sv_persist_player::persist_player(f.server(), p));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(occurrences(out, "WARN]"), 1) << out;
  EXPECT_EQ(occurrences(out, "WARN]: The player data of Alice in " + w.path +
                                 " is from a newer game (DataVersion 3953); it will not be saved\n"),
            1)
      << out;
  EXPECT_TRUE(test_support::read_file(w.path) == file);

  // The version this server writes, and a file without one (older than
  // 1.9), are this server's to write.
  for (const int32_t version : {sv_persist_player::kDataVersion, 0}) {
    test_support::write_file(w.path, gzip(newer_game_file(version)));
    EXPECT_TRUE(sv_persist_player::persist_player(f.server(), p)) << version;
    const std::vector<std::string> saved = saved_entries(w.path);
    ASSERT_FALSE(saved.empty()) << version;
    EXPECT_EQ(saved.back(), "{\"Slot\":5b,\"id\":\"minecraft:stone\",\"Count\":1b}") << version;
  }
}

// A creative set that changes only a stack's tag (a rename, a tag added or
// taken off: same item, same count) is a changed slot: the save writes the
// new tag, not the entry the join read.
TEST(PlayerFile, ACreativeSetThatChangesOnlyTheTagIsSaved) {
  struct Row {
    const char* what;
    int8_t file_slot;
    int32_t window;
    const char* id;
    std::string from, to;
  };
  const Row rows[] = {
      {"a rename in the hotbar", 3, 39, "diamond_sword", named("\"Old\""), named("\"New\"")},
      {"a name taken off in the main inventory", 20, 20, "diamond_sword", named("\"Old\""), ""},
      {"a name given to the helmet", 103, 5, "diamond_helmet", "", named("\"New\"")},
      {"a rename in the off hand", -106, 45, "shield", named("\"Old\""), named("\"New\"")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    Fixture& f = w.f;
    const std::string id = std::string("minecraft:") + r.id;
    test_support::write_file(w.path, gzip(tagged_file({{r.file_slot, id.c_str(), 1, r.from}})));
    sv_state::Session& p = alice(f);
    p.game_mode = 1;
    ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
    creative_set(f, p, r.window, item_of(f, r.id), 1, r.to);
    ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
    const std::string entry = "{\"Slot\":" + std::to_string(r.file_slot) + "b,\"id\":\"" + id + "\",\"Count\":1b";
    const std::string want = r.to.empty() ? entry + "}" : entry + ",\"tag\":{\"display\":{\"Name\":\"\\\"New\\\"\"}}}";
    EXPECT_EQ(saved_entries(w.path), std::vector<std::string>{want});
  }
}

// ---- a leave not yet written ----

// A leave whose file could not be written is given to the same player's
// next join in place of his file's stacks (inventory_from), in every kind
// of slot: each slot takes the leave's stack with its tag (one a slot
// cannot hold leaves it empty), an emptied slot stays empty, and a slot the
// file or the leave's session reserves stays empty and closed, whether the
// file can be read this time or not.
TEST(PlayerFile, ALeaveNotYetWrittenIsGivenToTheNextJoinInEverySlot) {
  const std::string over = sized_payload(item_tag::kMaxPayload + 1), gold = named("\"Gold\"");
  struct Row {
    const char* what;
    int32_t window;
    const char* left;  // the leave's stack; nullptr: empty
    int32_t count;
    std::string tag;
    bool left_reserved;  // the leave's session held the slot reserved
    bool file_reserved;  // the file's entry is one no slot shows
  };
  const Row rows[] = {
      {"hotbar, a count", 36, "dirt", 2, "", false, false},
      {"main, emptied", 9, nullptr, 0, "", false, false},
      {"main, filled", 12, "dirt", 7, "", false, false},
      {"main, the file's entry not shown", 20, "dirt", 1, "", false, true},
      {"feet, another item with a tag", 8, "golden_boots", 1, gold, false, false},
      {"chest, a tag no slot holds", 6, "diamond_chestplate", 1, over, false, false},
      {"head, reserved by the leave", 5, nullptr, 0, "", true, false},
      {"off hand, the file's entry not shown", 45, "shield", 1, "", false, true},
  };
  // The file: 3 dirt in the hotbar, 8 stone in main slot 9, a book no slot
  // shows in main slot 20, boots, an unknown id in the off hand.
  const std::vector<TagEntry> file = {{0, "minecraft:dirt", 3, ""},
                                      {9, "minecraft:stone", 8, ""},
                                      {20, "minecraft:written_book", 1, over},
                                      {100, "minecraft:iron_boots", 1, ""},
                                      {-106, "minecraft:not_an_item", 1, ""}};
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "the file read" : "the file unreadable");
    World w;
    Fixture& f = w.f;
    if (readable) test_support::write_file(w.path, gzip(tagged_file(file)));
    else ASSERT_EQ(::mkdir(w.path.c_str(), 0755), 0);  // a folder in the file's place
    sv_persist_player::Player left = sv_persist_player::player_of(f.server(), alice(f));
    for (const Row& r : rows) {
      if (r.left != nullptr) left.items[r.window] = item_of(f, r.left);
      left.counts[r.window] = r.count;
      left.tags[r.window] = r.tag;
      if (r.left_reserved) left.reserved |= uint64_t{1} << r.window;
    }
    sv_persist_player::FileInventory inventory;
    sv_persist_player::read_inventory(w.path, f.server().registry, inventory);
    ASSERT_EQ(inventory.file, readable ? sv_persist_player::FileState::read : sv_persist_player::FileState::unreadable);
    sv_persist_player::inventory_from(left, inventory);
    sv_state::Session& p = f.live(1, "Alice");
    testing::internal::CaptureStdout();
    EXPECT_EQ(sv_persist_player::apply_inventory(p, inventory, w.path), readable);
    testing::internal::GetCapturedStdout();
    sv_persist_player::inventory_free(inventory);

    uint64_t reserved = 0;
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      const bool closed = r.left_reserved || (readable && r.file_reserved);
      const bool held = r.left != nullptr && !closed && r.tag != over;
      if (closed) reserved |= uint64_t{1} << r.window;
      EXPECT_EQ(p.inv.items[r.window], held ? item_of(f, r.left) : 0);
      EXPECT_EQ(p.inv.counts[r.window], held ? r.count : 0);
      EXPECT_TRUE(window_tag(p, r.window) == (held ? r.tag : ""));
    }
    EXPECT_EQ(p.inv.reserved, reserved);
    sv_inventory::clear_all(p.inv);
  }
}

// ---- a file the game wrote ----

// What the client sees after a creative set that empties window slot
// `window`: the set_slot packets sent back.
std::vector<std::string> creative_clear(Fixture& f, sv_state::Session& p, int32_t window) {
  const std::string v = "slot=" + std::to_string(window) + "\nitem.present=false\n";
  play_fixture::Body body;
  EXPECT_TRUE(f.packet(SemId::play_toServer_set_creative_slot, v, body)) << v;
  EXPECT_TRUE(sv_dig::dig_handle(f.server(), p, f.id_of(SemId::play_toServer_set_creative_slot), body.b));
  sv_window::window_answer_all(f.server());
  return f.sent_of(0, "set_slot");
}

// The Inventory tag of a document (a player file's, inflated): from its
// head through its last entry; empty when there is none. `length` bytes
// when given, else up to the document's last byte (the root's end).
std::string inventory_bytes(const std::string& doc, size_t length = std::string::npos) {
  const size_t at = doc.find(std::string("\x09\x00\x09Inventory", 12));
  if (at == std::string::npos) return {};
  return doc.substr(at, length != std::string::npos ? length : doc.size() - 1 - at);
}

// A file the game wrote for a player who holds something in every kind of
// slot: the hotbar, the main inventory, each armour slot and the off hand,
// stacks with and without tags, in the game's order. The join shows every
// stack to the client as it lies in the file (one set_slot a slot, in the
// window's order); a save of the untouched inventory writes the Inventory
// back byte for byte, twice; then the player changes some slots from his
// creative screen (a count, a stack emptied, another item, a tag, a stack
// put into an empty slot) and the save gives each changed slot one fresh
// entry in its place and keeps every other entry byte for byte.
TEST(PlayerFile, AGameWrittenInventoryIsShownAtTheJoinKeptByteForByteAndPatchedWhereChanged) {
  enum class Change { none, count, empty, other_item, rename, fill };
  struct Row {
    const char* what;
    int8_t file_slot;
    int32_t window;
    const char* id;  // "" for a slot the file leaves empty
    int8_t count;
    std::string tag;
    Change change;
    const char* new_id;  // after the change
    int8_t new_count;
    std::string new_tag;
  };
  const std::string sword = enchanted(3), bow = enchanted(40), boots = enchanted(12);
  const std::string apple = named("{\"text\":\"Lunch\"}"), helmet = named("{\"text\":\"Shell\"}");
  const std::string shell = named("{\"text\":\"Shell II\"}"), shield = named("{\"text\":\"Guard\"}");
  const std::string elytra = compound_payload([](bytes::Bytes& b) { nbt::nbt_c_int(b, "Damage", 100); });
  // In the game's order.
  const Row rows[] = {
      {"hotbar, untouched", 0, 36, "diamond_sword", 1, sword, Change::none, "", 0, ""},
      {"hotbar, a count", 4, 40, "dirt", 64, "", Change::count, "dirt", 60, ""},
      {"main, untouched", 9, 9, "dirt", 32, "", Change::none, "", 0, ""},
      {"main, a count", 17, 17, "golden_apple", 5, apple, Change::count, "golden_apple", 3, apple},
      {"main, filled", 20, 20, "", 0, "", Change::fill, "stone", 10, ""},
      {"main, emptied", 35, 35, "bow", 1, bow, Change::empty, "", 0, ""},
      {"feet, untouched", 100, 8, "iron_boots", 1, boots, Change::none, "", 0, ""},
      {"legs, another item", 101, 7, "diamond_leggings", 1, "", Change::other_item, "chainmail_leggings", 1, ""},
      {"chest, untouched", 102, 6, "elytra", 1, elytra, Change::none, "", 0, ""},
      {"head, renamed", 103, 5, "turtle_helmet", 1, helmet, Change::rename, "turtle_helmet", 1, shell},
      {"off hand, untouched", -106, 45, "shield", 1, shield, Change::none, "", 0, ""},
  };
  auto id_of = [](const char* name) { return std::string("minecraft:") + name; };
  std::vector<std::string> ids;  // owned texts for the entries' ids
  ids.reserve(2 * std::size(rows));
  std::vector<TagEntry> file, patched;
  for (const Row& r : rows) {
    if (*r.id != '\0') file.push_back({r.file_slot, ids.emplace_back(id_of(r.id)).c_str(), r.count, r.tag});
    if (r.change == Change::none) patched.push_back(file.back());
    else if (r.change != Change::empty)
      patched.push_back({r.file_slot, ids.emplace_back(id_of(r.new_id)).c_str(), r.new_count, r.new_tag});
  }
  const std::string raw = tagged_file(file);
  EntWorld w;
  ent_fixture::EntFixture& f = w.f;
  test_support::write_file(w.path, gzip(raw));
  sv_state::Session& p = alice(f);
  p.game_mode = 1;

  // The join: every stack shown, in the window's order.
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
  ASSERT_TRUE(sv_join_v763::send_inventory(f.server(), p));
  sv_window::window_answer_all(f.server());
  std::vector<const Row*> by_window;
  for (const Row& r : rows) {
    if (*r.id != '\0') by_window.push_back(&r);
  }
  std::sort(by_window.begin(), by_window.end(), [](const Row* a, const Row* b) { return a->window < b->window; });
  std::vector<std::string> shown;
  for (const Row* r : by_window) {
    shown.push_back("windowId=0\nstateId=0\nslot=" + std::to_string(r->window) +
                    "\nitem.present=true\nitem.itemId=" + std::to_string(item_of(f, r->id)) +
                    "\nitem.itemCount=" + std::to_string(r->count) +
                    "\nitem.nbtData=hex:" + (r->tag.empty() ? std::string("00") : "0a0000" + hex(r->tag)) + "\n");
  }
  EXPECT_EQ(f.sent_of(0, "set_slot"), shown);

  // Untouched: the Inventory as it was, byte for byte, at every save.
  const std::string inventory = inventory_bytes(raw);
  for (int save = 0; save < 2; ++save) {
    ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
    EXPECT_TRUE(inventory_bytes(gunzip(test_support::read_file(w.path)), inventory.size()) == inventory) << save;
  }

  // The changes, as the creative screen reports them.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.change == Change::none) continue;
    const int32_t item = r.change == Change::empty ? 0 : item_of(f, r.new_id);
    const std::vector<std::string> back = r.change == Change::empty
                                              ? creative_clear(f, p, r.window)
                                              : creative_set(f, p, r.window, item, r.new_count, r.new_tag);
    EXPECT_EQ(back.size(), 1u);
  }
  const std::string want = inventory_bytes(tagged_file(patched));
  for (int save = 0; save < 2; ++save) {
    ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));
    const std::string saved = gunzip(test_support::read_file(w.path));
    EXPECT_TRUE(inventory_bytes(saved, want.size()) == want) << save << ": " << hex(inventory_bytes(saved, 600));
  }
  // A rejoin shows what the player left.
  sv_state::Session& q = f.live(1, "Alice");
  q.uuid_hi = p.uuid_hi;
  q.uuid_lo = p.uuid_lo;
  ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), q));
  for (const Row& r : rows) {
    const bool held = r.change != Change::empty;
    const char* id = r.change == Change::none ? r.id : r.new_id;
    EXPECT_EQ(q.inv.items[r.window], held && *id != '\0' ? item_of(f, id) : 0) << r.what;
    EXPECT_EQ(q.inv.counts[r.window], !held ? 0 : r.change == Change::none ? r.count : r.new_count) << r.what;
    EXPECT_TRUE(window_tag(q, r.window) == (!held ? "" : r.change == Change::none ? r.tag : r.new_tag)) << r.what;
  }
}

// A write that fails names its cause: here the file-size limit (a full
// disk fails the same step), with the old file left as it was.
TEST(PlayerFile, AFailedWriteGivesItsCause) {
  World w;
  Fixture& f = w.f;
  const std::string old = gzip(tagged_file({{0, "minecraft:dirt", 3, ""}}));
  test_support::write_file(w.path, old);
  const sv_persist_player::Player player = sv_persist_player::player_of(f.server(), alice(f));
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string why;
    const sv_persist_player::Written written = sv_persist_player::write_file(player, &why);
    _exit(written == sv_persist_player::Written::failed && why == "it could not be written: File too large" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write must fail with its cause";
  EXPECT_TRUE(test_support::read_file(w.path) == old);
}

// A creative player names a sword through a client that writes standard
// UTF-8, or with bytes the game cannot read, into a hotbar slot that holds
// his diamonds; then the file is saved. Every text of the saved file must
// be one the game's reader takes (or the game would reset the player: his
// diamonds, his level 30), the sword's name intact; a refused tag leaves
// the slot and its entry as they were.
TEST(PlayerFile, ACreativeTagIsSavedAsTheGameReadsItOrRefusedWhole) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600 as clients write it
  const std::string sword = named(("{\"text\":\"Sword " + emoji + "\"}").c_str());
  const std::string game_sword = named("{\"text\":\"Sword \xED\xA0\xBD\xED\xB8\x80\"}");  // as the game writes it
  struct Row {
    const char* what;
    std::string tag;   // the payload of the creative set
    std::string held;  // what the slot then holds; empty: refused
  };
  const Row rows[] = {
      {"a name with an emoji", sword, game_sword},
      {"a name with bytes FF FE", named("{\"text\":\"Sword \xFF\xFE\"}"), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    Fixture& f = w.f;
    test_support::write_file(w.path, gzip(tagged_file({{0, "minecraft:diamond", 64, ""},
                                                       {9, "minecraft:diamond", 64, ""}})));
    const std::vector<std::string> before = saved_entries(w.path);
    sv_state::Session& p = alice(f);
    p.game_mode = 1;
    ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
    const int32_t diamond = item_of(f, "diamond"), diamond_sword = item_of(f, "diamond_sword");
    const std::string vals = "slot=36\nitem.present=true\nitem.itemId=" + std::to_string(diamond_sword) +
                             "\nitem.itemCount=1\nitem.nbtData=hex:0a0000" + hex(r.tag) + "\n";
    play_fixture::Body body;
    ASSERT_TRUE(f.packet(SemId::play_toServer_set_creative_slot, vals, body));
    ASSERT_TRUE(sv_dig::dig_handle(f.server(), p, f.id_of(SemId::play_toServer_set_creative_slot), body.b));
    ASSERT_TRUE(sv_persist_player::persist_player(f.server(), p));  // the write save-all makes

    const bool taken = !r.held.empty();
    EXPECT_EQ(p.inv.items[sv_inventory::hotbar_slot(0)], taken ? diamond_sword : diamond);
    EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(0)], taken ? 1 : 64);
    EXPECT_TRUE(tag_of(p, 0) == r.held) << hex(tag_of(p, 0));
    std::vector<std::u16string> texts;
    ASSERT_TRUE(JavaTexts(gunzip(test_support::read_file(w.path))).read(texts));
    const std::vector<std::string> saved = saved_entries(w.path);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1], before[1]);
    if (!taken) {
      EXPECT_EQ(saved[0], before[0]);
      continue;
    }
    const std::u16string name = u"{\"text\":\"Sword \U0001F600\"}";
    size_t names = 0;
    for (const std::u16string& t : texts) names += t == name;
    EXPECT_EQ(names, 1u);
  }
}

// ---- the cost of a file ----

// A file of stacks of stone, one in each of the slots, each tagged {x:[{},
// {}, ...]} with n empty compounds: every byte of the tags but ten is an
// NBT entry.
std::string dense_file(int32_t n, const std::vector<int8_t>& slots) {
  const std::string tag = compound_payload([n](bytes::Bytes& b) {
    nbt::nbt_c_list_open(b, "x", nbt::kCompound, n);
    bytes::put_zero(b, static_cast<uint64_t>(n));
  });
  std::vector<TagEntry> entries;
  for (const int8_t slot : slots) entries.push_back({slot, "minecraft:stone", 1, tag});
  return tagged_file(entries);
}

// The player as the join left him: the inventory the read gave.
sv_persist_player::Player joined(Fixture& f, const sv_persist_player::FileInventory& inventory) {
  sv_persist_player::Player player = sv_persist_player::player_of(f.server(), alice(f));
  for (int32_t k = 0; k < sv_inventory::kSlots; ++k) {
    player.items[k] = inventory.items[k];
    player.counts[k] = inventory.counts[k];
    uint64_t len = 0;
    const uint8_t* tag = item_tag::tag_payload(inventory.tags[k], len);
    player.tags[k].assign(tag != nullptr ? reinterpret_cast<const char*>(tag) : "", len);
  }
  return player;
}

// A join's read and a leave's write of a node-dense file read the same
// entries one by one (the root's two, and each Inventory entry with its
// four fields) whatever the tags hold, and walk each byte of the file at
// most once, the check of each tag for its slot included: ten times the
// entries in the tags is ten times the bytes walked, not ten times the
// entries read. The densest inventory a player may hold, the densest tag a
// slot takes (32,758 empty compounds) in every one of his 41 slots, is read
// whole into a session and written back as it was, within the world
// reader's bounds (1.3 million entries of its 4.2 million). Tags ten times
// larger are over the bound a slot takes, so their slots stay empty and
// closed and their entries are kept as they were.
TEST(PlayerFile, AJoinAndALeaveReadTheSameEntriesWhateverTheTagsHoldAndWalkEachByteOnce) {
  std::vector<int8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    int32_t n;
    std::vector<int8_t> slots;
  } rows[] = {
      {3'275, file_slots()},
      {32'758, file_slots()},  // the densest tag a slot takes
      {327'580, ten},          // ten slots: 41 would pass the world reader's 4.2 million entries
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.n);
    World w;
    Fixture& f = w.f;
    const std::string raw = dense_file(r.n, r.slots);
    test_support::write_file(w.path, gzip(raw));
    const bool held = r.n <= 32'758;
    const uint64_t entries = 2u + 5u * r.slots.size();
    sv_persist_player::ReadWork read;
    sv_persist_player::FileInventory inventory;
    sv_persist_player::read_inventory(w.path, f.server().registry, inventory, sv_persist_player::kInflateLimit, &read);
    ASSERT_EQ(inventory.file, sv_persist_player::FileState::read);
    uint64_t named = 0;
    for (const int8_t slot : r.slots) {
      const int32_t k = window_of(slot);
      named |= uint64_t{1} << k;
      EXPECT_EQ(inventory.items[k], held ? item_of(f, "stone") : 0) << "window slot " << k;
    }
    EXPECT_EQ(inventory.named, named);
    EXPECT_EQ(inventory.reserved, held ? 0 : named);
    EXPECT_EQ(read.document, raw.size());
    EXPECT_EQ(read.entries, entries);
    EXPECT_LE(read.walked, read.document);

    const sv_persist_player::Player player = joined(f, inventory);
    sv_persist_player::inventory_free(inventory);
    sv_persist_player::ReadWork written;
    ASSERT_EQ(sv_persist_player::write_file(player, nullptr, sv_persist_player::kInflateLimit, nullptr, &written),
              sv_persist_player::Written::ok);
    EXPECT_EQ(written.document, raw.size());
    EXPECT_EQ(written.entries, entries);
    EXPECT_LE(written.walked, written.document);
    // Every entry as it was, in its order: the whole Inventory tag.
    const size_t at = raw.find(std::string("\x09\x00\x09Inventory", 12));
    ASSERT_NE(at, std::string::npos);
    const std::string saved = gunzip(test_support::read_file(w.path), 2 * raw.size());
    EXPECT_NE(saved.find(raw.substr(at, raw.size() - 1 - at)), std::string::npos);

    // The session the join fills holds every stack with its tag.
    sv_state::Session& p = alice(f);
    ASSERT_TRUE(sv_persist_player::load_inventory(f.server(), p));
    for (const int8_t slot : r.slots) {
      const int32_t k = window_of(slot);
      EXPECT_EQ(p.inv.items[k], held ? item_of(f, "stone") : 0) << "window slot " << k;
      EXPECT_EQ(window_tag(p, k).size(), held ? static_cast<size_t>(r.n) + 10 : 0u) << "window slot " << k;
    }
    EXPECT_EQ(p.inv.reserved, held ? 0 : named);
    sv_inventory::clear_all(p.inv);
  }
}

// The digest of a document: its length and zlib's CRC-32 of it.
std::string digest(const std::string& raw) {
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
  return std::to_string(raw.size()) + ":" + std::to_string(crc);
}

// The join's result for the hotbar as one line: the file's state, then
// each hotbar slot's item, count and tag digest.
std::string hotbar_line(const sv_persist_player::FileInventory& inventory) {
  std::string line = std::to_string(static_cast<int>(inventory.file));
  for (int i = 0; i < sv_state::kHotbar; ++i) {
    const int32_t k = sv_inventory::hotbar_slot(i);
    uint64_t len = 0;
    const uint8_t* tag = item_tag::tag_payload(inventory.tags[k], len);
    line += " " + std::to_string(inventory.items[k]) + "x" + std::to_string(inventory.counts[k]) + "/" +
            digest(std::string(tag != nullptr ? reinterpret_cast<const char*>(tag) : "", len));
  }
  return line;
}

// The benchmarks' node-dense and game-made files (bench/player_files.h)
// read and patch to what the server gave before it read files entry by
// entry: the hotbar digests below were printed by this test run against
// the reader that parsed the whole file into a tree and wrote it back node
// by node (commit f712358), which read the hotbar only. The game-made
// file's main inventory (Slot 9-35) is read too, each stack's tag as that
// tree reader gives the entry's tag. The save changes hotbar slot 0's
// count, empties slot 1 and renames slot 2, and keeps slots 3 to 8, the
// main inventory and everything else.
TEST(PlayerFile, TheBenchmarkFilesReadAndPatchToTheBytesTheTreeReaderGave) {
  struct Row {
    player_files::Kind kind;
    const char* read;
    uint64_t named;
    const char* written;
  };
  const uint64_t hotbar = uint64_t{0x1FF} << 36, main = ((uint64_t{1} << 36) - 1) & ~((uint64_t{1} << 9) - 1);
  const Row rows[] = {
      {player_files::Kind::node_dense,
       "1 1x1/32768:206654791 1x1/32768:206654791 1x1/32768:206654791 1x1/32768:206654791 1x1/32768:206654791 "
       "1x1/32768:206654791 1x1/32768:206654791 1x1/32768:206654791 1x1/32768:206654791",
       hotbar, "230104:217106683"},
      {player_files::Kind::game_made,
       "1 500x1/13477:264524939 515x1/13480:2450300672 512x1/13478:1423228681 516x1/13482:1256462565 "
       "500x1/13477:2281171933 515x1/13480:943189353 512x1/13478:689478125 516x1/13482:395405120 "
       "500x1/13477:352866754",
       hotbar | main, "828926:2251713095"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.kind));
    World w;
    Fixture& f = w.f;
    const std::string raw = player_files::document(r.kind);
    test_support::write_file(w.path, gzip(raw));
    sv_persist_player::FileInventory inventory;
    sv_persist_player::read_inventory(w.path, f.server().registry, inventory);
    EXPECT_EQ(hotbar_line(inventory), r.read);
    EXPECT_EQ(inventory.named, r.named);
    EXPECT_EQ(inventory.reserved, 0u);
    // The main inventory's stacks against the tree's entries.
    Parsed d(raw);
    ASSERT_TRUE(d.ok);
    const uint32_t list = d.at("Inventory");
    for (uint32_t e = mc_nbt::nbt_first(d.doc, list); e != 0; e = mc_nbt::nbt_next(d.doc, e)) {
      const int32_t k = window_of(static_cast<int32_t>(mc_nbt::nbt_i64(d.doc, d.at(e, "Slot"))));
      if (k < sv_inventory::kMainFirst || k >= sv_inventory::kHotbarFirst) continue;
      SCOPED_TRACE(k);
      EXPECT_EQ(inventory.items[k], item_of(f, d.str(d.at(e, "id")).substr(10).c_str()));
      EXPECT_EQ(inventory.counts[k], 1);
      bytes::Bytes tag = bytes::bytes_new();
      mc_nbt::write_payload(d.doc, d.at(e, "tag"), tag);
      EXPECT_TRUE(item_tag::tag_is(inventory.tags[k], tag.data, tag.len));
      bytes::bytes_free(tag);
    }
    sv_persist_player::Player player = joined(f, inventory);
    sv_persist_player::inventory_free(inventory);
    const int32_t first = sv_inventory::hotbar_slot(0), second = sv_inventory::hotbar_slot(1),
                  third = sv_inventory::hotbar_slot(2);
    player.counts[first] += 1;
    player.items[second] = player.counts[second] = 0;
    player.tags[second].clear();
    player.tags[third] = named("\"Renamed\"");
    ASSERT_EQ(sv_persist_player::write_file(player), sv_persist_player::Written::ok);
    EXPECT_EQ(digest(gunzip(test_support::read_file(w.path), 2 * raw.size())), r.written);
  }
}

}  // namespace

// A caller may bound what an existing file inflates to (a large file is
// then left to a caller that may hold it): past the bound, neither the read
// nor the write does anything, the file is left byte for byte, and the
// same file within the bound is read and patched as ever.
TEST(PlayerFile, AFileThatInflatesPastTheCallersLimitIsLeftAlone) {
  World w;
  Fixture& f = w.f;
  const std::string raw = tagged_file({{0, "minecraft:dirt", 3, ""}, {-106, "minecraft:shield", 1, ""}});
  const std::string old = gzip(raw);
  test_support::write_file(w.path, old);
  const sv_persist_player::Player player = sv_persist_player::player_of(f.server(), alice(f));
  const uint64_t below = raw.size() - 1;
  const int32_t first = sv_inventory::hotbar_slot(0), off_hand = sv_inventory::kOffHand;

  sv_persist_player::FileInventory inventory;
  sv_persist_player::read_inventory(w.path, f.server().registry, inventory, below);
  EXPECT_EQ(inventory.file, sv_persist_player::FileState::too_large);
  EXPECT_EQ(inventory.named, 0u);
  EXPECT_EQ(inventory.items[first], 0);
  EXPECT_EQ(inventory.items[off_hand], 0);
  EXPECT_EQ(sv_persist_player::write_file(player, nullptr, below), sv_persist_player::Written::too_large);
  EXPECT_TRUE(test_support::read_file(w.path) == old);

  sv_persist_player::FileInventory whole;
  sv_persist_player::read_inventory(w.path, f.server().registry, whole, raw.size());
  EXPECT_EQ(whole.file, sv_persist_player::FileState::read);
  EXPECT_EQ(whole.items[first], item_of(f, "dirt"));
  EXPECT_EQ(whole.items[off_hand], item_of(f, "shield"));
  EXPECT_EQ(sv_persist_player::write_file(player, nullptr, raw.size() + 4096), sv_persist_player::Written::ok);
  EXPECT_FALSE(test_support::read_file(w.path) == old);
  sv_persist_player::inventory_free(inventory);
  sv_persist_player::inventory_free(whole);

  // A plain (uncompressed) document is held to the same bound.
  test_support::write_file(w.path, raw);
  sv_persist_player::FileInventory plain;
  sv_persist_player::read_inventory(w.path, f.server().registry, plain, below);
  EXPECT_EQ(plain.file, sv_persist_player::FileState::too_large);
  EXPECT_EQ(sv_persist_player::write_file(player, nullptr, below), sv_persist_player::Written::too_large);
  EXPECT_TRUE(test_support::read_file(w.path) == raw);
  sv_persist_player::inventory_free(plain);
}
