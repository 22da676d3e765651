// SPDX-License-Identifier: LGPL-3.0-or-later
// Point pins and the fold-free solve. Where a point pin grabs (cell, split,
// barycentric weights, clamping, merging); that a drag keeps its factor;
// that the flags off change nothing; the fold-free call's rules (warm start
// from a fold, refused steps, masked and mirrored lattices); and a table of
// drag scenes on four lattices, solved as the operation solves, checked for
// folds (a triangle whose doubled area falls below max(0.5, 0.01 x its rest
// one), as the triangle map computes it), for the smallest area ratio and
// for how far the grabbed picture point lands from its target.
#include "arap_grid_internal.h"
#include "lattice_geometry.h"
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace solvertest;

using solvertest::operator<<;  // found by argument-dependent lookup from gtest

std::vector<float> output_of(const arap_grid &g) {
  int32_t n = 0;
  const float *xy = arap_grid_verts(&g, &n);
  return std::vector<float>(xy, xy + 2 * n);
}

// Where a point pin on the 10 x 10 lattice of 10 px cells grabs.
struct GrabCase {
  const char *name;
  float x, y;
  float cx, cy;      // the grab point after clamping
  int32_t v[3];      // its triangle
  double b[3];       // its weights
};

class PointPinGrab : public testing::TestWithParam<GrabCase> {};

TEST_P(PointPinGrab, ChoosesCellSplitAndWeights) {
  const GrabCase &c = GetParam();
  Grid g = make_grid(0, 0, 100, 100, 10, 10);
  arap_grid_add_point_pin(g.get(), c.x, c.y, 3, -2);
  ASSERT_EQ(g->npoint, 1);
  const arap::PointPin &p = g->points[0];
  EXPECT_EQ(p.x, c.cx);
  EXPECT_EQ(p.y, c.cy);
  EXPECT_EQ(p.tx, c.cx + 3.0f);
  EXPECT_EQ(p.ty, c.cy - 2.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.v[i], c.v[i]) << i;
    EXPECT_NEAR(p.b[i], c.b[i], 1e-12) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lattice100, PointPinGrab,
    testing::Values(
        // Cell (1, 2), s = 0.45, t = 0.5: the upper-left triangle.
        GrabCase{"upper_left", 14.5f, 25, 14.5f, 25, {23, 24, 34}, {0.05, 0.45, 0.5}},
        // Cell (1, 2), s = 0.6, t = 0.7: the lower-right one (TR, BR, BL).
        GrabCase{"lower_right", 16, 27, 16, 27, {24, 35, 34}, {0.3, 0.3, 0.4}},
        // s + t == 1 exactly stays in the first triangle.
        GrabCase{"on_the_diagonal", 14, 26, 14, 26, {23, 24, 34}, {0.0, 0.4, 0.6}},
        // A vertex grabs its own weight of 1.
        GrabCase{"on_a_vertex", 50, 50, 50, 50, {60, 61, 71}, {1.0, 0.0, 0.0}},
        // Outside: clamped, the far edges belong to the last cell.
        GrabCase{"clamped_corner", -30, 500, 0, 100, {99, 100, 110}, {0.0, 0.0, 1.0}},
        GrabCase{"far_right_edge", 130, 5, 100, 5, {10, 21, 20}, {0.5, 0.5, 0.0}},
        GrabCase{"nan_takes_the_first_edge", std::numeric_limits<float>::quiet_NaN(), 5, 0, 5,
                 {0, 1, 11}, {0.5, 0.0, 0.5}}));

TEST(PointPins, SameGrabPointReplacesTheMoveAndResetEmpties) {
  Grid g = make_grid(0, 0, 100, 100, 10, 10);
  arap_grid_add_point_pin(g.get(), 14.5f, 25, 3, 0);
  arap_grid_add_point_pin(g.get(), 14.5f, 25, 7, 1);
  arap_grid_add_point_pin(g.get(), 150, 25, 0, 0);
  arap_grid_add_point_pin(g.get(), 100, 25, 1, 1);  // the same point once clamped
  ASSERT_EQ(g->npoint, 2);
  EXPECT_EQ(g->points[0].tx, 21.5f);
  EXPECT_EQ(g->points[0].ty, 26.0f);
  EXPECT_EQ(g->points[1].tx, 101.0f);
  arap_grid_reset_pins(g.get());
  EXPECT_EQ(g->npoint, 0);
  arap_grid_add_point_pin(nullptr, 1, 1, 1, 1);
  arap_grid_set_fold_free(nullptr, 1);
}

// A re-solve keeps the factor only if a value planted in mat_a survives.
bool resolve_keeps_factor(arap_grid &g, float gx, float gy, float dx) {
  double &probe = g.mat_a[arap::band_index(g, 0, 0)];
  probe = -12345.0;
  arap_grid_reset_pins(&g);
  arap_grid_add_point_pin(&g, gx, gy, dx, 0);
  arap_grid_solve(&g, 30, 150, 0.05f, 1);
  return probe == -12345.0;
}

TEST(PointPins, DragKeepsTheFactorUntilTheGrabPointChanges) {
  Grid g = make_grid(0, 0, 640, 480, 32, 24);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_add_point_pin(g.get(), 321.5f, 240.5f, 40, 0);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  EXPECT_TRUE(resolve_keeps_factor(*g, 321.5f, 240.5f, 42));
  EXPECT_TRUE(resolve_keeps_factor(*g, 321.5f, 240.5f, 44));
  EXPECT_FALSE(resolve_keeps_factor(*g, 330.5f, 240.5f, 44));
}

// Flags that are off leave every result as it was: a grid that had the
// fold-free flag set and cleared, or point pins added and reset, solves
// bit for bit like one that never had them.
TEST(PointPins, FlagsOffLeaveTheSolveUnchanged) {
  auto configure = [](arap_grid *g) {
    arap_grid_set_pin_edge(g, 1);
    arap_grid_add_pin(g, 320, 240, 160, 0);
    arap_grid_add_pin_sim(g, 100, 100, 10, 5, 0.3f, 1.1f);
  };
  Grid plain = make_grid(0, 0, 640, 480, 15, 15);
  configure(plain.get());
  arap_grid_solve(plain.get(), 30, 150, 0.05f, 0);

  Grid toggled = make_grid(0, 0, 640, 480, 15, 15);
  arap_grid_set_fold_free(toggled.get(), 7);
  arap_grid_add_point_pin(toggled.get(), 300, 200, 50, 50);
  arap_grid_solve(toggled.get(), 30, 150, 0.05f, 0);
  arap_grid_reset_pins(toggled.get());
  arap_grid_set_fold_free(toggled.get(), 0);
  configure(toggled.get());
  arap_grid_solve(toggled.get(), 30, 150, 0.05f, 0);
  const std::vector<float> a = output_of(*plain), b = output_of(*toggled);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

struct Pin {
  float x, y, dx, dy, rot = 0.0f, scale = 1.0f;
};

struct Scene {
  const char *name;
  float width, height;
  bool border;
  std::vector<Pin> pins;
  int grabbed;        // the pin whose picture point must follow
  bool demo_mask;     // the demo's stiffness mask
};

// The demo picture's scene (examples/demo): 400 x 280, border held, the "m"
// dragged up, the middle held, "ne" turned and enlarged by a soft pin.
float whole_pixels(float fraction, int size) { return std::floor(fraction * float(size) + 0.5f); }

Scene demo_scene() {
  const float fr[3][6] = {{0.27f, 0.50f, 0.00f, -0.16f, 0.00f, 1.00f},
                          {0.50f, 0.47f, 0.00f, 0.00f, 0.00f, 1.00f},
                          {0.75f, 0.50f, 0.02f, 0.10f, 0.50f, 1.30f}};
  Scene s{"demo", 400, 280, true, {}, 0, true};
  for (const auto &f : fr)
    s.pins.push_back(Pin{whole_pixels(f[0], 400), whole_pixels(f[1], 280), whole_pixels(f[2], 400),
                         whole_pixels(f[3], 280), f[4], f[5]});
  return s;
}

// The demo's mask on its own 16 x 10 lattice: the two rows under the word
// stiff, the three left columns soft; other lattices take the weight of the
// demo cell their cell's centre lies in.
float demo_weight(int c, int r, int cols, int rows) {
  const int dc = int((c + 0.5) * 16 / cols), dr = int((r + 0.5) * 10 / rows);
  if (dr == 4 || dr == 5) return 4.0f;
  if (dc < 3) return 0.25f;
  return 1.0f;
}

std::vector<Scene> scenes() {
  std::vector<Scene> s;
  const struct { const char *a, *b; float dx; } drags[] = {
      {"a10", "b10", 64}, {"a25", "b25", 160}, {"a40", "b40", 256}};
  for (const auto &d : drags) {
    s.push_back(Scene{d.a, 640, 480, false, {{320, 240, d.dx, 0}}, 0, false});
    s.push_back(Scene{d.b, 640, 480, true, {{320, 240, d.dx, 0}}, 0, false});
  }
  s.push_back(Scene{"c", 640, 480, false, {{160, 240, 0, 0}, {480, 240, 0, -120}}, 1, false});
  s.push_back(demo_scene());
  return s;
}

struct Lattice {
  int cols, rows;
};
constexpr Lattice kLattices[] = {{8, 6}, {15, 15}, {32, 24}, {64, 48}, {16, 10}};

// The operation's order: weights, border, fold-free, then the pins.
Grid solve_scene(const Scene &s, Lattice l, bool fold_free) {
  Grid g = make_grid(0, 0, s.width, s.height, l.cols, l.rows);
  if (s.demo_mask) {
    std::vector<float> w;
    for (int r = 0; r < l.rows; ++r)
      for (int c = 0; c < l.cols; ++c) w.push_back(demo_weight(c, r, l.cols, l.rows));
    arap_grid_set_cell_weights(g.get(), w.data(), int32_t(w.size()));
  }
  if (s.border) arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_set_fold_free(g.get(), fold_free ? 1 : 0);
  for (const Pin &p : s.pins) {
    if (p.rot != 0.0f || p.scale != 1.0f)
      arap_grid_add_pin_sim(g.get(), p.x, p.y, p.dx, p.dy, p.rot, p.scale);
    else
      arap_grid_add_point_pin(g.get(), p.x, p.y, p.dx, p.dy);
  }
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  return g;
}

struct Figures {
  int folds = 0;
  double smallest_ratio = 1e300;
  double grab_error = 0.0;
};

double doubled_area(const float *xy, const int64_t v[3]) {
  const double X[3] = {xy[2 * v[0]], xy[2 * v[1]], xy[2 * v[2]]};
  const double Y[3] = {xy[2 * v[0] + 1], xy[2 * v[1] + 1], xy[2 * v[2] + 1]};
  return mv::doubled_area(X, Y);
}

// Where the rest point (x, y) lands, carried by its rest triangle (the cell
// by floor, the split by s + t).
void carried_point(const arap_grid &g, const float *xy, double x, double y, double &ox,
                   double &oy) {
  const double cw = double(g.rest_x[1]) - g.rest_x[0];
  const double ch = double(g.rest_y[g.cols + 1]) - g.rest_y[0];
  const int c = std::clamp(int(std::floor(x / cw)), 0, g.cols - 1);
  const int r = std::clamp(int(std::floor(y / ch)), 0, g.rows - 1);
  const mv::CellCorners k = mv::cell_corners(g.cols, c, r);
  const double s = (x - g.rest_x[k.tl]) / cw, t = (y - g.rest_y[k.tl]) / ch;
  int64_t v[3] = {k.tl, k.tr, k.bl};
  double b[3] = {1.0 - s - t, s, t};
  if (s + t > 1.0) {
    v[0] = k.tr, v[1] = k.br, v[2] = k.bl;
    b[0] = 1.0 - t, b[1] = s + t - 1.0, b[2] = 1.0 - s;
  }
  ox = oy = 0.0;
  for (int i = 0; i < 3; ++i) {
    ox += b[i] * xy[2 * v[i]];
    oy += b[i] * xy[2 * v[i] + 1];
  }
}

// Folds by the rule, and the smallest ratio of a triangle's doubled area
// to its rest one, both in the rest orientation; a rest triangle below 0.5
// keeps its own area as its floor.
void count_folds(const arap_grid &g, Figures &f) {
  int32_t n = 0;
  const float *xy = arap_grid_verts(&g, &n);
  std::vector<float> rest;
  for (int v = 0; v < n; ++v) rest.insert(rest.end(), {g.rest_x[v], g.rest_y[v]});
  mv::for_each_cell(g.cols, g.rows, [&](int32_t, int32_t, const mv::CellCorners &c) {
    const int64_t tris[2][3] = {{c.tl, c.tr, c.bl}, {c.tr, c.br, c.bl}};
    for (const auto &t : tris) {
      const double R = doubled_area(rest.data(), t);
      const double sign = R < 0.0 ? -1.0 : 1.0;
      const double D = sign * doubled_area(xy, t);
      if (!(D >= std::min(sign * R, std::max(0.5, 0.01 * sign * R)))) f.folds += 1;
      f.smallest_ratio = std::min(f.smallest_ratio, D / (sign * R));
    }
  });
}

Figures measure(const arap_grid &g, const Scene &s) {
  Figures f;
  count_folds(g, f);
  int32_t n = 0;
  const float *xy = arap_grid_verts(&g, &n);
  const Pin &p = s.pins[std::size_t(s.grabbed)];
  double ox, oy;
  carried_point(g, xy, p.x, p.y, ox, oy);
  f.grab_error = std::hypot(ox - (p.x + p.dx), oy - (p.y + p.dy));
  return f;
}

// The smallest area ratio each scene must keep, on the lattices named (0:
// every lattice).
double ratio_target(const std::string &scene, Lattice l) {
  const bool default_lattice = l.cols == 15 && l.rows == 15;
  if (scene == "b25") return 0.2;
  if (scene == "a25" && (l.cols == 32 || l.cols == 64)) return 0.5;
  if (!default_lattice) return -1e300;
  if (scene == "a10") return 0.75;
  if (scene == "a25") return 0.6;
  if (scene == "a40") return 0.4;
  if (scene == "c") return 0.55;
  if (scene == "b10") return 0.5;
  return -1e300;
}

TEST(DragScenes, FoldFreePointPinsMeetTheirTargetsOnEveryLattice) {
  for (const Scene &s : scenes()) {
    for (const Lattice l : kLattices) {
      if ((l.cols == 16) != s.demo_mask && l.cols == 16) continue;
      const Grid g = solve_scene(s, l, true);
      const Figures f = measure(*g, s);
      std::printf("%-5s %2dx%-2d folds %d  smallest ratio %.3f  grab error %.3f px\n", s.name,
                  l.cols, l.rows, f.folds, f.smallest_ratio, f.grab_error);
      const std::string where = std::string(s.name) + " " + std::to_string(l.cols) + "x" +
                                std::to_string(l.rows);
      EXPECT_EQ(f.folds, 0) << where;
      EXPECT_GE(f.smallest_ratio, ratio_target(s.name, l)) << where;
      if (std::string(s.name) != "b40") {
        EXPECT_LT(f.grab_error, 1.0) << where;
      }
    }
  }
}

}  // namespace

namespace {

int folds_of(const arap_grid &g) {
  Figures f;
  count_folds(g, f);
  return f.folds;
}

// Scenes the plain solve folds, and lattices without stiffness or mirrored:
// the fold-free solve folds none of them, with the operation's call.
struct FoldCase {
  const char *name;
  float x0, y0, w, h;
  int cols, rows;
  bool border;
  float weight;  // every cell's weight
  float x, y, dx, dy;
  bool hard;     // a hard pin instead of a point pin
};

class FoldFree : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldFree, NoTriangleFallsBelowItsFloor) {
  const FoldCase &c = GetParam();
  for (bool fold_free : {false, true}) {
    Grid g = make_grid(c.x0, c.y0, c.w, c.h, c.cols, c.rows);
    const std::vector<float> w(std::size_t(c.cols * c.rows), c.weight);
    arap_grid_set_cell_weights(g.get(), w.data(), int32_t(w.size()));
    arap_grid_set_pin_edge(g.get(), c.border);
    arap_grid_set_fold_free(g.get(), fold_free);
    if (c.hard)
      arap_grid_add_pin(g.get(), c.x, c.y, c.dx, c.dy);
    else
      arap_grid_add_point_pin(g.get(), c.x, c.y, c.dx, c.dy);
    arap_grid_add_pin_sim(g.get(), c.x0 + 0.8f * c.w, c.y0 + 0.5f * c.h, 0, 0, 2.5f, 0.5f);
    arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
    if (fold_free) {
      EXPECT_EQ(folds_of(*g), 0);
      for (float v : output_of(*g)) EXPECT_TRUE(std::isfinite(v));
    } else {
      EXPECT_GT(folds_of(*g), 0) << "the scene should fold without the flag";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, FoldFree,
    testing::Values(
        FoldCase{"hard_pin_b25", 0, 0, 640, 480, 32, 24, true, 1, 320, 240, 160, 0, true},
        FoldCase{"point_pin_b40", 0, 0, 640, 480, 15, 15, true, 1, 320, 240, 256, 0, false},
        FoldCase{"weightless_cells", 0, 0, 640, 480, 15, 15, true, 0, 320, 240, 300, 40, false},
        FoldCase{"mirrored_rectangle", 640, 480, -640, -480, 32, 24, true, 1, 320, 240, -160,
                 0, true},
        FoldCase{"tiny_cells", 0, 0, 8, 6, 16, 12, true, 1, 4, 3, 3, 0, false}));

// A fold-free warm solve that starts from a folded lattice starts from rest.
TEST(FoldFreeCall, WarmStartFromAFoldStartsFromRest) {
  Grid g = make_grid(0, 0, 640, 480, 32, 24);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_add_pin(g.get(), 320, 240, 160, 0);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  ASSERT_GT(folds_of(*g), 0);
  arap_grid_set_fold_free(g.get(), 1);
  // One iteration from rest: the same as a cold solve of one iteration.
  arap_grid_solve(g.get(), 1, 150, 0.05f, 1);
  EXPECT_EQ(folds_of(*g), 0);
  const std::vector<float> warm = output_of(*g);
  arap_grid_solve(g.get(), 1, 150, 0.05f, 0);
  EXPECT_EQ(warm, output_of(*g));
}

// A refused step keeps the last accepted positions: with an infinite cell
// weight the first step is not finite, so nothing is accepted.
TEST(FoldFreeCall, RefusedFirstStepKeepsTheStart) {
  Grid g = make_grid(0, 0, 100, 100, 4, 4);
  std::vector<float> w(16, 1.0f);
  w[5] = std::numeric_limits<float>::infinity();
  arap_grid_set_cell_weights(g.get(), w.data(), 16);
  arap_grid_set_fold_free(g.get(), 1);
  arap_grid_add_point_pin(g.get(), 50, 50, 10, 0);
  EXPECT_EQ(arap_grid_solve(g.get(), 30, 150, 0.05f, 0), 0);
  std::vector<float> rest;
  for (int v = 0; v < g->nverts; ++v) rest.insert(rest.end(), {g->rest_x[v], g->rest_y[v]});
  EXPECT_EQ(output_of(*g), rest);
}

// max_iters counts outer iterations, and tol is compared with the unbounded
// step: a tolerance above any step stops after the first iteration.
TEST(FoldFreeCall, IterationsAreCountedAndStoppedByTheUnboundedStep) {
  auto solve = [](int32_t max_iters, float tol) {
    Grid g = make_grid(0, 0, 640, 480, 15, 15);
    arap_grid_set_pin_edge(g.get(), 1);
    arap_grid_set_fold_free(g.get(), 1);
    arap_grid_add_point_pin(g.get(), 320, 240, 160, 0);
    return arap_grid_solve(g.get(), max_iters, 150, tol, 0);
  };
  EXPECT_EQ(solve(30, 1e6f), 1);
  EXPECT_EQ(solve(0, 0.0f), 1);
  EXPECT_EQ(solve(5, 0.0f), 5);
}

TEST(FoldFreeCall, NothingPinnedStaysAtRest) {
  Grid g = make_grid(0, 0, 100, 100, 4, 4);
  arap_grid_set_fold_free(g.get(), 1);
  EXPECT_EQ(arap_grid_solve(g.get(), 30, 150, 0.05f, 1), 0);
  std::vector<float> rest;
  for (int v = 0; v < g->nverts; ++v) rest.insert(rest.end(), {g->rest_x[v], g->rest_y[v]});
  EXPECT_EQ(output_of(*g), rest);
}

}  // namespace
