#include "play/sv_window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "ent_fixture.h"
#include "play/item_tag.h"
#include "play/sv_dig.h"
#include "play/sv_play.h"
#include "player_file.h"
#include "protocol/sv_intake.h"
#include "server/sv_clock.h"
#include "world/sv_chunks.h"

namespace {

using mc_version::SemId;
using play_fixture::Body;

constexpr int32_t kSurvival = 0, kCreative = 1;

// Alice (slot 0) stands on the fixture's stone floor at (8.5, 64, 8.5) with
// the columns around her sent, holding hotbar slot 0: 5 dirt, a named stone
// in slot 4 and, in slot 8, a stack whose tag is as large as a slot takes.
// Bob (slot 1) plays beside her.
class Inventory {
 public:
  explicit Inventory(int32_t mode) {
    alice = &f.player(0, "Alice", 8.5, 8.5);
    alice->game_mode = mode;
    sv_chunks::chunks_init(2, *alice);
    for (int32_t cx = -2; cx <= 2; ++cx)
      for (int32_t cz = -2; cz <= 2; ++cz) alice->sent_keys[sv_chunks::slot_of(*alice, cx, cz)] = sv_chunks::key_of(cx, cz);
    bob = &f.player(1, "Bob", 9.5, 9.5);
    dirt = item("dirt");
    stone = item("stone");
    put(0, dirt, 5, "");
    put(4, stone, 2, player_file::named("Keystone"));
    put(8, stone, 64, player_file::sized_payload(item_tag::kMaxPayload));
  }

  int32_t item(const char* name) { return sv_ent_v763::item_named(f.table().registry, name); }

  void put(int i, int32_t id, int32_t count, const std::string& tag) {
    given[i] = {id, count, tag};
    alice->hotbar_items[i] = id;
    alice->hotbar_counts[i] = count;
    if (tag.empty()) return item_tag::tag_clear(alice->hotbar_tags[i]);
    ASSERT_EQ(item_tag::tag_set(alice->hotbar_tags[i], reinterpret_cast<const uint8_t*>(tag.data()), tag.size()),
              item_tag::kOk);
  }

  // One tick's "net_in" as the server runs it, after each slot's client
  // wrote its frames in one go.
  void tick(const std::vector<std::string>& frames_of_slot) {
    for (size_t i = 0; i < frames_of_slot.size(); ++i) {
      const std::string& frames = frames_of_slot[i];
      if (frames.empty()) continue;
      ASSERT_EQ(::send(f.client(static_cast<int>(i)).sock.fd, frames.data(), frames.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(frames.size()));
    }
    f.server().now = f.server().ticks * sv_clock::kTickMs;
    sv_core::phase_net_in(f.server());
    f.server().ticks += 1;
  }

  ent_fixture::EntFixture f;
  sv_state::Session* alice = nullptr;
  sv_state::Session* bob = nullptr;
  int32_t dirt = 0, stone = 0;
  struct Stack {
    int32_t item = 0, count = 0;
    std::string tag;  // the payload, "" for none
  };
  Stack given[sv_state::kHotbar];  // what each hotbar slot was given
};

// A click as the game's client sends it: the slots it changed on its side
// and what it now shows on the cursor, all of it dirt.
struct Click {
  int32_t window, slot, button, mode;
  std::vector<std::pair<int32_t, int32_t>> changed;  // window slot, dirt there (0: empty)
  int32_t cursor;                                    // dirt on the cursor
};

std::string dirt_vals(const std::string& at, int32_t dirt, int32_t count) {
  if (count == 0) return at + ".present=false\n";
  return at + ".present=true\n" + at + ".itemId=" + std::to_string(dirt) + "\n" + at +
         ".itemCount=" + std::to_string(count) + "\n" + at + ".nbtData=hex:00\n";
}

std::string click_vals(const Click& c, int32_t dirt, int32_t state_id) {
  std::string v = "windowId=" + std::to_string(c.window) + "\nstateId=" + std::to_string(state_id) +
                  "\nslot=" + std::to_string(c.slot) + "\nmouseButton=" + std::to_string(c.button) +
                  "\nmode=" + std::to_string(c.mode) + "\nchangedSlots=#" + std::to_string(c.changed.size()) + "\n";
  for (size_t i = 0; i < c.changed.size(); ++i) {
    const std::string at = "changedSlots[" + std::to_string(i) + "]";
    v += at + ".location=" + std::to_string(c.changed[i].first) + "\n";
    v += dirt_vals(at + ".item", dirt, c.changed[i].second);
  }
  return v + dirt_vals("cursorItem", dirt, c.cursor);
}

// The answer Alice's client must receive: window 0's 46 slots with the
// hotbar she was given in 36..44, every other slot and the cursor empty.
std::string answer_vals(const Inventory& w, int32_t state_id) {
  std::string v = "windowId=0\nstateId=" + std::to_string(state_id) + "\nitems=#46\n";
  for (int32_t slot = 0; slot < 46; ++slot) {
    const std::string at = "items[" + std::to_string(slot) + "]";
    const int32_t i = slot - 36;
    if (i < 0 || i > 8 || w.given[i].count == 0) {
      v += at + ".present=false\n";
      continue;
    }
    const Inventory::Stack& g = w.given[i];
    // A tag goes as a compound with an empty name, no tag as the end byte.
    const std::string tag = g.tag.empty() ? "00" : "0a0000" + player_file::hex(g.tag);
    v += at + ".present=true\n" + at + ".itemId=" + std::to_string(g.item) + "\n" + at +
         ".itemCount=" + std::to_string(g.count) + "\n" + at + ".nbtData=hex:" + tag + "\n";
  }
  return v + "carriedItem.present=false\n";
}

std::string place_vals(int32_t x, int32_t y, int32_t z) {
  return "hand=0\nlocation.x=" + std::to_string(x) + "\nlocation.z=" + std::to_string(z) + "\nlocation.y=" +
         std::to_string(y) + "\ndirection=1\ncursorX=0x3f000000\ncursorY=0x3f000000\ncursorZ=0x3f000000\n"
         "insideBlock=false\nsequence=1\n";
}

TEST(WindowClick, AClickIsAnsweredWithTheHotbarTheServerHoldsAndNothingElse) {
  struct Case {
    const char* what;
    int32_t mode;
    Click click;
  };
  const Case cases[] = {
      {"survival: a shift-click moves the dirt from hotbar slot 0 to main slot 9", kSurvival,
       {0, 36, 0, 1, {{36, 0}, {9, 5}}, 0}},
      {"survival: the dirt is picked up onto the cursor", kSurvival, {0, 36, 0, 0, {{36, 0}}, 5}},
      {"survival: a click in a window the server never opened", kSurvival, {3, 0, 0, 0, {{0, 0}}, 0}},
      {"creative: the same shift-click", kCreative, {0, 36, 0, 1, {{36, 0}, {9, 5}}, 0}},
  };
  for (const Case& c : cases) {
    Inventory w(c.mode);
    w.tick({w.f.frame(SemId::play_toServer_window_click, click_vals(c.click, w.dirt, 7))});

    const std::vector<play_fixture::Sent> got = w.f.sent(0);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].name, "window_items") << c.what;
    EXPECT_EQ(got[0].vals, answer_vals(w, 1)) << c.what;
    EXPECT_TRUE(w.f.sent(1).empty()) << c.what << ": Bob clicked nothing";

    // The server still holds the dirt in slot 0 and places from it.
    Body place;
    ASSERT_TRUE(w.f.packet(SemId::play_toServer_block_place, place_vals(8, 63, 10), place));
    sv_play::play_handle(w.f.server(), *w.alice, w.f.id_of(SemId::play_toServer_block_place), place.b);
    const mc_registry::Registry& reg = w.f.table().registry;
    EXPECT_EQ(sv_dig::world_peek(w.f.server(), 8, 64, 10),
              mc_registry::reg_block_default_state(reg, mc_registry::reg_block_by_name(reg, "dirt")))
        << c.what;
    EXPECT_EQ(w.alice->hotbar_counts[0], c.mode == kSurvival ? 4 : 5) << c.what;
  }
}

TEST(WindowClick, ClicksCostOneAnswerAPlayerATickAndTheStateIdCountsOn) {
  Inventory w(kSurvival);
  const std::string click =
      w.f.frame(SemId::play_toServer_window_click, click_vals({0, 36, 0, 1, {{36, 0}, {9, 5}}, 0}, w.dirt, 0));
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += click;
  auto answers = [&w](int slot) {
    std::vector<std::string> out;
    for (const play_fixture::Sent& x : w.f.sent(slot)) {
      // An answer shows its window and stateId, anything else its name.
      out.push_back(x.name == "window_items" ? x.name + " " + x.vals.substr(0, x.vals.find("\nitems")) : x.name);
    }
    return out;
  };
  using Names = std::vector<std::string>;
  const std::string first = "window_items windowId=0\nstateId=1", second = "window_items windowId=0\nstateId=2";

  w.tick({hundred, click});  // Alice sends 100 clicks in one tick, Bob one
  EXPECT_EQ(answers(0), Names{first});
  EXPECT_EQ(answers(1), Names{first}) << "each player has a counter of his own";
  w.tick({});  // nothing clicked: nothing sent
  EXPECT_EQ(answers(0), Names{});
  w.tick({click + click});
  EXPECT_EQ(answers(0), Names{second});
  w.alice->window_state = sv_window::kStateIdMask;
  w.tick({click});
  EXPECT_EQ(answers(0), Names{"window_items windowId=0\nstateId=0"}) << "the counter wraps to 0, never negative";
}

// An answer carries the hotbar's tags for a click of a few bytes, so it is
// paid from the clicker's intake budget: one who clicks every tick with
// nine of the largest tags gets an answer only as often as the budget
// regains their size (and is never dropped for it), while another player's
// ordinary hotbar is answered every tick he clicks.
TEST(WindowClick, AnswersArePaidFromTheClickersBudget) {
  Inventory w(kCreative);
  for (int i = 0; i < sv_state::kHotbar; ++i)
    w.put(i, w.stone, 1, player_file::sized_payload(item_tag::kMaxPayload));
  const std::string click =
      w.f.frame(SemId::play_toServer_window_click, click_vals({0, 36, 0, 1, {{36, 0}, {9, 5}}, 0}, w.dirt, 0));
  // As the server runs them, the wires queue a tick's packets and a flush
  // writes what the socket takes; the clients read everything each tick.
  mc_codec::wire_cork(w.alice->wire, true);
  mc_codec::wire_cork(w.bob->wire, true);
  constexpr int kTicks = 100;  // past the 80 ticks that end a session kept behind its budget
  int alice_answers = 0, bob_answers = 0;
  for (int t = 0; t < kTicks; ++t) {
    w.tick({click, click});
    for (int round = 0; round < 64; ++round) {
      mc_codec::wire_flush(w.alice->wire, w.f.server().now);
      mc_codec::wire_flush(w.bob->wire, w.f.server().now);
      for (const play_fixture::Sent& x : w.f.sent(0)) alice_answers += x.name == "window_items";
      for (const play_fixture::Sent& x : w.f.sent(1)) bob_answers += x.name == "window_items";
      if (mc_codec::wire_queued(w.alice->wire) == 0 && mc_codec::wire_queued(w.bob->wire) == 0) break;
    }
  }
  const int64_t cost = sv_window::answer_cost(*w.alice);
  EXPECT_GT(cost, 9 * static_cast<int64_t>(item_tag::kMaxPayload));
  // The budget regains kBytesPerTick a tick and starts full.
  const int64_t most = (kTicks * sv_intake::kBytesPerTick + sv_intake::kBurst) / cost + 1;
  EXPECT_GE(alice_answers, 2);
  EXPECT_LE(alice_answers, most);
  EXPECT_EQ(bob_answers, kTicks) << "an ordinary hotbar is answered every tick";
  EXPECT_FALSE(w.alice->closing) << "answers paid late are no flood of hers";
}

}  // namespace
