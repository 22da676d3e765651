// SPDX-License-Identifier: LGPL-3.0-or-later
// lattice_sources.cpp: the vertex sources of a lattice build.
#include "lattice/lattice_sources.h"

#include "arap_grid.h"
#include "lattice_geometry.h"
#include "common/glib_memory.h"
#include "common/vertex_file.h"

#include <glib.h>

#include <memory>
#include <string>

namespace mv {

namespace {

// The solver's rest lattice over (orig_x, orig_y, orig_width, orig_height).
void fill_regular_lattice(const ScalarParams &p, float *x, float *y) {
  const float ow = float(p.orig_width), oh = float(p.orig_height);
  const float ox = float(p.orig_x), oy = float(p.orig_y);
  for (int32_t r = 0; r <= p.rows; ++r) {
    for (int32_t c = 0; c <= p.cols; ++c) {
      // Row-major order with cols + 1 vertices per row, one more than there are cells: with 4
      // columns, r = 2 and c = 3 give k = 2 * 5 + 3 = 13.
      const int32_t k = r * (p.cols + 1) + c;
      x[k] = grid_line(c, ow, p.cols, ox);
      y[k] = grid_line(r, oh, p.rows, oy);
    }
  }
}

bool from_vertex_file(const Request &req, float *x, float *y) {
  if (!req.has_token) return false;
  const std::string path = vertex_file_path(req.token);
  return read_vertex_file(path.c_str(), req.token, req.p.cols, req.p.rows, x, y);
}

// Reads into a scratch array first, so a failed read leaves the regular lattice in x and y as it
// was.
bool from_inline_positions(const Request &req, float *x, float *y) {
  GArray<float> flat(g_new(float, gsize(2 * req.p.nverts)));
  if (!read_inline_positions(req, flat.get())) return false;
  for (int32_t k = 0; k < req.p.nverts; ++k) {
    x[k] = flat[2 * std::size_t(k)];
    y[k] = flat[2 * std::size_t(k) + 1];
  }
  return true;
}

struct GridDeleter {
  void operator()(arap_grid *g) const noexcept { arap_grid_free(g); }
};

void add_request_pins(const Request &req, arap_grid *grid) {
  for (int32_t j = 0; j < req.npins; ++j) {
    const float *pin = req.pins.data() + 4 * std::size_t(j);
    // A pin past the end of the rotation or scale list takes the neutral 0 or 1. With rotate_on,
    // three pins, one rotation of 0.2 and no scales, only pin 0 goes to arap_grid_add_pin_sim.
    const float rot = (req.p.rotate_on && j < req.nrot) ? req.rot[j] : 0.0f;
    const float scale = (req.p.rotate_on && j < req.nsc) ? req.scale[j] : 1.0f;
    // NaN compares unequal, so a NaN rotation or scale makes a soft pin.
    if (req.p.rotate_on && (rot != 0.0f || scale != 1.0f))
      arap_grid_add_pin_sim(grid, pin[0], pin[1], pin[2], pin[3], rot, scale);
    else if (req.p.point_pins)
      arap_grid_add_point_pin(grid, pin[0], pin[1], pin[2], pin[3]);
    else
      arap_grid_add_pin(grid, pin[0], pin[1], pin[2], pin[3]);
  }
}

// Has no failure result: when the grid cannot be created, or yields no positions or a different
// vertex count, x and y keep what the caller put there.
void from_solve(const Request &req, float *x, float *y) {
  const ScalarParams &p = req.p;
  std::unique_ptr<arap_grid, GridDeleter> grid(arap_grid_new(
      float(p.orig_x), float(p.orig_y), float(p.orig_width), float(p.orig_height), p.cols, p.rows));
  if (!grid) return;
  // The mask is used only when it holds one weight per cell: a 4 by 3 lattice needs exactly 12,
  // and with any other count the solve runs without it.
  if (p.cols * p.rows == req.ncw) arap_grid_set_cell_weights(grid.get(), req.mask.data(), req.ncw);
  if (p.pin_edge) arap_grid_set_pin_edge(grid.get(), 1);
  if (p.fold_free) arap_grid_set_fold_free(grid.get(), 1);
  add_request_pins(req, grid.get());
  arap_grid_solve(grid.get(), 30, 150, 0.05f, 0);
  int32_t count = 0;
  const float *xy = arap_grid_verts(grid.get(), &count);
  if (!xy || count != p.nverts) return;
  for (int32_t k = 0; k < count; ++k) {
    x[k] = xy[2 * std::size_t(k)];
    y[k] = xy[2 * std::size_t(k) + 1];
  }
}

}  // namespace

int build_lattice(const Request &req, float *x, float *y) {
  // Must come first, because from_solve may return without writing and these positions are then
  // the result.
  fill_regular_lattice(req.p, x, y);
  if (from_vertex_file(req, x, y)) return 2;
  if (from_inline_positions(req, x, y)) return 1;
  from_solve(req, x, y);
  return 0;
}

}  // namespace mv
