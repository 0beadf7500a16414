/*
 * Sends hand-written client requests to the server's play handler and checks the server state and
 * the packets both players then get: digging, placing, creative slot sets, the held slot and
 * single-block world reads. World sets up a server with Alice acting and Bob watching; World::feed
 * turns "field=value" text into a packet body and passes it to play_handle, and the answers are
 * read back from the fixture as text of the same kind. Reading a player's stream empties it, so
 * each read covers just the requests since the last one. CountedWorld swaps the flat world for one
 * with computable cells and a count of column fills, which shows when the world is read at all.
 */
#include "play/sv_dig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "play/item_tag.h"
#include "play/sv_edits.h"
#include "play/sv_peek.h"
#include "play/sv_play.h"
#include "play_fixture.h"
#include "player_file.h"
#include "world/sv_chunks.h"
#include "world/sv_flat.h"
#include "world/sv_world.h"

namespace {

using mc_version::SemId;
using play_fixture::Body;
using play_fixture::Fixture;
using player_file::hex;
using player_file::sized_payload;

constexpr int32_t kSurvival = 0, kCreative = 1, kAdventure = 2, kSpectator = 3;

// A play fixture over a superflat world (bedrock -64, dirt -63..-62, grass
// block -61), with the edit record and the block-query column. Alice (slot
// 0) stands at the spawn (8.5, -60, 8.5); Bob (slot 1) watches.
class World {
 public:
  // Builds in the order the parts need: the world source first, because peek_new is sized by the
  // world's section count. The mode is written both to the server's configuration and to Alice's
  // session; a test that wants the two to differ overwrites alice->game_mode afterwards.
  explicit World(int32_t mode = kSurvival) {
    sv_core::Server& s = f.server();
    sv_flat::flat_source_new(s.world, s.version, 39);
    sv_edits::edits_new(s.edits);
    sv_peek::peek_new(s.peek, static_cast<uint64_t>(sv_world::world_sections(s.world)));
    s.config.game_mode = mode;
    alice = &f.live(0, "Alice");
    alice->x = 8.5;
    alice->y = -60.0;
    alice->z = 8.5;
    alice->game_mode = mode;
    // Radius 2 covers chunks -2 to 2, blocks -32 to 47 on both axes. The far cells of the tests
    // rely on this: a refused request at z -17 (chunk -2) is resynchronised, one at z -92 (chunk
    // -6) is just acknowledged.
    see(*alice, 2);
    bob = &f.live(1, "Bob");
    s.version.ops.registry(reg);
  }
  // Frees in the reverse of the constructor's order. The server lives in the member f, which is
  // destroyed after this body has run, so it is still there to free from.
  ~World() {
    sv_core::Server& s = f.server();
    sv_peek::peek_free(s.peek);
    sv_edits::edits_free(s.edits);
    sv_world::world_free(s.world);
  }
  // A copy would free the same world, edit record and query column twice, and its alice and bob
  // would still point at the sessions of the first object.
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Records the columns within `radius` of chunk (0, 0) as sent to the
  // player, as streaming does.
  static void see(sv_state::Session& p, int32_t radius) {
    // chunks_init comes before the loop that fills in the table. Radius 2 then records 5 x 5 = 25
    // columns, each key in the slot that slot_of gives for its column.
    sv_chunks::chunks_init(radius, p);
    for (int32_t cx = -radius; cx <= radius; ++cx)
      for (int32_t cz = -radius; cz <= radius; ++cz)
        p.sent_keys[sv_chunks::slot_of(p, cx, cz)] = sv_chunks::key_of(cx, cz);
  }

  int32_t state(std::string_view name) { return sv_flat::state_of(reg, name); }
  // Writes straight into the edit record: no packet goes out, no reach or per-tick limit applies,
  // and edits.count may grow. Tests that expect a count of 0 therefore leave the ground as the
  // world source made it.
  void put(int32_t x, int32_t y, int32_t z, std::string_view name) {
    sv_edits::edits_set(f.server().edits, x, y, z, state(name));
  }
  // The state of one cell with the edits laid over the world source. The wide type leaves room for
  // -1, which means no state can be read: a row outside the world's height, or a column whose fill
  // failed.
  int64_t at(int32_t x, int32_t y, int32_t z) { return sv_dig::world_peek(f.server(), x, y, z); }
  // Goes in by play_handle, the entry for all play packets, so the routing to the right handler is
  // tested too. The ASSERT returns from this helper alone: if the text does not encode, the test
  // goes on without the request having been sent.
  void feed(sv_state::Session& p, SemId sem, const std::string& vals) {
    Body body;
    ASSERT_TRUE(f.packet(sem, vals, body)) << vals;
    sv_play::play_handle(f.server(), p, f.id_of(sem), body.b);
  }
  // Selects hotbar index 4 (window slot 40) and writes its stack directly; an empty name gives
  // item 0, the empty slot. The slot's tag is left alone, so a test that wants one sets it
  // separately.
  void hold(sv_state::Session& p, std::string_view item, int32_t count) {
    p.held_slot = 4;
    p.inv.items[sv_inventory::hotbar_slot(4)] = item.empty() ? 0 : mc_registry::reg_item_by_name(reg, item);
    p.inv.counts[sv_inventory::hotbar_slot(4)] = count;
  }

  // Holds the server and hands out the sessions that alice and bob point to, so both pointers are
  // good only as long as this member is.
  Fixture f;
  mc_registry::Registry reg{};
  sv_state::Session* alice = nullptr;
  sv_state::Session* bob = nullptr;
};

// The order x, z, y is that of the packed position, with y in the low bits. It matters because
// expected packets are compared with the fixture's rendering as whole strings.
std::string location(int32_t x, int32_t y, int32_t z) {
  return "location.x=" + std::to_string(x) + "\nlocation.z=" + std::to_string(z) + "\nlocation.y=" +
         std::to_string(y) + "\n";
}

std::string dig_vals(int32_t status, int32_t x, int32_t y, int32_t z, int32_t sequence) {
  return "status=" + std::to_string(status) + "\n" + location(x, y, z) + "face=1\nsequence=" +
         std::to_string(sequence) + "\n";
}

// The cell is the clicked one, not the one to be filled: direction 1 on y -61 aims at y -60. The
// cursor fields are floats given by their bits, 0x3f000000 being 0.5, and they stay the same in
// all the placing tests.
std::string place_vals(int32_t hand, int32_t x, int32_t y, int32_t z, int32_t face, int32_t sequence) {
  return "hand=" + std::to_string(hand) + "\n" + location(x, y, z) + "direction=" + std::to_string(face) +
         "\ncursorX=0x3f000000\ncursorY=0x3f000000\ncursorZ=0x3f000000\ninsideBlock=false\nsequence=" +
         std::to_string(sequence) + "\n";
}

// The decoded "block_change" as the fixture renders it.
std::string change(int32_t x, int32_t y, int32_t z, int64_t state) {
  // Takes the state as 64 bits so that the result of World::at can be passed in as it is.
  return location(x, y, z) + "type=" + std::to_string(state) + "\n";
}

std::string ack(int32_t sequence) { return "sequenceId=" + std::to_string(sequence) + "\n"; }

// ---- a world source that counts its fills ----

struct Counting {
  // Counts every call of counting_fill, including those that report failure, so a test can tell a
  // retried fill from a kept column.
  int fills = 0;
  bool ok = true;
};

// What the counting source holds at local cell (lx, row from the bottom,
// lz) of column (cx, cz): section 0 holds one marker in air, section 1 4096
// different states (kept raw), section 2 200 states (a byte palette), every
// other section one state.
uint16_t counted_state(int32_t cx, int32_t cz, int32_t lx, int32_t row, int32_t lz) {
  // The cell's index within its 16 x 16 x 16 section, x running fastest, then z, then the row. The
  // marker of section 0 is index 2 * 16 + 1 = 33, which is lx 1, lz 2 in the lowest row; in column
  // (3, 2) it holds 302.
  const int32_t li = (row & 15) * 256 + lz * 16 + lx;
  switch (row >> 4) {
    case 0: return li == 2 * 16 + 1 ? static_cast<uint16_t>(cx * 100 + cz) : 0;
    // Adding a per-column offset keeps the 4096 values distinct while making columns differ:
    // column (3, 2) runs from 23 to 4118. In a column with a negative offset the first few wrap
    // round in 16 bits and are still distinct.
    case 1: return static_cast<uint16_t>(li + cx * 7 + cz);
    case 2: return static_cast<uint16_t>(li % 200 + 1);
    default: return 7;
  }
}

bool counting_fill(void* ctx, int32_t cx, int32_t cz, sv_world::Column& c) {
  Counting& k = *static_cast<Counting*>(ctx);
  k.fills += 1;
  // Splits the flat index back into row, z and x, the inverse of the layout in counted_state. i
  // runs over the whole column, so the row counts from the bottom of the world and not from a
  // section's floor.
  for (uint64_t i = 0; i < c.sections * sv_world::kStatesPerSection; ++i) {
    const int32_t row = static_cast<int32_t>(i / 256), lz = static_cast<int32_t>(i / 16 % 16);
    c.states[i] = counted_state(cx, cz, static_cast<int32_t>(i % 16), row, lz);
  }
  // The cells are already written when this reports failure, so a caller that ignored the result
  // would see plausible states; the block query test relies on getting -1 instead.
  return k.ok;
}

// The same fixture with its world source exchanged after the base constructor has run. The setup
// reads no column, so fills starts at 0 for the test.
class CountedWorld : public World {
 public:
  CountedWorld() {
    sv_core::Server& s = f.server();
    // The flat source has to be released while its own release function is still in place; the
    // lines below overwrite both pointers. The new source is the member k, which this class owns,
    // so its release does nothing.
    s.world.release(s.world.source);
    s.world.source = &k;
    s.world.fill = counting_fill;
    s.world.release = [](void*) {};
  }
  Counting k;
};

// ---- digging ----

TEST(Dig, DecisionTableOfModeStatusReachAndBlock) {
  // kBreaks: the cell turns to air and both players are told. kResyncs: the cell stays and Alice
  // alone is sent its real state, which puts back a block her client may already have removed.
  // kAckOnly: just the acknowledgement. kNothing: not even that, as the status is not a digging
  // one.
  enum Outcome { kBreaks, kResyncs, kAckOnly, kNothing };
  struct Case {
    int32_t own_mode;
    int32_t configured;
    int32_t status;
    const char* block;
    bool near;
    Outcome want;
  };
  const Case cases[] = {
      {kSurvival, kSurvival, 0, "stone", true, kResyncs},  // digging started: the client keeps digging
      {kSurvival, kSurvival, 1, "stone", true, kResyncs},
      {kSurvival, kSurvival, 2, "stone", true, kBreaks},
      {kSurvival, kSurvival, 2, "stone", false, kResyncs},
      {kSurvival, kSurvival, 0, "grass", true, kBreaks},  // hardness 0: the client sends nothing more
      {kSurvival, kSurvival, 0, "torch", true, kBreaks},
      {kSurvival, kSurvival, 0, "grass", false, kResyncs},
      {kSurvival, kSurvival, 2, "air", true, kAckOnly},
      {kSurvival, kSurvival, 3, "stone", true, kNothing},  // drop stack
      {kSurvival, kSurvival, 6, "stone", true, kNothing},  // swap hands
      {kCreative, kCreative, 0, "stone", true, kBreaks},
      {kCreative, kCreative, 2, "stone", true, kResyncs},
      {kCreative, kCreative, 0, "stone", false, kResyncs},
      {kCreative, kCreative, 0, "air", true, kAckOnly},
      {kAdventure, kAdventure, 0, "grass", true, kResyncs},
      {kAdventure, kAdventure, 2, "stone", true, kBreaks},
      {kSpectator, kSpectator, 2, "stone", true, kBreaks},
      // The player's own mode decides, not the configured one.
      {kCreative, kSurvival, 0, "stone", true, kBreaks},
      {kCreative, kSurvival, 2, "stone", true, kResyncs},
      {kSurvival, kCreative, 0, "stone", true, kResyncs},
      {kSurvival, kCreative, 2, "stone", true, kBreaks},
  };
  for (const Case& c : cases) {
    // A fresh world for each row, so that neither an edit nor a break already used in this tick
    // carries over to the next row.
    World w(c.configured);
    sv_state::Session& a = *w.alice;
    a.game_mode = c.own_mode;
    // Even the far cell, z 17, lies in chunk 1, inside the columns sent to Alice. That is why a
    // dig out of reach expects a resync here and not a bare acknowledgement.
    const int32_t x = 8, y = -60, z = c.near ? 10 : 17;  // 17: over 9 blocks from the eye
    const int32_t before = w.state(c.block);
    w.put(x, y, z, c.block);
    w.feed(a, SemId::play_toServer_block_dig, dig_vals(c.status, x, y, z, 77));
    // This read also discards the acknowledgement of sequence 77, whatever name it filters by. The
    // check of acknowledgements further down therefore needs a request of its own.
    const std::vector<std::string> to_alice_changes = w.f.sent_of(0, "block_change");
    SCOPED_TRACE(std::to_string(c.own_mode) + "/" + std::to_string(c.configured) + " status " +
                 std::to_string(c.status) + " " + c.block + (c.near ? " near" : " far"));
    const std::vector<std::string> to_bob = w.f.sent_of(1, "block_change");
    switch (c.want) {
      case kBreaks:
        EXPECT_EQ(w.at(x, y, z), 0);
        EXPECT_EQ(to_alice_changes, std::vector<std::string>{change(x, y, z, 0)});
        EXPECT_EQ(to_bob, std::vector<std::string>{change(x, y, z, 0)});
        break;
      case kResyncs:
        EXPECT_EQ(w.at(x, y, z), before);
        EXPECT_EQ(to_alice_changes, std::vector<std::string>{change(x, y, z, before)});
        EXPECT_TRUE(to_bob.empty());
        break;
      case kAckOnly:
      case kNothing:
        EXPECT_EQ(w.at(x, y, z), before);
        EXPECT_TRUE(to_alice_changes.empty());
        EXPECT_TRUE(to_bob.empty());
        break;
    }
    // A second read of Alice's stream: the acknowledgement is the last packet.
    w.feed(a, SemId::play_toServer_block_dig, dig_vals(c.status, x, y, z, 78));
    const std::vector<std::string> acks = w.f.sent_of(0, "acknowledge_player_digging");
    if (c.want == kNothing) {
      EXPECT_TRUE(acks.empty());
    } else {
      EXPECT_EQ(acks, std::vector<std::string>{ack(78)});
    }
  }
}

// The world is read for a request only at a cell in reach inside a column
// the player has been sent; a refused request is resynchronised only in
// such a column. Rows on both axes, near and far, sent and not.
TEST(Dig, TheWorldIsReadOnlyInReachOrInASentColumn) {
  enum Outcome { kChanges, kResyncs, kAckOnly };
  struct Case {
    bool place;
    int32_t dx, dz;  // the cell, from the block Alice stands in
    bool unsent;     // the cell's column is taken off Alice's sent table
    Outcome want;
  };
  const Case cases[] = {
      {false, 0, 3, false, kChanges},   {false, 3, 0, false, kChanges},
      {false, 0, -25, false, kResyncs}, {false, 22, 0, false, kResyncs},
      {false, 0, -100, false, kAckOnly}, {false, 80, 0, false, kAckOnly},
      {false, 0, 3, true, kAckOnly},    {false, 3, 0, true, kAckOnly},
      {true, 0, 3, false, kChanges},    {true, 3, 0, false, kChanges},
      {true, 0, -25, false, kResyncs},  {true, 22, 0, false, kResyncs},
      {true, 0, -100, false, kAckOnly}, {true, 80, 0, false, kAckOnly},
      {true, 0, 3, true, kAckOnly},     {true, 3, 0, true, kAckOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place ? "place" : "dig") + " at " + std::to_string(c.dx) + "," +
                 std::to_string(c.dz) + (c.unsent ? " unsent" : ""));
    CountedWorld w;
    sv_state::Session& a = *w.alice;
    w.hold(a, "dirt", 1);
    // Digs reach into a section of state 7, places put dirt into air.
    const int32_t y = c.place ? -59 : -15;
    // Moves Alice along with the cell's height, so that dx and dz alone decide whether it is in
    // reach.
    a.y = y - 1;
    const int32_t x = 8 + c.dx, z = 8 + c.dz;
    // Clears the table entry of the target's column, which makes it count as not sent even though
    // it is near.
    if (c.unsent) a.sent_keys[sv_chunks::slot_of(a, x >> 4, z >> 4)] = 0;
    if (c.place) {
      w.feed(a, SemId::play_toServer_block_place, place_vals(0, x, y - 1, z, 1, 5));
    } else {
      w.feed(a, SemId::play_toServer_block_dig, dig_vals(2, x, y, z, 5));
    }
    const int32_t after = c.place ? w.state("dirt") : 0;
    // The shift and the mask also split negative coordinates correctly: z -17 gives chunk -2 and
    // local 15, and -2 * 16 + 15 = -17. Adding 64 turns the height into a row from the bottom.
    const int64_t world = counted_state(x >> 4, z >> 4, x & 15, y + 64, z & 15);
    const std::vector<play_fixture::Sent> to_alice = w.f.sent(0);
    const std::vector<std::string> to_bob = w.f.sent_of(1, "block_change");
    ASSERT_FALSE(to_alice.empty());
    EXPECT_EQ(to_alice.back().vals, ack(5));
    switch (c.want) {
      case kChanges:
        // One fill means that one column was read, once: the clicked cell and the target of a
        // place share it, and the query keeps it between reads.
        EXPECT_EQ(w.k.fills, 1);
        ASSERT_EQ(to_alice.size(), 2u);
        EXPECT_EQ(to_alice[0].vals, change(x, y, z, after));
        EXPECT_EQ(to_bob, std::vector<std::string>{change(x, y, z, after)});
        EXPECT_EQ(w.f.server().edits.count, 1u);
        break;
      case kResyncs:
        // The resync has to read the world to know what to send back, so a refusal out of reach
        // still costs one fill. The sent-column check bounds which columns a client can cause to
        // be filled this way.
        EXPECT_EQ(w.k.fills, 1);
        ASSERT_EQ(to_alice.size(), 2u);
        EXPECT_EQ(to_alice[0].vals, change(x, y, z, world));
        EXPECT_TRUE(to_bob.empty());
        EXPECT_EQ(w.f.server().edits.count, 0u);
        break;
      case kAckOnly:
        EXPECT_EQ(w.k.fills, 0) << "nothing of the world is read";
        EXPECT_EQ(to_alice.size(), 1u);
        EXPECT_TRUE(to_bob.empty());
        EXPECT_EQ(w.f.server().edits.count, 0u);
        break;
    }
  }
}

// In every mode a player breaks one block a tick and places at most
// kPlacesPerTick: an edit beyond that is refused like any refused request
// (the client's block put back, the request acknowledged, nobody else told)
// and a survival player keeps the item of a refused place.
TEST(EditRate, OneBreakAndAFewPlacesPerTickInEveryMode) {
  // Each string is one tick of Alice's requests: b breaks the next stone
  // cell (at the first click in creative, finished otherwise), p places dirt
  // on the next free cell. `done` has a letter a request: y edited, n refused.
  struct Case {
    int32_t mode;
    std::vector<std::string> ticks;
    const char* done;
  };
  static_assert(sv_dig::kPlacesPerTick == 4, "the scripts below place around four a tick");
  const Case cases[] = {
      {kCreative, {"bb"}, "yn"},
      {kCreative, {"b", "b"}, "yy"},
      {kCreative, {"bbb", "b"}, "ynny"},
      {kSurvival, {"bb"}, "yn"},
      {kSurvival, {"b", "b"}, "yy"},
      {kAdventure, {"bb"}, "yn"},
      {kSpectator, {"bb"}, "yn"},
      {kCreative, {"pppppp"}, "yyyynn"},
      {kCreative, {"pppppp", "pp"}, "yyyynnyy"},
      {kCreative, {"pp", "pppp"}, "yyyyyy"},
      {kCreative, {"bpppppb"}, "yyyyynn"},  // breaks and places are counted apart
      {kSurvival, {"pppppp"}, "yyyynn"},
      {kSurvival, {"bpppppb"}, "yyyyynn"},
  };
  for (const Case& c : cases) {
    std::string script;
    for (const std::string& tick : c.ticks) script += tick + "|";
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + script);
    World w(c.mode);
    sv_state::Session& a = *w.alice;
    w.hold(a, "dirt", 64);
    // The tick number is set by hand and no tick is run. It stays the same throughout one string
    // of requests, so these all draw on one allowance.
    w.f.server().ticks = 40;
    const int32_t stone = w.state("stone"), dirt = w.state("dirt");
    // Creative breaks at the first click, the other modes when digging is finished; using the
    // wrong status would have the request refused for a reason other than the rate.
    const int32_t status = c.mode == kCreative ? 0 : 2;
    // n runs on across the ticks and serves three uses: the letter in `done`, the x of the cell (4
    // + n) and the sequence number (100 + n). Each request so gets a cell of its own, and an
    // earlier edit cannot affect a later one.
    int n = 0, places = 0;
    for (const std::string& tick : c.ticks) {
      for (char op : tick) {
        const bool edited = c.done[n] == 'y';
        const int32_t x = 4 + n, sequence = 100 + n;
        ++n;
        int32_t tx = x, ty = -61, tz = 10, before = stone, after = 0;
        // Breaks work at z 10, in the ground row, and places at z 6, on top of it, so the two
        // kinds never meet. `before` and `after` are the states of the target cell without and
        // with the edit.
        if (op == 'b') {
          w.put(tx, ty, tz, "stone");
          w.feed(a, SemId::play_toServer_block_dig, dig_vals(status, tx, ty, tz, sequence));
        } else {
          ty = -60, tz = 6, before = 0, after = dirt;
          w.feed(a, SemId::play_toServer_block_place, place_vals(0, tx, -61, tz, 1, sequence));
          places += edited ? 1 : 0;
        }
        const int32_t now = edited ? after : before;
        EXPECT_EQ(w.at(tx, ty, tz), now) << n;
        const std::vector<play_fixture::Sent> to_alice = w.f.sent(0);
        // Two packets whether the edit is done or refused: the cell's state as it now stands, then
        // the acknowledgement. A client that has predicted the edit is thus corrected before it
        // hears that its request is settled.
        ASSERT_EQ(to_alice.size(), 2u) << n;
        EXPECT_EQ(to_alice[0].name, "block_change") << n;
        EXPECT_EQ(to_alice[0].vals, change(tx, ty, tz, now)) << n;
        EXPECT_EQ(to_alice[1].name, "acknowledge_player_digging") << n;
        EXPECT_EQ(to_alice[1].vals, ack(sequence)) << n;
        const std::vector<std::string> to_bob = w.f.sent_of(1, "block_change");
        EXPECT_EQ(to_bob, edited ? std::vector<std::string>{change(tx, ty, tz, after)} : std::vector<std::string>{})
            << n;
      }
      // Moving the number on is enough to give a new allowance. In "pppppp", "pp" the first tick
      // refuses two places and the second accepts both of its own; nothing refused is made up for
      // later.
      w.f.server().ticks += 1;
    }
    // Only places that were carried out cost an item, and only in survival: "bpppppb" asks for
    // five, gets four and leaves 60.
    EXPECT_EQ(a.inv.counts[sv_inventory::hotbar_slot(4)], c.mode == kSurvival ? 64 - places : 64);
  }
}

TEST(Dig, OutsideTheHeightOrWhereTheWorldFailsOnlyAcknowledges) {
  World w(kCreative);
  sv_state::Session& a = *w.alice;
  // Alice is moved to the bottom, and below to the top, so that both cells are in reach. Rows run
  // from -64 to 319, so -65 and 320 are refused for their height alone, and with no state to send
  // there is no block_change.
  a.y = -64.0;
  w.feed(a, SemId::play_toServer_block_dig, dig_vals(0, 8, -65, 8, 1));
  a.y = 318.0;
  w.feed(a, SemId::play_toServer_block_dig, dig_vals(0, 8, 320, 8, 2));
  std::vector<play_fixture::Sent> sent = w.f.sent(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].vals, ack(1));
  EXPECT_EQ(sent[1].vals, ack(2));

  // A world source that cannot fill: nothing to break and nothing to resync.
  w.f.server().world.fill = [](void*, int32_t, int32_t, sv_world::Column&) { return false; };
  a.y = -60.0;
  w.feed(a, SemId::play_toServer_block_dig, dig_vals(0, 8, -61, 8, 3));
  sent = w.f.sent(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].vals, ack(3));
  EXPECT_EQ(w.f.server().edits.count, 0u);
}

TEST(Dig, MalformedRequestsAreIgnoredAndAMissingSequenceCountsAsZero) {
  World w(kCreative);
  sv_state::Session& a = *w.alice;
  // Serverbound bodies that do not follow the schema have no fields at all.
  Body body;
  // A single byte is enough for the status and leaves the position missing, so there is no cell to
  // answer about and not even an acknowledgement is sent.
  bytes::put_u8(body.b, 0);
  sv_dig::dig_handle(w.f.server(), a, w.f.id_of(SemId::play_toServer_block_dig), body.b);
  sv_dig::dig_handle(w.f.server(), a, w.f.id_of(SemId::play_toServer_block_place), body.b);
  EXPECT_TRUE(w.f.sent(0).empty());
  // The result says whether the packet belongs to this handler, not whether the request was
  // carried out: an unknown id and a chat message are turned down, to be handled elsewhere.
  EXPECT_FALSE(sv_dig::dig_handle(w.f.server(), a, -1, body.b));
  EXPECT_FALSE(sv_dig::dig_handle(w.f.server(), a, w.f.id_of(SemId::play_toServer_chat_message), body.b));
}

// Request bodies written byte by byte, with VarInt fields that no reader
// can take: a group longer than five bytes counts as -1 and the fields
// after it are still read; a group the body ends inside is no field at
// all. The dig's one-byte "face" is read back through field_byte.
TEST(Dig, UnreadableVarIntFieldsCountAsMinusOne) {
  // Six bytes with the continuation bit set and then a closing one, so the group goes past the
  // five bytes a 32-bit VarInt may take. Its data bits are all zero, so the -1 cannot come from
  // the bits themselves.
  const std::vector<uint8_t> overlong = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  const std::vector<uint8_t> too_long_ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  using Bytes = std::vector<uint8_t>;
  const auto varint = [](int32_t v) {
    Body b;
    bytes::put_varint(b.b, v);
    return Bytes(b.b.data, b.b.data + b.b.len);
  };
  const auto position = [](int32_t x, int32_t y, int32_t z) {
    Body b;
    bytes::put_position(b.b, x, y, z);
    return Bytes(b.b.data, b.b.data + b.b.len);
  };
  const Bytes cursor(13, 0);  // three floats and insideBlock
  enum Outcome { kResync, kAckOnly, kIgnored };
  struct Case {
    const char* what;
    bool place;
    Bytes first;     // status or hand
    Bytes face;      // the dig's face byte, or the place's direction
    Bytes sequence;  // empty: the body ends there
    Outcome want;
    int32_t acked;
    int32_t face_byte;  // what field_byte reads from a dig's face
  };
  // In the row with the over-long sequence, status 1 already leads to a resync, and the point is
  // that the acknowledgement carries -1. An over-long hand reads as -1, which is not the main
  // hand, so the place is refused. The row that is cut off has no face, which makes the loop below
  // end the body inside the status.
  const Case cases[] = {
      {"dig status over-long", false, overlong, {1}, varint(7), kResync, 7, 1},
      {"dig status of ones", false, too_long_ones, {0xFF}, varint(7), kResync, 7, -1},
      {"dig sequence over-long", false, varint(1), {0x80}, overlong, kResync, -1, -128},
      {"dig status cut off", false, {0x80, 0x80}, {}, {}, kIgnored, 0, 0},
      {"place hand over-long", true, overlong, varint(1), varint(8), kResync, 8, 0},
      {"place direction over-long", true, varint(0), overlong, varint(8), kResync, 8, 0},
      {"place direction of ones", true, varint(0), too_long_ones, varint(8), kResync, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w(kSurvival);
    sv_state::Session& a = *w.alice;
    w.hold(a, "dirt", 1);
    const int32_t x = 8, y = -61, z = 10;
    Body body;
    Bytes raw = c.first;
    // An empty face stands for a body that stops after `first`; otherwise the fields follow in
    // wire order, with the cursor bytes only in a place.
    if (!c.face.empty()) {
      const Bytes at = position(x, y, z);
      raw.insert(raw.end(), at.begin(), at.end());
      raw.insert(raw.end(), c.face.begin(), c.face.end());
      if (c.place) raw.insert(raw.end(), cursor.begin(), cursor.end());
      raw.insert(raw.end(), c.sequence.begin(), c.sequence.end());
    }
    for (uint8_t byte : raw) bytes::put_u8(body.b, byte);
    const SemId sem = c.place ? SemId::play_toServer_block_place : SemId::play_toServer_block_dig;
    // field_byte needs the whole body to be readable: it fails for the over-long sequence as well,
    // although that field comes after the face. dig_handle is more lenient and still answers such
    // a body.
    if (!c.place && c.want != kIgnored) {
      int32_t face = 99;
      EXPECT_FALSE(sv_dig::field_byte(w.f.server(), w.f.id_of(sem), "face", body.b, face))
          << "the strict walk fails on the over-long group";
    }
    // An unreadable body still counts as handled, so this holds for the ignored row too.
    ASSERT_TRUE(sv_dig::dig_handle(w.f.server(), a, w.f.id_of(sem), body.b));
    const std::vector<play_fixture::Sent> to_alice = w.f.sent(0);
    EXPECT_EQ(w.f.server().edits.count, 0u);
    if (c.want == kIgnored) {
      EXPECT_TRUE(to_alice.empty());
      continue;
    }
    // A place resyncs its target: the cell above on direction 1, the clicked
    // cell itself for an unreadable direction.
    const int32_t ty = c.place && c.face == varint(1) ? y + 1 : y;
    ASSERT_EQ(to_alice.size(), 2u);
    EXPECT_EQ(to_alice[0].vals, change(x, ty, z, w.at(x, ty, z)));
    EXPECT_EQ(to_alice[1].vals, ack(c.acked));
  }
  // field_byte reads a one-byte field as a signed number.
  for (const Case& c : cases) {
    // The same face values again, now in well-formed bodies, where field_byte has to succeed. 0x80
    // comes back as -128 and 0xFF as -1.
    if (c.place || c.want == kIgnored) continue;
    World w;
    Body body;
    const std::string vals = "status=2\n" + location(8, -61, 10) + "face=" + std::to_string(c.face_byte) +
                             "\nsequence=1\n";
    ASSERT_TRUE(w.f.packet(SemId::play_toServer_block_dig, vals, body)) << vals;
    int32_t face = 99;
    EXPECT_TRUE(sv_dig::field_byte(w.f.server(), w.f.id_of(SemId::play_toServer_block_dig), "face", body.b, face));
    EXPECT_EQ(face, c.face_byte) << c.what;
    // The face is the last byte but one, because sequence 1 takes a single byte after it.
    EXPECT_EQ(body.b.data[body.b.len - 2], static_cast<uint8_t>(c.face_byte)) << "the byte on the wire";
  }
}

TEST(Dig, ReachIsEightBlocksFromTheEyeToTheCellCentre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double px, py, pz;
    int32_t x, y, z;
    bool in;
  };
  // The boundary rows need the eye at exactly 0.5. Subtracting the eye height and adding it again
  // could round, so the assertion checks first that the sum comes back unchanged.
  const double eye_at_half = 0.5 - sv_dig::kEyeHeight;  // eye at y 0.5 exactly
  ASSERT_EQ(eye_at_half + sv_dig::kEyeHeight, 0.5);
  // The distance is to the centre of the cell: from x 0.5 to cell 8 it is 8.5 - 0.5 = 8, which is
  // still in reach, and to cell -9 it is |-8.5 - 0.5| = 9. A position that is not a number has to
  // come out as out of reach, not slip past a comparison.
  const Case cases[] = {
      {0.5, eye_at_half, 0.5, 8, 0, 0, true},    // exactly 8
      {0.49, eye_at_half, 0.5, 8, 0, 0, false},  // 8.01
      {0.5, eye_at_half, 0.5, 0, 8, 0, true},
      {0.5, eye_at_half, 0.5, 0, 0, -9, false},
      {nan, 0.0, 0.0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    sv_state::Session p;
    p.x = c.px;
    p.y = c.py;
    p.z = c.pz;
    EXPECT_EQ(sv_dig::in_reach(p, c.x, c.y, c.z), c.in) << c.px << " -> " << c.x << "," << c.y << "," << c.z;
  }
}

// ---- placing ----

TEST(Place, DecisionTableOfHeldItemFaceAndTarget) {
  struct Case {
    int32_t mode;
    const char* held;  // "" empty slot
    int32_t count;
    int32_t hand;
    int32_t face;
    const char* target;  // block at the cell the face leads to
    bool placed;
  };
  const Case cases[] = {
      {kCreative, "dirt", 1, 0, 1, "air", true},
      {kCreative, "dirt", 1, 0, 1, "water", true},
      {kCreative, "dirt", 1, 0, 1, "tall_grass", true},
      {kCreative, "dirt", 1, 0, 1, "grass", true},
      {kCreative, "dirt", 1, 0, 1, "lava", true},
      {kCreative, "dirt", 1, 0, 1, "stone", false},
      {kCreative, "dirt", 1, 0, 0, "air", true},
      {kCreative, "dirt", 1, 0, 2, "air", true},
      {kCreative, "dirt", 1, 0, 5, "air", true},
      {kCreative, "dirt", 1, 1, 1, "air", false},   // off hand
      {kCreative, "", 0, 0, 1, "air", false},       // empty hand
      {kCreative, "stick", 1, 0, 1, "air", false},  // no block of that name
      {kCreative, "dirt", 1, 0, 6, "air", false},   // no such face: the clicked cell itself
      {kCreative, "dirt", 0, 0, 1, "air", true},    // creative does not count
      {kSurvival, "dirt", 1, 0, 1, "air", true},
      {kSurvival, "dirt", 0, 0, 1, "air", false},   // nothing left to place
  };
  for (const Case& c : cases) {
    World w(c.mode);
    sv_state::Session& a = *w.alice;
    w.hold(a, c.held, c.count);
    int32_t dx = 0, dy = 0, dz = 0;
    // For face 6 the offset stays (0, 0, 0), so the target is the clicked cell and the resync is
    // for the stone there.
    sv_dig::face_offset(c.face, dx, dy, dz);
    // y -59 is two rows above the ground's top block, which leaves a free cell under the clicked
    // one for face 0.
    const int32_t x = 8, y = -59, z = 10;
    const int32_t tx = x + dx, ty = y + dy, tz = z + dz;
    w.put(x, y, z, "stone");
    // Skipped for a face that does not exist, because the write would then replace the clicked
    // stone itself.
    if (c.face >= 0 && c.face <= 5) w.put(tx, ty, tz, c.target);
    const int64_t before = w.at(tx, ty, tz);
    w.feed(a, SemId::play_toServer_block_place, place_vals(c.hand, x, y, z, c.face, 9));
    SCOPED_TRACE(std::string(c.held) + " face " + std::to_string(c.face) + " on " + c.target + " hand " +
                 std::to_string(c.hand) + " mode " + std::to_string(c.mode));
    const int32_t dirt = w.state("dirt");
    const std::vector<std::string> to_bob = w.f.sent_of(1, "block_change");
    std::vector<play_fixture::Sent> to_alice = w.f.sent(0);
    ASSERT_EQ(to_alice.size(), 2u);
    EXPECT_EQ(to_alice[1].name, "acknowledge_player_digging");
    EXPECT_EQ(to_alice[1].vals, ack(9));
    if (c.placed) {
      EXPECT_EQ(w.at(tx, ty, tz), dirt);
      EXPECT_EQ(to_alice[0].vals, change(tx, ty, tz, dirt));
      EXPECT_EQ(to_bob, std::vector<std::string>{change(tx, ty, tz, dirt)});
    } else {
      EXPECT_EQ(w.at(tx, ty, tz), before);
      EXPECT_EQ(to_alice[0].vals, change(tx, ty, tz, before));
      EXPECT_TRUE(to_bob.empty());
    }
  }
}

TEST(Place, SurvivalUsesUpTheHeldStackCreativeDoesNot) {
  const uint8_t tag[] = {0};  // an empty compound: the stack has a tag
  for (int32_t mode : {kSurvival, kCreative}) {
    World w(mode);
    sv_state::Session& a = *w.alice;
    w.hold(a, "dirt", 2);
    ASSERT_EQ(item_tag::tag_set(a.inv.tags[sv_inventory::hotbar_slot(4)], tag, sizeof tag), item_tag::kOk);
    const int32_t dirt_item = a.inv.items[sv_inventory::hotbar_slot(4)];
    // Three places from a stack of two: z 9 and 10 use it up in survival and z 11 finds the slot
    // empty. All three fall in one tick and stay under the limit of four, so the limit plays no
    // part.
    for (int32_t z = 9; z <= 11; ++z) {
      w.feed(a, SemId::play_toServer_block_place, place_vals(0, 8, -61, z, 1, z));
      if (z == 9) {
        EXPECT_TRUE(item_tag::tag_is(a.inv.tags[sv_inventory::hotbar_slot(4)], tag, sizeof tag)) << "a smaller stack keeps its tag";
      }
    }
    if (mode == kSurvival) {
      EXPECT_EQ(w.at(8, -60, 11), 0) << "the third place had nothing left";
      EXPECT_EQ(a.inv.items[sv_inventory::hotbar_slot(4)], 0);
      EXPECT_EQ(a.inv.counts[sv_inventory::hotbar_slot(4)], 0);
      EXPECT_TRUE(item_tag::tag_empty(a.inv.tags[sv_inventory::hotbar_slot(4)])) << "the emptied slot holds no tag";
    } else {
      EXPECT_EQ(w.at(8, -60, 11), w.state("dirt"));
      EXPECT_EQ(a.inv.items[sv_inventory::hotbar_slot(4)], dirt_item);
      EXPECT_EQ(a.inv.counts[sv_inventory::hotbar_slot(4)], 2);
      EXPECT_TRUE(item_tag::tag_is(a.inv.tags[sv_inventory::hotbar_slot(4)], tag, sizeof tag));
    }
    EXPECT_EQ(w.at(8, -60, 10), w.state("dirt"));
  }
}

TEST(Place, OutOfReachOrHeightChangesNothing) {
  World w(kCreative);
  sv_state::Session& a = *w.alice;
  w.hold(a, "dirt", 1);
  w.feed(a, SemId::play_toServer_block_place, place_vals(0, 8, -61, 18, 1, 1));  // 9 blocks away
  a.y = 318.0;
  w.feed(a, SemId::play_toServer_block_place, place_vals(0, 8, 319, 8, 1, 2));  // above the top
  const std::vector<play_fixture::Sent> sent = w.f.sent(0);
  // The first target, y -60 at z 18, is out of reach but in a sent column, so it gets its state
  // and the acknowledgement. The second, y 320, has no state, so only the acknowledgement follows.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].vals, change(8, -60, 18, 0));
  EXPECT_EQ(sent[1].vals, ack(1));
  EXPECT_EQ(sent[2].vals, ack(2));
  EXPECT_EQ(w.f.server().edits.count, 0u);
}

TEST(Place, AStoredIdOutsideTheItemTablePlacesNothing) {
  World w(kCreative);
  sv_state::Session& a = *w.alice;
  // The first id past the table's end, one far beyond it and a negative one: held_block_state has
  // to check the range before it looks an item up. Its -1 stands for no block and cannot be taken
  // for air, which is state 0.
  for (int32_t id : {w.reg.item_count, 1 << 30, -5}) {
    a.held_slot = 0;
    a.inv.items[sv_inventory::hotbar_slot(0)] = id;
    a.inv.counts[sv_inventory::hotbar_slot(0)] = 1;
    EXPECT_EQ(sv_dig::held_block_state(w.reg, a), -1) << id;
  }
  a.held_slot = 9;
  EXPECT_EQ(sv_dig::held_block_state(w.reg, a), -1);
  a.held_slot = -1;
  EXPECT_EQ(sv_dig::held_block_state(w.reg, a), -1);
}

// ---- the inventory ----

std::string creative_vals(int32_t slot, const std::string& item) {
  return "slot=" + std::to_string(slot) + "\n" + item;
}

// The lone byte 00 in nbtData is an end tag where a compound would start, and means that the stack
// has no tag.
std::string item_vals(int32_t id, int32_t count) {
  return "item.present=true\nitem.itemId=" + std::to_string(id) + "\nitem.itemCount=" + std::to_string(count) +
         "\nitem.nbtData=hex:00\n";
}

// A creative player's set of any kept slot (armour, main inventory,
// hotbar, off hand) takes a stack of a known item up to its stack size;
// nothing else changes, whoever sends it.
TEST(Inventory, CreativeSetsTakeEveryKeptSlotAndOnlyKnownItemsFromCreativePlayers) {
  struct Case {
    int32_t mode;
    int32_t slot;
    std::string item;
    bool taken;
    int32_t id, count;
  };
  const Case cases[] = {
      {kCreative, 36, item_vals(1, 64), true, 1, 64},
      {kCreative, 44, item_vals(1254, 1), true, 1254, 1},
      {kCreative, 40, item_vals(3, 64), true, 3, 64},
      {kCreative, 40, item_vals(3, -1), false, 0, 0},  // the count byte is unsigned: 255, over the stack size
      {kCreative, 40, item_vals(3, 65), false, 0, 0},
      {kCreative, 40, item_vals(797, 2), false, 0, 0},  // two swords
      {kCreative, 36, "item.present=false\n", true, 0, 0},
      {kCreative, 45, item_vals(1, 64), true, 1, 64},
      {kCreative, 35, item_vals(1, 64), true, 1, 64},
      {kCreative, 9, "item.present=false\n", true, 0, 0},
      {kCreative, 5, item_vals(797, 1), true, 797, 1},
      {kCreative, 4, item_vals(1, 64), false, 0, 0},  // the crafting grid holds nothing
      {kCreative, 0, item_vals(1, 64), false, 0, 0},
      {kCreative, -1, item_vals(1, 64), false, 0, 0},
      {kCreative, 46, item_vals(1, 64), false, 0, 0},
      {kCreative, 36, item_vals(1255, 1), false, 0, 0},  // past the item table
      {kCreative, 36, item_vals(-1, 1), false, 0, 0},
      {kSurvival, 36, item_vals(1, 64), false, 0, 0},
      {kSurvival, 9, item_vals(1, 64), false, 0, 0},
      {kAdventure, 36, item_vals(1, 64), false, 0, 0},
  };
  for (const Case& c : cases) {
    World w(kCreative);
    sv_state::Session& a = *w.alice;
    a.game_mode = c.mode;
    // Guards the arrays: the table has slots such as -1 that must not be used as an index. The
    // stack of 7 x 3 put into a kept slot makes a refused set, which leaves it, distinguishable
    // from one that empties the slot.
    const bool kept = sv_inventory::kept(c.slot);
    if (kept) {
      a.inv.items[c.slot] = 7;
      a.inv.counts[c.slot] = 3;
    }
    w.feed(a, SemId::play_toServer_set_creative_slot, creative_vals(c.slot, c.item));
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " " + c.item);
    if (c.taken) {
      EXPECT_EQ(a.inv.items[c.slot], c.id);
      EXPECT_EQ(a.inv.counts[c.slot], c.count);
    } else if (kept) {
      EXPECT_EQ(a.inv.items[c.slot], 7);
      EXPECT_EQ(a.inv.counts[c.slot], 3);
    }
    // Catches a set that lands in a wrong slot as well as one that spills into another.
    for (int32_t slot = 0; slot < sv_inventory::kSlots; ++slot) {
      if (slot != c.slot) {
        EXPECT_EQ(a.inv.items[slot], 0) << slot;
      }
    }
    EXPECT_TRUE(w.f.sent(0).empty()) << "nothing is sent back before the tick's answers";
  }
}

// A compound payload whose entries are `levels` compounds each named "a"
// inside the one before: the innermost lies `levels` levels below.
std::string nested(int levels) {
  std::string out;
  // One level is the type byte 0a, the name length 00 01 and the letter a. The literal is split
  // because \x01a would be read as a single escape, and its length is given because it contains
  // zero bytes.
  for (int i = 0; i < levels; ++i) out += std::string("\x0a\x00\x01""a", 4);
  // One end byte for each level and one for the outer compound: nested(1) is 0a 00 01 61 00 00.
  return out + std::string(static_cast<size_t>(levels) + 1, '\0');
}

TEST(Inventory, ACreativeSlotTakesTheStacksTagOrIsRefusedWhole) {
  // Type 3, name length 6, the name, the four bytes of 5 and the end byte: 1 + 2 + 6 + 4 + 1 = 14.
  const std::string damage("\x03\x00\x06""Damage\x00\x00\x00\x05\x00", 14);  // {Damage:5}
  const std::string old_tag(1, '\0');
  struct Case {
    const char* what;
    std::string item;  // the item field's values
    bool taken;
    std::string tag;  // the payload the slot then holds
  };
  auto stack = [](const std::string& nbt) {
    return "item.present=true\nitem.itemId=1\nitem.itemCount=5\nitem.nbtData=hex:" + nbt + "\n";
  };
  // On the wire a tag is the type 0a, a name length, the name and then the payload, while the slot
  // holds the payload alone; both "0a0000" and "0a0003616263" therefore end in the same stored
  // bytes. Size and depth are each tried at the last accepted value and one past it.
  const Case cases[] = {
      {"no tag", stack("00"), true, ""},
      {"a tag", stack("0a0000" + hex(damage)), true, damage},
      {"a named tag: the name is dropped", stack("0a0003616263" + hex(damage)), true, damage},
      {"an empty compound", stack("0a000000"), true, std::string(1, '\0')},
      {"a tag at the size bound", stack("0a0000" + hex(sized_payload(item_tag::kMaxPayload))), true,
       sized_payload(item_tag::kMaxPayload)},
      {"a tag over the size bound", stack("0a0000" + hex(sized_payload(item_tag::kMaxPayload + 1))), false, old_tag},
      {"256 levels deep", stack("0a0000" + hex(nested(256))), true, nested(256)},
      {"257 levels deep", stack("0a0000" + hex(nested(257))), false, old_tag},
      {"a string, not a compound", stack("0800000002" + hex("hi")), false, old_tag},
      {"no item", "item.present=false\n", true, ""},
  };
  for (const Case& c : cases) {
    World w(kCreative);
    sv_state::Session& a = *w.alice;
    a.inv.items[sv_inventory::hotbar_slot(2)] = 7;
    a.inv.counts[sv_inventory::hotbar_slot(2)] = 3;
    // The slot starts with a stack and a tag, so a refusal has to leave item, count and tag all as
    // they were. For "no tag" and "no item" the old tag must be gone, since a leftover would
    // attach itself to the new stack.
    ASSERT_EQ(item_tag::tag_set(a.inv.tags[sv_inventory::hotbar_slot(2)], reinterpret_cast<const uint8_t*>(old_tag.data()), old_tag.size()),
              item_tag::kOk);
    w.feed(a, SemId::play_toServer_set_creative_slot, creative_vals(38, c.item));
    const bool no_item = c.item == "item.present=false\n";
    EXPECT_EQ(a.inv.items[sv_inventory::hotbar_slot(2)], c.taken ? (no_item ? 0 : 1) : 7) << c.what;
    EXPECT_EQ(a.inv.counts[sv_inventory::hotbar_slot(2)], c.taken ? (no_item ? 0 : 5) : 3) << c.what;
    EXPECT_TRUE(item_tag::tag_is(a.inv.tags[sv_inventory::hotbar_slot(2)], reinterpret_cast<const uint8_t*>(c.tag.data()), c.tag.size()))
        << c.what;
    EXPECT_TRUE(w.f.sent(0).empty()) << c.what << ": nothing is sent back";
  }
}

TEST(Inventory, TheHeldSlotTakesOnlyZeroToEight) {
  World w;
  sv_state::Session& a = *w.alice;
  // Valid and invalid values alternate and the last one is valid; the 9 sent after the loop then
  // shows that a refused value leaves the selection where it was.
  for (int32_t v : {8, 9, -1, 32767, 0, 3}) {
    w.feed(a, SemId::play_toServer_held_item_slot, "slotId=" + std::to_string(v) + "\n");
  }
  EXPECT_EQ(a.held_slot, 3);
  w.feed(a, SemId::play_toServer_held_item_slot, "slotId=9\n");
  EXPECT_EQ(a.held_slot, 3);
}

// ---- the block query ----

TEST(Peek, EveryColumnInUseIsFilledOnceAndReadBackExactly) {
  CountedWorld w;
  sv_core::Server& s = w.f.server();
  struct Column {
    int32_t cx, cz;
  };
  // Alternating columns, negative ones among them: three fills in all.
  const Column columns[] = {{0, 0}, {3, 2}, {0, 0}, {-1, -2}, {3, 2}, {-1, -2}, {0, 0}};
  for (const Column& c : columns) {
    // Rows on both sides of the section borders (15 and 16, 31 and 32, 47 and 48) and the top row
    // 383, so each way of storing a section is read at its edges. lx 1 with lz 2 in row 0 hits the
    // marker, which tells the columns apart.
    for (int32_t row : {0, 1, 15, 16, 17, 31, 32, 40, 47, 48, 383}) {
      for (int32_t lx : {0, 1, 15}) {
        for (int32_t lz : {0, 2, 15}) {
          ASSERT_EQ(w.at(c.cx * 16 + lx, row - 64, c.cz * 16 + lz), counted_state(c.cx, c.cz, lx, row, lz))
              << c.cx << "," << c.cz << " " << lx << "," << row << "," << lz;
        }
      }
    }
  }
  // Seven visits to three different columns: coming back to one after reading another must not
  // fill it again.
  EXPECT_EQ(w.k.fills, 3);
  EXPECT_EQ(sv_peek::peek_columns(s.peek), 3u);

  // Edits are looked up on every read and are not copied into the kept column, so column (0, 0)
  // needs no new fill for this one to show.
  sv_edits::edits_set(s.edits, 3, -64, 4, 42);
  EXPECT_EQ(w.at(3, -64, 4), 42) << "an edit made after the fill is seen";
  EXPECT_EQ(w.at(0, -65, 0), -1);
  EXPECT_EQ(w.at(0, 320, 0), -1);
  EXPECT_EQ(w.k.fills, 3);

  w.k.ok = false;
  // x 40, z 40 is column (2, 2), which has not been read before, so the failing fill is really
  // called, once for each of the two reads: 3 + 2 = 5.
  EXPECT_EQ(w.at(40, 0, 40), -1);
  EXPECT_EQ(w.at(40, 0, 40), -1);
  EXPECT_EQ(w.k.fills, 5) << "a failed fill is not kept";
  w.k.ok = true;
  EXPECT_EQ(w.at(16 * 3 + 1, -64, 16 * 2 + 2), 302) << "the columns kept before the failure stay";
  EXPECT_EQ(w.k.fills, 5);

  // Five hundred columns in turn, twice over: each is filled once.
  for (int round = 0; round < 2; ++round) {
    for (int32_t i = 0; i < 500; ++i) {
      // 25 columns by 20, none of them read above. The marker cx * 100 + cz differs for each, so a
      // column returned in place of another would be noticed; the second round adds no fills,
      // giving 5 + 500 = 505.
      const int32_t cx = 100 + i % 25, cz = -100 - i / 25;
      ASSERT_EQ(w.at(cx * 16 + 1, -64, cz * 16 + 2), static_cast<uint16_t>(cx * 100 + cz));
    }
  }
  EXPECT_EQ(w.k.fills, 505);
}

TEST(Peek, UnpacksTheProtocolsPackedPosition) {
  struct Case {
    int32_t x, y, z;
  };
  // Besides zero and -1 these are the ends of the signed ranges: 26 bits for x and z, -33554432 to
  // 33554431, and 12 bits for y, -2048 to 2047.
  const Case cases[] = {{0, 0, 0}, {-1, -1, -1}, {33554431, 2047, -33554432}, {-33554432, -2048, 33554431},
                        {8, -61, -300}};
  for (const Case& c : cases) {
    // The masks cut off the sign bits, so y -61 is packed as 0xFC3 and pos_unpack has to extend
    // the sign again; without that it would come back as 4035.
    const uint64_t packed = (static_cast<uint64_t>(c.x) & 0x3FFFFFF) << 38 |
                            (static_cast<uint64_t>(c.z) & 0x3FFFFFF) << 12 | (static_cast<uint64_t>(c.y) & 0xFFF);
    int32_t x = 0, y = 0, z = 0;
    sv_dig::pos_unpack(packed, x, y, z);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(z, c.z);
  }
}

}  // namespace
