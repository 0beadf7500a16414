// The 1.20.1 chunk encoding: the superflat column byte for byte, palette
// forms, light derivation, block-entity lines, and the whole map_chunk text
// accepted by the real packet schema.
#include "world/sv_chunk_enc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/mc_encode.h"
#include "protocol/mc_versions.h"
#include "world/sv_flat.h"

namespace {

// Everything a test here needs: the real 763 version record, a superflat world with biome 39, a
// column of 24 sections filled from it at chunk (-5, 12), and an encoder. Each test builds its
// own, so it may edit the column or use up encoder state without touching another test.
struct FlatColumn {
  mc_version::Version version{};
  sv_world::World world;
  sv_world::Column column;
  sv_chunk_enc::Encoder enc;
  FlatColumn() {
    // The version must be looked up before the flat source is made from it. These checks are
    // EXPECT because googletest's ASSERT macros cannot be used in a constructor, so a failed step
    // is reported and the rest still runs.
    EXPECT_TRUE(mc_versions::version_by_protocol(763, version));
    sv_flat::flat_source_new(world, version, 39);
    EXPECT_TRUE(sv_world::column_new(column, 24));
    EXPECT_TRUE(sv_chunk_enc::chunk_enc_new(enc, 64));
    EXPECT_TRUE(sv_world::world_fill(world, -5, 12, column));
  }
  ~FlatColumn() {
    sv_chunk_enc::chunk_enc_free(enc);
    sv_world::column_free(column);
    sv_world::world_free(world);
  }
};

// Copies the bytes, so the result stays valid after bytes_free or bytes_clear on the buffer.
std::vector<uint8_t> bin(const bytes::Bytes& b) { return std::vector<uint8_t>(b.data, b.data + b.len); }
std::string text(const textbuf::Buf& b) { return std::string(textbuf::buf_view(b)); }

// Reads eight bytes, most significant first. There is no bounds check: at + 8 must not exceed the
// size, so callers assert the size first.
uint64_t be64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
  return v;
}

}  // namespace

TEST(ChunkEnc, SuperflatStatesAndHeightmap) {
  FlatColumn s;
  // States are indexed y * 256 + z * 16 + x with y counted from the world's bottom, so each 256
  // entries are one layer: 79 at y 0, 10 at y 1 and 2, 9 at y 3, air from 1024 on.
  EXPECT_EQ(s.column.states[0], 79);
  EXPECT_EQ(s.column.states[256], 10);
  EXPECT_EQ(s.column.states[512 + 77], 10);
  EXPECT_EQ(s.column.states[768 + 255], 9);
  EXPECT_EQ(s.column.states[1024], 0);
  // Biomes take 64 entries a section; this is the last one of the top section.
  EXPECT_EQ(s.column.biomes[24 * 64 - 1], 39);
  bytes::Bytes hm{};
  sv_chunk_enc::chunk_enc_heightmap(s.enc, s.column.states, 24, hm);
  std::vector<uint8_t> h = bin(hm);
  // 3 bytes open the unnamed compound, 3 give the long-array tag and name length, 15 the name, 4
  // the count, 37 * 8 = 296 the longs and 1 the end tag: 322.
  ASSERT_EQ(h.size(), 322u);
  const uint8_t head[] = {0x0A, 0, 0, 0x0C, 0, 0x0F};
  EXPECT_TRUE(std::equal(head, head + 6, h.begin()));
  EXPECT_EQ(std::string(h.begin() + 6, h.begin() + 21), "MOTION_BLOCKING");
  // The count is only four bytes, at 21 to 24, so the shift drops the first half of the first
  // long. Heights take 9 bits and do not span longs: 7 fit in one, and 256 / 7 rounds up to 37.
  EXPECT_EQ(be64(h, 21) >> 32, 37u);  // the long count
  EXPECT_EQ(h[24], 37);
  // The highest block is at y 3 and the stored height is one above it, 4, in each of the 256
  // places.
  uint64_t seven_fours = 0;
  for (int j = 0; j < 7; ++j) seven_fours |= uint64_t{4} << (9 * j);
  EXPECT_EQ(be64(h, 25), seven_fours);
  // The first 36 longs hold 252 heights; the last holds the other 4 and its upper bits stay zero.
  EXPECT_EQ(be64(h, 25 + 36 * 8), 4 | uint64_t{4} << 9 | uint64_t{4} << 18 | uint64_t{4} << 27);  // 4 of 256
  EXPECT_EQ(h.back(), 0);
  bytes::bytes_free(hm);
}

TEST(ChunkEnc, SuperflatSectionData) {
  FlatColumn s;
  bytes::Bytes out{};
  sv_chunk_enc::chunk_enc_data(s.enc, s.column, 24, out);
  std::vector<uint8_t> d = bin(out);
  // Bottom section: 10 bytes of header, 256 longs (2048 bytes) and 3 of biomes, 2061 in all. The
  // 23 air sections take 8 bytes each, 184 more: 2245.
  ASSERT_EQ(d.size(), 2245u);
  // Bottom section: 1024 blocks, 4 bits, palette bedrock, dirt, grass, air.
  const std::vector<uint8_t> head = {0x04, 0x00, 0x04, 0x04, 79, 10, 9, 0, 0x80, 0x02};
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 10), head);
  // At 4 bits a long holds 16 states, so a layer of 256 takes 16 longs and layer y starts at 10 +
  // y * 16 * 8. Palette indices follow the order in which states first appear.
  EXPECT_EQ(be64(d, 10), 0u);                   // y 0: bedrock is palette index 0
  EXPECT_EQ(be64(d, 10 + 16 * 8), 0x1111111111111111u);  // y 1: dirt, index 1
  EXPECT_EQ(be64(d, 10 + 48 * 8), 0x2222222222222222u);  // y 3: grass, index 2
  EXPECT_EQ(be64(d, 10 + 64 * 8), 0x3333333333333333u);  // y 4: air, index 3
  // A single-valued container: 0 bits, the value itself, then a count of 0 longs.
  const std::vector<uint8_t> biome = {0x00, 39, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 2058, d.begin() + 2061), biome);
  // Block count 0 in two bytes, then two single-valued containers: air for the states and 39 for
  // the biomes.
  const std::vector<uint8_t> upper = {0, 0, 0, 0, 0, 0, 39, 0};
  for (int sec = 1; sec < 24; ++sec)
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 2061 + (sec - 1) * 8, d.begin() + 2061 + sec * 8), upper) << sec;
  bytes::bytes_free(out);
}

TEST(ChunkEnc, PaletteForms) {
  FlatColumn s;
  struct Case {
    uint32_t distinct;
    uint8_t bits;
    uint64_t longs;
  } cases[] = {{17, 5, 342}, {256, 8, 512}, {257, 15, 1024}};
  for (const auto& c : cases) {
    std::vector<uint16_t> v(4096);
    // The values run from 1 to c.distinct, so each case has exactly that many. 17 need 5 bits and
    // 256 need 8; 257 would need 9, over the palette limit of 8, so they are written directly at
    // 15 bits.
    for (uint32_t i = 0; i < 4096; ++i) v[i] = static_cast<uint16_t>(1 + i % c.distinct);
    bytes::Bytes out{};
    sv_chunk_enc::put_container(s.enc, out, v.data(), 4096, 4, 8, 15);
    EXPECT_EQ(out.data[0], c.bits) << c.distinct;
    bytes::bytes_free(out);
  }
  // Biomes: 9 distinct is direct with 6 bits, 7 longs of 10 entries.
  std::vector<uint16_t> b(64);
  for (int i = 0; i < 64; ++i) b[i] = static_cast<uint16_t>(i % 9);
  bytes::Bytes out{};
  sv_chunk_enc::put_container(s.enc, out, b.data(), 64, 1, 3, 6);
  // The direct form has no palette: one byte of bits, one of long count, then the longs.
  ASSERT_EQ(out.len, 2u + 7 * 8);
  EXPECT_EQ(out.data[0], 6);
  EXPECT_EQ(out.data[1], 7);
  bytes::bytes_clear(out);
  // A value beyond the index table is sent as air, not read past the table.
  std::vector<uint16_t> bad(64, 40000);
  sv_chunk_enc::put_container(s.enc, out, bad.data(), 64, 1, 3, 6);
  EXPECT_EQ(bin(out), (std::vector<uint8_t>{0, 0, 0}));
  bytes::bytes_free(out);
  // Every index entry is free again after the containers.
  for (uint32_t i = 0; i < 32768; ++i) ASSERT_EQ(s.enc.value_to_palette[i], 0xFFFF);
}

TEST(ChunkEnc, LightLinesForSuperflatAndAllAir) {
  FlatColumn s;
  textbuf::Buf t;
  sv_chunk_enc::chunk_enc_light(s.enc, s.column, 24, t);
  // Two cells share a byte, so a layer of 256 takes 128 bytes: the four ground layers are 512 dark
  // bytes and the twelve above are 1536 bytes at full light, 15.
  std::string layer = "bin:2048:" + std::string(512, '\0') + std::string(1536, '\xff');
  // Mask bit 0 stands for the section below the world, so the bottom section is bit 1, value 2.
  // The air sections above it appear in neither mask.
  EXPECT_EQ(text(t), "skyLightMask=#1\nskyLightMask[0]=2\nblockLightMask=#0\nemptySkyLightMask=#1\n"
                     "emptySkyLightMask[0]=1\nemptyBlockLightMask=#0\nskyLight=#1\nskyLight[0]=#2048\nskyLight[0]=" +
                         layer + "\nblockLight=#0\n");
  t.len = 0;
  std::fill(s.column.states, s.column.states + 24 * 4096, 0);
  sv_world::column_reset(s.column);
  sv_chunk_enc::chunk_enc_light(s.enc, s.column, 24, t);
  EXPECT_EQ(text(t), "skyLightMask=#0\nblockLightMask=#0\nemptySkyLightMask=#1\nemptySkyLightMask[0]=1\n"
                     "emptyBlockLightMask=#0\nskyLight=#0\nblockLight=#0\n");
  t.len = 0;
  // The top bit makes the long negative, since mask words are printed as signed 64-bit numbers.
  sv_chunk_enc::emit_mask(t, "m", 1ull << 63);
  EXPECT_EQ(text(t), "m=#1\nm[0]=-9223372036854775808\n");
  textbuf::buf_free(t);
}

// A pillar at x = 1 shades its own column only: x = 0 (low nibble) stays
// lit where x = 1 (high nibble) is dark.
TEST(ChunkEnc, DerivedSkyLightKeepsNeighbouringXApart) {
  FlatColumn s;
  const uint16_t ground = s.column.states[0];
  for (uint32_t y = 4; y <= 10; ++y) s.column.states[y << 8 | 1] = ground;  // section 0, z = 0, x = 1
  textbuf::Buf t;
  // The text is thrown away; the check below reads the light layer from the column itself.
  sv_chunk_enc::chunk_enc_light(s.enc, s.column, 24, t);
  textbuf::buf_free(t);
  // Slot 1 is section 0, because slot 0 lies below the world.
  const uint8_t* layer = sv_world::column_light_slot(s.column, true, 1);
  struct Row {
    uint32_t y;
    uint8_t xs01;  // the byte holding x = 0 and x = 1 at z = 0
    uint8_t xs23;
  };
  // y 3 is ground, dark throughout. From y 4 to 10 the pillar darkens x = 1 alone, giving 0x0F
  // beside 0xFF; y 11 is above it and fully lit.
  const Row rows[] = {{3, 0x00, 0x00}, {4, 0x0F, 0xFF}, {10, 0x0F, 0xFF}, {11, 0xFF, 0xFF}};
  for (const Row& r : rows) {
    // Halving the cell index gives the byte: for y 4, 1024 / 2 = 512 holds x 0 and 1, and 1026 / 2
    // = 513 holds x 2 and 3.
    EXPECT_EQ(layer[(r.y << 8) >> 1], r.xs01) << r.y;
    EXPECT_EQ(layer[((r.y << 8) | 2) >> 1], r.xs23) << r.y;
  }
}

TEST(ChunkEnc, BlockEntityLines) {
  FlatColumn s;
  const uint8_t nbt[] = {0x0A, 0, 0, 0};
  // World coordinates go in, and x and z come out within the chunk: -1 becomes 15 and 17 becomes
  // 1, while y stays -5. The second entry has no NBT and so must get no nbtData line.
  sv_world::column_be_add(s.column, -1, -5, 17, 7, nbt, 4);
  sv_world::column_be_add(s.column, 3, 70, 4, 1, nullptr, 0);
  EXPECT_EQ(s.column.block_entities.len, 44u);
  textbuf::Buf t;
  sv_chunk_enc::chunk_enc_block_entities(s.column, t);
  // The line break after "bin:4:" is the first NBT byte, 0x0A, not a separator. The three zero
  // bytes are added as a counted string because a literal would end at the first of them.
  EXPECT_EQ(text(t), "blockEntities=#2\nblockEntities[0].x=15\nblockEntities[0].z=1\nblockEntities[0].y=-5\n"
                     "blockEntities[0].type=7\nblockEntities[0].nbtData=bin:4:\n" +
                         std::string(3, '\0') +
                         "\nblockEntities[1].x=3\n"
                         "blockEntities[1].z=4\nblockEntities[1].y=70\nblockEntities[1].type=1\n");
  textbuf::buf_free(t);
}

TEST(ChunkEnc, MapChunkTextIsAcceptedByThe763Schema) {
  FlatColumn s;
  const sv_world::Column& c = s.column;
  (void)c;
  textbuf::Buf vals;
  mc_encode::vals_i64(vals, "x", -5);
  mc_encode::vals_i64(vals, "z", 12);
  bytes::Bytes hm{}, data{};
  sv_chunk_enc::chunk_enc_heightmap(s.enc, s.column.states, 24, hm);
  sv_chunk_enc::chunk_enc_data(s.enc, s.column, 24, data);
  mc_encode::vals_hex(vals, "heightmaps", hm.data, hm.len);
  mc_encode::vals_hex(vals, "chunkData", data.data, data.len);
  const uint8_t nbt[] = {0x0A, 0, 0, 0x01, 0, 1, 'a', 5, 0};
  sv_world::column_be_add(s.column, 1, -60, 2, 7, nbt, sizeof nbt);
  sv_chunk_enc::chunk_enc_block_entities(s.column, vals);
  sv_chunk_enc::chunk_enc_light(s.enc, s.column, 24, vals);
  int32_t id = s.version.wire_ids[static_cast<int>(mc_version::SemId::play_toClient_map_chunk)];
  ASSERT_GE(id, 0);
  // The arguments are state, direction and packet id, as in states_of in chunks_test.cpp.
  const uint8_t* program = s.version.ops.packet_schema(3, 1, id);
  ASSERT_NE(program, nullptr);
  bytes::Bytes body{};
  textbuf::Buf err;
  EXPECT_TRUE(mc_encode::encode_buf(program, vals, body, &err)) << text(err);
  // x, z, 322 bytes of heightmap NBT, VarInt 2245 and the sections, ...
  ASSERT_GT(body.len, 8u + 322 + 2 + 2245);
  // The heightmap NBT starts right after the two 4-byte coordinates, with no length before it.
  EXPECT_EQ(body.data[8], 0x0A);
  // 2245 is 17 * 128 + 69: the low seven bits, 0x45, go first with the continuation bit set, 0xC5,
  // then 17, 0x11.
  EXPECT_EQ(body.data[8 + 322], 0xC5);  // 2245 as a VarInt: c5 11
  EXPECT_EQ(body.data[8 + 323], 0x11);
  bytes::bytes_free(body);
  bytes::bytes_free(hm);
  bytes::bytes_free(data);
  textbuf::buf_free(vals);
  textbuf::buf_free(err);
}
