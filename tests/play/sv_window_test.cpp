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

// "block_dig" dropping from the held slot as the client sends it: status
// 3 the whole stack (Ctrl-Q), 4 one item (Q), at the origin, sequence 0.
std::string drop_vals(int32_t status) {
  return "status=" + std::to_string(status) + "\nlocation.x=0\nlocation.z=0\nlocation.y=0\nface=0\nsequence=0\n";
}

// An answer the budget cannot pay is owed, not dropped and not sent: a
// player marked while his budget is empty or in debt (his packets already
// read, as when the last of them used it up) gets nothing until it is out
// of debt, then the one answer, whether a click, a creative set or a drop
// marked him.
TEST(WindowClick, AnAnswerTheBudgetCannotPayWaitsAndIsSentOnceItCan) {
  struct Row {
    const char* what;
    SemId sem;
    const char* answer;
    int64_t level;  // the budget when the tick's answers are due
  };
  const Row rows[] = {
      {"a click, the budget used up", SemId::play_toServer_window_click, "window_items", 0},
      {"a click, the budget in debt", SemId::play_toServer_window_click, "window_items", -40000},
      {"a creative set, the budget used up", SemId::play_toServer_set_creative_slot, "set_slot", 0},
      {"a creative set, the budget in debt", SemId::play_toServer_set_creative_slot, "set_slot", -40000},
      {"a drop, the budget used up", SemId::play_toServer_block_dig, "set_slot", 0},
      {"a drop, the budget in debt", SemId::play_toServer_block_dig, "set_slot", -40000},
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
    w.alice->intake.level = r.level;
    w.alice->intake.refilled_ms = s.now;
    int waited = 0;
    for (; waited < 10; ++waited) {
      const bool pays = w.alice->intake.level + (waited == 0 ? 0 : sv_intake::kBytesPerTick) > 0;
      sv_window::window_answer_all(s);
      const std::vector<play_fixture::Sent> got = w.f.sent(0);
      if (!pays) {
        EXPECT_TRUE(got.empty()) << "answered with the budget at " << w.alice->intake.level;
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
  int32_t sword = 0, apple = 0, stone = 0, dirt = 0;
};

// A hotbar written as nine blank-separated slots: "." empty, "R" empty and
// reserved (its file entry an item the server does not know), "S" the
// sword with its tag as held, "aN" N apples named "Gold", "tN" N stone,
// "TN" N stone with the two-entry tag as held, "dN" N dirt; any other
// stack as its kind ("s" a sword), count and "+tag" when it has a tag it
// should not.
std::vector<std::string> hotbar_of(const sv_state::Session& p, const Kinds& k) {
  std::vector<std::string> out;
  for (int i = 0; i < sv_state::kHotbar; ++i) {
    const int32_t item = p.hotbar_items[i], count = p.hotbar_counts[i];
    const std::string tag = player_file::tag_of(p, i);
    if (item == 0 || count == 0) {
      out.push_back((p.hotbar_reserved >> i & 1u) != 0 ? "R" : ".");
    } else if (item == k.sword && count == 1 && tag == kHeldSword) {
      out.push_back("S");
    } else if (item == k.apple && tag == kApple) {
      out.push_back("a" + std::to_string(count));
    } else if (item == k.stone && tag == kHeldStone) {
      out.push_back("T" + std::to_string(count));
    } else {
      const char* kind = item == k.stone   ? "t"
                         : item == k.dirt  ? "d"
                         : item == k.apple ? "a"
                         : item == k.sword ? "s"
                                           : "?";
      out.push_back(kind + std::to_string(count) + (tag.empty() ? "" : "+tag"));
    }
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

// The player file of a hotbar written as hotbar_of writes it.
std::string file_of(const std::string& hotbar) {
  std::vector<player_file::TagEntry> entries;
  const std::vector<std::string> slots = split_words(hotbar);
  for (size_t i = 0; i < slots.size(); ++i) {
    const std::string& w = slots[i];
    const int8_t slot = static_cast<int8_t>(i);
    const int8_t n = w.size() > 1 ? static_cast<int8_t>(std::stoi(w.substr(1))) : 1;
    if (w == "R") entries.push_back({slot, "minecraft:rozede_unknown", 3, ""});
    if (w == "S") entries.push_back({slot, "minecraft:diamond_sword", 1, kHeldSword});
    if (w[0] == 'a') entries.push_back({slot, "minecraft:apple", n, kApple});
    if (w[0] == 't') entries.push_back({slot, "minecraft:stone", n, ""});
    if (w[0] == 'T') entries.push_back({slot, "minecraft:stone", n, kHeldStone});
    if (w[0] == 'd') entries.push_back({slot, "minecraft:dirt", n, ""});
  }
  return player_file::gzip(player_file::tagged_file(entries));
}

// Creative moves as the game's creative screen reports them: a set of each
// slot it changed, in ascending window order (main inventory and armour
// before the hotbar, the off hand after it). In the inventory tab a click
// reports every slot that differs from what the client last reported of
// it, so the first click after an answer changed a slot also reports that
// slot as the answer left it (an echo: a main slot the answer emptied);
// in a palette tab a click in the hotbar row reports its slot twice. From
// a hotbar loaded from the player's file (the sword in slot 0 and 2 stone
// in slot 4 unless a row says otherwise), a stack moved out of the hotbar
// into a slot the server does not keep stays in the hotbar or comes back
// to it, as much as left, its tag byte for byte, in either order, in one
// tick or over several, whether the client's next click comes before or
// after the answers; a delete, a throw, or a palette stack in such a slot
// keep nothing, and no palette action takes or doubles a hotbar stack.
// Each row's packets go through Alice's socket, one tick per list; every
// answer is checked; what the save writes is read back into another
// session, as at a rejoin, reserved slots included.
TEST(CreativeSet, NoCreativeMoveLosesAStackAndNoneMakesOne) {
  // Stacks picked up from the ground after a row's tick.
  struct Pickup {
    int after = -1;               // the tick after which it comes; -1: none
    int32_t stone = 0, dirt = 0;  // how many of each are picked up
    const char* hotbar = "";      // the hotbar after it
  };
  struct Row {
    const char* what;
    const char* start;                            // nullptr: the sword and 2 stone
    std::vector<std::vector<std::string>> ticks;  // creative sets, a tick's worth each
    Pickup pickup;
    const char* hotbar;                // as hotbar_of writes it
    std::vector<std::string> answers;  // set_slot answers, all ticks
  };
  Kinds k;
  {
    Inventory ids(kCreative);
    k = {ids.item("diamond_sword"), ids.item("apple"), ids.stone, ids.dirt};
  }
  const int32_t sword = k.sword, dirt = k.dirt, stone = k.stone;
  auto set = [](int32_t slot) { return creative_vals(slot, 0, 0, ""); };
  auto sent_sword = [&](int32_t slot, int32_t count) { return creative_vals(slot, sword, count, kSentSword); };
  auto put_stone = [&](int32_t slot, int32_t n) { return creative_vals(slot, stone, n, ""); };
  auto put_dirt = [&](int32_t slot, int32_t n) { return creative_vals(slot, dirt, n, ""); };
  auto apples = [&](int32_t slot, int32_t n) { return creative_vals(slot, k.apple, n, kApple); };
  auto empty = [](int32_t slot) { return set_slot_vals(slot, 0, 0, ""); };
  auto held_sword = [&](int32_t slot) { return set_slot_vals(slot, sword, 1, kHeldSword); };
  auto held_stone = [&](int32_t slot, int32_t n) { return set_slot_vals(slot, stone, n, ""); };
  auto held_apples = [&](int32_t slot, int32_t n) { return set_slot_vals(slot, k.apple, n, kApple); };
  const std::string clear36 = set(36), palette_sword9 = creative_vals(9, sword, 1, "");
  const char* kStart = "S . . . t2 . . . .";
  const char* kApples = "a16 . . . t2 . . . .";
  // A tick filling every free hotbar slot with one dirt from the palette,
  // and the answers of a row that begins with it.
  const std::vector<std::string> fill = {put_dirt(37, 1), put_dirt(38, 1), put_dirt(39, 1), put_dirt(41, 1),
                                         put_dirt(42, 1), put_dirt(43, 1), put_dirt(44, 1)};
  auto filled = [&](const std::vector<std::string>& after) {
    std::vector<std::string> out;
    for (int32_t slot : {37, 38, 39, 41, 42, 43, 44}) out.push_back(set_slot_vals(slot, dirt, 1, ""));
    out.insert(out.end(), after.begin(), after.end());
    return out;
  };
  // The apples picked up off slot 0 and dragged over main slots 10 and 11
  // and hotbar slot 2, five each, one left on the cursor; the parts in main
  // slots come back onto slot 0 at once.
  const std::vector<std::vector<std::string>> drag = {{clear36}, {apples(10, 5), apples(11, 5), apples(38, 5)}};
  const std::vector<std::string> drag_answers = {empty(36), empty(10), empty(11), held_apples(36, 10),
                                                 held_apples(38, 5)};
  auto drag_then = [&](const std::vector<std::vector<std::string>>& after) {
    std::vector<std::vector<std::string>> out = drag;
    out.insert(out.end(), after.begin(), after.end());
    return out;
  };
  auto drag_answered = [&](const std::vector<std::string>& after) {
    std::vector<std::string> out = drag_answers;
    out.insert(out.end(), after.begin(), after.end());
    return out;
  };
  const Row rows[] = {
      // The hotbar slot reported first: a carry on the cursor, the off hand.
      {"carried to main slot 9", nullptr, {{clear36, sent_sword(9, 1)}}, {}, kStart, {empty(9), held_sword(36)}},
      {"carried to the off hand over two ticks", nullptr, {{clear36}, {sent_sword(45, 1)}}, {}, kStart,
       {empty(36), held_sword(36), empty(45)}},
      {"swapped with the off hand (its key over the slot)", nullptr, {{clear36, sent_sword(45, 1)}}, {}, kStart,
       {held_sword(36), empty(45)}},
      {"carried to an armour slot with a pickup between (it passes over the slot left)", nullptr,
       {{clear36}, {sent_sword(6, 1)}}, {0, 0, 5, ". d5 . . t2 . . . ."}, "S d5 . . t2 . . . .",
       {empty(36), empty(6), held_sword(36)}},
      // The client re-encodes the tag (its entries in an order of its own):
      // the stack as the server held it comes back, whatever tag is sent.
      {"carried to 9, sent with another tag", nullptr,
       {{clear36, creative_vals(9, sword, 1, player_file::named("\"Other\""))}}, {}, kStart,
       {empty(9), held_sword(36)}},
      {"swapped for a palette dirt on the cursor, then put into 9: back into the first free slot", nullptr,
       {{put_dirt(36, 5), sent_sword(9, 1)}}, {}, "d5 S . . t2 . . . .",
       {empty(9), set_slot_vals(36, dirt, 5, ""), held_sword(37)}},
      {"the same with a full hotbar: back into its slot in place of the dirt", nullptr,
       {fill, {put_dirt(36, 5), sent_sword(9, 1)}}, {}, "S d1 d1 d1 t2 d1 d1 d1 d1",
       filled({empty(9), held_sword(36)})},
      {"one of the 2 stone split onto the cursor and put into 9", nullptr, {{put_stone(40, 1)}, {put_stone(9, 1)}},
       {}, kStart, {held_stone(40, 1), empty(9), held_stone(40, 2)}},
      // The other slot reported first: a shift-click, a number-key swap.
      {"shift-clicked to main slot 9", nullptr, {{sent_sword(9, 1), clear36}}, {}, kStart,
       {empty(9), held_sword(36)}},
      {"shift-clicked, split over two ticks", nullptr, {{sent_sword(9, 1)}, {clear36}}, {}, kStart,
       {empty(9), held_sword(36)}},
      {"shift-clicked to an armour slot", nullptr, {{sent_sword(6, 1), clear36}}, {}, kStart,
       {empty(6), held_sword(36)}},
      {"swapped by number key with main slot 9 while the client still shows 5 dirt there", nullptr,
       {{put_dirt(9, 5)}, {sent_sword(9, 1), put_dirt(36, 5)}}, {}, kStart, {empty(9), empty(9), held_sword(36)}},
      {"the same swap in one tick", nullptr, {{put_dirt(9, 5), sent_sword(9, 1), put_dirt(36, 5)}}, {}, kStart,
       {empty(9), held_sword(36)}},
      // Nothing kept, nothing made.
      {"deleted (the clear alone)", nullptr, {{clear36}}, {}, ". . . . t2 . . . .", {empty(36)}},
      {"thrown out of the screen, then set into 9", nullptr, {{clear36, sent_sword(-1, 1), sent_sword(9, 1)}}, {},
       ". . . . t2 . . . .", {empty(9), empty(36)}},
      {"thrown by its key over the slot (the throw first)", nullptr, {{sent_sword(-1, 1), clear36}}, {},
       ". . . . t2 . . . .", {empty(36)}},
      {"cleared, then more swords than it held set into 9", nullptr, {{clear36, sent_sword(9, 2)}}, {},
       ". . . . t2 . . . .", {empty(9), empty(36)}},
      {"a palette sword set into 9", nullptr, {{palette_sword9}}, {}, kStart, {empty(9)}},
      {"the same sword from the palette set into 9", nullptr, {{sent_sword(9, 1)}}, {}, kStart, {empty(9)}},
      {"carried to hotbar slot 1, then a palette sword into 9", nullptr,
       {{clear36, sent_sword(37, 1)}, {palette_sword9}}, {}, ". S . . t2 . . . .",
       {empty(36), held_sword(37), empty(9)}},
      {"deleted, its slot filled from the palette, then a palette sword into 9", nullptr,
       {{clear36, put_dirt(36, 5)}, {palette_sword9}}, {}, "d5 . . . t2 . . . .",
       {set_slot_vals(36, dirt, 5, ""), empty(9)}},
      {"hotbar slots 0 and 4 swapped by number key, then a palette stone into 9", nullptr,
       {{put_stone(36, 2), sent_sword(40, 1)}, {put_stone(9, 1)}}, {}, "t2 . . . S . . . .",
       {held_stone(36, 2), held_sword(40), empty(9)}},
      {"a palette sword into 9, then hotbar slots 0 and 4 swapped by number key", nullptr,
       {{palette_sword9}, {put_stone(36, 2), sent_sword(40, 1)}}, {}, "t2 . . . S . . . .",
       {empty(9), held_stone(36, 2), held_sword(40)}},
      // Drags: the stack picked up, spread over slots, the rest put down.
      {"16 named apples dragged, the one left put back after the answers (its click echoes 10 and 11)", kApples,
       drag_then({{set(10), set(11), apples(36, 11)}}), {}, "a11 . a5 . t2 . . . .",
       drag_answered({empty(10), empty(11), held_apples(36, 11)})},
      {"the same, the one left put back before the answers came", kApples, drag_then({{apples(36, 1)}}), {},
       "a11 . a5 . t2 . . . .", drag_answered({held_apples(36, 11)})},
      {"the same, the one left put back in a palette tab before the answers (its hotbar row reports it twice, "
       "the second a tick later)",
       kApples, drag_then({{apples(36, 1)}, {apples(36, 1)}}), {}, "a11 . a5 . t2 . . . .",
       drag_answered({held_apples(36, 11), held_apples(36, 11)})},
      {"the same, the one left put onto the five the client still shows in main slot 10", kApples,
       drag_then({{apples(10, 6)}}), {}, "a11 . a5 . t2 . . . .", drag_answered({empty(10), held_apples(36, 11)})},
      {"the same, then before the answers the five still shown in main slot 11 picked up and put into slot 3",
       kApples, drag_then({{apples(36, 1)}, {set(11)}, {apples(39, 5)}}), {}, "a11 . a5 . t2 . . . .",
       drag_answered({held_apples(36, 11), empty(11), empty(39)})},
      {"one apple and then a second put into main slot 10 before the answer, the 14 left put back before the "
       "answers; what may not have left the cursor comes back when the next move starts",
       kApples, {{clear36}, {apples(10, 1)}, {apples(10, 2)}, {apples(36, 14)}, {set(40), put_stone(41, 2)}}, {},
       "a16 . . . . t2 . . .",
       {empty(36), empty(10), held_apples(36, 1), empty(10), held_apples(36, 2), held_apples(36, 14),
        held_apples(36, 16), empty(40), held_stone(41, 2)}},
      {"16 named apples double-clicked, gathering 16 more from slot 1, put into main slot 9", "a16 a16 . . t2 . . . .",
       {{clear36}, {set(37)}, {apples(9, 32)}}, {}, "a32 . . . t2 . . . .",
       {empty(36), empty(37), empty(9), held_apples(36, 32)}},
      {"20 stone picked up, dragged over 10, 11 and hotbar slot 1, the two left put into 12, in one burst",
       "S . . . t20 . . . .", {{set(40), put_stone(10, 6), put_stone(11, 6), put_stone(37, 6), put_stone(12, 2)}},
       {}, "S t6 . . t14 . . . .", {empty(10), empty(11), empty(12), held_stone(37, 6), held_stone(40, 14)}},
      {"20 stone put down one at a time on the cursor's way (10, slot 1, 11), the rest back, each click after "
       "the answers",
       "S . . . t20 . . . .",
       {{set(40)}, {put_stone(10, 1)}, {set(10), put_stone(37, 1), put_stone(40, 1)}, {put_stone(11, 1)},
        {set(11), put_stone(40, 19)}},
       {}, "S t1 . . t19 . . . .",
       {empty(40), empty(10), held_stone(40, 1), empty(10), held_stone(37, 1), held_stone(40, 1), empty(11),
        held_stone(40, 2), empty(11), held_stone(40, 19)}},
      {"a palette dirt swapped onto the apples (reported twice), the apples dragged over 10 and 11: back past "
       "the reserved slot 1",
       "a16 R . . t2 . . . .", {{put_dirt(36, 64), put_dirt(36, 64)}, {apples(10, 8), apples(11, 8)}}, {},
       "d64 R a16 . t2 . . . .", {set_slot_vals(36, dirt, 64, ""), empty(10), empty(11), held_apples(38, 16)}},
      {"carried onto the reserved slot 1: refused, back into its slot", "S R . . t2 . . . .",
       {{clear36}, {sent_sword(37, 1)}}, {}, "S R . . t2 . . . .", {empty(36), held_sword(36), empty(37)}},
      {"shift-clicked while a main slot the answer emptied is echoed between its two reports", nullptr,
       {{put_dirt(12, 5)}, {sent_sword(9, 1), set(12), clear36}}, {}, kStart,
       {empty(12), empty(9), empty(12), held_sword(36)}},
      {"shift-clicked, then before the answer taken off main slot 9 and put into slot 2", nullptr,
       {{sent_sword(9, 1), clear36}, {set(9)}, {sent_sword(38, 1)}}, {}, kStart,
       {empty(9), held_sword(36), empty(9), empty(38)}},
      // Palette stacks of the slot's item.
      {"a palette sword put onto the named one in a palette tab, then the named one into 9", nullptr,
       {{creative_vals(36, sword, 1, kPaletteSword), creative_vals(36, sword, 1, kPaletteSword)},
        {sent_sword(9, 1)}},
       {}, "s1+tag S . . t2 . . . .", {set_slot_vals(36, sword, 1, kPaletteSword), empty(9), held_sword(37)}},
      {"a palette stone put onto 10 named stone in a palette tab, then the named ones into 9", "S . . . T10 . . . .",
       {{put_stone(40, 1), put_stone(40, 1)}, {creative_vals(9, stone, 10, kSentStone)}}, {},
       "S T10 . . t1 . . . .", {held_stone(40, 1), empty(9), set_slot_vals(37, stone, 10, kHeldStone)}},
      {"the named stone set as held, its tag's entries in another order, then a palette stone into 9",
       "S . . . T2 . . . .", {{creative_vals(40, stone, 2, kSentStone)}, {put_stone(9, 1)}}, {},
       "S . . . T2 . . . .", {set_slot_vals(40, stone, 2, kHeldStone), empty(9)}},
      // Stack sizes.
      {"half of 64 stone split off in a palette tab, 32 stone picked up, the half into 9", "S . . . t64 . . . .",
       {{put_stone(40, 32), put_stone(40, 32)}, {put_stone(9, 32)}}, {0, 32, 0, "S t32 . . t32 . . . ."},
       "S t32 . . t64 . . . .", {held_stone(40, 32), empty(9), held_stone(40, 64)}},
      {"96 stone and two swords set into hotbar slots", nullptr, {{put_stone(37, 96), sent_sword(38, 2)}}, {},
       kStart, {empty(37), empty(38)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Inventory w(kCreative);
    const WorldFolder folder(w.f.server());
    const std::string start = r.start != nullptr ? r.start : kStart;
    for (int i = 0; i < sv_state::kHotbar; ++i) w.put(i, 0, 0, "");
    test_support::write_file(sv_persist_player::player_path(w.f.server(), *w.alice), file_of(start));
    ASSERT_TRUE(sv_persist_player::load_hotbar(w.f.server(), *w.alice));
    ASSERT_EQ(hotbar_of(*w.alice, k), split_words(start));
    std::vector<std::string> got;
    for (size_t t = 0; t < r.ticks.size(); ++t) {
      std::string frames;
      for (const std::string& v : r.ticks[t]) frames += w.f.frame(SemId::play_toServer_set_creative_slot, v);
      w.tick({frames});
      for (const play_fixture::Sent& x : w.f.sent(0)) got.push_back(x.name + " " + x.vals);
      if (static_cast<int>(t) == r.pickup.after) {
        ASSERT_EQ(ent_inv::inv_add(w.f.server(), *w.alice, stone, r.pickup.stone), r.pickup.stone);
        ASSERT_EQ(ent_inv::inv_add(w.f.server(), *w.alice, dirt, r.pickup.dirt), r.pickup.dirt);
        EXPECT_EQ(hotbar_of(*w.alice, k), split_words(r.pickup.hotbar)) << "the slots of a carried stack wait for it";
        w.f.sent(0);
      }
    }
    std::vector<std::string> want;
    for (const std::string& a : r.answers) want.push_back("set_slot " + a);
    EXPECT_EQ(got, want);
    EXPECT_EQ(hotbar_of(*w.alice, k), split_words(r.hotbar));
    // The save writes the hotbar as held and keeps every reserved entry.
    ASSERT_TRUE(sv_persist_player::persist_player(w.f.server(), *w.alice));
    sv_state::Session& q = w.f.player(2, "Alice", 8.5, 8.5);
    q.uuid_hi = w.alice->uuid_hi;
    q.uuid_lo = w.alice->uuid_lo;
    ASSERT_TRUE(sv_persist_player::load_hotbar(w.f.server(), q));
    for (int i = 0; i < sv_state::kHotbar; ++i) {
      EXPECT_EQ(q.hotbar_items[i], w.alice->hotbar_items[i]) << i;
      EXPECT_EQ(q.hotbar_counts[i], w.alice->hotbar_counts[i]) << i;
      EXPECT_EQ(player_file::tag_of(q, i), player_file::tag_of(*w.alice, i)) << i;
    }
    EXPECT_EQ(q.hotbar_reserved, w.alice->hotbar_reserved);
  }
}

// Whatever a client reports, in whatever order (a fixed random stream of
// sets of hotbar, main, armour and off-hand slots and throws, of stone,
// named apples and swords, counts up to past the stack size, some ticks
// with a pickup), no hotbar slot ever holds more than its item's stack
// size, the reserved slot stays empty, and what the save writes reads back
// as held, reserved entry included.
TEST(CreativeSet, NoSlotEverHoldsMoreThanItsStackSizeNorFillsAReservedOne) {
  Inventory w(kCreative);
  const WorldFolder folder(w.f.server());
  for (int i = 0; i < sv_state::kHotbar; ++i) w.put(i, 0, 0, "");
  test_support::write_file(sv_persist_player::player_path(w.f.server(), *w.alice),
                           file_of("a16 R . . t64 S . . ."));
  ASSERT_TRUE(sv_persist_player::load_hotbar(w.f.server(), *w.alice));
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
    for (int i = 0; i < sv_state::kHotbar; ++i) {
      const int32_t item = w.alice->hotbar_items[i], count = w.alice->hotbar_counts[i];
      ASSERT_LE(count, ent_inv::stack_size(w.f.server(), item)) << "tick " << t << ", slot " << i;
      ASSERT_GE(count, 0) << "tick " << t << ", slot " << i;
    }
    ASSERT_EQ(w.alice->hotbar_reserved, 0b10);
    ASSERT_EQ(w.alice->hotbar_items[1], 0) << "tick " << t;
  }
  ASSERT_TRUE(sv_persist_player::persist_player(w.f.server(), *w.alice));
  sv_state::Session& q = w.f.player(2, "Alice", 8.5, 8.5);
  q.uuid_hi = w.alice->uuid_hi;
  q.uuid_lo = w.alice->uuid_lo;
  ASSERT_TRUE(sv_persist_player::load_hotbar(w.f.server(), q));
  EXPECT_EQ(q.hotbar_reserved, 0b10);
  for (int i = 0; i < sv_state::kHotbar; ++i) {
    EXPECT_EQ(q.hotbar_items[i], w.alice->hotbar_items[i]) << i;
    EXPECT_EQ(q.hotbar_counts[i], w.alice->hotbar_counts[i]) << i;
    EXPECT_EQ(player_file::tag_of(q, i), player_file::tag_of(*w.alice, i)) << i;
  }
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
  EXPECT_EQ(got, (std::vector<std::string>{"set_slot " + set_slot_vals(20, 0, 0, ""),
                                           "set_slot " + set_slot_vals(37, w.stone, 50, "")}));
  w.tick({});
  EXPECT_TRUE(w.f.sent(0).empty());
}

// A creative set's tag is paid for by its entries as well as by its bytes:
// Alice sets a slot every tick to the densest tag a slot takes (32,758
// empty compounds, every byte an entry), Bob to a tag of the same size
// that is one byte array. Each set is checked and answered with the tag,
// and the checks and answers Alice gets stay within what her budget pays
// for her tag's entries, while Bob, paying only bytes, gets far more.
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
  const int64_t entries = static_cast<int64_t>(item_tag::tag_nodes(w.alice->hotbar_tags[1]));
  EXPECT_GE(entries, 32758);
  // Each set: its frame, its entries walked by its two field lookups and by
  // its check, then its answer's tag and entries again.
  const int64_t per_set = 2 * static_cast<int64_t>(dense.size()) + 4 * sv_intake::kNodeBytes * entries;
  const int64_t most = (kTicks * sv_intake::kBytesPerTick + sv_intake::kBurst) / per_set + 1;
  EXPECT_GE(alice_answers, 2);
  EXPECT_LE(alice_answers, most);
  EXPECT_GT(bob_answers, 2 * most) << "a tag of bytes is paid by its bytes";
  EXPECT_FALSE(w.alice->closing);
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
    const Inventory::Stack& g = w.given[r.held];
    EXPECT_EQ(got, std::vector<std::string>{"set_slot " + set_slot_vals(36 + r.held, g.item, g.count, g.tag)});
    for (int i = 0; i < sv_state::kHotbar; ++i) {
      EXPECT_EQ(w.alice->hotbar_items[i], w.given[i].item) << i;
      EXPECT_EQ(w.alice->hotbar_counts[i], w.given[i].count) << i;
      EXPECT_EQ(player_file::tag_of(*w.alice, i), w.given[i].tag) << i;
    }
    EXPECT_TRUE(w.f.sent(1).empty()) << "Bob dropped nothing";
    w.tick({});
    EXPECT_TRUE(w.f.sent(0).empty()) << "answered once";
  }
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

// Many players clicking with nine of the largest tags: the server thread
// encodes and compresses none of their answers (the frame threads do, one
// on its way per player), each player still gets the answer the click
// asked for, and a hotbar slot changed while it was on its way is sent
// after it, as now held. A small hotbar is answered inline at once.
TEST(WindowClick, LargeAnswersAreBuiltOffTheServerThread) {
  Inventory w(kCreative);
  constexpr int kClickers = 8;  // Alice and slots 2..8; Bob (slot 1) has a small hotbar
  sv_state::Session* clickers[kClickers] = {w.alice};
  for (int k = 1; k < kClickers; ++k) {
    clickers[k] = &w.f.player(k + 1, "P" + std::to_string(k), 8.5, 8.5);
    clickers[k]->game_mode = kCreative;
  }
  const std::string big = player_file::sized_payload(item_tag::kMaxPayload);
  for (sv_state::Session* p : clickers) {
    for (int i = 0; i < sv_state::kHotbar; ++i) {
      p->hotbar_items[i] = w.stone;
      p->hotbar_counts[i] = 1;
      ASSERT_EQ(item_tag::tag_set(p->hotbar_tags[i], reinterpret_cast<const uint8_t*>(big.data()), big.size()),
                item_tag::kOk);
    }
    mc_codec::wire_cork(p->wire, true);
  }
  for (int k = 0; k < kClickers; ++k) w.f.compress(k == 0 ? 0 : k + 1, 256);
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

  for (int slot = 0; slot <= kClickers; ++slot) send(slot, SemId::play_toServer_window_click, click);
  w.tick({});
  EXPECT_EQ(sv_framer::framer_answers_in_flight(*w.f.server().framer), kClickers);
  for (int slot = 0; slot <= kClickers; ++slot) {
    const std::vector<play_fixture::Sent> got = received(slot);
    if (slot == 1) {
      ASSERT_EQ(got.size(), 1u) << "Bob's small hotbar is answered inline";
      EXPECT_EQ(got[0].name, "window_items");
    } else {
      EXPECT_TRUE(got.empty()) << slot << ": nothing built on the server thread";
    }
  }
  // On its way, Alice's answer holds back everything after it: her click
  // and a creative set are not answered yet, and nothing more is handed over.
  send(0, SemId::play_toServer_window_click, click);
  send(0, SemId::play_toServer_set_creative_slot, creative_vals(37, w.dirt, 3, ""));
  ent_inv::slot_clear(*clickers[1], 3);  // as a place using up P1's last item of slot 3
  w.tick({});
  EXPECT_EQ(sv_framer::framer_answers_in_flight(*w.f.server().framer), kClickers);
  EXPECT_TRUE(received(0).empty());

  sv_framer::framer_hold(*w.f.server().framer, false);
  sv_framer::framer_wait_idle(*w.f.server().framer);
  w.tick({});
  // Each clicker gets his answer. Alice's second click and her set wait
  // for her budget, which the first answer put in debt.
  EXPECT_EQ(sv_framer::framer_answers_in_flight(*w.f.server().framer), 0);
  for (int k = 0; k < kClickers; ++k) {
    const int slot = k == 0 ? 0 : k + 1;
    const std::vector<play_fixture::Sent> got = received(slot);
    ASSERT_EQ(got.size(), 1u) << slot;
    EXPECT_EQ(got[0].name, "window_items") << slot;
    std::string want = "windowId=0\nstateId=1\nitems=#46\n";
    for (int32_t ws = 0; ws < 46; ++ws) {
      const std::string at = "items[" + std::to_string(ws) + "]";
      if (ws < 36 || ws > 44) {
        want += at + ".present=false\n";
        continue;
      }
      want += at + ".present=true\n" + at + ".itemId=" + std::to_string(w.stone) + "\n" + at +
              ".itemCount=1\n" + at + ".nbtData=hex:0a0000" + player_file::hex(big) + "\n";
    }  // Alice's slot 37 too: her answer was built before her creative set
    want += "carriedItem.present=false\n";
    EXPECT_TRUE(got[0].vals == want) << slot << ": the answer as the click found the hotbar";
  }
  // Once it pays, her next answer goes the same way and shows the set; P1
  // is sent the slot that changed after his answer was built.
  std::vector<play_fixture::Sent> later, p1;
  for (int t = 0; t < 40 && (later.empty() || p1.empty()); ++t) {
    w.tick({});
    sv_framer::framer_wait_idle(*w.f.server().framer);
    for (play_fixture::Sent& x : received(0)) later.push_back(std::move(x));
    for (play_fixture::Sent& x : received(2)) p1.push_back(std::move(x));
  }
  ASSERT_EQ(p1.size(), 1u);
  EXPECT_EQ(p1[0].name + " " + p1[0].vals, "set_slot " + set_slot_vals(39, 0, 0, ""));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].name, "window_items");
  const std::string dirt37 = "items[37].present=true\nitems[37].itemId=" + std::to_string(w.dirt) +
                             "\nitems[37].itemCount=3\nitems[37].nbtData=hex:00\n";
  EXPECT_NE(later[0].vals.find("stateId=2\n"), std::string::npos);
  EXPECT_NE(later[0].vals.find(dirt37), std::string::npos);
}

// The frame threads finish an answer at any moment of the tick, so often
// before the chunk pass, which takes back the finished columns. The answer
// still reaches its player at the next answer pass, and so does the answer
// to his next click: had the column pass taken it, he would have an answer
// on its way for good and never be answered again.
TEST(WindowClick, AnAnswerFinishedBeforeTheChunkPassStillReachesItsPlayer) {
  Inventory w(kCreative);
  const std::string big = player_file::sized_payload(item_tag::kMaxPayload);
  for (int i = 0; i < sv_state::kHotbar; ++i) w.put(i, w.stone, 1, big);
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

}  // namespace

// Every walk of an item tag is paid for by its entries, whichever door the
// tag came through and whatever became of it. Alice, her budget full, has a
// node-dense tag walked by one door in one tick; the tick takes from her
// budget at least the tag's bytes and kNodeBytes for each entry each time a
// walk passed it. A charge by bytes alone takes a fraction of that. The
// doors: a creative set (each of its two field lookups decodes the whole
// packet, tag included; a hotbar set's check walks the tag once more), the
// tag refused for a text the game cannot read at its end, or set into a
// slot the server does not keep (decoded, nothing more); the answers that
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
  enum class Door { creative_hotbar, creative_undecodable, creative_unkept, file_join, click, click_framed };
  struct Row {
    const char* what;
    Door door;
    const std::string& tag;
    int64_t entries;
    int64_t walks;  // of each entry
  };
  const Row rows[] = {
      {"a creative set refused for its text", Door::creative_hotbar, refused, refused_entries, 3},
      {"a creative set the decoder refuses at its tag's last entry", Door::creative_undecodable, undecodable,
       undecodable_entries, 1},
      {"a creative set taken (its answer waits for the debt)", Door::creative_hotbar, dense, dense_entries, 3},
      {"a creative set into main slot 9, not kept", Door::creative_unkept, refused, refused_entries, 2},
      {"the join's answer of a tag from the file", Door::file_join, dense, dense_entries, 1},
      {"a window click's answer", Door::click, dense, dense_entries, 1},
      {"a window click's answer on the frame threads", Door::click_framed, dense, dense_entries, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Inventory w(kCreative);
    const WorldFolder folder(w.f.server());
    std::optional<Framer> framer;
    if (r.door == Door::click_framed) framer.emplace(w.f.server());
    std::string frames;
    switch (r.door) {
      case Door::creative_hotbar:
      case Door::creative_undecodable:
      case Door::creative_unkept: {
        const int32_t slot = r.door == Door::creative_unkept ? 9 : 37;
        frames = w.f.frame(SemId::play_toServer_set_creative_slot, creative_vals(slot, w.stone, 1, r.tag));
        // The tag ends the frame: its string entry's type byte, 6 from the end.
        if (r.door == Door::creative_undecodable) frames[frames.size() - 6] = '\x0d';
        break;
      }
      case Door::file_join:
        w.alice->uuid_hi = 0x0123456789ABCDEFull;
        w.alice->uuid_lo = 0xFEDCBA9876543210ull;
        test_support::write_file(sv_persist_player::player_path(w.f.server(), *w.alice),
                                 player_file::gzip(player_file::tagged_file({{1, "minecraft:stone", 1, r.tag}})));
        ASSERT_TRUE(sv_persist_player::load_hotbar(w.f.server(), *w.alice));
        ASSERT_EQ(player_file::tag_of(*w.alice, 1), r.tag);
        ASSERT_TRUE(sv_join_v763::send_hotbar(w.f.server(), *w.alice));
        break;
      case Door::click:
      case Door::click_framed:
        w.put(1, w.stone, 1, r.tag);
        frames = w.f.frame(SemId::play_toServer_window_click, click_vals({0, 36, 0, 1, {{36, 0}}, 5}, w.dirt, 0));
        break;
    }
    w.alice->intake = sv_intake::Intake{};
    w.tick({frames});
    const int64_t taken = sv_intake::kBurst - w.alice->intake.level;
    EXPECT_GE(taken, static_cast<int64_t>(r.tag.size()) + r.walks * sv_intake::kNodeBytes * r.entries);
    if (r.door == Door::click_framed) {
      EXPECT_NE(w.alice->answer_job, 0u) << "the answer is on the frame threads";
    }
  }
}
