// Item entities: creation and the per-tick physics step.
#include "play/ent_item.h"

#include "play/ent_move.h"

namespace ent_item {

// Creates item entities and moves them one tick at a time. item_spawn draws the UUID halves and
// then the x and z speeds from the table's shared generator, so reordering those lines changes the
// values. item_tick applies gravity, moves the box against the world and slows the item. It only
// marks an old item as removed and does not release the record.
ent_table::Entity* item_spawn(ent_table::Table& t, int32_t eid, int32_t item, int32_t count,
                              double x, double y, double z) {
  ent_table::Entity* e = ent_table::table_alloc_item(t);
  if (e == nullptr) return nullptr;
  e->eid = eid;
  e->type_id = t.item_type;
  e->uuid_hi = ent_table::rng_next(t);
  e->uuid_lo = ent_table::rng_next(t);
  e->x = x;
  e->y = y;
  e->z = z;
  e->vx = ent_table::rng_unit(t) * 0.2 - 0.1;
  e->vy = kThrowUp;
  e->vz = ent_table::rng_unit(t) * 0.2 - 0.1;
  e->item = item;
  e->count = count;
  e->pickup_delay = kPickupDelay;
  e->sent_x = x;
  e->sent_y = y;
  e->sent_z = z;
  return e;
}

void item_tick(ent_table::Entity& e, const ent_world::SolidQuery& q) {
  if (e.pickup_delay > 0) e.pickup_delay -= 1;
  e.vy -= kGravity;
  // (age + eid) wraps like the 32-bit sum it is; 2^32 is a multiple of 4.
  const int32_t phase = static_cast<int32_t>(static_cast<uint32_t>(e.age) + static_cast<uint32_t>(e.eid));
  // A slow item on the ground moves only when phase is a multiple of the cadence. Adding the
  // entity id spreads those moves of equally old items over different ticks.
  const bool resting = e.on_ground && e.vx * e.vx + e.vz * e.vz <= kRestSpeed2 && phase % kRestCadence != 0;
  if (!resting) {
    const double half = kSize / 2.0;
    ent_move::Aabb box;
    box.min[0] = e.x - half;
    box.min[1] = e.y;
    box.min[2] = e.z - half;
    box.max[0] = e.x + half;
    box.max[1] = e.y + kSize;
    box.max[2] = e.z + half;
    double d[3] = {0.0, 0.0, 0.0};
    const bool ground = ent_move::move_box(q, box, d, e.vx, e.vy, e.vz);
    e.x += d[0];
    e.y += d[1];
    e.z += d[2];
    // An axis that moved less than asked was blocked and loses its speed. This must precede the
    // drag, which alters the speeds being compared.
    if (!(d[0] == e.vx)) e.vx = 0.0;
    if (!(d[2] == e.vz)) e.vz = 0.0;
    if (!(d[1] == e.vy)) e.vy = 0.0;
    e.on_ground = ground ? 1 : 0;
    const double f = e.on_ground ? kGroundFactor * kDrag : kDrag;
    e.vx = f * e.vx;
    e.vy = kDrag * e.vy;
    e.vz = f * e.vz;
  }
  e.age = static_cast<int32_t>(static_cast<uint32_t>(e.age) + 1u);
  if (e.age >= kDespawnAge) e.removed = 1;
}

}  // namespace ent_item
