/* SPDX-License-Identifier: LGPL-3.0-or-later */
// arap_grid_internal.h: the grid object and the solver's private steps.
// Shared by the solver's translation units and the unit tests; hosts see only
// the opaque handle of arap_grid.h.
#ifndef ARAP_GRID_INTERNAL_H
#define ARAP_GRID_INTERNAL_H

#include "arap_grid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace arap {

struct FreeDeleter {
  void operator()(void *p) const noexcept { std::free(p); }
};

// Arrays of the grid live in the C runtime heap (malloc/calloc/realloc/free).
template <class T>
using heap_array = std::unique_ptr<T[], FreeDeleter>;

// Allocates n elements; zero-filled when zero is set. Null when n is zero,
// when n * sizeof(T) does not fit a size_t, or when the heap refuses.
template <class T>
heap_array<T> heap_alloc(std::size_t n, bool zero) noexcept {
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return heap_array<T>();
  void *p = zero ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T));
  return heap_array<T>(static_cast<T *>(p));
}

// Resizes to n elements keeping the contents; on failure a leaves a as it was
// and false is returned.
template <class T>
bool heap_resize(heap_array<T> &a, std::size_t n) noexcept {
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return false;
  void *p = std::realloc(a.get(), n * sizeof(T));
  if (!p) return false;
  a.release();
  a.reset(static_cast<T *>(p));
  return true;
}

struct SimPin {
  float x, y, dx, dy, rot, scale;
};

// A point pin: the clamped grab point, its target (grab point plus move),
// the corners of the rest triangle it lies in and its barycentric weights.
struct PointPin {
  float x, y, tx, ty, dx, dy;
  int32_t v[3];
  double b[3];
};

// Four doubles, or four floats, processed as one value; lane-wise sums,
// products, quotients and conversions round exactly like their scalar forms.
typedef double double4 __attribute__((vector_size(32)));
typedef float float4 __attribute__((vector_size(16)));

// Unaligned loads and stores of four lanes.
#define LOAD4(v, p) std::memcpy(&(v), (p), sizeof(v))
#define STORE4(p, v) std::memcpy((p), &(v), sizeof(v))

// Built for AVX2 and for the baseline where the compiler and the C library
// support it, and the loader picks one; the baseline build alone elsewhere.
// Either way every lane rounds as its scalar form.
#if defined(MORVANE_HAVE_TARGET_CLONES)
#define MV_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MV_TARGET_CLONES
#endif

// Cell edge slots: the four sides, then both diagonals.
constexpr int kEdgesPerCell = 6;

// Weight of a hard pin (and of a held border vertex) on its vertex, and the
// total weight one soft pin spreads; kPinWeightF is the same in float32.
constexpr float kPinWeightF = 1000.0f;
constexpr double kPinWeight = 1000.0;
constexpr double kRestWeight = 0.01;

}  // namespace arap

// The grid. Field order and meaning follow the solver's data model; every
// array but the pin lists is allocated at creation.
struct arap_grid {
  int32_t cols, rows, nverts, ncells;
  int32_t bw;  // half bandwidth of the system matrix: cols + 2

  arap::heap_array<float> rest_x, rest_y;
  arap::heap_array<float> cur_x, cur_y;
  arap::heap_array<float> cell_weight;
  uint32_t weights_serial;

  arap::heap_array<int32_t> edge_a, edge_b;  // 6 per cell, slot order

  arap::heap_array<int32_t> pin_vertex;
  arap::heap_array<float> pin_tx, pin_ty;
  int32_t npin, pin_cap;
  int32_t pin_edge;

  arap::heap_array<arap::SimPin> sims;
  int32_t nsim, sim_cap;
  uint32_t sim_serial;

  arap::heap_array<float> soft_w, soft_tx, soft_ty;

  arap::heap_array<arap::PointPin> points;
  int32_t npoint, point_cap;
  // The point pins' hold on the vertices around their grab points: weight
  // and weighted target per vertex, rebuilt at every solve.
  arap::heap_array<double> hold_w, hold_wx, hold_wy;
  int32_t fold_free;
  arap::heap_array<float> trial_x, trial_y;  // the fold-free line search's positions

  // Banded storage: nverts rows of bw + 1 slots; slot d of row i holds the
  // entry (i, i - d). Slots with i - d < 0 are never read.
  arap::heap_array<double> mat_a, mat_l;
  uint32_t factor_key;
  int32_t factor_valid;
  // What the factor was built from. Different configurations can share a
  // key (the pin term is a plain sum), so a reuse also checks these.
  uint32_t factor_weights_serial, factor_sim_serial;
  int32_t factor_nsim, factor_pin_edge, factor_npin;
  arap::heap_array<unsigned char> factor_pinned;  // per vertex: hard-pinned
  // The point pins' grab points (x, y pairs) the factor was built for.
  arap::heap_array<float> factor_point_xy;
  int32_t factor_npoint, factor_point_cap;
  // Factorization scratch: the last bw + 1 columns of the factor, column k
  // at (k mod (bw + 1)) * (bw + 1) holding L(k + d, k) at d, and one row.
  arap::heap_array<double> factor_cols, factor_row;

  arap::heap_array<double> rhs_x, rhs_y, sol_x, sol_y, solve_tmp;
  // Each cell's six rest edges turned by its rotation in the current
  // iteration and weighted, x and y parts, slot by slot (slot s of cell k
  // at s * ncells + k).
  arap::heap_array<double> turned_x, turned_y;
  arap::heap_array<float> out_xy;
};

namespace arap {

// Index of the band slot holding entry (i, i - d).
inline std::size_t band_index(const arap_grid &g, int32_t i, int32_t d) {
  return static_cast<std::size_t>(i) * static_cast<std::size_t>(g.bw + 1) +
         static_cast<std::size_t>(d);
}

// The weight that ties every vertex to its rest position: 0.01, or with
// point pins the same total as on a 15 x 15 lattice (256 vertices) shared by
// all vertices, so that a drag pulls the sheet alike on every lattice.
constexpr double kTetherVertices = 256.0;

inline double rest_weight(const arap_grid &g) {
  return g.npoint > 0 ? kRestWeight * kTetherVertices / double(g.nverts) : kRestWeight;
}

inline bool is_border_vertex(const arap_grid &g, int32_t row, int32_t col) {
  return row == 0 || row == g.rows || col == 0 || col == g.cols;
}

bool is_hard_pinned(const arap_grid &g, int32_t v);

// Pieces of the solve iteration (arap_solve.cpp).
void copy_rest_to_current(arap_grid &g);
void build_rhs(arap_grid &g);
double solution_change(const arap_grid &g);

// Point pins (point_pins.cpp).
double point_disp_bound(const arap_grid &g, double max_pin_disp);
void point_hold_build(arap_grid &g);
void add_point_matrix_terms(arap_grid &g);
void add_point_rhs_terms(arap_grid &g);
double point_energy(const arap_grid &g, const float *x, const float *y);
bool factor_points_match(const arap_grid &g);
bool record_factor_points(arap_grid &g);

// The fold-free solve (fold_free.cpp): the iterations that replace the
// plain ones when the flag is set. Same contract as the plain loop.
int32_t fold_free_iterate(arap_grid &g, int32_t cap, double tol, double threshold,
                          int32_t warm);

// Soft-pin field (soft_field.cpp).
float soft_radius(const arap_grid &g);
double soft_disp_bound(const arap_grid &g, double max_pin_disp);
void soft_field_build(arap_grid &g);

// System matrix and factor (band_cholesky.cpp).
uint32_t factor_key(const arap_grid &g);
void assemble_matrix(arap_grid &g);
void band_factor(arap_grid &g);
void factor_refresh(arap_grid &g);
void band_solve(const arap_grid &g, const double *b, double *x, double *tmp);
void band_solve_pair(const arap_grid &g, const double *bx, double *xx, const double *by,
                     double *xy, double *tmp);

}  // namespace arap

#endif  // ARAP_GRID_INTERNAL_H
