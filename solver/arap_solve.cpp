// SPDX-License-Identifier: LGPL-3.0-or-later
// arap_solve.cpp: the solve iteration. A local step fits each cell's best
// rotation, a global step solves x and y with the banded factor; guards keep
// the last good lattice on divergence or non-finite steps.
#include "arap_grid_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using arap::kPinWeight;

void write_output(arap_grid &g) {
  for (int32_t v = 0; v < g.nverts; ++v) {
    g.out_xy[2 * std::size_t(v)] = g.cur_x[v];
    g.out_xy[2 * std::size_t(v) + 1] = g.cur_y[v];
  }
}

double hard_pin_bound(const arap_grid &g) {
  double bound = 0.0;
  for (int32_t j = 0; j < g.npin; ++j) {
    const int32_t v = g.pin_vertex[j];
    const double qx = g.pin_tx[j] - g.rest_x[v];
    const double qy = g.pin_ty[j] - g.rest_y[v];
    const double candidate = std::sqrt(qx * qx + qy * qy);
    if (candidate > bound) bound = candidate;
  }
  return bound;
}

double largest_soft_weight(const arap_grid &g) {
  double m = 0.0;
  for (int32_t v = 0; v < g.nverts; ++v)
    if (double(g.soft_w[v]) > m) m = g.soft_w[v];
  return m;
}

// Edge terms of one cell turned by its best-fit rotation of rest onto current.
void add_cell_rotation_terms(arap_grid &g, int32_t k, double w) {
  const std::size_t e0 = std::size_t(k) * arap::kEdgesPerCell;
  double D = 0.0, X = 0.0;
  for (int s = 0; s < arap::kEdgesPerCell; ++s) {
    const int32_t a = g.edge_a[e0 + s], b = g.edge_b[e0 + s];
    const double ex = g.rest_x[b] - g.rest_x[a];
    const double ey = g.rest_y[b] - g.rest_y[a];
    const double fx = g.cur_x[b] - g.cur_x[a];
    const double fy = g.cur_y[b] - g.cur_y[a];
    D = D + (ex * fx + ey * fy);
    X = X + (ex * fy - ey * fx);
  }
  const double n = std::sqrt(D * D + X * X);
  double cs = 1.0, sn = 0.0;
  if (n > 1e-9) {
    cs = D / n;
    sn = X / n;
  }
  for (int s = 0; s < arap::kEdgesPerCell; ++s) {
    const int32_t a = g.edge_a[e0 + s], b = g.edge_b[e0 + s];
    const double ex = g.rest_x[b] - g.rest_x[a];
    const double ey = g.rest_y[b] - g.rest_y[a];
    const double px = (ex * cs - ey * sn) * w;
    const double py = (ex * sn + ey * cs) * w;
    g.rhs_x[a] -= px;
    g.rhs_x[b] += px;
    g.rhs_y[a] -= py;
    g.rhs_y[b] += py;
  }
}

}  // namespace

namespace arap {

void copy_rest_to_current(arap_grid &g) {
  const std::size_t bytes = std::size_t(g.nverts) * sizeof(float);
  std::memcpy(g.cur_x.get(), g.rest_x.get(), bytes);
  std::memcpy(g.cur_y.get(), g.rest_y.get(), bytes);
}

void build_rhs(arap_grid &g) {
  const std::size_t bytes = std::size_t(g.nverts) * sizeof(double);
  std::memset(g.rhs_x.get(), 0, bytes);
  std::memset(g.rhs_y.get(), 0, bytes);
  for (int32_t k = 0; k < g.ncells; ++k) {
    const float w = g.cell_weight[k];
    if (w > 0.0f) add_cell_rotation_terms(g, k, double(w));
  }
  for (int32_t j = 0; j < g.npin; ++j) {
    const int32_t v = g.pin_vertex[j];
    g.rhs_x[v] += kPinWeight * double(g.pin_tx[j]);
    g.rhs_y[v] += kPinWeight * double(g.pin_ty[j]);
  }
  if (g.pin_edge) {
    const int32_t stride = g.cols + 1;
    for (int32_t r = 0; r <= g.rows; ++r)
      for (int32_t c = 0; c <= g.cols; ++c) {
        if (!arap::is_border_vertex(g, r, c)) continue;
        const int32_t v = r * stride + c;
        g.rhs_x[v] += kPinWeight * double(g.rest_x[v]);
        g.rhs_y[v] += kPinWeight * double(g.rest_y[v]);
      }
  }
  for (int32_t v = 0; v < g.nverts; ++v) {
    if (!(g.soft_w[v] > 0.0f)) continue;
    g.rhs_x[v] += double(g.soft_tx[v]) * double(g.soft_w[v]);
    g.rhs_y[v] += double(g.soft_w[v]) * double(g.soft_ty[v]);
  }
  const double rest_w = rest_weight(g);
  for (int32_t v = 0; v < g.nverts; ++v) {
    g.rhs_x[v] += rest_w * double(g.rest_x[v]);
    g.rhs_y[v] += rest_w * double(g.rest_y[v]);
  }
  if (g.npoint > 0) add_point_rhs_terms(g);
}

// Largest per-vertex change |dx| + |dy| of the new solution, or a negative
// value when a component is not finite.
double solution_change(const arap_grid &g) {
  double m = 0.0;
  for (int32_t v = 0; v < g.nverts; ++v) {
    const double sx = g.sol_x[v], sy = g.sol_y[v];
    if (!std::isfinite(sx) || !std::isfinite(sy)) return -1.0;
    const double d = std::fabs(sx - double(g.cur_x[v])) + std::fabs(sy - double(g.cur_y[v]));
    if (d > m) m = d;
  }
  return m;
}

}  // namespace arap

namespace {

using arap::copy_rest_to_current;

void accept_solution(arap_grid &g) {
  for (int32_t v = 0; v < g.nverts; ++v) {
    g.cur_x[v] = float(g.sol_x[v]);
    g.cur_y[v] = float(g.sol_y[v]);
  }
}

// Runs iterations until convergence, the cap, or a rejected step.
int32_t iterate(arap_grid &g, int32_t cap, double tol, double threshold) {
  int32_t iters = 0;
  for (;;) {
    arap::build_rhs(g);
    arap::band_solve_pair(g, g.rhs_x.get(), g.sol_x.get(), g.rhs_y.get(), g.sol_y.get(),
                          g.solve_tmp.get());
    const double m = arap::solution_change(g);
    if (m < 0.0 || m > threshold) break;
    accept_solution(g);
    iters += 1;
    if (tol > m || iters == cap) break;
  }
  return iters;
}

void final_sweep(arap_grid &g) {
  for (int32_t v = 0; v < g.nverts; ++v) {
    if (!std::isfinite(g.cur_x[v]) || !std::isfinite(g.cur_y[v])) {
      copy_rest_to_current(g);
      return;
    }
  }
}

double largest_displacement(const arap_grid &g) {
  double m = 0.0;
  for (int32_t v = 0; v < g.nverts; ++v) {
    const double d = std::fabs(double(g.cur_x[v]) - double(g.rest_x[v])) +
                     std::fabs(double(g.cur_y[v]) - double(g.rest_y[v]));
    if (d > m) m = d;
  }
  return m;
}

void print_diagnostic(const arap_grid &g, double max_accW, int32_t warm,
                      double max_pin_disp, int32_t iters) {
  if (!std::getenv("MV_DEBUG")) return;
  std::fprintf(stderr,
               "[arap] npin=%d nsim=%d max_accW=%.1f pin_edge=%d warm=%d "
               "max_pin_disp=%.1f max_disp=%.1f iters=%d\n",
               g.npin, g.nsim, max_accW, g.pin_edge, warm ? 1 : 0, max_pin_disp,
               largest_displacement(g), iters);
}

int32_t solve(arap_grid &g, int32_t max_iters, float tol, int32_t warm) {
  if (g.npin == 0 && g.nsim == 0 && g.pin_edge == 0 && g.npoint == 0) {
    copy_rest_to_current(g);
    write_output(g);
    return 0;
  }
  double max_pin_disp = hard_pin_bound(g);
  const int32_t cap = max_iters > 0 ? max_iters : 1;
  if (g.nsim > 0) max_pin_disp = arap::soft_disp_bound(g, max_pin_disp);
  if (g.npoint > 0) max_pin_disp = arap::point_disp_bound(g, max_pin_disp);
  const double threshold = 4.0 * max_pin_disp + 100.0;
  if (warm == 0) copy_rest_to_current(g);
  arap::soft_field_build(g);
  if (g.npoint > 0) arap::point_hold_build(g);
  const double max_accW = largest_soft_weight(g);
  arap::factor_refresh(g);
  const int32_t iters = g.fold_free ? arap::fold_free_iterate(g, cap, double(tol), threshold, warm)
                                    : iterate(g, cap, double(tol), threshold);
  final_sweep(g);
  write_output(g);
  print_diagnostic(g, max_accW, warm, max_pin_disp, iters);
  return iters;
}

}  // namespace

extern "C" int32_t arap_grid_solve(arap_grid *grid, int32_t max_iters,
                                   int32_t /*unused*/, float tol, int32_t warm) {
  if (!grid) return 0;
  return solve(*grid, max_iters, tol, warm);
}
