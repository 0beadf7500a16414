// Hand-assembled schema programs shared by the schema tests, the schema
// fuzzer and the bench: packet shapes of the 1.20.1 protocol and one program
// that uses every instruction.
#pragma once

#include <string>

#include "tests/protocol/mc_schema_asm.h"

namespace schema_fixtures {

using namespace schema_asm;

// The handshake program (set_protocol).
inline Prog set_protocol() {
  return struct_({field("protocolVersion", 0, scalar(11)), field("serverHost", 0, string_()),
                  field("serverPort", 0, scalar(2)), field("nextState", 0, scalar(11))});
}

// The item stack shared type (present, then id, count and optional NBT).
inline Prog item_stack() {
  return struct_({field("present", 1, scalar(10)),
                  field("", 0, switch_(0, {{0, void_()},
                                           {1, struct_({field("itemId", 0, scalar(11)),
                                                        field("itemCount", 0, scalar(1)),
                                                        field("nbtData", 0, nbt(2))})}},
                                       void_()))});
}

// Serverbound position_look: x, y, z doubles, yaw and pitch floats, onGround.
inline Prog position_look() {
  return struct_({field("x", 0, scalar(9)), field("y", 0, scalar(9)), field("z", 0, scalar(9)),
                  field("yaw", 0, scalar(8)), field("pitch", 0, scalar(8)), field("onGround", 0, scalar(10))});
}

// Clientbound map_chunk: coordinates, heightmaps, section data, block
// entities, light masks and light arrays.
inline Prog map_chunk() {
  Prog block_entity = struct_({field("", 0, bitfield(1, {{4, false, 0, "x"}, {4, false, 0, "z"}})),
                               field("y", 0, scalar(3)), field("type", 0, scalar(11)),
                               field("nbtData", 0, nbt(2))});
  return struct_({field("x", 0, scalar(5)), field("z", 0, scalar(5)), field("heightmaps", 0, nbt(0)),
                  field("chunkData", 0, buffer(0x0b, 0)), field("blockEntities", 0, varray(block_entity, 5)),
                  field("skyLightMask", 0, varray(scalar(7), 1)), field("blockLightMask", 0, varray(scalar(7), 1)),
                  field("emptySkyLightMask", 0, varray(scalar(7), 1)),
                  field("emptyBlockLightMask", 0, varray(scalar(7), 1)),
                  field("skyLight", 0, varray(varray(scalar(0), 1), 1)),
                  field("blockLight", 0, varray(varray(scalar(0), 1), 1))});
}

// A program that uses every instruction the encoder and decoder know. The
// item stack switches on a bool byte, which the decoder takes whole (2 is
// "true" but selects no case); without_items leaves it out for checks that
// need a values rendering to keep every value.
inline Prog every_instruction(bool with_items = true) {
  Prog items = with_items ? field("items", 0, varray(item_stack())) : Prog{};
  return struct_({
      field("id", 0, scalar(13)), field("name", 0, string_()), field("pos", 0, position()),
      field("yaw", 0, scalar(8)), field("x", 0, scalar(9)), field("flags", 0, bitflags(0, {{0, 1, "a"}, {2, 2, "b"}})),
      field("data", 0, varray(struct_({field("u", 0, scalar(13)),
                                       field("g", 0, switch_(0, {{1, scalar(11)}}, void_())),
                                       field("d", 0, switch_(1, {{1, option(string_())}}, void_()))}))),
      items, field("chunk", 0, buffer(0x0b, 0)),
      field("light", 0, varray(varray(scalar(0)))),
      field("meta", 0, terminated(0xff, struct_({field("key", 0, scalar(0)), field("v", 0, lpvec3())}))),
      field("sound", 0, holder("soundId", "data", struct_({field("n", 0, string_()), field("r", 0, option(scalar(8)))}))),
      field("set", 0, idset("tag", "ids", 1, string_(), scalar(11))), field("tag", 0, nbt(2)),
      field("top", 0, topbit(struct_({field("b", 0, scalar(0)), field("s", 0, scalar(12))}))),
      field("tail", 0, rest())});
}

// A values text for map_chunk with `sections` bytes of section data and
// `light` sky light arrays of 2048 bytes, as the chunk streamer writes it.
inline std::string map_chunk_text(size_t section_bytes, int light) {
  auto hex = [](size_t n, unsigned seed) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
      unsigned b = (i * 31u + seed) & 0xff;
      s += digits[b >> 4];
      s += digits[b & 0xf];
    }
    return s;
  };
  std::string t = "x=3\nz=-7\nheightmaps=hex:0a0000" + std::string("0c000f4d4f54494f4e5f424c4f434b494e4700000025") +
                  hex(37 * 8, 1) + "00\n";
  t += "chunkData=hex:" + hex(section_bytes, 2) + "\n";
  t += "blockEntities=#2\nblockEntities[0].x=1\nblockEntities[0].z=2\nblockEntities[0].y=-60\n"
       "blockEntities[0].type=7\nblockEntities[0].nbtData=hex:00\n"
       "blockEntities[1].x=15\nblockEntities[1].z=0\nblockEntities[1].y=64\n"
       "blockEntities[1].type=33\nblockEntities[1].nbtData=hex:0a000000\n";
  t += "skyLightMask=#1\nskyLightMask[0]=" + std::to_string((1ull << light) - 1) + "\n";
  t += "blockLightMask=#1\nblockLightMask[0]=0\nemptySkyLightMask=#1\nemptySkyLightMask[0]=0\n";
  t += "emptyBlockLightMask=#1\nemptyBlockLightMask[0]=" + std::to_string((1ull << 26) - 1) + "\n";
  t += "skyLight=#" + std::to_string(light) + "\n";
  for (int i = 0; i < light; i++) {
    std::string key = "skyLight[" + std::to_string(i) + "]";
    t += key + "=#2048\n" + key + "=hex:" + hex(2048, 3 + i) + "\n";
  }
  t += "blockLight=#0\n";
  return t;
}

}  // namespace schema_fixtures
