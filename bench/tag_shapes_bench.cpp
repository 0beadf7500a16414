// What the server thread spends on a 32 KiB item tag at each door that
// walks one, for each shape of tag, beside what the door charges the
// player's budget: the figures behind sv_intake's per-entry charge. One
// creative player sits on a socket pair (compression at the default
// threshold, his frames compressed as a client compresses them); each
// iteration he sends one packet, and the timing covers the server's passes
// over it as sv_core::phase_net_in runs them each tick: the frame read and
// inflated, the packet's fields decoded, what the handler does, and the
// answer (encoded, checked, compressed, written). His budget is full before
// each pass; a packet that leaves it in debt is answered by the next pass,
// as by the tick that finds the debt paid back. What the passes took from
// the budget is the door's charge.
//
// The doors (rows <door>/<shape>):
//  - hotbar_set: a creative set of a hotbar slot (the next one each time)
//    to a stone with the tag: decoded, checked and held, answered with
//    set_slot carrying it.
//  - refused_set: the same with a text the game's reader refuses at the
//    tag's end (FF): decoded and checked, refused, answered with the slot
//    as held (empty).
//  - main_set: the same into a main inventory slot.
//  - click: a window_click while the hotbar holds nine stones with the tag:
//    answered, one set_slot a slot as the budget pays (nine such tags cost
//    more than a budget holds), over as many passes as that takes.
// The shapes: a list of empty compounds (every byte an entry, passed in
// runs by the walks); lists of compounds holding one entry, a byte
// ({"": 0b}), an empty compound ({"": {}}) or an empty string; lists of
// empty int arrays, of empty lists, of lists holding one empty list, of
// empty strings; a compound of byte entries with empty names; and one byte
// array (bytes, no entries) as the floor. Each is as long as a slot takes,
// or an element short of it. The shape no_tag is a stack without a tag: an
// ordinary creative set's cost.
//
// Reported per row: us (the server thread's time for one packet and its
// answer), entries (of one tag), charged (bytes of budget taken),
// ns_per_charged_byte, and tick_ms_32: what 32 players spending their whole
// budget (sv_intake::kBytesPerTick a tick) at that door cost the server
// thread a tick.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "play/item_tag.h"
#include "play_client.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_encode.h"
#include "protocol/sv_intake.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "tests/server/sv_test_record.h"
#include "world/nbt.h"

namespace {

using mc_version::SemId;

constexpr int32_t kCreative = 1;
constexpr int32_t kHotbarWindowSlot = 36;
constexpr int32_t kMainWindowSlot = 9;
constexpr int kHotbar = 9;
constexpr int kPasses = 16;  // a packet's read and answers take a few at most
constexpr uint64_t kListHead = 1 + 2 + 1 + 1 + 4;  // entry type, name "x", element type, count
// A string entry {"": FF}: what the game's reader refuses, at the tag's end.
const std::string kRefusedText("\x08\0\0\0\x01\xff", 6);

uint64_t now_ns() { return static_cast<uint64_t>(sv_core::now_ns()); }

enum class Door { hotbar_set, refused_set, main_set, click };

struct DoorRow {
  const char* name;
  Door door;
};
constexpr DoorRow kDoors[] = {
    {"hotbar_set", Door::hotbar_set},
    {"refused_set", Door::refused_set},
    {"main_set", Door::main_set},
    {"click", Door::click},
};

// A shape: a list named "x" of `element` (of type `et`) as many times as
// fit, or, for et 0, the compound's own entries `element` as many times;
// kNoTag: no tag at all.
constexpr uint8_t kNoTag = 0xff;
struct Shape {
  const char* name;
  uint8_t et;
  std::string element;
};
const Shape kShapes[] = {
    {"empty_compounds", nbt::kCompound, std::string(1, '\0')},
    {"one_byte_compounds", nbt::kCompound, std::string("\x01\0\0\0\0", 5)},
    {"one_compound_compounds", nbt::kCompound, std::string("\x0a\0\0\0\0", 5)},
    {"one_string_compounds", nbt::kCompound, std::string("\x08\0\0\0\0\0", 6)},
    {"empty_int_arrays", nbt::kIntArray, std::string(4, '\0')},
    {"empty_lists", nbt::kList, std::string(5, '\0')},
    {"lists_of_one_list", nbt::kList, std::string("\x09\0\0\0\x01\0\0\0\0\0", 10)},
    {"empty_strings", nbt::kString, std::string(2, '\0')},
    {"byte_entries", 0, std::string("\x01\0\0\0", 4)},
    {"byte_array", nbt::kByteArray, std::string()},
    {"no_tag", kNoTag, std::string()},
};

// The compound payload of the shape, item_tag::kMaxPayload bytes at most,
// `tail` (whole entries) before its end byte.
std::string payload(const Shape& shape, const std::string& tail) {
  if (shape.et == kNoTag) return tail.empty() ? std::string() : tail + std::string(1, '\0');
  const uint64_t room = item_tag::kMaxPayload - 1 - tail.size();
  bytes::Bytes b = bytes::bytes_new();
  if (shape.et == nbt::kByteArray) {
    const std::string data(room - (1 + 2 + 1 + 4), '\x5a');
    nbt::nbt_byte_array(b, "x", 1, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
  } else {
    const uint64_t n = (shape.et == 0 ? room : room - kListHead) / shape.element.size();
    if (shape.et != 0) nbt::nbt_c_list_open(b, "x", shape.et, static_cast<int32_t>(n));
    for (uint64_t i = 0; i < n; ++i) bytes::put_raw(b, shape.element.data(), shape.element.size());
  }
  bytes::put_raw(b, tail.data(), tail.size());
  nbt::nbt_end(b);
  std::string out(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return out;
}

// A frame as a client with compression on sends a packet below the
// threshold: length, data length 0, the packet.
std::string plain_frame(int32_t id, const std::string& body) {
  std::string inner(1, '\0');
  wire_client::put_varint(inner, id);
  inner += body;
  std::string frame;
  wire_client::put_varint(frame, static_cast<int32_t>(inner.size()));
  return frame + inner;
}

// One creative player on a socket pair, and the frames he sends in turn.
struct Bench {
  sv_core::Server* server = sv_test::new_record();
  play_client::Packets pk;
  int peer = -1;
  std::string frames[kHotbar];
  uint64_t entries = 0;
  bool no_tag = false;

  Bench(Door door, const Shape& shape) : no_tag(shape.et == kNoTag) {
    if (server == nullptr || !pk.load() || !connect()) return;
    sv_core::Server& s = *server;
    const std::string tag = payload(shape, door == Door::refused_set ? kRefusedText : std::string());
    item_tag::Tag t;
    uint64_t walked = 0;
    item_tag::tag_set(t, reinterpret_cast<const uint8_t*>(tag.data()), tag.size(), &walked);
    entries = walked;
    item_tag::tag_clear(t);
    mc_registry::Registry reg{};
    s.version.ops.registry(reg);
    const int32_t stone = mc_registry::reg_item_by_name(reg, "stone");
    if (door == Door::click) {
      click_frames(stone, tag);
      return;
    }
    const int32_t first = door == Door::main_set ? kMainWindowSlot : kHotbarWindowSlot;
    const int32_t id = pk.id(SemId::play_toServer_set_creative_slot);
    const std::string nbt = tag.empty() ? std::string(1, '\0') : std::string("\x0a\0\0", 3) + tag;
    for (int i = 0; i < kHotbar; ++i) {
      mc_encode::Vals v;
      mc_encode::vals_i64(v, "slot", first + i);
      mc_encode::vals_raw(v, "item.present", "true");
      mc_encode::vals_i64(v, "item.itemId", stone);
      mc_encode::vals_i64(v, "item.itemCount", 1);
      mc_encode::vals_bin(v, "item.nbtData", reinterpret_cast<const uint8_t*>(nbt.data()), nbt.size());
      const std::string body = play_client::encode(pk, SemId::play_toServer_set_creative_slot, v);
      if (!body.empty()) frames[i] = play_client::compressed_frame(id, body);
    }
  }
  ~Bench() {
    if (peer >= 0) ::close(peer);
    if (server != nullptr) sv_core::server_destroy(server);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  bool ready() const { return (entries != 0 || no_tag) && !frames[kHotbar - 1].empty(); }

  // The packet's frame written.
  bool send(uint64_t n) {
    const std::string& f = frames[n % kHotbar];
    return ::write(peer, f.data(), f.size()) == static_cast<ssize_t>(f.size());
  }

  // The server's read and answer passes, the budget full before each, until
  // nothing is owed: a set that left the budget in debt is answered by the
  // next pass, as by the next tick that finds the debt paid. The budget the
  // passes took.
  int64_t run() {
    sv_state::Session& p = server->sessions[0];
    int64_t charged = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
      p.intake = sv_intake::Intake{};
      sv_core::phase_net_in(*server);
      charged += sv_intake::kBurst - p.intake.level;
      if (!p.window_stale && p.inv.owed == 0 && !p.inv.cursor_owed) break;
    }
    return charged;
  }

  void drain() const {
    char buf[1 << 16];
    while (::read(peer, buf, sizeof buf) > 0) {
    }
  }

 private:
  bool connect() {
    sv_core::Server& s = *server;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return false;
    // A window answer of nine tags is written whole before it is drained.
    const int room = 4 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sv_state::Session& p = sv_test::put_player(s, 0, "Setter");
    mc_codec::Socket sock;
    sock.fd = fds[0];
    mc_codec::wire_open(p.wire, sock);
    mc_codec::wire_set_threshold(p.wire, s.config.compression_threshold);
    peer = fds[1];
    p.game_mode = kCreative;
    return true;
  }

  // The hotbar filled with stones holding the tag; every frame a click.
  void click_frames(int32_t stone, const std::string& tag) {
    sv_state::Session& p = server->sessions[0];
    for (int i = 0; i < kHotbar; ++i) {
      item_tag::Tag t;
      if (!tag.empty() &&
          item_tag::tag_set(t, reinterpret_cast<const uint8_t*>(tag.data()), tag.size()) != item_tag::kOk)
        return;
      sv_inventory::put(p.inv, sv_inventory::hotbar_slot(i), stone, 1, t);
    }
    const std::string body = play_client::click_body(pk);
    if (body.empty()) return;
    for (std::string& f : frames) f = plain_frame(pk.id(SemId::play_toServer_window_click), body);
  }
};

void run_door(benchmark::State& state, Door door, const Shape& shape) {
  Bench b(door, shape);
  if (!b.ready()) {
    state.SkipWithError("no record, or a frame did not encode");
    return;
  }
  uint64_t total_ns = 0, packets = 0;
  int64_t charged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.drain();
    if (!b.send(packets)) {
      state.SkipWithError("the frame did not fit the socket");
      return;
    }
    state.ResumeTiming();
    const uint64_t t0 = now_ns();
    charged += b.run();
    total_ns += now_ns() - t0;
    ++packets;
  }
  if (packets == 0 || charged <= 0 || b.server->sessions[0].closing) {
    state.SkipWithError("no packet was taken");
    return;
  }
  const double per_byte = static_cast<double>(total_ns) / static_cast<double>(charged);
  state.counters["us"] = static_cast<double>(total_ns) / 1e3 / static_cast<double>(packets);
  state.counters["entries"] = static_cast<double>(b.entries);
  state.counters["charged"] = static_cast<double>(charged) / static_cast<double>(packets);
  state.counters["ns_per_charged_byte"] = per_byte;
  state.counters["tick_ms_32"] = per_byte * static_cast<double>(sv_intake::kBytesPerTick) * 32 / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  for (const DoorRow& d : kDoors) {
    for (const Shape& shape : kShapes) {
      const std::string name = std::string(d.name) + "/" + shape.name;
      benchmark::RegisterBenchmark(name.c_str(), [door = d.door, &shape](benchmark::State& st) {
        run_door(st, door, shape);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
