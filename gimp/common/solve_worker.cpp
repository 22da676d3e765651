// SPDX-License-Identifier: LGPL-3.0-or-later
// solve_worker.cpp: one thread, one waiting request, one published result.
#include "solve_worker.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "view_map.h"

namespace {

// A preview job whose pixels are released when it goes.
class ViewHold {
 public:
  ViewHold() = default;
  explicit ViewHold(const MvPreviewJob *job) {
    if (job) {
      job_ = *job;
      has_ = true;
    }
  }
  ~ViewHold() { release(); }
  ViewHold(const ViewHold &) = delete;
  ViewHold &operator=(const ViewHold &) = delete;
  bool has() const { return has_; }
  const MvPreviewJob &job() const { return job_; }
  void release() {
    if (has_ && job_.release) job_.release(job_.owner);
    job_.release = nullptr;
    job_.pixels = nullptr;
  }

 private:
  MvPreviewJob job_{};
  bool has_ = false;
};

struct Request {
  explicit Request(const MvPreviewJob *job) : view(job) {}
  uint64_t generation = 0;
  MvLattice lattice{};
  int32_t pin_edge = 0, fold_free = 0;
  bool cold = false;
  MvPinModel model{};
  ViewHold view;
};

struct Result {
  uint64_t generation = 0;
  MvLattice lattice{};
  std::vector<float> verts;
  std::vector<unsigned char> image;
  bool has_view = false;
  MvPreviewJob view{};
};

struct GridFree {
  const MvModuleApi *api;
  void operator()(arap_grid *g) const noexcept { api->grid_free(g); }
};
using GridPtr = std::unique_ptr<arap_grid, GridFree>;

bool same_pins(const MvPinModel &a, const MvPinModel &b) {
  return a.npins == b.npins &&
         std::memcmp(a.pins, b.pins, sizeof(MvPin) * std::size_t(a.npins)) == 0;
}

}  // namespace

struct MvSolveWorker {
  const MvModuleApi *api;
  MvSolveDone done;
  void *user;

  std::mutex lock;
  std::condition_variable wake, idle;
  std::unique_ptr<Request> waiting;  // the one request that waits, if any
  bool busy = false, stop = false;
  uint64_t posted = 0, handled = 0, dropped = 0, solves = 0;
  Result result;

  // Owned by the worker thread only: the grid and what it last solved.
  GridPtr grid;
  MvLattice grid_lattice{};
  int32_t grid_pin_edge = 0, grid_fold_free = 0;
  MvPinModel grid_model{};
  bool grid_solved = false, grid_cold = false;

  std::thread thread;

  MvSolveWorker(const MvModuleApi *a, MvSolveDone d, void *u)
      : api(a), done(d), user(u), grid(nullptr, GridFree{a}) {}

  void run();
  void solve(const Request &req, Result &out);
  void draw(const Request &req, Result &out);
};

void MvSolveWorker::solve(const Request &req, Result &out) {
  const bool same = grid && mv_lattice_equal(&grid_lattice, &req.lattice) &&
                    grid_pin_edge == req.pin_edge && grid_fold_free == req.fold_free;
  if (!same) {
    grid_solved = false;
    grid.reset(api->grid_new(req.lattice.x0, req.lattice.y0, req.lattice.width,
                             req.lattice.height, req.lattice.cols, req.lattice.rows));
    if (!grid) return;
    mv_module_api_set_flags(api, grid.get(), req.pin_edge, req.fold_free);
    grid_lattice = req.lattice;
    grid_pin_edge = req.pin_edge;
    grid_fold_free = req.fold_free;
  }
  const bool current = grid_solved && same_pins(grid_model, req.model) && (grid_cold || !req.cold);
  if (!current) {
    const bool warm = grid_solved && !req.cold;
    mv_module_api_set_pins(api, grid.get(), &req.model);
    api->grid_solve(grid.get(), 30, 150, 0.05f, warm ? 1 : 0);
    grid_model = req.model;
    grid_solved = true;
    grid_cold = !warm;
    std::lock_guard<std::mutex> hold(lock);
    ++solves;
  }
  int32_t n = 0;
  const float *xy = api->grid_verts(grid.get(), &n);
  out.verts.assign(xy, xy + 2 * std::size_t(n));
}

// Rows [y, y + height) of the view part v into image (4 * v.width bytes a
// row, from the part's first row): mv_render_preview of that band alone.
void draw_band(const MvModuleApi *api, const MvPreviewJob &v, const MvLattice &l,
               const std::vector<float> &verts, int32_t y, int32_t height,
               unsigned char *image) {
  const int32_t n = int32_t(verts.size() / 2);
  std::vector<float> view(verts.size());
  const MvViewMap map = {v.scale, double(v.x), double(v.y) + y};
  mv_points_to_view(&map, verts.data(), n, view.data());
  const double s = v.source_scale;
  api->render_preview(v.pixels, v.pixels_width, v.pixels_height, v.pixels_stride,
                      image + std::size_t(y) * 4 * v.width, v.width, height, 4 * v.width,
                      l.cols, l.rows, view.data(), n, float(l.x0 * s), float(l.y0 * s),
                      float(l.width * s), float(l.height * s));
}

// A large view is drawn in bands of rows on up to kMaxBands threads, so that
// a motion event's preview keeps up with the mouse (cairo fills each band's
// triangles on one thread); bands are at least kMinBandRows high. Band and
// whole view sample the source alike but for rounding: a pixel may differ
// by a few levels from the view drawn in one call.
constexpr int32_t kMaxBands = 4, kMinBandRows = 128;

int32_t band_count(int32_t height) {
  const unsigned cores = std::thread::hardware_concurrency();
  const int32_t most = cores == 0 ? 1 : int32_t(std::min<unsigned>(cores, kMaxBands));
  return std::max(1, std::min(most, height / kMinBandRows));
}

// Joins every band's thread, also when a later one could not be started.
class BandThreads {
 public:
  ~BandThreads() {
    for (std::thread &t : threads_) t.join();
  }
  // Runs fn on a new thread; false (fn not run) when none can be started.
  template <typename Fn>
  bool start(Fn fn) {
    try {
      threads_.emplace_back(fn);
      return true;
    } catch (const std::exception &) {
      return false;
    }
  }

 private:
  std::vector<std::thread> threads_;
};

void MvSolveWorker::draw(const Request &req, Result &out) {
  if (!req.view.has() || out.verts.empty()) return;
  const MvPreviewJob &v = req.view.job();
  if (v.width <= 0 || v.height <= 0 || !v.pixels) return;
  out.image.assign(std::size_t(v.width) * v.height * 4, 0);
  const int32_t bands = band_count(v.height);
  const int32_t rows = (v.height + bands - 1) / bands;
  std::atomic<bool> failed{false};
  {
    BandThreads threads;
    for (int32_t y = rows; y < v.height; y += rows) {
      const int32_t h = std::min(rows, v.height - y);
      auto band = [this, &v, &req, &out, &failed, y, h]() noexcept {
        try {
          draw_band(api, v, req.lattice, out.verts, y, h, out.image.data());
        } catch (...) {  // out of memory: the whole view is given up below
          failed = true;
        }
      };
      if (!threads.start(band)) band();
    }
    draw_band(api, v, req.lattice, out.verts, 0, std::min(rows, v.height), out.image.data());
  }
  if (failed) throw std::bad_alloc();
  out.has_view = true;
  out.view = v;
  out.view.pixels = nullptr;
  out.view.owner = nullptr;
  out.view.release = nullptr;
}

void MvSolveWorker::run() {
  for (;;) {
    std::unique_ptr<Request> req;
    {
      std::unique_lock<std::mutex> hold(lock);
      busy = false;
      idle.notify_all();
      wake.wait(hold, [this] { return stop || waiting; });
      if (stop) return;
      req = std::move(waiting);
      busy = true;
    }
    Result out;
    out.generation = req->generation;
    out.lattice = req->lattice;
    try {
      solve(*req, out);
      draw(*req, out);
    } catch (...) {  // out of memory: publish nothing for this request
      out.verts.clear();
      out.image.clear();
      out.has_view = false;
    }
    req->view.release();
    {
      std::lock_guard<std::mutex> hold(lock);
      ++handled;
      result = std::move(out);
    }
    if (done) done(user);
  }
}

extern "C" {

MvSolveWorker *mv_solve_worker_new(const MvModuleApi *api, MvSolveDone done, void *user) {
  try {
    auto worker = std::make_unique<MvSolveWorker>(api, done, user);
    worker->thread = std::thread([w = worker.get()] { w->run(); });
    return worker.release();
  } catch (...) {
    return nullptr;
  }
}

void mv_solve_worker_free(MvSolveWorker *worker) {
  if (!worker) return;
  {
    std::lock_guard<std::mutex> hold(worker->lock);
    worker->stop = true;
  }
  worker->wake.notify_all();
  worker->thread.join();
  std::unique_ptr<MvSolveWorker> owned(worker);
}

uint64_t mv_solve_worker_post(MvSolveWorker *worker, const MvLattice *lattice, int32_t pin_edge,
                              int32_t fold_free, const MvPinModel *model, int32_t cold,
                              const MvPreviewJob *view) {
  std::unique_ptr<Request> req;
  try {
    req = std::make_unique<Request>(view);
  } catch (...) {  // the allocation failed before the request took the pixels
    ViewHold lost(view);
    return 0;
  }
  req->lattice = *lattice;
  req->pin_edge = pin_edge ? 1 : 0;
  req->fold_free = fold_free ? 1 : 0;
  req->cold = cold != 0;
  req->model = *model;
  std::unique_ptr<Request> stale;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(worker->lock);
    generation = req->generation = ++worker->posted;
    if (worker->waiting) ++worker->dropped;
    stale = std::move(worker->waiting);
    worker->waiting = std::move(req);
  }
  worker->wake.notify_one();
  return generation;  // stale (and its pixels) released here, outside the lock
}

int mv_solve_worker_take(MvSolveWorker *worker, uint64_t *generation, MvSolveResult *result) {
  std::memset(result, 0, sizeof *result);
  std::lock_guard<std::mutex> hold(worker->lock);
  Result &r = worker->result;
  if (r.generation <= *generation || r.verts.empty()) return 0;
  *generation = r.generation;
  result->lattice = r.lattice;
  result->nverts = int32_t(r.verts.size() / 2);
  result->verts = static_cast<float *>(g_memdup2(r.verts.data(), sizeof(float) * r.verts.size()));
  if (r.has_view) {
    result->image = static_cast<unsigned char *>(g_memdup2(r.image.data(), r.image.size()));
    result->view = r.view;
  }
  return 1;
}

void mv_solve_result_clear(MvSolveResult *result) {
  g_free(result->verts);
  g_free(result->image);
  std::memset(result, 0, sizeof *result);
}

void mv_solve_worker_wait_idle(MvSolveWorker *worker) {
  std::unique_lock<std::mutex> hold(worker->lock);
  worker->idle.wait(hold, [worker] { return !worker->busy && !worker->waiting; });
}

void mv_solve_worker_counts(MvSolveWorker *worker, uint64_t *handled, uint64_t *dropped,
                            uint64_t *solves) {
  std::lock_guard<std::mutex> hold(worker->lock);
  *handled = worker->handled;
  *dropped = worker->dropped;
  *solves = worker->solves;
}

}  // extern "C"
