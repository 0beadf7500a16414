// Player data files for the benchmarks that join and leave: the two heavy
// kinds a server meets, written into a saved world's playerdata folder
// under the offline UUID of a name before the server starts.
//
//  - node_dense: nine hotbar stacks of stone, each tagged with the densest
//    tag a slot accepts: a compound holding one list of empty compounds,
//    32,758 of them, so that the tag's payload is item_tag::kMaxPayload
//    bytes and every byte but ten is a node. 296 KB of NBT, 1 KB gzipped:
//    little to read from disk, much to parse and to write back.
//  - game_made: a file as the game writes it for a hoarding player: the
//    usual root tags, 36 Inventory and 27 EnderItems entries, each a
//    shulker box whose BlockEntityTag.Items holds 27 enchanted, named tools
//    (four enchantments, a display Name, three Lore lines: 490 bytes a
//    tool, 13.5 KB a box), 856 KB of NBT and 22 KB gzipped. The
//    Inventory's 36 boxes load into their slots (the hotbar and the main
//    inventory); the 27 of EnderItems are carried along by every save.
//  - inflating: a file from an imported world that gzip packs to 254 KB
//    and that inflates to 255 MiB, within the 256 MiB any NBT file of the
//    world may inflate to: the usual root tags, one byte array of zeros
//    beside them ("ImportedData", as a mod might leave it) and a hotbar of
//    nine plain stacks of stone.
//  - large: a stack of stone in each of the 41 slots a player holds (the
//    hotbar, the main inventory, the armour, the off hand), each tagged
//    with one byte array of random bytes as large as a slot takes (a
//    32 KiB payload: incompressible, as written books and filled
//    containers grow), 1.3 MB of NBT that gzip hardly packs.
//
// gzip goes through zlib (tests/play/player_file.h), a writer the server
// does not share. Header-only, for benchmark programs.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/md5.h"
#include "play/item_tag.h"
#include "protocol/bytes.h"
#include "server/file_io.h"
#include "tests/play/player_file.h"
#include "world/nbt.h"

namespace player_files {

enum class Kind { node_dense, game_made, inflating, large };

constexpr int32_t kDataVersion = 3465;
constexpr int kHotbar = 9;
constexpr int kInventory = 36, kEnderItems = 27, kBoxSlots = 27;
// The list's name and header and the compound's end byte around the nodes.
constexpr int32_t kDenseNodes = static_cast<int32_t>(item_tag::kMaxPayload) - 10;
// The zeros of the inflating file: 255 MiB less room for the rest.
constexpr int32_t kInflatingZeros = 255 * 1024 * 1024 - 4096;

inline std::string bytes_text(bytes::Bytes& b) {
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return s;
}

// The offline UUID of the name as the file name takes it: 8-4-4-4-12
// lowercase hexadecimal; empty for a name md5 refuses.
inline std::string uuid_text(const std::string& name) {
  uint64_t hi = 0, lo = 0;
  if (!md5::md5_offline_uuid(reinterpret_cast<const uint8_t*>(name.data()), name.size(), hi, lo)) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  auto hex = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out += kDigits[(v >> (4 * i)) & 15];
  };
  hex(hi >> 32, 8);
  out += '-';
  hex(hi >> 16, 4);
  out += '-';
  hex(hi, 4);
  out += '-';
  hex(lo >> 48, 4);
  out += '-';
  hex(lo, 12);
  return out;
}

// The payload of the densest tag: {x:[{}, {}, ...]}, kMaxPayload bytes.
inline std::string dense_payload() {
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_c_list_open(b, "x", nbt::kCompound, kDenseNodes);
  bytes::put_zero(b, static_cast<uint64_t>(kDenseNodes));  // each compound ends at once
  nbt::nbt_end(b);
  return bytes_text(b);
}

// One gear stack of a box: a tool with four enchantments, a name and three
// lines of lore, all naming where it lies so no two stacks are alike.
inline void gear(bytes::Bytes& b, int box, int slot) {
  static constexpr const char* kTools[] = {"minecraft:diamond_sword", "minecraft:diamond_pickaxe",
                                           "minecraft:diamond_axe", "minecraft:netherite_shovel"};
  static constexpr const char* kEnchantments[] = {"minecraft:sharpness", "minecraft:unbreaking",
                                                  "minecraft:mending", "minecraft:looting"};
  static constexpr int16_t kLevels[] = {5, 3, 1, 3};
  const std::string where = std::to_string(box) + "." + std::to_string(slot);
  nbt::nbt_c_byte(b, "Slot", static_cast<int8_t>(slot));
  nbt::nbt_c_string(b, "id", kTools[(box + slot) % 4]);
  nbt::nbt_c_byte(b, "Count", 1);
  nbt::nbt_c_compound_begin(b, "tag");
  nbt::nbt_c_int(b, "Damage", (box * 31 + slot * 7) % 1500);
  nbt::nbt_c_int(b, "RepairCost", 7);
  nbt::nbt_c_list_open(b, "Enchantments", nbt::kCompound, 4);
  for (int e = 0; e < 4; ++e) {
    nbt::nbt_c_string(b, "id", kEnchantments[e]);
    nbt::nbt_c_short(b, "lvl", kLevels[e]);
    nbt::nbt_end(b);
  }
  nbt::nbt_c_compound_begin(b, "display");
  const std::string name = "{\"text\":\"Keepsake " + where + "\",\"color\":\"gold\",\"italic\":false}";
  nbt::nbt_c_string(b, "Name", name.c_str());
  const std::string lore[] = {"{\"text\":\"Forged in the long winter\",\"color\":\"gray\"}",
                              "{\"text\":\"Box and slot " + where + "\",\"color\":\"dark_gray\"}",
                              "{\"text\":\"Never lend it out\",\"color\":\"dark_purple\",\"italic\":true}"};
  nbt::nbt_c_list_open(b, "Lore", nbt::kString, 3);
  for (const std::string& line : lore) nbt::nbt_raw_string(b, line.data(), line.size());
  nbt::nbt_end(b);  // display
  nbt::nbt_end(b);  // tag
  nbt::nbt_end(b);  // the stack
}

// One list entry: a shulker box full of gear in the slot.
inline void shulker(bytes::Bytes& b, int box, int slot) {
  static constexpr const char* kColours[] = {"minecraft:shulker_box", "minecraft:red_shulker_box",
                                             "minecraft:blue_shulker_box", "minecraft:black_shulker_box"};
  nbt::nbt_c_byte(b, "Slot", static_cast<int8_t>(slot));
  nbt::nbt_c_string(b, "id", kColours[box % 4]);
  nbt::nbt_c_byte(b, "Count", 1);
  nbt::nbt_c_compound_begin(b, "tag");
  nbt::nbt_c_compound_begin(b, "BlockEntityTag");
  nbt::nbt_c_string(b, "id", "minecraft:shulker_box");
  nbt::nbt_c_list_open(b, "Items", nbt::kCompound, kBoxSlots);
  for (int k = 0; k < kBoxSlots; ++k) gear(b, box, k);
  nbt::nbt_end(b);  // BlockEntityTag
  nbt::nbt_end(b);  // tag
  nbt::nbt_end(b);  // the entry
}

// The root tags every file of the game opens with, in its order.
inline void root_tags(bytes::Bytes& b) {
  nbt::nbt_c_int(b, "DataVersion", kDataVersion);
  nbt::nbt_c_list_open(b, "Pos", nbt::kDouble, 3);
  for (double v : {8.5, 70.0, 8.5}) bytes::put_f64(b, v);
  nbt::nbt_c_list_open(b, "Motion", nbt::kDouble, 3);
  for (int i = 0; i < 3; ++i) bytes::put_f64(b, 0.0);
  nbt::nbt_c_list_open(b, "Rotation", nbt::kFloat, 2);
  for (int i = 0; i < 2; ++i) bytes::put_f32(b, 0.0f);
  nbt::nbt_c_byte(b, "OnGround", 1);
  nbt::nbt_c_string(b, "Dimension", "minecraft:overworld");
  nbt::nbt_c_int(b, "playerGameType", 0);
  nbt::nbt_c_int(b, "SelectedItemSlot", 0);
  nbt::nbt_c_float(b, "Health", 20.0f);
  nbt::nbt_c_int(b, "foodLevel", 20);
  nbt::nbt_c_float(b, "foodSaturationLevel", 5.0f);
  nbt::nbt_c_int(b, "XpLevel", 30);
  nbt::nbt_c_float(b, "XpP", 0.25f);
  nbt::nbt_c_int(b, "XpTotal", 1395);
  nbt::nbt_c_int(b, "Score", 1395);
}

// The entries of a tag whose payload is item_tag::kMaxPayload bytes: one
// byte array "pages" of random bytes from `seed`; the tag's end byte left
// to the caller.
inline void random_pages(bytes::Bytes& b, uint32_t seed) {
  constexpr int32_t n = static_cast<int32_t>(item_tag::kMaxPayload) - 13;  // entry head 12 bytes, end 1
  bytes::put_u8(b, nbt::kByteArray);
  nbt::nbt_name(b, "pages", 5);
  bytes::put_i32(b, n);
  uint32_t x = seed * 2654435761u + 1;
  for (int32_t k = 0; k < n; ++k) {
    x = x * 1664525u + 1013904223u;
    bytes::put_u8(b, static_cast<uint8_t>(x >> 24));
  }
}

// The file's Slot numbers of the 41 slots a player holds.
inline int8_t held_slot(int k) {
  if (k < kInventory) return static_cast<int8_t>(k);     // hotbar 0-8, main 9-35
  if (k < kInventory + 4) return static_cast<int8_t>(100 + k - kInventory);  // armour
  return -106;                                            // off hand
}
constexpr int kHeldSlots = kInventory + 5;

// The uncompressed document of the kind.
inline std::string document(Kind kind) {
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_root_begin(b, "", 0);
  root_tags(b);
  if (kind == Kind::large) {
    nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, kHeldSlots);
    for (int k = 0; k < kHeldSlots; ++k) {
      nbt::nbt_c_byte(b, "Slot", held_slot(k));
      nbt::nbt_c_string(b, "id", "minecraft:stone");
      nbt::nbt_c_byte(b, "Count", 1);
      nbt::nbt_c_compound_begin(b, "tag");
      random_pages(b, static_cast<uint32_t>(k));
      nbt::nbt_end(b);
      nbt::nbt_end(b);
    }
  } else if (kind == Kind::node_dense || kind == Kind::inflating) {
    const std::string payload = kind == Kind::node_dense ? dense_payload() : std::string();
    if (kind == Kind::inflating) {
      // The array's head, then its zeros written in place rather than copied.
      bytes::put_u8(b, nbt::kByteArray);
      nbt::nbt_name(b, "ImportedData", 12);
      bytes::put_i32(b, kInflatingZeros);
      bytes::put_zero(b, static_cast<uint64_t>(kInflatingZeros));
    }
    nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, kHotbar);
    for (int slot = 0; slot < kHotbar; ++slot) {
      nbt::nbt_c_byte(b, "Slot", static_cast<int8_t>(slot));
      nbt::nbt_c_string(b, "id", "minecraft:stone");
      nbt::nbt_c_byte(b, "Count", 1);
      if (!payload.empty()) {
        nbt::nbt_c_compound_begin(b, "tag");
        bytes::put_text(b, payload);  // the entries and the tag's end byte
      }
      nbt::nbt_end(b);
    }
  } else {
    nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, kInventory);
    for (int slot = 0; slot < kInventory; ++slot) shulker(b, slot, slot);
    nbt::nbt_c_list_open(b, "EnderItems", nbt::kCompound, kEnderItems);
    for (int slot = 0; slot < kEnderItems; ++slot) shulker(b, kInventory + slot, slot);
  }
  nbt::nbt_end(b);
  return bytes_text(b);
}

// Writes the gzipped document of the kind as the named player's file in
// <world>/playerdata; the file's size in bytes, 0 when it was not written.
inline uint64_t write(const std::string& world, const std::string& name, Kind kind) {
  const std::string uuid = uuid_text(name);
  if (uuid.empty() || !file_io::make_dirs(world + "/playerdata")) return 0;
  const std::string gz = player_file::gzip(document(kind));
  return file_io::write_atomic(world + "/playerdata/" + uuid + ".dat", gz) ? gz.size() : 0;
}

}  // namespace player_files
