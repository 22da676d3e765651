// SPDX-License-Identifier: LGPL-3.0-or-later
// arap_grid.cpp: creation, configuration and release of a grid.
#include "arap_grid_internal.h"
#include "lattice_geometry.h"

#include <cstdint>
#include <limits>
#include <new>

using arap::heap_alloc;

namespace {

using GridPtr = std::unique_ptr<arap_grid>;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Sizes of a cols x rows lattice, or false when a count does not fit int32
// or an array size does not fit the address space.
struct GridSizes {
  // All four are held in 64 bits so the products can be formed before they are checked against
  // int32. band counts doubles, not bytes. With 16 x 16 cells, nverts is 17 * 17 = 289, ncells is
  // 256 and band is 289 * 19 = 5491.
  int64_t nverts, ncells, nedges, band;
};

bool grid_sizes(int32_t cols, int32_t rows, GridSizes &s) {
  if (cols < 1 || rows < 1) return false;
  s.nverts = (int64_t(cols) + 1) * (int64_t(rows) + 1);
  s.ncells = int64_t(cols) * int64_t(rows);
  // Half the int32 range for nverts leaves room for 2 * nverts, the length of the interleaved
  // out_xy. The edge limit is tested by division, before the multiplication below.
  if (s.nverts > kInt32Max / 2 || s.ncells > kInt32Max / arap::kEdgesPerCell) return false;
  s.nedges = arap::kEdgesPerCell * s.ncells;
  // nverts * (cols + 3) band entries of 8 bytes each.
  const int64_t slots = int64_t(cols) + 3;
  if (s.nverts > std::numeric_limits<int64_t>::max() / slots) return false;
  s.band = s.nverts * slots;
  return uint64_t(s.band) <= SIZE_MAX / sizeof(double);
}

// Reads g.bw, so the caller must set it first. No allocation is checked on its own: the return
// tests all of them together, and on false the arrays already obtained are released with the grid.
bool allocate_arrays(arap_grid &g, const GridSizes &s) {
  const auto nv = std::size_t(s.nverts);
  const auto nc = std::size_t(s.ncells);
  const auto ne = std::size_t(s.nedges);
  const auto nb = std::size_t(s.band);
  g.rest_x = heap_alloc<float>(nv, false);
  g.rest_y = heap_alloc<float>(nv, false);
  g.cur_x = heap_alloc<float>(nv, false);
  g.cur_y = heap_alloc<float>(nv, false);
  g.cell_weight = heap_alloc<float>(nc, false);
  g.edge_a = heap_alloc<int32_t>(ne, false);
  g.edge_b = heap_alloc<int32_t>(ne, false);
  g.out_xy = heap_alloc<float>(2 * nv, false);
  g.rhs_x = heap_alloc<double>(nv, false);
  g.rhs_y = heap_alloc<double>(nv, false);
  g.sol_x = heap_alloc<double>(nv, false);
  g.sol_y = heap_alloc<double>(nv, false);
  g.solve_tmp = heap_alloc<double>(nv, false);
  g.turned_x = heap_alloc<double>(ne, false);
  g.turned_y = heap_alloc<double>(ne, false);
  g.mat_a = heap_alloc<double>(nb, false);
  g.mat_l = heap_alloc<double>(nb, false);
  g.soft_w = heap_alloc<float>(nv, true);
  g.soft_tx = heap_alloc<float>(nv, true);
  g.soft_ty = heap_alloc<float>(nv, true);
  g.factor_pinned = heap_alloc<unsigned char>(nv, true);
  g.hold_w = heap_alloc<double>(nv, true);
  g.hold_wx = heap_alloc<double>(nv, true);
  g.hold_wy = heap_alloc<double>(nv, true);
  g.trial_x = heap_alloc<float>(nv, false);
  g.trial_y = heap_alloc<float>(nv, false);
  const std::size_t width = std::size_t(g.bw) + 1;
  g.factor_cols = heap_alloc<double>(width * width, false);
  g.factor_row = heap_alloc<double>(width, false);
  return g.rest_x && g.rest_y && g.cur_x && g.cur_y && g.cell_weight &&
         g.edge_a && g.edge_b && g.out_xy && g.rhs_x && g.rhs_y && g.sol_x &&
         g.sol_y && g.solve_tmp && g.turned_x && g.turned_y && g.mat_a && g.mat_l && g.soft_w &&
         g.soft_tx && g.soft_ty && g.factor_pinned &&
         g.factor_cols && g.factor_row && g.hold_w && g.hold_wx && g.hold_wy &&
         g.trial_x && g.trial_y;
}

// Rest lattice, computed product first and quotient second so that the last
// column and row land exactly on the far edges.
void fill_rest_lattice(arap_grid &g, float x0, float y0, float width,
                       float height) {
  const int32_t stride = g.cols + 1;
  for (int32_t i = 0; i <= g.rows; ++i) {
    const float y = mv::grid_line(i, height, g.rows, y0);
    for (int32_t j = 0; j <= g.cols; ++j) {
      const float x = mv::grid_line(j, width, g.cols, x0);
      // Widened before multiplying, so that the doubled index into out_xy is computed in size_t
      // too.
      const std::size_t v = std::size_t(i) * std::size_t(stride) + std::size_t(j);
      g.rest_x[v] = x;
      // Rest, current and output positions start out equal, so a grid that has never been solved
      // already reports its rest lattice.
      g.cur_x[v] = x;
      g.rest_y[v] = y;
      g.cur_y[v] = y;
      g.out_xy[2 * v] = x;
      g.out_xy[2 * v + 1] = y;
    }
  }
}

// Lists each cell's four sides in ring order, then its two diagonals, as vertex index pairs. Cells
// follow one another in cell order, so a cell's edges start at its index times kEdgesPerCell. A
// side shared by two cells is listed once for each of them. With cols = 2 the stride is 3, and
// cell 0 gives 0-1, 1-4, 4-3, 3-0, 0-4 and 1-3.
void fill_edges(arap_grid &g) {
  const int32_t stride = g.cols + 1;
  std::size_t e = 0;
  for (int32_t i = 0; i < g.rows; ++i) {
    for (int32_t j = 0; j < g.cols; ++j) {
      const int32_t tl = i * stride + j;
      const int32_t tr = tl + 1;
      const int32_t bl = tl + stride;
      const int32_t br = bl + 1;
      const int32_t a[arap::kEdgesPerCell] = {tl, tr, br, bl, tl, tr};
      const int32_t b[arap::kEdgesPerCell] = {tr, br, bl, tl, br, bl};
      for (int s = 0; s < arap::kEdgesPerCell; ++s, ++e) {
        g.edge_a[e] = a[s];
        g.edge_b[e] = b[s];
      }
    }
  }
}

// Sizes are checked before anything is allocated, and the dimensions are stored before the helpers
// that read them run. Either early return destroys whatever was built so far.
GridPtr grid_create(float x0, float y0, float width, float height,
                    int32_t cols, int32_t rows) {
  GridSizes s;
  if (!grid_sizes(cols, rows, s)) return nullptr;
  GridPtr g = std::make_unique<arap_grid>();
  g->cols = cols;
  g->rows = rows;
  g->ncells = int32_t(s.ncells);
  g->nverts = int32_t(s.nverts);
  // The widest index gap within a cell is from tl to br, stride + 1 = cols + 2. With the diagonal
  // that makes the cols + 3 slots per vertex counted in grid_sizes.
  g->bw = cols + 2;
  if (!allocate_arrays(*g, s)) return nullptr;
  fill_rest_lattice(*g, x0, y0, width, height);
  for (int32_t k = 0; k < g->ncells; ++k) g->cell_weight[k] = 1.0f;
  fill_edges(*g);
  g->weights_serial = 1;
  g->pin_edge = 0;
  return g;
}

}  // namespace

extern "C" {

arap_grid *arap_grid_new(float x0, float y0, float width, float height,
                         int32_t cols, int32_t rows) {
  // Running out of memory becomes a null result here, so that bad_alloc does not cross the C
  // interface.
  try {
    return grid_create(x0, y0, width, height, cols, rows).release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// The temporary owner deletes the grid as it goes out of scope; a null pointer is simply not
// deleted.
void arap_grid_free(arap_grid *grid) { GridPtr owned(grid); }

const float *arap_grid_verts(const arap_grid *grid, int32_t *count) {
  if (!grid) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = grid->nverts;
  return grid->out_xy.get();
}

void arap_grid_set_cell_weights(arap_grid *grid, const float *weights,
                                int32_t count) {
  if (!grid || !weights || count != grid->ncells) return;
  const float threshold = 0.03f;
  for (int32_t k = 0; k < count; ++k) {
    const float w = weights[k];
    // The comparison is written this way round because it is false for NaN, which therefore
    // becomes 0. A weight of exactly 0.03f is dropped as well.
    grid->cell_weight[k] = (threshold < w) ? w : 0.0f;
  }
  // Raised without comparing old and new weights, so an identical mask also counts as a change.
  grid->weights_serial += 1u;
}

void arap_grid_set_pin_edge(arap_grid *grid, int32_t flag) {
  // Stored as 0 or 1, so that two different non-zero flags do not look like a change of setting.
  if (grid) grid->pin_edge = flag != 0 ? 1 : 0;
}

void arap_grid_set_fold_free(arap_grid *grid, int32_t flag) {
  if (grid) grid->fold_free = flag != 0 ? 1 : 0;
}

void arap_grid_reset_pins(arap_grid *grid) {
  if (!grid) return;
  // Only the counts are cleared. weights_serial stays as it is, so a reset alone does not mark the
  // cell weights as changed.
  grid->npin = 0;
  grid->nsim = 0;
  grid->npoint = 0;
}

}  // extern "C"
