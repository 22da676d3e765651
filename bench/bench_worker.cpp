// SPDX-License-Identifier: LGPL-3.0-or-later
// bench_worker.cpp: the Pin Warp dialog's drag, from a motion event to the
// preview it shows. One iteration is what a motion event costs: the pin
// moved a little, the request posted to the solve worker (a warm re-solve
// and the render of the visible preview with mv_render_preview), the wait
// until the worker publishes, and the GUI thread's take of the result.
//
// The scene is the dialog's with a 3000 x 2000 layer fitted into a
// 600 x 400 preview (scale 0.2, the source kept at that scale), on the
// default lattice (15 x 15 cells): one pin holds (750, 1000), the other
// grabs (1500, 1000) and is dragged by 10 layer pixels (2 preview pixels)
// per event between 200 and 600 pixels right of it, and back. Rows:
//   drag/fold_free         the tool's default solve
//   drag/fold_free_border  the same with the border held
//   drag/allow_folds       "Allow folds": the plain solve
//   draw_only              the pins where the drag starts, posted again (a
//                          scroll): the render of the same deformed preview
//                          without a solve, the peer of the drag rows
//
// Environment: MV_BENCH_REPS sets the repetitions of every benchmark (5).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "arap_grid.h"
#include "module_api.h"
#include "morvane.h"
#include "pin_model.h"
#include "solve_worker.h"

namespace {

constexpr int kLayerWidth = 3000, kLayerHeight = 2000;
constexpr int kViewWidth = 600, kViewHeight = 400;
constexpr double kScale = 0.2;
constexpr float kStart = 200.0f;    // the drag's first move, layer pixels
constexpr float kStep = 10.0f;      // layer pixels per motion event
constexpr int kStepsPerWay = 40;    // 400 pixels, then back

const MvModuleApi &linked_api() {
  static const MvModuleApi api = {arap_grid_new,          arap_grid_free,
                                  arap_grid_verts,        arap_grid_set_pin_edge,
                                  arap_grid_reset_pins,   arap_grid_add_pin,
                                  arap_grid_add_pin_sim,  arap_grid_solve,
                                  mv_render_preview,      mv_read_pin_text,
                                  arap_grid_add_point_pin, arap_grid_set_fold_free};
  return api;
}

// The layer at the preview's scale: premultiplied ARGB32 with a pattern,
// so that the render reads real pixels.
std::vector<unsigned char> preview_source() {
  std::vector<unsigned char> px(std::size_t(4) * kViewWidth * kViewHeight);
  for (int y = 0; y < kViewHeight; ++y)
    for (int x = 0; x < kViewWidth; ++x) {
      unsigned char *p = &px[(std::size_t(y) * kViewWidth + x) * 4];
      p[0] = static_cast<unsigned char>(x * 7 + y);
      p[1] = static_cast<unsigned char>((x / 16 + y / 16) % 2 ? 200 : 40);
      p[2] = static_cast<unsigned char>(y * 3);
      p[3] = 255;
    }
  return px;
}

struct WorkerFree {
  void operator()(MvSolveWorker *w) const noexcept { mv_solve_worker_free(w); }
};

class Drag {
 public:
  Drag(int32_t pin_edge, int32_t fold_free)
      : pixels_(preview_source()),
        worker_(mv_solve_worker_new(&linked_api(), nullptr, nullptr)),
        pin_edge_(pin_edge),
        fold_free_(fold_free) {
    lattice_ = MvLattice{0.0f, 0.0f, float(kLayerWidth), float(kLayerHeight), 15, 15};
    mv_pin_model_clear(&model_);
    mv_pin_model_add_at(&model_, 750.0f, 1000.0f, 0.0f, 0.0f);
    mv_pin_model_add_at(&model_, 1500.0f, 1000.0f, 0.0f, 0.0f);
    mv_pin_model_move_to(&model_, 1, 1500.0f + kStart, 1000.0f);
    post(1);  // the solve from rest when the user lets go
  }

  bool ok() const { return worker_ != nullptr; }

  // One motion event: the dragged pin a step further, solved warm, drawn.
  void motion() {
    step_ = (step_ + 1) % (2 * kStepsPerWay);
    const int along = step_ < kStepsPerWay ? step_ : 2 * kStepsPerWay - step_;
    mv_pin_model_move_to(&model_, 1, 1500.0f + kStart + kStep * float(along), 1000.0f);
    post(0);
  }

  // The same pins again: the worker only draws.
  void redraw() { post(0); }

 private:
  void post(int32_t cold) {
    const MvPreviewJob job = {pixels_.data(), kViewWidth, kViewHeight, 4 * kViewWidth,
                              kScale,         kScale,     0,           0,
                              kViewWidth,     kViewHeight, nullptr,    nullptr};
    mv_solve_worker_post(worker_.get(), &lattice_, pin_edge_, fold_free_, &model_, cold, &job);
    mv_solve_worker_wait_idle(worker_.get());
    MvSolveResult result;
    if (mv_solve_worker_take(worker_.get(), &shown_, &result)) {
      benchmark::DoNotOptimize(result.image);
      mv_solve_result_clear(&result);
    }
  }

  std::vector<unsigned char> pixels_;
  std::unique_ptr<MvSolveWorker, WorkerFree> worker_;
  int32_t pin_edge_, fold_free_;
  MvLattice lattice_{};
  MvPinModel model_{};
  int step_ = 0;
  uint64_t shown_ = 0;
};

void drag(benchmark::State &state, int32_t pin_edge, int32_t fold_free) {
  Drag d(pin_edge, fold_free);
  if (!d.ok()) {
    state.SkipWithError("no worker thread");
    return;
  }
  for (auto _ : state) d.motion();
}

void BM_drag_fold_free(benchmark::State &state) { drag(state, 0, 1); }
void BM_drag_fold_free_border(benchmark::State &state) { drag(state, 1, 1); }
void BM_drag_allow_folds(benchmark::State &state) { drag(state, 0, 0); }

void BM_draw_only(benchmark::State &state) {
  Drag d(0, 1);
  if (!d.ok()) {
    state.SkipWithError("no worker thread");
    return;
  }
  for (auto _ : state) d.redraw();
}

int reps() {
  const char *env = std::getenv("MV_BENCH_REPS");
  const int n = env ? std::atoi(env) : 5;
  return n > 0 ? n : 5;
}

void register_all() {
  const int n = reps();
  const struct {
    const char *name;
    void (*fn)(benchmark::State &);
  } rows[] = {{"drag/fold_free", BM_drag_fold_free},
              {"drag/fold_free_border", BM_drag_fold_free_border},
              {"drag/allow_folds", BM_drag_allow_folds},
              {"draw_only", BM_draw_only}};
  for (const auto &r : rows)
    benchmark::RegisterBenchmark(r.name, r.fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(n)
        ->ReportAggregatesOnly(true)
        ->MinTime(0.5);
}

}  // namespace

int main(int argc, char **argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
