// sv_state: the shared records of a running server.
//
// Config is the server's settings record. The shell fills it at start from
// server.properties and hands a copy to the server record; every subsystem
// reads it from there. The MOTD is owned by the record (a copy of the
// property's bytes); the operator-list and whitelist views never own their
// bytes: the shell points them at its own list buffers and refreshes them
// after every change of a list (dd_cfg::sync_lists), because a buffer may
// move when it grows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sv_state {

struct Config {
  int32_t view_distance = 8;             // radius in chunks, 2..32
  int32_t max_players = 20;              // 1..32
  int32_t game_mode = 1;                 // 0 survival, 1 creative, 2 adventure, 3 spectator
  int32_t compression_threshold = 256;   // negative: compression off
  int64_t keepalive_interval_ms = 15000;
  int64_t keepalive_timeout_ms = 30000;
  int32_t columns_per_tick = 10;
  std::string motd = "A Kolm Minecraft Server";
  uint32_t bind_address = 0x7F000001;    // first octet most significant; 0 = any
  std::string_view ops_list = "*";       // name:level entries separated by ","
  uint8_t whitelist_on = 0;
  std::string_view whitelist = {};       // names separated by ","
  uint8_t quiet = 0;                     // set: play does not print its own join line
};

// A record holding every default setting.
inline Config config_default() { return Config{}; }

}  // namespace sv_state
