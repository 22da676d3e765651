// SPDX-License-Identifier: LGPL-3.0-or-later
// bench_solver.cpp: the lattice solver on its own. A fresh solve (create,
// pin, solve, free) and a re-solve that keeps the factor, for lattices from
// 15 x 15 to 256 x 256 cells; then the banded Cholesky factor and the two
// triangular solves beside Eigen's SimplicialLLT on the very same matrix.
//
// Environment: MV_BENCH_REPS sets the repetitions of every benchmark (5; at
// most 3 for the 256 x 256 lattice, whose solves take seconds).
#include "arap_grid_internal.h"

#include <benchmark/benchmark.h>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kWidth = 3000.0f;
constexpr float kHeight = 2000.0f;
constexpr int kSizes[] = {15, 64, 128, 256};
constexpr int kMaxIters = 30;
constexpr float kTol = 0.05f;

struct GridFree {
  void operator()(arap_grid *g) const noexcept { arap_grid_free(g); }
};
using GridPtr = std::unique_ptr<arap_grid, GridFree>;

using SpMat = Eigen::SparseMatrix<double>;
using EigenLlt = Eigen::SimplicialLLT<SpMat, Eigen::Lower>;
using EigenLltNatural = Eigen::SimplicialLLT<SpMat, Eigen::Lower, Eigen::NaturalOrdering<int>>;

// Every run's pins over the 3000 x 2000 rectangle: two corners held, the
// centre dragged, and two soft pins that turn and scale their surroundings.
struct HardPin {
  float x, y, dx, dy;
};
struct SoftPin {
  float x, y, dx, dy, rot, scale;
};
constexpr HardPin kHardPins[] = {
    {0.0f, 0.0f, 0.0f, 0.0f}, {3000.0f, 0.0f, 0.0f, 0.0f}, {1500.0f, 1000.0f, 60.5f, -40.25f}};
constexpr SoftPin kSoftPins[] = {{750.0f, 1500.0f, 30.0f, 20.0f, 0.15f, 1.05f},
                                 {2250.0f, 500.0f, -25.0f, 10.0f, -0.1f, 0.95f}};

// Hard pins with their drags scaled by drag. Pinning the same grab points
// again lands on the same vertices and only replaces their targets.
void pin_hard(arap_grid *g, float drag) {
  for (const HardPin &p : kHardPins) arap_grid_add_pin(g, p.x, p.y, p.dx * drag, p.dy * drag);
}

void pin_all(arap_grid *g) {
  pin_hard(g, 1.0f);
  for (const SoftPin &p : kSoftPins)
    arap_grid_add_pin_sim(g, p.x, p.y, p.dx, p.dy, p.rot, p.scale);
}

int32_t solve(arap_grid *g) { return arap_grid_solve(g, kMaxIters, 150, kTol, 0); }

GridPtr new_grid(int n) { return GridPtr(arap_grid_new(0.0f, 0.0f, kWidth, kHeight, n, n)); }

// A pinned and solved grid: its mat_a holds the assembled system matrix and
// mat_l its factor.
GridPtr solved_grid(int n) {
  GridPtr g = new_grid(n);
  pin_all(g.get());
  solve(g.get());
  return g;
}

// mat_a as a sparse matrix: its lower triangle, structural zeros left out.
SpMat lower_triangle(const arap_grid &g) {
  std::vector<Eigen::Triplet<double>> entries;
  for (int32_t i = 0; i < g.nverts; ++i) {
    for (int32_t d = 0; d <= std::min(g.bw, i); ++d) {
      const double v = g.mat_a[arap::band_index(g, i, d)];
      if (v != 0.0) entries.emplace_back(i, i - d, v);
    }
  }
  SpMat a(g.nverts, g.nverts);
  a.setFromTriplets(entries.begin(), entries.end());
  a.makeCompressed();
  return a;
}

// Solved grids and their sparse copies, built once per lattice size and
// shared by the benchmarks that only read them (the factor benchmark rewrites
// mat_l with the same factor). The largest lattice takes seconds to solve,
// and a benchmark function runs again for every repetition.
GridPtr &shared_grid(int n) {
  static std::map<int, GridPtr> grids;
  GridPtr &g = grids[n];
  if (!g) g = solved_grid(n);
  return g;
}

const SpMat &shared_matrix(int n) {
  static std::map<int, SpMat> matrices;
  auto it = matrices.find(n);
  if (it == matrices.end()) it = matrices.emplace(n, lower_triangle(*shared_grid(n))).first;
  return it->second;
}

// A re-solve after re-aiming the hard pins must not assemble the matrix
// again: a value planted in mat_a survives only if the factor was kept.
bool resolve_keeps_factor(int n) {
  GridPtr g = solved_grid(n);
  double &probe = g->mat_a[arap::band_index(*g, 0, 0)];
  const double planted = -12345.0;
  probe = planted;
  pin_hard(g.get(), 1.01f);
  solve(g.get());
  return probe == planted;
}

// A right-hand side of the x system as the solve iteration builds it.
std::vector<double> sample_rhs(const arap_grid &g) {
  return std::vector<double>(g.rhs_x.get(), g.rhs_x.get() + g.nverts);
}

void bm_fresh_solve(benchmark::State &state, int n) {
  int32_t iters = 0;
  for (auto _ : state) {
    GridPtr g = new_grid(n);
    pin_all(g.get());
    iters = solve(g.get());
    benchmark::DoNotOptimize(arap_grid_verts(g.get(), nullptr));
  }
  state.counters["iters"] = iters;
}

void bm_resolve(benchmark::State &state, int n) {
  static std::map<int, GridPtr> grids;  // this benchmark's own, re-aimed each run
  GridPtr &g = grids[n];
  if (!g) {
    if (!resolve_keeps_factor(n)) {
      state.SkipWithError("re-solve rebuilt the factor");
      return;
    }
    g = solved_grid(n);
  }
  int32_t iters = 0;
  int k = 0;
  for (auto _ : state) {
    k = (k + 1) % 64;
    pin_hard(g.get(), 1.0f + 0.001f * float(k));
    iters = solve(g.get());
    benchmark::DoNotOptimize(arap_grid_verts(g.get(), nullptr));
  }
  state.counters["iters"] = iters;
}

void bm_band_factor(benchmark::State &state, int n) {
  arap_grid *g = shared_grid(n).get();
  for (auto _ : state) {
    arap::band_factor(*g);
    benchmark::ClobberMemory();
  }
  state.counters["factor_nnz"] = double(g->nverts) * double(g->bw + 1);
}

template <class Llt>
void bm_eigen_factor(benchmark::State &state, int n) {
  const SpMat &a = shared_matrix(n);
  double nnz = 0.0;
  for (auto _ : state) {
    Llt llt;
    llt.analyzePattern(a);
    llt.factorize(a);
    if (llt.info() != Eigen::Success) {
      state.SkipWithError("Eigen factorization failed");
      return;
    }
    nnz = double(llt.matrixL().nestedExpression().nonZeros());
    benchmark::ClobberMemory();
  }
  state.counters["factor_nnz"] = nnz;
}

void bm_band_solve(benchmark::State &state, int n) {
  const arap_grid *g = shared_grid(n).get();
  const std::vector<double> b = sample_rhs(*g);
  std::vector<double> x(b.size()), tmp(b.size());
  for (auto _ : state) {
    arap::band_solve(*g, b.data(), x.data(), tmp.data());
    benchmark::ClobberMemory();
  }
}

// Largest difference of the two solutions relative to the largest value.
double relative_difference(const std::vector<double> &ours, const Eigen::VectorXd &theirs) {
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    diff = std::max(diff, std::fabs(ours[i] - theirs[Eigen::Index(i)]));
    scale = std::max(scale, std::fabs(ours[i]));
  }
  return scale > 0.0 ? diff / scale : diff;
}

void bm_eigen_solve(benchmark::State &state, int n) {
  const arap_grid *g = shared_grid(n).get();
  EigenLlt llt(shared_matrix(n));
  const std::vector<double> b = sample_rhs(*g);
  const Eigen::VectorXd eb = Eigen::Map<const Eigen::VectorXd>(b.data(), Eigen::Index(b.size()));
  Eigen::VectorXd ex = llt.solve(eb);
  std::vector<double> x(b.size()), tmp(b.size());
  arap::band_solve(*g, b.data(), x.data(), tmp.data());
  const double rel = relative_difference(x, ex);
  if (!(rel < 1e-9)) {
    state.SkipWithError("Eigen's solution differs from the band solve");
    return;
  }
  for (auto _ : state) {
    ex = llt.solve(eb);
    benchmark::ClobberMemory();
  }
  state.counters["rel_diff_vs_band"] = rel;
}

// Drags over 640 x 480 with the border held: one pin grabs the middle
// (320, 240) and moves it by kDragX. Today's hard pin beside the point pin
// with the fold-free solve, on the same scene: a cold solve on 32 x 24, and
// a warm step on 64 x 48 that moves the pin kDragStep further (the steps
// alternate between the two moves, each one 2 px).
constexpr float kDragX = 160.0f;
constexpr float kDragStep = 2.0f;

// The three ways to drag: today's hard pin, a point pin with the plain
// solve, a point pin with the fold-free solve.
enum class Drag { kHardPin, kPointPin, kFoldFree };

void pin_drag(arap_grid *g, Drag how, float dx) {
  arap_grid_reset_pins(g);
  if (how == Drag::kHardPin)
    arap_grid_add_pin(g, 320.0f, 240.0f, dx, 0.0f);
  else
    arap_grid_add_point_pin(g, 320.0f, 240.0f, dx, 0.0f);
}

GridPtr drag_grid(int cols, int rows, Drag how) {
  GridPtr g(arap_grid_new(0.0f, 0.0f, 640.0f, 480.0f, cols, rows));
  arap_grid_set_pin_edge(g.get(), 1);
  arap_grid_set_fold_free(g.get(), how == Drag::kFoldFree ? 1 : 0);
  pin_drag(g.get(), how, kDragX);
  return g;
}

void bm_drag_cold(benchmark::State &state, Drag how) {
  int32_t iters = 0;
  for (auto _ : state) {
    GridPtr g = drag_grid(32, 24, how);
    iters = solve(g.get());
    benchmark::DoNotOptimize(arap_grid_verts(g.get(), nullptr));
  }
  state.counters["iters"] = iters;
}

void bm_drag_warm_step(benchmark::State &state, Drag how) {
  GridPtr g = drag_grid(64, 48, how);
  solve(g.get());
  int32_t iters = 0;
  bool further = false;
  for (auto _ : state) {
    further = !further;
    pin_drag(g.get(), how, kDragX + (further ? kDragStep : 0.0f));
    iters = arap_grid_solve(g.get(), kMaxIters, 150, kTol, 1);
    benchmark::DoNotOptimize(arap_grid_verts(g.get(), nullptr));
  }
  state.counters["iters"] = iters;
}

int repetitions() {
  const char *s = std::getenv("MV_BENCH_REPS");
  const int r = s ? std::atoi(s) : 0;
  return r > 0 ? r : 5;
}

// Lattices this large take seconds per solve: fewer repetitions there.
constexpr int kLargeLattice = 256;
constexpr int kLargeLatticeReps = 3;

// Registers fn(state, arg) under name.
template <class Fn, class Arg>
void add_row(const std::string &name, Fn fn, Arg arg, int reps) {
  benchmark::RegisterBenchmark(name.c_str(), [fn, arg](benchmark::State &st) { fn(st, arg); })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MinTime(0.1)
      ->Repetitions(reps)
      ->ReportAggregatesOnly(true);
}

template <class Fn>
void add(const std::string &name, Fn fn, int n, int reps) {
  if (n >= kLargeLattice) reps = std::min(reps, kLargeLatticeReps);
  add_row(name, fn, n, reps);
}

void add_drag_rows(int reps) {
  const struct {
    const char *name;
    void (*fn)(benchmark::State &, Drag);
  } rows[] = {{"drag_b25_cold_32x24", bm_drag_cold}, {"drag_b25_warm_step_64x48", bm_drag_warm_step}};
  const struct {
    const char *name;
    Drag how;
  } ways[] = {{"/hard_pin", Drag::kHardPin}, {"/point_pin", Drag::kPointPin},
              {"/fold_free", Drag::kFoldFree}};
  for (const auto &r : rows)
    for (const auto &w : ways) add_row(std::string(r.name) + w.name, r.fn, w.how, reps);
}


void register_all(int reps) {
  add_drag_rows(reps);
  for (int n : kSizes) {
    const std::string s = "/" + std::to_string(n);
    add("solver_fresh" + s, bm_fresh_solve, n, reps);
    add("solver_resolve" + s, bm_resolve, n, reps);
    add("band_factor" + s, bm_band_factor, n, reps);
    add("eigen_llt_factor" + s, bm_eigen_factor<EigenLlt>, n, reps);
    // Eigen without reordering fills the whole band, like the band factor;
    // at 256 x 256 it costs seconds and tells nothing new.
    if (n < kLargeLattice)
      add("eigen_llt_natural_factor" + s, bm_eigen_factor<EigenLltNatural>, n, reps);
    add("band_solve" + s, bm_band_solve, n, reps);
    add("eigen_llt_solve" + s, bm_eigen_solve, n, reps);
  }
}

// One untimed round before anything is measured (the largest lattice is
// left out: its own setup takes seconds).
void warm_up() {
  for (int n : kSizes) {
    if (n >= kLargeLattice) continue;
    EigenLlt llt(shared_matrix(n));
    benchmark::DoNotOptimize(llt.info());
  }
}

int online_cpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all(repetitions());
  benchmark::AddCustomContext("nproc", std::to_string(online_cpus()));
  benchmark::AddCustomContext("eigen_version", std::to_string(EIGEN_WORLD_VERSION) + "." +
                                                   std::to_string(EIGEN_MAJOR_VERSION) + "." +
                                                   std::to_string(EIGEN_MINOR_VERSION));
  warm_up();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
