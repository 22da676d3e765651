// solve_worker.cpp: one thread, one waiting request, one published result.
#include "solve_worker.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Solves pin lattices on a background thread so that the posting thread need not wait. A post
// fills a single waiting slot, the run loop moves it out, solves it and publishes one result, and
// a take copies that result if it is newer than what the caller has. Generation numbers tie posts
// to results. One mutex guards the slot, flags, counters and result, while the solver grid stays
// with the worker thread and needs no lock.
struct Request {
  uint64_t generation = 0;
  MvLattice lattice{};
  int32_t pin_edge = 0;
  MvPinModel model{};
};

// verts holds x, y pairs and is empty when the solve produced nothing.
struct Result {
  uint64_t generation = 0;
  MvLattice lattice{};
  std::vector<float> verts;
};

// The grid must go back to the module that made it, so the deleter carries the function table.
struct GridFree {
  const MvModuleApi *api;
  void operator()(arap_grid *g) const noexcept { api->grid_free(g); }
};
using GridPtr = std::unique_ptr<arap_grid, GridFree>;

}  // namespace

struct MvSolveWorker {
  const MvModuleApi *api;
  MvSolveDone done;
  void *user;

  std::mutex lock;
  std::condition_variable wake, idle;
  std::unique_ptr<Request> waiting;  // the one request that waits, if any
  // busy stays set until the done callback has returned, so waiting for idle inside that callback
  // would deadlock.
  bool busy = false, stop = false;
  // Generations start at 1, which leaves 0 free to mean "nothing yet" or a failed post.
  uint64_t posted = 0, solved = 0, dropped = 0;
  Result result;

  // Owned by the worker thread only.
  GridPtr grid;
  MvLattice grid_lattice{};
  int32_t grid_pin_edge = 0;

  std::thread thread;

  MvSolveWorker(const MvModuleApi *a, MvSolveDone d, void *u)
      : api(a), done(d), user(u), grid(nullptr, GridFree{a}) {}

  void run();
  void solve(const Request &req, std::vector<float> &out);
};

// Keeps the grid while lattice and pin_edge are unchanged and only replaces its pins; otherwise
// builds a new one.
void MvSolveWorker::solve(const Request &req, std::vector<float> &out) {
  const bool same = grid && mv_lattice_equal(&grid_lattice, &req.lattice) &&
                    grid_pin_edge == req.pin_edge;
  if (!same) {
    grid.reset(api->grid_new(req.lattice.x0, req.lattice.y0, req.lattice.width,
                             req.lattice.height, req.lattice.cols, req.lattice.rows));
    // out stays empty, and the null grid forces another attempt on the next request.
    if (!grid) return;
    api->grid_set_pin_edge(grid.get(), req.pin_edge);
    grid_lattice = req.lattice;
    grid_pin_edge = req.pin_edge;
  }
  mv_module_api_set_pins(api, grid.get(), &req.model);
  api->grid_solve(grid.get(), 30, 150, 0.05f, same ? 1 : 0);
  int32_t n = 0;
  const float *xy = api->grid_verts(grid.get(), &n);
  // Two floats per vertex: n = 12 copies 24.
  out.assign(xy, xy + 2 * std::size_t(n));
}

void MvSolveWorker::run() {
  for (;;) {
    std::unique_ptr<Request> req;
    {
      std::unique_lock<std::mutex> hold(lock);
      busy = false;
      idle.notify_all();
      // The predicate catches a request posted before this wait began.
      wake.wait(hold, [this] { return stop || waiting; });
      // stop wins over a waiting request, which is then never solved.
      if (stop) return;
      req = std::move(waiting);
      busy = true;
    }
    std::vector<float> verts;
    // An exception leaving the thread function would terminate the process.
    try {
      solve(*req, verts);
    } catch (...) {  // out of memory: publish no positions for this request
      verts.clear();
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      ++solved;
      result.generation = req->generation;
      result.lattice = req->lattice;
      result.verts = std::move(verts);
    }
    // Runs on the worker thread with the lock released, so the callback can take the result.
    if (done) done(user);
  }
}

extern "C" {

MvSolveWorker *mv_solve_worker_new(const MvModuleApi *api, MvSolveDone done, void *user) {
  try {
    auto worker = std::make_unique<MvSolveWorker>(api, done, user);
    // Started only once the object is fully built, since run uses its members at once.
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
  // Waits for a solve in progress and its callback; deleting earlier would pull the members from
  // under the thread.
  worker->thread.join();
  std::unique_ptr<MvSolveWorker> owned(worker);
}

uint64_t mv_solve_worker_post(MvSolveWorker *worker, const MvLattice *lattice, int32_t pin_edge,
                              const MvPinModel *model) {
  std::unique_ptr<Request> req;
  try {
    req = std::make_unique<Request>();
  } catch (...) {
    return 0;
  }
  req->lattice = *lattice;
  // Reduced to 0 or 1 so that two different nonzero values do not force a new grid.
  req->pin_edge = pin_edge ? 1 : 0;
  req->model = *model;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(worker->lock);
    generation = req->generation = ++worker->posted;
    // The newest request wins: if 5 and then 6 arrive while 4 is being solved, 5 is dropped and 6
    // is solved next.
    if (worker->waiting) ++worker->dropped;
    worker->waiting = std::move(req);
  }
  worker->wake.notify_one();
  return generation;
}

float *mv_solve_worker_take(MvSolveWorker *worker, uint64_t *generation, MvLattice *lattice,
                            int32_t *nverts) {
  std::lock_guard<std::mutex> hold(worker->lock);
  const Result &r = worker->result;
  // The caller passes the last generation it took: with 7, a result numbered 7 or lower returns
  // null and leaves the outputs untouched.
  if (r.generation <= *generation || r.verts.empty()) return nullptr;
  *generation = r.generation;
  if (lattice) *lattice = r.lattice;
  *nverts = int32_t(r.verts.size() / 2);
  // A copy the caller releases with g_free; the stored result stays in place.
  return static_cast<float *>(g_memdup2(r.verts.data(), sizeof(float) * r.verts.size()));
}

void mv_solve_worker_wait_idle(MvSolveWorker *worker) {
  std::unique_lock<std::mutex> hold(worker->lock);
  worker->idle.wait(hold, [worker] { return !worker->busy && !worker->waiting; });
}

void mv_solve_worker_counts(MvSolveWorker *worker, uint64_t *solved, uint64_t *dropped) {
  std::lock_guard<std::mutex> hold(worker->lock);
  *solved = worker->solved;
  *dropped = worker->dropped;
}

}  // extern "C"
