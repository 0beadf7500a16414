// cmd_id: resource identifiers of the game's command syntax
// ("namespace:path"), read at the reader's cursor and normalized with the
// default namespace "minecraft".
#pragma once

#include <cstdint>

#include "command/argtype.h"
#include "command/exc.h"
#include "command/reader.h"

namespace cmd_id {

// Reads the run of identifier units at the cursor and returns a tag-7 value
// whose text is "namespace:path" built in the reader's arena (an empty run
// gives "minecraft:"). A namespace unit outside [0-9a-z_.-] or a path unit
// outside [0-9a-z_./-] (a second ':') fails with "Invalid ID" at the start,
// where the cursor goes back to; otherwise the cursor stays after the run.
bool parse_identifier(reader::Reader& r, argtype::Value& out, exc::Exc& err);

bool id_char(uint16_t u);       // [0-9a-z_:/.-]
bool id_ns_char(uint16_t u);    // [0-9a-z_.-]
bool id_path_char(uint16_t u);  // id_ns_char or '/'

}  // namespace cmd_id
