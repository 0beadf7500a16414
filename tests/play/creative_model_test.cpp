// A creative player's inventory is kept as his client shows it: a model of
// the game's creative screen (creative_screen.h) plays hundreds of random
// moves against the real binary on a saved world, over a link that delays
// each packet each way, and after the leave the player's file holds
// exactly what the client shows, slot by slot.
//
// The player starts from a file the game could have written (hotbar, main
// inventory, armour and off hand, named and enchanted stacks); the join
// must show all of it. Then the client opens the screen and plays: picks,
// puts, splits, left and right drags, double-click gathers, shift-clicks,
// number keys and the swap-hands key over slots, middle clicks, palette
// takes, deletes, throws, tab changes, and outside the screen Q, Ctrl-Q,
// the swap-hands key and the held slot. Each packet the client sends
// leaves after a random 0-300 ms delay, each the server sends is applied
// after one, both in order as over a slow link; the client waits 0-300 ms
// between moves. The seeds are fixed, so each run plays the same stream of
// choices; what those choices meet depends on when answers arrive.
//
// What is checked. The client is the authority: each set it reports is
// one the server must take (the model reports only known items, never more
// than a stack size, tags the server takes). So the server's state is
// known at every moment: what the client last reported of each slot (the
// swap-hands key outside the screen swaps the held slot and the off hand;
// Q keeps the stack); and the last answer the client received of a slot
// must show it. At every rest, for every slot the client named: its last
// answer shows the state so known. At the end the client shows that state
// in every slot, and the file holds exactly what it shows (compared as
// NBT, every compound's entries in any order), no stack over its size.
//
// What is not checked, and why. A stale answer (one of a tick before the
// client moved the slot again) shows the client an older stack until the
// next answer, and a click in between works on it: the game's own client
// does the same, so such a run may make or lose items as the player sees
// them, and the test does not count items. In a palette tab the client
// ignores answers of slots 0-35; its next click reports what it shows
// there, unless it shows what it last reported. Two moves can leave it
// so, as they report a slot without making that its last report: a
// shift-click on the delete slot (every slot reported empty, still shown
// until the answers come), and Q over a slot (the slot reported directly:
// an answer of an earlier set of it, arriving after the throw, shows its
// last reported stack again, and the answer that corrects it may come in
// a palette tab). So the player waits for a rest after each (after Q,
// over slots 0-35 only: the hotbar's and the off hand's answers reach
// every tab). The end state is made well defined by bringing the client
// to rest in the inventory tab, then one click that reports every slot it
// shows differently from what it last reported, then rest again.
//
// Rest: the client sends a tab-completion request (answered by every
// server, in order after every packet before it) and waits until that
// answer, and after it a time update, have been applied. Answers to
// packets read in a tick are sent in that tick's answer pass, before its
// time update, so every answer owed for anything sent before the request
// has then been applied. (This holds while no answer waits for the
// player's intake budget or for the frame threads: the model's tags are a
// few dozen bytes and its packets a few KiB a second, far under both.)
// Every wait ends on a state, bounded by test_support::kWaitBound of idle
// time; the pauses between moves are the client's pacing, during which it
// keeps reading and answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "creative_screen.h"
#include "play/sv_ent_v763.h"
#include "player_file.h"
#include "protocol/bytes.h"
#include "protocol/mc_encode.h"
#include "protocol/mc_registry.h"
#include "protocol/mc_schema.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/bounded.h"
#include "tests/support/ports.h"
#include "tests/support/server_proc.h"
#include "world/nbt.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using creative_screen::Kind;
using creative_screen::kSlots;
using creative_screen::Out;
using creative_screen::Stack;
using mc_version::SemId;
using test_support::ServerProc;

constexpr int32_t kLoginSuccess = 0x02;
constexpr const char* kName = "Alice";
// Alice's offline UUID (Python: uuid.UUID(bytes=md5(b"OfflinePlayer:Alice")
// with the version 3 and variant bits set)).
constexpr const char* kFile = "/world/playerdata/10920508-d5d8-3eed-93d2-92f193afe7d7.dat";

constexpr int kMoves = 250;          // moves a run plays
constexpr int kRestEvery = 50;       // moves between two rests
constexpr int kLinkDelayMs = 300;    // most a packet waits on the link, each way
constexpr int kThinkMs = 300;        // most the client waits between moves
constexpr int kDoubleClickMs = 200;  // most between a double-click's clicks (the game takes 250)
constexpr size_t kLogLines = 80;     // the tail of the run a failure prints

// ---- the 1.20.1 tables ----

struct Proto {
  mc_version::Version v{};
  mc_registry::Registry reg{};
  Proto() {
    mc_version::version_empty(v);
    mc_versions::version_by_protocol(763, v);
    v.ops.registry(reg);
  }
  int32_t id(SemId sem) const { return mc_version::version_pid(v, static_cast<int32_t>(sem)); }
  // The values text of a body (clientbound unless said); empty when it
  // does not decode.
  std::string decode(int32_t wire, std::string_view body, int32_t direction = mc_version::kToClient) const {
    bytes::Bytes view;
    view.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
    view.cap = view.len = body.size();
    textbuf::Buf text;
    std::string out;
    if (mc_schema::walk_values(v.ops.packet_schema(mc_version::kStatePlay, direction, wire), view, text))
      out = std::string(textbuf::buf_view(text));
    textbuf::buf_free(text);
    return out;
  }
  // The body of a serverbound packet from a values text; empty when it
  // does not encode.
  std::string encode(SemId sem, const std::string& vals) const {
    bytes::Bytes body = bytes::bytes_new();
    std::string out;
    if (mc_encode::encode(v.ops.packet_schema(mc_version::kStatePlay, mc_version::kToServer, id(sem)), vals, body,
                          nullptr))
      out.assign(reinterpret_cast<const char*>(body.data), body.len);
    bytes::bytes_free(body);
    return out;
  }
};

const Proto& proto() {
  static const std::unique_ptr<Proto> p = std::make_unique<Proto>();
  return *p;
}

// The values of a values text by key.
std::map<std::string, std::string> lines_of(const std::string& vals) {
  std::map<std::string, std::string> out;
  std::istringstream in(vals);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// ---- items ----

// The values of a slot data field under `at`: absent, or item, count and
// the tag as an NBT root without a name ("hex:00": none).
std::string item_vals(const std::string& at, const Stack& s) {
  if (s.empty()) return at + ".present=false\n";
  return at + ".present=true\n" + at + ".itemId=" + std::to_string(s.item) + "\n" + at +
         ".itemCount=" + std::to_string(s.count) + "\n" + at +
         ".nbtData=hex:" + (s.tag.empty() ? std::string("00") : "0a0000" + player_file::hex(s.tag)) + "\n";
}

// The stack of a slot data field under `at` in decoded values, its tag
// canonical ("<bad>" when it does not read).
Stack stack_in(const std::map<std::string, std::string>& v, const std::string& at) {
  auto get = [&](const std::string& k) {
    const auto it = v.find(at + "." + k);
    return it != v.end() ? it->second : std::string();
  };
  if (get("present") != "true") return Stack{};
  Stack s{std::stoi(get("itemId")), std::stoi(get("itemCount")), ""};
  const std::string nbt = get("nbtData");
  if (nbt.rfind("hex:", 0) == 0 && nbt.size() > 6) {
    const std::string raw = unhex(std::string_view(nbt).substr(4));
    creative_screen::Canon c(raw);
    std::string tag;
    s.tag =
        c.root_head() && c.compound(tag) && c.at_end() ? creative_screen::canonical(tag).value_or("<bad>") : "<bad>";
  }
  return s;
}

std::string payload_of(void (*fill)(bytes::Bytes&)) { return player_file::compound_payload(fill); }
std::string canon(const std::string& payload) { return creative_screen::canonical(payload).value_or("<bad>"); }

// The tags of the file's stacks and of palette stacks, as payloads.
const std::string kDamage0 = payload_of([](bytes::Bytes& b) { nbt::nbt_c_int(b, "Damage", 0); });
const std::string kDamage7 = payload_of([](bytes::Bytes& b) { nbt::nbt_c_int(b, "Damage", 7); });
const std::string kEdge = payload_of([](bytes::Bytes& b) {
  nbt::nbt_c_list_open(b, "Enchantments", nbt::kCompound, 1);
  nbt::nbt_c_string(b, "id", "minecraft:sharpness");
  nbt::nbt_c_short(b, "lvl", 5);
  nbt::nbt_end(b);
  nbt::nbt_c_compound_begin(b, "display");
  nbt::nbt_c_string(b, "Name", "{\"text\":\"Edge\"}");
  nbt::nbt_end(b);
  nbt::nbt_c_int(b, "Damage", 3);
});
const std::string kGold = player_file::named("{\"text\":\"Gold\"}");

int32_t item_id(const char* name) { return sv_ent_v763::item_named(proto().reg, name); }

// The kinds the model plays with: the game's stack sizes, the armour slot
// of each armour piece, and the {Damage:0} every palette sword and armour
// piece carries.
std::vector<Kind> kinds() {
  const std::string d0 = canon(kDamage0);
  return {
      {"stone", item_id("stone"), 64, 0, ""},
      {"ender_pearl", item_id("ender_pearl"), 16, 0, ""},
      {"apple", item_id("apple"), 64, 0, ""},
      {"diamond_sword", item_id("diamond_sword"), 1, 0, d0},
      {"iron_helmet", item_id("iron_helmet"), 1, 5, d0},
      {"iron_chestplate", item_id("iron_chestplate"), 1, 6, d0},
      {"iron_leggings", item_id("iron_leggings"), 1, 7, d0},
      {"iron_boots", item_id("iron_boots"), 1, 8, d0},
  };
}

// ---- the player file ----

// What the game wrote: hotbar, main inventory, armour and off hand.
const std::vector<player_file::TagEntry> kStart = {
    {0, "minecraft:diamond_sword", 1, kEdge},
    {1, "minecraft:apple", 16, kGold},
    {4, "minecraft:stone", 20, ""},
    {9, "minecraft:ender_pearl", 10, ""},
    {20, "minecraft:stone", 40, ""},
    {35, "minecraft:apple", 5, kGold},
    {102, "minecraft:iron_chestplate", 1, kDamage7},
    {100, "minecraft:iron_boots", 1, kDamage0},
    {-106, "minecraft:ender_pearl", 3, ""},
};

// The window slot of a file's Slot; -1 for none.
int window_slot(int file_slot) {
  if (file_slot >= 0 && file_slot <= 8) return 36 + file_slot;
  if (file_slot >= 9 && file_slot <= 35) return file_slot;
  if (file_slot >= 100 && file_slot <= 103) return 8 - (file_slot - 100);
  if (file_slot == -106) return 45;
  return -1;
}

// A player document in the shape the game writes: data version, position,
// rotation, game mode, held slot and the inventory.
std::string start_file() {
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_int(b, "DataVersion", 3465);
  nbt::nbt_c_list_open(b, "Pos", nbt::kDouble, 3);
  for (double v : {8.5, -60.0, 8.5}) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    bytes::put_u64(b, bits);
  }
  nbt::nbt_c_list_open(b, "Rotation", nbt::kFloat, 2);
  bytes::put_u32(b, 0);
  bytes::put_u32(b, 0);
  nbt::nbt_c_byte(b, "OnGround", 1);
  nbt::nbt_c_int(b, "playerGameType", 1);
  nbt::nbt_c_int(b, "SelectedItemSlot", 0);
  player_file::put_inventory(b, kStart);
  nbt::nbt_end(b);
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return player_file::gzip(s);
}

// An Inventory entry as a file holds it: the window slot, the id text,
// the count and the canonical tag.
struct Entry {
  int slot = -1;
  std::string id;
  int count = 0;
  std::string tag;
};

std::string text_of(const Entry& e) {
  if (e.id.empty()) return "empty";
  return e.id.substr(e.id.find(':') + 1) + " x" + std::to_string(e.count) + (e.tag.empty() ? "" : " +tag");
}

// The Inventory of a player document (gunzipped) by window slot; false
// when it cannot be read, or holds a slot twice or one outside the window.
bool read_inventory(const std::string& raw, std::map<int, Entry>& out, std::string& why) {
  creative_screen::Canon c(raw);
  if (!c.root_head()) return why = "no root compound", false;
  for (;;) {
    uint8_t type = 0;
    std::string name, skip;
    if (!c.u8(type)) return why = "the root ends early", false;
    if (type == 0) return true;
    if (!c.text(name)) return why = "a name ends early", false;
    if (name != "Inventory" || type != 9) {
      if (!c.value(type, skip)) return why = "unreadable " + name, false;
      continue;
    }
    uint8_t element = 0;
    int64_t n = 0;
    std::string head;
    if (!c.u8(element) || !c.be(4, n, head)) return why = "unreadable Inventory", false;
    if (n > 0 && element != 10) return why = "Inventory of another type", false;
    for (int64_t i = 0; i < n; ++i) {
      Entry e;
      int file_slot = 1000;
      for (;;) {
        std::string key, v;
        if (!c.u8(type)) return why = "an entry ends early", false;
        if (type == 0) break;
        if (!c.text(key) || !c.value(type, v)) return why = "an unreadable entry", false;
        if (key == "Slot" && type == 1) file_slot = static_cast<int8_t>(v[0]);
        if (key == "id" && type == 8) e.id = v.substr(2);
        if (key == "Count" && type == 1) e.count = static_cast<int8_t>(v[0]);
        if (key == "tag" && type == 10) e.tag = creative_screen::canonical(v).value_or("<bad>");
      }
      e.slot = window_slot(file_slot);
      if (e.slot < 0) return why = "an entry of Slot " + std::to_string(file_slot), false;
      if (out.count(e.slot) != 0) return why = "two entries of window slot " + std::to_string(e.slot), false;
      out[e.slot] = e;
    }
  }
}

// ---- the run ----

// The model client on a real connection: the screen's rules, the link's
// delays, the state the server must hold, and the answers it gave.
class Game {
 public:
  Game(uint32_t seed, int port)
      : client_(kinds()), moves_(seed), delays_(seed ^ 0x9e3779b9u), port_(port), started_(Clock::now()) {}

  creative_screen::Client& client() { return client_; }
  void set_port(int port) { port_ = port; }

  // ---- the link ----

  // Logs in and waits until the join has sent its inventory (a rest).
  bool join() {
    if (!c_.connect(port_) || !c_.handshake(port_, 2) || !c_.login_start(kName)) return fail("could not connect");
    const bool in = test_support::comes_within([&] {
      const std::optional<wire_client::Packet> p = c_.read(20ms);
      return (p && p->id == kLoginSuccess) || c_.last == wire_client::Last::closed;
    });
    if (!in || c_.last == wire_client::Last::closed) return fail("no Login Success");
    if (!pump_until([&] { return positioned_; }, "the join's position")) return false;
    return rest("the join's inventory");
  }

  // Waits, reading and answering, until `done`, or until the work has sat
  // idle for the bound (test_support::IdleClock: a busy machine never
  // brings it nearer); false (after a failure naming `what`) then.
  bool pump_until(const std::function<bool()>& done, const std::string& what) {
    test_support::IdleClock clock;
    for (Clock::time_point look = Clock::now() + test_support::kLookEvery; !done();) {
      if (Clock::now() >= look) {
        look = Clock::now() + test_support::kLookEvery;
        if (clock.idle() >= test_support::kWaitBound) return fail("waited in vain for " + what);
      }
      if (!step(look)) return false;
    }
    return true;
  }
  // The client's pacing: reads and answers for `ms`.
  bool pace(int ms) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      if (!step(until)) return false;
    }
    return true;
  }

  // Rests: a completion request, then its answer and a time update
  // applied; see the file's head.
  bool rest(const std::string& what) {
    const int32_t marker = ++markers_;
    queue(SemId::play_toServer_tab_complete, "transactionId=" + std::to_string(marker) + "\ntext=\"/\"\n");
    marker_seen_ = false;
    rested_ = false;
    resting_on_ = marker;
    return pump_until([&] { return rested_; }, "rest (" + what + ")");
  }

  // Sends what a move made the client send, after the link's delay, and
  // notes what the server must then hold.
  void send(const std::vector<Out>& outs) {
    std::string line;
    for (const Out& o : outs) {
      switch (o.type) {
        case Out::kSet: {
          queue(SemId::play_toServer_set_creative_slot,
                "slot=" + std::to_string(o.slot) + "\n" + item_vals("item", o.stack));
          if (o.slot >= 0 && o.slot < kSlots) {
            expect_[o.slot] = o.slot < creative_screen::kArmour ? Stack{} : o.stack;
            owe(o.slot);
          }
          line += " " + std::to_string(o.slot) + "=" + text(o.stack);
          break;
        }
        case Out::kDig: {
          queue(SemId::play_toServer_block_dig, "status=" + std::to_string(o.status) +
                                                    "\nlocation.x=0\nlocation.z=0\nlocation.y=0\nface=0\nsequence=0\n");
          const int held = creative_screen::kHotbar + server_held_;
          if (o.status == 6) {
            std::swap(expect_[held], expect_[creative_screen::kOffHand]);
            owe(creative_screen::kOffHand);
          }
          owe(held);
          line += " dig " + std::to_string(o.status);
          break;
        }
        case Out::kHeld:
          queue(SemId::play_toServer_held_item_slot, "slotId=" + std::to_string(o.slot) + "\n");
          server_held_ = o.slot;
          line += " held " + std::to_string(o.slot);
          break;
        case Out::kClose:
          queue(SemId::play_toServer_close_window, "windowId=0\n");
          line += " close";
          break;
      }
    }
    if (!line.empty()) log("  sent" + line);
  }

  // ---- checks ----

  // Every slot the client named shows, in its last answer, what the
  // server must hold. False (after the failures) when one does not.
  bool answers_hold(const std::string& when) {
    std::string bad;
    for (int s = 0; s < kSlots; ++s) {
      if (!owed_[s] || (answered_[s] && *answered_[s] == expect_[s])) continue;
      bad += "\n  slot " + std::to_string(s) + ": should hold " + text(expect_[s]) + ", ";
      if (!answered_[s])
        bad += "never answered";
      else if (unanswered_[s])
        bad += "not answered since the client last named it (before: " + text(*answered_[s]) + ")";
      else
        bad += "answered " + text(*answered_[s]);
    }
    if (bad.empty()) return true;
    ADD_FAILURE() << "at rest " << when << ", the server's last answers are not what the client made them:" << bad
                  << tail();
    return false;
  }
  // The client shows, in every slot, what the server must hold.
  bool shows_the_state(const std::string& when) {
    std::string bad;
    for (int s = 0; s < kSlots; ++s) {
      if (!(client_.slots[s] == expect_[s]))
        bad +=
            "\n  slot " + std::to_string(s) + ": shows " + text(client_.slots[s]) + ", should hold " + text(expect_[s]);
    }
    if (bad.empty()) return true;
    ADD_FAILURE() << when << ", the client does not show what the server must hold:" << bad << tail();
    return false;
  }
  // The server starts from the file.
  void expect_start(const std::map<int, Entry>& file) {
    for (const auto& [slot, e] : file) expect_[slot] = stack_of(e);
  }
  // No answer so far had a stack over its size.
  const std::string& oversized() const { return oversized_; }

  Stack stack_of(const Entry& e) const {
    for (const Kind& k : client_.kinds())
      if ("minecraft:" + k.name == e.id) return Stack{k.id, e.count, e.tag};
    return Stack{-1, e.count, e.tag};
  }
  Entry entry_of(int slot, const Stack& s) const {
    if (s.empty()) return Entry{};
    const Kind* k = client_.kind_of(s.item);
    return Entry{slot, k != nullptr ? "minecraft:" + k->name : "id " + std::to_string(s.item), s.count, s.tag};
  }
  std::string text(const Stack& s) const {
    if (s.empty()) return "empty";
    const Kind* k = client_.kind_of(s.item);
    return (k != nullptr ? k->name : "id " + std::to_string(s.item)) + " x" + std::to_string(s.count) +
           (s.tag.empty()              ? ""
            : s.tag == canon(kDamage0) ? " {Damage:0}"
                                       : " +tag");
  }

  void log(const std::string& line) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    log_.push_back(std::to_string(ms) + " ms " + line);
    if (log_.size() > kLogLines) log_.pop_front();
  }
  // The run's last lines, with the first failure; later ones point back.
  std::string tail() {
    if (std::exchange(tail_told_, true)) return "\n(the run's last lines are with its first failure)";
    std::string out = "\nthe run's last lines:";
    for (const std::string& l : log_) out += "\n  " + l;
    return out;
  }
  bool fail(const std::string& why) {
    ADD_FAILURE() << why << tail();
    return false;
  }

  int random(int n) { return static_cast<int>(moves_() % static_cast<uint32_t>(n)); }
  void close() { c_.close(); }

 private:
  struct Pending {
    Clock::time_point at;
    int32_t id = 0;
    std::string body;
  };

  Clock::time_point delayed(Clock::time_point& last) {
    const int ms = static_cast<int>(delays_() % (kLinkDelayMs + 1));
    last = std::max(last, Clock::now() + std::chrono::milliseconds(ms));
    return last;
  }
  void queue(SemId sem, const std::string& vals) {
    std::string body = proto().encode(sem, vals);
    EXPECT_FALSE(body.empty()) << "could not encode " << vals;
    out_.push_back({delayed(last_out_), proto().id(sem), std::move(body)});
  }

  // One step of the link: what is due goes out and is applied, then a
  // read of at most the time to the next due packet (or `until`).
  bool step(Clock::time_point until) {
    Clock::time_point now = Clock::now();
    while (!out_.empty() && out_.front().at <= now) {
      if (!c_.send(out_.front().id, out_.front().body)) return fail("the connection broke on a send");
      out_.pop_front();
    }
    while (!in_.empty() && in_.front().at <= now) {
      const Pending p = std::move(in_.front());
      in_.pop_front();
      if (!apply(p.id, p.body)) return false;
    }
    Clock::time_point next = until;
    if (!out_.empty()) next = std::min(next, out_.front().at);
    if (!in_.empty()) next = std::min(next, in_.front().at);
    // A read polls for whole milliseconds left of its wait: 2 ms polls for 1.
    const auto wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(next - now), 2ms);
    std::optional<wire_client::Packet> p = c_.read(wait);
    if (p)
      in_.push_back({delayed(last_in_), p->id, std::move(p->body)});
    else if (c_.last == wire_client::Last::closed)
      return fail("the server closed the connection");
    return true;
  }

  // A packet naming the slot went out: an answer is owed.
  void owe(int slot) {
    owed_[slot] = true;
    unanswered_[slot] = true;
  }
  void note_answer(int slot, const Stack& s) {
    answered_[slot] = s;
    unanswered_[slot] = false;
    if (!s.empty() && s.count > client_.max_of(s) && oversized_.empty())
      oversized_ = "slot " + std::to_string(slot) + " answered " + text(s);
  }

  // Applies one packet the server sent, after its delay.
  bool apply(int32_t id, const std::string& body) {
    const Proto& pk = proto();
    if (id == pk.id(SemId::play_toClient_set_slot)) {
      const auto v = lines_of(pk.decode(id, body));
      const int window = std::stoi(v.at("windowId")), slot = std::stoi(v.at("slot"));
      const Stack s = stack_in(v, "item");
      log("  answer " + std::to_string(window) + ":" + std::to_string(slot) + "=" + text(s));
      if (window == 0 && slot >= 0 && slot < kSlots) {
        note_answer(slot, s);
        client_.answer_slot(slot, s);
      } else if (window == -1 && !client_.open) {
        client_.cursor = s;
      }
    } else if (id == pk.id(SemId::play_toClient_window_items)) {
      const auto v = lines_of(pk.decode(id, body));
      if (std::stoi(v.at("windowId")) != 0) return true;
      std::vector<Stack> items;
      for (int s = 0; s < kSlots; ++s) items.push_back(stack_in(v, "items[" + std::to_string(s) + "]"));
      for (int s = 0; s < kSlots; ++s) note_answer(s, items[static_cast<size_t>(s)]);
      client_.answer_window(items, stack_in(v, "carriedItem"));
      log("  answer: the whole window");
    } else if (id == pk.id(SemId::play_toClient_keep_alive)) {
      queue(SemId::play_toServer_keep_alive, "keepAliveId=" + lines_of(pk.decode(id, body)).at("keepAliveId") + "\n");
    } else if (id == pk.id(SemId::play_toClient_position)) {
      queue(SemId::play_toServer_teleport_confirm,
            "teleportId=" + lines_of(pk.decode(id, body)).at("teleportId") + "\n");
      positioned_ = true;
    } else if (id == pk.id(SemId::play_toClient_tab_complete)) {
      wire_client::Reader r{body};
      if (r.varint() == resting_on_) marker_seen_ = true;
    } else if (id == pk.id(SemId::play_toClient_update_time)) {
      if (marker_seen_) rested_ = true;
    } else if (id == pk.id(SemId::play_toClient_kick_disconnect)) {
      return fail("kicked: " + pk.decode(id, body));
    }
    return true;
  }

  creative_screen::Client client_;
  std::mt19937 moves_, delays_;
  int port_;
  Clock::time_point started_;
  wire_client::Client c_;
  std::deque<Pending> in_, out_;
  Clock::time_point last_in_{}, last_out_{};
  bool positioned_ = false, marker_seen_ = false, rested_ = false;
  int32_t markers_ = 0, resting_on_ = -1;
  int server_held_ = 0;
  Stack expect_[kSlots];
  bool owed_[kSlots] = {};        // named by the client since the join
  bool unanswered_[kSlots] = {};  // named since its last answer
  std::optional<Stack> answered_[kSlots];
  std::string oversized_;
  std::deque<std::string> log_;
  bool tail_told_ = false;
};

// ---- the player's moves ----

// Picks and plays one move of a player in front of the creative screen,
// as its state allows: what he points at is chosen at random (the hotbar
// and the main inventory most, armour and off hand now and then, an
// armour piece's own slot often), and a move that would do nothing is
// mostly skipped. A double-click paces its two clicks.
class Player {
 public:
  explicit Player(Game& game) : g_(game), c_(game.client()) {}

  bool move() {
    if (!c_.open) return outside();
    if (c_.inventory_tab) return c_.cursor.empty() ? inventory_empty() : inventory_holding();
    return c_.cursor.empty() ? palette_empty() : palette_holding();
  }

  // Into the inventory tab, nothing on the cursor (the delete slot).
  void to_inventory_tab() {
    if (!c_.open) play("open the screen", [&] { return c_.open_screen(); });
    if (!c_.inventory_tab) tab(true);
    if (!c_.cursor.empty()) nothing_sent("the delete slot", [&] { c_.delete_cursor(); });
  }
  // A click outside the window with nothing on the cursor: reports every
  // slot shown otherwise than last reported.
  void echo_click() {
    play("click outside, nothing held", [&] { return c_.click_outside(0); });
  }

 private:
  using Option = std::pair<int, std::function<bool()>>;  // weight, move

  bool choose(const std::vector<Option>& options) {
    int total = 0;
    for (const Option& o : options) total += o.first;
    int pick = g_.random(total);
    for (const Option& o : options) {
      if (pick < o.first) return o.second();
      pick -= o.first;
    }
    return true;
  }

  // Logs the move (described before it acts), plays it and sends what it
  // made the client send.
  template <typename Act>
  bool play(const std::string& what, Act act) {
    const std::vector<Out> outs = act();
    g_.log(what + " | cursor then " + g_.text(c_.cursor));
    g_.send(outs);
    return true;
  }
  template <typename Act>
  bool nothing_sent(const std::string& what, Act act) {
    return play(what, [&] {
      act();
      return std::vector<Out>{};
    });
  }
  // A click of the inventory tab at a slot, by a rule of the window.
  template <typename Act>
  bool window(const std::string& what, int slot, Act act) {
    return play(what + at(slot), [&] { return c_.inventory_click(act); });
  }
  // A click in the hotbar row of a palette tab.
  template <typename Act>
  bool row(const std::string& what, int index, Act act, int key = -1) {
    return play(what + at(creative_screen::kHotbar + index), [&] { return c_.hotbar_row(index, act, key); });
  }
  bool tab(bool inventory) {
    return nothing_sent(inventory ? "the inventory tab" : "a palette tab", [&] { c_.inventory_tab = inventory; });
  }
  std::string at(int slot) { return " " + std::to_string(slot) + " (" + g_.text(c_.slots[slot]) + ")"; }

  // A window slot the player points at.
  int slot() {
    const int k = g_.random(100);
    if (k < 42) return creative_screen::kHotbar + g_.random(9);
    if (k < 84) return creative_screen::kMain + g_.random(27);
    if (k < 94) return creative_screen::kArmour + g_.random(4);
    return creative_screen::kOffHand;
  }
  // Where a held stack goes: an armour piece to its own slot now and then.
  int put_slot() {
    const Kind* k = c_.kind_of(c_.cursor.item);
    if (k != nullptr && k->armour_slot != 0 && g_.random(3) == 0) return k->armour_slot;
    return slot();
  }
  // A slot holding something, mostly.
  int filled_slot() {
    for (int tries = 0; tries < 20; ++tries) {
      const int s = slot();
      if (!c_.slots[s].empty()) return s;
    }
    return slot();
  }
  int hotbar_index() { return g_.random(9); }
  const Kind& kind() { return c_.kinds()[static_cast<size_t>(g_.random(static_cast<int>(c_.kinds().size())))]; }
  static std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int s = from; s < to; ++s) out.push_back(s);
    return out;
  }

  bool inventory_empty() {
    const int s = filled_slot(), any = slot(), key = hotbar_index(), button = g_.random(2);
    return choose({
        {12, [&] { return window("pick up", s, [&] { c_.pickup(s, 0); }); }},
        {6, [&] { return window("pick up half of", s, [&] { c_.pickup(s, 1); }); }},
        {6, [&] { return window("shift-click", s, [&] { c_.quick_move(s); }); }},
        {2, [&] { return window("middle-click", s, [&] { c_.clone(s); }); }},
        {5, [&] { return window("key " + std::to_string(key + 1) + " over", any, [&] { c_.swap(any, key); }); }},
        {2, [&] { return window("F over", any, [&] { c_.swap(any, creative_screen::kOffHandKey); }); }},
        {2, [&] { return throw_slot(s, button == 1); }},
        {4, [&] { return double_click(true); }},
        {1, [&] { return play("click outside", [&] { return c_.click_outside(button); }); }},
        {1, [&] { return g_.random(4) != 0 || clear_all(); }},
        {3, [&] { return tab(false); }},
        {2, [&] { return play("close the screen", [&] { return c_.close_screen(); }); }},
    });
  }

  bool inventory_holding() {
    const int s = put_slot(), button = g_.random(2);
    return choose({
        {12, [&] { return window("put onto", s, [&] { c_.pickup(s, 0); }); }},
        {6, [&] { return window("put one onto", s, [&] { c_.pickup(s, 1); }); }},
        {5, [&] { return drag(0, false); }},
        {4, [&] { return drag(1, false); }},
        {1, [&] { return play("throw (click outside)", [&] { return c_.click_outside(button); }); }},
        {1, [&] { return nothing_sent("the delete slot", [&] { c_.delete_cursor(); }); }},
        {2, [&] { return tab(false); }},
    });
  }

  bool palette_empty() {
    const Kind& k = kind();
    const int i = hotbar_index(), key = hotbar_index(), button = g_.random(2);
    const int palette_key = g_.random(10) == 0 ? creative_screen::kOffHandKey : key;
    return choose({
        {6,
         [&] {
           return nothing_sent("take " + k.name + " from the palette", [&] { c_.palette_click(k, button, false); });
         }},
        {3,
         [&] {
           return nothing_sent("shift-take " + k.name + " from the palette", [&] { c_.palette_click(k, 0, true); });
         }},
        {2, [&] { return nothing_sent("middle-click " + k.name + " in the palette", [&] { c_.palette_clone(k); }); }},
        {3,
         [&] {
           return play("key " + std::to_string(palette_key) + " over " + k.name + " in the palette",
                       [&] { return c_.palette_key(k, palette_key); });
         }},
        {1,
         [&] {
           return play("Q over " + k.name + " in the palette", [&] { return c_.palette_throw(k, button == 1); });
         }},
        {5, [&] { return row("hotbar row: pick up", i, [&] { c_.pickup(creative_screen::kHotbar + i, button); }); }},
        {1,
         [&] {
           return play("hotbar row: shift-click" + at(creative_screen::kHotbar + i),
                       [&] { return c_.hotbar_row_shift(i); });
         }},
        {2,
         [&] {
           return row(
               "hotbar row: key " + std::to_string(key + 1) + " over", i,
               [&] { c_.swap(creative_screen::kHotbar + i, key); }, key);
         }},
        {1, [&] { return double_click(false); }},
        {3, [&] { return tab(true); }},
        {1, [&] { return play("close the screen", [&] { return c_.close_screen(); }); }},
    });
  }

  bool palette_holding() {
    const Kind* held = c_.kind_of(c_.cursor.item);
    const Kind& k = held != nullptr && g_.random(2) == 0 ? *held : kind();
    const int i = hotbar_index(), button = g_.random(3) == 0 ? 1 : 0;
    const bool shift = g_.random(4) == 0;
    return choose({
        {5,
         [&] {
           return nothing_sent(std::string(button == 0 ? "click " : "right-click ") + k.name +
                                   (shift ? " with shift" : "") + " in the palette",
                               [&] { c_.palette_click(k, button, shift); });
         }},
        {6, [&] { return row("hotbar row: put onto", i, [&] { c_.pickup(creative_screen::kHotbar + i, button); }); }},
        {3, [&] { return drag(g_.random(2), true); }},
        {1, [&] { return play("throw (click outside)", [&] { return c_.click_outside(button); }); }},
        {2, [&] { return tab(true); }},
    });
  }

  bool outside() {
    const int key = hotbar_index();
    return choose({
        {6, [&] { return play("open the screen", [&] { return c_.open_screen(); }); }},
        {2, [&] { return play("F (swap hands)", [&] { return c_.swap_hands(); }); }},
        {1, [&] { return play("Q", [&] { return c_.drop_held(false); }); }},
        {1, [&] { return play("Ctrl-Q", [&] { return c_.drop_held(true); }); }},
        {2, [&] { return play("key " + std::to_string(key + 1), [&] { return c_.select(key); }); }},
    });
  }

  // A shift-click on the delete slot, then a rest: the client shows its
  // stacks until the answers empty them, and a palette tab would ignore
  // the answers of slots 0-35 and leave it showing stacks that it has
  // already reported and will never report again (the game's client
  // does the same), so the player waits until the screen has emptied.
  bool clear_all() {
    play("shift-click the delete slot", [&] { return c_.clear_all(); });
    return g_.rest("after the delete slot");
  }
  // Q (whole: Ctrl-Q) over a slot, then a rest when a palette tab would
  // ignore its answers (slots 0-35) and the throw left it otherwise than
  // last reported: an answer of an earlier set of the slot that arrives
  // after the throw shows the client that stack again, and were the
  // answer of the throw to come in a palette tab, the client would show
  // for good a stack the server no longer holds and never report it (the
  // game's client does the same). The player waits until the answers
  // have reached the screen.
  bool throw_slot(int s, bool whole) {
    play((whole ? "Ctrl-Q over" : "Q over") + at(s), [&] { return c_.throw_slot(s, whole); });
    return s >= creative_screen::kHotbar || c_.slots[s] == c_.last[s] || g_.rest("after Q");
  }

  // A drag over 2-7 slots (of the hotbar row in a palette tab); none when
  // fewer than two take the stack.
  bool drag(int type, bool palette) {
    std::vector<int> over;
    for (int n = 2 + g_.random(6); n > 0; --n)
      over.push_back(palette ? creative_screen::kHotbar + hotbar_index() : put_slot());
    const std::vector<int> taken = c_.drag_takes(over);
    if (taken.size() < 2) return true;
    std::string what = std::string(type == 0 ? "left" : "right") + "-drag over";
    for (int s : taken) what += " " + std::to_string(s);
    return play(what, [&] { return palette ? c_.hotbar_row_drag(taken, type) : c_.inventory_drag(taken, type); });
  }

  // Picks up a stack, then within the double-click time gathers its like
  // onto the cursor (from the hotbar row only, in a palette tab).
  bool double_click(bool inventory) {
    const int i = hotbar_index();
    const int s = inventory ? filled_slot() : creative_screen::kHotbar + i;
    if (c_.slots[s].empty()) return true;
    if (inventory)
      window("double-click: pick up", s, [&] { c_.pickup(s, 0); });
    else
      row("double-click: pick up", i, [&] { c_.pickup(s, 0); });
    if (!g_.pace(g_.random(kDoubleClickMs + 1))) return false;
    const std::vector<int> from =
        inventory ? range(1, kSlots) : range(creative_screen::kHotbar, creative_screen::kOffHand);
    if (inventory) return window("double-click: gather at", s, [&] { c_.gather(s, from); });
    return row("double-click: gather at", i, [&] { c_.gather(s, from); });
  }

  Game& g_;
  creative_screen::Client& c_;
};

// ---- a server that keeps what it is told ----

// The behaviour the test asks of the server, and nothing more, in this
// process: it logs the client in, shows it the start inventory, and once a
// tick (50 ms) reads what came, keeps every creative set of slots 5-45
// (0-4 stay empty, a throw is gone), swaps the held slot and the off hand
// on the swap-hands key, answers a completion request at once, then sends
// each slot named in the tick one set_slot of what it holds, and every 20
// ticks a time update. The model must pass against it: a failure here is
// the model's or the driver's, not the binary's.
class Keeper {
 public:
  explicit Keeper(const std::map<int, Entry>& start, const Game& game) {
    for (const auto& [slot, e] : start) held_[slot] = game.stack_of(e);
    EXPECT_TRUE(test_support::loopback_listener(listener_, port_));
    thread_ = std::thread([this] { serve(); });
  }
  ~Keeper() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  int port() const { return port_; }
  // What it holds once the client has left; false while it is connected.
  bool left(Stack (&out)[kSlots]) {
    if (!left_) return false;
    for (int s = 0; s < kSlots; ++s) out[s] = held_[s];
    return true;
  }

 private:
  void send(SemId sem, const std::string& vals) {
    const Proto& pk = proto();
    bytes::Bytes body = bytes::bytes_new();
    EXPECT_TRUE(mc_encode::encode(pk.v.ops.packet_schema(mc_version::kStatePlay, mc_version::kToClient, pk.id(sem)),
                                  vals, body, nullptr))
        << vals;
    c_.send(pk.id(sem), std::string_view(reinterpret_cast<const char*>(body.data), body.len));
    bytes::bytes_free(body);
  }
  void answer(int slot) {
    send(SemId::play_toClient_set_slot,
         "windowId=0\nstateId=0\nslot=" + std::to_string(slot) + "\n" + item_vals("item", held_[slot]));
  }
  // One packet the client sent.
  void take(int32_t id, const std::string& body) {
    const Proto& pk = proto();
    const auto vals = lines_of(pk.decode(id, body, mc_version::kToServer));
    if (id == pk.id(SemId::play_toServer_set_creative_slot)) {
      const int slot = std::stoi(vals.at("slot"));
      if (slot < 0 || slot >= kSlots) return;
      if (slot >= creative_screen::kArmour) held_[slot] = stack_in(vals, "item");
      owed_[slot] = true;
    } else if (id == pk.id(SemId::play_toServer_block_dig)) {
      const int status = std::stoi(vals.at("status"));
      if (status == 6) std::swap(held_[36 + hand_], held_[45]);
      if (status == 6) owed_[45] = true;
      if (status == 3 || status == 4 || status == 6) owed_[36 + hand_] = true;
    } else if (id == pk.id(SemId::play_toServer_held_item_slot)) {
      hand_ = std::stoi(vals.at("slotId"));
    } else if (id == pk.id(SemId::play_toServer_tab_complete)) {
      send(SemId::play_toClient_tab_complete,
           "transactionId=" + vals.at("transactionId") + "\nstart=1\nlength=0\nmatches=#0\n");
    }
  }
  void serve() {
    int fd = -1;
    while (!stop_ && (fd = ::accept(listener_, nullptr, nullptr)) < 0) std::this_thread::sleep_for(1ms);
    if (fd < 0) return;
    const int blocking = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
    ::fcntl(fd, F_SETFL, blocking);
    c_.adopt(fd);
    // Handshake, Login Start; Login Success (UUID, name, no properties).
    if (!c_.read() || !c_.read()) return;
    std::string success(16, '\0');
    wire_client::put_string(success, kName);
    wire_client::put_varint(success, 0);
    c_.send(kLoginSuccess, success);
    send(SemId::play_toClient_position,
         "x=0x4021000000000000\ny=0xc04e000000000000\nz=0x4021000000000000\nyaw=0x00000000\npitch=0x00000000\n"
         "flags=0\nteleportId=1\n");
    for (int s = 0; s < kSlots; ++s)
      if (!held_[s].empty()) answer(s);
    for (int64_t tick = 1; !stop_; ++tick) {
      const Clock::time_point next = Clock::now() + 50ms;
      for (;;) {
        std::optional<wire_client::Packet> p = c_.read(2ms);
        if (!p) break;
        take(p->id, p->body);
      }
      if (c_.last == wire_client::Last::closed) break;
      for (int s = 0; s < kSlots; ++s)
        if (std::exchange(owed_[s], false)) answer(s);
      if (tick % 20 == 0) send(SemId::play_toClient_update_time, "age=" + std::to_string(tick) + "\ntime=0\n");
      std::this_thread::sleep_until(next);
    }
    left_ = true;
  }

  Stack held_[kSlots];
  bool owed_[kSlots] = {};
  int hand_ = 0;
  int32_t listener_ = -1;
  uint16_t port_ = 0;
  wire_client::Client c_;
  std::atomic<bool> stop_{false}, left_{false};
  std::thread thread_;
};

// ---- the model's own rules ----

// What the model's client sends for moves whose reports the game's client
// is known to send (a packet log of the game), from slots it has reported
// as they are. Ids here are the kinds' places in the list, from 1.
TEST(CreativeScreen, ReportsAsTheGamesClientDoes) {
  const std::vector<Kind> k = {
      {"stone", 1, 64, 0, ""}, {"apple", 2, 64, 0, ""}, {"iron_helmet", 3, 1, 5, "h"}, {"ender_pearl", 4, 16, 0, ""}};
  const Stack stone{1, 0, ""}, gold{2, 0, "gold"}, helmet{3, 1, "h"}, apple{2, 0, ""};
  auto n = [](Stack s, int count) {
    s.count = count;
    return s;
  };
  struct Row {
    const char* what;
    std::vector<std::pair<int, Stack>> start;
    std::function<std::vector<Out>(creative_screen::Client&)> act;
    std::vector<std::string> sent;  // "slot=item xcount" ("empty"), in order
  };
  using C = creative_screen::Client;
  auto click = [](C& c, auto rule) { return c.inventory_click([&] { rule(); }); };
  auto then = [](std::vector<Out> a, const std::vector<Out>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Row rows[] = {
      {"20 stone picked up, left-dragged over 10, 11 and hotbar slot 1, the two left put into 12",
       {{40, n(stone, 20)}},
       [&](C& c) {
         auto out = click(c, [&] { c.pickup(40, 0); });
         out = then(out, c.inventory_drag(c.drag_takes({10, 11, 37}), 0));
         return then(out, click(c, [&] { c.pickup(12, 0); }));
       },
       {"40=empty", "10=1 x6", "11=1 x6", "37=1 x6", "12=1 x2"}},
      {"16 named apples double-clicked, gathering 16 more from hotbar slot 1, put into main slot 9",
       {{36, n(gold, 16)}, {37, n(gold, 16)}, {38, n(apple, 5)}},
       [&](C& c) {
         auto out = click(c, [&] { c.pickup(36, 0); });
         std::vector<int> all;
         for (int s = 1; s < kSlots; ++s) all.push_back(s);
         out = then(out, click(c, [&] { c.gather(36, all); }));
         return then(out, click(c, [&] { c.pickup(9, 0); }));
       },
       {"36=empty", "37=empty", "9=2 x32"}},
      {"16 named apples right-dragged over six main slots and a hotbar slot, the 9 left put back",
       {{36, n(gold, 16)}},
       [&](C& c) {
         auto out = click(c, [&] { c.pickup(36, 0); });
         out = then(out, c.inventory_drag(c.drag_takes({14, 13, 38, 9, 10, 11, 12}), 1));
         return then(out, click(c, [&] { c.pickup(36, 0); }));
       },
       {"36=empty", "9=2 x1", "10=2 x1", "11=2 x1", "12=2 x1", "13=2 x1", "14=2 x1", "38=2 x1", "36=2 x9"}},
      {"the same put back in a palette tab: its hotbar row reports the slot twice",
       {{36, n(gold, 16)}},
       [&](C& c) {
         auto out = click(c, [&] { c.pickup(36, 0); });
         out = then(out, c.inventory_drag(c.drag_takes({9, 10}), 1));
         c.inventory_tab = false;
         return then(out, c.hotbar_row(0, [&] { c.pickup(36, 0); }));
       },
       {"36=empty", "9=2 x1", "10=2 x1", "36=2 x14", "36=2 x14"}},
      {"an answer emptied main slot 9: the next click reports it first (an echo), in window order",
       {{9, n(stone, 5)}, {36, n(apple, 3)}},
       [&](C& c) {
         c.answer_slot(9, Stack{});
         return click(c, [&] { c.pickup(36, 0); });
       },
       {"9=empty", "36=empty"}},
      {"a palette tab ignores an answer of a main slot and applies one of the off hand; the inventory tab's next "
       "click reports the off hand",
       {{9, n(stone, 5)}, {45, n(stone, 5)}},
       [&](C& c) {
         c.inventory_tab = false;
         c.answer_slot(9, Stack{});
         c.answer_slot(45, Stack{});
         c.inventory_tab = true;
         return c.click_outside(0);
       },
       {"45=empty"}},
      {"shift-clicked from the hotbar: onto the stone of main slot 20 up to 64, the rest into the first free slot",
       {{20, n(stone, 40)}, {36, n(stone, 30)}},
       [&](C& c) { return click(c, [&] { c.quick_move(36); }); },
       {"9=1 x6", "20=1 x64", "36=empty"}},
      {"shift-clicked: an armour piece to its own slot",
       {{36, helmet}},
       [&](C& c) { return click(c, [&] { c.quick_move(36); }); },
       {"5=3 x1", "36=empty"}},
      {"a right-click splits half, rounded up, onto the cursor; the off hand takes a number-key swap",
       {{9, n(stone, 5)}, {45, n(apple, 2)}},
       [&](C& c) {
         auto out = click(c, [&] { c.pickup(9, 1); });
         out = then(out, click(c, [&] { c.pickup(10, 0); }));
         return then(out, click(c, [&] { c.swap(9, creative_screen::kOffHandKey); }));
       },
       {"9=1 x2", "10=1 x3", "9=2 x2", "45=1 x2"}},
      {"Q over a slot: the one thrown, then the slot directly; the next click reports the slot again",
       {{36, n(stone, 20)}},
       [&](C& c) {
         const auto out = c.throw_slot(36, false);
         return then(out, click(c, [&] { c.pickup(10, 0); }));
       },
       {"-1=1 x1", "36=1 x19", "36=1 x19"}},
      {"the delete slot with shift: every slot reported empty, the client still shows its stacks",
       {{36, n(stone, 20)}},
       [&](C& c) {
         auto out = c.clear_all();
         EXPECT_EQ(c.slots[36].count, 20);
         return std::vector<Out>(out.begin() + 35, out.begin() + 37);
       },
       {"35=empty", "36=empty"}},
      {"a palette tab: the cursor's item grows by one, another item deletes the cursor, the drag of the hotbar row "
       "reports its nine slots",
       {{40, n(stone, 1)}},
       [&](C& c) {
         c.inventory_tab = false;
         c.palette_click(k[0], 0, false);
         c.palette_click(k[0], 0, false);
         EXPECT_EQ(c.cursor.count, 2);
         c.palette_click(k[1], 0, false);
         EXPECT_TRUE(c.cursor.empty());
         c.palette_click(k[3], 0, true);
         EXPECT_EQ(c.cursor.count, 16);
         return c.hotbar_row_drag(c.drag_takes({36, 37}), 0);
       },
       {"36=empty", "37=empty", "36=4 x8", "37=4 x8", "38=empty", "39=empty", "40=1 x1", "41=empty", "42=empty",
        "43=empty", "44=empty"}},
  };
  for (const Row& r : rows) {
    creative_screen::Client c(k);
    c.open = true;
    for (const auto& [slot, stack] : r.start) c.slots[slot] = c.last[slot] = stack;
    std::vector<std::string> sent;
    for (const Out& o : r.act(c))
      sent.push_back(std::to_string(o.slot) + "=" +
                     (o.stack.empty() ? "empty" : std::to_string(o.stack.item) + " x" + std::to_string(o.stack.count)));
    EXPECT_EQ(sent, r.sent) << r.what;
  }
}

// ---- the test ----

// Plays a run from the join to the leave, checking the join, every rest
// and the client's end state; false when it could not be played out.
bool play_out(Game& run, const std::map<int, Entry>& start) {
  if (!run.join()) return false;
  // The join shows the whole file.
  run.expect_start(start);
  run.shows_the_state("after the join");
  Player player(run);
  player.to_inventory_tab();
  for (int m = 1; m <= kMoves; ++m) {
    if (!player.move()) return false;
    if (!run.pace(run.random(10) < 3 ? run.random(31) : run.random(kThinkMs + 1))) return false;
    if (m % kRestEvery == 0) {
      if (!run.rest("after move " + std::to_string(m))) return false;
      run.answers_hold("after move " + std::to_string(m));
    }
  }
  // The end: at rest in the inventory tab, one click that reports what the
  // client shows, and rest again.
  player.to_inventory_tab();
  if (!run.rest("at the end")) return false;
  run.answers_hold("at the end");
  player.echo_click();
  if (!run.rest("after the last click")) return false;
  run.answers_hold("after the last click");
  run.shows_the_state("at the leave");
  EXPECT_EQ(run.oversized(), "") << "an answer held more than a stack";
  run.close();
  return true;
}

std::map<int, Entry> start_inventory() {
  std::map<int, Entry> start;
  std::string why;
  EXPECT_TRUE(read_inventory(player_file::gunzip(start_file()), start, why)) << why;
  return start;
}

class CreativeModel : public testing::TestWithParam<uint32_t> {};

TEST_P(CreativeModel, TheFileHoldsWhatTheClientShows) {
  ServerProc p;
  const std::string world = p.dir() + "/world";
  ASSERT_EQ(::mkdir(world.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((world + "/region").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((world + "/playerdata").c_str(), 0755), 0);
  {
    bytes::Bytes b = bytes::bytes_new();
    nbt::nbt_c_root_begin(b, "");
    nbt::nbt_c_compound_begin(b, "Data");
    nbt::nbt_c_int(b, "SpawnX", 8);
    nbt::nbt_c_int(b, "SpawnY", -60);
    nbt::nbt_c_int(b, "SpawnZ", 8);
    nbt::nbt_end(b);
    nbt::nbt_end(b);
    test_support::write_file(world + "/level.dat", std::string(reinterpret_cast<const char*>(b.data), b.len));
    bytes::bytes_free(b);
  }
  test_support::write_file(p.dir() + kFile, start_file());
  test_support::write_file(p.dir() + "/server.properties", "view-distance=2\ngamemode=creative\n");
  ASSERT_TRUE(p.start());

  Game run(GetParam(), p.port());
  ASSERT_TRUE(play_out(run, start_inventory()));
  // The leave, and the stop that waits for the player's file.
  p.send_line("stop");
  ASSERT_EQ(p.wait_exit(), std::optional<int>(0)) << p.out();
  std::map<int, Entry> file;
  std::string why;
  ASSERT_TRUE(read_inventory(player_file::gunzip(test_support::read_file(p.dir() + kFile)), file, why)) << why;
  std::string bad;
  for (int s = 0; s < kSlots; ++s) {
    const Entry shown = run.entry_of(s, run.client().slots[s]);
    const Entry held = file.count(s) != 0 ? file[s] : Entry{};
    if (shown.id != held.id || shown.count != held.count || shown.tag != held.tag)
      bad += "\n  slot " + std::to_string(s) + ": shows " + text_of(shown) + ", the file holds " + text_of(held);
    if (!held.id.empty() && held.count > run.client().max_of(run.stack_of(held)))
      bad += "\n  slot " + std::to_string(s) + ": the file holds more than a stack: " + text_of(held);
  }
  EXPECT_EQ(bad, "") << "after the leave, the player's file is not what the client shows" << run.tail();
}

// The model against a server that keeps what it is told: the model's rules,
// its rest and its end state hold, so a failure of the test above is the
// binary's. One seed serves: the model, not the binary, is what it checks
// (run it with the seed of a failure above to tell the two apart).
TEST(CreativeModel, AServerThatKeepsWhatItIsToldPasses) {
  const std::map<int, Entry> start = start_inventory();
  Game run(1, 0);
  Keeper keeper(start, run);
  run.set_port(keeper.port());
  ASSERT_TRUE(play_out(run, start));
  Stack held[kSlots];
  ASSERT_TRUE(test_support::comes_within([&] { return keeper.left(held); })) << "the keeper never saw the leave";
  for (int s = 0; s < kSlots; ++s)
    EXPECT_TRUE(held[s] == run.client().slots[s])
        << "slot " << s << ": shows " << run.text(run.client().slots[s]) << ", the keeper holds " << run.text(held[s]);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CreativeModel, testing::Values(1u, 2u, 3u, 4u),
                         [](const testing::TestParamInfo<uint32_t>& i) { return "Seed" + std::to_string(i.param); });

}  // namespace
