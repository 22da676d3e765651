// SPDX-License-Identifier: LGPL-3.0-or-later
// soft_field.cpp: turns the soft pins into per-vertex soft weights and
// targets (a turned, scaled and moved copy of each pin's rest neighbourhood)
// and gives their share of the displacement bound.
#include "arap_grid_internal.h"

#include <cmath>
#include <cstring>

namespace arap {

// Reach of a soft pin: three rest cells, at least 24 pixels. Each soft pin
// spreads the weight of a hard pin over the vertices within reach, and no
// vertex takes more than that from all soft pins together.
float soft_radius(const arap_grid &g) {
  const float cw = g.rest_x[1] - g.rest_x[0];
  const float ch = g.rest_y[g.cols + 1] - g.rest_y[0];
  float r;
  if (cw > 0.0f && ch > 0.0f)
    r = 3.0f * std::sqrt(cw * ch);
  else if (ch > 0.0f)
    r = 3.0f * std::sqrt(ch);
  else if (cw > 0.0f)
    r = 3.0f * std::sqrt(cw);
  else
    return 24.0f;
  return (r < 24.0f) ? 24.0f : r;
}

double soft_disp_bound(const arap_grid &g, double max_pin_disp) {
  const double R = double(soft_radius(g));
  for (int32_t p = 0; p < g.nsim; ++p) {
    const SimPin &s = g.sims[p];
    const double move = std::sqrt(double(s.dx) * s.dx + double(s.dy) * s.dy);
    const double chord = std::fabs(std::sin(double(s.rot) * 0.5)) * (2.0 * R);
    const double candidate = move + chord;
    if (candidate > max_pin_disp) max_pin_disp = candidate;
  }
  return max_pin_disp;
}

namespace {

// Falloff (1 - d^2/R^2)^2 of a vertex inside the reach.
inline float falloff(float d2, float R2) {
  const float q = d2 / R2;
  const float o = 1.0f - q;
  return o * o;
}

inline float squared_distance(const arap_grid &g, int32_t k, float px,
                              float py) {
  const float ex = g.rest_x[k] - px;
  const float ey = g.rest_y[k] - py;
  return ex * ex + ey * ey;
}

float falloff_sum(const arap_grid &g, const SimPin &s, float R2) {
  float S = 0.0f;
  for (int32_t k = 0; k < g.nverts; ++k) {
    const float d2 = squared_distance(g, k, s.x, s.y);
    if (d2 >= R2 || is_hard_pinned(g, k)) continue;
    S += falloff(d2, R2);
  }
  return S;
}

void spread_soft_pin(arap_grid &g, const SimPin &s, float R2, float S) {
  const float sn = std::sin(s.rot);
  const float cs = std::cos(s.rot);
  const float tx0 = s.dx + s.x;
  const float ty0 = s.dy + s.y;
  for (int32_t k = 0; k < g.nverts; ++k) {
    const float ex = g.rest_x[k] - s.x;
    const float ey = g.rest_y[k] - s.y;
    const float d2 = ex * ex + ey * ey;
    if (d2 >= R2 || is_hard_pinned(g, k)) continue;
    const float room = kPinWeightF - g.soft_w[k];
    if (room <= 0.0f) continue;
    const float f = falloff(d2, R2);
    const float share = float(double(f) * kPinWeight / double(S));
    const float h = (room < share) ? room : share;
    const float w = g.soft_w[k];
    const float w1 = w + h;
    const float qx = tx0 + (cs * ex - sn * ey) * s.scale;
    const float qy = ty0 + (ex * sn + ey * cs) * s.scale;
    g.soft_tx[k] = (qx * h + w * g.soft_tx[k]) / w1;
    g.soft_ty[k] = (qy * h + g.soft_ty[k] * w) / w1;
    g.soft_w[k] = w1;
  }
}

}  // namespace

void soft_field_build(arap_grid &g) {
  const float R = soft_radius(g);
  const float R2 = R * R;
  const std::size_t bytes = std::size_t(g.nverts) * sizeof(float);
  std::memset(g.soft_w.get(), 0, bytes);
  std::memset(g.soft_tx.get(), 0, bytes);
  std::memset(g.soft_ty.get(), 0, bytes);
  for (int32_t p = 0; p < g.nsim; ++p) {
    const SimPin &s = g.sims[p];
    const float S = falloff_sum(g, s, R2);
    if (S <= 1e-6f) continue;
    spread_soft_pin(g, s, R2, S);
  }
}

}  // namespace arap
