// Test helpers: a server record on the superflat world and hand-made
// playing sessions.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/mc_versions.h"
#include "server/sv_core.h"
#include "world/sv_flat.h"

namespace sv_test {

inline bool no_join(sv_core::Server&, sv_state::Session&) { return false; }

// A boxed protocol 763 record for a world of the given height; destroy it
// with sv_core::server_destroy. Null when it cannot be built.
inline sv_core::Server* new_record(int32_t height = 384) {
  mc_version::Version version;
  mc_version::version_empty(version);
  if (!mc_versions::version_by_protocol(sv_core::kProtocol, version)) return nullptr;
  sv_world::World w;
  sv_flat::flat_source_new(w, version, 39);
  w.height = height;
  bool ok = false;
  sv_core::Server rec = sv_core::server_new(sv_state::config_default(), version, w, no_join, ok);
  // No time box on the chunks phase's builds: how many columns a pass
  // builds must not depend on how busy the test machine is.
  rec.stream.build_ns = INT64_MAX;
  return ok ? sv_core::server_box(static_cast<sv_core::Server&&>(rec)) : nullptr;
}

// Makes slot `slot` a live player with that name.
inline sv_state::Session& put_player(sv_core::Server& s, int slot, std::string_view name) {
  sv_state::Session& p = s.sessions[slot];
  sv_state::session_empty(p);
  p.in_use = 1;
  p.playing = 1;
  p.state = sv_state::kPlay;
  p.name_len = static_cast<int64_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) p.name[i] = static_cast<uint8_t>(name[i]);
  return p;
}

}  // namespace sv_test
