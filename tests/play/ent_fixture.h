// The play fixture with a built entity table: the 1.20.1 registry view,
// encoders and loot rule installed, and a block query that answers stone
// (state 1) below y = 64 and air from there up, so items fall onto a floor
// whose top is y = 64.
#pragma once

#include "play/ent_table.h"
#include "play/sv_ent_v763.h"
#include "play_fixture.h"

namespace ent_fixture {

constexpr int32_t kStone = 1;  // state of "stone" in 1.20.1
constexpr int32_t kFloorTop = 64;

inline int64_t floor_peek(sv_core::Server&, int32_t, int32_t y, int32_t) {
  return y < kFloorTop ? kStone : 0;
}

class EntFixture : public play_fixture::Fixture {
 public:
  EntFixture() {
    mc_registry::Registry reg{};
    server().version.ops.registry(reg);
    ent_table::table_new(server().entities, reg);
    sv_ent_v763::ops_v763(server().entities.sinks);
    server().entities.loot = sv_ent_v763::loot_v763;
    server().entities.peek = floor_peek;
  }
  ~EntFixture() { ent_table::table_free(server().entities); }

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
