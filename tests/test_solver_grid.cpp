// SPDX-License-Identifier: LGPL-3.0-or-later
// Grid creation, rest lattice, edge list, weight upload, border flag, pin
// reset, vertex read-back, null handles and refused sizes.
#include "arap_grid_internal.h"
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

namespace {

using namespace solvertest;
using solvertest::operator<<;  // found by argument-dependent lookup from gtest

// Vertices are numbered row by row, cols + 1 to a row, so v = i * 5 + j and 5 * 3 gives 15. The
// band width 6 equals cols + 2, the index distance between a cell's top-left and bottom-right
// corners (0 and 6 in the first cell), the farthest apart two vertices of one cell can be. Current
// positions must start equal to the rest ones.
TEST(GridCreate, FourByTwoHasFifteenVerticesAtRest) {
  Grid g = make_grid(0, 0, 100, 50, 4, 2);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->cols, 4);
  EXPECT_EQ(g->rows, 2);
  EXPECT_EQ(g->nverts, 15);
  EXPECT_EQ(g->ncells, 8);
  EXPECT_EQ(g->bw, 6);
  const float xs[] = {0, 25, 50, 75, 100};
  const float ys[] = {0, 25, 50};
  for (int i = 0; i <= 2; ++i) {
    for (int j = 0; j <= 4; ++j) {
      const int v = i * 5 + j;
      SCOPED_TRACE(v);
      EXPECT_EQ(g->rest_x[v], xs[j]);
      EXPECT_EQ(g->rest_y[v], ys[i]);
      EXPECT_EQ(g->cur_x[v], xs[j]);
      EXPECT_EQ(g->cur_y[v], ys[i]);
    }
  }
}

// v % 5 is the column and v / 5 the row: vertex 7 is column 2, row 1, at (45, 32). The coordinates
// are small whole numbers, so exact comparison is sound.
TEST(GridCreate, OriginOffsetShiftsEveryVertex) {
  Grid g = make_grid(-5, 7, 100, 50, 4, 2);
  ASSERT_TRUE(g);
  const float xs[] = {-5, 20, 45, 70, 95};
  const float ys[] = {7, 32, 57};
  for (int v = 0; v < 15; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(g->rest_x[v], xs[v % 5]);
    EXPECT_EQ(g->rest_y[v], ys[v / 5]);
  }
}

// Vertex 11 ends the first row, 11 * 12 = 132 starts the last one and 143 is the far corner, so
// each far edge is checked at two places.
TEST(GridCreate, LastColumnAndRowLandExactlyOnTheFarEdge) {
  // 11 * (104 / 11) is not 104 in float32; the product-first formula is.
  const float cell = 104.0f / 11.0f;
  // Guards the choice of numbers: if rounding ever made this product exact, the checks below could
  // no longer tell the two formulas apart.
  ASSERT_NE(11.0f * cell, 104.0f);
  Grid g = make_grid(0, 0, 104, 104, 11, 11);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->rest_x[11], 104.0f);
  EXPECT_EQ(g->rest_y[11 * 12], 104.0f);
  EXPECT_EQ(g->rest_x[12 * 12 - 1], 104.0f);
  EXPECT_EQ(g->rest_y[12 * 12 - 1], 104.0f);
}

// The weight serial starts at 1, not 0, and later tests count uploads from there. Pin arrays are
// null while their capacity is 0, so storage first appears when a pin is added.
TEST(GridCreate, FreshStateHasUnitWeightsNoPinsAndZeroField) {
  Grid g = make_grid(0, 0, 30, 20, 3, 2);
  ASSERT_TRUE(g);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(g->cell_weight[k], 1.0f) << k;
  EXPECT_EQ(g->weights_serial, 1u);
  EXPECT_EQ(g->pin_edge, 0);
  EXPECT_EQ(g->npin, 0);
  EXPECT_EQ(g->pin_cap, 0);
  EXPECT_EQ(g->nsim, 0);
  EXPECT_EQ(g->sim_cap, 0);
  EXPECT_EQ(g->sim_serial, 0u);
  EXPECT_EQ(g->factor_key, 0u);
  EXPECT_EQ(g->factor_valid, 0);
  EXPECT_EQ(g->pin_vertex, nullptr);
  EXPECT_EQ(g->pin_tx, nullptr);
  EXPECT_EQ(g->pin_ty, nullptr);
  EXPECT_EQ(g->sims, nullptr);
  for (int v = 0; v < g->nverts; ++v) {
    EXPECT_EQ(g->soft_w[v], 0.0f) << v;
    EXPECT_EQ(g->soft_tx[v], 0.0f) << v;
    EXPECT_EQ(g->soft_ty[v], 0.0f) << v;
  }
}

TEST(GridCreate, OutputHoldsRestLatticeBeforeAnySolve) {
  Grid g = make_grid(3, 4, 60, 30, 3, 2);
  ASSERT_TRUE(g);
  // Starts at a value no count can have, so a call that leaves it unwritten fails the check below.
  int32_t n = -1;
  const float *xy = arap_grid_verts(g.get(), &n);
  ASSERT_NE(xy, nullptr);
  ASSERT_EQ(n, 12);
  const float xs[] = {3, 23, 43, 63};
  const float ys[] = {4, 19, 34};
  for (int v = 0; v < n; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(xy[2 * v], xs[v % 4]);
    EXPECT_EQ(xy[2 * v + 1], ys[v / 4]);
  }
}

// In a single cell the corners are 0 top-left, 1 top-right, 2 bottom-left and 3 bottom-right. The
// sides run around the cell from the top-left, then come the diagonals 0-3 and 1-2. Slot order
// matters because edges are addressed by position.
TEST(GridEdges, OneCellListsSidesThenDiagonals) {
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  const int32_t a[] = {0, 1, 3, 2, 0, 1};
  const int32_t b[] = {1, 3, 2, 0, 3, 2};
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(g->edge_a[s], a[s]) << s;
    EXPECT_EQ(g->edge_b[s], b[s]) << s;
  }
}

// Cell k owns slots 6k to 6k + 5, and a side shared by two cells is listed once for each. Cell 4
// (row 1, column 1) has corners 5, 6, 9 and 10 and fills slots 24 to 29.
TEST(GridEdges, EveryCellOfAThreeByTwoGridUsesItsOwnCorners) {
  const int cols = 3, rows = 2;
  Grid g = make_grid(0, 0, 30, 20, cols, rows);
  ASSERT_TRUE(g);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int k = r * cols + c;
      const int tl = r * (cols + 1) + c, tr = tl + 1;
      const int bl = tl + cols + 1, br = bl + 1;
      const int a[] = {tl, tr, br, bl, tl, tr};
      const int b[] = {tr, br, bl, tl, br, bl};
      for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(testing::Message() << "cell " << k << " slot " << s);
        EXPECT_EQ(g->edge_a[6 * k + s], a[s]);
        EXPECT_EQ(g->edge_b[6 * k + s], b[s]);
      }
    }
  }
}

// A weight of 0.03 or less is stored as 0; larger ones are stored unchanged, not rescaled.
TEST(GridWeights, UploadThresholdsAndRaisesSerial) {
  Grid g = make_grid(0, 0, 20, 20, 2, 2);
  ASSERT_TRUE(g);
  const float w[] = {0.03f, 0.031f, -1.0f, 2.0f};
  arap_grid_set_cell_weights(g.get(), w, 4);
  EXPECT_EQ(g->cell_weight[0], 0.0f);
  EXPECT_EQ(g->cell_weight[1], 0.031f);
  EXPECT_EQ(g->cell_weight[2], 0.0f);
  EXPECT_EQ(g->cell_weight[3], 2.0f);
  EXPECT_EQ(g->weights_serial, 2u);

  // The same values again still count as an upload.
  arap_grid_set_cell_weights(g.get(), w, 4);
  EXPECT_EQ(g->weights_serial, 3u);
}

// The cut is strict: the very next float above 0.03 survives. NaN becomes 0, while positive
// infinity is kept, so the solver can meet an infinite weight.
TEST(GridWeights, NonFiniteAndBoundaryValues) {
  Grid g = make_grid(0, 0, 30, 20, 3, 2);
  ASSERT_TRUE(g);
  const float inf = std::numeric_limits<float>::infinity();
  const float just_above = std::nextafter(0.03f, 1.0f);
  const float w[] = {std::nanf(""), inf, -inf, just_above, -0.0f, 1e30f};
  arap_grid_set_cell_weights(g.get(), w, 6);
  EXPECT_EQ(g->cell_weight[0], 0.0f);
  EXPECT_EQ(g->cell_weight[1], inf);
  EXPECT_EQ(g->cell_weight[2], 0.0f);
  EXPECT_EQ(g->cell_weight[3], just_above);
  // This comparison holds for either sign of zero.
  EXPECT_EQ(g->cell_weight[4], 0.0f);
  EXPECT_EQ(g->cell_weight[5], 1e30f);
}

// The count must equal the number of cells exactly. The first upload uses four different values,
// so even a partial write from a refused call would show.
TEST(GridWeights, RejectedUploadsChangeNothing) {
  Grid g = make_grid(0, 0, 20, 20, 2, 2);
  ASSERT_TRUE(g);
  const float first[] = {2, 3, 4, 5};
  arap_grid_set_cell_weights(g.get(), first, 4);
  ASSERT_EQ(g->weights_serial, 2u);
  // Five entries, so the five-value case describes a real array.
  const float other[] = {7, 7, 7, 7, 7};
  struct Case {
    const char *name;
    const float *w;
    int32_t count;
  };
  const Case cases[] = {
      {"three values", other, 3}, {"five values", other, 5},
      {"zero count", other, 0},   {"negative count", other, -4},
      {"null pointer", nullptr, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    arap_grid_set_cell_weights(g.get(), c.w, c.count);
    EXPECT_EQ(g->weights_serial, 2u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g->cell_weight[k], first[k]);
  }
}

TEST(GridPinEdge, AnyNonZeroFlagStoresOne) {
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  const struct {
    int32_t flag, stored;
  } cases[] = {{5, 1}, {1, 1}, {0, 0}, {-1, 1}, {INT32_MIN, 1}, {INT32_MAX, 1}, {0, 0}};
  // The zeros come after non-zero flags, so they show that the flag can be cleared again.
  for (const auto &c : cases) {
    arap_grid_set_pin_edge(g.get(), c.flag);
    EXPECT_EQ(g->pin_edge, c.stored) << c.flag;
  }
}

// A reset sets the pin counts to 0 but keeps the arrays, their capacity and the factor, so pins
// added again can reuse both. The sim serial stays at 2 after two sim pins instead of going back
// to 0.
TEST(GridReset, EmptiesPinListsAndKeepsEverythingElse) {
  Grid g = make_grid(0, 0, 100, 100, 10, 10);
  ASSERT_TRUE(g);
  const std::vector<float> weights(100, 1.5f);
  arap_grid_set_cell_weights(g.get(), weights.data(), 100);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_add_pin(g.get(), 10, 10, 3, 0);
  arap_grid_add_pin(g.get(), 80, 80, 0, 3);
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, 0.5f, 1);
  arap_grid_add_pin_sim(g.get(), 30, 50, 0, 0, 0, 1.5f);
  // The solve has to run, otherwise there would be no valid factor for the reset to preserve.
  ASSERT_GT(arap_grid_solve(g.get(), 5, 0, 0.05f, 0), 0);

  const int32_t *pin_vertex = g->pin_vertex.get();
  const arap::SimPin *sims = g->sims.get();
  const uint32_t key = g->factor_key;
  // These are copies, because comparing the live arrays with themselves would miss a change made
  // in place.
  const std::vector<float> cur_x(g->cur_x.get(), g->cur_x.get() + g->nverts);
  const std::vector<float> cur_y(g->cur_y.get(), g->cur_y.get() + g->nverts);
  const std::vector<float> soft_w(g->soft_w.get(), g->soft_w.get() + g->nverts);

  arap_grid_reset_pins(g.get());
  EXPECT_EQ(g->npin, 0);
  EXPECT_EQ(g->nsim, 0);
  EXPECT_EQ(g->pin_cap, 16);
  EXPECT_EQ(g->sim_cap, 16);
  EXPECT_EQ(g->sim_serial, 2u);
  EXPECT_EQ(g->pin_vertex.get(), pin_vertex);
  EXPECT_EQ(g->sims.get(), sims);
  EXPECT_EQ(g->pin_edge, 1);
  EXPECT_EQ(g->weights_serial, 2u);
  EXPECT_EQ(g->cell_weight[42], 1.5f);
  EXPECT_EQ(g->factor_valid, 1);
  EXPECT_EQ(g->factor_key, key);
  for (int v = 0; v < g->nverts; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(g->cur_x[v], cur_x[v]);
    EXPECT_EQ(g->cur_y[v], cur_y[v]);
    EXPECT_EQ(g->soft_w[v], soft_w[v]);
  }
}

// A caller may hold the pointer across solves: results are written into the same buffer as
// interleaved x, y pairs.
TEST(GridVerts, PointerIsStableAndCountIsOptional) {
  Grid g = make_grid(0, 0, 40, 40, 4, 4);
  ASSERT_TRUE(g);
  int32_t n = 0;
  const float *first = arap_grid_verts(g.get(), &n);
  EXPECT_EQ(n, 25);
  EXPECT_EQ(first, g->out_xy.get());
  EXPECT_EQ(arap_grid_verts(g.get(), nullptr), first);

  arap_grid_add_pin(g.get(), 20, 20, 5, 0);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  EXPECT_EQ(arap_grid_verts(g.get(), &n), first);
  EXPECT_EQ(n, 25);
  // Vertex 12 is the centre of the 5 x 5 vertices, at rest at (20, 20), exactly where the pin
  // pulls 5 px to the right.
  EXPECT_EQ(first[2 * 12], g->cur_x[12]);
  EXPECT_GT(first[2 * 12], 20.0f);
}

TEST(GridNull, EveryFunctionAcceptsANullGrid) {
  // A non-zero start shows that a null grid writes a count of 0 rather than leaving the variable
  // alone.
  int32_t n = 77;
  EXPECT_EQ(arap_grid_verts(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(arap_grid_verts(nullptr, nullptr), nullptr);
  const float w[] = {1};
  arap_grid_set_cell_weights(nullptr, w, 1);
  arap_grid_set_pin_edge(nullptr, 1);
  arap_grid_reset_pins(nullptr);
  arap_grid_add_pin(nullptr, 1, 2, 3, 4);
  arap_grid_add_pin_sim(nullptr, 1, 2, 3, 4, 0.5f, 2);
  arap_grid_add_pin_sim(nullptr, 1, 2, 3, 4, 0, 1);
  EXPECT_EQ(arap_grid_solve(nullptr, 30, 150, 0.05f, 0), 0);
  arap_grid_free(nullptr);
}

// The name becomes the suffix of the test's name, so it must be unique and use only letters,
// digits and underscores.
struct RefusedSize {
  const char *name;
  int32_t cols, rows;
};

class GridRefused : public testing::TestWithParam<RefusedSize> {};

TEST_P(GridRefused, CreationReturnsNull) {
  const RefusedSize &p = GetParam();
  arap_grid *g = arap_grid_new(0, 0, 100, 100, p.cols, p.rows);
  EXPECT_EQ(g, nullptr);
  // Freeing null is allowed, and if creation wrongly succeeds this still releases the grid.
  arap_grid_free(g);
}

// Sizes are refused for being below 1, for counts that overflow int32, or for failed allocation.
// The edge case isolates its limit: its 3 * 178956972 = 536870916 vertices still fit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GridRefused,
    testing::Values(
        RefusedSize{"zero_cols", 0, 1}, RefusedSize{"zero_rows", 1, 0},
        RefusedSize{"zero_both", 0, 0}, RefusedSize{"negative_cols", -1, 5},
        RefusedSize{"negative_rows", 5, -3},
        RefusedSize{"most_negative", INT32_MIN, INT32_MIN},
        RefusedSize{"max_both", INT32_MAX, INT32_MAX},
        RefusedSize{"max_cols", INT32_MAX, 1}, RefusedSize{"max_rows", 1, INT32_MAX},
        RefusedSize{"hundred_thousand_square", 100000, 100000},
        // (cols+1)(rows+1) = 2147488281, just past int32.
        RefusedSize{"vertex_count_past_int32", 46340, 46340},
        // 6 * cols * rows = 2147483652, just past int32.
        RefusedSize{"edge_count_past_int32", 2, 178956971},
        // Counts fit int32 and the vectors are small, but each band matrix
        // needs 8 * 8000002 * 4000003 bytes (about 233 TiB), beyond any
        // address space: the allocation itself fails.
        RefusedSize{"band_beyond_address_space", 4000000, 1}),
    [](const testing::TestParamInfo<RefusedSize> &i) { return std::string(i.param.name); });

// The lower end of the accepted range, next to the refused zeros. The band width is again cols +
// 2, from vertex 0 to vertex 3.
TEST(GridCreate, SmallestGridIsAccepted) {
  Grid g = make_grid(0, 0, 1, 1, 1, 1);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->nverts, 4);
  EXPECT_EQ(g->bw, 3);
}

}  // namespace

// The allocation-failure case asks for more than the sanitizer's allocator
// will hand out; it should answer null like the C runtime does. The runtime
// looks the hook up dynamically, so it must stay visible despite the
// project's hidden default.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  // Without this option AddressSanitizer aborts the process on the oversized request, and the
  // remaining tests would not run.
  return "allocator_may_return_null=1";
}
