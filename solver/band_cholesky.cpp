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
  for (int32_t v = 0; v < g.nverts; ++v) A[band_index(g, v, 0)] += kRestWeight;
}

}  // namespace

void assemble_matrix(arap_grid &g) {
  std::memset(g.mat_a.get(), 0,
              std::size_t(g.nverts) * std::size_t(g.bw + 1) * sizeof(double));
  add_edge_laplacian(g);
  add_position_weights(g);
}

// Row-by-row banded Cholesky: each entry subtracts its products in ascending
// k, one product at a time; pivots below 1e-6 are raised to 1e-6.
void band_factor(arap_grid &g) {
  const double *A = g.mat_a.get();
  double *L = g.mat_l.get();
  const int32_t bw = g.bw;
  const std::size_t width = std::size_t(bw) + 1;
  for (int32_t i = 0; i < g.nverts; ++i) {
    const int32_t j0 = std::max(0, i - bw);
    double *Li = L + std::size_t(i) * width;
    for (int32_t j = j0; j <= i; ++j) {
      const double *Lj = L + std::size_t(j) * width;
      double s = A[std::size_t(i) * width + std::size_t(i - j)];
      for (int32_t k = j0; k < j; ++k) s = s - Li[i - k] * Lj[j - k];
      if (j < i) {
        Li[i - j] = s / Lj[0];
      } else {
        if (1e-6 > s) s = 1e-6;
        Li[0] = std::sqrt(s);
      }
    }
  }
}

namespace {

bool factor_built_for_current_config(const arap_grid &g) {
  if (g.factor_weights_serial != g.weights_serial || g.factor_sim_serial != g.sim_serial ||
      g.factor_nsim != g.nsim || g.factor_pin_edge != g.pin_edge || g.factor_npin != g.npin)
    return false;
  // Equal counts of distinct vertices: the sets are equal when one holds the other.
  for (int32_t j = 0; j < g.npin; ++j)
    if (!g.factor_pinned[g.pin_vertex[j]]) return false;
  return true;
}

void record_factor_config(arap_grid &g) {
  g.factor_weights_serial = g.weights_serial;
  g.factor_sim_serial = g.sim_serial;
  g.factor_nsim = g.nsim;
  g.factor_pin_edge = g.pin_edge;
  g.factor_npin = g.npin;
  std::memset(g.factor_pinned.get(), 0, std::size_t(g.nverts));
  for (int32_t j = 0; j < g.npin; ++j) g.factor_pinned[g.pin_vertex[j]] = 1;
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

}  // namespace arap
