// SPDX-License-Identifier: LGPL-3.0-or-later
// The solve: early exit, iteration count and convergence, the divergence
// threshold, warm starts and their refusal, non-finite guards, the unused
// argument and the diagnostic line.
#include "arap_grid_internal.h"
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace solvertest;
using solvertest::operator<<;  // found by argument-dependent lookup from gtest

// Copies the vertices out of the grid, so a result taken before another solve can still be
// compared afterwards. The count is in vertices and the data is interleaved x, y, hence 2 * n
// floats.
std::vector<float> output_of(const arap_grid *g) {
  int32_t n = 0;
  const float *xy = arap_grid_verts(g, &n);
  return std::vector<float>(xy, xy + 2 * n);
}

// Interleaves the separate rest arrays in the layout of output_of, so the two vectors compare
// index by index: vertex v sits at 2v and 2v + 1.
std::vector<float> rest_of(const arap_grid &g) {
  std::vector<float> xy;
  for (int v = 0; v < g.nverts; ++v) {
    xy.push_back(g.rest_x[v]);
    xy.push_back(g.rest_y[v]);
  }
  return xy;
}

// Compares exactly, without a tolerance: falling back to rest means the rest values themselves,
// not a solve that lands close to them. The public output and cur_x / cur_y are checked
// separately, so restoring only one of them would fail.
void expect_output_is_rest(const arap_grid &g) {
  EXPECT_EQ(output_of(&g), rest_of(g));
  for (int v = 0; v < g.nverts; ++v) {
    EXPECT_EQ(g.cur_x[v], g.rest_x[v]) << v;
    EXPECT_EQ(g.cur_y[v], g.rest_y[v]) << v;
  }
}

void expect_output_near_rest(const arap_grid &g, float tol) {
  const std::vector<float> out = output_of(&g), rest = rest_of(g);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], rest[i], tol) << i;
}

// A cell without positive weight adds nothing to the system, so with all weights 0 no vertex feels
// its neighbours. Each is left with its own pins and the weak rest tether, and the expected
// positions can be worked out by hand.
void zero_weights(arap_grid *g) {
  const std::vector<float> zeros(std::size_t(g->ncells), 0.0f);
  arap_grid_set_cell_weights(g, zeros.data(), g->ncells);
}

// Sets MV_DEBUG for the test body and restores the outer environment after.
class SolveTest : public testing::Test {
 protected:
  // Every test starts with the variable unset, whatever the outer environment holds. The value is
  // copied into a string because the pointer from getenv may not survive the setenv and unsetenv
  // calls that follow.
  void SetUp() override {
    const char *v = std::getenv("MV_DEBUG");
    had_debug_ = v != nullptr;
    if (v) saved_debug_ = v;
    unsetenv("MV_DEBUG");
  }
  void TearDown() override {
    if (had_debug_)
      setenv("MV_DEBUG", saved_debug_.c_str(), 1);
    else
      unsetenv("MV_DEBUG");
  }
  // Runs one solve with stderr captured; returns the result.
  int32_t solve_captured(arap_grid *g, int32_t max_iters, int32_t unused, float tol, int32_t warm,
                         std::string *err) {
    // The capture has to begin before the solve and be read back before returning, since gtest
    // allows just one stderr capture at a time.
    testing::internal::CaptureStderr();
    const int32_t r = arap_grid_solve(g, max_iters, unused, tol, warm);
    *err = testing::internal::GetCapturedStderr();
    return r;
  }

 private:
  // Kept apart from the saved string because unset and set-but-empty are different states here: an
  // empty value still turns the diagnostic line on.
  bool had_debug_ = false;
  std::string saved_debug_;
};

// The variable is set on purpose: otherwise the empty stderr would prove nothing about the null
// grid.
TEST_F(SolveTest, NullGridReturnsZeroAndPrintsNothing) {
  setenv("MV_DEBUG", "1", 1);
  std::string err;
  EXPECT_EQ(solve_captured(nullptr, 30, 150, 0.05f, 0, &err), 0);
  EXPECT_EQ(err, "");
}

// With neither pins nor a held border there is nothing to solve for. The result is then rest and 0
// even with warm set, where a warm solve would otherwise start from the deformed lattice.
TEST_F(SolveTest, EarlyExitRestoresRestSilentlyEvenWhenWarm) {
  Grid g = make_grid(0, 0, 100, 100, 4, 4);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 50, 50, 20, 0);
  // The soft pin sits on vertex 6 (row 1, column 1 of five per row), which gives the soft weight
  // field a non-zero entry to watch below.
  arap_grid_add_pin_sim(g.get(), 25, 25, 0, 5, 0.5f, 1);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  ASSERT_NE(output_of(g.get()), rest_of(*g));
  // Snapshot of the soft weights of the first solve. The early exit must leave them as they are,
  // although the pins that produced them are gone.
  const std::vector<float> soft_w(g->soft_w.get(), g->soft_w.get() + g->nverts);
  ASSERT_GT(soft_w[6], 0.0f);

  arap_grid_reset_pins(g.get());
  setenv("MV_DEBUG", "1", 1);
  std::string err;
  EXPECT_EQ(solve_captured(g.get(), 30, 150, 0.05f, 1, &err), 0);
  EXPECT_EQ(err, "");
  expect_output_is_rest(*g);
  for (int v = 0; v < g->nverts; ++v) EXPECT_EQ(g->soft_w[v], soft_w[std::size_t(v)]) << v;
}

// All four vertices of a single cell lie on the border, so each is held at its rest place. The
// first step changes almost nothing, which is already below the tolerance of 0.05, and the count
// stops at 1.
TEST_F(SolveTest, OneCellWithBorderOnlyReproducesRestInOneIteration) {
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  arap_grid_set_pin_edge(g.get(), 1);
  setenv("MV_DEBUG", "1", 1);
  std::string err;
  EXPECT_EQ(solve_captured(g.get(), 30, 150, 0.05f, 0, &err), 1);
  EXPECT_EQ(err,
            "[arap] npin=0 nsim=0 max_accW=0.0 pin_edge=1 warm=0 max_pin_disp=0.0 "
            "max_disp=0.0 iters=1\n");
  expect_output_near_rest(*g, 1e-4f);
}

struct DebugEnvCase {
  const char *name;
  const char *value;  // null: unset
  bool prints;
};

// Deriving from SolveTest gives each case a clean environment: the "unset" case relies on SetUp
// having removed the variable and sets nothing itself.
class SolveDebugEnv : public SolveTest, public testing::WithParamInterface<DebugEnvCase> {};

TEST_P(SolveDebugEnv, LinePrintedWheneverTheVariableExists) {
  const DebugEnvCase &c = GetParam();
  if (c.value) setenv("MV_DEBUG", c.value, 1);
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  arap_grid_set_pin_edge(g.get(), 1);
  std::string err;
  solve_captured(g.get(), 30, 150, 0.05f, 0, &err);
  if (c.prints)
    EXPECT_EQ(err,
              "[arap] npin=0 nsim=0 max_accW=0.0 pin_edge=1 warm=0 max_pin_disp=0.0 "
              "max_disp=0.0 iters=1\n");
  else
    EXPECT_EQ(err, "");
}

// "empty" and "zero" are the cases that matter: they show that the presence of the variable
// decides, not its value.
INSTANTIATE_TEST_SUITE_P(Values, SolveDebugEnv,
                         testing::Values(DebugEnvCase{"unset", nullptr, false},
                                         DebugEnvCase{"empty", "", true},
                                         DebugEnvCase{"one", "1", true},
                                         DebugEnvCase{"zero", "0", true}),
                         [](const testing::TestParamInfo<DebugEnvCase> &i) {
                           return std::string(i.param.name);
                         });

// The first step moves vertex 12 (row 2, column 2) by 10, the second finds no further change and
// ends the solve, hence 2 iterations.
TEST_F(SolveTest, ZeroWeightPinMovesOnlyItsVertex) {
  Grid g = make_grid(0, 0, 100, 100, 4, 4);
  ASSERT_TRUE(g);
  zero_weights(g.get());
  arap_grid_add_pin(g.get(), 50, 50, 10, 0);  // vertex 12
  setenv("MV_DEBUG", "1", 1);
  std::string err;
  EXPECT_EQ(solve_captured(g.get(), 30, 150, 0.05f, 0, &err), 2);
  EXPECT_EQ(err,
            "[arap] npin=1 nsim=0 max_accW=0.0 pin_edge=0 warm=0 max_pin_disp=10.0 "
            "max_disp=10.0 iters=2\n");
  const std::vector<float> out = output_of(g.get());
  // Weighted mean of the pin target 60 at weight 1000 and the rest position 50 at weight 0.01: 60
  // - 0.1 / 1000.01, about 59.9999. The strict check against 60 below shows that the tether takes
  // part.
  const double want_x = (1000.0 * 60 + 0.01 * 50) / 1000.01;
  EXPECT_NEAR(out[24], want_x, 1e-5);
  EXPECT_LT(out[24], 60.0f);
  EXPECT_NEAR(out[25], 50.0, 1e-5);
  for (int v = 0; v < 25; ++v) {
    if (v == 12) continue;
    EXPECT_NEAR(out[std::size_t(2 * v)], g->rest_x[v], 1e-4) << v;
    EXPECT_NEAR(out[std::size_t(2 * v + 1)], g->rest_y[v], 1e-4) << v;
  }
}

// A soft pin without displacement but with a quarter turn sends the offset (10 dc, 10 dr) from its
// centre to (-10 dr, 10 dc).
TEST_F(SolveTest, ZeroWeightSoftPinPullsEachReachedVertexToItsTarget) {
  Grid g = make_grid(0, 0, 100, 100, 10, 10);
  ASSERT_TRUE(g);
  zero_weights(g.get());
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, float(M_PI / 2), 1);
  EXPECT_EQ(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 2);
  // Independent vertices: weight share w = 1000 f / S towards the quarter-turned
  // target, 0.01 towards rest; f = (1 - d^2/900)^2 and S = 85/9 over the 5 x 5 block.
  for (int r = 0; r <= 10; ++r) {
    for (int c = 0; c <= 10; ++c) {
      const int v = 11 * r + c, dc = c - 5, dr = r - 5;
      SCOPED_TRACE(v);
      double want_x = g->rest_x[v], want_y = g->rest_y[v];
      // The influence fades to 0 at distance 30, so a vertex three columns away already stays at
      // rest. The block's corners, at d^2 = 800, still get f = 1/81.
      if (std::abs(dc) <= 2 && std::abs(dr) <= 2) {
        const double q = 100.0 * (dc * dc + dr * dr) / 900.0;
        // For the right neighbour (dc = 1, dr = 0): q = 1/9, f = 64/81 and w is about 83.7. Its
        // target is (50, 60) and the tether pulls it to about (50.0012, 59.9988). At a block
        // corner w is only about 1.3, so the tether shifts the result by a few tenths.
        const double w = 1000.0 * (1 - q) * (1 - q) / (85.0 / 9.0);
        want_x = (w * (50.0 - 10.0 * dr) + 0.01 * want_x) / (w + 0.01);
        want_y = (w * (50.0 + 10.0 * dc) + 0.01 * want_y) / (w + 0.01);
      }
      EXPECT_NEAR(g->cur_x[v], want_x, 1e-3);
      EXPECT_NEAR(g->cur_y[v], want_y, 1e-3);
    }
  }
}

// The pin pulls vertex 0 to (10, 0) while the border holds it at (0, 0). Ending at x = 5 shows
// that both pulls count with equal weight and neither replaces the other.
TEST_F(SolveTest, CornerHeldByPinAndBorderSettlesHalfway) {
  Grid g = make_grid(0, 0, 100, 100, 4, 4);
  ASSERT_TRUE(g);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_add_pin(g.get(), 0, 0, 10, 0);
  EXPECT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  EXPECT_NEAR(g->cur_x[0], 5.0, 0.1);
  EXPECT_NEAR(g->cur_y[0], 0.0, 0.1);
  EXPECT_NEAR(g->cur_x[24], 100.0, 0.01);  // the far corner stays
}

// The turn maps (x, y) to (-y, x). The two lower corners have no pin and must follow through the
// cell's rotation, which is estimated from the current positions and so needs more than one step.
TEST_F(SolveTest, TwoPinsTurningOneCellCarryTheFreeCornersRigidly) {
  Grid g = make_grid(0, 0, 10, 10, 1, 1);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 0, 0, 0, 0);      // TL stays
  arap_grid_add_pin(g.get(), 10, 0, -10, 10);  // TR to (0, 10): a quarter turn, +x to +y
  EXPECT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 1);
  EXPECT_NEAR(g->cur_x[2], -10.0, 0.5);  // BL (0, 10) -> (-10, 0)
  EXPECT_NEAR(g->cur_y[2], 0.0, 0.5);
  EXPECT_NEAR(g->cur_x[3], -10.0, 0.5);  // BR (10, 10) -> (-10, 10)
  EXPECT_NEAR(g->cur_y[3], 10.0, 0.5);
}

// A warm solve whose first step moves vertex 12 by about `pre` (border only)
// or `pre` - 10 (a pin moved by 10) against the threshold 4 * disp + 100.
struct ThresholdCase {
  const char *name;
  // The x displacement of the pin in the preparing cold solve, and so the distance at which vertex
  // 12 starts the warm solve.
  float pre;
  bool border_only;
  bool accepted;
};

class SolveThreshold : public SolveTest, public testing::WithParamInterface<ThresholdCase> {};

// Zero cell weights keep the movement confined to vertex 12, so the size of the first warm step is
// known. With a pin moved by 10 the limit is 4 * 10 + 100 = 140: starting at 149 the step is 139
// and passes, starting at 151 it is 141 and is refused.
TEST_P(SolveThreshold, FirstWarmStepAgainstThreshold) {
  const ThresholdCase &c = GetParam();
  Grid g = make_grid(0, 0, 100, 100, 4, 4);
  ASSERT_TRUE(g);
  zero_weights(g.get());
  arap_grid_add_pin(g.get(), 50, 50, c.pre, 0);
  ASSERT_EQ(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 2);
  const std::vector<float> deformed = output_of(g.get());

  // Only the constraints are dropped here; the deformed lattice stays and is the starting point of
  // the warm solve.
  arap_grid_reset_pins(g.get());
  if (c.border_only)
    arap_grid_set_pin_edge(g.get(), 1);  // threshold 100
  else
    arap_grid_add_pin(g.get(), 50, 50, 10, 0);  // threshold 140
  const int32_t r = arap_grid_solve(g.get(), 30, 150, 0.05f, 1);
  // An accepted solve ends where the new constraints put the vertex: at rest under the border
  // alone, at the pin target otherwise. A refused one returns 0 and leaves the lattice exactly as
  // it was.
  if (c.accepted) {
    EXPECT_GT(r, 0);
    EXPECT_NEAR(g->cur_x[12], c.border_only ? 50.0 : 60.0, 1e-3);
  } else {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(output_of(g.get()), deformed);
  }
}

// Each pair straddles its limit by 1. The tether keeps the starting point about 0.0015 short of
// the pin target, far too little to change sides.
INSTANTIATE_TEST_SUITE_P(Steps, SolveThreshold,
                         testing::Values(ThresholdCase{"pin10_step139", 149, false, true},
                                         ThresholdCase{"pin10_step141", 151, false, false},
                                         ThresholdCase{"border_step99", 99, true, true},
                                         ThresholdCase{"border_step101", 101, true, false}),
                         [](const testing::TestParamInfo<ThresholdCase> &i) {
                           return std::string(i.param.name);
                         });

struct CapCase {
  // Limits below 1, negative ones included, still run one iteration, so the result equals the
  // limit only from 1 upwards.
  int32_t max_iters, result;
};

class SolveCap : public SolveTest, public testing::WithParamInterface<CapCase> {};

TEST_P(SolveCap, ZeroToleranceRunsToTheCap) {
  const CapCase &c = GetParam();
  Grid g = make_grid(0, 0, 100, 100, 4, 4);
  ASSERT_TRUE(g);
  zero_weights(g.get());
  // Converges at once (the second step changes nothing), but 0 is never above
  // the change, so only the cap stops it.
  arap_grid_add_pin(g.get(), 50, 50, 10, 0);
  EXPECT_EQ(arap_grid_solve(g.get(), c.max_iters, 150, 0.0f, 0), c.result);
}

INSTANTIATE_TEST_SUITE_P(Caps, SolveCap,
                         testing::Values(CapCase{0, 1}, CapCase{-5, 1}, CapCase{INT32_MIN, 1},
                                         CapCase{1, 1}, CapCase{3, 3}, CapCase{30, 30}));

TEST_F(SolveTest, ConvergenceNeedsAChangeStrictlyBelowTheTolerance) {
  // All rest positions 0: every step solves to exactly 0, a change of 0.
  Grid g = make_grid(0, 0, 0, 0, 2, 2);
  ASSERT_TRUE(g);
  arap_grid_set_pin_edge(g.get(), 1);
  // A change of 0 is not below a tolerance of 0, so all 5 iterations run. The smallest positive
  // float is above 0 and ends the next solve after one.
  EXPECT_EQ(arap_grid_solve(g.get(), 5, 150, 0.0f, 0), 5);
  EXPECT_EQ(arap_grid_solve(g.get(), 5, 150, std::numeric_limits<float>::denorm_min(), 0), 1);
}

// Here the cells keep their weights, so hard pins, a soft pin and coupled vertices act together;
// the count must still be exactly the limit.
TEST_F(SolveTest, OperationArgumentsWithZeroToleranceGiveThirty) {
  Grid g = make_grid(0, 0, 100, 100, 10, 10);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 50, 50, 15, -5);
  arap_grid_add_pin(g.get(), 0, 0, 0, 0);
  arap_grid_add_pin_sim(g.get(), 80, 30, 0, 0, 0.4f, 1.1f);
  EXPECT_EQ(arap_grid_solve(g.get(), 30, 150, 0.0f, 0), 30);
}

TEST_F(SolveTest, WarmStartFromAConvergedResultStopsAtOnce) {
  Grid g = make_grid(0, 0, 100, 100, 10, 10);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 50, 50, 15, -5);
  arap_grid_add_pin(g.get(), 0, 0, 0, 0);
  const int32_t cold = arap_grid_solve(g.get(), 100, 150, 0.05f, 0);
  // The bounds make sure that the tolerance ended the cold solve and not the limit of 100; only
  // then is one more step from its result known to be small.
  ASSERT_GT(cold, 2);
  ASSERT_LT(cold, 100);
  const std::vector<float> first = output_of(g.get());
  EXPECT_EQ(arap_grid_solve(g.get(), 100, 150, 0.05f, 1), 1);
  const std::vector<float> second = output_of(g.get());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_NEAR(second[i], first[i], 0.05) << i;
  // A cold solve starts from rest again, so the warm solve in between must not alter its iteration
  // count.
  EXPECT_EQ(arap_grid_solve(g.get(), 100, 150, 0.05f, 0), cold);
}

// The pin drags the centre vertex by about 500. With only the border held the limit is 4 * 0 +
// 100, so the step back towards rest is far too large for a warm start.
TEST_F(SolveTest, WarmStartFarFromTheNewSolutionIsRefused) {
  Grid g = make_grid(0, 0, 1000, 1000, 4, 4);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 500, 500, 500, 0);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  const std::vector<float> deformed = output_of(g.get());
  ASSERT_NE(deformed, rest_of(*g));

  arap_grid_reset_pins(g.get());
  arap_grid_set_pin_edge(g.get(), 1);
  setenv("MV_DEBUG", "", 1);
  std::string err;
  // Any non-zero warm argument counts: 7 is reported as warm=1.
  EXPECT_EQ(solve_captured(g.get(), 30, 150, 0.05f, 7, &err), 0);
  EXPECT_EQ(output_of(g.get()), deformed);
  // The prefix ends before the value of max_disp, which depends on the deformed lattice that was
  // kept.
  EXPECT_EQ(err.rfind("[arap] npin=0 nsim=0 max_accW=0.0 pin_edge=1 warm=1 max_pin_disp=0.0 max_disp=", 0),
            0u)
      << err;
  EXPECT_NE(err.find(" iters=0\n"), std::string::npos) << err;

  // The refusal does not stick: a cold solve with the same constraints begins at rest and needs a
  // single iteration.
  EXPECT_EQ(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 1);
  expect_output_near_rest(*g, 1e-3f);
}

TEST_F(SolveTest, InfiniteCellWeightKeepsTheStartingLattice) {
  Grid g = make_grid(0, 0, 20, 20, 2, 2);
  ASSERT_TRUE(g);
  const float inf = std::numeric_limits<float>::infinity();
  // The infinite weight is on the first cell and the pin on the opposite corner, which that cell
  // does not touch. The step is rejected as a whole all the same, not just near the bad cell.
  const float w[] = {inf, 1, 1, 1};
  arap_grid_set_cell_weights(g.get(), w, 4);
  arap_grid_add_pin(g.get(), 20, 20, 3, 0);
  setenv("MV_DEBUG", "1", 1);
  std::string err;
  EXPECT_EQ(solve_captured(g.get(), 30, 150, 0.05f, 0, &err), 0);
  expect_output_is_rest(*g);
  EXPECT_EQ(err,
            "[arap] npin=1 nsim=0 max_accW=0.0 pin_edge=0 warm=0 max_pin_disp=3.0 "
            "max_disp=0.0 iters=0\n");
  // The non-finite factor is kept under its key all the same.
  EXPECT_EQ(g->factor_valid, 1);
  EXPECT_EQ(g->factor_key, arap::factor_key(*g));
}

// The counterpart for a warm start: the kept lattice is the earlier deformed one, not rest. The
// assertion that the two differ makes them distinguishable.
TEST_F(SolveTest, InfiniteCellWeightWarmKeepsTheLastGoodLattice) {
  Grid g = make_grid(0, 0, 20, 20, 2, 2);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 20, 20, 3, 0);
  ASSERT_GT(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  const std::vector<float> deformed = output_of(g.get());
  ASSERT_NE(deformed, rest_of(*g));
  const float w[] = {1, 1, std::numeric_limits<float>::infinity(), 1};
  arap_grid_set_cell_weights(g.get(), w, 4);
  EXPECT_EQ(arap_grid_solve(g.get(), 30, 150, 0.05f, 1), 0);
  EXPECT_EQ(output_of(g.get()), deformed);
}

TEST_F(SolveTest, Float32OverflowOfAnAcceptedStepFallsBackToRest) {
  // Lattice coordinates near the float32 limit: the quarter-turn-like pull on
  // the free corners lands beyond the largest float32 once narrowed.
  const float s = 3e38f;
  Grid g = make_grid(0, 0, s, s, 1, 1);
  ASSERT_TRUE(g);
  arap_grid_add_pin(g.get(), 0, 0, 0, 0);
  // The two pins ask for a turn by 45 degrees. It would carry the free corner (s, s) to (0, s *
  // sqrt(2)), about 4.24e38, above the float32 maximum of about 3.40e38, while the pin targets,
  // near 2.12e38, still fit.
  const float c45 = std::cos(0.78539816f), s45 = std::sin(0.78539816f);
  arap_grid_add_pin(g.get(), s, 0, s * c45 - s, s * s45);
  setenv("MV_DEBUG", "1", 1);
  std::string err;
  // The result stays positive because the steps themselves were accepted; only the stored lattice
  // falls back. That sets this case apart from a refused step, which returns 0.
  EXPECT_GT(solve_captured(g.get(), 30, 150, 0.05f, 0, &err), 0);
  expect_output_is_rest(*g);
  EXPECT_NE(err.find(" max_disp=0.0 "), std::string::npos) << err;
}

TEST_F(SolveTest, ThirdArgumentChangesNothing) {
  std::vector<float> reference;
  // Negative means no reference yet. The first pass stores its own result, which is asserted to be
  // positive, so each later pass compares against it.
  int32_t reference_result = -1;
  for (int32_t unused : {150, 0, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(unused);
    // A new grid for each value, so nothing carried over from an earlier solve can hide or cause a
    // difference.
    Grid g = make_grid(0, 0, 100, 100, 10, 10);
    ASSERT_TRUE(g);
    arap_grid_add_pin(g.get(), 50, 50, 15, -5);
    arap_grid_add_pin(g.get(), 0, 0, 0, 0);
    arap_grid_add_pin_sim(g.get(), 80, 30, 2, 0, 0.4f, 1.1f);
    const int32_t r = arap_grid_solve(g.get(), 30, unused, 0.05f, 0);
    if (reference_result < 0) {
      reference_result = r;
      reference = output_of(g.get());
      ASSERT_GT(r, 0);
      continue;
    }
    EXPECT_EQ(r, reference_result);
    EXPECT_EQ(output_of(g.get()), reference);
  }
}

TEST_F(SolveTest, SoftPinLineReportsFieldWeightAndBound) {
  Grid g = make_grid(0, 0, 100, 100, 10, 10);
  ASSERT_TRUE(g);
  arap_grid_add_pin_sim(g.get(), 50, 50, 0, 0, float(M_PI / 2), 1);
  setenv("MV_DEBUG", "1", 1);
  std::string err;
  // A warm argument of 3 is again reported as 1. The grid has not been solved before, so this warm
  // solve starts from a lattice that was never deformed.
  const int32_t r = solve_captured(g.get(), 30, 150, 0.05f, 3, &err);
  EXPECT_GT(r, 0);
  // Centre weight 1000 / S with S = 85/9; bound 0 + sin(pi/4) * 2 * 30.
  EXPECT_EQ(err.rfind("[arap] npin=0 nsim=1 max_accW=105.9 pin_edge=0 warm=1 max_pin_disp=42.4 max_disp=", 0),
            0u)
      << err;
  // The iteration count in the line must be the value the solve returned, and nothing may follow
  // the line break.
  const std::string tail = " iters=" + std::to_string(r) + "\n";
  ASSERT_GE(err.size(), tail.size());
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
  // The neighbour to the right turns towards +y.
  EXPECT_GT(g->cur_y[61], 51.0f);
}

}  // namespace

namespace {

// The right-hand side written the plain way: every cell of positive weight
// in cell order, its rotation from its six edges and then its six turned
// edges added to their end vertices and taken from their start vertices,
// then the rest tether. Grids without pins or a held border only.
void straightforward_rhs(const arap_grid &g, std::vector<double> &rx, std::vector<double> &ry) {
  rx.assign(std::size_t(g.nverts), 0.0);
  ry.assign(std::size_t(g.nverts), 0.0);
  for (int32_t k = 0; k < g.ncells; ++k) {
    // Written as a negated comparison so that NaN is skipped too: NaN > 0 is false, whereas a test
    // for weight <= 0 would let it through.
    if (!(g.cell_weight[k] > 0.0f)) continue;
    const double w = g.cell_weight[k];
    const std::size_t e0 = std::size_t(k) * arap::kEdgesPerCell;
    double D = 0.0, X = 0.0;
    for (int s = 0; s < arap::kEdgesPerCell; ++s) {
      const int32_t a = g.edge_a[e0 + s], b = g.edge_b[e0 + s];
      // The differences are taken in the arrays' own type and only then widened. Widening first
      // would round differently and break the bitwise comparison.
      const double ex = g.rest_x[b] - g.rest_x[a], ey = g.rest_y[b] - g.rest_y[a];
      const double fx = g.cur_x[b] - g.cur_x[a], fy = g.cur_y[b] - g.cur_y[a];
      // D sums the dot products and X the cross products of rest and current edges, so (D, X)
      // points along the cell's rotation. An edge (1, 0) now lying at (0, 1) gives D = 0, X = 1, a
      // quarter turn. The order of the additions is part of the expected bits.
      D = D + (ex * fx + ey * fy);
      X = X + (ex * fy - ey * fx);
    }
    const double n = std::sqrt(D * D + X * X);
    // A cell collapsed to a point has no direction to normalise, so it gets the identity rotation
    // instead of a division by zero. A NaN length fails the comparison and ends there too.
    const double cs = n > 1e-9 ? D / n : 1.0, sn = n > 1e-9 ? X / n : 0.0;
    for (int s = 0; s < arap::kEdgesPerCell; ++s) {
      const int32_t a = g.edge_a[e0 + s], b = g.edge_b[e0 + s];
      const double ex = g.rest_x[b] - g.rest_x[a], ey = g.rest_y[b] - g.rest_y[a];
      const double px = (ex * cs - ey * sn) * w, py = (ex * sn + ey * cs) * w;
      rx[std::size_t(a)] -= px;
      rx[std::size_t(b)] += px;
      ry[std::size_t(a)] -= py;
      ry[std::size_t(b)] += py;
    }
  }
  // The tether is added after all cells: floating-point sums depend on their order, so adding it
  // earlier could change the last bits.
  const double rest_w = arap::rest_weight(g);
  for (int32_t v = 0; v < g.nverts; ++v) {
    rx[std::size_t(v)] += rest_w * double(g.rest_x[v]);
    ry[std::size_t(v)] += rest_w * double(g.rest_y[v]);
  }
}

// Rows of every length about the four cells found at once, weights that
// skip cells (zero, negative, NaN) or overflow (infinity), and positions
// moved irregularly, some onto a neighbour (zero edges) or far away.
TEST(RightHandSide, SameBitsAsTheCellByCellLoop) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int32_t cols : {1, 2, 3, 4, 5, 7, 8, 9, 15, 33}) {
    for (int32_t rows : {1, 3, 6}) {
      SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
      Grid g = make_grid(-7.5f, 3.25f, 911.0f, 517.0f, cols, rows);
      ASSERT_TRUE(g);
      const float special[] = {0.0f, -1.0f, nan, inf, 0.04f};
      // Every seventh cell, from cell 3 on, takes the next special value: 3 gets 0, 10 gets -1, 17
      // NaN, 24 infinity and 31 gets 0.04. The others vary between 0.05 and 2.55. The weights are
      // written straight into the grid, not through arap_grid_set_cell_weights.
      for (int32_t k = 0; k < g->ncells; ++k)
        g->cell_weight[k] =
            k % 7 == 3 ? special[(k / 7) % 5] : float(0.05 + std::fmod(double(k) * 0.61, 2.5));
      for (int32_t v = 0; v < g->nverts; ++v) {
        g->cur_x[v] = g->rest_x[v] + float(37.0 * std::sin(1.7 * v));
        g->cur_y[v] = g->rest_y[v] + float(29.0 * std::cos(2.3 * v));
        if (v % 11 == 5 && v > 0) {
          g->cur_x[v] = g->cur_x[v - 1];
          g->cur_y[v] = g->cur_y[v - 1];
        }
        // Above 2^24 neighbouring float32 values are at least 2 apart, so edges to such a vertex
        // are heavily rounded, and any change in the order of operations is likely to show.
        if (v % 13 == 8) g->cur_x[v] = 3.0e7f;
      }
      std::vector<double> rx, ry;
      straightforward_rhs(*g, rx, ry);
      arap::build_rhs(*g);
      const std::size_t bytes = std::size_t(g->nverts) * sizeof(double);
      // Compared as bytes because == is not enough: infinite weights can produce NaN, which never
      // equals itself, and == would accept 0.0 for -0.0.
      EXPECT_EQ(0, std::memcmp(g->rhs_x.get(), rx.data(), bytes));
      EXPECT_EQ(0, std::memcmp(g->rhs_y.get(), ry.data(), bytes));
    }
  }
}

}  // namespace
