// SPDX-License-Identifier: LGPL-3.0-or-later
// The banded system matrix, its key, when the factor is reused or rebuilt,
// the triangular solves and the pivot floor of the factorization.
#include "arap_grid_internal.h"
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace solvertest;
using solvertest::operator<<;  // found by argument-dependent lookup from gtest

// Entry (i, j) of the banded matrix m (mat_a or mat_l), i >= j, inside the band.
double band(const arap_grid &g, const arap::heap_array<double> &m, int i, int j) {
  // Each row stores bw + 1 slots counted leftward from the diagonal: slot 0 is (i, i) and slot d
  // is (i, i - d). With bw = 3, entry (2, 1) sits at 2 * 4 + 1 = 9. A j above i or more than bw
  // below it would land in another row or outside the array.
  return m[std::size_t(i) * std::size_t(g.bw + 1) + std::size_t(i - j)];
}

// A dense n x n matrix, row-major.
struct Dense {
  int n;
  std::vector<double> a;
  explicit Dense(int n_) : n(n_), a(std::size_t(n_) * std::size_t(n_), 0.0) {}
  double &at(int i, int j) { return a[std::size_t(i) * std::size_t(n) + std::size_t(j)]; }
  double at(int i, int j) const { return a[std::size_t(i) * std::size_t(n) + std::size_t(j)]; }
};

// The system matrix written out densely from its definition: the weighted
// Laplacian over all six corner pairs of every cell of positive weight, plus
// the diagonal position weights. Reads only the grid's configuration.
Dense reference_matrix(const arap_grid &g) {
  Dense m(g.nverts);
  const int stride = g.cols + 1;
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c < g.cols; ++c) {
      const float w = g.cell_weight[r * g.cols + c];
      // The test is written so that NaN fails it too and the cell is skipped along with zero and
      // negative weights.
      if (!(w > 0.0f)) continue;
      const int tl = r * stride + c;
      const int corners[4] = {tl, tl + 1, tl + stride, tl + stride + 1};
      for (int p = 0; p < 4; ++p) {
        for (int q = p + 1; q < 4; ++q) {
          const int a = corners[p], b = corners[q];
          // Each pair adds w to both diagonals and takes it from both mirrored entries, so the
          // cells' part stays symmetric with rows summing to zero. A corner appears in three of a
          // cell's six pairs and gains 3w from it.
          m.at(a, a) += w;
          m.at(b, b) += w;
          m.at(a, b) -= w;
          m.at(b, a) -= w;
        }
      }
    }
  }
  for (int j = 0; j < g.npin; ++j) m.at(g.pin_vertex[j], g.pin_vertex[j]) += 1000.0;
  for (int v = 0; v < g.nverts; ++v) {
    const int r = v / stride, c = v % stride;
    const bool border = r == 0 || r == g.rows || c == 0 || c == g.cols;
    // Border pinning adds to a hard pin on the same vertex rather than replacing it, so a pinned
    // border vertex carries 2000.
    if (g.pin_edge && border) m.at(v, v) += 1000.0;
    if (g.soft_w[v] > 0.0f) m.at(v, v) += g.soft_w[v];
    // The small constant keeps the diagonal positive even for a vertex that no weighted cell or
    // pin touches, so the matrix stays positive definite and can be factored.
    m.at(v, v) += 0.01;
  }
  return m;
}

// A 3 x 2 grid with mixed weights (one of them 0, one rejected as NaN), a
// hard pin on the border, one inside, border pinning and a soft pin.
Grid make_mixed_grid() {
  Grid g = make_grid(0, 0, 30, 20, 3, 2);
  if (!g) return g;
  const float w[] = {1.0f, 0.0f, 2.5f, 0.5f, std::nanf(""), 3.0f};
  arap_grid_set_cell_weights(g.get(), w, 6);
  arap_grid_add_pin(g.get(), 0, 0, 2, 1);
  arap_grid_add_pin(g.get(), 20, 10, -1, 3);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_add_pin_sim(g.get(), 10, 10, 1, 0, 0.4f, 1.2f);
  // One solve fills soft_w, mat_a and mat_l, which the tests using this grid read directly
  // afterwards. It must come after the pins and weights, or the matrix would describe an earlier
  // configuration.
  arap_grid_solve(g.get(), 1, 150, 0.05f, 0);
  return g;
}

// All four vertices are on the border and each is in three pairs of the only cell, whose weight is
// 1 by default: 3 * 1 + 1000 + 0.01 = 1003.01.
TEST(MatrixAssembly, OneCellWithBorderPinning) {
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(band(*g, g->mat_a, i, i), 1003.01);
    for (int j = 0; j < i; ++j) EXPECT_EQ(band(*g, g->mat_a, i, j), -1.0) << j;
  }
}

// With 3 vertices per row the cells have corners 0, 1, 3, 4 and 1, 2, 4, 5, so side 1-4 belongs to
// both and gets -(1 + 2) = -3. Vertex 1 collects 3 * 1 + 3 * 2 + 0.01 = 9.01, while vertices 0 and
// 2 see one cell each.
TEST(MatrixAssembly, SharedSideCarriesBothCellWeights) {
  Grid g = make_grid(0, 0, 20, 10, 2, 1);
  ASSERT_TRUE(g);
  const float w[] = {1, 2};
  arap_grid_set_cell_weights(g.get(), w, 2);
  // Assembly is called directly because nothing is pinned here: a solve would leave early and
  // build no matrix.
  arap::assemble_matrix(*g);
  EXPECT_EQ(band(*g, g->mat_a, 4, 1), -3.0);
  EXPECT_DOUBLE_EQ(band(*g, g->mat_a, 1, 1), 9.01);
  EXPECT_DOUBLE_EQ(band(*g, g->mat_a, 4, 4), 9.01);
  EXPECT_DOUBLE_EQ(band(*g, g->mat_a, 0, 0), 3.01);
  EXPECT_DOUBLE_EQ(band(*g, g->mat_a, 2, 2), 6.01);
  EXPECT_EQ(band(*g, g->mat_a, 2, 1), -2.0);  // side of the second cell only
  EXPECT_EQ(band(*g, g->mat_a, 3, 2), 0.0);   // no cell joins 2 and 3
}

// Without cell weights only the pin terms and 0.01 remain. Vertex 0 is both pinned and on the
// border, giving 1000.01 with a free border and 2000.01 with a pinned one; vertex 5 is inside and
// stays at 1000.01 in both runs.
TEST(MatrixAssembly, ZeroWeightCellsLeaveADiagonalMatrix) {
  for (int edge = 0; edge <= 1; ++edge) {
    SCOPED_TRACE(edge ? "border pinned" : "border free");
    Grid g = make_grid(0, 0, 30, 30, 3, 3);
    ASSERT_TRUE(g);
    const std::vector<float> zeros(9, 0.0f);
    arap_grid_set_cell_weights(g.get(), zeros.data(), 9);
    arap_grid_add_pin(g.get(), 0, 0, 1, 1);    // corner, vertex 0
    arap_grid_add_pin(g.get(), 10, 10, 1, 1);  // inside, vertex 5
    arap_grid_set_pin_edge(g.get(), edge);
    arap::assemble_matrix(*g);
    for (int i = 0; i < 16; ++i) {
      SCOPED_TRACE(i);
      const int r = i / 4, c = i % 4;
      const bool border = r == 0 || r == 3 || c == 0 || c == 3;
      const double want = (i == 0 || i == 5 ? 1000.0 : 0.0) + (edge && border ? 1000.0 : 0.0) + 0.01;
      EXPECT_DOUBLE_EQ(band(*g, g->mat_a, i, i), want);
      for (int j = std::max(0, i - g->bw); j < i; ++j) EXPECT_EQ(band(*g, g->mat_a, i, j), 0.0) << j;
    }
  }
}

TEST(MatrixAssembly, MixedConfigurationMatchesDenseDefinition) {
  Grid g = make_mixed_grid();
  ASSERT_TRUE(g);
  ASSERT_GT(g->soft_w[5], 0.0f);  // the soft pin reached the matrix's inputs
  const Dense ref = reference_matrix(*g);
  for (int i = 0; i < g->nverts; ++i) {
    for (int j = 0; j <= i; ++j) {
      SCOPED_TRACE(testing::Message() << "entry " << i << ", " << j);
      // Such an entry has no slot in mat_a, so the definition must give zero there; a nonzero
      // value would mean the band loses a coupling. The farthest corners of a cell are cols + 2
      // indices apart.
      if (i - j > g->bw) {
        EXPECT_EQ(ref.at(i, j), 0.0) << "band too narrow";
        continue;
      }
      const double want = ref.at(i, j);
      EXPECT_NEAR(band(*g, g->mat_a, i, j), want, 1e-9 * std::max(1.0, std::fabs(want)));
    }
  }
}

TEST(MatrixFactor, LowerFactorTimesItsTransposeGivesTheMatrix) {
  Grid g = make_mixed_grid();
  ASSERT_TRUE(g);
  const int bw = g->bw;
  for (int i = 0; i < g->nverts; ++i) {
    for (int j = std::max(0, i - bw); j <= i; ++j) {
      double s = 0.0;
      // L(j, k) is zero for k > j, and L(i, k) for k < i - bw, so the product needs only this
      // range. As j <= i, the start also lies inside the band of row j.
      for (int k = std::max(0, i - bw); k <= j; ++k) s += band(*g, g->mat_l, i, k) * band(*g, g->mat_l, j, k);
      const double a = band(*g, g->mat_a, i, j);
      EXPECT_NEAR(s, a, 1e-9 * std::max(1.0, std::fabs(a))) << i << ", " << j;
    }
  }
}

struct KeyCase {
  const char *name;
  void (*setup)(arap_grid *);
  uint32_t key;
};

// Key arithmetic written out with 64-bit integers reduced modulo 2^32.
constexpr uint32_t key_of(uint64_t weights_serial, uint64_t pin_sum, uint64_t edge_plus_nsim,
                          uint64_t sim_serial) {
  // Pins enter as the sum of vertex + 1, so vertex 0 still counts and order does not. For one pin
  // on vertex 0 of a fresh grid: 1 * 131 + 1 * 2654435761 = 2654435892.
  return uint32_t((weights_serial * 131u + pin_sum * 2654435761u + edge_plus_nsim * 7919u +
                   sim_serial * 131u) %
                  4294967296u);
}

class FactorKey : public testing::TestWithParam<KeyCase> {};

// The key is taken before the solve, straight from the configuration, and again from what the
// solve stored with the factor; both must agree. Each setup pins something, since otherwise the
// solve would leave early without a factor.
TEST_P(FactorKey, ValueForConfiguration) {
  const KeyCase &c = GetParam();
  Grid g = make_grid(0, 0, 100, 100, 10, 10);
  ASSERT_TRUE(g);
  c.setup(g.get());
  EXPECT_EQ(arap::factor_key(*g), c.key);
  arap_grid_solve(g.get(), 1, 150, 0.05f, 0);
  EXPECT_EQ(g->factor_valid, 1);
  EXPECT_EQ(g->factor_key, c.key);
}

const std::vector<float> kOnes(100, 1.0f);

// The first four keys are literals, checking the constants independently of key_of: border pinning
// alone gives 131 + 7919 = 8050. The weight serial is 1 on a fresh grid and rises with an accepted
// upload, even of unchanged values.
INSTANTIATE_TEST_SUITE_P(
    Configurations, FactorKey,
    testing::Values(
        KeyCase{"edge_only", [](arap_grid *g) { arap_grid_set_pin_edge(g, 1); }, 8050u},
        KeyCase{"edge_and_pin_at_0",
                [](arap_grid *g) {
                  arap_grid_set_pin_edge(g, 1);
                  arap_grid_add_pin(g, 0, 0, 1, 0);
                },
                2654443811u},
        KeyCase{"pin_at_0", [](arap_grid *g) { arap_grid_add_pin(g, 0, 0, 1, 0); }, 2654435892u},
        KeyCase{"upload_and_pin_at_0",
                [](arap_grid *g) {
                  arap_grid_set_cell_weights(g, kOnes.data(), 100);
                  arap_grid_add_pin(g, 0, 0, 1, 0);
                },
                2654436023u},
        KeyCase{"pins_at_3_and_7",
                [](arap_grid *g) {
                  arap_grid_add_pin(g, 30, 0, 1, 0);
                  arap_grid_add_pin(g, 70, 0, 1, 0);
                },
                key_of(1, 4 + 8, 0, 0)},
        KeyCase{"pins_at_7_and_3",
                [](arap_grid *g) {
                  arap_grid_add_pin(g, 70, 0, 1, 0);
                  arap_grid_add_pin(g, 30, 0, 1, 0);
                },
                key_of(1, 4 + 8, 0, 0)},
        KeyCase{"retargeted_pin_counts_once",
                [](arap_grid *g) {
                  arap_grid_add_pin(g, 100, 100, 1, 0);
                  arap_grid_add_pin(g, 100, 100, 7, 7);
                },
                key_of(1, 121, 0, 0)},
        KeyCase{"one_soft_pin", [](arap_grid *g) { arap_grid_add_pin_sim(g, 50, 50, 0, 0, 1, 1); },
                key_of(1, 0, 1, 1)},
        KeyCase{"soft_pin_readded_after_reset",
                [](arap_grid *g) {
                  arap_grid_add_pin_sim(g, 50, 50, 0, 0, 1, 1);
                  // The reset empties the soft pins but leaves their serial running: the count is
                  // 1 again while the serial reaches 2.
                  arap_grid_reset_pins(g);
                  arap_grid_add_pin_sim(g, 50, 50, 0, 0, 1, 1);
                },
                key_of(1, 0, 1, 2)},
        KeyCase{"everything",
                [](arap_grid *g) {
                  arap_grid_set_cell_weights(g, kOnes.data(), 100);
                  arap_grid_set_cell_weights(g, kOnes.data(), 100);
                  arap_grid_set_pin_edge(g, 1);
                  arap_grid_add_pin(g, 50, 50, 1, 0);    // vertex 60
                  arap_grid_add_pin(g, 100, 100, 1, 0);  // vertex 120
                  arap_grid_add_pin_sim(g, 20, 20, 0, 0, 0.5f, 1);
                  arap_grid_add_pin_sim(g, 80, 20, 0, 0, 0, 2);
                },
                key_of(3, 61 + 121, 1 + 2, 2)}),
    [](const testing::TestParamInfo<KeyCase> &i) { return std::string(i.param.name); });

// Whether the next solve reuses the factor. A sentinel in mat_a, which only
// an assembly overwrites, tells a rebuild from a reuse.
struct ReuseCase {
  const char *name;
  bool soft_base;
  void (*change)(arap_grid *);
  bool rebuilt;
};

class FactorReuse : public testing::TestWithParam<ReuseCase> {};

// Both paths must end with a valid factor stored under the current key. An equal key alone does
// not justify reuse, though: the colliding_pin_sum case keeps the key and still expects a rebuild.
TEST_P(FactorReuse, RebuildsOnlyWhenTheKeyChanges) {
  const ReuseCase &c = GetParam();
  Grid g = make_grid(0, 0, 40, 40, 4, 4);
  ASSERT_TRUE(g);
  if (c.soft_base)
    arap_grid_add_pin_sim(g.get(), 20, 20, 5, 0, 0.3f, 1);
  else
    arap_grid_add_pin(g.get(), 20, 20, 5, 0);  // vertex 12
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  ASSERT_EQ(g->factor_valid, 1);
  const double sentinel = -12345.0;
  // This slot is the diagonal of vertex 0, which assembly makes at least 0.01, so a negative value
  // can only survive if no assembly ran.
  g->mat_a[0] = sentinel;

  c.change(g.get());
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  EXPECT_EQ(g->factor_valid, 1);
  EXPECT_EQ(g->factor_key, arap::factor_key(*g));
  if (c.rebuilt)
    EXPECT_NE(g->mat_a[0], sentinel);
  else
    EXPECT_EQ(g->mat_a[0], sentinel);
}

const std::vector<float> kOnes16(16, 1.0f);

// An upload with the wrong count is rejected and leaves the factor usable, whereas repeating equal
// weights counts as a new upload and forces a rebuild although the matrix would come out the same.
INSTANTIATE_TEST_SUITE_P(
    Changes, FactorReuse,
    testing::Values(
        ReuseCase{"nothing", false, [](arap_grid *) {}, false},
        ReuseCase{"retarget_same_vertex", false, [](arap_grid *g) { arap_grid_add_pin(g, 21, 19, 9, 3); }, false},
        ReuseCase{"reset_and_same_vertex", false,
                  [](arap_grid *g) {
                    arap_grid_reset_pins(g);
                    arap_grid_add_pin(g, 20, 20, -4, 0);
                  },
                  false},
        // Pins on vertices 5 and 6 give the key of one pin on vertex 12; the
        // matrix differs, so the factor must not be reused.
        ReuseCase{"colliding_pin_sum", false,
                  [](arap_grid *g) {
                    // The sums agree: (5 + 1) + (6 + 1) = 13 = 12 + 1. Nothing in the key tells
                    // the two sets of pins apart.
                    arap_grid_reset_pins(g);
                    arap_grid_add_pin(g, 0, 10, 1, 0);
                    arap_grid_add_pin(g, 10, 10, 1, 0);
                  },
                  true},
        ReuseCase{"wrong_count_upload", false,
                  [](arap_grid *g) { arap_grid_set_cell_weights(g, kOnes16.data(), 15); }, false},
        ReuseCase{"same_weights_again", false,
                  [](arap_grid *g) { arap_grid_set_cell_weights(g, kOnes16.data(), 16); }, true},
        ReuseCase{"pin_on_new_vertex", false, [](arap_grid *g) { arap_grid_add_pin(g, 0, 0, 1, 1); }, true},
        ReuseCase{"border_pinning_on", false, [](arap_grid *g) { arap_grid_set_pin_edge(g, 1); }, true},
        ReuseCase{"soft_pin_added", false,
                  [](arap_grid *g) { arap_grid_add_pin_sim(g, 10, 10, 0, 0, 0, 1.5f); }, true},
        ReuseCase{"soft_pin_readded_after_reset", true,
                  [](arap_grid *g) {
                    arap_grid_reset_pins(g);
                    arap_grid_add_pin_sim(g, 20, 20, 5, 0, 0.3f, 1);
                  },
                  true}),
    [](const testing::TestParamInfo<ReuseCase> &i) { return std::string(i.param.name); });

// With all cell weights zero each vertex is solved alone, so the result has a closed form. The new
// target is (20 + 9, 20 + 3) = (29, 23), giving x of about 28.9999; a stale right-hand side would
// leave it near 25.
TEST(FactorReuseRhs, RetargetedPinMovesTheResultWithTheOldFactor) {
  Grid g = make_grid(0, 0, 40, 40, 4, 4);
  ASSERT_TRUE(g);
  const std::vector<float> zeros(16, 0.0f);
  arap_grid_set_cell_weights(g.get(), zeros.data(), 16);
  arap_grid_add_pin(g.get(), 20, 20, 5, 0);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  g->mat_a[0] = -1.0;  // proves no reassembly below
  arap_grid_add_pin(g.get(), 20, 20, 9, 3);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  EXPECT_EQ(g->mat_a[0], -1.0);
  // Zero-weight cells: the pinned vertex is the weighted mean of target and rest.
  EXPECT_NEAR(g->cur_x[12], (1000.0 * 29 + 0.01 * 20) / 1000.01, 1e-4);
  EXPECT_NEAR(g->cur_y[12], (1000.0 * 23 + 0.01 * 20) / 1000.01, 1e-4);
}

// After the reset nothing is pinned, so the solve returns 0 before it touches the matrix. The
// stored key then describes the factor still held, not the current configuration, which is why the
// two keys differ.
TEST(FactorReuseRhs, EarlyExitLeavesMatrixFactorAndKeyAlone) {
  Grid g = make_grid(0, 0, 40, 40, 4, 4);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 20, 20, 5, 0);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  const uint32_t key = g->factor_key;
  g->mat_a[0] = -1.0;
  const double l0 = g->mat_l[0];
  arap_grid_reset_pins(g.get());
  EXPECT_EQ(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  EXPECT_EQ(g->factor_key, key);
  EXPECT_NE(arap::factor_key(*g), key);
  EXPECT_EQ(g->factor_valid, 1);
  EXPECT_EQ(g->mat_a[0], -1.0);
  EXPECT_EQ(g->mat_l[0], l0);
}

// A key of 0 is only the initial value; factor_valid tells whether a factor exists.
TEST(FactorReuseRhs, FreshGridHasNoFactorUntilASolvePassesTheEarlyExit) {
  Grid g = make_grid(0, 0, 40, 40, 4, 4);
  ASSERT_TRUE(g);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);  // nothing pinned: early exit
  EXPECT_EQ(g->factor_valid, 0);
  EXPECT_EQ(g->factor_key, 0u);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  EXPECT_EQ(g->factor_valid, 1);
  EXPECT_EQ(g->factor_key, 8050u);
}

// Fills the slots that lie outside the matrix (row i, slot d > i) with NaN,
// so that reading any of them spoils the result.
void poison_outside_slots(const arap_grid &g, arap::heap_array<double> &m) {
  // Row i has columns only back to 0, so slots above i would mean negative columns. With bw = 3,
  // row 1 gets NaN in slots 2 and 3, and rows from bw on have no such slots.
  for (int i = 0; i < std::min(g.nverts, g.bw); ++i)
    for (int d = i + 1; d <= g.bw; ++d)
      m[std::size_t(i) * std::size_t(g.bw + 1) + std::size_t(d)] = std::nan("");
}

TEST(BandSolve, OneCellFactorReproducesTheVector) {
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  poison_outside_slots(*g, g->mat_l);
  const double r[4] = {1.0, -2.0, 3.5, 10.0};
  double b[4], x[4], tmp[4];
  const double total = r[0] + r[1] + r[2] + r[3];
  // Row i of the matrix is 1003.01 on the diagonal and -1 elsewhere, so the product is formed
  // without a matrix. The sum of r is 12.5, giving b[0] = 1003.01 - 11.5 = 991.51.
  for (int i = 0; i < 4; ++i) b[i] = 1003.01 * r[i] - (total - r[i]);
  arap::band_solve(*g, b, x, tmp);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], r[i], 1e-12) << i;
}

TEST(BandSolve, MixedFactorReproducesTheVector) {
  Grid g = make_mixed_grid();
  ASSERT_TRUE(g);
  const int n = g->nverts;
  // The solve already made a factor; it is rebuilt from the poisoned matrix so that a stray read
  // in band_factor shows as NaN. Poisoning mat_l comes after that, because it targets the reads of
  // band_solve.
  poison_outside_slots(*g, g->mat_a);
  arap::band_factor(*g);
  poison_outside_slots(*g, g->mat_l);
  const Dense ref = reference_matrix(*g);
  const std::size_t size = std::size_t(n);
  std::vector<double> r(size), b(size, 0.0), x(size), tmp(size);
  for (int i = 0; i < n; ++i) r[std::size_t(i)] = std::sin(1.0 + i) * 50.0;
  // b comes from the dense definition rather than mat_a, so an error in assembly cannot cancel
  // itself out in the solve.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) b[std::size_t(i)] += ref.at(i, j) * r[std::size_t(j)];
  arap::band_solve(*g, b.data(), x.data(), tmp.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[std::size_t(i)], r[std::size_t(i)], 1e-9) << i;
}

struct PivotCase {
  const char *name;
  double a00, a10, a11;
  double l00, l11;  // l00 NaN: not a number expected throughout
};

class PivotFloor : public testing::TestWithParam<PivotCase> {};

TEST_P(PivotFloor, RaisesSmallPivotsBeforeTheRoot) {
  const PivotCase &c = GetParam();
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  // Identity, then the leading 2 x 2 block of the case.
  for (int i = 0; i < 4; ++i)
    for (int d = 0; d <= std::min(i, g->bw); ++d)
      g->mat_a[std::size_t(i) * std::size_t(g->bw + 1) + std::size_t(d)] = d == 0 ? 1.0 : 0.0;
  g->mat_a[0] = c.a00;
  // Row 1 starts at bw + 1 with its diagonal a11 in slot 0, and the entry to its left, a10, in
  // slot 1.
  g->mat_a[std::size_t(g->bw + 1) + 1] = c.a10;
  g->mat_a[std::size_t(g->bw + 1)] = c.a11;
  arap::band_factor(*g);
  if (std::isnan(c.l00)) {
    // Not a number passes the floor and spreads through the rest of the factor.
    EXPECT_TRUE(std::isnan(band(*g, g->mat_l, 0, 0)));
    // Although a10 is 0, L(1, 0) = 0 / NaN is NaN, and its square is subtracted from the pivot of
    // row 1.
    EXPECT_TRUE(std::isnan(band(*g, g->mat_l, 1, 1)));
    return;
  }
  EXPECT_DOUBLE_EQ(band(*g, g->mat_l, 0, 0), c.l00);
  EXPECT_DOUBLE_EQ(band(*g, g->mat_l, 1, 1), c.l11);
  EXPECT_EQ(band(*g, g->mat_l, 2, 2), 1.0);
  EXPECT_EQ(band(*g, g->mat_l, 3, 3), 1.0);
}

const double kNaND = std::numeric_limits<double>::quiet_NaN();

// The floor acts on the pivot, not on its root: 1e-8 becomes 1e-6 and gives 0.001, while 4e-6
// passes and gives 0.002. For negative_after_elimination row 1 is left with 1 - 2 * 2 = -3, which
// is raised too.
INSTANTIATE_TEST_SUITE_P(
    Pivots, PivotFloor,
    testing::Values(PivotCase{"tiny", 1e-8, 0, 1, 0.001, 1},
                    PivotCase{"zero", 0, 0, 1, 0.001, 1},
                    PivotCase{"negative", -5, 0, 1, 0.001, 1},
                    PivotCase{"exactly_the_floor", 1e-6, 0, 1, 0.001, 1},
                    PivotCase{"above_the_floor", 4e-6, 0, 1, 0.002, 1},
                    PivotCase{"nan_stays_nan", kNaND, 0, 1, kNaND, kNaND},
                    // 1 - 1 * 1 = 0 after elimination: floored in row 1.
                    PivotCase{"zero_after_elimination", 1, 1, 1, 1, 0.001},
                    PivotCase{"negative_after_elimination", 1, 2, 1, 1, 0.001}),
    [](const testing::TestParamInfo<PivotCase> &i) { return std::string(i.param.name); });

TEST(PivotFloorSolve, FlooredFactorStillSolvesFinitely) {
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  for (int i = 0; i < 4; ++i)
    for (int d = 0; d <= std::min(i, g->bw); ++d)
      g->mat_a[std::size_t(i) * std::size_t(g->bw + 1) + std::size_t(d)] = 0.0;
  arap::band_factor(*g);
  const double b[4] = {1, 2, 3, 4};
  double x[4], tmp[4];
  arap::band_solve(*g, b, x, tmp);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], b[i] * 1e6, 1e-3) << i;  // L = 0.001 I
}

// The factorization applies its products in a vectorised order; every
// entry must still come out bit for bit as the row-by-row loop computes it.
std::vector<double> straightforward_factor(const arap_grid &g) {
  const int32_t bw = g.bw;
  const std::size_t width = std::size_t(bw) + 1;
  std::vector<double> L(std::size_t(g.nverts) * width, 0.0);
  for (int32_t i = 0; i < g.nverts; ++i) {
    const int32_t j0 = std::max(0, i - bw);
    for (int32_t j = j0; j <= i; ++j) {
      double s = g.mat_a[std::size_t(i) * width + std::size_t(i - j)];
      // Products are subtracted one at a time in rising k. Floating-point rounding depends on that
      // order, so gathering them into a sum first could change the last bits and break the
      // comparison.
      for (int32_t k = j0; k < j; ++k)
        s = s - L[std::size_t(i) * width + std::size_t(i - k)] *
                    L[std::size_t(j) * width + std::size_t(j - k)];
      if (j < i) {
        L[std::size_t(i) * width + std::size_t(i - j)] = s / L[std::size_t(j) * width];
      } else {
        // The comparison is false for NaN, so NaN goes on to the root instead of being replaced by
        // the floor.
        if (1e-6 > s) s = 1e-6;
        L[std::size_t(i) * width] = std::sqrt(s);
      }
    }
  }
  return L;
}

TEST(BandFactor, BitIdenticalToTheRowByRowLoop) {
  struct Shape {
    int32_t cols, rows;
    bool infinite_weight;
  };
  for (const Shape sh : {Shape{1, 1, false}, Shape{3, 7, false}, Shape{17, 5, false},
                         Shape{40, 40, false}, Shape{9, 9, true}}) {
    SCOPED_TRACE(std::to_string(sh.cols) + "x" + std::to_string(sh.rows));
    Grid g = make_grid(0, 0, 300, 200, sh.cols, sh.rows);
    ASSERT_TRUE(g);
    std::vector<float> w(std::size_t(sh.cols) * sh.rows);
    for (std::size_t k = 0; k < w.size(); ++k) w[k] = float(0.02 + std::fmod(k * 0.37, 3.0));
    if (sh.infinite_weight) w[w.size() / 2] = std::numeric_limits<float>::infinity();
    arap_grid_set_cell_weights(g.get(), w.data(), int32_t(w.size()));
    arap_grid_set_pin_edge(g.get(), 1);
    arap_grid_add_pin(g.get(), 150, 100, 20, -10);
    arap_grid_add_pin_sim(g.get(), 60, 60, 5, 5, 0.4f, 1.2f);
    // The order matters: the soft weights go into the diagonal that assembly writes, and the
    // factorization reads that matrix.
    arap::soft_field_build(*g);
    arap::assemble_matrix(*g);
    arap::band_factor(*g);
    const std::vector<double> ref = straightforward_factor(*g);
    const std::size_t width = std::size_t(g->bw) + 1;
    // Only slots inside the matrix are compared; the reference keeps zeros in the others, and
    // nothing is required of mat_l there.
    for (int32_t i = 0; i < g->nverts; ++i)
      for (int32_t d = 0; d <= std::min(i, g->bw); ++d) {
        const std::size_t at = std::size_t(i) * width + std::size_t(d);
        const double got = g->mat_l[at], want = ref[at];
        // Comparing bytes rather than values lets a NaN match the same NaN and tells -0.0 from
        // 0.0. The first mismatch ends the test, as later entries are computed from earlier ones.
        ASSERT_TRUE(std::memcmp(&got, &want, sizeof got) == 0)
            << "L(" << i << "," << i - d << ") = " << got << ", expected " << want;
      }
  }
}

// band_solve_pair takes both right-hand sides at once but must round as two single calls do, hence
// the byte comparison. One scratch buffer of n doubles serves either form.
TEST(BandSolvePair, SameBitsAsTwoSeparateSolves) {
  for (const int32_t cols : {1, 2, 13}) {
    for (const int32_t rows : {1, 9}) {
      SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
      Grid g = make_grid(0, 0, 300, 200, cols, rows);
      ASSERT_TRUE(g);
      arap_grid_set_pin_edge(g.get(), 1);
      arap_grid_add_pin(g.get(), 150, 100, 20, -10);
      arap::soft_field_build(*g);
      arap::assemble_matrix(*g);
      arap::band_factor(*g);
      const std::size_t n = std::size_t(g->nverts);
      std::vector<double> bx(n), by(n), x1(n), y1(n), x2(n), y2(n), tmp(n);
      for (std::size_t i = 0; i < n; ++i) {
        bx[i] = std::sin(0.7 * double(i)) * 1e3;
        by[i] = std::cos(1.3 * double(i)) * 1e3;
      }
      arap::band_solve(*g, bx.data(), x1.data(), tmp.data());
      arap::band_solve(*g, by.data(), y1.data(), tmp.data());
      arap::band_solve_pair(*g, bx.data(), x2.data(), by.data(), y2.data(), tmp.data());
      EXPECT_EQ(0, std::memcmp(x1.data(), x2.data(), n * sizeof(double)));
      EXPECT_EQ(0, std::memcmp(y1.data(), y2.data(), n * sizeof(double)));
    }
  }
}

}  // namespace
