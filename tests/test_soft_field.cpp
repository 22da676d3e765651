// SPDX-License-Identifier: LGPL-3.0-or-later
// The soft-pin field: reach radius, falloff shares, similarity targets,
// accumulation and cap, exclusion of hard-pinned vertices, and the soft
// share of the displacement bound.
#include "arap_grid_internal.h"
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace solvertest;
using solvertest::operator<<;  // found by argument-dependent lookup from gtest

// 10 x 10 cells of 10 pixels: R = 30. Vertex (column c, row r) is 11 r + c.
Grid make_grid100() { return make_grid(0, 0, 100, 100, 10, 10); }
// The 11 is the ten cell columns plus one, so these indices hold only for grids from
// make_grid100(). The pin position (50, 50) used by most tests is vertex(5, 5), index 60.
int vertex(int c, int r) { return 11 * r + c; }

// Rounded to float32, so its cosine is not exactly zero; the tests that turn by it compare with a
// tolerance.
const float kHalfPi = float(M_PI / 2);

// Falloff (1 - d^2/R^2)^2 for R = 30 in float64, and the sum over the 5 x 5
// block around a vertex, 85/9.
double falloff30(int dc, int dr) {
  // Vertices are 10 pixels apart, so d^2 is 100 (dc^2 + dr^2) and R^2 is 900. Offset (2, 2) gives
  // q = 8/9 and a falloff of 1/81; offset (3, 0) gives q = 1 and 0. Nothing is clamped: past the
  // radius the square grows again, (3, 1) giving 1/81, so call it only for offsets within the
  // reach.
  const double q = 100.0 * (dc * dc + dr * dr) / 900.0;
  return (1.0 - q) * (1.0 - q);
}
// In 81sts, by distance from the centre: 81 + 4 * 64 + 4 * 49 + 4 * 25 + 8 * 16 + 4 * 1 = 765, and
// 765 / 81 = 85/9. It holds only for a pin exactly on a vertex whose whole block lies in the grid
// and is free of hard pins.
const double kBlockSum = 85.0 / 9.0;

// Width and height are the size of the whole lattice; the test splits each into ten cells, so 160
// by 90 means cells of 16 by 9.
struct RadiusCase {
  const char *name;
  float width, height;
  float radius;
};

class SoftRadius : public testing::TestWithParam<RadiusCase> {};

TEST_P(SoftRadius, ThreeRestCellsAtLeast24) {
  const RadiusCase &c = GetParam();
  Grid g = make_grid(0, 0, c.width, c.height, 10, 10);
  ASSERT_TRUE(g);
  EXPECT_EQ(arap::soft_radius(*g), c.radius);
}

// The 16 by 9 case tells the means apart: 3 * sqrt(16 * 9) = 36, whereas the arithmetic mean would
// give 37.5. Cells of 4 would give 12 and are raised to 24. With one side zero or negative, a cell
// of 100 on the other side still expects 30, and a cell of 10 falls to the floor of 24.
INSTANTIATE_TEST_SUITE_P(
    Lattices, SoftRadius,
    testing::Values(RadiusCase{"cells_10", 100, 100, 30}, RadiusCase{"cells_4_raised", 40, 40, 24},
                    RadiusCase{"cells_16_by_9", 160, 90, 36}, RadiusCase{"cells_100", 1000, 1000, 300},
                    RadiusCase{"zero_width", 0, 1000, 30}, RadiusCase{"negative_width", -100, 1000, 30},
                    RadiusCase{"negative_height", 1000, -50, 30},
                    RadiusCase{"zero_width_small_height", 0, 100, 24},
                    RadiusCase{"neither_positive", -100, -100, 24}),
    [](const testing::TestParamInfo<RadiusCase> &i) { return std::string(i.param.name); });

TEST(SoftField, QuarterTurnPinReachesTheFiveByFiveBlock) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, kHalfPi, 1);
  arap::soft_field_build(*g);
  double sum = 0.0;
  int reached = 0;
  for (int r = 0; r <= 10; ++r) {
    for (int c = 0; c <= 10; ++c) {
      const int v = vertex(c, r);
      SCOPED_TRACE(testing::Message() << "column " << c << " row " << r);
      const int dc = c - 5, dr = r - 5;
      // The reach is a disc, yet on this lattice it covers exactly this square: the corner (2, 2)
      // is 28.3 pixels away, while (3, 0) lies at exactly 30, where the falloff is already zero.
      const bool inside = std::abs(dc) <= 2 && std::abs(dr) <= 2;
      if (!inside) {
        EXPECT_EQ(g->soft_w[v], 0.0f);
        EXPECT_EQ(g->soft_tx[v], 0.0f);
        EXPECT_EQ(g->soft_ty[v], 0.0f);
        continue;
      }
      ++reached;
      sum += g->soft_w[v];
      // Each pin hands out a total weight of 1000, split in proportion to falloff, so the centre
      // gets 1000 / (85/9) = 105.9 and a block corner 1/81 of that, 1.3.
      EXPECT_NEAR(g->soft_w[v], 1000.0 * falloff30(dc, dr) / kBlockSum, 1e-3);
      // Offset (ex, ey) turned a quarter towards +y is (-ey, ex).
      EXPECT_NEAR(g->soft_tx[v], 50.0 - 10.0 * dr, 1e-4);
      EXPECT_NEAR(g->soft_ty[v], 50.0 + 10.0 * dc, 1e-4);
    }
  }
  EXPECT_EQ(reached, 25);
  EXPECT_NEAR(sum, 1000.0, 1e-2);
  EXPECT_NEAR(g->soft_w[vertex(5, 5)], 105.9, 0.05);
  EXPECT_NEAR(g->soft_w[vertex(7, 7)], 1.3, 0.01);
  EXPECT_NEAR(g->soft_tx[vertex(6, 5)], 50.0, 1e-4);
  EXPECT_NEAR(g->soft_ty[vertex(6, 5)], 60.0, 1e-4);
}

// The pin sits at (px, py) and moves by (dx, dy); rot is in radians, and the turn and scale act
// about the pin.
struct SimilarityCase {
  const char *name;
  float px, py, dx, dy, rot, scale;
};

class SoftTargets : public testing::TestWithParam<SimilarityCase> {};

TEST_P(SoftTargets, FormATurnedScaledMovedCopyOfTheRestNeighbourhood) {
  const SimilarityCase &c = GetParam();
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin_sim(g.get(), c.px, c.py, c.dx, c.dy, c.rot, c.scale);
  arap::soft_field_build(*g);
  const double cs = std::cos(double(c.rot)), sn = std::sin(double(c.rot));
  int reached = 0;
  for (int v = 0; v < g->nverts; ++v) {
    // Written as a negated comparison so that a NaN weight is skipped too. The count of reached
    // vertices below keeps an empty field from passing unnoticed.
    if (!(g->soft_w[v] > 0.0f)) continue;
    ++reached;
    SCOPED_TRACE(v);
    const double ex = double(g->rest_x[v]) - c.px, ey = double(g->rest_y[v]) - c.py;
    EXPECT_NEAR(g->soft_tx[v], c.px + c.dx + (cs * ex - sn * ey) * c.scale, 1e-3);
    EXPECT_NEAR(g->soft_ty[v], c.py + c.dy + (sn * ex + cs * ey) * c.scale, 1e-3);
  }
  // For the pin at (5, 95), columns 0 to 3 and rows 7 to 10 come into question, 16 vertices. Only
  // the one at offset (25, -25) is out, at 35.4 pixels.
  EXPECT_GE(reached, 15);  // the corner case reaches 15 vertices, the others more
}

INSTANTIATE_TEST_SUITE_P(
    Pins, SoftTargets,
    testing::Values(SimilarityCase{"quarter_turn", 50, 50, 0, 0, kHalfPi, 1},
                    SimilarityCase{"scale_two", 50, 50, 0, 0, 0, 2},
                    SimilarityCase{"moved_half_size_back_turn", 50, 50, 3, 4, -kHalfPi, 0.5f},
                    SimilarityCase{"off_vertex_half_turn", 43, 57, -5, 7, float(M_PI), 1},
                    SimilarityCase{"small_turn_near_corner", 5, 95, 1, -1, 0.3f, 1.25f}),
    [](const testing::TestParamInfo<SimilarityCase> &i) { return std::string(i.param.name); });

TEST(SoftField, ScaleTwoDoublesOffsetsAndKeepsTheCentre) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, 0, 2);
  arap::soft_field_build(*g);
  // The weighted mean (q * h + 0) / h rounds in float32, so not bit-exact.
  EXPECT_NEAR(g->soft_tx[vertex(6, 5)], 70.0, 1e-4);
  EXPECT_NEAR(g->soft_ty[vertex(6, 5)], 50.0, 1e-4);
  EXPECT_NEAR(g->soft_tx[vertex(5, 5)], 50.0, 1e-4);
  EXPECT_NEAR(g->soft_ty[vertex(5, 5)], 50.0, 1e-4);
}

// Weights add up across pins while targets are averaged by weight, so a duplicate pin strengthens
// the pull without moving the target.
TEST(SoftField, TwoIdenticalPinsDoubleEveryWeight) {
  Grid one = make_grid100();
  Grid two = make_grid100();
  ASSERT_TRUE(one && two);
  arap_grid_add_pin_sim(one.get(), 50, 50, 0, 0, kHalfPi, 1);
  arap_grid_add_pin_sim(two.get(), 50, 50, 0, 0, kHalfPi, 1);
  arap_grid_add_pin_sim(two.get(), 50, 50, 0, 0, kHalfPi, 1);
  arap::soft_field_build(*one);
  arap::soft_field_build(*two);
  for (int v = 0; v < one->nverts; ++v) {
    SCOPED_TRACE(v);
    EXPECT_NEAR(two->soft_w[v], 2.0 * one->soft_w[v], 1e-4);
    EXPECT_NEAR(two->soft_tx[v], one->soft_tx[v], 1e-4);
    EXPECT_NEAR(two->soft_ty[v], one->soft_ty[v], 1e-4);
  }
  EXPECT_NEAR(two->soft_w[vertex(5, 5)], 2000.0 / kBlockSum, 1e-3);
  EXPECT_NEAR(two->soft_w[vertex(5, 5)], 211.8, 0.05);
}

TEST(SoftField, WeightIsCappedAndEarlierPinsKeepCappedVertices) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  // Ten copies push the centre past 1000; an eleventh pin that would move
  // the centre elsewhere comes too late for it.
  for (int n = 0; n < 10; ++n) arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, 0, 1.5f);
  // Pins are taken in the order they were added. Nine copies bring the centre to 953 and the tenth
  // would make it 1059, so it is capped before this pin is reached. Added first, this pin would
  // shift the centre's target.
  arap_grid_add_pin_sim(g.get(), 50, 50, 20, 0, 0, 1.5f);
  arap::soft_field_build(*g);
  const int centre = vertex(5, 5);
  EXPECT_EQ(g->soft_w[centre], 1000.0f);
  EXPECT_NEAR(g->soft_tx[centre], 50.0, 1e-4);
  EXPECT_NEAR(g->soft_ty[centre], 50.0, 1e-4);
  // A block corner stays far below the cap: 11 shares, target the share-weighted
  // mean of ten targets at (80, 80) and one at (100, 80).
  const int corner = vertex(7, 7);
  // Each share is 1000 / 81 / (85/9) = 1.31, so eleven make about 14.4. The late pin still counts
  // here and draws the target from 80 to 81.8.
  EXPECT_NEAR(g->soft_w[corner], 11.0 * 1000.0 * falloff30(2, 2) / kBlockSum, 1e-3);
  EXPECT_NEAR(g->soft_tx[corner], (10.0 * 80 + 100) / 11.0, 1e-3);
  EXPECT_NEAR(g->soft_ty[corner], 80.0, 1e-3);
  for (int v = 0; v < g->nverts; ++v) EXPECT_LE(g->soft_w[v], 1000.0f) << v;
}

// Shares are normalised over the free vertices only. Without the centre's falloff of 1 the sum
// drops from 85/9 to 76/9, and the neighbour at (6, 5) rises from 83.7 to 93.6.
TEST(SoftField, HardPinnedCentreIsExcludedAndTheRestShareTheWhole) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 50, 50, 0, 0);
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, kHalfPi, 1);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);  // the solve builds the field
  const int centre = vertex(5, 5);
  EXPECT_EQ(g->soft_w[centre], 0.0f);
  EXPECT_EQ(g->soft_tx[centre], 0.0f);
  double sum = 0.0;
  int reached = 0;
  for (int v = 0; v < g->nverts; ++v) {
    if (g->soft_w[v] > 0.0f) {
      ++reached;
      sum += g->soft_w[v];
    }
  }
  EXPECT_EQ(reached, 24);
  EXPECT_NEAR(sum, 1000.0, 1e-2);
  EXPECT_NEAR(g->soft_w[vertex(6, 5)], 1000.0 * falloff30(1, 0) / (kBlockSum - 1.0), 1e-3);
}

// Only explicit hard pins take a vertex out of the field; the edge setting does not. At the corner
// the 1000 is split over nine vertices, which gives vertex 0 about 237.
TEST(SoftField, BorderVerticesHeldByPinEdgeStillReceiveWeight) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_add_pin_sim(g.get(), 0, 0, 5, 5, 0.2f, 1);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  EXPECT_GT(g->soft_w[0], 100.0f);
  EXPECT_GT(g->soft_w[vertex(2, 0)], 0.0f);
}

TEST(SoftField, PinBeyondTheReachChangesNoWeightButRaisesTheBound) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  // The nearest vertices, in column 0, are 31 pixels away, just past the radius of 30.
  arap_grid_add_pin_sim(g.get(), -31, 50, 3, 4, kHalfPi, 1);
  arap::soft_field_build(*g);
  for (int v = 0; v < g->nverts; ++v) {
    EXPECT_EQ(g->soft_w[v], 0.0f) << v;
    EXPECT_EQ(g->soft_tx[v], 0.0f) << v;
  }
  // The bound is computed from the pins alone, whether or not they reach a vertex: move length 5
  // plus the chord 2 R sin(rot / 2), here 42.43.
  EXPECT_NEAR(arap::soft_disp_bound(*g, 0.0), 5.0 + std::sin(M_PI / 4) * 60.0, 1e-5);
}

TEST(SoftField, PinWhoseWholeReachIsHardPinnedIsSkipped) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  for (int dr = -2; dr <= 2; ++dr)
    for (int dc = -2; dc <= 2; ++dc) arap_grid_add_pin(g.get(), float(50 + 10 * dc), float(50 + 10 * dr), 0, 0);
  ASSERT_EQ(g->npin, 25);
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, kHalfPi, 1);
  arap::soft_field_build(*g);
  // With every reachable vertex excluded the falloff sum is zero. Exact equality also catches a
  // 0/0 share, since NaN compares unequal to zero.
  for (int v = 0; v < g->nverts; ++v) EXPECT_EQ(g->soft_w[v], 0.0f) << v;
}

// The start field is the bound passed in, and bound is the expected result. A NaN bound marks a
// pin that must leave start unchanged.
struct BoundCase {
  const char *name;
  float dx, dy, rot, scale;
  double start, bound;
};

class SoftBound : public testing::TestWithParam<BoundCase> {};

TEST_P(SoftBound, MoveLengthPlusChordAtTheRadius) {
  const BoundCase &c = GetParam();
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin_sim(g.get(), 50, 50, c.dx, c.dy, c.rot, c.scale);
  // No field is built first: the bound needs only the pins and the radius. The result is the
  // larger of start and the pin's own bound, so 47.43 loses to 50 but beats 40.
  const double got = arap::soft_disp_bound(*g, c.start);
  if (std::isnan(c.bound))
    EXPECT_EQ(got, c.start);
  else
    EXPECT_NEAR(got, c.bound, 1e-5);  // the angle is float32
}

const double kChordQuarter = std::sin(M_PI / 4) * 60.0;  // about 42.43

INSTANTIATE_TEST_SUITE_P(
    Pins, SoftBound,
    testing::Values(BoundCase{"quarter_turn_move_3_4", 3, 4, kHalfPi, 1, 0.0, 5.0 + kChordQuarter},
                    BoundCase{"scale_does_not_enter", 3, 4, kHalfPi, 7, 0.0, 5.0 + kChordQuarter},
                    BoundCase{"negative_turn", 0, 0, -kHalfPi, 1, 0.0, kChordQuarter},
                    BoundCase{"half_turn", 0, 0, float(M_PI), 1, 0.0, 60.0},
                    BoundCase{"scale_only", 6, 8, 0, 3, 0.0, 10.0},
                    BoundCase{"below_hard_bound", 3, 4, kHalfPi, 1, 50.0, 50.0},
                    BoundCase{"above_hard_bound", 3, 4, kHalfPi, 1, 40.0, 5.0 + kChordQuarter},
                    BoundCase{"nan_move_ignored", std::nanf(""), 0, 0.5f, 1, 12.0,
                              std::numeric_limits<double>::quiet_NaN()}),
    [](const testing::TestParamInfo<BoundCase> &i) { return std::string(i.param.name); });

// The pins give about 4.0, 47.43 and 2, and the largest counts, not the sum. It sits in the middle
// so that keeping just the first or the last pin would fail.
TEST(SoftBound, LargestPinWins) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin_sim(g.get(), 50, 50, 1, 0, 0.1f, 1);
  arap_grid_add_pin_sim(g.get(), 50, 50, 3, 4, kHalfPi, 1);
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 2, 0, 2);
  EXPECT_NEAR(arap::soft_disp_bound(*g, 0.0), 5.0 + kChordQuarter, 1e-5);
}

TEST(SoftField, SolveWithOnlyHardPinsClearsTheField) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin_sim(g.get(), 50, 50, 5, 0, kHalfPi, 1);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  // Proves the field was filled by the first solve; otherwise the zeros checked at the end would
  // say nothing about clearing.
  ASSERT_GT(g->soft_w[vertex(5, 5)], 0.0f);
  arap_grid_reset_pins(g.get());
  arap_grid_add_pin(g.get(), 50, 50, 5, 0);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  for (int v = 0; v < g->nverts; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(g->soft_w[v], 0.0f);
    EXPECT_EQ(g->soft_tx[v], 0.0f);
    EXPECT_EQ(g->soft_ty[v], 0.0f);
  }
}

}  // namespace
