// Test helpers: stored chunk NBT built from a short description, and packed
// index arrays written bit by bit (an oracle independent of save_bits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "world/nbt.h"

namespace stored_chunk {

// Values of b bits written bit by bit: aligned (no value crosses a long) or
// spanning (the longs laid end to end).
inline std::vector<uint64_t> pack(const std::vector<uint32_t>& values, uint32_t b, bool spanning) {
  // An aligned long holds whole values and leaves the rest unused: with b = 5, per is 12 and the
  // top 4 bits stay zero. b must lie in 1 to 32, since zero would divide by zero and a 32-bit
  // value cannot be shifted by more than 31.
  const uint64_t per = 64 / b;
  // Both counts round up. 4096 values of 5 bits take 320 longs when spanning and 342 when aligned;
  // no values give no longs.
  const uint64_t longs = spanning ? (values.size() * b + 63) / 64 : (values.size() + per - 1) / per;
  std::vector<uint64_t> out(longs, 0);
  for (uint64_t k = 0; k < values.size(); ++k) {
    // With b = 5, value 12 starts at bit 60 when spanning, so its last bit lands in the next long;
    // aligned, it starts at bit 64.
    const uint64_t start = spanning ? k * b : (k / per) * 64 + (k % per) * b;
    for (uint32_t i = 0; i < b; ++i)
      if ((values[k] >> i) & 1) out[(start + i) / 64] |= uint64_t{1} << ((start + i) % 64);
  }
  return out;
}

// Nothing checks the arrays against the palette, so a test can describe a damaged section, such as
// two palette entries with three longs of data.
struct Section {
  int32_t y = 0;
  std::vector<std::string> palette{};  // "name" or "name[k=v,...]"; empty: no block palette
  // Also needs a palette: put_section skips it when palette is empty, and biome_data likewise
  // without biomes.
  std::vector<uint64_t> data{};        // written when not empty
  std::vector<std::string> biomes{};   // empty: no "biomes" compound
  std::vector<uint64_t> biome_data{};
  std::string sky{}, block{};          // light arrays; empty: none
};

// legacy changes the nesting and the entry names, not the values: build wraps the chunk in
// "Level", and put_section leaves out "block_states".
struct Chunk {
  bool legacy = false;
  int32_t data_version = 3465;       // 0: no "DataVersion"
  std::string status = "minecraft:full";  // empty: no status
  int light_on = -1;                 // -1: no "isLightOn"
  std::vector<Section> sections{};
  // Each entry needs three numbers, as build indexes them without a check.
  std::vector<std::vector<int32_t>> block_entities{};  // {x, y, z}: minecraft:chest entries
  bool heightmaps = false;
  std::string extra{};               // a String "Extra" entry when not empty
};

inline void put_text(bytes::Bytes& out, const char* name, const std::string& v) {
  nbt::nbt_string(out, name, std::char_traits<char>::length(name), v.data(), v.size());
}

// Writes the inside of one element of a compound list. Such elements have no header of their own,
// so there is no begin call here, but the closing end tag is required.
inline void put_palette_entry(bytes::Bytes& out, const std::string& text) {
  const size_t br = text.find('[');
  // Without a bracket br is npos, and substr then takes the whole text as the name.
  put_text(out, "Name", text.substr(0, br));
  if (br != std::string::npos) {
    nbt::nbt_c_compound_begin(out, "Properties");
    // The 2 stands for both brackets, so the text must end with ']'. For "a[b=c]", br is 1 and the
    // body is the 3 characters "b=c".
    std::string body = text.substr(br + 1, text.size() - br - 2);
    size_t at = 0;
    while (at < body.size()) {
      size_t comma = body.find(',', at);
      // The last pair has no comma after it; ending it at the body's size puts at past the end,
      // which stops the loop.
      if (comma == std::string::npos) comma = body.size();
      std::string pair = body.substr(at, comma - at);
      size_t eq = pair.find('=');
      std::string k = pair.substr(0, eq), v = pair.substr(eq + 1);
      nbt::nbt_string(out, k.data(), k.size(), v.data(), v.size());
      at = comma + 1;
    }
    nbt::nbt_end(out);
  }
  nbt::nbt_end(out);
}

// The copy turns the longs into the signed type the writer takes, with their bits unchanged. The
// count is in longs, not bytes.
inline void put_longs(bytes::Bytes& out, const char* name, const std::vector<uint64_t>& v) {
  std::vector<int64_t> s(v.begin(), v.end());
  nbt::nbt_c_long_array(out, name, s.data(), static_cast<int32_t>(s.size()));
}

inline void put_section(bytes::Bytes& out, const Section& s, bool legacy) {
  nbt::nbt_c_byte(out, "Y", static_cast<int8_t>(s.y));
  if (!s.palette.empty()) {
    if (!legacy) nbt::nbt_c_compound_begin(out, "block_states");
    // The element count goes out before the elements, so the loop below must write exactly that
    // many.
    nbt::nbt_c_list_open(out, legacy ? "Palette" : "palette", nbt::kCompound, static_cast<int32_t>(s.palette.size()));
    for (const std::string& p : s.palette) put_palette_entry(out, p);
    if (!s.data.empty()) put_longs(out, legacy ? "BlockStates" : "data", s.data);
    if (!legacy) nbt::nbt_end(out);
  }
  if (!s.biomes.empty()) {
    nbt::nbt_c_compound_begin(out, "biomes");
    nbt::nbt_c_list_open(out, "palette", nbt::kString, static_cast<int32_t>(s.biomes.size()));
    for (const std::string& b : s.biomes) nbt::nbt_raw_string(out, b.data(), b.size());
    if (!s.biome_data.empty()) put_longs(out, "data", s.biome_data);
    nbt::nbt_end(out);
  }
  if (!s.sky.empty())
    nbt::nbt_c_byte_array(out, "SkyLight", reinterpret_cast<const uint8_t*>(s.sky.data()),
                          static_cast<int32_t>(s.sky.size()));
  if (!s.block.empty())
    nbt::nbt_c_byte_array(out, "BlockLight", reinterpret_cast<const uint8_t*>(s.block.data()),
                          static_cast<int32_t>(s.block.size()));
  nbt::nbt_end(out);
}

// Returns uncompressed NBT; compression is left to whoever stores it.
inline std::string build(const Chunk& c) {
  bytes::Bytes out{};
  nbt::nbt_c_root_begin(out, "");
  if (c.data_version) nbt::nbt_c_int(out, "DataVersion", c.data_version);
  // Opened after DataVersion, which therefore stays in the root while all later entries go inside
  // "Level".
  if (c.legacy) nbt::nbt_c_compound_begin(out, "Level");
  // The position is 0, 0 even when a test stores the chunk elsewhere in a region.
  nbt::nbt_c_int(out, "xPos", 0);
  nbt::nbt_c_int(out, "zPos", 0);
  if (!c.status.empty()) put_text(out, "Status", c.status);
  if (!c.extra.empty()) put_text(out, "Extra", c.extra);
  if (c.light_on >= 0) nbt::nbt_c_byte(out, "isLightOn", static_cast<int8_t>(c.light_on));
  if (c.heightmaps) {
    nbt::nbt_c_compound_begin(out, "Heightmaps");
    std::vector<int64_t> h(37, 5);
    nbt::nbt_c_long_array(out, "MOTION_BLOCKING", h.data(), 37);
    nbt::nbt_end(out);
  }
  // Written even with no sections, unlike the block entity list, which is left out when empty.
  nbt::nbt_c_list_open(out, c.legacy ? "Sections" : "sections", nbt::kCompound,
                       static_cast<int32_t>(c.sections.size()));
  for (const Section& s : c.sections) put_section(out, s, c.legacy);
  if (!c.block_entities.empty()) {
    nbt::nbt_c_list_open(out, c.legacy ? "TileEntities" : "block_entities", nbt::kCompound,
                         static_cast<int32_t>(c.block_entities.size()));
    for (const auto& e : c.block_entities) {
      put_text(out, "id", "minecraft:chest");
      nbt::nbt_c_int(out, "x", e[0]);
      nbt::nbt_c_int(out, "y", e[1]);
      nbt::nbt_c_int(out, "z", e[2]);
      nbt::nbt_end(out);
    }
  }
  if (c.legacy) nbt::nbt_end(out);
  nbt::nbt_end(out);
  // Copies the bytes out before the buffer is freed.
  std::string s(reinterpret_cast<const char*>(out.data), out.len);
  bytes::bytes_free(out);
  return s;
}

}  // namespace stored_chunk
