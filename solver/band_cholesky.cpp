// SPDX-License-Identifier: LGPL-3.0-or-later
// band_cholesky.cpp: the banded system matrix of the global step, its
// Cholesky factor with a pivot floor, the key that decides when to rebuild
// it, and the two triangular solves.
//
// Storage: nverts rows of bw + 1 float64 slots; slot d of row i is the entry
// (i, i - d), the diagonal in slot 0. Only the lower triangle is stored.
#include "arap_grid_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace arap {

uint32_t factor_key(const arap_grid &g) {
  uint32_t key = g.weights_serial * 131u;
  for (int32_t j = 0; j < g.npin; ++j)
    key += (uint32_t(g.pin_vertex[j]) + 1u) * 2654435761u;
  key += (uint32_t(g.pin_edge) + uint32_t(g.nsim)) * 7919u;
  key += g.sim_serial * 131u;
  return key;
}

namespace {

void add_edge_laplacian(arap_grid &g) {
  double *A = g.mat_a.get();
  for (int32_t k = 0; k < g.ncells; ++k) {
    const float wk = g.cell_weight[k];
    if (!(wk > 0.0f)) continue;
    const double w = wk;
    for (int s = 0; s < kEdgesPerCell; ++s) {
      const int32_t a = g.edge_a[std::size_t(k) * kEdgesPerCell + s];
      const int32_t b = g.edge_b[std::size_t(k) * kEdgesPerCell + s];
      const int32_t hi = std::max(a, b);
      const int32_t lo = std::min(a, b);
      A[band_index(g, hi, 0)] += w;
      A[band_index(g, lo, 0)] += w;
      A[band_index(g, hi, hi - lo)] -= w;
    }
  }
}

void add_position_weights(arap_grid &g) {
  double *A = g.mat_a.get();
  for (int32_t j = 0; j < g.npin; ++j) A[band_index(g, g.pin_vertex[j], 0)] += kPinWeight;
  if (g.pin_edge) {
    const int32_t stride = g.cols + 1;
    for (int32_t r = 0; r <= g.rows; ++r)
      for (int32_t c = 0; c <= g.cols; ++c)
        if (is_border_vertex(g, r, c)) A[band_index(g, r * stride + c, 0)] += kPinWeight;
  }
  for (int32_t v = 0; v < g.nverts; ++v) {
    if (g.soft_w[v] > 0.0f) {
      double &slot = A[band_index(g, v, 0)];
      slot = double(g.soft_w[v]) + slot;
    }
  }
  const double rest_w = rest_weight(g);
  for (int32_t v = 0; v < g.nverts; ++v) A[band_index(g, v, 0)] += rest_w;
  if (g.npoint > 0) add_point_matrix_terms(g);
}

}  // namespace

void assemble_matrix(arap_grid &g) {
  std::memset(g.mat_a.get(), 0,
              std::size_t(g.nverts) * std::size_t(g.bw + 1) * sizeof(double));
  add_edge_laplacian(g);
  add_position_weights(g);
}

namespace {


// s[t] := s[t] - a * c[t], one product and one difference per element.
MV_TARGET_CLONES void subtract_scaled(
    double *__restrict s, const double *__restrict c, int32_t n, double a) {
  int32_t t = 0;
  const double4 va = {a, a, a, a};
  for (; t + 4 <= n; t += 4) {
    double4 vs, vc;
    LOAD4(vs, s + t);
    LOAD4(vc, c + t);
    vs = vs - va * vc;
    STORE4(s + t, vs);
  }
  for (; t < n; ++t) s[t] = s[t] - a * c[t];
}

// kBlock such updates in a row, element by element: the same roundings in
// the same order as kBlock calls, with s read and written once.
constexpr int kBlock = 4;

MV_TARGET_CLONES void subtract_scaled_block(
    double *__restrict s, const double *const *c, const double *a, int32_t n) {
  const double *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3];
  const double4 a0 = {a[0], a[0], a[0], a[0]}, a1 = {a[1], a[1], a[1], a[1]};
  const double4 a2 = {a[2], a[2], a[2], a[2]}, a3 = {a[3], a[3], a[3], a[3]};
  int32_t t = 0;
  for (; t + 4 <= n; t += 4) {
    double4 v, x0, x1, x2, x3;
    LOAD4(v, s + t);
    LOAD4(x0, c0 + t);
    LOAD4(x1, c1 + t);
    LOAD4(x2, c2 + t);
    LOAD4(x3, c3 + t);
    v = v - a0 * x0;
    v = v - a1 * x1;
    v = v - a2 * x2;
    v = v - a3 * x3;
    STORE4(s + t, v);
  }
  for (; t < n; ++t) {
    double v = s[t];
    v = v - a[0] * c0[t];
    v = v - a[1] * c1[t];
    v = v - a[2] * c2[t];
    v = v - a[3] * c3[t];
    s[t] = v;
  }
}

// The factorization of one row, with its scratch: s[j - j0] accumulates
// entry (i, j); column(k) is the sliding buffer's column k.
class RowFactor {
 public:
  RowFactor(arap_grid &g, int32_t i)
      : width_(std::size_t(g.bw) + 1),
        cols_(g.factor_cols.get()),
        s_(g.factor_row.get()),
        Li_(g.mat_l.get() + std::size_t(i) * width_),
        i_(i),
        j0_(std::max(0, i - g.bw)) {
    const double *Ai = g.mat_a.get() + std::size_t(i) * width_;
    for (int32_t j = j0_; j <= i; ++j) s_[j - j0_] = Ai[i - j];
  }

  void run() {
    int32_t k = j0_;
    for (; k + kBlock - 1 < i_; k += kBlock) step_block(k);
    for (; k < i_; ++k) step1(k);
    double d = s_[i_ - j0_];
    if (1e-6 > d) d = 1e-6;
    Li_[0] = std::sqrt(d);
    column(i_)[0] = Li_[0];
  }

 private:
  double *column(int32_t k) const { return cols_ + (std::size_t(k) % width_) * width_; }
  double &acc(int32_t j) const { return s_[j - j0_]; }

  // L(i, k) from its finished accumulator, stored in the row and the column.
  double finish(int32_t k) const {
    double *ck = column(k);
    const double lik = acc(k) / ck[0];
    Li_[i_ - k] = lik;
    ck[i_ - k] = lik;
    return lik;
  }

  void step1(int32_t k) {
    const double lik = finish(k);
    subtract_scaled(&acc(k + 1), column(k) + 1, i_ - k, lik);
  }

  // Columns k .. k + kBlock - 1: the entries among them first, in order,
  // then all later entries with the kBlock products at once.
  void step_block(int32_t k) {
    const double *c[kBlock];
    double a[kBlock];
    for (int b = 0; b < kBlock; ++b) {
      a[b] = finish(k + b);
      c[b] = column(k + b);
      for (int q = b + 1; q < kBlock; ++q) acc(k + q) = acc(k + q) - a[b] * c[b][q - b];
    }
    // Column k + b holds L(j, k + b) at j - (k + b); the block's later
    // entries start at j = k + kBlock.
    for (int b = 0; b < kBlock; ++b) c[b] += kBlock - b;
    subtract_scaled_block(&acc(k + kBlock), c, a, i_ - (k + kBlock - 1));
  }

  std::size_t width_;
  double *cols_, *s_, *Li_;
  int32_t i_, j0_;
};

}  // namespace

// Banded Cholesky, row by row. Entry (i, j) starts from A(i, j) and takes
// away L(i, k) * L(j, k) for k ascending from max(0, i - bw) to j - 1, one
// product at a time; off-diagonal entries are then divided by L(j, j), and
// pivots below 1e-6 are raised to 1e-6 before their square root.
//
// The products are applied as soon as L(i, k) is known, to all later entries
// of the row at once (each still receives its terms in ascending k), reading
// column k of the factor from a sliding buffer of the last bw + 1 columns,
// where it is contiguous.
void band_factor(arap_grid &g) {
  for (int32_t i = 0; i < g.nverts; ++i) RowFactor(g, i).run();
}

namespace {

bool factor_built_for_current_config(const arap_grid &g) {
  if (g.factor_weights_serial != g.weights_serial || g.factor_sim_serial != g.sim_serial ||
      g.factor_nsim != g.nsim || g.factor_pin_edge != g.pin_edge || g.factor_npin != g.npin)
    return false;
  // Equal counts of distinct vertices: the sets are equal when one holds the other.
  for (int32_t j = 0; j < g.npin; ++j)
    if (!g.factor_pinned[g.pin_vertex[j]]) return false;
  return factor_points_match(g);
}

void record_factor_config(arap_grid &g) {
  g.factor_weights_serial = g.weights_serial;
  g.factor_sim_serial = g.sim_serial;
  g.factor_nsim = g.nsim;
  g.factor_pin_edge = g.pin_edge;
  g.factor_npin = g.npin;
  std::memset(g.factor_pinned.get(), 0, std::size_t(g.nverts));
  for (int32_t j = 0; j < g.npin; ++j) g.factor_pinned[g.pin_vertex[j]] = 1;
  record_factor_points(g);
}

}  // namespace

void factor_refresh(arap_grid &g) {
  const uint32_t key = factor_key(g);
  if (g.factor_valid && key == g.factor_key && factor_built_for_current_config(g)) return;
  assemble_matrix(g);
  band_factor(g);
  record_factor_config(g);
  g.factor_key = key;
  g.factor_valid = 1;
}

void band_solve(const arap_grid &g, const double *b, double *x, double *tmp) {
  const int32_t n = g.nverts;
  const int32_t bw = g.bw;
  const double *L = g.mat_l.get();
  const std::size_t width = std::size_t(bw) + 1;
  for (int32_t i = 0; i < n; ++i) {
    const double *Li = L + std::size_t(i) * width;
    double t = b[i];
    for (int32_t k = std::max(0, i - bw); k < i; ++k) t = t - Li[i - k] * tmp[k];
    tmp[i] = t / Li[0];
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    double t = tmp[i];
    const int32_t kend = std::min(n - 1, i + bw);
    for (int32_t k = i + 1; k <= kend; ++k)
      t = t - L[std::size_t(k) * width + std::size_t(k - i)] * x[k];
    x[i] = t / L[std::size_t(i) * width];
  }
}

// Both systems of an iteration at once: exactly the operations of
// band_solve(g, bx, xx, tmp) and band_solve(g, by, xy, ...), interleaved so
// that the two dependent chains of products overlap. The y system uses xy
// as its own forward scratch (each backward step reads only entries it has
// not overwritten yet). A backward step's first term is the entry the step
// before has just found, which it takes from a register rather than back
// from memory: every step waits for that entry, so the step is as long as
// the path from it.
void band_solve_pair(const arap_grid &g, const double *bx, double *xx, const double *by,
                     double *xy, double *tmp) {
  const int32_t n = g.nverts;
  const int32_t bw = g.bw;
  const double *L = g.mat_l.get();
  const std::size_t width = std::size_t(bw) + 1;
  for (int32_t i = 0; i < n; ++i) {
    const double *Li = L + std::size_t(i) * width;
    double tx = bx[i], ty = by[i];
    for (int32_t k = std::max(0, i - bw); k < i; ++k) {
      tx = tx - Li[i - k] * tmp[k];
      ty = ty - Li[i - k] * xy[k];
    }
    tmp[i] = tx / Li[0];
    xy[i] = ty / Li[0];
  }
  double last_x = 0.0, last_y = 0.0;  // entries i + 1 of the two solutions
  for (int32_t i = n - 1; i >= 0; --i) {
    double tx = tmp[i], ty = xy[i];
    const int32_t kend = std::min(n - 1, i + bw);
    if (i + 1 <= kend) {
      const double l = L[std::size_t(i + 1) * width + 1];
      tx = tx - l * last_x;
      ty = ty - l * last_y;
    }
    for (int32_t k = i + 2; k <= kend; ++k) {
      const double l = L[std::size_t(k) * width + std::size_t(k - i)];
      tx = tx - l * xx[k];
      ty = ty - l * xy[k];
    }
    const double d = L[std::size_t(i) * width];
    last_x = tx / d;
    last_y = ty / d;
    xx[i] = last_x;
    xy[i] = last_y;
  }
}

}  // namespace arap
