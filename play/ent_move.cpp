// Swept box movement, one axis at a time, against a solid-cell query.
#include "play/ent_move.h"

#include <cmath>

namespace ent_move {

namespace {

// floor(v) as a block coordinate; NaN gives 0 and values beyond the 32-bit
// range saturate, so no conversion is undefined.
int64_t floor_cell(double v) {
  if (std::isnan(v)) return 0;
  double f = std::floor(v);
  if (f < -2147483648.0) return INT32_MIN;
  if (f > 2147483647.0) return INT32_MAX;
  return static_cast<int64_t>(f);
}

// True when any cell (c, a, b) with a and b in the box's cell ranges on the
// two other axes is solid; scans a ascending, b ascending inside.
bool layer_solid(const ent_world::SolidQuery& q, const Aabb& box, int axis, int64_t c) {
  const int a = (axis + 1) % 3;
  const int b = (axis + 2) % 3;
  const int64_t a_lo = floor_cell(box.min[a] + kCellEps), a_hi = floor_cell(box.max[a] - kCellEps);
  const int64_t b_lo = floor_cell(box.min[b] + kCellEps), b_hi = floor_cell(box.max[b] - kCellEps);
  for (int64_t ia = a_lo; ia <= a_hi; ++ia) {
    for (int64_t ib = b_lo; ib <= b_hi; ++ib) {
      if (solid_at(q, axis, static_cast<int32_t>(c), static_cast<int32_t>(ia),
                   static_cast<int32_t>(ib))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

Aabb aabb_at(double x, double y, double z, double w, double h) {
  Aabb b;
  b.min[0] = x - w / 2.0;
  b.min[1] = y;
  b.min[2] = z - w / 2.0;
  b.max[0] = x + w / 2.0;
  b.max[1] = y + h;
  b.max[2] = z + w / 2.0;
  return b;
}

int32_t cell_lo(double v) { return static_cast<int32_t>(floor_cell(v + kCellEps)); }
int32_t cell_hi(double v) { return static_cast<int32_t>(floor_cell(v - kCellEps)); }

void shift(Aabb& box, int axis, double d) {
  box.min[axis] += d;
  box.max[axis] += d;
}

bool solid_at(const ent_world::SolidQuery& q, int axis, int32_t c, int32_t a, int32_t b) {
  switch (axis) {
    case 0: return q.test(q.context, c, a, b);
    case 1: return q.test(q.context, b, c, a);
    default: return q.test(q.context, a, b, c);
  }
}

double clip_axis(const ent_world::SolidQuery& q, const Aabb& box, int axis, double d) {
  if (d == 0.0) return 0.0;
  if (d > 0.0) {
    const int64_t first = floor_cell(box.max[axis] - kCellEps) + 1;
    const int64_t last = floor_cell(box.max[axis] + d - kCellEps);
    for (int64_t c = first; c <= last; ++c) {
      if (!layer_solid(q, box, axis, c)) continue;
      const double limit = static_cast<double>(c) - box.max[axis];
      return d > limit ? limit : d;
    }
    return d;
  }
  if (d < 0.0) {
    const int64_t first = floor_cell(box.min[axis] + kCellEps) - 1;
    const int64_t last = floor_cell(box.min[axis] + d + kCellEps);
    for (int64_t c = first; c >= last; --c) {
      if (!layer_solid(q, box, axis, c)) continue;
      const double limit = static_cast<double>(c + 1) - box.min[axis];
      return limit > d ? limit : d;
    }
  }
  return d;
}

bool move_box(const ent_world::SolidQuery& q, Aabb& box, double out[3], double vx, double vy,
              double vz) {
  const double dy = clip_axis(q, box, 1, vy);
  shift(box, 1, dy);
  double dx = 0.0, dz = 0.0;
  if (std::fabs(vx) >= std::fabs(vz)) {
    dx = clip_axis(q, box, 0, vx);
    shift(box, 0, dx);
    dz = clip_axis(q, box, 2, vz);
    shift(box, 2, dz);
  } else {
    dz = clip_axis(q, box, 2, vz);
    shift(box, 2, dz);
    dx = clip_axis(q, box, 0, vx);
    shift(box, 0, dx);
  }
  out[0] = dx;
  out[1] = dy;
  out[2] = dz;
  return vy < 0.0 && !(dy == vy);
}

}  // namespace ent_move
