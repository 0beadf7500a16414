// ent_item: dropped items, the only moving entities. item_spawn makes one
// (thrown upwards with a small random sideways speed, pickup delay 10);
// item_tick advances one by one tick: pickup delay, gravity, resting on the
// ground every fourth tick, swept collision, drag and ground friction, and
// the despawn flag at age 6000. Double precision, blocks and blocks per
// tick; no allocation. Server thread only.
#pragma once

#include <cstdint>

#include "play/ent_table.h"
#include "play/ent_world.h"

namespace ent_item {

constexpr double kGravity = 0.04;
constexpr double kDrag = 0.98;
constexpr double kGroundFactor = 0.6;
constexpr double kRestSpeed2 = 1e-5;  // squared horizontal speed at rest
constexpr int32_t kRestCadence = 4;
constexpr int32_t kDespawnAge = 6000;
constexpr int32_t kPickupDelay = 10;
constexpr double kSize = 0.25;         // box width and height
constexpr double kThrowUp = 0.2;

// A new live item record at the lowest free index: the entity id, a UUID
// of two generator draws (high, low), the position (also the sent
// position), velocity (u*0.2-0.1, 0.2, u*0.2-0.1) from two more draws,
// item and count, pickup delay 10. Null when the items' share of the table
// is full or all 2048 records are live (the generator is then not stepped).
ent_table::Entity* item_spawn(ent_table::Table& t, int32_t eid, int32_t item, int32_t count,
                              double x, double y, double z);
// One tick of one item entity.
void item_tick(ent_table::Entity& e, const ent_world::SolidQuery& q);

}  // namespace ent_item
