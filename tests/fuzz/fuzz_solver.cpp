// SPDX-License-Identifier: LGPL-3.0-or-later
// fuzz_solver.cpp: the solver's C API driven by a byte stream.
//
// Every input is a sequence of calls on two grid slots (a slot may be empty,
// which exercises the null handle): create (cols, rows -1..12, any float
// extents), cell weights (exact, short, long, empty or null uploads with any
// values), border pinning, hard and soft pins with any floats, pin reset,
// solve (max_iters -1..8, any tol, cold or warm), read-back and free. Sizes
// stay small so that an input runs in well under a millisecond.
//
// Checked after every call: a grid with cols or rows below 1 is refused; the
// vertex count is (cols+1)*(rows+1); every returned float is read (so the
// address sanitizer checks the array's bounds); a solve reports between 0
// and its iteration cap; and a grid whose rest lattice is finite never hands
// out a non-finite position, because non-finite steps are rejected and a
// non-finite result puts the lattice back to rest. Pins may also be point
// pins, and the border call may set the fold-free flag instead; after a
// fold-free solve of a grid with a finite rest lattice every triangle of
// the renderer's split keeps a doubled area of at least max(0.5, 0.01 x its
// rest one) in the rest orientation (its rest area where that is below 0.5),
// computed as the triangle map computes it.
#include "arap_grid.h"
#include "fuzz_input.h"
#include "lattice_geometry.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using mvfuzz::ByteReader;
using mvfuzz::Exact;

struct GridFree {
  void operator()(arap_grid *g) const noexcept { arap_grid_free(g); }
};

struct Slot {
  std::unique_ptr<arap_grid, GridFree> grid;
  int32_t cols = 0, rows = 0;
  bool rest_finite = false;
  bool fold_free = false;
  std::vector<float> rest;  // the rest lattice, interleaved
};

constexpr int kMaxCalls = 256;

bool all_finite(const float *v, int32_t n) {
  for (int32_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

// Reads every value the grid hands out and checks the count.
void read_back(const Slot &s, bool with_count) {
  int32_t count = -1;
  const float *xy = arap_grid_verts(s.grid.get(), with_count ? &count : nullptr);
  if (!s.grid) {
    MVFUZZ_CHECK(xy == nullptr);
    if (with_count) MVFUZZ_CHECK(count == 0);
    return;
  }
  MVFUZZ_CHECK(xy != nullptr);
  const int32_t n = (s.cols + 1) * (s.rows + 1);
  if (with_count) MVFUZZ_CHECK(count == n);
  volatile float sink = 0.0f;
  for (int32_t k = 0; k < 2 * n; ++k) sink = sink + xy[k];
  (void)sink;
  if (s.rest_finite) MVFUZZ_CHECK(all_finite(xy, 2 * n));
}

void create(Slot &s, ByteReader &in) {
  const int32_t cols = in.in_range(-1, 12);
  const int32_t rows = in.in_range(-1, 12);
  const float x0 = in.f32(), y0 = in.f32(), w = in.f32(), h = in.f32();
  s.grid.reset(arap_grid_new(x0, y0, w, h, cols, rows));
  if (cols < 1 || rows < 1) {
    MVFUZZ_CHECK(!s.grid);
    return;
  }
  MVFUZZ_CHECK(s.grid);
  s.cols = cols;
  s.rows = rows;
  // Before any solve the grid hands out its rest lattice.
  int32_t n = 0;
  const float *xy = arap_grid_verts(s.grid.get(), &n);
  s.rest_finite = all_finite(xy, 2 * n);
  s.rest.assign(xy, xy + 2 * n);
  s.fold_free = false;
}

double doubled_area(const float *xy, const int64_t v[3]) {
  const double X[3] = {xy[2 * v[0]], xy[2 * v[1]], xy[2 * v[2]]};
  const double Y[3] = {xy[2 * v[0] + 1], xy[2 * v[1] + 1], xy[2 * v[2] + 1]};
  return mv::doubled_area(X, Y);
}

// No triangle of the solved lattice below its floor.
void check_no_fold(const Slot &s) {
  const float *xy = arap_grid_verts(s.grid.get(), nullptr);
  mv::for_each_cell(s.cols, s.rows, [&](int32_t, int32_t, const mv::CellCorners &c) {
    const int64_t tris[2][3] = {{c.tl, c.tr, c.bl}, {c.tr, c.br, c.bl}};
    for (const auto &t : tris) {
      const double R = doubled_area(s.rest.data(), t);
      const double sign = R < 0.0 ? -1.0 : 1.0;
      const double floor = std::min(sign * R, std::max(0.5, 0.01 * sign * R));
      MVFUZZ_CHECK(sign * doubled_area(xy, t) >= floor);
    }
  });
}

void upload_weights(Slot &s, ByteReader &in) {
  const int32_t ncells = s.cols * s.rows;
  const uint8_t mode = in.u8();
  int32_t count = 0;
  switch (mode % 5) {
    case 0: count = ncells; break;
    case 1: count = ncells - 1; break;
    case 2: count = ncells + 1; break;
    case 3: count = 0; break;
    default: count = mode / 5; break;
  }
  const std::size_t stored = count > 0 ? std::size_t(count) : 0;
  Exact<float> w(stored);
  const float fill = in.f32();
  for (std::size_t k = 0; k < stored; ++k) w.p[k] = (k % 3 == 0) ? in.f32() : fill;
  arap_grid_set_cell_weights(s.grid.get(), (mode & 0x80) ? nullptr : w.p, count);
}

void solve(Slot &s, ByteReader &in) {
  const int32_t max_iters = in.in_range(-1, 8);
  const float tol = in.f32();
  const int32_t warm = int32_t(in.u8() & 1);
  const int32_t iters = arap_grid_solve(s.grid.get(), max_iters, 150, tol, warm);
  MVFUZZ_CHECK(iters >= 0 && iters <= (max_iters > 0 ? max_iters : 1));
  if (!s.grid) MVFUZZ_CHECK(iters == 0);
  read_back(s, true);
  if (s.grid && s.fold_free && s.rest_finite) check_no_fold(s);
}

void call(Slot &s, ByteReader &in, uint8_t op) {
  switch (op % 9) {
    case 0: create(s, in); break;
    case 1: upload_weights(s, in); break;
    case 2: {
      const int32_t flag = int32_t(in.u32());
      if (op & 0x40) {
        arap_grid_set_fold_free(s.grid.get(), flag);
        s.fold_free = s.grid && flag != 0;
      } else {
        arap_grid_set_pin_edge(s.grid.get(), flag);
      }
      break;
    }
    case 3: {
      const float x = in.f32(), y = in.f32(), dx = in.f32(), dy = in.f32();
      if (op & 0x40)
        arap_grid_add_point_pin(s.grid.get(), x, y, dx, dy);
      else
        arap_grid_add_pin(s.grid.get(), x, y, dx, dy);
      break;
    }
    case 4: {
      const float x = in.f32(), y = in.f32(), dx = in.f32(), dy = in.f32();
      const float rot = in.f32(), scale = in.f32();
      arap_grid_add_pin_sim(s.grid.get(), x, y, dx, dy, rot, scale);
      break;
    }
    case 5: arap_grid_reset_pins(s.grid.get()); break;
    case 6: solve(s, in); break;
    case 7: read_back(s, (op & 0x10) != 0); break;
    default: s.grid.reset(); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  ByteReader in(data, size);
  Slot slots[2];
  for (int n = 0; n < kMaxCalls && !in.empty(); ++n) {
    const uint8_t op = in.u8();
    call(slots[(op >> 7) & 1], in, op);
  }
  for (const Slot &s : slots) read_back(s, true);
  return 0;
}
