// Block entities of stored chunks: type lookup, network NBT by kind, and the
// drop of records at edited positions.
#include "world/sv_be.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/nbt.h"

namespace {

using Bin = std::vector<uint8_t>;

// Parses a root compound written by `build` and returns its root node.
struct Entity {
  // Kept until the destructor because doc was parsed from this memory.
  bytes::Bytes raw{};
  mc_nbt::Doc doc{};
  uint32_t root = 0;
  template <typename F>
  explicit Entity(F build) {
    nbt::nbt_root_begin(raw, "", 0);
    build(raw);
    nbt::nbt_end(raw);
    // A view that borrows raw's memory, so it is not freed itself; raw is the one owner.
    bytes::Bytes in{};
    in.data = raw.data;
    in.cap = in.len = raw.len;
    // A failed expectation does not leave the constructor, so the root is still looked up and the
    // test goes on, marked as failed.
    EXPECT_EQ(mc_nbt::doc_parse(doc, in, false, false).status, 0u);
    root = mc_nbt::doc_root(doc);
  }
  ~Entity() {
    mc_nbt::doc_free(doc);
    bytes::bytes_free(raw);
  }
};

// The entries that the network NBT is expected to leave out. Every entity built with them stands
// at (-1, -60, 17), which the dropping test relies on.
void common(bytes::Bytes& b, const char* id) {
  nbt::nbt_c_string(b, "id", id);
  nbt::nbt_c_int(b, "x", -1);
  nbt::nbt_c_int(b, "y", -60);
  // Stored as a Long of 4294967313, so a reader has to cut it to 32 bits to get 17.
  nbt::nbt_c_long(b, "z", (int64_t{1} << 32) | 17);  // low half counts
  nbt::nbt_c_byte(b, "keepPacked", 0);
}

// The result is empty when build_tag writes nothing, which differs from a compound without
// entries.
Bin network_nbt(const Entity& e, int32_t kind) {
  bytes::Bytes out{};
  sv_be::build_tag(e.doc, e.root, kind, out);
  Bin b(out.data, out.data + out.len);
  bytes::bytes_free(out);
  return b;
}

// Builds the expected bytes with the same root header as Entity. It takes a plain function
// pointer, so the lambdas passed here cannot capture.
Bin compound_of(void (*entries)(bytes::Bytes&)) {
  bytes::Bytes b{};
  nbt::nbt_root_begin(b, "", 0);
  entries(b);
  nbt::nbt_end(b);
  Bin r(b.data, b.data + b.len);
  bytes::bytes_free(b);
  return r;
}

}  // namespace

TEST(BlockEntities, TypeLookup) {
  struct Case {
    const char* name;
    // An id of -1 with kind -9 marks a name that must not be found. "chestx" shows that a matching
    // prefix is not enough, and "minecraft:" that a bare namespace is no type.
    int32_t id, kind;
  } cases[] = {{"chest", 1, 0},  {"minecraft:chest", 1, 0}, {"minecraft:sign", 7, 1},    {"minecraft:", -1, -9},
               {"chestx", -1, -9}, {"mob_spawner", 9, 2},   {"brushable_block", 39, 3}, {"decorated_pot", 40, 1}};
  for (const auto& c : cases) {
    // Set anew for each case to a value no kind uses, so a failed lookup must leave it untouched
    // to pass.
    int32_t kind = -9;
    EXPECT_EQ(sv_be::be_type_lookup(c.name, std::char_traits<char>::length(c.name), kind), c.id) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

// Kind 1 keeps all but the common entries, kind 2 also drops "SpawnPotentials", and kind 3 keeps
// "item" alone. The comparison is by bytes, so the order of the kept entries counts too.
TEST(BlockEntities, NetworkNbtByKind) {
  Entity sign([](bytes::Bytes& b) {
    common(b, "minecraft:sign");
    nbt::nbt_c_int(b, "A", 1);
    nbt::nbt_c_string(b, "B", "text");
    nbt::nbt_c_byte(b, "C", 2);
  });
  EXPECT_EQ(network_nbt(sign, 1), compound_of([](bytes::Bytes& b) {
              nbt::nbt_c_int(b, "A", 1);
              nbt::nbt_c_string(b, "B", "text");
              nbt::nbt_c_byte(b, "C", 2);
            }));
  Entity spawner([](bytes::Bytes& b) {
    common(b, "mob_spawner");
    nbt::nbt_c_list_open(b, "SpawnPotentials", nbt::kInt, 0);
    nbt::nbt_c_short(b, "Delay", 20);
  });
  EXPECT_EQ(network_nbt(spawner, 2), compound_of([](bytes::Bytes& b) { nbt::nbt_c_short(b, "Delay", 20); }));
  // With no "item" stored, kind 3 is expected to supply an item of air instead of sending nothing;
  // "other" is dropped.
  Entity brush_empty([](bytes::Bytes& b) {
    common(b, "brushable_block");
    nbt::nbt_c_int(b, "other", 5);
  });
  // Spelled out by hand so that this expectation does not depend on the NBT writer. The closing 13
  // is the length of "minecraft:air", appended next.
  Bin air = {0x0A, 0, 0, 0x0A, 0, 4, 'i', 't', 'e', 'm', 0x08, 0, 2, 'i', 'd', 0, 13};
  for (char ch : std::string("minecraft:air")) air.push_back(static_cast<uint8_t>(ch));
  for (uint8_t v : {0x01, 0x00, 0x05}) air.push_back(v);
  for (char ch : std::string("Count")) air.push_back(static_cast<uint8_t>(ch));
  for (uint8_t v : {0x00, 0x00, 0x00}) air.push_back(v);
  EXPECT_EQ(network_nbt(brush_empty, 3), air);
  Entity brush_item([](bytes::Bytes& b) {
    common(b, "brushable_block");
    nbt::nbt_c_compound_begin(b, "item");
    nbt::nbt_c_string(b, "id", "minecraft:stick");
    nbt::nbt_end(b);
    nbt::nbt_c_int(b, "other", 5);
  });
  EXPECT_EQ(network_nbt(brush_item, 3), compound_of([](bytes::Bytes& b) {
              nbt::nbt_c_compound_begin(b, "item");
              nbt::nbt_c_string(b, "id", "minecraft:stick");
              nbt::nbt_end(b);
            }));
  // Nothing is left once the common entries are gone, and the result is then no bytes at all, not
  // an empty compound.
  Entity pot([](bytes::Bytes& b) { common(b, "decorated_pot"); });
  EXPECT_TRUE(network_nbt(pot, 1).empty());
}

// Follows records from stored NBT into the column and out again through be_drop_edited, checking
// both the count and the raw bytes.
TEST(BlockEntities, RecordsFromStoredEntitiesAndEditedDrops) {
  sv_world::Column col;
  ASSERT_TRUE(sv_world::column_new(col, 24));
  sv_world::column_reset(col);
  Entity chest([](bytes::Bytes& b) { common(b, "minecraft:chest"); });
  Entity sign([](bytes::Bytes& b) {
    common(b, "sign");
    nbt::nbt_c_int(b, "A", 1);
  });
  // Neither an unknown id nor a missing one may add a record, so four entities give a count of 2.
  Entity unknown([](bytes::Bytes& b) { common(b, "minecraft:nothing"); });
  Entity no_id([](bytes::Bytes& b) { nbt::nbt_c_int(b, "x", 1); });
  for (Entity* e : {&chest, &sign, &unknown, &no_id}) sv_be::be_add_from_nbt(col, e->doc, e->root);
  ASSERT_EQ(col.block_entity_count, 2);
  // A record starts with a 20-byte head: x at offset 0, z at 8, the type at 12 and the NBT length
  // at 16. The NBT bytes follow it.
  EXPECT_EQ(sv_world::be_i32(col.block_entities.data, 0), -1);
  EXPECT_EQ(sv_world::be_i32(col.block_entities.data, 8), 17);
  EXPECT_EQ(sv_world::be_u32(col.block_entities.data, 16), 0u);  // a chest sends no NBT
  // A third record; the middle one stands at an edited position.
  sv_world::column_be_add(col, 5, 6, 7, 3, nullptr, 0);
  sv_edits::Edits edits;
  ASSERT_TRUE(sv_edits::edits_new(edits));
  sv_be::be_drop_edited(col, edits);  // no edits: nothing changes
  EXPECT_EQ(col.block_entity_count, 3);
  // Chest and sign share this position, so one edit removes two of the three records. State 0
  // still counts as an edit.
  ASSERT_TRUE(sv_edits::edits_set(edits, -1, -60, 17, 0));  // where both stored entities stand
  sv_be::be_drop_edited(col, edits);
  ASSERT_EQ(col.block_entity_count, 1);
  // The surviving record has moved to the front of the buffer, so its x is now read at offset 0.
  EXPECT_EQ(sv_world::be_i32(col.block_entities.data, 0), 5);
  EXPECT_EQ(col.block_entities.len, 20u);
  sv_edits::edits_free(edits);
  sv_world::column_free(col);
}

// The dropped record carries NBT and so is longer than its neighbours; the removal has to step by
// each record's own length, not by a fixed size.
TEST(BlockEntities, KeepsFirstAndThirdWhenTheSecondIsEdited) {
  sv_world::Column col;
  ASSERT_TRUE(sv_world::column_new(col, 24));
  sv_world::column_reset(col);
  // Not valid NBT: here the bytes serve as payload whose length matters.
  const uint8_t nbt5[] = {1, 2, 3, 4, 5};
  sv_world::column_be_add(col, 0, 0, 0, 1, nullptr, 0);
  sv_world::column_be_add(col, 1, 1, 1, 7, nbt5, 5);
  sv_world::column_be_add(col, 2, 2, 2, 9, nullptr, 0);
  // Two bare records of 20 bytes and one of 20 + 5 make 65.
  EXPECT_EQ(col.block_entities.len, 65u);
  sv_edits::Edits edits;
  ASSERT_TRUE(sv_edits::edits_new(edits));
  ASSERT_TRUE(sv_edits::edits_set(edits, 1, 1, 1, 0));
  sv_be::be_drop_edited(col, edits);
  ASSERT_EQ(col.block_entity_count, 2);
  EXPECT_EQ(sv_world::be_u32(col.block_entities.data, 12), 1u);
  // The third record began at offset 45 and now follows the first at 20, so its type is read at
  // 32.
  EXPECT_EQ(sv_world::be_u32(col.block_entities.data, 20 + 12), 9u);
  sv_edits::edits_free(edits);
  sv_world::column_free(col);
}
