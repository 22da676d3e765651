// SPDX-License-Identifier: LGPL-3.0-or-later
// Hard and soft pins: snapping, ties, borders, non-finite positions, float32
// targets, merging per vertex, storage growth, the add_pin_sim dispatch and
// the soft-pin serial.
#include "arap_grid_internal.h"
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace solvertest;
using solvertest::operator<<;  // found by argument-dependent lookup from gtest

// The usual test lattice: 10 x 10 cells of 10 pixels, 11 vertices per row.
Grid make_grid100() { return make_grid(0, 0, 100, 100, 10, 10); }

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// NaN never equals itself, so EXPECT_EQ would fail on cases that expect NaN; a number where NaN is
// due is rejected as well.
void expect_same_float(float actual, float expected) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << actual;
  else
    EXPECT_EQ(actual, expected);
}

// The g fields give the lattice's origin and size, x and y the grab point, dx and dy its offset;
// vertex counts row by row with cols + 1 per row.
struct SnapCase {
  const char *name;
  float gx0, gy0, gw, gh;
  int32_t cols, rows;
  float x, y, dx, dy;
  int32_t vertex;
  float tx, ty;
};

class PinSnap : public testing::TestWithParam<SnapCase> {};

// For the case named inside, x = 14.5 gives column 1 and y = 25, a tie at 2.5, gives row 3, so the
// vertex is 3 * 11 + 1 = 34. The target is that vertex's rest position (10, 30) moved by (5, -2),
// which is (15, 28).
TEST_P(PinSnap, SnapsToVertexWithTarget) {
  const SnapCase &c = GetParam();
  Grid g = make_grid(c.gx0, c.gy0, c.gw, c.gh, c.cols, c.rows);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), c.x, c.y, c.dx, c.dy);
  ASSERT_EQ(g->npin, 1);
  EXPECT_EQ(g->pin_vertex[0], c.vertex);
  expect_same_float(g->pin_tx[0], c.tx);
  expect_same_float(g->pin_ty[0], c.ty);
}

// 2e10 / 10 = 2e9 fits int32 and clamps to column 10, while 2.2e9 does not and falls to column 0.
// In the first case target x is 0, not 100, because float32 loses the rest position when 2e10 is
// subtracted and added back. An infinite x gives NaN in the same sum, as infinity minus infinity.
INSTANTIATE_TEST_SUITE_P(
    Lattice100, PinSnap,
    testing::Values(
        SnapCase{"inside", 0, 0, 100, 100, 10, 10, 14.5f, 25, 5, -2, 34, 15, 28},
        SnapCase{"halfway_goes_up", 0, 0, 100, 100, 10, 10, 15, 0, 0, 0, 2, 20, 0},
        SnapCase{"just_below_half", 0, 0, 100, 100, 10, 10, 4.999f, 5, 0, 0, 11, 0, 10},
        SnapCase{"halfway_both_axes", 0, 0, 100, 100, 10, 10, 5, 5, 0, 0, 12, 10, 10},
        SnapCase{"halfway_to_far_corner", 0, 0, 100, 100, 10, 10, 95, 95, 0, 0, 120, 100, 100},
        SnapCase{"outside_left_below", 0, 0, 100, 100, 10, 10, -30, 500, 1, 1, 110, 1, 101},
        SnapCase{"just_outside_right_top", 0, 0, 100, 100, 10, 10, 100.4f, -0.4f, 0, 0, 10, 100, 0},
        SnapCase{"far_outside", 0, 0, 100, 100, 10, 10, 1e6f, -1e6f, 0, 0, 10, 100, 0},
        // Snapped index within int32 but past the last column: clamped.
        SnapCase{"huge_but_int32", 0, 0, 100, 100, 10, 10, 2e10f, 30, 0, 0, 43, 0, 30},
        // Snapped index beyond int32 or not finite: index 0 on that axis.
        SnapCase{"beyond_int32", 0, 0, 100, 100, 10, 10, 2.2e10f, 30, 0, 0, 33, 0, 30},
        SnapCase{"x_1e30", 0, 0, 100, 100, 10, 10, 1e30f, 30, 2, 0, 33, 0, 30},
        SnapCase{"x_nan", 0, 0, 100, 100, 10, 10, kNaN, 30, 0, 0, 33, kNaN, 30},
        SnapCase{"x_plus_inf", 0, 0, 100, 100, 10, 10, kInf, 30, 0, 0, 33, kNaN, 30},
        SnapCase{"x_minus_inf", 0, 0, 100, 100, 10, 10, -kInf, 30, 0, 0, 33, kNaN, 30},
        SnapCase{"y_nan", 0, 0, 100, 100, 10, 10, 50, kNaN, 0, 0, 5, 50, kNaN},
        SnapCase{"y_1e30", 0, 0, 100, 100, 10, 10, 100, 1e30f, 0, 0, 10, 100, 0},
        // Offset lattice with cells 10 wide and 20 high: the row step is the
        // rest cell height, not the width.
        SnapCase{"offset_inside", 10, 20, 40, 60, 4, 3, 24, 45, 1, 1, 6, 21, 41},
        SnapCase{"offset_row_uses_height", 10, 20, 40, 60, 4, 3, 26, 51, 0, 0, 12, 30, 60},
        SnapCase{"offset_halfway", 10, 20, 40, 60, 4, 3, 15, 30, 0, 0, 6, 20, 40},
        SnapCase{"offset_before_origin", 10, 20, 40, 60, 4, 3, 5, 15, 0, 0, 0, 10, 20}),
    [](const testing::TestParamInfo<SnapCase> &i) { return std::string(i.param.name); });

// In float32 0.1 + 2 rounds to just under 2.1, and taking 0.1 off again lands one step below 2.
// Adding the offset straight to the rest position would give exactly 2, which the last line rules
// out.
TEST(PinTarget, IsComputedAsRestOffsetPlusMovedGrabPointInFloat32) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 0.1f, 0, 2, 0);
  ASSERT_EQ(g->npin, 1);
  EXPECT_EQ(g->pin_vertex[0], 0);
  EXPECT_EQ(g->pin_tx[0], std::nextafter(2.0f, 0.0f));
  EXPECT_NE(g->pin_tx[0], 2.0f);
}

// A pin placed from the current lattice would aim above 61 + 3 = 64; the expected 63 is rest 60
// plus 3. The solve is needed first to move vertex 61 away from rest.
TEST(PinTarget, ComesFromTheRestLatticeEvenAfterASolve) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 50, 50, 20, 0);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  ASSERT_GT(g->cur_x[61], 61.0f);  // the neighbour at rest (60, 50) was dragged along
  arap_grid_add_pin(g.get(), 60, 50, 3, 4);
  ASSERT_EQ(g->npin, 2);
  EXPECT_EQ(g->pin_vertex[1], 61);
  EXPECT_EQ(g->pin_tx[1], 63.0f);
  EXPECT_EQ(g->pin_ty[1], 54.0f);
}

// The third pin snaps to vertex 34 again and takes over slot 0 with rest (10, 30) plus (1, 1). The
// other pin keeps its slot and the count stays at 2.
TEST(PinMerge, LatestPinOnAVertexWinsInPlace) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 14.5f, 25, 5, -2);  // vertex 34
  arap_grid_add_pin(g.get(), 70, 70, 1, 1);      // vertex 84
  arap_grid_add_pin(g.get(), 10, 30, 1, 1);      // vertex 34 again
  ASSERT_EQ(g->npin, 2);
  EXPECT_EQ(g->pin_cap, 16);
  EXPECT_EQ(g->pin_vertex[0], 34);
  EXPECT_EQ(g->pin_tx[0], 11.0f);
  EXPECT_EQ(g->pin_ty[0], 31.0f);
  EXPECT_EQ(g->pin_vertex[1], 84);
  EXPECT_EQ(g->pin_tx[1], 71.0f);
  EXPECT_EQ(g->pin_ty[1], 71.0f);
}

TEST(PinStorage, HardPinCapacityGoesSixteenThirtyTwoSixtyFour) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pin_cap, 0);
  for (int32_t n = 1; n <= 33; ++n) {
    const int32_t v = n - 1;  // distinct vertices 0..32
    arap_grid_add_pin(g.get(), float(10 * (v % 11)), float(10 * (v / 11)), float(n), -float(n));
    ASSERT_EQ(g->npin, n);
    const int32_t want = n <= 16 ? 16 : n <= 32 ? 32 : 64;
    EXPECT_EQ(g->pin_cap, want) << "after pin " << n;
  }
  // The entries are checked after both growths, so a copy that dropped old values would show. For
  // k = 12, at rest (10, 10) with offset (13, -13), the target is (23, -3).
  for (int32_t k = 0; k < 33; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(g->pin_vertex[k], k);
    EXPECT_EQ(g->pin_tx[k], float(10 * (k % 11) + k + 1));
    EXPECT_EQ(g->pin_ty[k], float(10 * (k / 11) - (k + 1)));
  }
}

TEST(PinStorage, SoftPinCapacityGoesSixteenThirtyTwo) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->sim_cap, 0);
  for (int32_t n = 1; n <= 17; ++n) {
    // The rotation is nonzero for each n, so these calls all take the soft path; n also marks each
    // entry, to check its order after the growth at 17.
    arap_grid_add_pin_sim(g.get(), float(n), 2, 3, 4, 0.25f * float(n), 1.5f);
    ASSERT_EQ(g->nsim, n);
    EXPECT_EQ(g->sim_cap, n <= 16 ? 16 : 32) << "after pin " << n;
  }
  EXPECT_EQ(g->sim_serial, 17u);
  for (int32_t k = 0; k < 17; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(g->sims[k].x, float(k + 1));
    EXPECT_EQ(g->sims[k].rot, 0.25f * float(k + 1));
  }
}

struct SimCase {
  const char *name;
  float rot, scale;
  bool soft;
};

class PinSim : public testing::TestWithParam<SimCase> {};

// Rotation 0 with scale 1 must behave just like arap_grid_add_pin, so the twin grid gets that call
// with the same point and offset. The soft serial must then stay at 0, because it is part of the
// factor key.
TEST_P(PinSim, DispatchesOnExactZeroRotationAndUnitScale) {
  const SimCase &c = GetParam();
  Grid g = make_grid100();
  Grid twin = make_grid100();
  ASSERT_TRUE(g && twin);
  arap_grid_add_pin_sim(g.get(), 14.5f, 25, 5, -2, c.rot, c.scale);
  if (!c.soft) {
    arap_grid_add_pin(twin.get(), 14.5f, 25, 5, -2);
    ASSERT_EQ(g->npin, 1);
    EXPECT_EQ(g->pin_vertex[0], twin->pin_vertex[0]);
    EXPECT_EQ(g->pin_tx[0], twin->pin_tx[0]);
    EXPECT_EQ(g->pin_ty[0], twin->pin_ty[0]);
    EXPECT_EQ(g->nsim, 0);
    EXPECT_EQ(g->sim_cap, 0);
    EXPECT_EQ(g->sim_serial, 0u);
    return;
  }
  EXPECT_EQ(g->npin, 0);
  ASSERT_EQ(g->nsim, 1);
  EXPECT_EQ(g->sim_serial, 1u);
  // Stored as given: not snapped, NaN fields kept bit for bit.
  const arap::SimPin want{14.5f, 25, 5, -2, c.rot, c.scale};
  // Bytes are compared because a NaN rotation or scale would not equal itself.
  EXPECT_EQ(std::memcmp(&g->sims[0], &want, sizeof want), 0);
}

// The comparison is exact: -0.0 equals 0 and stays hard, the nearest floats on either side of 1 go
// soft, and NaN, being equal to nothing, goes soft as well.
INSTANTIATE_TEST_SUITE_P(
    RotScale, PinSim,
    testing::Values(SimCase{"zero_unit", 0.0f, 1.0f, false},
                    SimCase{"minus_zero_unit", -0.0f, 1.0f, false},
                    SimCase{"scale_step_above_one", 0.0f, std::nextafter(1.0f, 2.0f), true},
                    SimCase{"scale_step_below_one", 0.0f, std::nextafter(1.0f, 0.0f), true},
                    SimCase{"small_rotation", 0.001f, 1.0f, true},
                    SimCase{"tiny_negative_rotation", -1e-30f, 1.0f, true},
                    SimCase{"nan_rotation", kNaN, 1.0f, true},
                    SimCase{"nan_scale", 0.0f, kNaN, true},
                    SimCase{"scale_two", 0.0f, 2.0f, true}),
    [](const testing::TestParamInfo<SimCase> &i) { return std::string(i.param.name); });

// Equal soft pins are both kept instead of one replacing the other, and a hard pin at the same
// point leaves them alone.
TEST(PinSim, SoftPinsAreNeitherSnappedNorMerged) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  arap_grid_add_pin_sim(g.get(), 50, 50, 1, 2, 0.5f, 1);
  arap_grid_add_pin_sim(g.get(), 50, 50, 1, 2, 0.5f, 1);
  arap_grid_add_pin(g.get(), 50, 50, 1, 2);
  EXPECT_EQ(g->nsim, 2);
  EXPECT_EQ(g->sim_serial, 2u);
  EXPECT_EQ(g->npin, 1);
}

TEST(PinReset, SoftSerialContinuesAndHardArraysAreReused) {
  Grid g = make_grid100();
  ASSERT_TRUE(g);
  for (int n = 0; n < 3; ++n) arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, 1, 1);
  arap_grid_add_pin(g.get(), 20, 20, 1, 0);  // vertex 24
  arap_grid_add_pin(g.get(), 30, 20, 1, 0);  // vertex 25
  const int32_t *vertices = g->pin_vertex.get();
  const float *tx = g->pin_tx.get();

  // The reset drops the pins but keeps capacity, storage and the soft serial, which goes on from 3
  // to 4. Restarting the serial would let new soft pins give the key of earlier ones.
  arap_grid_reset_pins(g.get());
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, 1, 1);
  EXPECT_EQ(g->nsim, 1);
  EXPECT_EQ(g->sim_serial, 4u);
  EXPECT_EQ(g->sim_cap, 16);

  // Vertex 25 still sits in the old storage at index 1, but that entry is no
  // longer in use: the pin is appended at index 0, not merged.
  arap_grid_add_pin(g.get(), 30, 20, 5, 0);
  ASSERT_EQ(g->npin, 1);
  EXPECT_EQ(g->pin_vertex[0], 25);
  EXPECT_EQ(g->pin_tx[0], 35.0f);
  EXPECT_EQ(g->pin_cap, 16);
  EXPECT_EQ(g->pin_vertex.get(), vertices);
  EXPECT_EQ(g->pin_tx.get(), tx);
}

}  // namespace
