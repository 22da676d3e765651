// SPDX-License-Identifier: LGPL-3.0-or-later
// point_pins.cpp: pins that grab a picture point rather than a vertex. A
// point pin draws the barycentric combination of its rest triangle's corners
// to its target, and holds the vertices within a few pixels of its grab
// point to the same move, so its pull spreads over an area of fixed size in
// pixels whatever the lattice; a pin on a single point would grow sharper
// with every finer lattice.
#include "arap_grid_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using arap::PointPin;

// Weight of the grab point's own term, and the total weight a pin spreads
// over the vertices within kHoldReach pixels of its grab point. The point's
// own term outweighs the hold, so that where the two disagree (the held
// vertices cannot all follow) the grabbed point still lands on its target.
constexpr double kPointWeight = 4000.0;
constexpr double kHoldWeight = 1000.0;
constexpr double kHoldReach = 64.0;

// p clamped into [min(a, b), max(a, b)]; a NaN stands for a.
float clamp_between(float p, float a, float b) {
  const float lo = std::min(a, b), hi = std::max(a, b);
  if (!(p >= lo)) return std::isnan(p) ? a : lo;
  return p > hi ? hi : p;
}

// The cell index along one axis: floor of the cell coordinate, clamped to
// [0, last]; a value that is not finite stands for 0.
int32_t cell_index(float p, float origin, float step, int32_t last) {
  const float f = std::floor((p - origin) / step);
  int32_t k = 0;
  if (std::isfinite(f) && f >= -2147483648.0f && f < 2147483648.0f) k = static_cast<int32_t>(f);
  return std::max(0, std::min(k, last));
}

// Barycentric weights of (qx, qy) in the rest triangle v, in float64 from
// the float32 rest positions. A triangle without area gives all weight to
// its first corner.
void barycentric(const arap_grid &g, PointPin &p, double qx, double qy) {
  const double x0 = g.rest_x[p.v[0]], y0 = g.rest_y[p.v[0]];
  const double sx = double(g.rest_x[p.v[1]]) - x0, sy = double(g.rest_y[p.v[1]]) - y0;
  const double tx = double(g.rest_x[p.v[2]]) - x0, ty = double(g.rest_y[p.v[2]]) - y0;
  const double D = sx * ty - sy * tx;
  const double ux = qx - x0, uy = qy - y0;
  const double b1 = (ux * ty - uy * tx) / D;
  const double b2 = (sx * uy - sy * ux) / D;
  if (!std::isfinite(b1) || !std::isfinite(b2)) {
    p.b[0] = 1.0;
    p.b[1] = p.b[2] = 0.0;
    return;
  }
  p.b[0] = (1.0 - b1) - b2;
  p.b[1] = b1;
  p.b[2] = b2;
}

PointPin make_point_pin(const arap_grid &g, float x, float y, float dx, float dy) {
  const int32_t stride = g.cols + 1;
  const int32_t last_v = g.nverts - 1;
  PointPin p{};
  p.x = clamp_between(x, g.rest_x[0], g.rest_x[last_v]);
  p.y = clamp_between(y, g.rest_y[0], g.rest_y[last_v]);
  p.dx = dx;
  p.dy = dy;
  p.tx = p.x + dx;
  p.ty = p.y + dy;
  const int32_t c = cell_index(p.x, g.rest_x[0], g.rest_x[1] - g.rest_x[0], g.cols - 1);
  const int32_t r = cell_index(p.y, g.rest_y[0], g.rest_y[stride] - g.rest_y[0], g.rows - 1);
  const int32_t tl = r * stride + c, tr = tl + 1, bl = tl + stride, br = bl + 1;
  const double s = (double(p.x) - g.rest_x[tl]) / (double(g.rest_x[tr]) - g.rest_x[tl]);
  const double t = (double(p.y) - g.rest_y[tl]) / (double(g.rest_y[bl]) - g.rest_y[tl]);
  if (s + t <= 1.0) {
    p.v[0] = tl, p.v[1] = tr, p.v[2] = bl;
  } else {
    p.v[0] = tr, p.v[1] = br, p.v[2] = bl;
  }
  barycentric(g, p, p.x, p.y);
  return p;
}

bool grow_point_pins(arap_grid &g) {
  const int32_t cap = g.npoint == 0 ? 16 : (g.npoint > INT32_MAX / 2 ? 0 : 2 * g.npoint);
  if (cap == 0 || !arap::heap_resize(g.points, std::size_t(cap))) return false;
  g.point_cap = cap;
  return true;
}

// Calls fn(v, f) for every vertex within kHoldReach of the pin's grab point
// at rest, with its falloff f = (1 - d^2 / reach^2)^2.
template <class Fn>
void for_each_held_vertex(const arap_grid &g, const PointPin &p, Fn &&fn) {
  const double r2 = kHoldReach * kHoldReach;
  const int32_t stride = g.cols + 1;
  const double cw = double(g.rest_x[1]) - g.rest_x[0];
  const double ch = double(g.rest_y[stride]) - g.rest_y[0];
  // The columns and rows that can lie within reach, with one to spare.
  auto range = [](double p, double origin, double step, int32_t last, int32_t &lo, int32_t &hi) {
    const double a = (p - kHoldReach - origin) / step, b = (p + kHoldReach - origin) / step;
    const double l = std::floor(std::min(a, b)) - 1.0, h = std::ceil(std::max(a, b)) + 1.0;
    lo = (l > 0.0) ? int32_t(std::min(l, double(last))) : 0;
    hi = (h < double(last)) ? (h > 0.0 ? int32_t(h) : 0) : last;
    if (!std::isfinite(a) || !std::isfinite(b)) lo = 0, hi = last;
  };
  int32_t c0, c1, r0, r1;
  range(p.x, g.rest_x[0], cw, g.cols, c0, c1);
  range(p.y, g.rest_y[0], ch, g.rows, r0, r1);
  for (int32_t r = r0; r <= r1; ++r)
    for (int32_t c = c0; c <= c1; ++c) {
      const int32_t v = r * stride + c;
      const double ex = double(g.rest_x[v]) - p.x, ey = double(g.rest_y[v]) - p.y;
      const double d2 = ex * ex + ey * ey;
      if (!(d2 < r2)) continue;
      const double q = 1.0 - d2 / r2;
      fn(v, q * q);
    }
}

void add_pin_hold(arap_grid &g, const PointPin &p) {
  double S = 0.0;
  for_each_held_vertex(g, p, [&](int32_t, double f) { S += f; });
  if (!(S > 1e-9)) return;
  for_each_held_vertex(g, p, [&](int32_t v, double f) {
    const double share = f * kHoldWeight / S;
    g.hold_w[v] += share;
    g.hold_wx[v] += share * (double(g.rest_x[v]) + p.dx);
    g.hold_wy[v] += share * (double(g.rest_y[v]) + p.dy);
  });
}

}  // namespace

namespace arap {

double point_disp_bound(const arap_grid &g, double max_pin_disp) {
  for (int32_t j = 0; j < g.npoint; ++j) {
    const double dx = g.points[j].dx, dy = g.points[j].dy;
    const double candidate = std::sqrt(dx * dx + dy * dy);
    if (candidate > max_pin_disp) max_pin_disp = candidate;
  }
  return max_pin_disp;
}

void point_hold_build(arap_grid &g) {
  const std::size_t bytes = std::size_t(g.nverts) * sizeof(double);
  std::memset(g.hold_w.get(), 0, bytes);
  std::memset(g.hold_wx.get(), 0, bytes);
  std::memset(g.hold_wy.get(), 0, bytes);
  for (int32_t j = 0; j < g.npoint; ++j) add_pin_hold(g, g.points[j]);
}

void add_point_matrix_terms(arap_grid &g) {
  double *A = g.mat_a.get();
  for (int32_t j = 0; j < g.npoint; ++j) {
    const PointPin &p = g.points[j];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b <= a; ++b) {
        const int32_t hi = std::max(p.v[a], p.v[b]), lo = std::min(p.v[a], p.v[b]);
        A[band_index(g, hi, hi - lo)] += kPointWeight * (p.b[a] * p.b[b]);
      }
  }
  for (int32_t v = 0; v < g.nverts; ++v) A[band_index(g, v, 0)] += g.hold_w[v];
}

void add_point_rhs_terms(arap_grid &g) {
  for (int32_t j = 0; j < g.npoint; ++j) {
    const PointPin &p = g.points[j];
    for (int a = 0; a < 3; ++a) {
      g.rhs_x[p.v[a]] += kPointWeight * p.b[a] * double(p.tx);
      g.rhs_y[p.v[a]] += kPointWeight * p.b[a] * double(p.ty);
    }
  }
  for (int32_t v = 0; v < g.nverts; ++v) {
    g.rhs_x[v] += g.hold_wx[v];
    g.rhs_y[v] += g.hold_wy[v];
  }
}

// The point pins' energy at (x, y), up to a constant: the grab points' squared
// misses and the held vertices' weighted squares less twice their pull.
double point_energy(const arap_grid &g, const float *x, const float *y) {
  double e = 0.0;
  for (int32_t j = 0; j < g.npoint; ++j) {
    const PointPin &p = g.points[j];
    double px = 0.0, py = 0.0;
    for (int a = 0; a < 3; ++a) {
      px += p.b[a] * double(x[p.v[a]]);
      py += p.b[a] * double(y[p.v[a]]);
    }
    const double mx = px - p.tx, my = py - p.ty;
    e += kPointWeight * (mx * mx + my * my);
  }
  for (int32_t v = 0; v < g.nverts; ++v) {
    const double w = g.hold_w[v];
    if (w == 0.0) continue;
    const double vx = x[v], vy = y[v];
    e += w * (vx * vx + vy * vy) - 2.0 * (g.hold_wx[v] * vx + g.hold_wy[v] * vy);
  }
  return e;
}

bool factor_points_match(const arap_grid &g) {
  if (g.factor_npoint != g.npoint) return false;
  for (int32_t j = 0; j < g.npoint; ++j)
    if (std::memcmp(&g.factor_point_xy[2 * std::size_t(j)], &g.points[j].x, 2 * sizeof(float)))
      return false;
  return true;
}

// Remembers the grab points the factor is built for; false (and no factor
// may be reused) when the copy cannot be stored.
bool record_factor_points(arap_grid &g) {
  g.factor_npoint = -1;
  if (g.npoint > g.factor_point_cap) {
    if (!heap_resize(g.factor_point_xy, 2 * std::size_t(g.point_cap))) return false;
    g.factor_point_cap = g.point_cap;
  }
  for (int32_t j = 0; j < g.npoint; ++j) {
    g.factor_point_xy[2 * std::size_t(j)] = g.points[j].x;
    g.factor_point_xy[2 * std::size_t(j) + 1] = g.points[j].y;
  }
  g.factor_npoint = g.npoint;
  return true;
}

}  // namespace arap

extern "C" {

void arap_grid_add_point_pin(arap_grid *grid, float x, float y, float dx, float dy) {
  if (!grid) return;
  arap_grid &g = *grid;
  const PointPin p = make_point_pin(g, x, y, dx, dy);
  for (int32_t j = 0; j < g.npoint; ++j) {
    if (std::memcmp(&g.points[j].x, &p.x, 2 * sizeof(float)) == 0) {
      g.points[j] = p;
      return;
    }
  }
  if (g.npoint == g.point_cap && !grow_point_pins(g)) return;
  g.points[g.npoint] = p;
  g.npoint += 1;
}

}  // extern "C"
