// mc_versions: the catalogue of the 23 protocol versions the server carries.
//
// Each version is one module under protocol/versions/ (mc_proto_vNNN with
// its registry module mc_reg_vNNN); this module finds the one for a
// protocol number. Start-up asks for 763; the others are never selected.
#pragma once

#include <cstdint>

#include "protocol/mc_version.h"

namespace mc_versions {

// For a catalogue protocol: fills `out` through that version's version_make
// and returns true. Any other number: false, `out` untouched.
bool version_by_protocol(int32_t protocol, mc_version::Version& out);
// 23.
int32_t version_count();
// Protocol of catalogue row `index` (0..22, oldest first); -1 otherwise.
int32_t version_protocol_at(int32_t index);

}  // namespace mc_versions
