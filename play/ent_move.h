// ent_move: moves an axis-aligned box through the block world without
// entering solid blocks.
//
// The move is swept one axis at a time: y first, then the horizontal axis
// with the larger wanted speed (x on a tie), then the other. Along one axis
// the cells between the box's leading face and its wanted position are
// scanned nearest first, over the cells the box covers on the two other
// axes; the first solid cell stops the box flush against it. Extents are
// shrunk by 1e-7 before they become cells, so a box resting exactly on a
// block face does not count the cell it touches. All arithmetic is double
// precision; floors go towards minus infinity. Work per axis is bounded by
// the cells the box crosses; callers move small boxes by at most a few
// blocks per tick. No allocation.
#pragma once

#include <cstdint>

#include "play/ent_world.h"

namespace ent_move {

constexpr double kCellEps = 1e-7;

// min x, y, z then max x, y, z; axis 0 = x, 1 = y, 2 = z.
struct Aabb {
  double min[3] = {0.0, 0.0, 0.0};
  double max[3] = {0.0, 0.0, 0.0};
};

// The box (x - w/2, y, z - w/2)..(x + w/2, y + h, z + w/2).
Aabb aabb_at(double x, double y, double z, double w, double h);
// floor(v + 1e-7) and floor(v - 1e-7) as block coordinates.
int32_t cell_lo(double v);
int32_t cell_hi(double v);
// Adds d to the box's extent along the axis.
void shift(Aabb& box, int axis, double d);
// The query for cell c along the axis and (a, b) on the two other axes,
// arranged as axis 0: (c, a, b); axis 1: (b, c, a); axis 2: (a, b, c).
bool solid_at(const ent_world::SolidQuery& q, int axis, int32_t c, int32_t a, int32_t b);
// The part of displacement d along the axis that the box can travel before
// touching a solid cell (d itself when nothing is in the way).
double clip_axis(const ent_world::SolidQuery& q, const Aabb& box, int axis, double d);
// Moves the box by (vx, vy, vz) as far as the world allows; `box` becomes
// the moved box and `out` the displacement travelled. True (on ground) when
// the box was falling (vy < 0) and was stopped short on y.
bool move_box(const ent_world::SolidQuery& q, Aabb& box, double out[3], double vx, double vy,
              double vz);

}  // namespace ent_move
