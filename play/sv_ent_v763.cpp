// The 1.20.1 entity encoders: one values text per packet, sent in play
// state through the packet schema.
#include "play/sv_ent_v763.h"

#include <cmath>
#include <cstring>

#include "play/ent_track.h"
#include "play/sv_fx_v763.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_ent_v763 {

namespace {

using mc_version::SemId;

// Turns entities, inventory slots and tab-list entries into named packet fields and sends them to
// one session. ops_v763 hands twelve encoders to the entity table; cursor_empty and player_mode
// stay outside that record. An encoder fills a fresh Vals, often through shared helpers such as
// put_slot and put_velocity, and passes it to send with the packet's id. The field paths have to
// match the packet schema, since the values are found by name. Separately, the loot rule maps a
// block to its drop by registry name.
constexpr double kVelScale = 8000.0;
constexpr int32_t kVelMax = 32767;
constexpr int32_t kItemMetaKey = 8;   // the item stack of an item entity
constexpr int32_t kItemMetaType = 7;  // metadata type: item stack
constexpr uint8_t kEmptyNbt[1] = {0};
// Leaves ample room: the longest key built here, metadata[0].value.itemCount, takes 27 characters.
constexpr size_t kKeyMax = 64;

// "<prefix>.<field>" in a fixed buffer; prefixes here are short constants.
std::string_view sub_key(char (&buf)[kKeyMax], std::string_view prefix, std::string_view field) {
  // Text that doesn't fit is cut at 63 characters instead of running past the buffer. The returned
  // view points into buf, so the next call with the same buffer overwrites it.
  size_t n = 0;
  for (char c : prefix) if (n + 1 < kKeyMax) buf[n++] = c;
  if (n + 1 < kKeyMax) buf[n++] = '.';
  for (char c : field) if (n + 1 < kKeyMax) buf[n++] = c;
  return std::string_view(buf, n);
}

void put_uuid(mc_encode::Vals& v, std::string_view key, const Entity& e) {
  mc_encode::vals_uuid(v, key, e.uuid_hi, e.uuid_lo);
}

// Shared by spawn and velocity, so both packets scale and clamp alike.
void put_velocity(mc_encode::Vals& v, const Entity& e) {
  mc_encode::vals_i64(v, "velocity.x", clamp_vel(e.vx));
  mc_encode::vals_i64(v, "velocity.y", clamp_vel(e.vy));
  mc_encode::vals_i64(v, "velocity.z", clamp_vel(e.vz));
}

void send(Server& s, Session& to, SemId sem, mc_encode::Vals& v) {
  sv_fx_v763::send_play(s, to, sem, v);
}

// Writes the deltas as given, without scaling or range checks; the caller must supply them in the
// packet's units.
void move_vals(mc_encode::Vals& v, const Entity& e, int32_t dx, int32_t dy, int32_t dz) {
  mc_encode::vals_i64(v, "entityId", e.eid);
  mc_encode::vals_i64(v, "dX", dx);
  mc_encode::vals_i64(v, "dY", dy);
  mc_encode::vals_i64(v, "dZ", dz);
}

}  // namespace

ent_table::Sinks& ops_v763(ent_table::Sinks& sinks) {
  // The sinks are matched by position, not by name. Several encoders share a signature, so
  // swapping spawn and teleport, for example, would still compile but send the wrong packets.
  sinks = ent_table::Sinks{spawn,   destroy,  teleport, rel_move, rel_move_look, head,
                           inv_slot, velocity, metadata, collect,  player_add,    player_remove};
  return sinks;
}

bool name_is(const mc_registry::Registry& r, int32_t block, std::string_view name) {
  // The index has to be checked before the registry is asked for the name.
  if (r.blob == nullptr || block < 0 || block >= r.block_count) return false;
  size_t len = 0;
  const char* p = mc_registry::reg_block_name(r, block, len);
  // Compares whole names with their lengths, so grass does not match grass_block.
  return std::string_view(p, len) == name;
}

int32_t item_named(const mc_registry::Registry& r, std::string_view name) {
  return mc_registry::reg_item_by_name(r, name);
}

int32_t loot_v763(const mc_registry::Registry& r, int32_t block) {
  struct Rule {
    std::string_view block;
    std::string_view item;  // empty: no drop
  };
  // Exceptions to the same-name rule. A block not listed here falls through to loot_same_name.
  static constexpr Rule kRules[] = {
      {"stone", "cobblestone"}, {"grass_block", "dirt"}, {"bedrock", ""},
      {"glass", ""},            {"grass", ""},           {"tall_grass", ""},
  };
  // name_is makes the same checks, but its false would just skip the rules and let a bad index
  // reach loot_same_name.
  if (r.blob == nullptr || block < 0 || block >= r.block_count) return -1;
  for (const Rule& rule : kRules) {
    if (!name_is(r, block, rule.block)) continue;
    // A match ends the search even without a drop: stone looks up cobblestone, while glass gives
    // -1 and doesn't go on to the same-name rule.
    return rule.item.empty() ? -1 : item_named(r, rule.item);
  }
  return ent_table::loot_same_name(r, block);
}

// One key buffer serves all the fields, so a key is valid just for the call it is built in.
void put_slot(mc_encode::Vals& v, std::string_view prefix, int32_t item, int32_t count, const item_tag::Tag* tag) {
  char key[kKeyMax];
  if (item <= 0 || count <= 0) {
    mc_encode::vals_bool(v, sub_key(key, prefix, "present"), false);
    // An empty stack ends after present; the item fields belong to a present stack.
    return;
  }
  mc_encode::vals_bool(v, sub_key(key, prefix, "present"), true);
  mc_encode::vals_i64(v, sub_key(key, prefix, "itemId"), item);
  mc_encode::vals_i64(v, sub_key(key, prefix, "itemCount"), count);
  // Stays 0 when tag is null, so a missing tag and an empty one both take the fallback below.
  uint64_t len = 0;
  const uint8_t* nbt = tag != nullptr ? item_tag::tag_wire(*tag, len) : nullptr;
  if (len != 0) {
    mc_encode::vals_bin(v, sub_key(key, prefix, "nbtData"), nbt, len);
  } else {
    mc_encode::vals_hex(v, sub_key(key, prefix, "nbtData"), kEmptyNbt, sizeof kEmptyNbt);
  }
}

int32_t signed_angle(float deg) {
  // Same byte, read as signed: 127 stays 127, while 200 becomes 200 - 256 = -56.
  const int32_t b = ent_track::enc_angle(deg);
  return b > 127 ? b - 256 : b;
}

int32_t clamp_vel(double v) {
  // NaN fails both comparisons below and would reach the integer cast, where the result is
  // undefined. Infinities need no such test, as the clamps catch them.
  if (std::isnan(v)) return 0;
  double x = v * kVelScale;
  if (x > kVelMax) x = kVelMax;
  if (x < -kVelMax) x = -kVelMax;
  // After clamping the value fits: 0.5 gives 4000, 10 gives 80000 and is cut to 32767, and -0.0001
  // gives -0.8, which truncates to 0.
  return static_cast<int32_t>(x);
}

// The two spawn packets name their UUID field differently; spawn picks the path here and the
// packet by the same kind test.
std::string_view if_player_uuid_path(int32_t kind) {
  return kind == ent_table::kPlayer ? "playerUUID" : "objectUUID";
}

Server& srv_of(Server& s) { return s; }
Session& sess_of(Session& s) { return s; }

void spawn(Server& s, Session& to, const Entity& e) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "entityId", e.eid);
  put_uuid(v, if_player_uuid_path(e.kind), e);
  // Takes the sent_ position, where teleport takes the current one. The client adds later relative
  // moves to the position given here.
  mc_encode::vals_f64(v, "x", e.sent_x);
  mc_encode::vals_f64(v, "y", e.sent_y);
  mc_encode::vals_f64(v, "z", e.sent_z);
  // Players have their own spawn packet in this protocol, without type, head pitch, object data or
  // velocity. The client finds the player's profile by UUID in its tab list, so player_add has to
  // reach it first.
  if (e.kind == ent_table::kPlayer) {
    mc_encode::vals_i64(v, "yaw", signed_angle(e.sent_yaw));
    mc_encode::vals_i64(v, "pitch", signed_angle(e.sent_pitch));
    send(s, to, SemId::play_toClient_named_entity_spawn, v);
    return;
  }
  mc_encode::vals_i64(v, "type", e.type_id);
  mc_encode::vals_i64(v, "pitch", signed_angle(e.sent_pitch));
  mc_encode::vals_i64(v, "yaw", signed_angle(e.sent_yaw));
  mc_encode::vals_i64(v, "headPitch", 0);
  mc_encode::vals_i64(v, "objectData", 0);
  put_velocity(v, e);
  send(s, to, SemId::play_toClient_spawn_entity, v);
}

void destroy(Server& s, Session& to, int32_t eid) {
  mc_encode::Vals v;
  // Gives the array's length, here one; the element follows under its index.
  mc_encode::vals_raw(v, "entityIds", "#1");
  mc_encode::vals_i64(v, "entityIds[0]", eid);
  send(s, to, SemId::play_toClient_entity_destroy, v);
}

// Sends the current absolute position and angles, so the result doesn't depend on what the client
// had before.
void teleport(Server& s, Session& to, const Entity& e) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "entityId", e.eid);
  mc_encode::vals_f64(v, "x", e.x);
  mc_encode::vals_f64(v, "y", e.y);
  mc_encode::vals_f64(v, "z", e.z);
  mc_encode::vals_i64(v, "yaw", signed_angle(e.yaw));
  mc_encode::vals_i64(v, "pitch", signed_angle(e.pitch));
  mc_encode::vals_bool(v, "onGround", e.on_ground != 0);
  send(s, to, SemId::play_toClient_entity_teleport, v);
}

void rel_move(Server& s, Session& to, const Entity& e, int32_t dx, int32_t dy, int32_t dz) {
  mc_encode::Vals v;
  // Carries no angles; a turn made along with the move needs rel_move_look.
  move_vals(v, e, dx, dy, dz);
  mc_encode::vals_bool(v, "onGround", e.on_ground != 0);
  send(s, to, SemId::play_toClient_rel_entity_move, v);
}

void rel_move_look(Server& s, Session& to, const Entity& e, int32_t dx, int32_t dy, int32_t dz) {
  mc_encode::Vals v;
  move_vals(v, e, dx, dy, dz);
  mc_encode::vals_i64(v, "yaw", signed_angle(e.yaw));
  mc_encode::vals_i64(v, "pitch", signed_angle(e.pitch));
  mc_encode::vals_bool(v, "onGround", e.on_ground != 0);
  send(s, to, SemId::play_toClient_entity_move_look, v);
}

void head(Server& s, Session& to, const Entity& e) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "entityId", e.eid);
  // The entity's one yaw serves for the head as well. The move and teleport packets set the body's
  // yaw, so the head needs this packet to follow.
  mc_encode::vals_i64(v, "headYaw", signed_angle(e.yaw));
  send(s, to, SemId::play_toClient_entity_head_rotation, v);
}

void inv_slot_vals(mc_encode::Vals& v, int32_t window_slot, int32_t item, int32_t count, const item_tag::Tag& tag) {
  // Window 0 is the player's own inventory, and window_slot counts in that window's numbering.
  mc_encode::vals_i64(v, "windowId", 0);
  mc_encode::vals_i64(v, "stateId", 0);
  mc_encode::vals_i64(v, "slot", window_slot);
  put_slot(v, "item", item, count, &tag);
}

void inv_slot(Server& s, Session& to, int32_t window_slot, int32_t item, int32_t count,
              const item_tag::Tag& tag) {
  mc_encode::Vals v;
  inv_slot_vals(v, window_slot, item, count, tag);
  send(s, to, SemId::play_toClient_set_slot, v);
}

void cursor_vals(mc_encode::Vals& v) {
  // Window -1 with slot -1 addresses the stack held by the cursor.
  mc_encode::vals_i64(v, "windowId", -1);
  mc_encode::vals_i64(v, "stateId", 0);
  mc_encode::vals_i64(v, "slot", -1);
  // Item 0 with count 0 takes put_slot's empty branch, so present=false is all that is written for
  // the stack.
  put_slot(v, "item", 0, 0);
}

void cursor_empty(Server& s, Session& to) {
  mc_encode::Vals v;
  cursor_vals(v);
  send(s, to, SemId::play_toClient_set_slot, v);
}

void velocity(Server& s, Session& to, const Entity& e) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "entityId", e.eid);
  put_velocity(v, e);
  send(s, to, SemId::play_toClient_entity_velocity, v);
}

// Meant for item entities: the key and type used here describe an item stack, and another kind of
// entity can give the same key another meaning.
void metadata(Server& s, Session& to, const Entity& e) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "entityId", e.eid);
  mc_encode::vals_i64(v, "metadata[0].key", kItemMetaKey);
  mc_encode::vals_i64(v, "metadata[0].type", kItemMetaType);
  // Passes no tag, so a present stack goes out with the empty NBT.
  put_slot(v, "metadata[0].value", e.item, e.count);
  send(s, to, SemId::play_toClient_entity_metadata, v);
}

void collect(Server& s, Session& to, int32_t collected, int32_t collector, int32_t count) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "collectedEntityId", collected);
  mc_encode::vals_i64(v, "collectorEntityId", collector);
  mc_encode::vals_i64(v, "pickupItemCount", count);
  send(s, to, SemId::play_toClient_collect, v);
}

void player_add(Server& s, Session& to, const Session& owner, const Entity& e) {
  mc_encode::Vals v;
  // The action flags decide which fields an entry carries. The four set here go with the profile,
  // game mode, listed and latency values below, so a flag and its fields must be changed together.
  mc_encode::vals_bool(v, "action.add_player", true);
  mc_encode::vals_bool(v, "action.update_game_mode", true);
  mc_encode::vals_bool(v, "action.update_listed", true);
  mc_encode::vals_bool(v, "action.update_latency", true);
  mc_encode::vals_raw(v, "data", "#1");
  // The UUID comes from the entity, but the name and game mode from the session, so e must be the
  // owner's own entity.
  put_uuid(v, "data[0].uuid", e);
  mc_encode::vals_text(v, "data[0].player.name", sv_state::session_name(owner));
  // An empty array: the profile is sent without properties.
  mc_encode::vals_raw(v, "data[0].player.properties", "#0");
  mc_encode::vals_i64(v, "data[0].gamemode", owner.game_mode);
  mc_encode::vals_i64(v, "data[0].listed", 1);
  mc_encode::vals_i64(v, "data[0].latency", 0);
  send(s, to, SemId::play_toClient_player_info, v);
}

void player_mode(Server& s, Session& to, const Session& owner) {
  mc_encode::Vals v;
  // With this one flag set, the entry holds just the UUID and the game mode. The UUID comes from
  // the session, so no entity is needed.
  mc_encode::vals_bool(v, "action.update_game_mode", true);
  mc_encode::vals_raw(v, "data", "#1");
  mc_encode::vals_uuid(v, "data[0].uuid", owner.uuid_hi, owner.uuid_lo);
  mc_encode::vals_i64(v, "data[0].gamemode", owner.game_mode);
  send(s, to, SemId::play_toClient_player_info, v);
}

void player_remove(Server& s, Session& to, const Entity& e) {
  mc_encode::Vals v;
  mc_encode::vals_raw(v, "players", "#1");
  // The elements are bare UUIDs, so the path ends at the index. This takes the player off the tab
  // list; removing the entity itself is destroy's job.
  put_uuid(v, "players[0]", e);
  send(s, to, SemId::play_toClient_player_remove, v);
}

}  // namespace sv_ent_v763
