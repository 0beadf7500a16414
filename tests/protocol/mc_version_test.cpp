// The version record, the catalogue and the schema blob table lookups.

#include "protocol/mc_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/mc_schema.h"
#include "protocol/mc_versions.h"
#include "protocol/versions/mc_proto_v763.h"
#include "protocol/versions/mc_reg_v763.h"

namespace {

using mc_version::SemId;
using mc_version::Version;

int32_t sem(SemId s) { return static_cast<int32_t>(s); }

// The record is emptied first because a lookup for an unknown protocol leaves it untouched.
// EXPECT_TRUE reports such a miss without stopping, and the caller then gets the empty record,
// with protocol 0 and -1 in each wire id.
Version make(int32_t protocol) {
  Version v;
  mc_version::version_empty(v);
  EXPECT_TRUE(mc_versions::version_by_protocol(protocol, v));
  return v;
}

// The pairs are indexed by direction, 0 for toServer and 1 for toClient, and hold id limits, one
// past the last id. For 763, play {51, 111} means toClient ids 0 to 110. A config pair of {0, 0}
// marks a version without a configuration state.
struct CatalogueRow {
  int32_t protocol;
  const char* name;
  uint64_t flags;
  int32_t generation;
  int32_t login[2], play[2], config[2];
};

// Oldest first, as the catalogue lists them.
const CatalogueRow kCatalogue[] = {
    {47, "1.8.9", 0x1, 1, {2, 4}, {26, 74}, {0, 0}},
    {340, "1.12.2", 0x3, 2, {2, 4}, {33, 80}, {0, 0}},
    {498, "1.14.4", 0xf, 3, {3, 5}, {46, 93}, {0, 0}},
    {578, "1.15.2", 0xf, 3, {3, 5}, {46, 93}, {0, 0}},
    {735, "1.16", 0xf, 3, {3, 5}, {47, 92}, {0, 0}},
    {736, "1.16.1", 0xf, 3, {3, 5}, {47, 92}, {0, 0}},
    {754, "1.16.5", 0xf, 3, {3, 5}, {48, 92}, {0, 0}},
    {755, "1.17", 0xf, 3, {3, 5}, {48, 103}, {0, 0}},
    {756, "1.17.1", 0xf, 3, {3, 5}, {48, 103}, {0, 0}},
    {757, "1.18", 0x208f, 4, {3, 5}, {48, 104}, {0, 0}},
    {758, "1.18.2", 0x208f, 4, {3, 5}, {48, 104}, {0, 0}},
    {759, "1.19", 0x20bf, 4, {3, 5}, {50, 105}, {0, 0}},
    {760, "1.19.2", 0x20bf, 4, {3, 5}, {51, 108}, {0, 0}},
    {761, "1.19.3", 0x20bf, 4, {3, 5}, {51, 107}, {0, 0}},
    {762, "1.19.4", 0x20bf, 4, {3, 5}, {51, 111}, {0, 0}},
    {763, "1.20.1", 0xbf, 4, {3, 5}, {51, 111}, {0, 0}},
    {764, "1.20.2", 0x7df, 4, {4, 5}, {54, 113}, {6, 9}},
    {767, "1.21.1", 0x7df, 4, {5, 6}, {58, 124}, {10, 17}},
    {769, "1.21.4", 0x7df, 4, {5, 6}, {62, 131}, {10, 17}},
    {770, "1.21.5", 0xfdf, 4, {5, 6}, {64, 131}, {10, 17}},
    {772, "1.21.8", 0xfdf, 4, {5, 6}, {66, 134}, {9, 19}},
    {774, "1.21.11", 0xfdf, 4, {5, 6}, {66, 139}, {10, 20}},
    {775, "26.1", 0x1fdf, 4, {5, 6}, {69, 141}, {10, 20}},
};

TEST(Catalogue, EveryVersionHasItsConstantsAndTables) {
  // The loop below walks kCatalogue rather than the real catalogue, so this count is what makes
  // the test fail when a version is added there without a row here.
  ASSERT_EQ(mc_versions::version_count(), 23);
  int32_t index = 0;
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.protocol);
    // The index moves in step with the rows, so the order of the catalogue is checked along with
    // its contents.
    EXPECT_EQ(mc_versions::version_protocol_at(index++), row.protocol);
    const Version v = make(row.protocol);
    EXPECT_EQ(v.protocol, row.protocol);
    EXPECT_EQ(v.name, row.name);
    EXPECT_EQ(v.flags, row.flags);
    EXPECT_EQ(v.generation, row.generation);
    EXPECT_TRUE(mc_version::version_has(v, mc_version::kFlagCompress));
    // Laid out as state * 2 + direction. Key 7 is state 3, direction 1, so it holds play[1], which
    // is 111 for 763. The first four limits, for handshake and status, are the same in every
    // version.
    const int32_t want[10] = {255, 0, 2, 2, row.login[0], row.login[1],
                              row.play[0], row.play[1], row.config[0], row.config[1]};
    for (int32_t key = 0; key < 10; ++key) EXPECT_EQ(v.ops.packet_id_limit(key / 2, key % 2), want[key]);
    // only set_protocol and the legacy ping are filled in the handshake table
    EXPECT_STREQ(v.ops.packet_name(0, 0, 0), "set_protocol");
    EXPECT_STREQ(v.ops.packet_name(0, 0, 0xFE), "legacy_server_list_ping");
    // ASSERT ends the test at the first stray entry, where EXPECT could report up to 253 of them
    // for one version.
    for (int32_t id = 1; id < 0xFE; ++id) ASSERT_EQ(v.ops.packet_schema(0, 0, id), nullptr);
    // The 763 test counts indices 0 to 126. This slot just after them has to hold -1 in each
    // version.
    EXPECT_EQ(v.wire_ids[127], -1);
  }
}

TEST(Catalogue, WireIdsLeadToNamedPacketsWithPrograms) {
  for (const CatalogueRow& row : kCatalogue) {
    const Version v = make(row.protocol);
    for (int32_t i = 0; i < mc_version::kSemIdCount; ++i) {
      // A negative wire id means that the version has no such packet, so there is nothing to find.
      if (v.wire_ids[i] < 0) continue;
      SCOPED_TRACE(std::to_string(row.protocol) + " index " + std::to_string(i));
      bool found = false;
      // The index alone gives neither state nor direction here, so all ten tables are tried until
      // one names the id. The exact pairing of index, table and name is checked for 763 in
      // SemanticIndicesOf763NameTheirPackets.
      for (int32_t key = 0; key < 10 && !found; ++key) {
        found = v.ops.packet_name(key / 2, key % 2, v.wire_ids[i]) != nullptr;
      }
      EXPECT_TRUE(found);
    }
  }
}

TEST(Catalogue, UnknownProtocolLeavesTheRecordAlone) {
  // 765 and 766 fall in the gap between the listed 764 and 767, and 776 is one above the newest. A
  // lookup that picked the nearest version instead of an exact match would fail on these.
  for (int32_t protocol : {765, 0, -1, 766, 776}) {
    Version v;
    mc_version::version_empty(v);
    // A marker that no version uses. If a failed lookup cleared or partly filled the record, this
    // value would be gone.
    v.protocol = 12345;
    EXPECT_FALSE(mc_versions::version_by_protocol(protocol, v));
    EXPECT_EQ(v.protocol, 12345);
  }
  // With 23 versions the valid positions are 0 to 22, so 23 is the first one past the end.
  // Positions outside the range give -1 rather than a neighbouring protocol.
  EXPECT_EQ(mc_versions::version_protocol_at(23), -1);
  EXPECT_EQ(mc_versions::version_protocol_at(-1), -1);
  EXPECT_EQ(mc_versions::version_protocol_at(15), 763);
}

TEST(Version, RecordOf763) {
  const Version v = make(763);
  EXPECT_EQ(v.protocol, 763);
  EXPECT_EQ(v.flags, 0xbfu);
  EXPECT_EQ(v.name, "1.20.1");
  EXPECT_EQ(mc_version::version_pid(v, sem(SemId::play_toClient_keep_alive)), 35);
  // A packet the version lacks gives -1, not 0, because 0 is a real wire id, as set_protocol
  // shows.
  EXPECT_EQ(mc_version::version_pid(v, sem(SemId::login_toServer_login_acknowledged)), -1);
  EXPECT_EQ(make(762).name, "1.19.4");
  // the name text sits right after the schema blob
  EXPECT_EQ(v.name.data(), reinterpret_cast<const char*>(mc_proto_v763::blob_base()) + 19099);
}

// The name is the one the blob gives the packet and can differ from the enumerator. Two indices
// may also share one packet: play_toClient_chat and play_toClient_player_chat both lead to wire id
// 53, "player_chat".
struct WireCase {
  SemId sem;
  int32_t state, direction;
  const char* name;
  int32_t wire;
};

// A sample of the 1.20.1 column, each checked against the blob's own names.
const WireCase kWire763[] = {
    {SemId::handshake_toServer_set_protocol, 0, 0, "set_protocol", 0},
    {SemId::status_toClient_ping, 1, 1, "ping", 1},
    {SemId::login_toServer_login_plugin_response, 2, 0, "login_plugin_response", 2},
    {SemId::login_toClient_compress, 2, 1, "compress", 3},
    {SemId::play_toClient_login, 3, 1, "login", 40},
    {SemId::play_toClient_chat, 3, 1, "player_chat", 53},
    {SemId::play_toClient_player_chat, 3, 1, "player_chat", 53},
    {SemId::play_toServer_chat_message, 3, 0, "chat_message", 5},
    {SemId::play_toClient_entity_destroy, 3, 1, "entity_destroy", 62},
    {SemId::play_toClient_entity_teleport, 3, 1, "entity_teleport", 104},
    {SemId::play_toClient_entity_effect, 3, 1, "entity_effect", 108},
    {SemId::play_toServer_teleport_confirm, 3, 0, "teleport_confirm", 0},
    {SemId::play_toClient_declare_commands, 3, 1, "declare_commands", 16},
    {SemId::play_toClient_entity_head_rotation, 3, 1, "entity_head_rotation", 66},
};

TEST(Version, SemanticIndicesOf763NameTheirPackets) {
  const Version v = make(763);
  for (const WireCase& c : kWire763) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v.wire_ids[sem(c.sem)], c.wire);
    EXPECT_STREQ(v.ops.packet_name(c.state, c.direction, c.wire), c.name);
    EXPECT_NE(v.ops.packet_schema(c.state, c.direction, c.wire), nullptr);
  }
  int32_t absent = 0;
  // Each comparison adds 0 or 1. Of the 127 indices 22 are absent, which leaves 105 with a wire id
  // in 763.
  for (int32_t i = 0; i < 127; ++i) absent += v.wire_ids[i] < 0;
  EXPECT_EQ(absent, 22);  // the rows marked absent in 1.20.1
}

// Three outcomes are told apart: an id outside its table has no entry, an unused id inside it has
// an entry of zeros, and a used id has both a name and a program. The name and program lookups
// return null for the first two alike, so has_entry is needed to separate them.
struct LookupCase {
  int32_t state, direction, id;
  const char* name;  // null: none
  bool has_entry;    // an entry exists (possibly six zero bytes)
};

const LookupCase kLookups763[] = {
    {3, 1, 111, nullptr, false},  // play toClient has ids 0..110
    {3, 1, 110, "tags", true},
    {0, 0, 0xFE, "legacy_server_list_ping", true},
    {0, 0, 5, nullptr, true},     // an entry of six zero bytes
    {0, 0, 255, nullptr, false},  // beyond the 255 entries
    {5, 0, 0, nullptr, false},    // no such state
    {3, 2, 0, nullptr, false},    // no such direction
    {-1, 0, 0, nullptr, false},
    {3, -1, 0, nullptr, false},
    {3, 0, -1, nullptr, false},
    {0, 1, 0, nullptr, false},    // handshake toClient is empty
    {4, 0, 0, nullptr, false},    // no configuration state in 763
    {1, 0, 0, "ping_start", true},
    {2, 1, 4, "login_plugin_request", true},
};

TEST(Version, LookupsOf763) {
  const Version v = make(763);
  for (const LookupCase& c : kLookups763) {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.direction) + "/" + std::to_string(c.id));
    const char* name = v.ops.packet_name(c.state, c.direction, c.id);
    const uint8_t* program = v.ops.packet_schema(c.state, c.direction, c.id);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr);
      EXPECT_EQ(program, nullptr);
    } else {
      EXPECT_STREQ(name, c.name);
      ASSERT_NE(program, nullptr);
    }
    // table_entry returns an offset into the blob. Zero can stand for "no entry" because the blob
    // starts with its header there.
    EXPECT_EQ(mc_proto_v763::table_entry(c.state, c.direction, c.id) != 0, c.has_entry);
  }
  EXPECT_EQ(v.ops.packet_id_limit(0, 0), 255);
  EXPECT_EQ(v.ops.packet_id_limit(3, 0), 51);
  // A state without packets and a state or direction out of range both give a limit of 0, so a
  // loop over ids below the limit simply does not run.
  EXPECT_EQ(v.ops.packet_id_limit(4, 1), 0);
  EXPECT_EQ(v.ops.packet_id_limit(5, 0), 0);
  EXPECT_EQ(v.ops.packet_id_limit(-1, 0), 0);
}

TEST(Version, BlobLayoutOf763) {
  const uint8_t* blob = mc_proto_v763::blob_base();
  // The length is given explicitly because the header contains zero bytes, at which a string
  // comparison would stop.
  EXPECT_EQ(std::memcmp(blob, "KSC1\x02\x00\x00\x00", 8), 0);
  // set_protocol: entry at the first table start, program at 2735
  EXPECT_EQ(mc_proto_v763::table_entry(0, 0, 0), 16525u);
  // An entry is two three-byte offsets, field 0 for the name and field 1 for the program. Offsets
  // count from the start of the blob, hence blob + 2735 below.
  EXPECT_EQ(mc_proto_v763::table_field(16525, 1), 2735u);
  EXPECT_EQ(mc_proto_v763::table_field(16525, 0), 13925u);
  EXPECT_EQ(mc_proto_v763::packet_schema(0, 0, 0), blob + 2735);
  EXPECT_EQ(mc_proto_v763::table_entry(3, 1, 0), 18433u);
  // Entries are six bytes apart, so id 110 sits at 18433 + 660 = 19093 and ends at 19099. That is
  // exactly where RecordOf763 finds the version name, so a change in the table size moves both
  // numbers.
  EXPECT_EQ(mc_proto_v763::table_entry(3, 1, 110), 18433u + 6 * 110);
  // the legacy ping program: struct of one ubyte field `payload`
  const uint8_t legacy[] = {0x04, 0x0d, 0x01, 0x07, 'p', 'a', 'y', 'l', 'o', 'a', 'd', 0x00, 0x02, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(mc_proto_v763::packet_schema(0, 0, 0xFE), legacy, sizeof legacy), 0);
  // a packet without fields is an empty struct
  const uint8_t* ping_start = mc_proto_v763::packet_schema(1, 0, 0);
  EXPECT_EQ(ping_start[0], 0x04);
  EXPECT_EQ(ping_start[1], 0x00);
}

TEST(Version, EmptyRecord) {
  // Starting from a filled record proves that each field is really reset. A fresh one could pass
  // by chance.
  Version v = make(775);
  Version& same = mc_version::version_empty(v);
  EXPECT_EQ(&same, &v);
  EXPECT_EQ(v.protocol, 0);
  EXPECT_EQ(v.flags, 0u);
  EXPECT_EQ(v.generation, 0);
  EXPECT_TRUE(v.name.empty());
  for (int32_t id : v.wire_ids) EXPECT_EQ(id, -1);
  // The lookups of an empty record can still be called and answer 0 or null, so callers need no
  // separate check for emptiness.
  EXPECT_EQ(v.ops.packet_id_limit(0, 0), 0);
  EXPECT_EQ(v.ops.packet_name(0, 0, 0), nullptr);
  EXPECT_EQ(v.ops.packet_schema(0, 0, 0), nullptr);
  mc_registry::Registry r;
  mc_reg_v763::registry_make(r);  // a valid view, to be replaced
  v.ops.registry(r);
  EXPECT_FALSE(mc_registry::registry_ok(r));
  EXPECT_EQ(r.block_count, 0);
  // Asks for all 64 bits at once, and with flags at 0 the answer has to be no.
  EXPECT_FALSE(mc_version::version_has(v, ~uint64_t{0}));
}

TEST(Version, MakeReplacesWhateverTheRecordHeld) {
  Version v;
  mc_version::version_empty(v);
  // The second call runs without emptying the record in between. 764 has configuration limits of 6
  // and 9 and 763 has none, so anything left over from the first call shows up in the checks
  // below.
  ASSERT_TRUE(mc_versions::version_by_protocol(764, v));
  ASSERT_TRUE(mc_versions::version_by_protocol(763, v));
  EXPECT_EQ(v.wire_ids[sem(SemId::login_toServer_login_acknowledged)], -1);
  EXPECT_EQ(v.ops.packet_id_limit(4, 1), 0);
  mc_registry::Registry r;
  v.ops.registry(r);
  EXPECT_EQ(r.block_count, 1003);
}

}  // namespace

namespace {

// The table helpers never read past the blob, even when its recorded length
// is cut short (a damaged build must fail a test, not crash).
TEST(Version, TableHelpersStayInsideTheBlob) {
  mc_schema::Blob blob{};
  blob.data = mc_proto_v763::blob_base();
  // The length becomes 16528. The name offset occupies bytes 16525 to 16527 and still fits, while
  // the program offset would start at 16528, so it reads as 0.
  blob.len = 16525 + 3;  // the first entry's name half only
  blob.tables[0] = {16525, 255};
  EXPECT_EQ(mc_version::entry_field(blob, 16525, 0), 13925u);
  EXPECT_EQ(mc_version::entry_field(blob, 16525, 1), 0u);
  // An entry has only fields 0 and 1, and any other index gives 0 instead of bytes from a
  // neighbouring entry.
  EXPECT_EQ(mc_version::entry_field(blob, 16525, 2), 0u);
  EXPECT_EQ(mc_version::entry_field(blob, 16525, -1), 0u);
  // The limit comes from the table record and not from the entries, so the shortened length does
  // not change it.
  EXPECT_EQ(mc_version::table_limit(blob, 0, 0), 255);
  EXPECT_EQ(mc_version::table_limit(blob, 0, 2), 0);
  EXPECT_EQ(mc_version::table_limit(blob, 5, 0), 0);
  EXPECT_EQ(mc_schema::packet_program(blob, 0, 0, 0), nullptr);  // entry past the end
}

}  // namespace
