// mc_version: the version record through which game code reaches everything
// that depends on the protocol version.
//
// Code names a packet by its semantic index (SemId, fixed across versions)
// and asks the record for the wire id of that index, and, through the
// record's four operations, for a packet's name and schema program by
// (state, direction, wire id) and for the version's registry view. The
// record is a plain value, built once (mc_versions::version_by_protocol)
// and copied freely; every pointer in it points into constant data.
//
// The per-version modules (protocol/versions/mc_proto_vNNN) look packets up
// in their schema blob through mc_schema's table readers; this module holds
// the two small table helpers they share and the record builder.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/mc_registry.h"
#include "protocol/mc_schema.h"

namespace mc_version {

constexpr int32_t kSemIdCount = 128;

// Protocol states and directions.
constexpr int32_t kStateHandshake = 0;
constexpr int32_t kStateStatus = 1;
constexpr int32_t kStateLogin = 2;
constexpr int32_t kStatePlay = 3;
constexpr int32_t kStateConfiguration = 4;
constexpr int32_t kToServer = 0;
constexpr int32_t kToClient = 1;

// Feature flag bit 0: the login sends the compression packet before success.
constexpr uint64_t kFlagCompress = 0x1;

// The fixed semantic packet index. Named state_direction_packet after the
// 1.20.1 name; 34 and 87 are the same wire packet from protocol 759 on.
// Index 127 is never assigned.
enum class SemId : int32_t {
  handshake_toServer_set_protocol = 0,
  status_toServer_ping_start = 1,
  status_toServer_ping = 2,
  status_toClient_server_info = 3,
  status_toClient_ping = 4,
  login_toServer_login_start = 5,
  login_toServer_encryption_begin = 6,
  login_toServer_login_plugin_response = 7,
  login_toServer_login_acknowledged = 8,
  login_toClient_disconnect = 9,
  login_toClient_encryption_begin = 10,
  login_toClient_success = 11,
  login_toClient_compress = 12,
  login_toClient_login_plugin_request = 13,
  configuration_toServer_settings = 14,
  configuration_toServer_finish_configuration = 15,
  configuration_toServer_keep_alive = 16,
  configuration_toServer_custom_payload = 17,
  configuration_toClient_finish_configuration = 18,
  configuration_toClient_keep_alive = 19,
  configuration_toClient_registry_data = 20,
  play_toClient_keep_alive = 21,
  play_toClient_login = 22,
  play_toClient_respawn = 23,
  play_toClient_position = 24,
  play_toClient_map_chunk = 25,
  play_toClient_map_chunk_bulk = 26,
  play_toClient_unload_chunk = 27,
  play_toClient_update_light = 28,
  play_toClient_update_view_position = 29,
  play_toClient_block_change = 30,
  play_toClient_multi_block_change = 31,
  play_toClient_tile_entity_data = 32,
  play_toClient_kick_disconnect = 33,
  play_toClient_chat = 34,
  play_toClient_chunk_batch_start = 35,
  play_toClient_chunk_batch_finished = 36,
  play_toClient_start_configuration = 37,
  play_toServer_teleport_confirm = 38,
  play_toServer_keep_alive = 39,
  play_toServer_settings = 40,
  play_toServer_position = 41,
  play_toServer_position_look = 42,
  play_toServer_look = 43,
  play_toServer_custom_payload = 44,
  play_toServer_chat_message = 45,
  play_toServer_chunk_batch_received = 46,
  play_toServer_configuration_acknowledged = 47,
  configuration_toClient_select_known_packs = 48,
  configuration_toServer_select_known_packs = 49,
  play_toClient_spawn_entity = 50,
  play_toClient_spawn_entity_living = 51,
  play_toClient_named_entity_spawn = 52,
  play_toClient_entity_teleport = 53,
  play_toClient_rel_entity_move = 54,
  play_toClient_entity_move_look = 55,
  play_toClient_entity_look = 56,
  play_toClient_entity_destroy = 57,
  play_toClient_entity_velocity = 58,
  play_toClient_sync_entity_position = 59,
  play_toClient_player_info = 60,
  play_toClient_player_remove = 61,
  play_toClient_sound_effect = 62,
  play_toClient_named_sound_effect = 63,
  play_toClient_entity_sound_effect = 64,
  play_toClient_stop_sound = 65,
  play_toClient_world_event = 66,
  play_toServer_block_dig = 67,
  play_toServer_block_place = 68,
  play_toServer_use_item = 69,
  play_toServer_held_item_slot = 70,
  play_toServer_arm_animation = 71,
  play_toClient_update_time = 72,
  play_toClient_window_items = 73,
  play_toClient_set_slot = 74,
  play_toServer_set_creative_slot = 75,
  play_toClient_entity_effect = 76,
  play_toClient_remove_entity_effect = 77,
  play_toClient_set_cursor_item = 78,
  play_toClient_open_window = 79,
  play_toClient_close_window = 80,
  play_toServer_close_window = 81,
  play_toServer_window_click = 82,
  play_toServer_entity_action = 83,
  play_toServer_player_input = 84,
  play_toServer_player_loaded = 85,
  play_toClient_system_chat = 86,
  play_toClient_player_chat = 87,
  play_toClient_profileless_chat = 88,
  play_toClient_action_bar = 89,
  play_toClient_update_health = 90,
  play_toClient_experience = 91,
  play_toClient_death_combat_event = 92,
  play_toClient_game_state_change = 93,
  play_toClient_entity_status = 94,
  play_toServer_chat_command = 95,
  play_toServer_client_command = 96,
  play_toServer_use_entity = 97,
  play_toClient_damage_event = 98,
  play_toClient_hurt_animation = 99,
  play_toClient_chunk_biomes = 100,
  play_toClient_set_title_text = 101,
  play_toClient_set_title_subtitle = 102,
  play_toClient_set_title_time = 103,
  play_toClient_clear_titles = 104,
  play_toClient_boss_bar = 105,
  play_toClient_scoreboard_display_objective = 106,
  play_toClient_scoreboard_objective = 107,
  play_toClient_scoreboard_score = 108,
  play_toClient_tab_complete = 109,
  play_toServer_tab_complete = 110,
  play_toClient_playerlist_header = 111,
  play_toClient_craft_progress_bar = 112,
  play_toClient_trade_list = 113,
  play_toClient_open_horse_window = 114,
  play_toServer_enchant_item = 115,
  play_toServer_name_item = 116,
  play_toServer_select_trade = 117,
  play_toClient_block_break_animation = 118,
  play_toClient_spawn_position = 119,
  play_toClient_abilities = 120,
  play_toServer_flying = 121,
  play_toClient_acknowledge_player_digging = 122,
  play_toClient_declare_commands = 123,
  play_toClient_entity_metadata = 124,
  play_toClient_collect = 125,
  play_toClient_entity_head_rotation = 126,
};

using PacketIdLimitFn = int32_t (*)(int32_t state, int32_t direction);
// Returns a pointer to the NUL-ended name (or the program), null for none.
using PacketNameFn = const char* (*)(int32_t state, int32_t direction, int32_t id);
using PacketSchemaFn = const uint8_t* (*)(int32_t state, int32_t direction, int32_t id);
// Fills the view with the version's registry data and returns it.
using RegistryFn = mc_registry::Registry& (*)(mc_registry::Registry& out);

struct VersionOps {
  PacketIdLimitFn packet_id_limit;
  PacketNameFn packet_name;
  PacketSchemaFn packet_schema;
  RegistryFn registry;
};

struct Version {
  int32_t protocol;
  uint64_t flags;
  int32_t generation;
  std::string_view name;  // points at the text stored after the schema blob
  int32_t wire_ids[kSemIdCount];  // -1: the version has no such packet
  VersionOps ops;
};

// Default operations of an empty record.
int32_t no_limit(int32_t state, int32_t direction);  // always 0
// Always null; serves as both packet name and packet schema.
const char* no_name(int32_t state, int32_t direction, int32_t id);
// Fills an invalid, empty view (opens no blob).
mc_registry::Registry& no_registry(mc_registry::Registry& out);

// Writes the default record into `out` (protocol 0, flags 0, generation 0,
// empty name, every wire id -1, the default operations) and returns it.
Version& version_empty(Version& out);
// True when flags AND mask is not 0.
bool version_has(const Version& v, uint64_t mask);
// The wire id stored for the index; no range check (callers pass 0..127).
int32_t version_pid(const Version& v, int32_t sem);

// ---- shared by the per-version modules

// Entry count of the (state, direction) table of the blob; 0 for a state or
// direction out of range.
int32_t table_limit(const mc_schema::Blob& blob, int32_t state, int32_t direction);
// The 21-bit offset in half k (0 name, 1 program) of the entry at byte
// offset `entry`; 0 when the entry or k lies outside the blob.
uint32_t entry_field(const mc_schema::Blob& blob, uint32_t entry, int32_t k);

// One version's constants and table entry points, generated per version,
// from which version_build makes its record.
struct VersionTables {
  int32_t protocol;
  uint64_t flags;
  int32_t generation;
  std::string_view name;
  const int32_t* wire_ids;  // kSemIdCount entries; index 127 is ignored
  VersionOps ops;
};

// Builds the record in a local copy (default record, then the constants)
// and copies it over `out`; returns `out`.
Version& version_build(Version& out, const VersionTables& tables);

}  // namespace mc_version
