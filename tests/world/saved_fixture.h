// Test helpers: the saved fixture world (tests/world/data/saved), written by
// tools/gen_world_fixtures with prismarine-nbt, Node's zlib and lz4-java.
// What the generator put where comes from its own record (saved.json) and
// from its rules, restated here from gen.js; a stored chunk is read out of
// its region file (any compression, external chunks included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/json.h"
#include "tests/support/server_proc.h"
#include "world/mc_anvil.h"
#include "world/save_world.h"

namespace saved_fixture {

inline const std::string kDir = std::string(ROZEDE_SOURCE_DIR) + "/tests/world/data/saved";

struct Section {
  int32_t y = 0;
  std::vector<std::string> palette;  // block texts, "name[k=v,...]"
};

struct Chunk {
  int32_t x = 0, z = 0;
  std::string layout;  // "modern", "spanning" (legacy, data version 2230) or "aligned" (legacy, 2586)
  std::vector<Section> sections;
};

// saved.json: every chunk with the sections that hold block states, in
// stored order.
inline std::vector<Chunk> manifest() {
  const std::string text = test_support::read_file(std::string(ROZEDE_SOURCE_DIR) + "/tests/world/data/saved.json");
  json::Doc j;
  json::json_new(j);
  std::vector<Chunk> out;
  if (!json::json_parse_span(j, text).ok) return out;
  for (int32_t c = json::json_child(j, json::json_get_c(j, json::json_root(j), "chunks")); c >= 0;
       c = json::json_next(j, c)) {
    Chunk k;
    k.x = static_cast<int32_t>(json::json_int(j, json::json_get_c(j, c, "x")));
    k.z = static_cast<int32_t>(json::json_int(j, json::json_get_c(j, c, "z")));
    k.layout = std::string(json::json_string(j, json::json_get_c(j, c, "layout")));
    for (int32_t s = json::json_child(j, json::json_get_c(j, c, "sections")); s >= 0; s = json::json_next(j, s)) {
      Section sec;
      sec.y = static_cast<int32_t>(json::json_int(j, json::json_get_c(j, s, "y")));
      for (int32_t e = json::json_child(j, json::json_get_c(j, s, "palette")); e >= 0; e = json::json_next(j, e))
        sec.palette.emplace_back(json::json_string(j, e));
      k.sections.push_back(std::move(sec));
    }
    out.push_back(std::move(k));
  }
  json::json_free(j);
  return out;
}

// Palette index of block k (y * 256 + z * 16 + x) of section y, n entries.
inline uint32_t block_index(uint32_t k, int32_t y, uint32_t n) {
  return static_cast<uint32_t>((static_cast<int64_t>(k) * 31 + (y + 64) * 7 + (k >> 8) * 3) % n);
}

// Biome index of cell k of section y, n entries (the generator's remainder
// keeps the sign; its packer keeps the low bits, which for two entries is
// the parity).
inline uint32_t biome_index(uint32_t k, int32_t y, uint32_t n) {
  const int64_t r = (static_cast<int64_t>(k) * 5 + y) % static_cast<int64_t>(n);
  return static_cast<uint32_t>(r < 0 ? r + n : r);
}

// Byte i of a light array written with `seed` (a signed byte,
// ((i * seed + 7) & 0xff) - 128).
inline uint8_t light_byte(uint32_t i, uint32_t seed) { return static_cast<uint8_t>(((i * seed + 7) & 0xff) ^ 0x80); }

// The stored NBT of chunk (cx, cz), empty when it cannot be read.
inline std::string read_chunk(int32_t cx, int32_t cz) {
  const std::string dir = kDir + "/region";
  const int32_t rx = cx >> 5, rz = cz >> 5;
  const std::string path = dir + "/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca";
  mc_anvil::Region r;
  std::string out;
  if (mc_anvil::region_load(path.c_str(), r) == mc_anvil::kOk) {
    textbuf::Buf raw;
    if (save_world::world_read_chunk(dir.c_str(), dir.size(), rx, rz, r, cx & 31, cz & 31, raw).status == 0)
      out.assign(reinterpret_cast<const char*>(raw.data), raw.len);
    textbuf::buf_free(raw);
  }
  mc_anvil::region_free(r);
  return out;
}

}  // namespace saved_fixture
