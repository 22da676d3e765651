// SPDX-License-Identifier: LGPL-3.0-or-later
// fold_free.cpp: the solve that never folds. The energy is the plain
// solve's (each cell's distance from its best rotation, and the pins',
// border's and rest's position terms) plus a barrier on every triangle of
// the renderer's split that grows without bound as the triangle's doubled
// area D falls towards its floor max(0.5, 0.01 x its rest D).
//
// Each iteration is a step of the plain local-global kind, with the
// barrier's gradient added to the right-hand side and the same factor as
// the proxy of the Hessian, then a line search along it: the step is cut
// where a triangle would lose half of its margin above its floor, then
// halved until the energy does not grow and every triangle of the rounded
// float32 positions keeps D at or above its floor. The start is fold-free
// (the rest lattice, or a warm start that is), so every accepted iterate
// is.
#include "arap_grid_internal.h"
#include "lattice_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using arap::kPinWeight;

// The barrier acts below kBarrierStart of the way from a triangle's floor
// to its rest area, with a strength of kBarrierStrength times the squared
// rest cell sides (so that it weighs the same against the cells' stiffness
// on every lattice).
constexpr double kBarrierStart = 0.5;
constexpr double kBarrierStrength = 1.0;
// A step is cut where a triangle would lose more than half of its margin
// above its floor, and then halved at most kMaxHalvings times.
constexpr double kMarginKept = 0.5;
constexpr int kMaxHalvings = 12;

// One triangle of the split: corners in drawing order, its orientation at
// rest (+1 or -1), its doubled rest area in that orientation, its floor.
struct Tri {
  int32_t v[3];
  double sign, rest, floor;
};

double doubled_area_at(const float *x, const float *y, const int32_t v[3]) {
  const double X[3] = {x[v[0]], x[v[1]], x[v[2]]};
  const double Y[3] = {y[v[0]], y[v[1]], y[v[2]]};
  return mv::doubled_area(X, Y);
}

// Calls fn(tri) for both triangles of every cell, in drawing order.
template <class Fn>
void for_each_triangle(const arap_grid &g, Fn &&fn) {
  mv::for_each_cell(g.cols, g.rows, [&](int32_t, int32_t, const mv::CellCorners &c) {
    const int32_t first[3] = {int32_t(c.tl), int32_t(c.tr), int32_t(c.bl)};
    const int32_t second[3] = {int32_t(c.tr), int32_t(c.br), int32_t(c.bl)};
    for (const int32_t *v : {first, second}) {
      Tri t{{v[0], v[1], v[2]}, 1.0, 0.0, 0.0};
      const double D = doubled_area_at(g.rest_x.get(), g.rest_y.get(), v);
      t.sign = D < 0.0 ? -1.0 : 1.0;
      t.rest = t.sign * D;
      // A rest triangle already below 0.5 keeps its own area as its floor.
      t.floor = std::min(t.rest, std::max(0.5, 0.01 * t.rest));
      fn(t);
    }
  });
}

// Every triangle keeps its floor, with a finite area.
bool fold_free_at(const arap_grid &g, const float *x, const float *y) {
  bool ok = true;
  for_each_triangle(g, [&](const Tri &t) {
    const double D = doubled_area_at(x, y, t.v);
    if (!(t.sign * D >= t.floor) || !std::isfinite(D)) ok = false;
  });
  return ok;
}

// The barrier's variable: 0 at the floor, 1 where the barrier ends.
struct BarrierScale {
  double start, span;
};

BarrierScale barrier_scale(const Tri &t) {
  const double lo = t.rest > 0.0 ? t.floor / t.rest : 1.0;
  const double hi = lo + kBarrierStart * (1.0 - lo);
  return BarrierScale{lo, hi - lo};
}

double barrier_weight(const arap_grid &g) {
  const int32_t stride = g.cols + 1;
  const double cw = double(g.rest_x[1]) - g.rest_x[0];
  const double ch = double(g.rest_y[stride]) - g.rest_y[0];
  return kBarrierStrength * (cw * cw + ch * ch);
}

// Position of triangle t's area on its barrier's scale (below 0: past the
// floor), or 1 where the barrier does not act.
double barrier_variable(const Tri &t, double D) {
  const BarrierScale s = barrier_scale(t);
  if (!(s.span > 0.0)) return 1.0;
  const double r = t.sign * D / t.rest;
  return (r - s.start) / s.span;
}

// -(1 - u)^2 ln u on (0, 1), 0 from 1 on, infinite at and below 0.
double barrier(double u) {
  if (u >= 1.0) return 0.0;
  if (!(u > 0.0)) return std::numeric_limits<double>::infinity();
  return -(1.0 - u) * (1.0 - u) * std::log(u);
}

double barrier_slope(double u) {
  if (u >= 1.0 || !(u > 0.0)) return 0.0;
  return 2.0 * (1.0 - u) * std::log(u) - (1.0 - u) * (1.0 - u) / u;
}

// Subtracts half the barrier's gradient from the right-hand side.
void add_barrier_rhs(arap_grid &g) {
  const float *x = g.cur_x.get(), *y = g.cur_y.get();
  const double mu = barrier_weight(g);
  for_each_triangle(g, [&](const Tri &t) {
    const double u = barrier_variable(t, doubled_area_at(x, y, t.v));
    if (u >= 1.0) return;
    const double k = 0.5 * mu * barrier_slope(u) * t.sign / (t.rest * barrier_scale(t).span);
    const double x0 = x[t.v[0]], x1 = x[t.v[1]], x2 = x[t.v[2]];
    const double y0 = y[t.v[0]], y1 = y[t.v[1]], y2 = y[t.v[2]];
    // dD / d(corner): (y1 - y2, x2 - x1), (y2 - y0, x0 - x2), (y0 - y1, x1 - x0).
    g.rhs_x[t.v[0]] -= k * (y1 - y2);
    g.rhs_y[t.v[0]] -= k * (x2 - x1);
    g.rhs_x[t.v[1]] -= k * (y2 - y0);
    g.rhs_y[t.v[1]] -= k * (x0 - x2);
    g.rhs_x[t.v[2]] -= k * (y0 - y1);
    g.rhs_y[t.v[2]] -= k * (x1 - x0);
  });
}

// Each cell's distance from its best rotation, weighted.
double cell_energy(const arap_grid &g, const float *x, const float *y) {
  double e = 0.0;
  for (int32_t k = 0; k < g.ncells; ++k) {
    const float wk = g.cell_weight[k];
    if (!(wk > 0.0f)) continue;
    const std::size_t e0 = std::size_t(k) * arap::kEdgesPerCell;
    double D = 0.0, X = 0.0, sq = 0.0;
    for (int s = 0; s < arap::kEdgesPerCell; ++s) {
      const int32_t a = g.edge_a[e0 + s], b = g.edge_b[e0 + s];
      const double ex = g.rest_x[b] - g.rest_x[a], ey = g.rest_y[b] - g.rest_y[a];
      const double fx = x[b] - x[a], fy = y[b] - y[a];
      D += ex * fx + ey * fy;
      X += ex * fy - ey * fx;
      sq += (fx * fx + fy * fy) + (ex * ex + ey * ey);
    }
    e += double(wk) * (sq - 2.0 * std::sqrt(D * D + X * X));
  }
  return e;
}

double squared_miss(double x, double y, double tx, double ty) {
  return (x - tx) * (x - tx) + (y - ty) * (y - ty);
}

// The position terms of the matrix: hard pins, border, soft pins, rest.
double position_energy(const arap_grid &g, const float *x, const float *y) {
  double e = 0.0;
  for (int32_t j = 0; j < g.npin; ++j) {
    const int32_t v = g.pin_vertex[j];
    e += kPinWeight * squared_miss(x[v], y[v], g.pin_tx[j], g.pin_ty[j]);
  }
  const int32_t stride = g.cols + 1;
  const double rest_w = arap::rest_weight(g);
  for (int32_t r = 0; r <= g.rows; ++r)
    for (int32_t c = 0; c <= g.cols; ++c) {
      const int32_t v = r * stride + c;
      double w = rest_w;
      if (g.pin_edge && arap::is_border_vertex(g, r, c)) w += kPinWeight;
      if (g.soft_w[v] > 0.0f)
        e += double(g.soft_w[v]) * squared_miss(x[v], y[v], g.soft_tx[v], g.soft_ty[v]);
      e += w * squared_miss(x[v], y[v], g.rest_x[v], g.rest_y[v]);
    }
  return e + arap::point_energy(g, x, y);
}

double barrier_energy(const arap_grid &g, const float *x, const float *y) {
  double e = 0.0;
  for_each_triangle(g, [&](const Tri &t) { e += barrier(barrier_variable(t, doubled_area_at(x, y, t.v))); });
  return barrier_weight(g) * e;
}

double total_energy(const arap_grid &g, const float *x, const float *y) {
  return cell_energy(g, x, y) + position_energy(g, x, y) + barrier_energy(g, x, y);
}

// Smallest a > 0 with c + b a + q a^2 = 0, given c > 0; infinity if none.
double first_root(double q, double b, double c) {
  const double inf = std::numeric_limits<double>::infinity();
  if (q == 0.0) return b < 0.0 ? -c / b : inf;
  const double disc = b * b - 4.0 * q * c;
  if (disc < 0.0) return inf;
  const double h = -0.5 * (b + std::copysign(std::sqrt(disc), b));
  double best = inf;
  for (double r : {h / q, h != 0.0 ? c / h : inf})
    if (r > 0.0 && r < best) best = r;
  return best;
}

// The largest share of the step (sol - cur), at most 1, that keeps every
// triangle at least kMarginKept of its margin above its floor.
double step_bound(const arap_grid &g) {
  const float *x = g.cur_x.get(), *y = g.cur_y.get();
  double bound = std::numeric_limits<double>::infinity();
  for_each_triangle(g, [&](const Tri &t) {
    double px[3], py[3], qx[3], qy[3];
    for (int i = 0; i < 3; ++i) {
      px[i] = x[t.v[i]], py[i] = y[t.v[i]];
      qx[i] = g.sol_x[t.v[i]] - px[i], qy[i] = g.sol_y[t.v[i]] - py[i];
    }
    const double sx = px[1] - px[0], sy = py[1] - py[0], tx = px[2] - px[0], ty = py[2] - py[0];
    const double dsx = qx[1] - qx[0], dsy = qy[1] - qy[0], dtx = qx[2] - qx[0], dty = qy[2] - qy[0];
    const double c = t.sign * mv::doubled_area(px, py) - t.floor;
    const double b = t.sign * ((sx * dty + dsx * ty) - (sy * dtx + dsy * tx));
    const double q = t.sign * (dsx * dty - dsy * dtx);
    if (c > 0.0) bound = std::min(bound, first_root(q, b, kMarginKept * c));
    else bound = 0.0;
  });
  return std::min(1.0, bound);
}

// The trial positions cur + a (sol - cur), rounded to float32.
void trial_positions(const arap_grid &g, double a, float *x, float *y) {
  for (int32_t v = 0; v < g.nverts; ++v) {
    const double cx = g.cur_x[v], cy = g.cur_y[v];
    x[v] = float(cx + a * (g.sol_x[v] - cx));
    y[v] = float(cy + a * (g.sol_y[v] - cy));
  }
}

double largest_change(const arap_grid &g, const float *x, const float *y) {
  double m = 0.0;
  for (int32_t v = 0; v < g.nverts; ++v) {
    const double d = std::fabs(double(x[v]) - g.cur_x[v]) + std::fabs(double(y[v]) - g.cur_y[v]);
    if (d > m) m = d;
  }
  return m;
}

// Searches along the step for positions that lower the energy (or keep it)
// and fold nothing; stores them in cur and returns true, or leaves cur and
// returns false. The search starts at twice the share last accepted (the
// barrier's stiffness changes little from one step to the next), at most
// the step's bound, and keeps the share it accepts in *share.
bool line_search(arap_grid &g, double energy, double threshold, double &accepted_energy,
                 double &share) {
  float *x = g.trial_x.get(), *y = g.trial_y.get();
  double a = std::min(step_bound(g), 2.0 * share);
  for (int n = 0; n <= kMaxHalvings && a > 0.0; ++n, a *= 0.5) {
    trial_positions(g, a, x, y);
    if (!fold_free_at(g, x, y)) continue;
    const double e = total_energy(g, x, y);
    if (!(e <= energy)) continue;
    if (largest_change(g, x, y) > threshold) return false;
    std::memcpy(g.cur_x.get(), x, std::size_t(g.nverts) * sizeof(float));
    std::memcpy(g.cur_y.get(), y, std::size_t(g.nverts) * sizeof(float));
    accepted_energy = e;
    share = a;
    return true;
  }
  return false;
}

}  // namespace

namespace arap {

int32_t fold_free_iterate(arap_grid &g, int32_t cap, double tol, double threshold, int32_t warm) {
  if (warm && !fold_free_at(g, g.cur_x.get(), g.cur_y.get())) copy_rest_to_current(g);
  double energy = total_energy(g, g.cur_x.get(), g.cur_y.get());
  int32_t iters = 0;
  double share = 1.0;
  while (iters < cap) {
    build_rhs(g);
    add_barrier_rhs(g);
    band_solve_pair(g, g.rhs_x.get(), g.sol_x.get(), g.rhs_y.get(), g.sol_y.get(),
                    g.solve_tmp.get());
    const double m = solution_change(g);
    if (m < 0.0) break;
    if (!line_search(g, energy, threshold, energy, share)) break;
    iters += 1;
    if (tol > m) break;
  }
  return iters;
}

}  // namespace arap
