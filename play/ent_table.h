// ent_table: every entity the server knows, in one fixed table of 2048
// records shared by player entities (one per playing session) and dropped
// items, together with what entity code needs from the rest of the system:
// a copy of the registry view, the "item" and "player" entity-type ids, the
// twelve sink operations through which every entity change reaches clients,
// the loot rule and the gameplay random generator.
//
// The table lives inside the server record and is built once by its
// constructor, with sinks that do nothing and the same-name loot rule; the
// host installs the protocol's encoders and loot rule right after. The table
// never sends anything itself: entity logic only calls the sinks.
//
// A record goes empty -> live (taken at the lowest free index) -> removed
// (flagged) -> released (emptied) by the end of the same entities phase.
// Items may hold at most `item_cap` records: as many records as the server
// admits players (max-players) are always kept free of items, so every
// player gets his entity however many items lie around. When the items'
// share is full, the drop code makes room by removing the oldest item
// (table_oldest_item). Lookups walk the live records in index order
// 0..2047: a bit per record tells which are live (and another which hold a
// player), so a scan costs a word per 64 records plus the live ones, and an
// idle table costs next to nothing. Records are taken and released only
// through table_alloc, table_alloc_item, table_alloc_player and
// table_release, which keep those bits; a record made live by hand is not
// seen by the scans. No entity work allocates. Server thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "play/item_tag.h"
#include "protocol/mc_registry.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace ent_table {

constexpr int32_t kEntities = 2048;
constexpr int32_t kMostPlayers = 32;  // the records a table keeps for players unless told fewer
constexpr uint64_t kRngSeed = 0x0139408DCBBF7A44ull;
constexpr int32_t kWords = kEntities / 64;  // words of a bit-per-record set

enum Kind : int32_t { kNone = 0, kPlayer = 1, kItem = 2 };

// One entity. The empty record has every field zero or false except owner,
// which is -1.
struct Entity {
  uint8_t live = 0;
  int32_t eid = 0;
  int32_t kind = kNone;
  int32_t type_id = 0;
  int32_t owner = -1;  // player entity: the session index it mirrors
  uint64_t uuid_hi = 0, uuid_lo = 0;
  double x = 0.0, y = 0.0, z = 0.0;
  double vx = 0.0, vy = 0.0, vz = 0.0;  // blocks per tick; players keep 0
  float yaw = 0.0f, pitch = 0.0f;
  uint8_t on_ground = 0;
  int32_t age = 0;           // ticks lived
  int32_t pickup_delay = 0;  // ticks before an item can be picked up
  int32_t item = 0;          // item entity: item id and stack count
  int32_t count = 0;
  uint32_t viewers = 0;      // bit i: session i has been sent the spawn
  double sent_x = 0.0, sent_y = 0.0, sent_z = 0.0;  // last announced
  float sent_yaw = 0.0f, sent_pitch = 0.0f;
  uint8_t sent_on_ground = 0;
  uint8_t removed = 0;       // released at the end of this entities phase
};

using Server = sv_core::Server;
using Session = sv_state::Session;

// The twelve entity operations, in slot order. Each receives the server and
// the receiving session first and returns nothing.
struct Sinks {
  void (*spawn)(Server&, Session& to, const Entity& e);
  void (*destroy)(Server&, Session& to, int32_t eid);
  void (*teleport)(Server&, Session& to, const Entity& e);
  // Deltas in 1/4096 block.
  void (*rel_move)(Server&, Session& to, const Entity& e, int32_t dx, int32_t dy, int32_t dz);
  void (*rel_move_look)(Server&, Session& to, const Entity& e, int32_t dx, int32_t dy, int32_t dz);
  void (*head)(Server&, Session& to, const Entity& e);
  // The receiving session is the player whose hotbar slot changed; the tag
  // is the slot's (borrowed for the call).
  void (*inv_slot)(Server&, Session& to, int32_t window_slot, int32_t item, int32_t count,
                   const item_tag::Tag& tag);
  void (*velocity)(Server&, Session& to, const Entity& e);
  void (*metadata)(Server&, Session& to, const Entity& e);
  void (*collect)(Server&, Session& to, int32_t collected, int32_t collector, int32_t count);
  // A tab-list entry for the player entity e mirroring session owner.
  void (*player_add)(Server&, Session& to, const Session& owner, const Entity& e);
  void (*player_remove)(Server&, Session& to, const Entity& e);
};

// (registry view, block index) -> item id the block drops; 0 or less: none.
using Loot = int32_t (*)(const mc_registry::Registry& registry, int32_t block);

struct Table {
  Entity* records = nullptr;  // kEntities records, owned (std::calloc block)
  uint64_t stride = sizeof(Entity);
  uint64_t live_count = 0;
  uint64_t item_count = 0;                 // live records of kind item
  uint64_t item_cap = kEntities - kMostPlayers;  // the items' share of the records
  uint64_t live_bits[kWords] = {};         // bit r of word r / 64: record r is live
  uint64_t player_bits[kWords] = {};       // the same for live records of kind player
  uint64_t* solid = nullptr;               // bit s: state s is of a block flagged solid, owned
  int32_t solid_states = 0;                // states the bits cover (the registry's state count)
  mc_registry::Registry registry{};
  Sinks sinks{};
  int32_t item_type = -1;
  int32_t player_type = -1;
  uint64_t rng = kRngSeed;
  Loot loot = nullptr;
};

// Builds the table in place: 2048 empty records, `players` of them (0..2048,
// clamped) kept free of items, the registry view copied, the two type ids
// looked up, a bit per block state telling whether its block is solid, no-op
// sinks, the seed and the same-name loot rule. False when the records block
// cannot be allocated (the table is then usable but has no records: every
// take yields none); without memory for the state bits, state_solid asks
// the registry instead.
bool table_new(Table& t, const mc_registry::Registry& registry, int32_t players = kMostPlayers);
// Releases the records block and the state bits (the server record's free
// routine calls it).
void table_free(Table& t);

void entity_empty(Entity& e);
// Id field of the first entity type named exactly `name` (no namespace);
// -1 when none.
int32_t type_of_name(const mc_registry::Registry& r, std::string_view name);
// Every slot an operation that ignores its arguments.
void wire_ops_none(Sinks& s);
// The item named like the block; -1 when none or the block index is not a
// registry block.
int32_t loot_same_name(const mc_registry::Registry& r, int32_t block);

void nop_spawn(Server&, Session&, const Entity&);
void nop_destroy(Server&, Session&, int32_t);
void nop_move(Server&, Session&, const Entity&, int32_t, int32_t, int32_t);
void nop_slot(Server&, Session&, int32_t, int32_t, int32_t, const item_tag::Tag&);
void nop_collect(Server&, Session&, int32_t, int32_t, int32_t);
void nop_player_add(Server&, Session&, const Session&, const Entity&);

// Record at index 0..2047 (not checked).
Entity& table_at(Table& t, int32_t index);
// The first record that is not live, emptied, made live and counted; null
// when all 2048 are live (or there are no records).
Entity* table_alloc(Table& t);
// table_alloc for a new item: the record comes back of kind item and is
// counted as one; null when the items' share is full or no record is free.
Entity* table_alloc_item(Table& t);
// table_alloc for a new player entity: the record comes back of kind player
// and is found by table_next_player; null when no record is free.
Entity* table_alloc_player(Table& t);
// Uncounts a live record (and a live item as an item) and empties it; a
// record that is not live is only emptied.
void table_release(Table& t, Entity& e);
// The live item not flagged removed that has lain longest (greatest age,
// the lowest index among equals); null when there is none.
Entity* table_oldest_item(Table& t);
// First live record with that entity id; null when none.
Entity* table_find_eid(Table& t, int32_t eid);
uint64_t table_count(const Table& t);
// Index of the first live record (of kind player) at or after `from`;
// kEntities when there is none. Walk the table with
//   for (r = table_next_live(t, 0); r < kEntities; r = table_next_live(t, r + 1))
// which visits records in index order and sees records taken or released
// during the walk as a plain index scan would.
int32_t table_next_live(const Table& t, int32_t from);
int32_t table_next_player(const Table& t, int32_t from);

// The state's block has the registry's solid flag; false for a negative
// state or one that names no block. One bit read.
bool state_solid(const Table& t, int32_t state);

// xorshift64 step (<<13, >>7, <<17); the new state is the value.
uint64_t rng_next(Table& t);
// One step as a double in [0, 1): the top 53 bits / 2^53.
double rng_unit(Table& t);

}  // namespace ent_table
