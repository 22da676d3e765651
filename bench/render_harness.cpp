// SPDX-License-Identifier: LGPL-3.0-or-later
// render_harness.cpp: the timing of the render cases (render_cases.cpp) in
// real GEGL graphs.
//
// Every run renders its graph with gegl_node_blit_buffer into a new
// GeglBuffer of the storage format, made just before the timed call and
// released just after it; only the blit is timed. The measured node has its
// node cache off ("dont-cache"), so each run really processes.
//
// Runs are interleaved by rounds: every case is registered once per round
// ("render_only/u8/t1/round:3") in round order, and the library runs them in
// that order, so round 1 runs every case once, then round 2, and so on. Two
// neighbouring cases marked to alternate swap places in the even rounds. The
// one of the two that runs first can find memory in another state than the
// other (the first of render only and full warp on 15 threads float mostly
// took 11-13 ms, the second 18-20, whichever case it was), so the rounds
// are even by default: each of the two runs first in half of them.
// Before the first round an untimed warm-up round runs every case once, and
// a check round with MV_DEBUG counts the module's "[morvane] " lines (one
// per call of the process function) and "[mv-op] " lines (one per lattice
// build) to prove that the timed blits of each custom:morvane case build
// what the case says (nothing for a render only, once for a full warp).
//
// Whether a run's new buffers get fresh memory (every page faulted in) or
// memory that earlier runs freed and the process kept depends on those runs:
// GEGL's tile allocator trims the C allocator when enough of its blocks are
// freed. With MV_BENCH_FRESH_MEMORY=1 every timed run of the timing mode
// starts from the same state instead: the C allocator's free memory is
// handed back to the kernel first (untimed), so the run's tiles are fresh
// memory whatever ran before, as in a process that renders once.
//
// Environment: MV_BENCH_ROUNDS sets the timed rounds (6; npd_cubic runs at
// most MV_BENCH_NPD_CUBIC_ROUNDS of them, 3). MV_BENCH_ONLY, a regular
// expression over case names ("render_only/u8/t1"), keeps only the cases it
// finds. MV_BENCH_RSS=1 is for one case per process: no warm-up or checks,
// two rounds, and each run reports the peak resident size of the process
// (getrusage) as peak_rss_MiB. MV_BENCH_GROWTH=1 is for one of the growth
// cases per process, which no other mode runs: no warm-up or checks, two
// rounds; the resident size is read once the case's graph is set up, the
// kernel's record of the peak is reset there, and each run reports how far
// the peak has grown beyond it as rss_growth_MB (10^6 bytes).
#include "render_harness.h"

#include "bench_build.h"

#include <glib/gstdio.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#ifndef MORVANE_MODULE_DIR
#error "MORVANE_MODULE_DIR must name the directory that holds morvane.so"
#endif
#ifndef GEGL_PLUGINSDIR
#error "GEGL_PLUGINSDIR must name GEGL's own plug-in directory"
#endif

namespace bench {

Settings g_settings;

const char *babl_name(Fmt f) { return f == Fmt::U8 ? "R'G'B'A u8" : "RGBA float"; }
const char *tag(Fmt f) { return f == Fmt::U8 ? "u8" : "float"; }
const Babl *babl_of(Fmt f) { return babl_format(babl_name(f)); }
std::size_t image_bytes(const GeglRectangle &r, Fmt f) {
  return std::size_t(r.width) * std::size_t(r.height) *
         std::size_t(babl_format_get_bytes_per_pixel(babl_of(f)));
}

void set_threads(int n) { g_object_set(gegl_config(), "threads", n, nullptr); }

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string case_name(const std::string &kind, const Config &c) {
  return kind + "/" + tag(c.fmt) + "/t" + std::to_string(c.threads);
}

GeglNode *buffer_source(GeglNode *root, GeglBuffer *buffer) {
  return gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
}

Rig::Rig(GeglBuffer *input, const GeglRectangle &rect, Fmt fmt, const char *operation)
    : root_(gegl_node_new()), rect_(rect), fmt_(fmt) {
  GeglNode *src = buffer_source(root_.get(), input);
  node_ = gegl_node_new_child(root_.get(), "operation", operation, nullptr);
  g_object_set(node_, "dont-cache", TRUE, nullptr);
  gegl_node_link(src, node_);
}

double Rig::timed_render() {
  BufferPtr out(gegl_buffer_new(&rect_, babl_of(fmt_)));
  const Clock::time_point t0 = Clock::now();
  gegl_node_blit_buffer(node_, out.get(), &rect_, 0, GEGL_ABYSS_NONE);
  const double s = seconds_since(t0);
  out.reset();
  return s;
}

BufferPtr Rig::render_kept() {
  BufferPtr out(gegl_buffer_new(&rect_, babl_of(fmt_)));
  gegl_node_blit_buffer(node_, out.get(), &rect_, 0, GEGL_ABYSS_NONE);
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Resident size

double peak_rss_mib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

// A "Vm...:  N kB" line of /proc/self/status, in bytes; -1 if absent.
double status_bytes(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
      return std::atof(line.c_str() + len + 1) * 1024.0;
  return -1.0;
}

// Sets the kernel's peak resident size (VmHWM) back to the current size.
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

struct Growth {
  bool taken = false;
  double base_bytes = 0.0;
};
Growth g_growth;

// Once per process, before the growth case's first run: its graph set up,
// then the resident size read and the peak reset to it.
void take_growth_baseline(const Case &c) {
  if (g_growth.taken) return;
  g_growth.taken = true;
  set_threads(c.threads);
  if (c.rig) c.rig();
  reset_peak_rss();
  g_growth.base_bytes = status_bytes("VmRSS");
}

// ---------------------------------------------------------------------------
// Runs and rounds

// Hands the C allocator's free memory back to the kernel when every run is to
// start on fresh memory (see the top of this file).
void release_free_memory() {
  if (!g_settings.fresh_memory) return;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// One run: the untimed preparation, then the timed part; its seconds, or a
// negative value if the case could not run.
double run_once(const Case &c) {
  if (c.floor) {
    release_free_memory();
    return c.floor();
  }
  Rig *r = c.rig();
  if (!r) return -1.0;
  r->prepare();
  release_free_memory();
  return r->timed_render();
}

// The first render after GEGL's thread count changes runs slower whatever the
// case (its pool settles), so a case that follows a change runs once untimed
// first: otherwise that cost would fall on whichever case the order puts
// there.
double run_case(const Case &c) {
  static int last_threads = -1;
  const bool threads_changed = last_threads >= 0 && c.threads != last_threads;
  last_threads = c.threads;
  set_threads(c.threads);
  if (threads_changed && run_once(c) < 0) return -1.0;
  return run_once(c);
}

std::vector<Case> g_cases;

void bm_run(benchmark::State &state, const Case *c) {
  if (g_settings.mode == Mode::Growth) take_growth_baseline(*c);
  for (auto _ : state) {
    const double s = run_case(*c);
    if (s < 0) {
      state.SkipWithError("the case's graph could not be set up (gegl:npd gave no model?)");
      break;
    }
    state.SetIterationTime(s);
  }
  if (g_settings.mode == Mode::PeakRss) state.counters["peak_rss_MiB"] = peak_rss_mib();
  if (g_settings.mode == Mode::Growth) {
    state.counters["rss_growth_MB"] = (status_bytes("VmHWM") - g_growth.base_bytes) / 1e6;
    state.counters["rss_base_MB"] = g_growth.base_bytes / 1e6;
  }
}

// The cases of one round in their order: alternating neighbours swapped in
// even rounds.
std::vector<const Case *> round_order(int round) {
  std::vector<const Case *> order;
  for (std::size_t i = 0; i < g_cases.size(); ++i) {
    const Case &c = g_cases[i];
    if (round > c.rounds) continue;
    const bool swap = round % 2 == 0 && c.alternates && i + 1 < g_cases.size() &&
                      g_cases[i + 1].alternates && round <= g_cases[i + 1].rounds;
    if (swap) {
      order.push_back(&g_cases[i + 1]);
      i += 1;
    }
    order.push_back(&c);
  }
  return order;
}

void register_rounds() {
  int most = 0;
  for (const Case &c : g_cases) most = std::max(most, c.rounds);
  for (int round = 1; round <= most; ++round)
    for (const Case *cp : round_order(round)) {
      const std::string name = cp->name + "/round:" + std::to_string(round);
      benchmark::RegisterBenchmark(name.c_str(), [cp](benchmark::State &st) { bm_run(st, cp); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseManualTime();
    }
}

bool wanted(const Case &c) {
  if (c.growth != (g_settings.mode == Mode::Growth)) return false;
  return !g_settings.only || g_regex_match(g_settings.only.get(), c.name.c_str(),
                                           GRegexMatchFlags(0), nullptr);
}

std::vector<Case> wanted_cases() {
  std::vector<Case> kept;
  for (Case &c : all_cases())
    if (wanted(c)) kept.push_back(std::move(c));
  return kept;
}

// ---------------------------------------------------------------------------
// Untimed warm-up and checks

bool warm_up() {
  bool ok = true;
  for (const Case &c : g_cases) {
    if (run_case(c) < 0) {
      std::fprintf(stderr, "warm-up: %s could not run\n", c.name.c_str());
      ok = false;
    }
  }
  return ok;
}

// Standard error sent to a temporary file while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    fd_ = g_file_open_tmp("morvane-bench-XXXXXX", &path_, nullptr);
    if (fd_ >= 0) saved_ = dup(STDERR_FILENO);
    if (saved_ >= 0) dup2(fd_, STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    if (fd_ >= 0) close(fd_);
    if (path_) g_unlink(path_);
    g_free(path_);
  }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // Ends the capture and returns what was written.
  std::string finish() {
    restore();
    gchar *text = nullptr;
    std::string out;
    if (path_ && g_file_get_contents(path_, &text, nullptr, nullptr)) out = text;
    g_free(text);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  int fd_ = -1, saved_ = -1;
  gchar *path_ = nullptr;
};

int count_lines_with_prefix(const std::string &text, const char *prefix) {
  int n = 0;
  const std::size_t len = std::strlen(prefix);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, len, prefix) == 0) n += 1;
    pos = end + 1;
  }
  return n;
}

struct DebugCounts {
  int process_calls = 0;  // "[morvane] " lines
  int builds = 0;         // "[mv-op] " lines
  DebugCounts &operator+=(const DebugCounts &o) {
    process_calls += o.process_calls;
    builds += o.builds;
    return *this;
  }
};

// Runs fn with MV_DEBUG set and counts the module's lines it printed.
DebugCounts count_debug_lines(const std::function<void()> &fn) {
  setenv("MV_DEBUG", "1", 1);
  StderrCapture capture;
  fn();
  const std::string text = capture.finish();
  unsetenv("MV_DEBUG");
  return DebugCounts{count_lines_with_prefix(text, "[morvane] "),
                     count_lines_with_prefix(text, "[mv-op] ")};
}

constexpr int kCheckRuns = 2;

// Every timed blit calls the process function and builds what the case
// says; on one thread each blit is exactly one call. The preparations run
// between the timed blits, as in the timed rounds.
bool check_warp_case(const Case &c) {
  set_threads(c.threads);
  Rig *rig = c.rig();
  if (!rig) return report_check(c.name, false, "the graph could not be set up");
  DebugCounts timed;
  for (int i = 0; i < kCheckRuns; ++i) {
    rig->prepare();
    timed += count_debug_lines([&] { rig->timed_render(); });
  }
  const int want_builds = c.builds == Builds::OnePerBlit ? kCheckRuns : 0;
  const bool calls_ok = c.threads == 1 ? timed.process_calls == kCheckRuns
                                       : timed.process_calls >= kCheckRuns;
  const std::string detail = std::to_string(kCheckRuns) + " timed blits: " +
                             std::to_string(timed.process_calls) + " process calls, " +
                             std::to_string(timed.builds) + " lattice builds";
  return report_check(c.name, calls_ok && timed.builds == want_builds, detail);
}

bool run_checks() {
  bool ok = true;
  for (const Case &c : g_cases)
    if (c.builds != Builds::Unchecked) ok = check_warp_case(c) && ok;
  return check_other_cases(g_cases) && ok;
}

// ---------------------------------------------------------------------------
// Session

int online_cpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// What babl finds in its disk cache when it starts (it reads the cache of
// conversions at init and writes it at exit).
std::string babl_cache_state() {
  const char *xdg = std::getenv("XDG_CACHE_HOME");
  const char *home = std::getenv("HOME");
  std::string dir = xdg && *xdg ? xdg : std::string(home ? home : "") + "/.cache";
  const std::string path = dir + "/babl/babl-fishes";
  GStatBuf st;
  const bool present = g_stat(path.c_str(), &st) == 0;
  return std::string("XDG_CACHE_HOME=") + (xdg ? xdg : "(unset)") + ", " + path +
         (present ? " present (" + std::to_string(st.st_size) + " bytes)"
                  : " absent (empty cache)");
}

int positive_env(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

bool env_on(const char *name) {
  const char *v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

bool read_settings() {
  g_settings.rounds = positive_env("MV_BENCH_ROUNDS", 6);
  g_settings.npd_cubic_rounds = positive_env("MV_BENCH_NPD_CUBIC_ROUNDS", 3);
  if (env_on("MV_BENCH_RSS")) g_settings.mode = Mode::PeakRss;
  if (env_on("MV_BENCH_GROWTH")) g_settings.mode = Mode::Growth;
  if (g_settings.mode != Mode::Timing) g_settings.rounds = g_settings.npd_cubic_rounds = 2;
  g_settings.fresh_memory = g_settings.mode == Mode::Timing && env_on("MV_BENCH_FRESH_MEMORY");
  const char *only = std::getenv("MV_BENCH_ONLY");
  if (only && *only) {
    GError *error = nullptr;
    g_settings.only.reset(g_regex_new(only, GRegexCompileFlags(0), GRegexMatchFlags(0), &error));
    if (!g_settings.only) {
      std::fprintf(stderr, "MV_BENCH_ONLY: %s\n", error ? error->message : "bad expression");
      g_clear_error(&error);
      return false;
    }
  }
  return true;
}

bool start_gegl() {
  const std::string path = std::string(MORVANE_MODULE_DIR) + ":" + GEGL_PLUGINSDIR;
  setenv("GEGL_PATH", path.c_str(), 1);
  unsetenv("MV_DEBUG");
  gegl_init(nullptr, nullptr);
  g_object_get(gegl_config(), "threads", &g_settings.default_threads, nullptr);
  for (const char *op : operations_used()) {
    if (!gegl_has_operation(op)) {
      std::fprintf(stderr, "%s not found under GEGL_PATH=%s\n", op, path.c_str());
      return false;
    }
  }
  return true;
}

const char *mode_name(Mode m) {
  switch (m) {
    case Mode::PeakRss: return "rss (one case per process)";
    case Mode::Growth: return "growth (one growth case per process)";
    case Mode::Timing: break;
  }
  return "timing";
}

void add_context(const std::string &babl_state) {
  benchmark::AddCustomContext("nproc", std::to_string(online_cpus()));
  benchmark::AddCustomContext("processors", std::to_string(g_get_num_processors()));
  benchmark::AddCustomContext("gegl_default_threads", std::to_string(g_settings.default_threads));
  benchmark::AddCustomContext("babl_cache_at_start", babl_state);
  benchmark::AddCustomContext("rounds", std::to_string(g_settings.rounds));
  benchmark::AddCustomContext("npd_cubic_rounds",
                              std::to_string(std::min(g_settings.rounds,
                                                      g_settings.npd_cubic_rounds)));
  benchmark::AddCustomContext("module_compiler", MORVANE_BENCH_COMPILER);
  benchmark::AddCustomContext("module_build_type", MORVANE_BENCH_BUILD_TYPE);
  benchmark::AddCustomContext("module_flags", MORVANE_BENCH_MODULE_FLAGS);
  benchmark::AddCustomContext("mode", mode_name(g_settings.mode));
  benchmark::AddCustomContext("memory_before_each_run",
                              g_settings.fresh_memory ? "fresh: free memory handed back (malloc_trim)"
                                                      : "as the previous runs left it");
  // The context is written before the first run: whether the kernel lets
  // the peak be reset is asked here (a reset now changes nothing measured).
  if (g_settings.mode == Mode::Growth)
    benchmark::AddCustomContext("growth_peak_reset", reset_peak_rss()
                                                         ? "yes"
                                                         : "no (the growth includes set-up)");
  add_cases_context();
}

}  // namespace

bool report_check(const std::string &name, bool ok, const std::string &detail) {
  const std::string line = detail + (ok ? ": ok" : ": FAILED");
  benchmark::AddCustomContext("check " + name, line);
  std::fprintf(stderr, "check %-28s %s\n", name.c_str(), line.c_str());
  return ok;
}

}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  if (!read_settings()) return 1;
  const std::string babl_state = babl_cache_state();
  std::fprintf(stderr, "babl cache: %s\n", babl_state.c_str());
  if (!start_gegl()) return 1;
  make_fixtures();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_cases = wanted_cases();
  register_rounds();
  add_context(babl_state);
  int status = 0;
  if (g_settings.mode == Mode::Timing) {
    if (!warm_up() || !run_checks()) status = 1;
  }
  if (status == 0) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_cases.clear();
  release_fixtures();
  gegl_exit();
  return status;
}
