// SPDX-License-Identifier: LGPL-3.0-or-later
// arap_pins.cpp: hard pins (snapped to a vertex, merged per vertex) and soft
// pins (kept as given), with their growable storage.
#include "arap_grid_internal.h"

#include <cmath>
#include <cstdint>

namespace {

// Capacity after growth: 16 for an empty list, else twice the count; 0 when
// doubling would leave the int32 range.
int32_t grown_capacity(int32_t count) {
  if (count == 0) return 16;
  if (count > INT32_MAX / 2) return 0;
  return count * 2;
}

// Nearest lattice index along one axis, clamped to [0, last]. A snapped
// value that is not finite or outside int32 stands for index 0.
int32_t snap_index(float p, float origin, float step, int32_t last) {
  const float f = std::floor((p - origin) / step + 0.5f);
  int32_t k = 0;
  if (std::isfinite(f) && f >= -2147483648.0f && f < 2147483648.0f)
    k = static_cast<int32_t>(f);
  if (k < 0) return 0;
  if (k > last) return last;
  return k;
}

bool grow_hard_pins(arap_grid &g) {
  const int32_t cap = grown_capacity(g.npin);
  if (cap == 0) return false;
  const auto n = std::size_t(cap);
  // Arrays already resized stay larger on a later failure; the capacity
  // only moves once all three have grown, so the grid stays consistent.
  if (!arap::heap_resize(g.pin_vertex, n) || !arap::heap_resize(g.pin_tx, n) ||
      !arap::heap_resize(g.pin_ty, n))
    return false;
  g.pin_cap = cap;
  return true;
}

bool grow_soft_pins(arap_grid &g) {
  const int32_t cap = grown_capacity(g.nsim);
  if (cap == 0 || !arap::heap_resize(g.sims, std::size_t(cap))) return false;
  g.sim_cap = cap;
  return true;
}

void add_hard_pin(arap_grid &g, float x, float y, float dx, float dy) {
  const int32_t stride = g.cols + 1;
  const int32_t j = snap_index(x, g.rest_x[0], g.rest_x[1] - g.rest_x[0], g.cols);
  const int32_t i =
      snap_index(y, g.rest_y[0], g.rest_y[stride] - g.rest_y[0], g.rows);
  const int32_t v = j + i * stride;
  const float tx = (g.rest_x[v] - x) + (x + dx);
  const float ty = (g.rest_y[v] - y) + (y + dy);
  for (int32_t k = 0; k < g.npin; ++k) {
    if (g.pin_vertex[k] == v) {
      g.pin_tx[k] = tx;
      g.pin_ty[k] = ty;
      return;
    }
  }
  if (g.npin == g.pin_cap && !grow_hard_pins(g)) return;
  g.pin_vertex[g.npin] = v;
  g.pin_tx[g.npin] = tx;
  g.pin_ty[g.npin] = ty;
  g.npin += 1;
}

}  // namespace

namespace arap {

bool is_hard_pinned(const arap_grid &g, int32_t v) {
  for (int32_t k = 0; k < g.npin; ++k)
    if (g.pin_vertex[k] == v) return true;
  return false;
}

}  // namespace arap

extern "C" {

void arap_grid_add_pin(arap_grid *grid, float x, float y, float dx, float dy) {
  if (grid) add_hard_pin(*grid, x, y, dx, dy);
}

void arap_grid_add_pin_sim(arap_grid *grid, float x, float y, float dx,
                           float dy, float rot, float scale) {
  if (!grid) return;
  if (rot == 0.0f && scale == 1.0f) {
    add_hard_pin(*grid, x, y, dx, dy);
    return;
  }
  if (grid->nsim == grid->sim_cap && !grow_soft_pins(*grid)) return;
  grid->sims[grid->nsim] = arap::SimPin{x, y, dx, dy, rot, scale};
  grid->sim_serial += 1u;
  grid->nsim += 1;
}

}  // extern "C"
