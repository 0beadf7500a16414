// dd_cfg: loading server.properties and building the settings record.
//
// load_properties reads server.properties from the base directory, appends
// the built-in defaults it lacks and writes it back (atomically) only when it
// was missing or had to be completed. config_from_props then reads twelve of
// its keys into sv_state::Config; the others are written but never read.
// Settings are never silently guessed: a value that cannot be parsed is
// named in a WARN line, and a port out of range or a malformed server-ip
// stops the start with an ERROR line rather than listening somewhere nobody
// asked for. Runs on the main thread at start-up only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/dd_props.h"
#include "server/dd_state.h"
#include "server/sv_state.h"

namespace dd_cfg {

// Loads, completes and writes back <base>/server.properties into props.
// A missing file is generated from the defaults. False (with an ERROR line)
// only when the file exists but cannot be read: the caller must then stop
// without touching it. A failed write is a WARN line; start-up goes on with
// the text in memory.
bool load_properties(const dd_state::Dedi& d, dd_props::Props& props);

// Reads the twelve keys into cfg (which the caller filled with
// sv_state::config_default), the port and the level name, and sets the op
// level and enforce-whitelist flag of the process-wide shell record. False
// (with an ERROR line) when server-port is outside 0..65535 or server-ip is
// not empty and not a dotted IPv4 address; the outputs are then partly set.
bool config_from_props(const dd_props::Props& props, sv_state::Config& cfg, uint16_t& port,
                       std::string& level_name);

// 0 survival, 1 creative, 2 adventure, 3 spectator (names ASCII
// case-insensitive, or the digits 0..3), -1 when invalid.
int32_t gamemode_of(std::string_view t);

struct Ip {
  bool ok;
  uint32_t addr;  // first octet most significant; 0 = any address
};
// An empty (or blank) text is ok and means any address; otherwise exactly
// four dot-separated pieces 0..255 are needed.
Ip ip_parse(std::string_view t);
// The address of ip_parse, 0 when invalid.
uint32_t ip_of(std::string_view t);
// A piece of a dotted address: 0..255 after trimming.
bool octet(std::string_view t, uint8_t& out);

// Points the configuration's operator-list and whitelist views at the
// process-wide shell record's list buffers; call again after every change
// of a list, since a buffer may move when it grows.
void sync_lists(sv_state::Config& cfg);

}  // namespace dd_cfg
