/*
 * Checks what a joining client receives: the registry codec embedded in the server, the order and
 * values of the join packets, and the login's compressed form. The codec is parsed as NBT and
 * walked registry by registry, while the packet tests decode what each session was sent and
 * compare it as text. Compressed logins share codec blocks held by the server, so their test runs
 * several sessions on one fixture.
 */
#include "play/sv_join_v763.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/embedded_v763.h"
#include "play_fixture.h"
#include "world/mc_nbt.h"

namespace {

using play_fixture::Fixture;

// Two digits make one byte, and an odd digit at the end is dropped. std::stoi throws when a pair
// does not start with a hex digit.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// NBT text comes as a pointer and a length with no terminator promised, so the length is always
// passed on. A null pointer gives an empty string, which then fails the comparison instead of
// crashing.
std::string str_of(const mc_nbt::Doc& doc, uint32_t node) {
  uint32_t n = 0;
  const uint8_t* p = mc_nbt::nbt_str(doc, node, n);
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}

std::string name_of(const mc_nbt::Doc& doc, uint32_t node) {
  uint32_t n = 0;
  const uint8_t* p = mc_nbt::nbt_name(doc, node, n);
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}

uint32_t get(const mc_nbt::Doc& doc, uint32_t node, const char* key) {
  return mc_nbt::nbt_get(doc, node, key, std::strlen(key));
}

TEST(JoinCodec, SixRegistriesInOrderWithTheirEntries) {
  const std::string_view text = embedded_v763::codec_hex();
  ASSERT_EQ(text.substr(0, 4), "hex:");
  const std::string nbt = unhex(text.substr(4));
  ASSERT_EQ(nbt.size(), 39164u);
  bytes::Bytes in;
  // The buffer borrows the string's memory, so it is never given to bytes_free, and the string has
  // to stay alive while the buffer is in use.
  in.data = reinterpret_cast<uint8_t*>(const_cast<char*>(nbt.data()));
  in.cap = in.len = nbt.size();
  mc_nbt::Doc doc = mc_nbt::doc_new();
  mc_nbt::ParseResult r = mc_nbt::doc_parse(doc, in, false, true);
  ASSERT_EQ(r.status, 0);
  const uint32_t root = mc_nbt::doc_root(doc);

  struct Registry {
    const char* name;
    uint32_t entries;
  };
  const Registry want[] = {
      {"minecraft:trim_pattern", 16},   {"minecraft:trim_material", 10},
      {"minecraft:chat_type", 7},       {"minecraft:dimension_type", 4},
      {"minecraft:damage_type", 44},    {"minecraft:worldgen/biome", 64},
  };
  // The root's children are walked as siblings, so the table's order is checked as well as its
  // names. Node 0 means there is no node: it stops a short codec inside the loop, and after the
  // loop it proves there is no seventh registry.
  uint32_t child = mc_nbt::nbt_first(doc, root);
  for (const Registry& w : want) {
    ASSERT_NE(child, 0u) << w.name;
    EXPECT_EQ(name_of(doc, child), w.name);
    EXPECT_EQ(str_of(doc, get(doc, child, "type")), w.name);
    const uint32_t list = get(doc, child, "value");
    ASSERT_EQ(mc_nbt::nbt_count(doc, list), w.entries) << w.name;
    for (uint32_t i = 0; i < w.entries; ++i) {
      // Each entry's id must equal its index in the list. That lets the checks below pick biome 39
      // and dimension 0 by position and still be sure of their ids.
      EXPECT_EQ(mc_nbt::nbt_i64(doc, get(doc, mc_nbt::nbt_at(doc, list, i), "id")), i) << w.name;
    }
    child = mc_nbt::nbt_next(doc, child);
  }
  EXPECT_EQ(child, 0u);

  const uint32_t biomes = get(doc, get(doc, root, "minecraft:worldgen/biome"), "value");
  EXPECT_EQ(str_of(doc, get(doc, mc_nbt::nbt_at(doc, biomes, 39), "name")), "minecraft:plains");

  const uint32_t dims = get(doc, get(doc, root, "minecraft:dimension_type"), "value");
  const uint32_t overworld = mc_nbt::nbt_at(doc, dims, 0);
  EXPECT_EQ(str_of(doc, get(doc, overworld, "name")), "minecraft:overworld");
  const uint32_t e = get(doc, overworld, "element");
  struct Int {
    const char* key;
    int64_t value;
  };
  // A min_y of -64 with a height of 384 gives block layers -64 to 319.
  const Int ints[] = {{"min_y", -64},      {"height", 384}, {"logical_height", 384},
                      {"has_skylight", 1}, {"has_ceiling", 0}, {"natural", 1}};
  for (const Int& i : ints) EXPECT_EQ(mc_nbt::nbt_i64(doc, get(doc, e, i.key)), i.value) << i.key;
  // nbt_f64 gives the bits of the double, and 0x3ff0000000000000 is 1.0.
  EXPECT_EQ(mc_nbt::nbt_f64(doc, get(doc, e, "coordinate_scale")), 0x3ff0000000000000u);
  EXPECT_EQ(str_of(doc, get(doc, e, "effects")), "minecraft:overworld");
  mc_nbt::doc_free(doc);
}

TEST(JoinSequence, LoginAbilitiesSpawnTimePositionWithTheirValues) {
  Fixture f;
  f.server().config.game_mode = 0;
  f.server().config.max_players = 20;
  f.server().world_age = 7;
  sv_state::Session& p = f.open(0, "Alice");
  p.entity_id = 42;
  p.view_distance = 10;
  p.game_mode = 0;
  p.x = 8.5;
  p.y = -60.0;
  p.z = 8.5;
  ASSERT_TRUE(sv_join_v763::join_send(f.server(), p));
  const std::vector<play_fixture::Sent> sent = f.sent(0);
  ASSERT_EQ(sent.size(), 5u);
  // The codec goes out unchanged; compare the rest around it.
  const std::string codec(embedded_v763::codec_hex());
  // The codec's long text is cut down to "C" once it has been found whole, so the rest of the
  // login can be compared exactly in a readable string.
  std::string login = sent[0].vals;
  const size_t at = login.find(codec);
  ASSERT_NE(at, std::string::npos);
  login.replace(at, codec.size(), "C");
  EXPECT_EQ(sent[0].name, "login");
  EXPECT_EQ(login,
            "entityId=42\nisHardcore=false\ngameMode=0\npreviousGameMode=-1\nworldNames=#1\n"
            "worldNames[0]=\"minecraft:overworld\"\ndimensionCodec=C"
            "\nworldType=\"minecraft:overworld\"\nworldName=\"minecraft:overworld\"\nhashedSeed=0\n"
            "maxPlayers=20\nviewDistance=10\nsimulationDistance=10\nreducedDebugInfo=false\n"
            "enableRespawnScreen=true\nisDebug=false\nisFlat=true\ndeath?=0\nportalCooldown=0\n");
  EXPECT_EQ(sent[1].name, "abilities");
  EXPECT_EQ(sent[1].vals.rfind("flags=0\n", 0), 0u);
  EXPECT_EQ(sent[2].name, "spawn_position");
  // The spawn is a block position: 8, -60, 8 is the block that holds the player's 8.5, -60, 8.5.
  EXPECT_EQ(sent[2].vals, "location.x=8\nlocation.z=8\nlocation.y=-60\nangle=0x00000000\n");
  EXPECT_EQ(sent[3].name, "update_time");
  EXPECT_EQ(sent[3].vals, "age=7\ntime=6000\n");
  EXPECT_EQ(sent[4].name, "position");
  // The position comes last and takes the session's first teleport id, which stays pending after
  // the join.
  EXPECT_NE(sent[4].vals.find("teleportId=1\n"), std::string::npos);
  EXPECT_EQ(p.pending_teleport, 1);
}

TEST(JoinSequence, CompressedLoginsReuseTheCodecBlocksAndDecodeAlike) {
  // Slot 0 plain, slots 1 and 2 compressed: the second compressed login
  // reuses the codec's blocks made by the first; all three read the same.
  Fixture f;
  std::string logins[3];
  for (int i = 0; i < 3; ++i) {
    sv_state::Session& p = f.open(i, "Alice");
    // The entity id and view distance are the same for all three sessions, so the decoded logins
    // can be compared whole.
    p.entity_id = 42;
    p.view_distance = 10;
    if (i > 0) f.compress(i, 256);
    ASSERT_TRUE(sv_join_v763::send_login(f.server(), p));
    const std::vector<play_fixture::Sent> sent = f.sent(i);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "login");
    logins[i] = sent[0].vals;
  }
  // The plain login is checked against the codec itself first; without this, three logins that
  // were wrong in the same way would still agree.
  EXPECT_NE(logins[0].find(std::string(embedded_v763::codec_hex())), std::string::npos);
  EXPECT_EQ(logins[1], logins[0]);
  EXPECT_EQ(logins[2], logins[0]);
  // The shared piece holds the codec both raw and compressed. Its raw bytes must be the embedded
  // codec, and its compressed form must be under a quarter of them: 39164 / 4 = 9791 bytes.
  const mc_codec::Piece piece = sv_join_v763::login_piece(f.server());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece.raw), piece.raw_len),
            unhex(embedded_v763::codec_hex().substr(4)));
  EXPECT_GT(piece.z_len, 0u);
  EXPECT_LT(piece.z_len, piece.raw_len / 4);
}

// Sending a position takes a teleport id even when the send is refused, so a pending id still at 0
// shows that the join stopped before that step and did not merely fail in it.
TEST(JoinSequence, AFailedLoginWriteStopsTheSequence) {
  Fixture f;
  sv_state::Session& p = f.open(0, "Alice");
  p.view_distance = 2;
  f.hang_up(0);
  EXPECT_FALSE(sv_join_v763::join_send(f.server(), p));
  EXPECT_TRUE(p.closing);
  EXPECT_EQ(p.pending_teleport, 0) << "no position packet was attempted";
}

}  // namespace
