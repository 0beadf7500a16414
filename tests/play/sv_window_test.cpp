#include "play/sv_window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ent_fixture.h"
#include "play/ent_inv.h"
#include "play/item_tag.h"
#include "play/sv_dig.h"
#include "play/sv_join_v763.h"
#include "play/sv_persist_player.h"
#include "play/sv_play.h"
#include "player_file.h"
#include "protocol/sv_intake.h"
#include "server/sv_clock.h"
#include "tests/support/server_proc.h"
#include "world/nbt.h"
#include "world/sv_chunks.h"
#include "world/sv_framer.h"

namespace {

using mc_version::SemId;
using play_fixture::Body;

constexpr int32_t kSurvival = 0, kCreative = 1;

// Alice (slot 0) stands on the fixture's stone floor at (8.5, 64, 8.5) with
// the columns around her sent, holding hotbar slot 0: 5 dirt, a named stone
// in slot 4 and, in slot 8, a stack whose tag is as large as a slot takes;
// beyond the hotbar, an iron helmet, 3 apples named "Gold" in main slot 12
// and 7 stone in her off hand. Bob (slot 1) plays beside her.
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
    put_at(5, item("iron_helmet"), 1, "");
    put_at(12, item("apple"), 3, player_file::named("Gold"));
    put_at(45, stone, 7, "");
  }

  int32_t item(const char* name) { return sv_ent_v763::item_named(f.table().registry, name); }

  // Hotbar slot i; put_at: any window slot.
  void put(int i, int32_t id, int32_t count, const std::string& tag) {
    put_at(sv_inventory::hotbar_slot(i), id, count, tag);
  }
  void put_at(int32_t slot, int32_t id, int32_t count, const std::string& tag) {
    given[slot] = {id, count, tag};
    item_tag::Tag t;
    if (!tag.empty()) {
      ASSERT_EQ(item_tag::tag_set(t, reinterpret_cast<const uint8_t*>(tag.data()), tag.size()), item_tag::kOk);
    }
    sv_inventory::put(alice->inv, slot, id, count, t);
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
  Stack given[sv_inventory::kSlots];  // what each window slot was given
};

// A world folder with an empty playerdata folder, the server's for the
// life of the fixture: where player files are saved and read.
struct WorldFolder {
  sv_core::Server& s;
  std::string dir = test_support::make_temp_dir();
  explicit WorldFolder(sv_core::Server& server) : s(server) {
    textbuf::buf_append_text(s.world_folder, dir);
    ::mkdir((dir + "/playerdata").c_str(), 0755);
  }
  ~WorldFolder() {
    textbuf::buf_free(s.world_folder);
    test_support::remove_tree(dir);
  }
  WorldFolder(const WorldFolder&) = delete;
  WorldFolder& operator=(const WorldFolder&) = delete;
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
// stacks she was given, every other slot and the cursor empty.
std::string answer_vals(const Inventory& w, int32_t state_id) {
  std::string v = "windowId=0\nstateId=" + std::to_string(state_id) + "\nitems=#46\n";
  for (int32_t slot = 0; slot < 46; ++slot) {
    const std::string at = "items[" + std::to_string(slot) + "]";
    if (w.given[slot].count == 0) {
      v += at + ".present=false\n";
      continue;
    }
    const Inventory::Stack& g = w.given[slot];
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

// A stack as the values text of an answer gives it, its field prefix taken
// off: "present=false", or its item, count and tag ("00": none).
std::string stack_text(int32_t item, int32_t count, const std::string& tag) {
  if (item == 0 || count == 0) return "present=false\n";
  return "present=true\nitemId=" + std::to_string(item) + "\nitemCount=" + std::to_string(count) +
         "\nnbtData=hex:" + (tag.empty() ? std::string("00") : "0a0000" + player_file::hex(tag)) + "\n";
}

// The lines of a values text under the field prefix `at` ("items[3]",
// "item"), the prefix taken off.
std::string lines_under(const std::string& vals, const std::string& at) {
  const std::string prefix = at + ".";
  std::string out;
  for (size_t from = 0; from < vals.size();) {
    const size_t end = std::min(vals.find('\n', from), vals.size());
    if (vals.compare(from, prefix.size(), prefix) == 0)
      out += vals.substr(from + prefix.size(), end - from - prefix.size()) + "\n";
    from = end + 1;
  }
  return out;
}

// The number after `key` ("\nslot=") in a values text.
int32_t number_after(const std::string& vals, const std::string& key) {
  const size_t at = vals.find(key);
  return at == std::string::npos ? -100 : std::stoi(vals.substr(at + key.size()));
}

// What a player's client shows of its inventory window, each slot and the
// cursor as stack_text writes them. It takes the server's packets as the
// game's client does: a set_slot of window 0 sets its slot, one of window
// -1 the cursor, a window_items every slot and the cursor; and it shows
// what its own clicks did at once.
struct Shown {
  std::string slots[sv_inventory::kSlots];
  std::string cursor = stack_text(0, 0, "");
  Shown() {
    for (std::string& slot : slots) slot = stack_text(0, 0, "");
  }
  void click(const Click& c, int32_t dirt) {
    for (const auto& [slot, n] : c.changed) slots[slot] = stack_text(dirt, n, "");
    cursor = stack_text(dirt, c.cursor, "");
  }
  void take(const play_fixture::Sent& x) {
    if (x.name == "window_items") {
      for (int32_t slot = 0; slot < sv_inventory::kSlots; ++slot)
        slots[slot] = lines_under(x.vals, "items[" + std::to_string(slot) + "]");
      cursor = lines_under(x.vals, "carriedItem");
    } else if (x.name == "set_slot") {
      const int32_t window = number_after("\n" + x.vals, "\nwindowId="), slot = number_after(x.vals, "\nslot=");
      if (window == -1 && slot == -1) cursor = lines_under(x.vals, "item");
      if (window == 0 && slot >= 0 && slot < sv_inventory::kSlots) slots[slot] = lines_under(x.vals, "item");
    }
  }
};

// The player's inventory as the server holds it, as a client would show it.
Shown held(const sv_state::Session& p) {
  Shown out;
  for (int32_t slot = 0; slot < sv_inventory::kSlots; ++slot) {
    uint64_t len = 0;
    const uint8_t* tag = item_tag::tag_payload(p.inv.tags[slot], len);
    out.slots[slot] = stack_text(p.inv.items[slot], p.inv.counts[slot],
                                 std::string(reinterpret_cast<const char*>(tag), len));
  }
  return out;
}

// The client shows every slot as the server holds it, and an empty cursor.
void expect_shows_as_held(const Shown& client, const sv_state::Session& p) {
  const Shown want = held(p);
  // A stack's text on one line, its tag cut short.
  auto brief = [](std::string text) {
    text = text.substr(0, 80);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };
  for (int32_t slot = 0; slot < sv_inventory::kSlots; ++slot) {
    EXPECT_TRUE(client.slots[slot] == want.slots[slot])
        << "slot " << slot << " shows " << brief(client.slots[slot]) << "; held: " << brief(want.slots[slot]);
  }
  EXPECT_EQ(client.cursor, stack_text(0, 0, ""));
}

TEST(WindowClick, AClickIsAnsweredWithTheInventoryTheServerHolds) {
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
    EXPECT_EQ(w.alice->inv.counts[sv_inventory::hotbar_slot(0)], c.mode == kSurvival ? 4 : 5) << c.what;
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

// "player_position" as the client sends it every tick it moves.
std::string move_vals(double x, double z) {
  mc_encode::Vals v;
  mc_encode::vals_f64(v, "x", x);
  mc_encode::vals_f64(v, "y", 64.0);
  mc_encode::vals_f64(v, "z", z);
  mc_encode::vals_bool(v, "onGround", true);
  std::string out(textbuf::buf_view(v));
  textbuf::buf_free(v);
  return out;
}

// An answer carries the inventory's tags for a click of a few bytes, so it
// is paid from the clicker's answers' allowance: one who clicks every tick
// with nine of the largest tags, over her armour, main inventory, hotbar
// and off hand (an answer charged for part of them would be sent whole),
// is answered a slot at a time, only as often as the allowance regains
// their size, every slot in its turn (a click every tick never keeps the
// later slots waiting) and is never dropped for it, while another
// player's ordinary inventory is answered whole every tick he clicks. The
// answers draw nothing from the budget her packets are charged to: the
// move she sends with each click is read the tick it comes.
TEST(WindowClick, AnswersArePaidFromTheClickersOwnAllowance) {
  Inventory w(kCreative);
  const std::string big = player_file::sized_payload(item_tag::kMaxPayload);
  const int32_t big_slots[] = {5, 8, 9, 22, 35, 36, 40, 44, 45};
  for (const int32_t slot : big_slots) w.put_at(slot, w.stone, 1, big);
  ASSERT_GT(sv_window::answer_cost(*w.alice), sv_window::kWholeAnswerMost) << "answered slot by slot";
  const std::string click =
      w.f.frame(SemId::play_toServer_window_click, click_vals({0, 36, 0, 1, {{36, 0}, {9, 5}}, 0}, w.dirt, 0));
  // As the server runs them, the wires queue a tick's packets and a flush
  // writes what the socket takes; the clients read everything each tick.
  mc_codec::wire_cork(w.alice->wire, true);
  mc_codec::wire_cork(w.bob->wire, true);
  constexpr int kTicks = 100;  // past the 80 ticks that end a session kept behind its budget
  int big_answers = 0, bob_answers = 0, moves_late = 0;
  bool cursor = false;
  std::vector<int> answered(sv_inventory::kSlots, 0);
  for (int t = 0; t < kTicks; ++t) {
    const double to = 8.5 + 0.001 * t;
    w.tick({click + w.f.frame(SemId::play_toServer_position, move_vals(to, 8.5)), click});
    moves_late += w.alice->x != to;
    for (int round = 0; round < 64; ++round) {
      mc_codec::wire_flush(w.alice->wire, w.f.server().now);
      mc_codec::wire_flush(w.bob->wire, w.f.server().now);
      for (const play_fixture::Sent& x : w.f.sent(0)) {
        ASSERT_EQ(x.name, "set_slot");
        if (x.vals.rfind("windowId=-1\n", 0) == 0) {
          cursor = true;
          continue;
        }
        const int slot = std::stoi(x.vals.substr(x.vals.find("slot=") + 5));
        answered[slot] += 1;
        big_answers += x.vals.size() > item_tag::kMaxPayload;
      }
      for (const play_fixture::Sent& x : w.f.sent(1)) bob_answers += x.name == "window_items";
      if (mc_codec::wire_queued(w.alice->wire) == 0 && mc_codec::wire_queued(w.bob->wire) == 0) break;
    }
  }
  // The allowance regains kBytesPerTick a tick and starts full; each large
  // answer costs more than its tag's bytes.
  const int64_t most = (kTicks * sv_intake::kBytesPerTick + sv_intake::kBurst) / item_tag::kMaxPayload + 1;
  EXPECT_LE(big_answers, most);
  EXPECT_GE(big_answers, most / 2) << "the allowance is spent on them";
  for (const int32_t slot : big_slots) EXPECT_GE(answered[slot], 2) << "slot " << slot << " waits for no other";
  EXPECT_GE(answered[12], 2) << "the apples are answered too";
  EXPECT_EQ(bob_answers, kTicks) << "an ordinary inventory is answered every tick";
  EXPECT_EQ(moves_late, 0) << "her moves never wait behind her answers";
  EXPECT_FALSE(w.alice->closing) << "answers paid late are no flood of hers";
  // Once she stops clicking, the rest is answered and her cursor emptied.
  for (int t = 0; t < 40 && !cursor; ++t) {
    w.tick({});
    for (int round = 0; round < 64; ++round) {
      mc_codec::wire_flush(w.alice->wire, w.f.server().now);
      for (const play_fixture::Sent& x : w.f.sent(0)) cursor = cursor || x.vals.rfind("windowId=-1\n", 0) == 0;
      if (mc_codec::wire_queued(w.alice->wire) == 0) break;
    }
  }
  EXPECT_TRUE(cursor) << "the empty cursor ends the answer";
}

// The frame threads of a test, freed before the fixture.
struct Framer {
  sv_core::Server& s;
  explicit Framer(sv_core::Server& server) : s(server) { s.framer = sv_framer::framer_new(2); }
  ~Framer() {
    sv_framer::framer_free(s.framer);
    s.framer = nullptr;
  }
  Framer(const Framer&) = delete;
  Framer& operator=(const Framer&) = delete;
};

// What slot's client received, once its corked wire is written out.
std::vector<play_fixture::Sent> received(Inventory& w, int slot) {
  std::vector<play_fixture::Sent> out;
  sv_state::Session& p = w.f.session(slot);
  for (int round = 0; round < 64; ++round) {
    mc_codec::wire_flush(p.wire, w.f.server().now);
    for (play_fixture::Sent& x : w.f.sent(slot)) out.push_back(std::move(x));
    if (mc_codec::wire_queued(p.wire) == 0) break;
  }
  return out;
}

// What a client is shown of Alice's inventory, every kept slot a stone with
// `tag`: from the join's answers, or from the answers to two clicks that
// take her held stack onto the cursor and put it into crafting slot 1,
// which the server never holds (her client shows it there until the
// answers reach slot 1 too); built here or on the frame threads (done
// within the tick, as they are on a server that keeps up); over `ticks`
// ticks in which she moves every tick. In the end her client must show
// every slot as held and an empty cursor.
struct Answered {
  std::vector<int32_t> order;  // the set_slot answers' slots, as received (-1: the cursor)
  int last = -1;               // the tick the last answer was received in
  int most_lag = 0;            // the most ticks one of her moves waited to be read
};
Answered show_inventory(bool join, bool framed, const std::string& tag, int ticks) {
  Answered answered;
  Inventory w(join ? kCreative : kSurvival);
  std::optional<Framer> framer;
  if (framed) framer.emplace(w.f.server());
  for (int32_t slot = sv_inventory::kFirstKept; slot < sv_inventory::kSlots; ++slot) w.put_at(slot, w.stone, 1, tag);
  mc_codec::wire_cork(w.alice->wire, true);
  std::string first;
  Shown client;  // a joining client shows nothing yet
  if (join) {
    EXPECT_TRUE(sv_join_v763::send_inventory(w.f.server(), *w.alice));
  } else {
    client = held(*w.alice);
    for (const Click& c : {Click{0, 36, 0, 0, {{36, 0}}, 1}, Click{0, 1, 0, 0, {{1, 1}}, 0}}) {
      client.click(c, w.dirt);
      first += w.f.frame(SemId::play_toServer_window_click, click_vals(c, w.dirt, 0));
    }
  }
  int lag = 0;
  for (int t = 0; t < ticks; ++t) {
    const double x = 8.5 + 0.001 * t;
    w.tick({(t == 0 ? first : "") + w.f.frame(SemId::play_toServer_position, move_vals(x, 8.5))});
    if (framed) sv_framer::framer_wait_idle(*w.f.server().framer);
    if (w.alice->closing) {
      ADD_FAILURE() << "closed at tick " << t;
      break;
    }
    lag = w.alice->x == x ? 0 : lag + 1;
    answered.most_lag = std::max(answered.most_lag, lag);
    for (const play_fixture::Sent& x : received(w, 0)) {
      client.take(x);
      if (x.name != "set_slot") continue;
      const bool cursor = x.vals.rfind("windowId=-1\n", 0) == 0;
      answered.order.push_back(cursor ? -1 : number_after(x.vals, "\nslot="));
      answered.last = t;
    }
  }
  expect_shows_as_held(client, *w.alice);
  return answered;
}

// The set_slot answers show_inventory's client must get, once each, in
// window order: a join owes what the player holds; clicks, every slot of
// the window and then the cursor.
std::vector<int32_t> in_window_order(bool join) {
  std::vector<int32_t> want;
  for (int32_t slot = join ? sv_inventory::kFirstKept : 0; slot < sv_inventory::kSlots; ++slot) want.push_back(slot);
  if (!join) want.push_back(-1);
  return want;
}

// The densest inventory a file may give: every kept slot a stack whose tag
// is 32,758 empty compounds (41 tags, 6.7 MB of answers). Whether its
// answers come from the join or from clicks, built here or on the frame
// threads, they are shown a slot at a time as his answers' allowance
// pays, in window order, and the player, who moves every tick meanwhile,
// is never held back by them: each move is read the tick it comes, and in
// the end the client shows every slot as held, each answered once, and an
// empty cursor.
TEST(WindowClick, TheDensestInventoryIsShownWithoutEverLeavingItsPlayerBehind) {
  const std::string dense = player_file::dense_payload();
  constexpr int kTicks = 400;  // the whole inventory's answers take some 210 ticks
  for (const bool join : {true, false}) {
    for (const bool framed : {false, true}) {
      SCOPED_TRACE(std::string(join ? "the join's answers" : "the clicks' answers") +
                   (framed ? ", on the frame threads" : ", built here"));
      const Answered answered = show_inventory(join, framed, dense, kTicks);
      EXPECT_EQ(answered.order, in_window_order(join));
      EXPECT_EQ(answered.most_lag, 0) << "her moves never wait behind her answers";
    }
  }
}

// Answers built on the frame threads are shown at the pace the allowance pays
// for them, as those built here are: an inventory of 41 tags of 20 KiB
// (each answer one for the frame threads, several paid a tick) is shown
// whole a tick later at most, though a player has one answer on its way
// at a time.
TEST(WindowClick, AnswersOnTheFrameThreadsKeepThePaceTheBudgetPays) {
  const std::string tag = player_file::sized_payload(20 * 1024);
  constexpr int kTicks = 80;  // the answers take some 25 ticks of budget
  for (const bool join : {true, false}) {
    SCOPED_TRACE(join ? "the join's answers" : "the clicks' answers");
    const Answered here = show_inventory(join, false, tag, kTicks);
    const Answered framed = show_inventory(join, true, tag, kTicks);
    EXPECT_EQ(here.order, in_window_order(join));
    EXPECT_EQ(framed.order, in_window_order(join));
    EXPECT_LE(framed.last, here.last + 1);
  }
}

// "block_dig" dropping from the held slot as the client sends it: status
// 3 the whole stack (Ctrl-Q), 4 one item (Q), at the origin, sequence 0.
std::string drop_vals(int32_t status) {
  return "status=" + std::to_string(status) + "\nlocation.x=0\nlocation.z=0\nlocation.y=0\nface=0\nsequence=0\n";
}

// Alice holds in every window slot what the fixture (and the test) gave it.
void expect_as_given(const Inventory& w) {
  for (int32_t slot = 0; slot < sv_inventory::kSlots; ++slot) {
    EXPECT_EQ(w.alice->inv.items[slot], w.given[slot].item) << slot;
    EXPECT_EQ(w.alice->inv.counts[slot], w.given[slot].count) << slot;
    uint64_t len = 0;
    const uint8_t* tag = item_tag::tag_payload(w.alice->inv.tags[slot], len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag), len), w.given[slot].tag) << slot;
  }
}

// An answer the allowance cannot pay is owed, not dropped and not sent: a
// player marked while his answers' allowance is empty or in debt (the
// last answers used it up) gets nothing until it is out of debt, then the
// one answer, whether a click, a creative set or a drop marked him.
TEST(WindowClick, AnAnswerTheAllowanceCannotPayWaitsAndIsSentOnceItCan) {
  struct Row {
    const char* what;
    SemId sem;
    const char* answer;
    int64_t level;  // the allowance when the tick's answers are due
  };
  const Row rows[] = {
      {"a click, the allowance used up", SemId::play_toServer_window_click, "window_items", 0},
      {"a click, the allowance in debt", SemId::play_toServer_window_click, "window_items", -40000},
      {"a creative set, the allowance used up", SemId::play_toServer_set_creative_slot, "set_slot", 0},
      {"a creative set, the allowance in debt", SemId::play_toServer_set_creative_slot, "set_slot", -40000},
      {"a drop, the allowance used up", SemId::play_toServer_block_dig, "set_slot", 0},
      {"a drop, the allowance in debt", SemId::play_toServer_block_dig, "set_slot", -40000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Inventory w(kCreative);
    sv_core::Server& s = w.f.server();
    std::string vals = "slot=37\nitem.present=true\nitem.itemId=" + std::to_string(w.stone) +
                       "\nitem.itemCount=3\nitem.nbtData=hex:00\n";
    if (r.sem == SemId::play_toServer_window_click) vals = click_vals({0, 36, 0, 1, {{36, 0}, {9, 5}}, 0}, w.dirt, 0);
    if (r.sem == SemId::play_toServer_block_dig) vals = drop_vals(4);
    Body b;
    ASSERT_TRUE(w.f.packet(r.sem, vals, b));
    sv_play::play_handle(s, *w.alice, w.f.id_of(r.sem), b.b);
    s.now = 1000;
    w.alice->answers.level = r.level;
    w.alice->answers.refilled_ms = s.now;
    int waited = 0;
    for (; waited < 10; ++waited) {
      const bool pays = w.alice->answers.level + (waited == 0 ? 0 : sv_intake::kBytesPerTick) > 0;
      sv_window::window_answer_all(s);
      const std::vector<play_fixture::Sent> got = w.f.sent(0);
      if (!pays) {
        EXPECT_TRUE(got.empty()) << "answered with the allowance at " << w.alice->answers.level;
      } else {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, r.answer);
        break;
      }
      s.now += sv_clock::kTickMs;
    }
    EXPECT_LT(waited, 10) << "never answered";
    for (int t = 0; t < 5; ++t) {
      s.now += sv_clock::kTickMs;
      sv_window::window_answer_all(s);
      EXPECT_TRUE(w.f.sent(0).empty()) << "one answer";
    }
  }
}

// Creative sets as the client sends them, with the stack given as the
// client holds it: "" no stack.
std::string creative_vals(int32_t slot, int32_t item, int32_t count, const std::string& tag) {
  std::string v = "slot=" + std::to_string(slot) + "\n";
  if (item == 0) return v + "item.present=false\n";
  return v + "item.present=true\nitem.itemId=" + std::to_string(item) + "\nitem.itemCount=" + std::to_string(count) +
         "\nitem.nbtData=hex:" + (tag.empty() ? std::string("00") : "0a0000" + player_file::hex(tag)) + "\n";
}

// A set_slot answer as the client receives it.
std::string set_slot_vals(int32_t slot, int32_t item, int32_t count, const std::string& tag) {
  std::string v = "windowId=0\nstateId=0\nslot=" + std::to_string(slot) + "\n";
  if (item == 0) return v + "item.present=false\n";
  return v + "item.present=true\nitem.itemId=" + std::to_string(item) + "\nitem.itemCount=" + std::to_string(count) +
         "\nitem.nbtData=hex:" + (tag.empty() ? std::string("00") : "0a0000" + player_file::hex(tag)) + "\n";
}

// An enchanted sword named "Edge" and an emoji, damaged, as a game-made
// player file holds its tag (the emoji as the surrogate pair Java writes)
// and as the client sends it back (standard UTF-8, 4 bytes).
std::string sword_tag(const std::string& emoji) {
  const std::string name = "{\"text\":\"Edge " + emoji + "\"}";
  return player_file::compound_payload([&name](bytes::Bytes& b) {
    nbt::nbt_c_list_open(b, "Enchantments", nbt::kCompound, 1);
    nbt::nbt_c_string(b, "id", "minecraft:sharpness");
    nbt::nbt_c_short(b, "lvl", 5);
    nbt::nbt_end(b);
    nbt::nbt_c_compound_begin(b, "display");
    nbt::nbt_string(b, "Name", 4, name.data(), name.size());
    nbt::nbt_end(b);
    nbt::nbt_c_int(b, "Damage", 3);
  });
}
const std::string kHeldSword = sword_tag("\xed\xa0\xbd\xed\xb7\xa1");
const std::string kSentSword = sword_tag("\xf0\x9f\x97\xa1");

// The other stacks the creative rows hold: 16 apples named "Gold", and a
// stone whose tag has two entries, as the file holds it and as a client
// that writes a compound's entries in another order sends it back.
const std::string kApple = player_file::named("Gold");
std::string stone_tag(bool name_first) {
  return player_file::compound_payload([name_first](bytes::Bytes& b) {
    if (!name_first) nbt::nbt_c_int(b, "RepairCost", 1);
    nbt::nbt_c_compound_begin(b, "display");
    nbt::nbt_c_string(b, "Name", "Keystone");
    nbt::nbt_end(b);
    if (name_first) nbt::nbt_c_int(b, "RepairCost", 1);
  });
}
const std::string kHeldStone = stone_tag(true);
const std::string kSentStone = stone_tag(false);
// The sword a palette gives: {Damage:0}.
const std::string kPaletteSword =
    player_file::compound_payload([](bytes::Bytes& b) { nbt::nbt_c_int(b, "Damage", 0); });

// The item ids of the creative rows.
struct Kinds {
  int32_t sword = 0, apple = 0, stone = 0, dirt = 0, helmet = 0;
};

// An inventory written as its filled kept slots, blank-separated, each
// "slot:stack" in window order: "R" empty and reserved (its file entry an
// item the server does not know), "S" the sword with its tag as held, "aN"
// N apples named "Gold", "tN" N stone, "TN" N stone with the two-entry tag
// as held, "dN" N dirt, "h1" an iron helmet; any other stack as its kind
// ("s" a sword), count and "+tag" when it has a tag it should not.
std::string inventory_of(const sv_state::Session& p, const Kinds& k) {
  std::string out;
  for (int32_t slot = sv_inventory::kFirstKept; slot < sv_inventory::kSlots; ++slot) {
    const int32_t item = p.inv.items[slot], count = p.inv.counts[slot];
    uint64_t len = 0;
    const uint8_t* data = item_tag::tag_payload(p.inv.tags[slot], len);
    const std::string tag(reinterpret_cast<const char*>(data), len);
    std::string word;
    if (item == 0 || count == 0) {
      if (!sv_inventory::is_reserved(p.inv, slot)) continue;
      word = "R";
    } else if (item == k.sword && count == 1 && tag == kHeldSword) {
      word = "S";
    } else if (item == k.apple && tag == kApple) {
      word = "a" + std::to_string(count);
    } else if (item == k.stone && tag == kHeldStone) {
      word = "T" + std::to_string(count);
    } else {
      const char* kind = item == k.stone    ? "t"
                         : item == k.dirt   ? "d"
                         : item == k.apple  ? "a"
                         : item == k.sword  ? "s"
                         : item == k.helmet ? "h"
                                            : "?";
      word = kind + std::to_string(count) + (tag.empty() ? "" : "+tag");
    }
    out += (out.empty() ? "" : " ") + std::to_string(slot) + ":" + word;
  }
  return out;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The player file of an inventory written as inventory_of writes it, each
// entry with the Slot the game gives its window slot.
std::string file_of(const std::string& inventory) {
  std::vector<player_file::TagEntry> entries;
  for (const std::string& word : split_words(inventory)) {
    const size_t colon = word.find(':');
    const int8_t slot = static_cast<int8_t>(sv_inventory::to_file_slot(std::stoi(word.substr(0, colon))));
    const std::string w = word.substr(colon + 1);
    const int8_t n = w.size() > 1 ? static_cast<int8_t>(std::stoi(w.substr(1))) : 1;
    if (w == "R") entries.push_back({slot, "minecraft:rozede_unknown", 3, ""});
    if (w == "S") entries.push_back({slot, "minecraft:diamond_sword", 1, kHeldSword});
    if (w[0] == 'a') entries.push_back({slot, "minecraft:apple", n, kApple});
    if (w[0] == 't') entries.push_back({slot, "minecraft:stone", n, ""});
    if (w[0] == 'T') entries.push_back({slot, "minecraft:stone", n, kHeldStone});
    if (w[0] == 'd') entries.push_back({slot, "minecraft:dirt", n, ""});
    if (w[0] == 'h') entries.push_back({slot, "minecraft:iron_helmet", n, ""});
  }
  return player_file::gzip(player_file::tagged_file(entries));
}

// Kinds and an empty inventory for Alice, then her file of `inventory`
// read as at her join.
Kinds start_from(Inventory& w, const std::string& inventory) {
  const Kinds k{w.item("diamond_sword"), w.item("apple"), w.stone, w.dirt, w.item("iron_helmet")};
  sv_inventory::clear_all(w.alice->inv);
  test_support::write_file(sv_persist_player::player_path(w.f.server(), *w.alice), file_of(inventory));
  EXPECT_TRUE(sv_persist_player::load_inventory(w.f.server(), *w.alice));
  EXPECT_EQ(inventory_of(*w.alice, k), inventory);
  return k;
}

// What the save writes, read back into another session as at a rejoin,
// equals Alice's inventory slot by slot, reserved slots included.
void expect_saved_as_held(Inventory& w) {
  ASSERT_TRUE(sv_persist_player::persist_player(w.f.server(), *w.alice));
  sv_state::Session& q = w.f.player(2, "Alice", 8.5, 8.5);
  q.uuid_hi = w.alice->uuid_hi;
  q.uuid_lo = w.alice->uuid_lo;
  ASSERT_TRUE(sv_persist_player::load_inventory(w.f.server(), q));
  for (int32_t slot = 0; slot < sv_inventory::kSlots; ++slot) {
    EXPECT_EQ(q.inv.items[slot], w.alice->inv.items[slot]) << slot;
    EXPECT_EQ(q.inv.counts[slot], w.alice->inv.counts[slot]) << slot;
    uint64_t a = 0, b = 0;
    const uint8_t* pa = item_tag::tag_payload(q.inv.tags[slot], a);
    const uint8_t* pb = item_tag::tag_payload(w.alice->inv.tags[slot], b);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pa), a), std::string(reinterpret_cast<const char*>(pb), b))
        << slot;
  }
  EXPECT_EQ(q.inv.reserved, w.alice->inv.reserved);
}

// The creative screen is the client's own: each set of a kept slot (armour,
// main inventory, hotbar, off hand) is kept as the client reports it,
// whatever it held before and wherever the stack came from, and answered
// with the slot as held after the tick's sets, in window order; a set the
// slot cannot hold (an unknown id, more than the item's stack size, a tag
// the game cannot read, a reserved slot) changes nothing and is answered
// as held, which puts the client back; a set of the crafting grid is
// answered empty; a throw and slots outside the window are gone
// unanswered. The reports of moves the game's creative screen makes (each
// changed slot in window order, never the cursor) thus leave the server
// holding what the client shows, which the save writes and a rejoin reads
// back. Each row's packets go through Alice's socket, one tick per list.
TEST(CreativeSet, EachSetKeepsWhatTheClientReportsOfItsSlot) {
  struct Row {
    const char* what;
    const char* start;                            // her file, as inventory_of writes it
    std::vector<std::vector<std::string>> ticks;  // creative sets, a tick's worth each
    const char* after;                            // her inventory after them
    std::vector<std::string> answers;             // set_slot answers, all ticks
  };
  Inventory ids(kCreative);
  const int32_t sword = ids.item("diamond_sword"), apple = ids.item("apple"), stone = ids.stone, dirt = ids.dirt;
  auto set = [](int32_t slot) { return creative_vals(slot, 0, 0, ""); };
  auto sent_sword = [&](int32_t slot, int32_t count) { return creative_vals(slot, sword, count, kSentSword); };
  auto put_stone = [&](int32_t slot, int32_t n) { return creative_vals(slot, stone, n, ""); };
  auto put_dirt = [&](int32_t slot, int32_t n) { return creative_vals(slot, dirt, n, ""); };
  auto apples = [&](int32_t slot, int32_t n) { return creative_vals(slot, apple, n, kApple); };
  auto empty = [](int32_t slot) { return set_slot_vals(slot, 0, 0, ""); };
  auto held_sword = [&](int32_t slot) { return set_slot_vals(slot, sword, 1, kHeldSword); };
  auto held_stone = [&](int32_t slot, int32_t n) { return set_slot_vals(slot, stone, n, ""); };
  auto held_apples = [&](int32_t slot, int32_t n) { return set_slot_vals(slot, apple, n, kApple); };
  const std::string refused_text = player_file::compound_payload([](bytes::Bytes& b) {
    nbt::nbt_string(b, "Name", 4, "\xff", 1);
  });
  const char* kStart = "36:S 40:t2";
  const Row rows[] = {
      {"the sword carried to main slot 9 (the hotbar reported first, as a pick and a put)", kStart,
       {{set(36), sent_sword(9, 1)}}, "9:S 40:t2", {held_sword(9), empty(36)}},
      {"shift-clicked to main slot 9 (the main slot reported first)", kStart, {{sent_sword(9, 1), set(36)}},
       "9:S 40:t2", {held_sword(9), empty(36)}},
      {"carried to the off hand over two ticks", kStart, {{set(36)}, {sent_sword(45, 1)}}, "40:t2 45:S",
       {empty(36), held_sword(45)}},
      {"carried to an armour slot", kStart, {{set(36)}, {sent_sword(6, 1)}}, "6:S 40:t2",
       {empty(36), held_sword(6)}},
      {"swapped by number key with 5 dirt in main slot 9", "9:d5 36:S 40:t2",
       {{sent_sword(9, 1), put_dirt(36, 5)}}, "9:S 36:d5 40:t2",
       {held_sword(9), set_slot_vals(36, dirt, 5, "")}},
      {"put into main 9, another stack into the hotbar slot it left, then picked from 9 and put into 41", kStart,
       {{set(36), sent_sword(9, 1)}, {put_stone(36, 3)}, {set(9)}, {sent_sword(41, 1)}}, "36:t3 40:t2 41:S",
       {held_sword(9), empty(36), held_stone(36, 3), empty(9), held_sword(41)}},
      {"16 named apples dragged over main slots 10 and 11 and hotbar slot 2, the one left put back",
       "36:a16 40:t2", {{set(36)}, {apples(10, 5), apples(11, 5), apples(38, 5)}, {apples(36, 1)}},
       "10:a5 11:a5 36:a1 38:a5 40:t2",
       {empty(36), held_apples(10, 5), held_apples(11, 5), held_apples(38, 5), held_apples(36, 1)}},
      {"the named stone set with its tag's entries in another order: kept as sent", "36:S 40:T2",
       {{creative_vals(40, stone, 2, kSentStone)}}, "36:S 40:t2+tag", {set_slot_vals(40, stone, 2, kSentStone)}},
      {"a palette sword put in place of the named one in a palette tab (its hotbar row reports it twice)", kStart,
       {{creative_vals(36, sword, 1, kPaletteSword), creative_vals(36, sword, 1, kPaletteSword)}},
       "36:s1+tag 40:t2", {set_slot_vals(36, sword, 1, kPaletteSword)}},
      {"deleted", kStart, {{set(36)}}, "40:t2", {empty(36)}},
      {"thrown out of the screen (only the slot it left is answered)", kStart, {{set(36), sent_sword(-1, 1)}},
       "40:t2", {empty(36)}},
      {"a palette stack into main slot 9, then the inventory cleared by the delete slot", "5:h1 36:S 40:t2",
       {{put_stone(9, 64)}, {set(5), set(9), set(36), set(40)}}, "",
       {held_stone(9, 64), empty(5), empty(9), empty(36), empty(40)}},
      {"more than the stack size, or two swords: refused", kStart, {{put_stone(37, 96), sent_sword(9, 2)}}, kStart,
       {empty(9), empty(37)}},
      {"an id the item table does not hold: refused", kStart, {{creative_vals(40, 999999, 1, "")}}, kStart,
       {held_stone(40, 2)}},
      {"a tag with a text the game cannot read: refused", kStart, {{creative_vals(36, sword, 1, refused_text)}},
       kStart, {held_sword(36)}},
      {"a set into a reserved main slot: refused, its entry kept", "12:R 36:S", {{sent_sword(12, 1)}}, "12:R 36:S",
       {empty(12)}},
      {"the crafting grid holds nothing", kStart, {{put_stone(1, 3), put_stone(0, 1)}}, kStart,
       {empty(0), empty(1)}},
      {"slots outside the window are ignored", kStart, {{put_stone(46, 3), put_stone(-2, 1)}}, kStart, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Inventory w(kCreative);
    const WorldFolder folder(w.f.server());
    const Kinds k = start_from(w, r.start);
    w.f.sent(0);
    std::vector<std::string> got;
    for (const std::vector<std::string>& tick : r.ticks) {
      std::string frames;
      for (const std::string& v : tick) frames += w.f.frame(SemId::play_toServer_set_creative_slot, v);
      w.tick({frames});
      for (const play_fixture::Sent& x : w.f.sent(0)) got.push_back(x.name + " " + x.vals);
    }
    std::vector<std::string> want;
    for (const std::string& a : r.answers) want.push_back("set_slot " + a);
    EXPECT_EQ(got, want);
    EXPECT_EQ(inventory_of(*w.alice, k), r.after);
    expect_saved_as_held(w);
  }
}

// Whatever a client reports, in whatever order (a fixed random stream of
// sets of armour, main, hotbar and off-hand slots and throws, of stone,
// named apples and swords, counts up to past the stack size, some ticks
// with a pickup), every slot holds what the last set of it that a slot can
// hold reported (pickup aside), none more than its item's stack size, the
// reserved slot stays empty, and what the save writes reads back as held,
// reserved entry included.
TEST(CreativeSet, NoSlotEverHoldsMoreThanItsStackSizeNorFillsAReservedOne) {
  Inventory w(kCreative);
  const WorldFolder folder(w.f.server());
  start_from(w, "10:R 36:a16 40:t64 41:S 45:t3");
  const int32_t apple = w.item("apple"), sword = w.item("diamond_sword");
  const int32_t items[] = {w.stone, apple, sword};
  const int32_t slots[] = {-1, 6, 9, 10, 11, 45, 36, 37, 38, 39, 40, 41, 42, 43, 44};
  std::mt19937 random(55);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  for (int t = 0; t < 400; ++t) {
    std::string frames;
    for (int n = pick(6); n > 0; --n) {
      const int32_t item = pick(5) == 0 ? 0 : items[pick(3)];
      const int32_t count = item == 0 ? 0 : 1 + pick(item == sword ? 3 : 70);
      const std::string tag = item == apple ? kApple : item == sword ? (pick(2) == 0 ? kSentSword : "") : "";
      frames += w.f.frame(SemId::play_toServer_set_creative_slot, creative_vals(slots[pick(15)], item, count, tag));
    }
    w.tick({frames});
    if (pick(8) == 0) ent_inv::inv_add(w.f.server(), *w.alice, w.stone, 1 + pick(64));
    w.f.sent(0);
    for (int32_t slot = 0; slot < sv_inventory::kSlots; ++slot) {
      const int32_t item = w.alice->inv.items[slot], count = w.alice->inv.counts[slot];
      ASSERT_LE(count, ent_inv::stack_size(w.f.server(), item)) << "tick " << t << ", slot " << slot;
      ASSERT_GE(count, 0) << "tick " << t << ", slot " << slot;
    }
    ASSERT_EQ(w.alice->inv.reserved, sv_inventory::bit(10));
    ASSERT_EQ(w.alice->inv.items[10], 0) << "tick " << t;
  }
  expect_saved_as_held(w);
}

// Any number of creative sets of a slot in one tick cost one answer, with
// the slot as the last of them left it.
TEST(CreativeSet, SetsOfOneSlotInATickCostOneAnswer) {
  Inventory w(kCreative);
  std::string frames;
  for (int n = 1; n <= 50; ++n) {
    frames += w.f.frame(SemId::play_toServer_set_creative_slot, creative_vals(37, w.stone, n, ""));
    frames += w.f.frame(SemId::play_toServer_set_creative_slot, creative_vals(20, w.dirt, n, ""));
  }
  w.tick({frames});
  std::vector<std::string> got;
  for (const play_fixture::Sent& x : w.f.sent(0)) got.push_back(x.name + " " + x.vals);
  EXPECT_EQ(got, (std::vector<std::string>{"set_slot " + set_slot_vals(20, w.dirt, 50, ""),
                                           "set_slot " + set_slot_vals(37, w.stone, 50, "")}));
  w.tick({});
  EXPECT_TRUE(w.f.sent(0).empty());
}

// A creative set's tag is paid for by its entries as well as by its bytes:
// Alice sets a slot every tick to the densest tag a slot takes (32,758
// empty compounds, every byte an entry), Bob to a tag of the same size
// that is one byte array. Each set is checked and answered with the tag,
// and the checks Alice gets (and so her answers) stay within what her
// budget pays for her tag's entries, while Bob, paying only bytes, gets
// far more.
TEST(CreativeSet, ADenseTagIsPaidForByItsEntries) {
  Inventory w(kCreative);
  w.bob->game_mode = kCreative;
  const std::string dense = player_file::dense_payload();
  const std::string flat = player_file::sized_payload(dense.size());
  const std::string alice_set = w.f.frame(SemId::play_toServer_set_creative_slot, creative_vals(37, w.stone, 1, dense));
  const std::string bob_set = w.f.frame(SemId::play_toServer_set_creative_slot, creative_vals(37, w.stone, 1, flat));
  mc_codec::wire_cork(w.alice->wire, true);
  mc_codec::wire_cork(w.bob->wire, true);
  constexpr int kTicks = 60;  // short of the 80 ticks that end a session kept behind its budget
  int alice_answers = 0, bob_answers = 0;
  // A set a tick each, written as far as the sockets take them: both send
  // more than their budgets let in.
  std::string pending[2];
  for (int t = 0; t < kTicks; ++t) {
    pending[0] += alice_set;
    pending[1] += bob_set;
    for (int i = 0; i < 2; ++i) {
      const ssize_t n = ::send(w.f.client(i).sock.fd, pending[i].data(), pending[i].size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) pending[i].erase(0, static_cast<size_t>(n));
    }
    w.tick({});
    for (int round = 0; round < 64; ++round) {
      mc_codec::wire_flush(w.alice->wire, w.f.server().now);
      mc_codec::wire_flush(w.bob->wire, w.f.server().now);
      for (const play_fixture::Sent& x : w.f.sent(0)) alice_answers += x.name == "set_slot";
      for (const play_fixture::Sent& x : w.f.sent(1)) bob_answers += x.name == "set_slot";
      if (mc_codec::wire_queued(w.alice->wire) == 0 && mc_codec::wire_queued(w.bob->wire) == 0) break;
    }
  }
  ASSERT_EQ(player_file::tag_of(*w.alice, 1), dense);
  const int64_t entries = static_cast<int64_t>(item_tag::tag_nodes(w.alice->inv.tags[sv_inventory::hotbar_slot(1)]));
  EXPECT_GE(entries, 32758);
  // Each set: its frame, its entries walked by its two field lookups and by
  // its check (its answer is paid from her answers' allowance).
  const int64_t per_set = static_cast<int64_t>(dense.size()) + 3 * sv_intake::kNodeBytes * entries;
  const int64_t most = (kTicks * sv_intake::kBytesPerTick + sv_intake::kBurst) / per_set + 1;
  EXPECT_GE(alice_answers, 2);
  EXPECT_LE(alice_answers, most);
  EXPECT_GT(bob_answers, 2 * most) << "a tag of bytes is paid by its bytes";
  EXPECT_FALSE(w.alice->closing);
}

// The client shows every slot as `want` (held) does, and an empty cursor
// (expect_shows_as_held, as a test).
bool shows(const Shown& client, const Shown& want) {
  for (int32_t slot = 0; slot < sv_inventory::kSlots; ++slot) {
    if (client.slots[slot] != want.slots[slot]) return false;
  }
  return client.cursor == stack_text(0, 0, "");
}

// A creative player whose 41 kept slots each hold a stone with a 32 KiB
// tag of bytes (1.3 MB of answers for a click) plays at an ordinary pace:
// a click and a creative set of one of those slots (a new 32 KiB tag)
// alternately every 500 ms, or click, click, set every 250 ms, for 20 s,
// moving every tick, answers built here or on the frame threads. Each
// click owes the whole inventory again, yet his own packets are read the
// tick they come: he is never disconnected, every set is kept as sent, and
// within 3 s of his last action his client shows his inventory as held.
TEST(WindowClick, ALargeInventorysClickAndSetPaceNeverDisconnectsItsPlayer) {
  struct Pace {
    const char* what;
    std::vector<char> actions;  // 'c' a click, 's' a creative set, in turn
    int every;                  // ticks between two actions
  };
  const Pace paces[] = {{"click, set, every 500 ms", {'c', 's'}, 10},
                        {"click, click, set, every 250 ms", {'c', 'c', 's'}, 5}};
  constexpr int kTicks = 400;       // 20 s: five times what got him kicked before
  constexpr int kShownWithin = 60;  // 3 s
  for (const Pace& pace : paces) {
    for (const bool framed : {false, true}) {
      SCOPED_TRACE(std::string(pace.what) + (framed ? ", on the frame threads" : ", built here"));
      Inventory w(kCreative);
      std::optional<Framer> framer;
      if (framed) framer.emplace(w.f.server());
      const std::string tag = player_file::sized_payload(item_tag::kMaxPayload);
      for (int32_t slot = sv_inventory::kFirstKept; slot < sv_inventory::kSlots; ++slot) w.put_at(slot, w.stone, 1, tag);
      mc_codec::wire_cork(w.alice->wire, true);
      Shown client = held(*w.alice);
      const Click clicks[] = {{0, 36, 0, 0, {{36, 0}}, 1}, {0, 1, 0, 0, {{1, 1}}, 0}};
      int actions = 0, moves_late = 0, sets = 0;
      int32_t last_set = -1, last_count = 0;
      int shown_at = -1;
      Shown want;  // his inventory as held once his last action is done
      for (int t = 0; t < kTicks + kShownWithin && shown_at < 0; ++t) {
        const double x = 8.5 + 0.001 * t;
        std::string frames = w.f.frame(SemId::play_toServer_position, move_vals(x, 8.5));
        if (t < kTicks && t % pace.every == 0) {
          if (pace.actions[static_cast<size_t>(actions) % pace.actions.size()] == 'c') {
            const Click& c = clicks[actions % 2];
            client.click(c, w.dirt);
            frames += w.f.frame(SemId::play_toServer_window_click, click_vals(c, w.dirt, 0));
          } else {
            last_set = sv_inventory::kFirstKept + sets % sv_inventory::kKept;
            last_count = 1 + sets % 64;
            const std::string set_tag = player_file::sized_payload(item_tag::kMaxPayload - sets % 7);
            client.slots[last_set] = stack_text(w.stone, last_count, set_tag);
            frames += w.f.frame(SemId::play_toServer_set_creative_slot,
                                creative_vals(last_set, w.stone, last_count, set_tag));
            ++sets;
          }
          ++actions;
        }
        w.tick({frames});
        if (framed) sv_framer::framer_wait_idle(*w.f.server().framer);
        ASSERT_FALSE(w.alice->closing) << "closed at tick " << t;
        moves_late += w.alice->x != x;
        if (last_set >= 0) {
          ASSERT_EQ(w.alice->inv.counts[last_set], last_count) << "tick " << t;
        }
        for (const play_fixture::Sent& got : received(w, 0)) client.take(got);
        if (t == kTicks) want = held(*w.alice);
        if (t >= kTicks && shows(client, want)) shown_at = t - kTicks;
      }
      EXPECT_EQ(moves_late, 0) << "his moves never wait behind his answers";
      EXPECT_GE(shown_at, 0) << "not shown as held within 3 s of his last action";
      if (shown_at < 0) expect_shows_as_held(client, *w.alice);
    }
  }
}

// The server throws nothing, while the client has already taken what a Q
// (one item) or a Ctrl-Q (the stack) drops out of its held slot: it is
// answered with that slot as held, its tag byte for byte, in every game
// mode, one answer a tick however many drops; the hotbar keeps its stacks.
TEST(Drop, QAndCtrlQAreAnsweredWithTheHeldSlotAsHeld) {
  struct Row {
    const char* what;
    int32_t mode, held, drops;
    std::vector<int32_t> statuses;  // the tick's drops cycle through these
  };
  const Row rows[] = {
      {"Q, survival, 5 dirt held", kSurvival, 0, 1, {4}},
      {"Ctrl-Q, survival, the named stone held", kSurvival, 4, 1, {3}},
      {"Q, creative, the stack with the largest tag held", kCreative, 8, 1, {4}},
      {"Ctrl-Q, creative, an empty slot held", kCreative, 2, 1, {3}},
      {"forty drops in one tick, the named stone held", kCreative, 4, 40, {4, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Inventory w(r.mode);
    std::string frames = w.f.frame(SemId::play_toServer_held_item_slot, "slotId=" + std::to_string(r.held) + "\n");
    for (int32_t n = 0; n < r.drops; ++n)
      frames += w.f.frame(SemId::play_toServer_block_dig, drop_vals(r.statuses[n % r.statuses.size()]));
    w.tick({frames});
    std::vector<std::string> got;
    for (const play_fixture::Sent& x : w.f.sent(0)) got.push_back(x.name + " " + x.vals);
    const Inventory::Stack& g = w.given[36 + r.held];
    EXPECT_EQ(got, std::vector<std::string>{"set_slot " + set_slot_vals(36 + r.held, g.item, g.count, g.tag)});
    expect_as_given(w);
    EXPECT_TRUE(w.f.sent(1).empty()) << "Bob dropped nothing";
    w.tick({});
    EXPECT_TRUE(w.f.sent(0).empty()) << "answered once";
  }
}

// The swap-hands key (F) as the client sends it: "block_dig" status 6. A
// creative player's client swaps his held stack and his off hand, and so
// does the server, tags and all; anyone else's stay where they are, as the
// server decides his inventory. Either way both slots are answered as held
// and nothing else changes. A reserved slot is never swapped away.
TEST(SwapHands, ACreativePlayersKeySwapsTheHeldStackAndTheOffHand) {
  struct Row {
    const char* what;
    int32_t mode, held;
    bool reserved_off_hand;
    bool swaps;
  };
  const Row rows[] = {
      {"creative, 5 dirt held, 7 stone in the off hand", kCreative, 0, false, true},
      {"creative, the named stone held", kCreative, 4, false, true},
      {"creative, an empty slot held: the off hand's stone comes to it", kCreative, 2, false, true},
      {"survival: nothing moves", kSurvival, 0, false, false},
      {"creative, the off hand reserved by its file entry", kCreative, 0, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Inventory w(r.mode);
    if (r.reserved_off_hand) {
      w.put_at(45, 0, 0, "");
      w.alice->inv.reserved |= sv_inventory::bit(45);
    }
    const int32_t held = 36 + r.held;
    if (r.swaps) std::swap(w.given[held], w.given[45]);
    w.tick({w.f.frame(SemId::play_toServer_held_item_slot, "slotId=" + std::to_string(r.held) + "\n") +
            w.f.frame(SemId::play_toServer_block_dig, drop_vals(6))});
    std::vector<std::string> got;
    for (const play_fixture::Sent& x : w.f.sent(0)) got.push_back(x.name + " " + x.vals);
    const Inventory::Stack &h = w.given[held], &o = w.given[45];
    EXPECT_EQ(got, (std::vector<std::string>{"set_slot " + set_slot_vals(held, h.item, h.count, h.tag),
                                             "set_slot " + set_slot_vals(45, o.item, o.count, o.tag)}));
    expect_as_given(w);
  }
}

// Large answers of every kind are built on the frame threads: window
// answers a budget pays whole (three of the largest tags: Alice and seven
// more clickers), a click answered slot by slot (Sloane, nine), a creative
// set of one (Seth) and the join's inventory (Jo, two). With the threads
// held, the server thread builds none of them, so nothing reaches those
// clients, while Bob's small inventory is answered inline at once. An
// answer on its way holds back everything after it for its player, and a
// slot changed meanwhile is sent after it, as now held; let go, each
// player gets what he was owed, in window order.
TEST(WindowClick, LargeAnswersAreBuiltOffTheServerThread) {
  Inventory w(kCreative);
  constexpr int kClickers = 8;  // Alice and slots 2..8; Bob (slot 1) has a small hotbar
  constexpr int kSloane = 9, kSeth = 10, kJo = 11;
  sv_state::Session* clickers[kClickers] = {w.alice};
  for (int k = 1; k < kClickers; ++k) clickers[k] = &w.f.player(k + 1, "P" + std::to_string(k), 8.5, 8.5);
  sv_state::Session& sloane = w.f.player(kSloane, "Sloane", 8.5, 8.5);
  sv_state::Session& seth = w.f.player(kSeth, "Seth", 8.5, 8.5);
  sv_state::Session& jo = w.f.player(kJo, "Jo", 8.5, 8.5);
  const std::string big = player_file::sized_payload(item_tag::kMaxPayload);
  auto put_big = [&](sv_state::Session& p, int32_t slot) {
    item_tag::Tag t;
    ASSERT_EQ(item_tag::tag_set(t, reinterpret_cast<const uint8_t*>(big.data()), big.size()), item_tag::kOk);
    sv_inventory::put(p.inv, slot, w.stone, 1, t);
  };
  constexpr int kBig = 3;  // hotbar slots 0-2
  for (sv_state::Session* p : clickers) {
    sv_inventory::clear_all(p->inv);
    for (int i = 0; i < kBig; ++i) put_big(*p, sv_inventory::hotbar_slot(i));
    ASSERT_GT(sv_window::answer_cost(*p), sv_window::kInlineAnswerBytes);
    ASSERT_LE(sv_window::answer_cost(*p), sv_window::kWholeAnswerMost);
  }
  for (int i = 0; i < sv_state::kHotbar; ++i) put_big(sloane, sv_inventory::hotbar_slot(i));
  ASSERT_GT(sv_window::answer_cost(sloane), sv_window::kWholeAnswerMost) << "answered slot by slot";
  put_big(jo, 20);
  put_big(jo, sv_inventory::kOffHand);
  for (int slot = 0; slot <= kJo; ++slot) {
    w.f.session(slot).game_mode = kCreative;
    mc_codec::wire_cork(w.f.session(slot).wire, true);
    w.f.compress(slot, 256);
  }
  Framer framer(w.f.server());
  ASSERT_NE(w.f.server().framer, nullptr);
  sv_framer::framer_hold(*w.f.server().framer, true);
  // Each client writes at his wire's threshold.
  auto send = [&w](int slot, SemId sem, const std::string& vals) {
    Body b;
    ASSERT_TRUE(w.f.packet(sem, vals, b));
    ASSERT_EQ(mc_codec::wire_send_packet(w.f.client(slot), w.f.id_of(sem), b.b).code, mc_codec::kOk);
  };
  const std::string click = click_vals({0, 36, 0, 1, {{36, 0}, {9, 5}}, 0}, w.dirt, 0);
  auto received = [&w](int slot) { return ::received(w, slot); };
  auto as_sent = [](const std::vector<play_fixture::Sent>& got) {
    std::vector<std::string> out;
    for (const play_fixture::Sent& x : got) out.push_back(x.name + " " + x.vals);
    return out;
  };

  for (int slot = 0; slot <= kSloane; ++slot) send(slot, SemId::play_toServer_window_click, click);
  send(kSeth, SemId::play_toServer_set_creative_slot, creative_vals(37, w.stone, 1, big));
  ASSERT_TRUE(sv_join_v763::send_inventory(w.f.server(), jo));
  w.tick({});
  EXPECT_EQ(sv_framer::framer_answers_in_flight(*w.f.server().framer), kClickers + 3);
  for (int slot = 0; slot <= kJo; ++slot) {
    const std::vector<play_fixture::Sent> got = received(slot);
    if (slot == 1) {
      ASSERT_EQ(got.size(), 1u) << "Bob's small inventory is answered inline";
      EXPECT_EQ(got[0].name, "window_items");
    } else {
      EXPECT_TRUE(got.empty()) << slot << ": nothing built on the server thread, yet " << got.size() << " sent";
    }
  }
  // On its way, Alice's answer holds back everything after it: her click
  // and a creative set are not answered yet, nor Seth's second set, and
  // nothing more is handed over.
  send(0, SemId::play_toServer_window_click, click);
  send(0, SemId::play_toServer_set_creative_slot, creative_vals(37, w.dirt, 3, ""));
  send(kSeth, SemId::play_toServer_set_creative_slot, creative_vals(38, w.dirt, 3, ""));
  sv_inventory::set_count(clickers[1]->inv, sv_inventory::hotbar_slot(2), 0);  // as a place using up P1's last item of slot 2
  sv_inventory::set_count(jo.inv, 20, 0);  // as the creative screen's delete
  w.tick({});
  EXPECT_EQ(sv_framer::framer_answers_in_flight(*w.f.server().framer), kClickers + 3);
  EXPECT_TRUE(received(0).empty());
  EXPECT_TRUE(received(kSeth).empty());

  sv_framer::framer_hold(*w.f.server().framer, false);
  sv_framer::framer_wait_idle(*w.f.server().framer);
  w.tick({});
  // Each clicker gets his answer, P1 then the slot that changed after his
  // answer was built. Alice's second click is answered next, on its way
  // now: her budget still pays it.
  EXPECT_NE(w.alice->answer_job, 0u);
  for (int k = 0; k < kClickers; ++k) {
    const int slot = k == 0 ? 0 : k + 1;
    const std::vector<play_fixture::Sent> got = received(slot);
    ASSERT_EQ(got.size(), slot == 2 ? 2u : 1u) << slot;
    EXPECT_EQ(got[0].name, "window_items") << slot;
    std::string want = "windowId=0\nstateId=1\nitems=#46\n";
    for (int32_t ws = 0; ws < 46; ++ws) {
      const std::string at = "items[" + std::to_string(ws) + "]";
      if (ws < 36 || ws >= 36 + kBig) {
        want += at + ".present=false\n";
        continue;
      }
      want += at + ".present=true\n" + at + ".itemId=" + std::to_string(w.stone) + "\n" + at +
              ".itemCount=1\n" + at + ".nbtData=hex:0a0000" + player_file::hex(big) + "\n";
    }  // Alice's slot 37 too: her answer was built before her creative set
    want += "carriedItem.present=false\n";
    EXPECT_TRUE(got[0].vals == want) << slot << ": the answer as the click found the inventory";
    if (slot == 2) {
      EXPECT_EQ(got[1].name + " " + got[1].vals, "set_slot " + set_slot_vals(38, 0, 0, ""));
    }
  }
  // Sloane: the set_slot answers her budget paid at once, from slot 0 up,
  // each slot as held, her large tags among them; the rest is on its way.
  const std::vector<play_fixture::Sent> slots = received(kSloane);
  ASSERT_GE(slots.size(), 37u) << "her first large tag, hotbar slot 0, is among them";
  for (size_t k = 0; k < slots.size(); ++k) {
    const int32_t slot = static_cast<int32_t>(k);
    const bool held = sv_inventory::in_hotbar(slot);
    EXPECT_EQ(slots[k].name + " " + slots[k].vals,
              "set_slot " + set_slot_vals(slot, held ? w.stone : 0, held ? 1 : 0, held ? big : ""));
  }
  EXPECT_NE(sloane.answer_job, 0u) << "her next slots went the same way";
  // Seth: his set's answer, then his second set; Jo: the join's two slots,
  // then slot 20 emptied after they were built.
  EXPECT_EQ(as_sent(received(kSeth)), (std::vector<std::string>{"set_slot " + set_slot_vals(37, w.stone, 1, big),
                                                                 "set_slot " + set_slot_vals(38, w.dirt, 3, "")}));
  EXPECT_EQ(as_sent(received(kJo)), (std::vector<std::string>{"set_slot " + set_slot_vals(20, w.stone, 1, big),
                                                               "set_slot " + set_slot_vals(45, w.stone, 1, big),
                                                               "set_slot " + set_slot_vals(20, 0, 0, "")}));
  EXPECT_EQ(seth.answer_job + jo.answer_job, 0u);
  // Alice's next answer went the same way and shows the set.
  sv_framer::framer_wait_idle(*w.f.server().framer);
  w.tick({});
  const std::vector<play_fixture::Sent> later = received(0);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].name, "window_items");
  const std::string dirt37 = "items[37].present=true\nitems[37].itemId=" + std::to_string(w.dirt) +
                             "\nitems[37].itemCount=3\nitems[37].nbtData=hex:00\n";
  EXPECT_NE(later[0].vals.find("stateId=2\n"), std::string::npos);
  EXPECT_NE(later[0].vals.find(dirt37), std::string::npos);
  EXPECT_TRUE(received(2).empty());
}

// The frame threads finish an answer at any moment of the tick, so often
// before the chunk pass, which takes back the finished columns. The answer
// still reaches its player at the next answer pass, and so does the answer
// to his next click: had the column pass taken it, he would have an answer
// on its way for good and never be answered again.
TEST(WindowClick, AnAnswerFinishedBeforeTheChunkPassStillReachesItsPlayer) {
  Inventory w(kCreative);
  const std::string big = player_file::sized_payload(item_tag::kMaxPayload);
  sv_inventory::clear_all(w.alice->inv);
  for (int i = 0; i < 3; ++i) w.put(i, w.stone, 1, big);
  ASSERT_LE(sv_window::answer_cost(*w.alice), sv_window::kWholeAnswerMost) << "an answer sent whole";
  mc_codec::wire_cork(w.alice->wire, true);
  Framer framer(w.f.server());
  ASSERT_NE(w.f.server().framer, nullptr);
  ASSERT_NE(w.alice->sent_keys, nullptr) << "Alice streams: the chunk pass runs its collector";
  const std::string click =
      w.f.frame(SemId::play_toServer_window_click, click_vals({0, 36, 0, 1, {{36, 0}, {9, 5}}, 0}, w.dirt, 0));
  for (int32_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    std::vector<play_fixture::Sent> got;
    int handed = 0;  // ticks that handed an answer to the frame threads
    // The click, then ticks (its answer waits for the budget the first
    // answer put in debt), each with its workers done before its chunk pass.
    for (int t = 0; t < 40 && got.empty(); ++t) {
      w.tick({t == 0 ? click : ""});
      handed += sv_framer::framer_answers_in_flight(*w.f.server().framer);
      sv_framer::framer_wait_idle(*w.f.server().framer);
      sv_chunks::chunks_stream_all(w.f.server());
      for (play_fixture::Sent& x : received(w, 0)) got.push_back(std::move(x));
    }
    EXPECT_EQ(handed, 1) << "built on the frame threads";
    ASSERT_EQ(got.size(), 1u) << "the answer reached Alice";
    EXPECT_EQ(got[0].name, "window_items");
    EXPECT_EQ(got[0].vals.substr(0, got[0].vals.find("\nitems")), "windowId=0\nstateId=" + std::to_string(n));
  }
  EXPECT_EQ(sv_framer::framer_answers_in_flight(*w.f.server().framer), 0);
}

// Alice's click is answered on the frame threads (her slot 44's tag makes
// the answer large), and while it is on its way the count of her held dirt
// changes: a place uses one, or she picks up 3 onto it, which her client is
// told at once (so the answer, built before, would put the old count
// back). The answer shows the inventory the click found, and what changed
// after it follows it: her client ends showing what the server holds.
TEST(WindowClick, ACountChangedWhileTheAnswerIsOnItsWayIsShownAsHeld) {
  enum class Change { place, pickup };
  struct Row {
    const char* what;
    Change change;
    int32_t count;  // the held dirt after it
  };
  const Row rows[] = {
      {"a place from the held stack", Change::place, 4},
      {"a pickup onto the held stack", Change::pickup, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Inventory w(kSurvival);
    ASSERT_GT(sv_window::answer_cost(*w.alice), sv_window::kInlineAnswerBytes) << "built on the frame threads";
    mc_codec::wire_cork(w.alice->wire, true);
    Framer framer(w.f.server());
    ASSERT_NE(w.f.server().framer, nullptr);
    sv_framer::framer_hold(*w.f.server().framer, true);
    Shown client = held(*w.alice);
    const Click click{0, 36, 0, 1, {{36, 0}, {9, 5}}, 0};
    client.click(click, w.dirt);
    w.tick({w.f.frame(SemId::play_toServer_window_click, click_vals(click, w.dirt, 0))});
    ASSERT_NE(w.alice->answer_job, 0u) << "the answer is on its way";

    if (r.change == Change::place) {
      w.tick({w.f.frame(SemId::play_toServer_block_place, place_vals(8, 63, 10))});
    } else {
      ASSERT_EQ(ent_inv::inv_add(w.f.server(), *w.alice, w.dirt, 3), 3);
    }
    ASSERT_EQ(w.alice->inv.counts[sv_inventory::hotbar_slot(0)], r.count);
    sv_framer::framer_hold(*w.f.server().framer, false);
    for (int t = 0; t < 20; ++t) {
      sv_framer::framer_wait_idle(*w.f.server().framer);
      w.tick({});
      for (const play_fixture::Sent& x : received(w, 0)) client.take(x);
    }
    EXPECT_EQ(w.alice->answer_job, 0u);
    expect_shows_as_held(client, *w.alice);
  }
}

// Set_slot answers are paid one at a time, in window order from where the
// answers' allowance last stopped. Alice's creative sets of slots 41-43,
// each a stack with a 12 KB tag, meet an allowance nearly spent: 41 is
// answered (into debt) and the allowance stops at 42. She then sets main
// slot 9 and hotbar slot 36, below where it stopped. Once her allowance
// is full again, one answer pass sends 42 and 43 and then 9 and 36: it
// pays them all, so none of them waits for a later tick.
TEST(CreativeSet, AnswersOwedBelowWhereTheBudgetStoppedAreSentOnceItPaysThem) {
  Inventory w(kCreative);
  sv_core::Server& s = w.f.server();
  const std::string tag = player_file::sized_payload(12000);
  auto set = [&](int32_t slot, int32_t item, int32_t count, const std::string& t) {
    Body b;
    ASSERT_TRUE(w.f.packet(SemId::play_toServer_set_creative_slot, creative_vals(slot, item, count, t), b));
    sv_play::play_handle(s, *w.alice, w.f.id_of(SemId::play_toServer_set_creative_slot), b.b);
  };
  // One tick's answer pass with the allowance at `level`: the slots answered.
  auto pass = [&](int64_t level) {
    s.now += sv_clock::kTickMs;
    w.alice->answers.level = level;
    w.alice->answers.refilled_ms = s.now;
    sv_window::window_answer_all(s);
    std::vector<int32_t> slots;
    for (const play_fixture::Sent& x : w.f.sent(0)) {
      if (x.name == "set_slot") slots.push_back(number_after(x.vals, "\nslot="));
    }
    return slots;
  };
  using Slots = std::vector<int32_t>;
  for (const int32_t slot : {41, 42, 43}) set(slot, w.stone, 1, tag);
  EXPECT_EQ(pass(1), Slots{41});
  set(9, w.dirt, 2, "");
  set(36, w.dirt, 3, "");
  EXPECT_EQ(pass(sv_intake::kBurst), (Slots{42, 43, 9, 36}));
  EXPECT_EQ(pass(sv_intake::kBurst), Slots{});
}

}  // namespace

// Every walk of an item tag is paid for by its entries, whichever door the
// tag came through and whatever became of it. Alice, her budget and her
// answers' allowance full, has a node-dense tag walked by one door in one
// tick; the tick takes from her budget (what her packet made the server
// do) or from her answers' allowance (an answer the server owes her) at
// least the tag's bytes and kNodeBytes for each entry each time a walk
// passed it. A charge by bytes alone takes a fraction of that. The doors:
// a creative set of any slot (each of its two field lookups decodes the
// whole packet, tag included; the check walks the tag once more), taken
// or refused for a text the game cannot read at its end; the answers that
// carry a tag read from her file at her join; a window click's answer,
// built here or on the frame threads.
TEST(ItemTag, EveryWalkOfATagIsPaidByItsEntries) {
  constexpr int32_t kCompounds = 32'000;
  // {x: [{}, {}, ...], "": FF}: the list, its compounds and the text.
  const std::string refused = player_file::compound_payload([](bytes::Bytes& b) {
    nbt::nbt_c_list_open(b, "x", nbt::kCompound, kCompounds);
    for (int32_t i = 0; i < kCompounds; ++i) nbt::nbt_end(b);
    nbt::nbt_string(b, "", 0, "\xff", 1);
  });
  const int64_t refused_entries = kCompounds + 2;
  // {x: [{}, {}, ...], "": ""}, sent with the string's type byte made 13,
  // no type at all: the decoder itself refuses the tag at its last entry,
  // having passed the list and its compounds.
  const std::string undecodable = player_file::compound_payload([](bytes::Bytes& b) {
    nbt::nbt_c_list_open(b, "x", nbt::kCompound, kCompounds);
    for (int32_t i = 0; i < kCompounds; ++i) nbt::nbt_end(b);
    nbt::nbt_string(b, "", 0, "", 0);
  });
  const int64_t undecodable_entries = kCompounds + 1;
  const std::string dense = player_file::dense_payload();
  const int64_t dense_entries = 32'759;  // the list and its 32,758 compounds
  // A list of 20,000 empty compounds: a window answer a full budget pays whole.
  constexpr int32_t kFewer = 20'000;
  const std::string fewer = player_file::compound_payload([](bytes::Bytes& b) {
    nbt::nbt_c_list_open(b, "x", nbt::kCompound, kFewer);
    for (int32_t i = 0; i < kFewer; ++i) nbt::nbt_end(b);
  });
  enum class Door { creative, creative_undecodable, file_join, click, click_framed };
  struct Row {
    const char* what;
    Door door;
    int32_t slot;  // the window slot the tag is set into or read into
    const std::string& tag;
    int64_t entries;
    int64_t walks;  // of each entry
    bool answer;    // paid from her answers' allowance, else from her budget
  };
  const Row rows[] = {
      {"a creative set refused for its text", Door::creative, 37, refused, refused_entries, 3, false},
      {"a creative set the decoder refuses at its tag's last entry", Door::creative_undecodable, 37, undecodable,
       undecodable_entries, 1, false},
      {"a creative set taken", Door::creative, 37, dense, dense_entries, 3, false},
      {"a creative set's answer", Door::creative, 37, dense, dense_entries, 1, true},
      {"a creative set into main slot 9 refused for its text", Door::creative, 9, refused, refused_entries, 3,
       false},
      {"a creative set into the off hand taken", Door::creative, 45, dense, dense_entries, 3, false},
      {"the join's answer of a tag from the file", Door::file_join, 37, dense, dense_entries, 1, true},
      {"the join's answer of a main slot's tag from the file", Door::file_join, 20, dense, dense_entries, 1, true},
      {"a window click's answer, sent slot by slot", Door::click, 37, dense, dense_entries, 1, true},
      {"a window click's answer sent whole", Door::click, 37, fewer, kFewer + 1, 1, true},
      {"a window click's answer on the frame threads", Door::click_framed, 37, fewer, kFewer + 1, 1, true},
      {"a window click's answer of an armour slot's tag, sent slot by slot", Door::click, 5, dense,
       dense_entries, 1, true},
      {"a window click's answer of a main slot's tag sent whole", Door::click, 20, fewer, kFewer + 1, 1, true},
      {"a window click's answer of the off hand's tag on the frame threads", Door::click_framed, 45, fewer,
       kFewer + 1, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Inventory w(kCreative);
    const WorldFolder folder(w.f.server());
    std::optional<Framer> framer;
    if (r.door == Door::click_framed) framer.emplace(w.f.server());
    std::string frames;
    switch (r.door) {
      case Door::creative:
      case Door::creative_undecodable:
        frames = w.f.frame(SemId::play_toServer_set_creative_slot, creative_vals(r.slot, w.stone, 1, r.tag));
        // The tag ends the frame: its string entry's type byte, 6 from the end.
        if (r.door == Door::creative_undecodable) frames[frames.size() - 6] = '\x0d';
        break;
      case Door::file_join: {
        sv_inventory::clear_all(w.alice->inv);
        w.alice->uuid_hi = 0x0123456789ABCDEFull;
        w.alice->uuid_lo = 0xFEDCBA9876543210ull;
        const int8_t file_slot = static_cast<int8_t>(sv_inventory::to_file_slot(r.slot));
        test_support::write_file(sv_persist_player::player_path(w.f.server(), *w.alice),
                                 player_file::gzip(player_file::tagged_file({{file_slot, "minecraft:stone", 1, r.tag}})));
        ASSERT_TRUE(sv_persist_player::load_inventory(w.f.server(), *w.alice));
        uint64_t len = 0;
        const uint8_t* held = item_tag::tag_payload(w.alice->inv.tags[r.slot], len);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(held), len), r.tag);
        ASSERT_TRUE(sv_join_v763::send_inventory(w.f.server(), *w.alice));
        break;
      }
      case Door::click:
      case Door::click_framed:
        sv_inventory::clear_all(w.alice->inv);
        w.put_at(r.slot, w.stone, 1, r.tag);
        frames = w.f.frame(SemId::play_toServer_window_click, click_vals({0, 36, 0, 1, {{36, 0}}, 5}, w.dirt, 0));
        break;
    }
    w.alice->intake = sv_intake::Intake{};
    w.alice->answers = sv_intake::Intake{};
    w.tick({frames});
    const int64_t taken = sv_intake::kBurst - (r.answer ? w.alice->answers : w.alice->intake).level;
    EXPECT_GE(taken, static_cast<int64_t>(r.tag.size()) + r.walks * sv_intake::kNodeBytes * r.entries);
    if (r.door == Door::click_framed) {
      EXPECT_NE(w.alice->answer_job, 0u) << "the answer is on the frame threads";
    }
  }
}
