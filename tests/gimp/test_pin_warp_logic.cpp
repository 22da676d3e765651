// SPDX-License-Identifier: LGPL-3.0-or-later
// test_pin_warp_logic.cpp: the Pin Warp tool's logic without GIMP or GTK:
// pins on the lattice, preview mapping, parameter texts read back by the
// module's own scanner, the last-run record, the solve worker and the log
// collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arap_grid.h"
#include "log_collect.h"
#include "module_api.h"
#include "morvane.h"
#include "request/params_scan.h"
#include "params_text.h"
#include "pin_model.h"
#include "solve_worker.h"
#include "view_map.h"

#if defined(__SANITIZE_ADDRESS__)
// GLib keeps a charset cache per thread that logs; the threads of the log
// collector's test end without freeing it.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:g_get_charset\n";
}
#endif

namespace {

// The module's functions linked in directly, as the plug-in finds them in
// the loaded module.
const MvModuleApi &linked_api() {
  static const MvModuleApi api = {arap_grid_new,        arap_grid_free,    arap_grid_verts,
                                  arap_grid_set_pin_edge, arap_grid_reset_pins,
                                  arap_grid_add_pin,    arap_grid_add_pin_sim,
                                  arap_grid_solve,      mv_render_preview,
                                  mv_read_pin_text,     arap_grid_add_point_pin,
                                  arap_grid_set_fold_free};
  return api;
}

// As the lookup fills the table from a module older than point pins and the
// fold-free solve: their entries null.
const MvModuleApi &older_api() {
  static const MvModuleApi api = [] {
    MvModuleApi a = linked_api();
    mv_module_api_drop_point_pins(&a);
    return a;
  }();
  return api;
}

struct GFree {
  void operator()(void *p) const noexcept { g_free(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GFree>;

MvLattice lattice_of(float x0, float y0, float w, float h, int cols, int rows) {
  return MvLattice{x0, y0, w, h, cols, rows};
}

std::unique_ptr<MvPinModel> empty_model() {
  auto m = std::make_unique<MvPinModel>();
  mv_pin_model_clear(m.get());
  return m;
}

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// ---------------------------------------------------------------------------
// Pins

TEST(PinModel, AddSnapsToTheNearestVertexAndSelectsIt) {
  const MvLattice l = lattice_of(10, 20, 300, 200, 3, 2);  // vertices every 100 px
  auto m = empty_model();
  const int32_t k = mv_lattice_nearest(&l, 160.0f, 130.0f);  // (1.5, 1.1) cells -> (2, 1)
  EXPECT_EQ(k, 1 * 4 + 2);
  EXPECT_EQ(mv_pin_model_add(m.get(), &l, k, 0.0f, 0.0f), 0);
  EXPECT_EQ(m->selected, 0);
  EXPECT_FLOAT_EQ(m->pins[0].x, 210.0f);
  EXPECT_FLOAT_EQ(m->pins[0].y, 120.0f);
  EXPECT_TRUE(mv_pin_holds(&m->pins[0]));
  EXPECT_FALSE(mv_pin_is_soft(&m->pins[0]));

  // A second pin on another vertex, then the first vertex again: selected,
  // not duplicated, not moved.
  EXPECT_EQ(mv_pin_model_add(m.get(), &l, 0, 5.0f, -5.0f), 1);
  EXPECT_FALSE(mv_pin_holds(&m->pins[1]));
  EXPECT_EQ(mv_pin_model_add(m.get(), &l, k, 40.0f, 40.0f), 0);
  EXPECT_EQ(m->npins, 2);
  EXPECT_EQ(m->selected, 0);
  EXPECT_EQ(m->pins[0].dx, 0.0f);

  EXPECT_EQ(mv_pin_model_add(m.get(), &l, mv_lattice_vertex_count(&l), 0, 0), -1);
  EXPECT_EQ(mv_pin_model_add(m.get(), &l, -1, 0, 0), -1);
}

TEST(PinModel, FullModelRefusesNewPinsButSelectsExistingOnes) {
  const MvLattice l = lattice_of(0, 0, 256, 256, 16, 16);
  auto m = empty_model();
  for (int32_t k = 0; k < MV_MAX_PINS; ++k) ASSERT_EQ(mv_pin_model_add(m.get(), &l, k, 0, 0), k);
  EXPECT_EQ(mv_pin_model_add(m.get(), &l, MV_MAX_PINS, 0, 0), -1);
  EXPECT_EQ(mv_pin_model_add(m.get(), &l, 7, 0, 0), 7);
  EXPECT_EQ(m->npins, MV_MAX_PINS);
}

// The dialog draws a pin where the solver grabs: for points inside and
// outside the lattice, the vertex the model picks is the one a hard pin of
// the solver moves.
TEST(PinModel, NearestVertexIsTheOneTheSolverMoves) {
  const MvLattice l = lattice_of(0, 0, 317, 203, 7, 5);
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> ux(-60.0f, 380.0f), uy(-60.0f, 260.0f);
  const MvModuleApi &api = linked_api();
  for (int i = 0; i < 60; ++i) {
    const float x = ux(rng), y = uy(rng);
    std::unique_ptr<arap_grid, void (*)(arap_grid *)> g(
        api.grid_new(l.x0, l.y0, l.width, l.height, l.cols, l.rows), arap_grid_free);
    api.grid_add_pin(g.get(), x, y, 0.0f, 0.0f);
    api.grid_set_pin_edge(g.get(), 0);
    // To see which vertex the pin grabs, a far second pin drags the rest of
    // the lattice: the grabbed vertex is the one that moves least.
    const int32_t k = mv_lattice_nearest(&l, x, y);
    float rx, ry;
    mv_lattice_rest(&l, k, &rx, &ry);
    api.grid_add_pin(g.get(), rx == 0.0f ? l.width : 0.0f, ry == 0.0f ? l.height : 0.0f, 9.0f,
                     0.0f);
    api.grid_solve(g.get(), 30, 150, 0.05f, 0);
    int32_t n = 0;
    const float *xy = api.grid_verts(g.get(), &n);
    int32_t least = -1;
    double least_move = INFINITY;
    for (int32_t v = 0; v < n; ++v) {
      float vx, vy;
      mv_lattice_rest(&l, v, &vx, &vy);
      const double move = std::hypot(double(xy[2 * v]) - vx, double(xy[2 * v + 1]) - vy);
      if (move < least_move) {
        least_move = move;
        least = v;
      }
    }
    EXPECT_EQ(least, k) << "point " << x << ", " << y;
  }
}

TEST(PinModel, HitFindsThePinWhereItIsNowWithinTheRadius) {
  const MvLattice l = lattice_of(0, 0, 100, 100, 4, 4);
  auto m = empty_model();
  mv_pin_model_add(m.get(), &l, 0, 0, 0);               // at (0, 0)
  mv_pin_model_add(m.get(), &l, 6, 30.0f, 0.0f);        // grabs (25, 25), now at (55, 25)
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, nullptr, 2.0f, 2.0f, 5.0f), 0);
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, nullptr, 54.0f, 27.0f, 5.0f), 1);
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, nullptr, 25.0f, 25.0f, 5.0f), -1);  // its grab point
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, nullptr, 4.0f, 4.0f, 5.0f), -1);    // 5.66 away
  // Two pins within reach: the nearer wins.
  mv_pin_model_move_to(m.get(), 1, 6.0f, 0.0f);
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, nullptr, 4.0f, 0.0f, 5.0f), 1);
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, nullptr, 2.0f, 0.0f, 5.0f), 0);
}

TEST(PinModel, MoveSetsTheDisplacementFromTheGrabPoint) {
  const MvLattice l = lattice_of(0, 0, 100, 100, 4, 4);
  auto m = empty_model();
  mv_pin_model_add(m.get(), &l, 6, 0, 0);
  mv_pin_model_move_to(m.get(), 0, 40.0f, 10.0f);
  EXPECT_FLOAT_EQ(m->pins[0].dx, 15.0f);
  EXPECT_FLOAT_EQ(m->pins[0].dy, -15.0f);
  mv_pin_model_move_to(m.get(), 0, 25.0f, 25.0f);
  EXPECT_TRUE(mv_pin_holds(&m->pins[0]));
  mv_pin_model_move_to(m.get(), 3, 1.0f, 1.0f);  // no such pin: nothing happens
  EXPECT_EQ(m->npins, 1);
}

TEST(PinModel, RemoveKeepsOrderAndTheSelectionFollowsItsPin) {
  const MvLattice l = lattice_of(0, 0, 100, 100, 4, 4);
  struct Case {
    int32_t remove, selected_before, selected_after;
  } cases[] = {{0, 2, 1}, {2, 0, 0}, {1, 1, -1}, {3, 1, 1}, {-1, 2, 2}, {4, 3, 3}};
  for (const Case &c : cases) {
    auto m = empty_model();
    for (int32_t k = 0; k < 4; ++k) mv_pin_model_add(m.get(), &l, k, float(k), 0);
    mv_pin_model_select(m.get(), c.selected_before);
    mv_pin_model_remove(m.get(), c.remove);
    const bool removed = c.remove >= 0 && c.remove < 4;
    EXPECT_EQ(m->npins, removed ? 3 : 4);
    EXPECT_EQ(m->selected, c.selected_after) << "remove " << c.remove;
    for (int32_t j = 0, k = 0; j < m->npins; ++j, ++k) {
      if (removed && k == c.remove) ++k;
      EXPECT_EQ(m->pins[j].dx, float(k));
    }
  }
}

TEST(PinModel, SelectAndTurnOnlyTheSelectedPin) {
  const MvLattice l = lattice_of(0, 0, 100, 100, 4, 4);
  auto m = empty_model();
  mv_pin_model_add(m.get(), &l, 0, 0, 0);
  mv_pin_model_add(m.get(), &l, 1, 0, 0);
  mv_pin_model_select(m.get(), 0);
  mv_pin_model_set_rot_scale(m.get(), 0.5f, 1.25f);
  EXPECT_TRUE(mv_pin_is_soft(&m->pins[0]));
  EXPECT_FALSE(mv_pin_holds(&m->pins[0]));
  EXPECT_FALSE(mv_pin_is_soft(&m->pins[1]));
  mv_pin_model_set_rot_scale(m.get(), 0.1f, 0.0f);  // scale 0 refused
  mv_pin_model_set_rot_scale(m.get(), NAN, 1.0f);
  EXPECT_EQ(m->pins[0].rot, 0.5f);
  EXPECT_EQ(m->pins[0].scale, 1.25f);
  mv_pin_model_select(m.get(), 5);
  EXPECT_EQ(m->selected, -1);
  mv_pin_model_set_rot_scale(m.get(), 1.0f, 2.0f);  // nothing selected
  EXPECT_EQ(m->pins[1].rot, 0.0f);
}

TEST(PinModel, SnapToANewLatticeKeepsMovesAndMergesPinsOnOneVertex) {
  const MvLattice fine = lattice_of(0, 0, 100, 100, 10, 10);
  const MvLattice coarse = lattice_of(0, 0, 100, 100, 2, 2);
  auto m = empty_model();
  mv_pin_model_add(m.get(), &fine, mv_lattice_nearest(&fine, 20, 20), 5.0f, 0.0f);  // -> (0, 0)
  mv_pin_model_add(m.get(), &fine, mv_lattice_nearest(&fine, 60, 40), 0.0f, 0.0f);  // -> (50, 50)
  mv_pin_model_add(m.get(), &fine, mv_lattice_nearest(&fine, 10, 10), 1.0f, 1.0f);  // -> (0, 0)
  mv_pin_model_set_rot_scale(m.get(), 0.5f, 2.0f);
  mv_pin_model_select(m.get(), 1);
  mv_pin_model_snap(m.get(), &coarse);
  ASSERT_EQ(m->npins, 2);
  EXPECT_EQ(m->selected, 0);
  EXPECT_FLOAT_EQ(m->pins[0].x, 50.0f);  // the pin at (60, 40), first now, still holding
  EXPECT_FLOAT_EQ(m->pins[0].y, 50.0f);
  EXPECT_TRUE(mv_pin_holds(&m->pins[0]));
  EXPECT_FLOAT_EQ(m->pins[1].x, 0.0f);  // the later of the two on (0, 0), as it was
  EXPECT_EQ(m->pins[1].dx, 1.0f);
  EXPECT_EQ(m->pins[1].rot, 0.5f);
  EXPECT_EQ(m->pins[1].scale, 2.0f);
  // The fine lattice again: each grab point is already a vertex there.
  mv_pin_model_snap(m.get(), &fine);
  EXPECT_EQ(m->npins, 2);
  EXPECT_FLOAT_EQ(m->pins[0].x, 50.0f);
}

// The positions of a lattice under the map (x, y) -> (a x + b y + e,
// c x + d y + f).
std::vector<float> mapped_lattice(const MvLattice &l, double a, double b, double c, double d,
                                  double e, double f) {
  std::vector<float> xy(2 * size_t(mv_lattice_vertex_count(&l)));
  for (int32_t k = 0; k < mv_lattice_vertex_count(&l); ++k) {
    float x, y;
    mv_lattice_rest(&l, k, &x, &y);
    xy[2 * k] = float(a * x + b * y + e);
    xy[2 * k + 1] = float(c * x + d * y + f);
  }
  return xy;
}

// A picture point is carried as the lattice carries the picture around it,
// and the point shown somewhere is grabbed back: exact for an affine map,
// which every triangle follows; points beyond the rectangle are clamped
// into it, and nothing is grabbed beyond the deformed lattice.
TEST(Lattice, CarryAndGrabPicturePoints) {
  const MvLattice l = lattice_of(20, 10, 300, 200, 7, 5);
  const std::vector<float> rest = mapped_lattice(l, 1, 0, 0, 1, 0, 0);
  const std::vector<float> moved = mapped_lattice(l, 0.9, -0.3, 0.2, 1.1, 40, -15);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> ux(20.0f, 320.0f), uy(10.0f, 210.0f);
  for (int i = 0; i < 200; ++i) {
    const float x = ux(rng), y = uy(rng);
    double px, py;
    mv_lattice_carry(&l, rest.data(), x, y, &px, &py);
    EXPECT_NEAR(px, x, 1e-4);
    EXPECT_NEAR(py, y, 1e-4);
    mv_lattice_carry(&l, moved.data(), x, y, &px, &py);
    EXPECT_NEAR(px, 0.9 * x - 0.3 * y + 40, 1e-3);
    EXPECT_NEAR(py, 0.2 * x + 1.1 * y - 15, 1e-3);
    float gx = -1, gy = -1;
    ASSERT_TRUE(mv_lattice_grab(&l, moved.data(), px, py, &gx, &gy));
    EXPECT_NEAR(gx, x, 1e-3);
    EXPECT_NEAR(gy, y, 1e-3);
  }
  double px, py;
  mv_lattice_carry(&l, moved.data(), -50.0f, 500.0f, &px, &py);  // clamped to (20, 210)
  EXPECT_NEAR(px, 0.9 * 20 - 0.3 * 210 + 40, 1e-3);
  EXPECT_NEAR(py, 0.2 * 20 + 1.1 * 210 - 15, 1e-3);
  float gx = 7, gy = 8;
  EXPECT_FALSE(mv_lattice_grab(&l, moved.data(), -500.0, 0.0, &gx, &gy));
  EXPECT_EQ(gx, 7.0f);
  EXPECT_EQ(gy, 8.0f);
}

// A point pin's grab point, carried by the solved positions, lands where
// the solver put it: on the target, between vertices, on the default
// lattice and a fine one.
TEST(Lattice, CarriedGrabPointIsWhereThePointPinLands) {
  for (int cols : {15, 64}) {
    const MvLattice l = lattice_of(0, 0, 640, 480, cols, cols == 15 ? 15 : 48);
    auto m = empty_model();
    ASSERT_EQ(mv_pin_model_add_at(m.get(), 331.3f, 247.9f, 64.0f, -20.0f), 0);
    ASSERT_EQ(mv_pin_model_add_at(m.get(), 100.6f, 80.2f, 0.0f, 0.0f), 1);
    int32_t n = 0;
    GPtr<float> xy(mv_module_api_solve_cold(&linked_api(), &l, 0, 1, m.get(), &n));
    ASSERT_EQ(n, mv_lattice_vertex_count(&l));
    for (int j = 0; j < 2; ++j) {
      const MvPin &p = m->pins[j];
      double px, py;
      mv_pin_shown(&l, xy.get(), &p, &px, &py);
      EXPECT_NEAR(px, p.x + p.dx, 1.0) << cols << " pin " << j;
      EXPECT_NEAR(py, p.y + p.dy, 1.0) << cols << " pin " << j;
    }
  }
}

TEST(PinModel, PointPinsGrabWhereClickedAndAreHitWhereShown) {
  const MvLattice l = lattice_of(0, 0, 100, 100, 4, 4);
  auto m = empty_model();
  EXPECT_EQ(mv_pin_model_add_at(m.get(), 12.5f, 37.25f, 3.0f, -1.0f), 0);
  EXPECT_EQ(mv_pin_model_add_at(m.get(), 12.5f, 37.25f, 0.0f, 0.0f), 1);  // not merged
  EXPECT_EQ(m->selected, 1);
  EXPECT_EQ(m->pins[0].x, 12.5f);
  EXPECT_EQ(m->pins[0].y, 37.25f);
  EXPECT_FALSE(mv_pin_is_soft(&m->pins[0]));
  EXPECT_EQ(mv_pin_model_add_at(m.get(), NAN, 1.0f, 0.0f, 0.0f), -1);
  EXPECT_EQ(mv_pin_model_add_at(m.get(), 1.0f, 1.0f, INFINITY, 0.0f), -1);
  EXPECT_EQ(m->npins, 2);
  mv_pin_model_remove(m.get(), 1);
  // Shown where the positions carry its grab point (here the whole lattice
  // moved 30 right): hit there, not at its target.
  const std::vector<float> moved = mapped_lattice(l, 1, 0, 0, 1, 30, 0);
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, moved.data(), 42.5f, 37.0f, 2.0f), 0);
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, moved.data(), 15.5f, 36.25f, 2.0f), -1);
  EXPECT_EQ(mv_pin_model_hit(m.get(), &l, nullptr, 15.5f, 36.25f, 2.0f), 0);
  while (m->npins < MV_MAX_PINS) mv_pin_model_add_at(m.get(), 1.0f, float(m->npins), 0, 0);
  EXPECT_EQ(mv_pin_model_add_at(m.get(), 50.0f, 50.0f, 0, 0), -1);
}

TEST(Lattice, NearestPointOfTheDeformedLattice) {
  const float xy[] = {0, 0, 10, 0, 0, 10, 12, 14};
  EXPECT_EQ(mv_nearest_point(xy, 4, 11.0f, 12.0f), 3);
  EXPECT_EQ(mv_nearest_point(xy, 4, -50.0f, 1.0f), 0);
  EXPECT_EQ(mv_nearest_point(xy, 0, 0.0f, 0.0f), -1);
}

// ---------------------------------------------------------------------------
// The module's functions as the tool calls them

using GridPtr = std::unique_ptr<arap_grid, void (*)(arap_grid *)>;

std::vector<float> verts_of(const arap_grid *g) {
  int32_t n = 0;
  const float *xy = arap_grid_verts(g, &n);
  return std::vector<float>(xy, xy + 2 * n);
}

// The pins of a drag in the operation's order: a plain one between
// vertices, a soft one, one that holds.
std::unique_ptr<MvPinModel> mixed_pins() {
  auto m = empty_model();
  mv_pin_model_add_at(m.get(), 131.7f, 95.2f, 40.0f, -25.0f);
  mv_pin_model_add_at(m.get(), 250.0f, 60.0f, 5.0f, 5.0f);
  mv_pin_model_set_rot_scale(m.get(), 0.3f, 1.2f);
  mv_pin_model_add_at(m.get(), 40.4f, 200.9f, 0.0f, 0.0f);
  return m;
}

// With the new functions, plain pins are point pins and OK's cold solve is
// the operation's (border, fold-free flag, pins in order); from a module
// without them, hard pins and the plain solve, whatever fold_free asks.
TEST(ModuleApi, PointPinsAndTheFoldFreeSolveOrTheFallback) {
  const MvLattice l = lattice_of(0, 0, 320, 240, 8, 6);
  auto m = mixed_pins();
  struct Case {
    const MvModuleApi *api;
    int32_t fold_free;
    bool point, fold_solve;
  } cases[] = {{&linked_api(), 1, true, true},
               {&linked_api(), 0, true, false},
               {&older_api(), 1, false, false},
               {&older_api(), 0, false, false}};
  std::vector<std::vector<float>> results;
  for (const Case &c : cases) {
    SCOPED_TRACE(results.size());
    GridPtr g(arap_grid_new(0, 0, 320, 240, 8, 6), arap_grid_free);
    arap_grid_set_pin_edge(g.get(), 1);
    if (c.fold_solve) arap_grid_set_fold_free(g.get(), 1);
    for (int j = 0; j < m->npins; ++j) {
      const MvPin &p = m->pins[j];
      if (mv_pin_is_soft(&p))
        arap_grid_add_pin_sim(g.get(), p.x, p.y, p.dx, p.dy, p.rot, p.scale);
      else if (c.point)
        arap_grid_add_point_pin(g.get(), p.x, p.y, p.dx, p.dy);
      else
        arap_grid_add_pin(g.get(), p.x, p.y, p.dx, p.dy);
    }
    arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
    int32_t n = 0;
    GPtr<float> xy(mv_module_api_solve_cold(c.api, &l, 1, c.fold_free, m.get(), &n));
    ASSERT_EQ(n, mv_lattice_vertex_count(&l));
    EXPECT_EQ(std::vector<float>(xy.get(), xy.get() + 2 * n), verts_of(g.get()));
    results.push_back(verts_of(g.get()));
  }
  EXPECT_NE(results[0], results[1]);
  EXPECT_NE(results[1], results[2]);
  EXPECT_EQ(results[2], results[3]);
  EXPECT_TRUE(mv_module_api_has_point_pins(&linked_api()));
  EXPECT_FALSE(mv_module_api_has_point_pins(&older_api()));
  EXPECT_EQ(mv_module_api_fallback_note(&linked_api()), nullptr);
  ASSERT_NE(mv_module_api_fallback_note(&older_api()), nullptr);
  EXPECT_NE(std::strstr(mv_module_api_fallback_note(&older_api()), "older"), nullptr);
}

// ---------------------------------------------------------------------------
// Preview mapping

TEST(ViewMap, ImageAndViewPixelsAtSeveralScales) {
  const double scales[] = {0.125, 0.25, 0.5, 0.7, 1.0, 2.0, 4.0};
  for (double s : scales) {
    const MvViewMap events{s, 0.0, 0.0}, part{s, 37.0, 11.0};
    // The view's pixel at the drawable point (x, y): x * s.
    double vx, vy, ix, iy;
    mv_image_to_view(&events, 100.0, 60.0, &vx, &vy);
    EXPECT_DOUBLE_EQ(vx, 100.0 * s);
    EXPECT_DOUBLE_EQ(vy, 60.0 * s);
    mv_view_to_image(&events, vx, vy, &ix, &iy);
    EXPECT_NEAR(ix, 100.0, 1e-9);
    EXPECT_NEAR(iy, 60.0, 1e-9);
    // Drawing an area that starts at (37, 11) of the scaled drawable puts
    // the same point 37, 11 pixels further up and left.
    double px, py;
    mv_image_to_view(&part, 100.0, 60.0, &px, &py);
    EXPECT_DOUBLE_EQ(px, vx - 37.0);
    EXPECT_DOUBLE_EQ(py, vy - 11.0);
    mv_view_to_image(&part, px, py, &ix, &iy);
    EXPECT_NEAR(ix, 100.0, 1e-9);
    const float pts[] = {100.0f, 60.0f};
    float out[2];
    mv_points_to_view(&part, pts, 1, out);
    EXPECT_FLOAT_EQ(out[0], float(px));
    EXPECT_FLOAT_EQ(out[1], float(py));
  }
}

TEST(ViewMap, FitScaleAndViewSize) {
  struct Case {
    int w, h, mw, mh;
    double scale;
    int vw, vh;
  } cases[] = {
      {1000, 500, 500, 500, 0.5, 500, 250},  // width limits
      {500, 1000, 500, 400, 0.4, 200, 400},  // height limits
      {200, 100, 500, 500, 1.0, 200, 100},   // small: 100 %
      {3001, 2000, 600, 600, 600.0 / 3001, 600, 400},
      {1, 100000, 600, 600, 0.006, 1, 600},  // a sliver keeps one pixel
  };
  for (const Case &c : cases) {
    const double s = mv_fit_scale(c.w, c.h, c.mw, c.mh);
    EXPECT_DOUBLE_EQ(s, c.scale);
    int32_t vw, vh;
    mv_view_size(c.w, c.h, s, &vw, &vh);
    EXPECT_EQ(vw, c.vw);
    EXPECT_EQ(vh, c.vh);
    EXPECT_LE(vw, std::max(c.mw, 1));
  }
  EXPECT_DOUBLE_EQ(mv_fit_scale(0, 10, 100, 100), 1.0);
}

// ---------------------------------------------------------------------------
// Parameter texts, read back by the module's scanner

struct Text {
  GPtr<char> text;
  const char *c_str() const { return text.get(); }
};

std::vector<float> scan_floats(const char *text, const char *key, int capacity) {
  std::vector<float> v(capacity);
  v.resize(mv::json_floats(text, key, v.data(), capacity));
  return v;
}

std::string scan_string(const char *text, const char *key) {
  const char *p = mv::find_key(text, key);
  if (!p) return "";
  p = std::strchr(p, '"');
  if (!p) return "";
  return std::string(p + 1, std::strcspn(p + 1, "\""));
}

TEST(ParamsText, RoundTripsThroughTheModulesScanner) {
  MvSettings s;
  mv_settings_default(&s);
  s.cols = 7;
  s.rows = 256;
  s.pin_edge = 1;
  s.sampler = MV_SAMPLER_LOHALO;
  const MvRect rect{12, 34, 640, 480};
  MvLattice l;
  mv_settings_lattice(&s, &rect, &l);
  auto m = empty_model();
  // Awkward floats: thirds, tiny and large values, a negative zero.
  mv_pin_model_add(m.get(), &l, 9, 1.0f / 3.0f, -2.0f / 3.0f);
  mv_pin_model_add(m.get(), &l, 100, 1e-7f, 12345.678f);
  mv_pin_model_add(m.get(), &l, 500, -0.0f, 3.0e-38f);
  mv_pin_model_select(m.get(), 1);
  mv_pin_model_set_rot_scale(m.get(), -0.7853982f, 1.0f / 7.0f);
  std::vector<float> verts(2 * mv_lattice_vertex_count(&l));
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (float &v : verts) v = u(rng);

  // A locale with a decimal comma must not change the text.
  const char *had = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = had ? had : "C";
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  Text t{GPtr<char>(mv_params_text(&s, &rect, TRUE, m.get(), verts.data(), int32_t(verts.size() / 2)))};
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!comma) std::printf("(no de_DE.UTF-8 locale: decimal comma not tried)\n");

  const mv::ScalarParams p = mv::scan_scalars(t.c_str(), 1, 1);
  EXPECT_EQ(p.cols, 7);
  EXPECT_EQ(p.rows, 256);
  EXPECT_EQ(p.pin_edge, 1);
  EXPECT_EQ(p.rotate_on, 1);
  EXPECT_EQ(p.orig_width, 640);
  EXPECT_EQ(p.orig_height, 480);
  EXPECT_EQ(mv::json_int(t.c_str(), "orig_x", -1), 12);
  EXPECT_EQ(mv::json_int(t.c_str(), "orig_y", -1), 34);
  EXPECT_EQ(scan_string(t.c_str(), "sampler"), "lohalo");

  const std::vector<float> pins = scan_floats(t.c_str(), "pins_flat", mv::kPinsCapacity);
  const std::vector<float> rot = scan_floats(t.c_str(), "pin_rot", mv::kRotCapacity);
  const std::vector<float> scale = scan_floats(t.c_str(), "pin_scale", mv::kScaleCapacity);
  ASSERT_EQ(pins.size(), 12u);
  ASSERT_EQ(rot.size(), 3u);
  ASSERT_EQ(scale.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    const MvPin &pin = m->pins[j];
    EXPECT_EQ(bits(pins[4 * j + 0]), bits(pin.x));
    EXPECT_EQ(bits(pins[4 * j + 1]), bits(pin.y));
    EXPECT_EQ(bits(pins[4 * j + 2]), bits(pin.dx));
    EXPECT_EQ(bits(pins[4 * j + 3]), bits(pin.dy));
    EXPECT_EQ(bits(rot[j]), bits(pin.rot));
    EXPECT_EQ(bits(scale[j]), bits(pin.scale));
  }
  // verts_flat: the operation takes it only with every value, bit for bit.
  const std::vector<float> back = scan_floats(t.c_str(), "verts_flat", int(verts.size()));
  ASSERT_EQ(back.size(), verts.size());
  for (size_t i = 0; i < verts.size(); ++i) ASSERT_EQ(bits(back[i]), bits(verts[i])) << i;
}

// A text the dialog wrote reads back, through the module's reader, as the
// settings, rectangle and pins it was written from, bit for bit.
TEST(PinText, ReadsBackWhatTheDialogWrote) {
  MvSettings s;
  mv_settings_default(&s);
  s.cols = 9;
  s.rows = 4;
  s.pin_edge = 1;
  s.sampler = MV_SAMPLER_NOHALO;
  const MvRect rect{30, 20, 170, 95};
  MvLattice l;
  mv_settings_lattice(&s, &rect, &l);
  auto m = empty_model();
  mv_pin_model_add(m.get(), &l, 12, 1.0f / 3.0f, -7.25f);
  mv_pin_model_add(m.get(), &l, 31, 0.0f, 0.0f);
  mv_pin_model_set_rot_scale(m.get(), 0.4f, 1.0f / 7.0f);
  mv_pin_model_add(m.get(), &l, 40, -3.0e-5f, 12.5f);
  Text t{GPtr<char>(mv_params_text(&s, &rect, TRUE, m.get(), nullptr, 0))};

  mv_pin_text read;
  ASSERT_EQ(mv_read_pin_text(t.c_str(), 500, 400, &read), 3);
  EXPECT_FALSE(read.has_positions);
  EXPECT_TRUE(read.sampler_known);
  MvSettings back;
  mv_settings_default(&back);
  back.show_lattice = 0;
  MvRect back_rect{};
  auto back_model = empty_model();
  mv_pin_text_to_dialog(&read, &back, &back_rect, back_model.get());
  EXPECT_EQ(back.cols, 9);
  EXPECT_EQ(back.rows, 4);
  EXPECT_EQ(back.pin_edge, 1);
  EXPECT_EQ(back.sampler, MV_SAMPLER_NOHALO);
  EXPECT_EQ(back.show_lattice, 0);
  EXPECT_EQ(std::memcmp(&back_rect, &rect, sizeof rect), 0);
  ASSERT_EQ(back_model->npins, 3);
  EXPECT_EQ(back_model->selected, -1);
  for (int j = 0; j < 3; ++j) {
    const MvPin &a = m->pins[j], &b = back_model->pins[j];
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << j;
  }
}

// What the reader returns is what the operation solves: clamps, defaults,
// rotate_on, short arrays, finished positions and cell weights.
TEST(PinText, ReadsAsTheOperationReads) {
  struct Case {
    const char *text;
    int32_t npins, cols, rows, orig_x, orig_width, orig_height, sampler, known, positions, mask;
    float rot1, scale1;
  } cases[] = {
      {"{}", 0, 15, 15, 0, 300, 200, 0, 1, 0, 0, 0, 1},
      {"{\"cols\": 100000, \"rows\": -3, \"orig_x\": 50, \"sampler\": \"bogus\", "
       "\"pins_flat\": [1, 2, 3, 4, 5, 6, 7, 8, 9], \"pin_rot\": [0.5], \"pin_scale\": [2, 3]}",
       2, 256, 1, 50, 250, 200, 0, 0, 0, 0, 0, 3},
      {"{\"rotate_on\": 0, \"pins_flat\": [1, 2, 3, 4, 5, 6, 7, 8], \"pin_rot\": [1, 1], "
       "\"pin_scale\": [2, 2], \"sampler\": \"linear\", \"verts_flat\": [1], "
       "\"mask_flat\": [1, 0]}",
       2, 15, 15, 0, 300, 200, 1, 1, 1, 2, 0, 1},
      {"{\"verts_token\": \"abc\", \"orig_width\": 40, \"orig_height\": 30}", 0, 15, 15, 0,
       40, 30, 0, 1, 1, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    mv_pin_text t;
    ASSERT_EQ(mv_read_pin_text(c.text, 300, 200, &t), c.npins);
    EXPECT_EQ(t.cols, c.cols);
    EXPECT_EQ(t.rows, c.rows);
    EXPECT_EQ(t.orig_x, c.orig_x);
    EXPECT_EQ(t.orig_width, c.orig_width);
    EXPECT_EQ(t.orig_height, c.orig_height);
    EXPECT_EQ(t.sampler, c.sampler);
    EXPECT_EQ(t.sampler_known, c.known);
    EXPECT_EQ(t.has_positions, c.positions);
    EXPECT_EQ(t.mask_cells, c.mask);
    if (c.npins >= 2) {
      EXPECT_EQ(t.pins[1].x, 5.0f);
      EXPECT_EQ(t.pins[1].dy, 8.0f);
      EXPECT_EQ(t.pins[1].rot, c.rot1);
      EXPECT_EQ(t.pins[1].scale, c.scale1);
    }
  }
  mv_pin_text t;
  EXPECT_EQ(mv_read_pin_text(nullptr, 1, 1, &t), -1);
  EXPECT_EQ(mv_read_pin_text("{}", 1, 1, nullptr), -1);
}

TEST(ParamsText, WithoutOriginOrPinsOrPositions) {
  MvSettings s;
  mv_settings_default(&s);
  const MvRect rect{0, 0, 300, 200};
  auto m = empty_model();
  Text t{GPtr<char>(mv_params_text(&s, &rect, FALSE, m.get(), nullptr, 0))};
  EXPECT_EQ(mv::find_key(t.c_str(), "orig_x"), nullptr);
  EXPECT_EQ(mv::find_key(t.c_str(), "verts_flat"), nullptr);
  EXPECT_EQ(mv::find_key(t.c_str(), "pin_rot"), nullptr);
  EXPECT_TRUE(scan_floats(t.c_str(), "pins_flat", 16).empty());
  const mv::ScalarParams p = mv::scan_scalars(t.c_str(), 1, 1);
  EXPECT_EQ(p.cols, 15);
  EXPECT_EQ(p.orig_width, 300);
  EXPECT_EQ(scan_string(t.c_str(), "sampler"), "cubic");
  EXPECT_STREQ(t.c_str(),
               "{\"cols\": 15, \"rows\": 15, \"pin_edge\": 0, \"sampler\": \"cubic\", "
               "\"point_pins\": 1, \"fold_free\": 1, \"orig_width\": 300, "
               "\"orig_height\": 200, \"pins_flat\": []}");
}

// The solve's keys follow the module and the "Allow folds" toggle, and read
// back as the operation reads them; a text without them (an older one, or
// one written for an older module) reads back with folds allowed.
TEST(ParamsText, SolveKeysFollowTheModuleAndTheToggle) {
  const MvRect rect{0, 0, 300, 200};
  auto m = empty_model();
  mv_pin_model_add_at(m.get(), 33.3f, 44.4f, 5.0f, 0.0f);
  struct Case {
    int32_t point_pins, allow_folds;
    const char *keys; // null: neither key
    int32_t read_point_pins, read_fold_free;
  } cases[] = {{1, 0, "\"point_pins\": 1, \"fold_free\": 1", 1, 1},
               {1, 1, "\"point_pins\": 1, \"fold_free\": 0", 1, 0},
               {0, 0, nullptr, 0, 0},
               {0, 1, nullptr, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys ? c.keys : "none");
    MvSettings s;
    mv_settings_default(&s);
    s.point_pins = c.point_pins;
    s.allow_folds = c.allow_folds;
    Text t{GPtr<char>(mv_params_text(&s, &rect, FALSE, m.get(), nullptr, 0))};
    if (c.keys)
      EXPECT_NE(std::strstr(t.c_str(), c.keys), nullptr) << t.c_str();
    else
      EXPECT_EQ(mv::find_key(t.c_str(), "point_pins"), nullptr) << t.c_str();
    EXPECT_EQ(mv::find_key(t.c_str(), "fold_free") != nullptr, c.keys != nullptr);
    const mv::ScalarParams p = mv::scan_scalars(t.c_str(), 300, 200);
    EXPECT_EQ(p.point_pins, c.read_point_pins);
    EXPECT_EQ(p.fold_free, c.read_fold_free);
    mv_pin_text read;
    ASSERT_EQ(mv_read_pin_text(t.c_str(), 300, 200, &read), 1);
    EXPECT_EQ(read.point_pins, c.read_point_pins);
    EXPECT_EQ(read.fold_free, c.read_fold_free);
    MvSettings back;
    mv_settings_default(&back);
    MvRect back_rect{};
    auto back_model = empty_model();
    mv_pin_text_to_dialog(&read, &back, &back_rect, back_model.get());
    EXPECT_EQ(back.allow_folds, c.read_fold_free ? 0 : 1);
    EXPECT_EQ(back.point_pins, 1) << "the module's, not the text's";
    EXPECT_EQ(back_model->pins[0].x, 33.3f);
  }
}

TEST(Settings, SanitizeBringsFieldsIntoRange) {
  MvSettings s{0, 999, 5, 17, -2, 3, -1};
  mv_settings_sanitize(&s);
  EXPECT_EQ(s.cols, 1);
  EXPECT_EQ(s.rows, MV_MAX_CELLS);
  EXPECT_EQ(s.pin_edge, 1);
  EXPECT_EQ(s.sampler, MV_SAMPLER_CUBIC);
  EXPECT_EQ(s.show_lattice, 1);
  EXPECT_EQ(s.allow_folds, 1);
  EXPECT_EQ(s.point_pins, 1);
  // The fold-free solve: only with point pins and folds not allowed.
  const struct {
    int32_t point_pins, allow_folds, fold_free;
  } modes[] = {{1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}};
  for (const auto &m : modes) {
    s.point_pins = m.point_pins;
    s.allow_folds = m.allow_folds;
    EXPECT_EQ(mv_settings_fold_free(&s), m.fold_free);
  }
  for (int i = 0; i < MV_SAMPLER_COUNT; ++i) EXPECT_NE(mv_sampler_label(i), nullptr);
  EXPECT_EQ(mv_sampler_name(MV_SAMPLER_COUNT), nullptr);
  EXPECT_STREQ(mv_sampler_name(MV_SAMPLER_NEAREST), "nearest");
}

// ---------------------------------------------------------------------------
// The last run

TEST(LastRun, PacksAndUnpacksPinsOrText) {
  MvLastRun run{};
  mv_settings_default(&run.settings);
  run.settings.cols = 9;
  run.settings.allow_folds = 1;
  run.rect = MvRect{5, 6, 70, 80};
  const MvLattice l{5, 6, 70, 80, 9, 15};
  mv_pin_model_clear(&run.model);
  mv_pin_model_add(&run.model, &l, 3, 1.5f, 2.5f);
  mv_pin_model_add(&run.model, &l, 40, 0, 0);
  mv_pin_model_set_rot_scale(&run.model, 0.25f, 2.0f);
  for (const char *text : {static_cast<const char *>(nullptr), "{\"cols\": 4, \"pins_flat\": [1,2,3,4]}"}) {
    run.text = const_cast<char *>(text);
    gsize size = 0;
    GPtr<guint8> block(mv_last_run_pack(&run, &size));
    MvLastRun back;
    ASSERT_TRUE(mv_last_run_unpack(block.get(), size, &back));
    GPtr<char> back_text(back.text);
    EXPECT_EQ(back.settings.cols, 9);
    EXPECT_EQ(back.settings.allow_folds, 1);
    EXPECT_EQ(back.rect.x, 5);
    EXPECT_EQ(back.rect.height, 80);
    ASSERT_EQ(back.model.npins, 2);
    EXPECT_EQ(back.model.selected, -1);
    EXPECT_EQ(std::memcmp(back.model.pins, run.model.pins, 2 * sizeof(MvPin)), 0);
    if (text)
      EXPECT_STREQ(back.text, text);
    else
      EXPECT_EQ(back.text, nullptr);
  }
}

TEST(LastRun, RefusesBlocksItDidNotMake) {
  MvLastRun run{};
  mv_settings_default(&run.settings);
  run.rect = MvRect{0, 0, 10, 10};
  mv_pin_model_clear(&run.model);
  const MvLattice l{0, 0, 10, 10, 15, 15};
  mv_pin_model_add(&run.model, &l, 3, 1.0f, 1.0f);
  run.text = const_cast<char *>("{}");
  gsize size = 0;
  GPtr<guint8> block(mv_last_run_pack(&run, &size));
  std::vector<guint8> good(block.get(), block.get() + size);
  MvLastRun back;
  // Truncated, padded, empty, another magic.
  EXPECT_FALSE(mv_last_run_unpack(good.data(), size - 1, &back));
  std::vector<guint8> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(mv_last_run_unpack(longer.data(), longer.size(), &back));
  EXPECT_FALSE(mv_last_run_unpack(nullptr, 0, &back));
  std::vector<guint8> other = good;
  other[0] ^= 0xff;
  EXPECT_FALSE(mv_last_run_unpack(other.data(), other.size(), &back));
  // The record of an earlier version (hard pins on vertices): ignored.
  std::vector<guint8> older = good;
  const guint32 version1 = 1;
  std::memcpy(&older[4], &version1, 4);
  EXPECT_FALSE(mv_last_run_unpack(older.data(), older.size(), &back));
  // A pin count out of range, a NaN pin: the header's fields after the
  // magic, version, settings and rectangle.
  const size_t npins_at = 8 + sizeof(MvSettings) + sizeof(MvRect);
  std::vector<guint8> many = good;
  const int32_t huge = MV_MAX_PINS + 1;
  std::memcpy(&many[npins_at], &huge, 4);
  EXPECT_FALSE(mv_last_run_unpack(many.data(), many.size(), &back));
  std::vector<guint8> nan_pin = good;
  const float nan = NAN;
  std::memcpy(&nan_pin[size - 2 - sizeof(MvPin)], &nan, 4);  // pin 0's x
  EXPECT_FALSE(mv_last_run_unpack(nan_pin.data(), nan_pin.size(), &back));
  EXPECT_EQ(back.text, nullptr);
  EXPECT_EQ(back.model.npins, 0);
}

// ---------------------------------------------------------------------------
// The solve worker

std::vector<float> cold_solve(const MvLattice &l, int pin_edge, const MvPinModel &m,
                              int fold_free = 0) {
  int32_t n = 0;
  GPtr<float> xy(mv_module_api_solve_cold(&linked_api(), &l, pin_edge, fold_free, &m, &n));
  return std::vector<float>(xy.get(), xy.get() + 2 * n);
}

struct WorkerDeleter {
  void operator()(MvSolveWorker *w) const noexcept { mv_solve_worker_free(w); }
};
using WorkerPtr = std::unique_ptr<MvSolveWorker, WorkerDeleter>;

std::vector<float> take(MvSolveWorker *w, uint64_t &generation, MvLattice *l = nullptr,
                        std::vector<unsigned char> *image = nullptr, MvPreviewJob *view = nullptr) {
  MvSolveResult r;
  if (!mv_solve_worker_take(w, &generation, &r)) return {};
  std::vector<float> xy(r.verts, r.verts + 2 * r.nverts);
  if (l) *l = r.lattice;
  if (image && r.image) image->assign(r.image, r.image + size_t(4) * r.view.width * r.view.height);
  if (view) *view = r.view;
  mv_solve_result_clear(&r);
  return xy;
}

// Which requests the worker solved, seen from its done callback.
struct SolvedLog {
  MvSolveWorker *worker = nullptr;
  std::mutex lock;
  std::vector<uint64_t> generations;
  static void done(void *user) {
    SolvedLog *log = static_cast<SolvedLog *>(user);
    std::lock_guard<std::mutex> hold(log->lock);
    uint64_t g = log->generations.empty() ? 0 : log->generations.back();
    MvSolveResult r;
    if (log->worker && mv_solve_worker_take(log->worker, &g, &r)) {
      log->generations.push_back(g);
      mv_solve_result_clear(&r);
    }
  }
};

// A drag: while the first solve of a large lattice runs, twenty moves
// arrive. Only the last of them is solved; the others are dropped unsolved.
TEST(SolveWorker, DropsRequestsThatAreStaleBeforeTheyStart) {
  const MvLattice l = lattice_of(0, 0, 2000, 2000, 160, 160);
  auto m = empty_model();
  mv_pin_model_add(m.get(), &l, mv_lattice_nearest(&l, 1000, 1000), 0, 0);
  mv_pin_model_add(m.get(), &l, mv_lattice_nearest(&l, 1500, 500), 0, 0);
  SolvedLog log;
  WorkerPtr w(mv_solve_worker_new(&linked_api(), SolvedLog::done, &log));
  ASSERT_NE(w, nullptr);
  {
    std::lock_guard<std::mutex> hold(log.lock);
    log.worker = w.get();
  }
  std::vector<MvPinModel> posted;
  uint64_t last = 0;
  for (int i = 0; i <= 20; ++i) {
    mv_pin_model_move_to(m.get(), 1, 1500.0f + 10.0f * i, 500.0f - 5.0f * i);
    posted.push_back(*m);
    last = mv_solve_worker_post(w.get(), &l, 1, 0, m.get(), 0, nullptr);
  }
  EXPECT_EQ(last, 21u);
  mv_solve_worker_wait_idle(w.get());
  uint64_t solved = 0, dropped = 0, solves = 0;
  mv_solve_worker_counts(w.get(), &solved, &dropped, &solves);
  EXPECT_EQ(solves, solved);
  EXPECT_EQ(solved + dropped, 21u);
  ASSERT_LE(solved, 2u) << "requests that waited behind a newer one were solved";
  std::vector<uint64_t> order;
  {
    std::lock_guard<std::mutex> hold(log.lock);
    order = log.generations;
    log.worker = nullptr;
  }
  ASSERT_EQ(order.size(), solved);
  EXPECT_EQ(order.back(), 21u);
  // Replay: the first request the worker took from rest, the last one warm.
  std::unique_ptr<arap_grid, void (*)(arap_grid *)> g(
      arap_grid_new(l.x0, l.y0, l.width, l.height, l.cols, l.rows), arap_grid_free);
  arap_grid_set_pin_edge(g.get(), 1);
  for (size_t i = 0; i < order.size(); ++i) {
    mv_module_api_set_pins(&linked_api(), g.get(), &posted[order[i] - 1]);
    arap_grid_solve(g.get(), 30, 150, 0.05f, i > 0 ? 1 : 0);
  }
  int32_t n = 0;
  const float *want = arap_grid_verts(g.get(), &n);
  uint64_t generation = 0;  // the published result is the last one
  MvLattice got{};
  const std::vector<float> xy = take(w.get(), generation, &got);
  EXPECT_EQ(generation, 21u);
  EXPECT_TRUE(mv_lattice_equal(&got, &l));
  EXPECT_EQ(xy, std::vector<float>(want, want + 2 * n));
  EXPECT_TRUE(take(w.get(), generation).empty()) << "the same result was taken twice";
}

// The first request on a lattice starts from rest and so equals the
// operation's own solve; the next ones on it start from the previous result;
// a new lattice starts from rest again.
TEST(SolveWorker, ColdOnANewLatticeWarmOnTheSame) {
  const MvLattice a = lattice_of(0, 0, 320, 240, 8, 6);
  const MvLattice b = lattice_of(10, 20, 300, 200, 5, 4);
  auto m = empty_model();
  mv_pin_model_add(m.get(), &a, 3, 0, 0);
  mv_pin_model_add(m.get(), &a, 40, 25.0f, -30.0f);
  mv_pin_model_select(m.get(), 1);
  mv_pin_model_set_rot_scale(m.get(), 0.3f, 1.2f);
  WorkerPtr w(mv_solve_worker_new(&linked_api(), nullptr, nullptr));
  uint64_t generation = 0;

  mv_solve_worker_post(w.get(), &a, 0, 0, m.get(), 0, nullptr);
  mv_solve_worker_wait_idle(w.get());
  const std::vector<float> first = take(w.get(), generation);
  EXPECT_EQ(first, cold_solve(a, 0, *m));

  // The same pins again: the same positions, not solved again.
  mv_solve_worker_post(w.get(), &a, 0, 0, m.get(), 0, nullptr);
  mv_solve_worker_wait_idle(w.get());
  EXPECT_EQ(take(w.get(), generation), first);
  uint64_t handled, dropped, solves;
  mv_solve_worker_counts(w.get(), &handled, &dropped, &solves);
  EXPECT_EQ(solves, 1u);

  // Warm: a pin moved, solved from the first result.
  const MvPinModel before = *m;
  mv_pin_model_move_to(m.get(), 1, 180.0f, 100.0f);
  mv_solve_worker_post(w.get(), &a, 0, 0, m.get(), 0, nullptr);
  mv_solve_worker_wait_idle(w.get());
  std::unique_ptr<arap_grid, void (*)(arap_grid *)> g(arap_grid_new(0, 0, 320, 240, 8, 6),
                                                       arap_grid_free);
  mv_module_api_set_pins(&linked_api(), g.get(), &before);
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  mv_module_api_set_pins(&linked_api(), g.get(), m.get());
  arap_grid_solve(g.get(), 30, 150, 0.05f, 1);
  int32_t n = 0;
  const float *xy = arap_grid_verts(g.get(), &n);
  const std::vector<float> warm = take(w.get(), generation);
  EXPECT_EQ(warm, std::vector<float>(xy, xy + 2 * n));
  EXPECT_NE(warm, cold_solve(a, 0, *m)) << "no different from a cold start: warm not shown";

  // The same pins asked cold after the warm solve (the user let go): solved
  // again from rest, the operation's own positions; asked cold once more:
  // not solved again.
  mv_solve_worker_post(w.get(), &a, 0, 0, m.get(), 1, nullptr);
  mv_solve_worker_wait_idle(w.get());
  EXPECT_EQ(take(w.get(), generation), cold_solve(a, 0, *m));
  mv_solve_worker_post(w.get(), &a, 0, 0, m.get(), 1, nullptr);
  mv_solve_worker_wait_idle(w.get());
  EXPECT_EQ(take(w.get(), generation), cold_solve(a, 0, *m));
  mv_solve_worker_counts(w.get(), &handled, &dropped, &solves);
  EXPECT_EQ(solves, 3u);

  // The border flag makes another lattice: cold again. So does a new rectangle.
  mv_solve_worker_post(w.get(), &a, 1, 0, m.get(), 0, nullptr);
  mv_solve_worker_wait_idle(w.get());
  EXPECT_EQ(take(w.get(), generation), cold_solve(a, 1, *m));
  mv_solve_worker_post(w.get(), &b, 1, 0, m.get(), 0, nullptr);
  mv_solve_worker_wait_idle(w.get());
  MvLattice got{};
  EXPECT_EQ(take(w.get(), generation, &got), cold_solve(b, 1, *m));
  EXPECT_TRUE(mv_lattice_equal(&got, &b));
  EXPECT_EQ(generation, 7u);
}

// The smallest doubled area of the renderer's triangles (TL, TR, BL) and
// (TR, BR, BL) over the positions, as the triangle map computes it.
double smallest_doubled_area(const MvLattice &l, const std::vector<float> &xy) {
  double least = INFINITY;
  const int32_t stride = l.cols + 1;
  for (int32_t r = 0; r < l.rows; ++r)
    for (int32_t c = 0; c < l.cols; ++c) {
      const int32_t tl = r * stride + c;
      const int32_t tris[2][3] = {{tl, tl + 1, tl + stride},
                                  {tl + 1, tl + stride + 1, tl + stride}};
      for (const auto &t : tris) {
        const double x0 = xy[2 * t[0]], y0 = xy[2 * t[0] + 1];
        const double d = (xy[2 * t[1]] - x0) * (xy[2 * t[2] + 1] - y0) -
                         (xy[2 * t[1] + 1] - y0) * (xy[2 * t[2]] - x0);
        least = std::min(least, d);
      }
    }
  return least;
}

// A drag with the fold-free flag: the first request cold (the operation's
// own positions), the moves warm with the flag, as a replay solves them;
// against the held border they never fold. Allowing folds is another
// lattice: solved cold, without the flag.
TEST(SolveWorker, FoldFreeDragStaysWarmAndUnfolded) {
  const MvLattice l = lattice_of(0, 0, 640, 480, 15, 15);
  auto m = empty_model();
  mv_pin_model_add_at(m.get(), 320.0f, 240.0f, 0.0f, 0.0f);
  WorkerPtr w(mv_solve_worker_new(&linked_api(), nullptr, nullptr));
  uint64_t generation = 0;
  mv_solve_worker_post(w.get(), &l, 1, 1, m.get(), 0, nullptr);
  mv_solve_worker_wait_idle(w.get());
  EXPECT_EQ(take(w.get(), generation), cold_solve(l, 1, *m, 1));
  GridPtr g(arap_grid_new(0, 0, 640, 480, 15, 15), arap_grid_free);
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_set_fold_free(g.get(), 1);
  mv_module_api_set_pins(&linked_api(), g.get(), m.get());
  arap_grid_solve(g.get(), 30, 150, 0.05f, 0);
  for (int step = 1; step <= 8; ++step) {
    mv_pin_model_move_to(m.get(), 0, 320.0f + 20.0f * step, 240.0f);
    mv_solve_worker_post(w.get(), &l, 1, 1, m.get(), 0, nullptr);
    mv_solve_worker_wait_idle(w.get());
    mv_module_api_set_pins(&linked_api(), g.get(), m.get());
    arap_grid_solve(g.get(), 30, 150, 0.05f, 1);
    const std::vector<float> xy = take(w.get(), generation);
    ASSERT_EQ(xy, verts_of(g.get())) << "step " << step;
    EXPECT_GE(smallest_doubled_area(l, xy), 0.5) << "step " << step;
  }
  mv_solve_worker_post(w.get(), &l, 1, 0, m.get(), 0, nullptr);
  mv_solve_worker_wait_idle(w.get());
  EXPECT_EQ(take(w.get(), generation), cold_solve(l, 1, *m, 0));
}

// A source picture for preview jobs and a count of its releases.
struct JobSource {
  int w = 64, h = 48;
  std::vector<unsigned char> pixels;
  std::atomic<int> released{0};
  JobSource() : pixels(size_t(4) * w * h) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : (i * 37) % 251;
  }
  MvPreviewJob job(double scale, int x, int y, int vw, int vh) {
    return MvPreviewJob{pixels.data(), w, h, 4 * w, 0.5, scale, x, y, vw, vh, this,
                        [](void *owner) { ++static_cast<JobSource *>(owner)->released; }};
  }
};

// The worker draws the requested part of the view as mv_render_preview
// draws it from the solved positions; the same pins on the same lattice
// are drawn again without a new solve; every job's pixels are released
// once, those of dropped requests too.
TEST(SolveWorker, DrawsTheRequestedPartAndReleasesEveryJob) {
  JobSource src;  // the drawable (128 x 96) at half size
  const MvLattice l = lattice_of(0, 0, 128, 96, 6, 4);
  auto m = empty_model();
  mv_pin_model_add(m.get(), &l, 8, 10.0f, -6.0f);
  mv_pin_model_add(m.get(), &l, 0, 0, 0);
  WorkerPtr w(mv_solve_worker_new(&linked_api(), nullptr, nullptr));
  uint64_t generation = 0;
  const MvPreviewJob first = src.job(2.0, 30, 20, 100, 80);
  mv_solve_worker_post(w.get(), &l, 0, 0, m.get(), 0, &first);
  mv_solve_worker_wait_idle(w.get());
  std::vector<unsigned char> image;
  MvPreviewJob view{};
  const std::vector<float> xy = take(w.get(), generation, nullptr, &image, &view);
  EXPECT_EQ(src.released.load(), 1);
  EXPECT_EQ(view.pixels, nullptr);
  EXPECT_EQ(view.scale, 2.0);
  EXPECT_EQ(view.x, 30);
  ASSERT_EQ(image.size(), size_t(4 * 100 * 80));
  // The same drawing made directly.
  std::vector<float> mapped(xy.size());
  const MvViewMap map{2.0, 30.0, 20.0};
  mv_points_to_view(&map, xy.data(), int32_t(xy.size() / 2), mapped.data());
  std::vector<unsigned char> want(image.size());
  const int32_t drawn = mv_render_preview(src.pixels.data(), src.w, src.h, 4 * src.w, want.data(),
                                          100, 80, 400, l.cols, l.rows, mapped.data(),
                                          int32_t(mapped.size() / 2), 0, 0, 64, 48);
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(image, want);

  // Another part, the same pins: drawn, not solved.
  uint64_t handled, dropped, solves_before, solves_after;
  mv_solve_worker_counts(w.get(), &handled, &dropped, &solves_before);
  const MvPreviewJob other = src.job(1.0, 0, 0, 50, 40);
  mv_solve_worker_post(w.get(), &l, 0, 0, m.get(), 0, &other);
  mv_solve_worker_wait_idle(w.get());
  mv_solve_worker_counts(w.get(), &handled, &dropped, &solves_after);
  EXPECT_EQ(solves_after, solves_before);
  EXPECT_EQ(take(w.get(), generation, nullptr, &image, &view), xy);
  EXPECT_EQ(image.size(), size_t(4 * 50 * 40));

  // A burst: the waiting ones are dropped, every job released.
  for (int i = 0; i < 30; ++i) {
    mv_pin_model_move_to(m.get(), 0, float(i), 0.0f);
    const MvPreviewJob job = src.job(1.0, 0, 0, 64, 48);
    mv_solve_worker_post(w.get(), &l, 0, 0, m.get(), 0, &job);
  }
  const MvPreviewJob last = src.job(1.0, 0, 0, 64, 48);
  mv_solve_worker_post(w.get(), &l, 0, 0, m.get(), 0, &last);
  mv_solve_worker_wait_idle(w.get());
  EXPECT_EQ(src.released.load(), 2 + 31);
  // Released also when the worker goes with a request still waiting.
  const MvPreviewJob pending = src.job(1.0, 0, 0, 64, 48);
  mv_solve_worker_post(w.get(), &l, 0, 0, m.get(), 0, &pending);
  w.reset();
  EXPECT_EQ(src.released.load(), 2 + 31 + 1);
}

// A view of 256 rows or more is drawn in bands on several threads: as the
// one call draws it but for the sampling's rounding, a few levels at most.
TEST(SolveWorker, DrawsALargeViewInBandsAsOneCallDrawsIt) {
  JobSource src;  // the drawable (128 x 96) at half size
  const MvLattice l = lattice_of(0, 0, 128, 96, 6, 4);
  auto m = empty_model();
  mv_pin_model_add_at(m.get(), 50.3f, 41.7f, 17.0f, -9.0f);
  mv_pin_model_add_at(m.get(), 10.0f, 10.0f, 0.0f, 0.0f);
  WorkerPtr w(mv_solve_worker_new(&linked_api(), nullptr, nullptr));
  const int vw = 384, vh = 288;  // scale 3: the whole drawable
  const MvPreviewJob job = src.job(3.0, 0, 0, vw, vh);
  mv_solve_worker_post(w.get(), &l, 0, 1, m.get(), 0, &job);
  mv_solve_worker_wait_idle(w.get());
  uint64_t generation = 0;
  std::vector<unsigned char> image;
  const std::vector<float> xy = take(w.get(), generation, nullptr, &image);
  ASSERT_EQ(image.size(), size_t(4) * vw * vh);
  std::vector<float> mapped(xy.size());
  const MvViewMap map{3.0, 0.0, 0.0};
  mv_points_to_view(&map, xy.data(), int32_t(xy.size() / 2), mapped.data());
  std::vector<unsigned char> want(image.size());
  ASSERT_GT(mv_render_preview(src.pixels.data(), src.w, src.h, 4 * src.w, want.data(), vw, vh,
                              4 * vw, l.cols, l.rows, mapped.data(), int32_t(mapped.size() / 2),
                              0, 0, 64, 48),
            0);
  size_t differ = 0, opaque = 0;
  int most = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const int d = std::abs(int(image[i]) - int(want[i]));
    differ += d != 0;
    most = std::max(most, d);
    opaque += i % 4 == 3 && want[i] == 255;
  }
  EXPECT_LE(most, 3);
  EXPECT_LT(differ, want.size() / 20);
  EXPECT_GT(opaque, want.size() / 4 / 2) << "hardly anything drawn";
}

TEST(SolveWorker, ReportsEachResultFromItsThread) {
  struct Seen {
    std::mutex lock;
    std::condition_variable cv;
    int calls = 0;
    std::thread::id thread;
  } seen;
  auto done = [](void *user) {
    Seen *s = static_cast<Seen *>(user);
    std::lock_guard<std::mutex> hold(s->lock);
    ++s->calls;
    s->thread = std::this_thread::get_id();
    s->cv.notify_all();
  };
  WorkerPtr w(mv_solve_worker_new(&linked_api(), done, &seen));
  const MvLattice l = lattice_of(0, 0, 100, 100, 4, 4);
  auto m = empty_model();
  mv_solve_worker_post(w.get(), &l, 0, 0, m.get(), 0, nullptr);
  std::unique_lock<std::mutex> hold(seen.lock);
  ASSERT_TRUE(seen.cv.wait_for(hold, std::chrono::seconds(30), [&] { return seen.calls == 1; }));
  EXPECT_NE(seen.thread, std::this_thread::get_id());
}

// ---------------------------------------------------------------------------
// Log collection

TEST(LogCollector, GathersDistinctMessagesFromAnyThreadOnlyOfItsDomain) {
  std::unique_ptr<MvLogCollector, void (*)(MvLogCollector *)> c(
      mv_log_collector_new("morvane-test"), mv_log_collector_free);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        g_log("morvane-test", G_LOG_LEVEL_WARNING, "strip warning");
        if (t == 3 && i == 5) g_log("morvane-test", G_LOG_LEVEL_MESSAGE, "only once: %d", t);
      }
    });
  for (auto &th : threads) th.join();
  g_log("another-domain", G_LOG_LEVEL_MESSAGE, "not ours");
  char **got = mv_log_collector_take(c.get());
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(g_strv_length(got), 2u);
  EXPECT_TRUE((std::string(got[0]) == "strip warning" && std::string(got[1]) == "only once: 3") ||
              (std::string(got[1]) == "strip warning" && std::string(got[0]) == "only once: 3"));
  GPtr<char> text(mv_log_format_for_user("Pin Warp:", got));
  EXPECT_NE(std::strstr(text.get(), "Pin Warp:\n• "), nullptr);
  EXPECT_NE(std::strstr(text.get(), "strip warning"), nullptr);
  g_strfreev(got);
  EXPECT_EQ(mv_log_collector_take(c.get()), nullptr);
  EXPECT_EQ(mv_log_format_for_user("x", nullptr), nullptr);
  // After take, the same text is news again.
  g_log("morvane-test", G_LOG_LEVEL_WARNING, "strip warning");
  got = mv_log_collector_take(c.get());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(g_strv_length(got), 1u);
  g_strfreev(got);
}

}  // namespace
