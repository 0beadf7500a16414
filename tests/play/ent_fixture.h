// The play fixture with a built entity table (the 1.20.1 registry view,
// encoders and loot rule installed), an empty edit record and a world of
// stone (state 1) below y = 64 and air from there up, from -64 to 320, so
// items fall onto a floor whose top is y = 64.
#pragma once

#include "play/ent_table.h"
#include "play/sv_edits.h"
#include "play/sv_peek.h"
#include "play/sv_ent_v763.h"
#include "play_fixture.h"
#include "world/sv_world.h"

namespace ent_fixture {

constexpr int32_t kStone = 1;  // state of "stone" in 1.20.1
constexpr int32_t kFloorTop = 64;

inline bool floor_fill(void*, int32_t, int32_t, sv_world::Column& c) {
  const uint64_t n = c.sections * sv_world::kStatesPerSection;
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t y = static_cast<int64_t>(i / 256) - 64;
    c.states[i] = y < kFloorTop ? kStone : 0;
  }
  return true;
}

class EntFixture : public play_fixture::Fixture {
 public:
  EntFixture() {
    ent_table::table_new(server().entities, server().registry);
    sv_ent_v763::ops_v763(server().entities.sinks);
    server().entities.loot = sv_ent_v763::loot_v763;
    sv_core::Server& s = server();
    s.world.min_y = -64;
    s.world.height = 384;
    s.world.fill = floor_fill;
    sv_peek::peek_new(s.peek, static_cast<uint64_t>(sv_world::world_sections(s.world)));
    sv_edits::edits_new(s.edits);
  }
  ~EntFixture() {
    ent_table::table_free(server().entities);
    sv_peek::peek_free(server().peek);
    sv_edits::edits_free(server().edits);
  }

  ent_table::Table& table() { return server().entities; }

  // A live player in slot i standing at (x, 64, z) with the view distance.
  sv_state::Session& player(int i, std::string_view name, double x, double z, int32_t view = 10) {
    sv_state::Session& p = live(i, name);
    p.x = x;
    p.y = kFloorTop;
    p.z = z;
    p.view_distance = view;
    p.entity_id = 100 + i;
    p.uuid_hi = 0x1000 + static_cast<uint64_t>(i);
    p.uuid_lo = 0x2000 + static_cast<uint64_t>(i);
    p.game_mode = 0;
    return p;
  }
};

}  // namespace ent_fixture
