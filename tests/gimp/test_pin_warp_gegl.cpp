// SPDX-License-Identifier: LGPL-3.0-or-later
// test_pin_warp_gegl.cpp: the plug-in's path through the module that GEGL
// loads: its functions found in the loaded copy, the finished positions of
// a cold solve handed to custom:morvane in verts_flat, rendered through the
// plug-in's graph into a second buffer, against the operation solving the
// same pins itself.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "gegl_fixture.h"
#include "log_collect.h"
#include "module_api.h"
#include "params_text.h"
#include "pin_model.h"
#include "solve_worker.h"
#include "warp_render.h"

#if defined(__SANITIZE_ADDRESS__)
// GLib keeps a charset cache per thread that logs; GEGL logs from its
// threads (and at exit, when its swap is still busy), and they end without
// freeing it.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:g_get_charset\n";
}
#endif

namespace {

using mvtest::BufferPtr;

struct GFree {
  void operator()(void *p) const noexcept { g_free(p); }
};

const MvModuleApi &loaded_api() {
  static MvModuleApi api;
  static const bool ok = [] {
    char *error = nullptr;
    const bool found = mv_module_api_load(&api, &error);
    if (!found) ADD_FAILURE() << error;
    g_free(error);
    return found;
  }();
  EXPECT_TRUE(ok);
  return api;
}

std::vector<uint8_t> pixels(GeglBuffer *buffer, const char *format, int bpp) {
  const GeglRectangle r = mvtest::extent_of(buffer);
  std::vector<uint8_t> out(size_t(r.width) * r.height * bpp);
  gegl_buffer_get(buffer, &r, 1.0, babl_format(format), out.data(), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  return out;
}

// The warp as the plug-in renders it: source buffer -> custom:morvane ->
// a buffer of the source's format (the shadow buffer).
std::vector<uint8_t> plug_in_render(GeglBuffer *source, const char *text, const char *format,
                                    int bpp, int *progress_calls = nullptr) {
  const GeglRectangle r = mvtest::extent_of(source);
  BufferPtr target(gegl_buffer_new(&r, gegl_buffer_get_format(source)));
  struct Count {
    int calls = 0;
    double last = -1.0;
    bool monotonic = true;
  } count;
  auto progress = [](double done, void *user) {
    Count *c = static_cast<Count *>(user);
    ++c->calls;
    c->monotonic = c->monotonic && done >= c->last && done <= 1.0;
    c->last = done;
  };
  EXPECT_TRUE(mv_warp_render(source, target.get(), &r, text, progress, &count));
  EXPECT_TRUE(count.monotonic);
  EXPECT_EQ(count.last, 1.0);
  if (progress_calls) *progress_calls = count.calls;
  return pixels(target.get(), format, bpp);
}

struct Scene {
  MvSettings settings;
  MvRect rect;
  MvPinModel model;
};

Scene make_scene(int w, int h) {
  Scene s;
  mv_settings_default(&s.settings);
  s.settings.cols = 9;
  s.settings.rows = 7;
  s.settings.pin_edge = 1;
  s.settings.sampler = MV_SAMPLER_NEAREST;
  s.rect = MvRect{0, 0, w, h};
  MvLattice l;
  mv_settings_lattice(&s.settings, &s.rect, &l);
  mv_pin_model_clear(&s.model);
  mv_pin_model_add(&s.model, &l, mv_lattice_nearest(&l, w * 0.3f, h * 0.5f), 0, 0);
  mv_pin_model_add(&s.model, &l, mv_lattice_nearest(&l, w * 0.6f, h * 0.4f), 21.5f, -17.25f);
  mv_pin_model_add(&s.model, &l, mv_lattice_nearest(&l, w * 0.8f, h * 0.7f), -6.0f, 4.0f);
  mv_pin_model_set_rot_scale(&s.model, 0.35f, 1.3f);
  mv_pin_model_add_at(&s.model, w * 0.45f + 0.3f, h * 0.2f + 0.6f, -12.5f, 9.0f);  // no vertex
  return s;
}

// As the lookup fills the table from a module older than point pins and the
// fold-free solve.
const MvModuleApi &older_api() {
  static const MvModuleApi api = [] {
    MvModuleApi a = loaded_api();
    mv_module_api_drop_point_pins(&a);
    return a;
  }();
  return api;
}

TEST(PinWarpGegl, FindsTheModulesFunctionsInTheCopyGeglLoaded) {
  const MvModuleApi &api = loaded_api();
  ASSERT_NE(api.grid_new, nullptr);
  ASSERT_NE(api.render_preview, nullptr);
  EXPECT_NE(api.grid_add_point_pin, nullptr);
  EXPECT_NE(api.grid_set_fold_free, nullptr);
  EXPECT_TRUE(mv_module_api_has_point_pins(&api));
  // They work: a grid of 2 x 3 cells has 12 vertices.
  arap_grid *g = api.grid_new(0, 0, 10, 10, 2, 3);
  int32_t n = 0;
  EXPECT_NE(api.grid_verts(g, &n), nullptr);
  EXPECT_EQ(n, 12);
  api.grid_free(g);
}

// The plug-in's render from verts_flat equals the operation's own solve of
// the same pins, in GIMP's 8-bit and float formats, and it is a real warp:
// with point pins and the fold-free solve, with folds allowed, and as the
// fallback for an older module solves (hard pins, a text without the keys).
struct SolveMode {
  const char *name;
  int32_t point_pins, allow_folds;
};

void PrintTo(const SolveMode &mode, std::ostream *os) { *os << mode.name; }

class OwnSolve : public ::testing::TestWithParam<SolveMode> {};

INSTANTIATE_TEST_SUITE_P(PinWarpGegl, OwnSolve,
                         ::testing::Values(SolveMode{"fold_free", 1, 0},
                                           SolveMode{"folds", 1, 1},
                                           SolveMode{"older_module", 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(OwnSolve, FinishedPositionsRenderAsTheOperationsOwnSolve) {
  const int w = 240, h = 180;
  Scene s = make_scene(w, h);
  s.settings.point_pins = GetParam().point_pins;
  s.settings.allow_folds = GetParam().allow_folds;
  const MvModuleApi &api = s.settings.point_pins ? loaded_api() : older_api();
  MvLattice l;
  mv_settings_lattice(&s.settings, &s.rect, &l);
  int32_t n = 0;
  std::unique_ptr<float, GFree> verts(
      mv_module_api_solve_cold(&api, &l, s.settings.pin_edge,
                               mv_settings_fold_free(&s.settings), &s.model, &n));
  ASSERT_EQ(n, (l.cols + 1) * (l.rows + 1));
  std::unique_ptr<char, GFree> pins_text(
      mv_params_text(&s.settings, &s.rect, FALSE, &s.model, nullptr, 0));
  std::unique_ptr<char, GFree> verts_text(
      mv_params_text(&s.settings, &s.rect, FALSE, &s.model, verts.get(), n));
  struct Format {
    const char *name;
    int bpp;
  } formats[] = {{"R'G'B'A u8", 4}, {"RGBA float", 16}, {"R'G'B' u8", 3}};
  for (const Format &f : formats) {
    BufferPtr source = mvtest::make_pattern_buffer(w, h, mvtest::kRgbaU8);
    BufferPtr typed(gegl_buffer_new(nullptr, babl_format(f.name)));
    const GeglRectangle r{0, 0, w, h};
    typed.reset(gegl_buffer_new(&r, babl_format(f.name)));
    gegl_buffer_copy(source.get(), &r, GEGL_ABYSS_NONE, typed.get(), &r);
    int calls = 0;
    const std::vector<uint8_t> own = plug_in_render(typed.get(), pins_text.get(), f.name, f.bpp);
    const std::vector<uint8_t> handed =
        plug_in_render(typed.get(), verts_text.get(), f.name, f.bpp, &calls);
    EXPECT_EQ(own, handed) << f.name;
    EXPECT_GE(calls, 1);
    const std::vector<uint8_t> before = pixels(typed.get(), f.name, f.bpp);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); i += f.bpp)
      changed += std::memcmp(&before[i], &handed[i], f.bpp) != 0;
    EXPECT_GT(changed, before.size() / f.bpp / 10) << f.name << ": hardly warped";
  }
}

// With orig_x and orig_y, the lattice over a part of the drawable warps that
// part only; the rest of the output stays empty (the merge keeps the
// drawable's own pixels there).
TEST(PinWarpGegl, LatticeOverASelectionsBounds) {
  if (!mv_warp_supports_origin()) GTEST_SKIP() << "the module does not read orig_x, orig_y yet";
  const int w = 200, h = 150;
  Scene s = make_scene(w, h);
  s.rect = MvRect{50, 40, 100, 80};
  MvLattice l;
  mv_settings_lattice(&s.settings, &s.rect, &l);
  mv_pin_model_snap(&s.model, &l);
  int32_t n = 0;
  std::unique_ptr<float, GFree> verts(
      mv_module_api_solve_cold(&loaded_api(), &l, 1, mv_settings_fold_free(&s.settings),
                               &s.model, &n));
  std::unique_ptr<char, GFree> pins_text(
      mv_params_text(&s.settings, &s.rect, TRUE, &s.model, nullptr, 0));
  std::unique_ptr<char, GFree> verts_text(
      mv_params_text(&s.settings, &s.rect, TRUE, &s.model, verts.get(), n));
  BufferPtr source = mvtest::make_pattern_buffer(w, h, mvtest::kRgbaU8);
  const std::vector<uint8_t> own = plug_in_render(source.get(), pins_text.get(), "R'G'B'A u8", 4);
  const std::vector<uint8_t> handed =
      plug_in_render(source.get(), verts_text.get(), "R'G'B'A u8", 4);
  EXPECT_EQ(own, handed);
  // Border pinned: the rectangle's outline stays; outside it nothing is drawn.
  EXPECT_EQ(handed[(size_t(10) * w + 10) * 4 + 3], 0);
  EXPECT_EQ(handed[(size_t(41) * w + 51) * 4 + 3], 255);
}

// The dialog's traffic with the loaded module's functions: a drag posts
// moves with preview jobs while the GUI thread takes results as they come;
// the last result is the last move's, drawn; every job is released.
TEST(PinWarpGegl, SolveWorkerWithTheLoadedModule) {
  const MvModuleApi &api = loaded_api();
  struct Source {
    std::vector<unsigned char> pixels = std::vector<unsigned char>(4 * 80 * 60, 200);
    std::atomic<int> released{0};
  } src;
  auto release = [](void *owner) { ++static_cast<Source *>(owner)->released; };
  struct Shown {
    std::mutex lock;
    std::condition_variable cv;
    int results = 0;
  } shown;
  auto done = [](void *user) {
    Shown *s = static_cast<Shown *>(user);
    std::lock_guard<std::mutex> hold(s->lock);
    ++s->results;
    s->cv.notify_all();
  };
  MvSolveWorker *w = mv_solve_worker_new(&api, done, &shown);
  ASSERT_NE(w, nullptr);
  const MvLattice l = {0, 0, 160, 120, 40, 30};
  MvPinModel m;
  mv_pin_model_clear(&m);
  mv_pin_model_add(&m, &l, 0, 0, 0);
  mv_pin_model_add(&m, &l, mv_lattice_nearest(&l, 80, 60), 0, 0);
  uint64_t generation = 0, last = 0;
  int taken = 0;
  for (int i = 0; i < 40; ++i) {
    mv_pin_model_move_to(&m, 1, 80.0f + i, 60.0f - 0.5f * i);
    const MvPreviewJob job = {src.pixels.data(), 80, 60, 320, 0.5, 1.0, 0, 0, 160, 120, &src,
                              release};
    last = mv_solve_worker_post(w, &l, 0, 0, &m, 0, &job);
    MvSolveResult r;
    if (mv_solve_worker_take(w, &generation, &r)) {
      ++taken;
      EXPECT_NE(r.image, nullptr);
      mv_solve_result_clear(&r);
    }
  }
  mv_solve_worker_wait_idle(w);
  MvSolveResult r;
  ASSERT_TRUE(mv_solve_worker_take(w, &generation, &r));
  EXPECT_EQ(generation, last);
  const int32_t k = mv_lattice_nearest(&l, 80, 60);
  EXPECT_NEAR(r.verts[2 * k], 80.0f + 39, 0.5f);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.view.width, 160);
  mv_solve_result_clear(&r);
  mv_solve_worker_free(w);
  EXPECT_EQ(src.released.load(), 40);
  std::lock_guard<std::mutex> hold(shown.lock);
  EXPECT_GE(shown.results, taken + 1);
}

// A good text makes the module say nothing.
TEST(PinWarpGegl, NoMessagesForAGoodText) {
  std::unique_ptr<MvLogCollector, void (*)(MvLogCollector *)> c(mv_log_collector_new("morvane"),
                                                                 mv_log_collector_free);
  const Scene s = make_scene(64, 48);
  std::unique_ptr<char, GFree> text(
      mv_params_text(&s.settings, &s.rect, FALSE, &s.model, nullptr, 0));
  BufferPtr source = mvtest::make_pattern_buffer(64, 48, mvtest::kRgbaU8);
  plug_in_render(source.get(), text.get(), "R'G'B'A u8", 4);
  char **messages = mv_log_collector_take(c.get());
  EXPECT_EQ(messages, nullptr) << messages[0];
  g_strfreev(messages);
}

}  // namespace
