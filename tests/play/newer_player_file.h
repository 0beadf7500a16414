// A player data file as a newer game writes it, for the play and world
// tests alike (no gzip here: each test compresses it its own way).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/bytes.h"
#include "world/nbt.h"

namespace player_file {

// A player document as a newer game writes it: DataVersion `version`,
// XpLevel 30 and an Inventory of items in the newer form, {Slot, id, count
// (an int), components}, as 1.20.5 and later write them: a named diamond
// sword in slot 0 and 20 dirt in slot 1; then slot 2 with 1.20.1's form
// (Slot, id, Count), which a newer game's file may still hold.
inline std::string newer_game_file(int32_t version) {
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_int(b, "DataVersion", version);
  nbt::nbt_c_int(b, "XpLevel", 30);
  nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, 3);
  nbt::nbt_c_byte(b, "Slot", 0);
  nbt::nbt_c_string(b, "id", "minecraft:diamond_sword");
  nbt::nbt_c_int(b, "count", 1);
  nbt::nbt_c_compound_begin(b, "components");
  nbt::nbt_c_string(b, "minecraft:custom_name", "\"Edge\"");
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  nbt::nbt_c_byte(b, "Slot", 1);
  nbt::nbt_c_string(b, "id", "minecraft:dirt");
  nbt::nbt_c_int(b, "count", 20);
  nbt::nbt_end(b);
  nbt::nbt_c_byte(b, "Slot", 2);
  nbt::nbt_c_string(b, "id", "minecraft:stone");
  nbt::nbt_c_byte(b, "Count", 1);
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return s;
}

}  // namespace player_file
