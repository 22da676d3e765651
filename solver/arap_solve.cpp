// SPDX-License-Identifier: LGPL-3.0-or-later
// arap_solve.cpp: the solve iteration. A local step fits each cell's best
// rotation, a global step solves x and y with the banded factor; guards keep
// the last good lattice on divergence or non-finite steps.
#include "arap_grid_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using arap::double4;
using arap::float4;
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

// The best-fit rotation of one cell's rest edges onto its current edges, as
// its cosine and sine.
void cell_rotation(const arap_grid &g, int32_t k, double &cs, double &sn) {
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
  cs = 1.0;
  sn = 0.0;
  if (n > 1e-9) {
    cs = D / n;
    sn = X / n;
  }
}

// The turned edges of every cell, slot by slot: the x and y parts of the
// edge of slot s of cell k at s * ncells + k.
struct TurnedEdges {
  double *x, *y;
  std::size_t ncells;
  double &at(double *part, int s, std::size_t k) const {
    return part[std::size_t(s) * ncells + k];
  }
};

// Cell k's rest edges turned by its rotation and weighted by its weight.
void turn_cell_edges(const arap_grid &g, int32_t k, const TurnedEdges &out) {
  double cs, sn;
  cell_rotation(g, k, cs, sn);
  const double w = g.cell_weight[k];
  const std::size_t e0 = std::size_t(k) * arap::kEdgesPerCell;
  for (int s = 0; s < arap::kEdgesPerCell; ++s) {
    const int32_t a = g.edge_a[e0 + s], b = g.edge_b[e0 + s];
    const double ex = g.rest_x[b] - g.rest_x[a];
    const double ey = g.rest_y[b] - g.rest_y[a];
    out.at(out.x, s, std::size_t(k)) = (ex * cs - ey * sn) * w;
    out.at(out.y, s, std::size_t(k)) = (ex * sn + ey * cs) * w;
  }
}

// The rows of a quantity (rest or current, x or y) that a row of cells
// spans: its top and bottom vertices.
struct CellRowSides {
  const float *top, *bottom;
};

// Each slot's edge of four neighbouring cells from column j: the corner its
// edge ends at minus the one it starts from, as cell_rotation forms it. The
// slots are those of the grid's edge list: top, right, bottom and left
// side, then both diagonals.
void cell_edges(const CellRowSides &r, int32_t j, double4 (&e)[arap::kEdgesPerCell]) {
  float4 tl, tr, bl, br;
  LOAD4(tl, r.top + j);
  LOAD4(tr, r.top + j + 1);
  LOAD4(bl, r.bottom + j);
  LOAD4(br, r.bottom + j + 1);
  e[0] = __builtin_convertvector(tr - tl, double4);
  e[1] = __builtin_convertvector(br - tr, double4);
  e[2] = __builtin_convertvector(bl - br, double4);
  e[3] = __builtin_convertvector(tl - bl, double4);
  e[4] = __builtin_convertvector(br - tl, double4);
  e[5] = __builtin_convertvector(bl - tr, double4);
}

// The quantities of one row of cells.
struct CellRow {
  CellRowSides rest_x, rest_y, cur_x, cur_y;
  const float *weight;
  std::size_t first;  // the row's first cell
};

// turn_cell_edges of four neighbouring cells from column j of a row, a cell
// in each lane.
MV_TARGET_CLONES void turn_four_cells_edges(const CellRow &row, int32_t j, const TurnedEdges &out) {
  double4 ex[arap::kEdgesPerCell], ey[arap::kEdgesPerCell];
  double4 fx[arap::kEdgesPerCell], fy[arap::kEdgesPerCell];
  cell_edges(row.rest_x, j, ex);
  cell_edges(row.rest_y, j, ey);
  cell_edges(row.cur_x, j, fx);
  cell_edges(row.cur_y, j, fy);
  double4 D = {0.0, 0.0, 0.0, 0.0}, X = D;
  for (int s = 0; s < arap::kEdgesPerCell; ++s) {
    D = D + (ex[s] * fx[s] + ey[s] * fy[s]);
    X = X + (ex[s] * fy[s] - ey[s] * fx[s]);
  }
  const double4 nn = D * D + X * X;
  double4 n;
  for (int l = 0; l < 4; ++l) n[l] = std::sqrt(nn[l]);
  const double4 one = {1.0, 1.0, 1.0, 1.0}, zero = {0.0, 0.0, 0.0, 0.0};
  const double4 cs = n > 1e-9 ? D / n : one;
  const double4 sn = n > 1e-9 ? X / n : zero;
  float4 wf;
  LOAD4(wf, row.weight + j);
  const double4 w = __builtin_convertvector(wf, double4);
  const std::size_t k = row.first + std::size_t(j);
  for (int s = 0; s < arap::kEdgesPerCell; ++s) {
    const double4 px = (ex[s] * cs - ey[s] * sn) * w;
    const double4 py = (ex[s] * sn + ey[s] * cs) * w;
    STORE4(&out.at(out.x, s, k), px);
    STORE4(&out.at(out.y, s, k), py);
  }
}

// Every cell's turned edges, row by row, four cells at a time (a row's last
// four when its length is no multiple of four: the cells found twice come
// out the same), or one by one in rows of fewer cells. They depend only on
// the positions and weights, so no cell waits for another here.
void turn_all_cells_edges(const arap_grid &g, const TurnedEdges &out) {
  const std::size_t stride = std::size_t(g.cols) + 1;
  for (int32_t i = 0; i < g.rows; ++i) {
    const std::size_t top = std::size_t(i) * stride, bottom = top + stride;
    const std::size_t first = std::size_t(i) * std::size_t(g.cols);
    if (g.cols < 4) {
      for (int32_t j = 0; j < g.cols; ++j) turn_cell_edges(g, int32_t(first) + j, out);
      continue;
    }
    const auto sides = [&](const arap::heap_array<float> &v) {
      return CellRowSides{v.get() + top, v.get() + bottom};
    };
    const CellRow row{sides(g.rest_x), sides(g.rest_y), sides(g.cur_x), sides(g.cur_y),
                      g.cell_weight.get() + first, first};
    for (int32_t j = 0;; j = std::min(j + 4, g.cols - 4)) {
      turn_four_cells_edges(row, j, out);
      if (j == g.cols - 4) break;
    }
  }
}

// A cell's corners' running sums of one system.
struct Corners {
  double tl, tr, br, bl;
};

// The six turned edges p of one cell in edge-slot order, each taken from the
// edge's start and added to its end, as they arrive at each corner.
void add_edge_terms(Corners &c, const double (&p)[arap::kEdgesPerCell]) {
  c.tl = c.tl - p[0];
  c.tr = c.tr + p[0];
  c.tr = c.tr - p[1];
  c.br = c.br + p[1];
  c.br = c.br - p[2];
  c.bl = c.bl + p[2];
  c.bl = c.bl - p[3];
  c.tl = c.tl + p[3];
  c.tl = c.tl - p[4];
  c.br = c.br + p[4];
  c.tr = c.tr - p[5];
  c.bl = c.bl + p[5];
}

// The terms of row i's weighted cells, in cell order: each turned edge
// taken from the edge's start vertex and added to its end vertex. Each
// vertex receives its terms in the order of the cells and of their edge
// slots; the sums of the two corners a cell shares with the next one stay
// in registers between them.
void add_row_rotation_terms(arap_grid &g, int32_t i, const TurnedEdges &turned) {
  const std::size_t stride = std::size_t(g.cols) + 1;
  const std::size_t top = std::size_t(i) * stride, bottom = top + stride;
  const std::size_t first = std::size_t(i) * std::size_t(g.cols);
  double *hx = g.rhs_x.get(), *hy = g.rhs_y.get();
  Corners x{hx[top], 0.0, 0.0, hx[bottom]}, y{hy[top], 0.0, 0.0, hy[bottom]};
  for (int32_t j = 0; j < g.cols; ++j) {
    x.tr = hx[top + j + 1];
    x.br = hx[bottom + j + 1];
    y.tr = hy[top + j + 1];
    y.br = hy[bottom + j + 1];
    const std::size_t k = first + std::size_t(j);
    if (g.cell_weight[k] > 0.0f) {
      double px[arap::kEdgesPerCell], py[arap::kEdgesPerCell];
      for (int s = 0; s < arap::kEdgesPerCell; ++s) {
        px[s] = turned.at(turned.x, s, k);
        py[s] = turned.at(turned.y, s, k);
      }
      add_edge_terms(x, px);
      add_edge_terms(y, py);
    }
    hx[top + j] = x.tl;
    hx[bottom + j] = x.bl;
    hy[top + j] = y.tl;
    hy[bottom + j] = y.bl;
    x.tl = x.tr;
    x.bl = x.br;
    y.tl = y.tr;
    y.bl = y.br;
  }
  hx[top + std::size_t(g.cols)] = x.tl;
  hx[bottom + std::size_t(g.cols)] = x.bl;
  hy[top + std::size_t(g.cols)] = y.tl;
  hy[bottom + std::size_t(g.cols)] = y.bl;
}

// Every weighted cell's rotation terms, in cell order, each cell's edges
// turned beforehand (turn_all_cells_edges). The grid's edge list gives
// every cell its slots in the order cell_edges forms them.
void add_rotation_terms(arap_grid &g) {
  const TurnedEdges turned{g.turned_x.get(), g.turned_y.get(), std::size_t(g.ncells)};
  turn_all_cells_edges(g, turned);
  for (int32_t i = 0; i < g.rows; ++i) add_row_rotation_terms(g, i, turned);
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
  add_rotation_terms(g);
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
