// bench_render.cpp: custom:morvane rendered through real GEGL graphs beside
// GEGL's own warps and plain copies, all on one generated 3000 x 2000 image
// stored as "R'G'B'A u8" or "RGBA float", on one GEGL thread and on GEGL's
// default thread count. Every graph is rendered with gegl_node_blit into
// memory of the storage format, with the node cache of the measured node off
// ("dont-cache"), so each run really processes.
//
//   render_only   custom:morvane, 15 x 15 lattice, the same text every run:
//                 the module's lattice cache answers, only the render runs.
//   full_warp     the same with a new text every run: solve and render.
//   map_absolute  gegl:map-absolute (nearest, clamp) over a precomputed
//                 coordinate map of the image's size.
//   npd_nearest   gegl:npd, squares of 200 pixels, four control points of
//                 which one moves a little every run, 30 ARAP iterations,
//                 nearest sampling.
//   npd_cubic     the same with the op's default sampler, one run of float
//                 storage on one thread only (many seconds per render).
//   graph_nop     gegl:buffer-source -> gegl:nop, blitted: the graph floor.
//   buffer_get    gegl_buffer_get of the whole buffer in its own format.
//   buffer_copy   gegl_buffer_copy into a second buffer of the same format.
//   memcpy        the image's bytes copied in memory.
//
// Before timing, one untimed round renders everything once, and a check run
// with MV_DEBUG counts the module's "[morvane] " lines (one per call of the
// process function) and "[mv-op] " lines (one per lattice build) to prove
// that the render-only runs render without building and the full-warp runs
// build every time. gegl:npd is checked by its output changing when its
// control point moves.
//
// Environment: MV_BENCH_REPS sets the repetitions (5). MV_BENCH_RSS=1 is for
// one benchmark per process: no global warm-up or checks, and each benchmark
// reports the peak resident size of the process (getrusage) as peak_rss_MiB.
#include <benchmark/benchmark.h>
#include <gegl.h>
#include <glib.h>
#include <glib/gstdio.h>

extern "C" {
#include <npd/npd.h>
}

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef MORVANE_MODULE_DIR
#error "MORVANE_MODULE_DIR must name the directory that holds morvane.so"
#endif
#ifndef GEGL_PLUGINSDIR
#error "GEGL_PLUGINSDIR must name GEGL's own plug-in directory"
#endif

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;
constexpr GeglRectangle kImage = {0, 0, kWidth, kHeight};
constexpr int kStripRows = 64;
constexpr int kNpdSquare = 200;
constexpr int kNpdRigidity = 30;

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
using NodePtr = std::unique_ptr<GeglNode, GObjectUnref>;
using BufferPtr = std::unique_ptr<GeglBuffer, GObjectUnref>;

enum class Fmt { U8 = 0, Float = 1 };
constexpr Fmt kFormats[] = {Fmt::U8, Fmt::Float};

const char *babl_name(Fmt f) { return f == Fmt::U8 ? "R'G'B'A u8" : "RGBA float"; }
const char *tag(Fmt f) { return f == Fmt::U8 ? "u8" : "float"; }
const Babl *babl_of(Fmt f) { return babl_format(babl_name(f)); }
std::size_t image_bytes(Fmt f) {
  return std::size_t(kWidth) * kHeight * std::size_t(babl_format_get_bytes_per_pixel(babl_of(f)));
}
const Babl *coordinate_format() { return babl_format_n(babl_type("float"), 2); }

struct Settings {
  int default_threads = 1;
  int reps = 5;
  bool rss_mode = false;
};
Settings g_settings;

void set_threads(int n) { g_object_set(gegl_config(), "threads", n, nullptr); }

double peak_rss_mib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

// ---------------------------------------------------------------------------
// Images, generated in strips so that no full-size scratch copy inflates the
// peak resident size.

template <class Fill>
BufferPtr make_buffer(const Babl *storage, const Babl *fill_format, int comps, Fill fill) {
  BufferPtr buf(gegl_buffer_new(&kImage, storage));
  std::vector<float> strip;
  for (int y0 = 0; y0 < kHeight; y0 += kStripRows) {
    const int rows = std::min(kStripRows, kHeight - y0);
    strip.resize(std::size_t(kWidth) * std::size_t(rows) * std::size_t(comps));
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < kWidth; ++x)
        fill(x, y0 + r, &strip[(std::size_t(r) * kWidth + std::size_t(x)) * std::size_t(comps)]);
    const GeglRectangle rect = {0, y0, kWidth, rows};
    gegl_buffer_set(buf.get(), &rect, 0, fill_format, strip.data(), GEGL_AUTO_ROWSTRIDE);
  }
  return buf;
}

// Smooth ramps, a checker of 16-pixel squares and opaque alpha.
BufferPtr make_image(Fmt f) {
  return make_buffer(babl_of(f), babl_format("RGBA float"), 4, [](int x, int y, float *p) {
    p[0] = float(x) / float(kWidth);
    p[1] = float(y) / float(kHeight);
    p[2] = ((x / 16 + y / 16) % 2) ? 0.8f : 0.2f;
    p[3] = 1.0f;
  });
}

// Absolute source coordinates for gegl:map-absolute: every pixel centre moved
// by a few pixels, so that nearly no pixel takes the op's exact-centre path.
BufferPtr make_coordinate_map() {
  const Babl *fmt = coordinate_format();
  return make_buffer(fmt, fmt, 2, [](int x, int y, float *p) {
    p[0] = float(x) + 0.5f + 3.25f * std::sin(float(y) * 0.011f);
    p[1] = float(y) + 0.5f + 2.75f * std::sin(float(x) * 0.017f);
  });
}

// ---------------------------------------------------------------------------
// Parameter texts of custom:morvane: a 15 x 15 lattice over the image, three
// corners held, the centre dragged and turned a little.

std::string warp_text(double drag_x) {
  char num[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(num, sizeof num, "%.4f", drag_x);
  return std::string("{\"cols\": 15, \"rows\": 15, \"orig_width\": 3000, \"orig_height\": 2000, "
                     "\"pins_flat\": [200, 200, 0, 0, 2800, 200, 0, 0, 1500, 1000, ") +
         num +
         ", -40.25, 2800, 1800, 0, 0], \"pin_rot\": [0, 0, 0.1, 0], "
         "\"pin_scale\": [1, 1, 1.05, 1]}";
}

const std::string &render_only_text() {
  static const std::string text = warp_text(60.5);
  return text;
}

// A text never used before in this process: the lattice cache misses.
std::string next_full_warp_text() {
  static long serial = 0;
  serial += 1;
  return warp_text(60.5 + 0.001 * double(serial));
}

// ---------------------------------------------------------------------------
// Graphs

struct Graph {
  NodePtr root;
  GeglNode *out = nullptr;  // the node rendered and timed
  bool primed = false;      // rendered once, untimed
};

struct NpdRig {
  Graph graph;
  NPDModel *model = nullptr;  // owned by the operation
  int moved = 0;              // index of the control point that moves
  float base_x = 0.0f, base_y = 0.0f;
  long step = 0;
};

void no_node_cache(GeglNode *node) { g_object_set(node, "dont-cache", TRUE, nullptr); }

GeglNode *buffer_source(GeglNode *root, GeglBuffer *buffer) {
  return gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
}

Graph filter_graph(GeglBuffer *input, const char *operation) {
  Graph g;
  g.root.reset(gegl_node_new());
  GeglNode *src = buffer_source(g.root.get(), input);
  g.out = gegl_node_new_child(g.root.get(), "operation", operation, nullptr);
  no_node_cache(g.out);
  gegl_node_link(src, g.out);
  return g;
}

Graph warp_graph(GeglBuffer *input, const std::string &text) {
  Graph g = filter_graph(input, "custom:morvane");
  gegl_node_set(g.out, "params-json", text.c_str(), nullptr);
  return g;
}

Graph map_absolute_graph(GeglBuffer *input, GeglBuffer *coords) {
  Graph g = filter_graph(input, "gegl:map-absolute");
  gegl_node_set(g.out, "sampler-type", GEGL_SAMPLER_NEAREST, "abyss-policy", GEGL_ABYSS_CLAMP,
                nullptr);
  GeglNode *aux = buffer_source(g.root.get(), coords);
  gegl_node_connect_to(aux, "output", g.out, "aux");
  return g;
}

Graph npd_graph(GeglBuffer *input, GeglSamplerType sampler) {
  Graph g = filter_graph(input, "gegl:npd");
  gegl_node_set(g.out, "square-size", kNpdSquare, "rigidity", kNpdRigidity, "sampler-type",
                sampler, nullptr);
  return g;
}

// Everything the benchmarks share, created on first use (a process that runs
// one benchmark holds only what that one needs) and released before
// gegl_exit. Graphs are declared last so that they go first.
class Fixtures {
 public:
  GeglBuffer *input(Fmt f) {
    BufferPtr &b = per(f).input;
    if (!b) b = make_image(f);
    return b.get();
  }
  // Blit target in the storage format, its pages already touched.
  guchar *dest(Fmt f) {
    std::vector<guchar> &d = per(f).dest;
    if (d.empty()) d.assign(image_bytes(f), 0);
    return d.data();
  }
  // The input's bytes in memory, for memcpy.
  const std::vector<guchar> &bytes(Fmt f) {
    std::vector<guchar> &b = per(f).bytes;
    if (b.empty()) {
      b.assign(image_bytes(f), 0);
      gegl_buffer_get(input(f), &kImage, 1.0, babl_of(f), b.data(), GEGL_AUTO_ROWSTRIDE,
                      GEGL_ABYSS_NONE);
    }
    return b;
  }
  GeglBuffer *copy_target(Fmt f) {
    BufferPtr &b = per(f).copy_target;
    if (!b) b.reset(gegl_buffer_new(&kImage, babl_of(f)));
    return b.get();
  }
  GeglBuffer *coordinate_map() {
    if (!map_) map_ = make_coordinate_map();
    return map_.get();
  }
  Graph &graph(const std::string &key, const std::function<Graph()> &make) {
    auto it = graphs_.find(key);
    if (it == graphs_.end()) it = graphs_.emplace(key, make()).first;
    return it->second;
  }
  NpdRig &npd(const std::string &key) { return npds_[key]; }

 private:
  struct PerFormat {
    BufferPtr input, copy_target;
    std::vector<guchar> dest, bytes;
  };
  PerFormat &per(Fmt f) { return sets_[int(f)]; }

  PerFormat sets_[2];
  BufferPtr map_;
  std::map<std::string, Graph> graphs_;
  std::map<std::string, NpdRig> npds_;
};
std::unique_ptr<Fixtures> g_fix;

void render(const Graph &g, Fmt f) {
  gegl_node_blit(g.out, 1.0, &kImage, babl_of(f), g_fix->dest(f), GEGL_AUTO_ROWSTRIDE,
                 GEGL_BLIT_DEFAULT);
  benchmark::ClobberMemory();
}

Graph &render_only_graph(Fmt f) {
  return g_fix->graph(std::string("render_only/") + tag(f),
                      [f] { return warp_graph(g_fix->input(f), render_only_text()); });
}

Graph &full_warp_graph(Fmt f) {
  return g_fix->graph(std::string("full_warp/") + tag(f),
                      [f] { return warp_graph(g_fix->input(f), render_only_text()); });
}

Graph &map_graph(Fmt f) {
  return g_fix->graph(std::string("map_absolute/") + tag(f), [f] {
    return map_absolute_graph(g_fix->input(f), g_fix->coordinate_map());
  });
}

Graph &nop_graph(Fmt f) {
  return g_fix->graph(std::string("graph_nop/") + tag(f),
                      [f] { return filter_graph(g_fix->input(f), "gegl:nop"); });
}

void render_full_warp(Graph &g, Fmt f) {
  gegl_node_set(g.out, "params-json", next_full_warp_text().c_str(), nullptr);
  render(g, f);
}

// ---------------------------------------------------------------------------
// gegl:npd. Its first render builds the model (a lattice of squares over the
// opaque image) and only copies the input; the host then adds control points
// to the model, which the op reads back through its "model" property, and
// moves them. Each later render runs the ARAP iterations from the previous
// state and draws the model.

NPDControlPoint *control_point(NpdRig &rig, int index) {
  return &g_array_index(rig.model->control_points, NPDControlPoint, index);
}

// Moves the dragged control point to its drag target plus offset.
void drag_npd(NpdRig &rig, float offset) {
  NPDControlPoint *cp = control_point(rig, rig.moved);
  cp->point.x = rig.base_x + 60.5f + offset;
  cp->point.y = rig.base_y - 40.25f;
}

// The first render builds the model; with prime_deform a deforming render
// follows, untimed (left out for the cubic sampler, where one render takes
// many seconds).
bool set_up_npd(NpdRig &rig, Fmt f, GeglSamplerType sampler, bool prime_deform) {
  rig.graph = npd_graph(g_fix->input(f), sampler);
  render(rig.graph, f);
  gpointer model = nullptr;
  gegl_node_get(rig.graph.out, "model", &model, nullptr);
  rig.model = static_cast<NPDModel *>(model);
  if (!rig.model) return false;
  const float points[][2] = {{200, 200}, {2800, 200}, {1500, 1000}, {2800, 1800}};
  for (const auto &p : points) {
    NPDPoint coord{};
    coord.x = p[0];
    coord.y = p[1];
    npd_add_control_point(rig.model, &coord);
  }
  if (rig.model->control_points->len != 4) return false;
  rig.moved = 2;
  rig.base_x = control_point(rig, rig.moved)->point.x;
  rig.base_y = control_point(rig, rig.moved)->point.y;
  drag_npd(rig, 0.0f);
  if (prime_deform) render(rig.graph, f);
  rig.graph.primed = true;
  return true;
}

void render_npd_step(NpdRig &rig, Fmt f) {
  rig.step += 1;
  drag_npd(rig, 0.001f * float(rig.step % 1000));
  render(rig.graph, f);
}

NpdRig *npd_rig(Fmt f, GeglSamplerType sampler, const char *name) {
  NpdRig &rig = g_fix->npd(std::string(name) + "/" + tag(f));
  if (!rig.graph.primed && !set_up_npd(rig, f, sampler, sampler == GEGL_SAMPLER_NEAREST))
    return nullptr;
  return &rig;
}

// ---------------------------------------------------------------------------
// Benchmarks

struct Case {
  Fmt fmt;
  int threads;
};

std::string case_name(const char *kind, const Case &c) {
  return std::string(kind) + "/" + tag(c.fmt) + "/t" + std::to_string(c.threads);
}

void finish(benchmark::State &state) {
  if (g_settings.rss_mode) state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void prime_once(Graph &g, const std::function<void()> &run) {
  if (g.primed) return;
  run();
  g.primed = true;
}

void bm_render_only(benchmark::State &state, Case c) {
  set_threads(c.threads);
  Graph &g = render_only_graph(c.fmt);
  render(g, c.fmt);  // the lattice is in the cache from here on
  for (auto _ : state) render(g, c.fmt);
  finish(state);
}

void bm_full_warp(benchmark::State &state, Case c) {
  set_threads(c.threads);
  Graph &g = full_warp_graph(c.fmt);
  prime_once(g, [&] { render_full_warp(g, c.fmt); });
  for (auto _ : state) render_full_warp(g, c.fmt);
  finish(state);
}

void bm_map_absolute(benchmark::State &state, Case c) {
  set_threads(c.threads);
  Graph &g = map_graph(c.fmt);
  prime_once(g, [&] { render(g, c.fmt); });
  for (auto _ : state) render(g, c.fmt);
  finish(state);
}

void bm_npd(benchmark::State &state, Case c, GeglSamplerType sampler, const char *name) {
  set_threads(c.threads);
  NpdRig *rig = npd_rig(c.fmt, sampler, name);
  if (!rig) {
    state.SkipWithError("gegl:npd gave no model to add control points to");
    return;
  }
  for (auto _ : state) render_npd_step(*rig, c.fmt);
  finish(state);
}

void bm_graph_nop(benchmark::State &state, Case c) {
  set_threads(c.threads);
  Graph &g = nop_graph(c.fmt);
  prime_once(g, [&] { render(g, c.fmt); });
  for (auto _ : state) render(g, c.fmt);
  finish(state);
}

void bm_buffer_get(benchmark::State &state, Case c) {
  set_threads(c.threads);
  GeglBuffer *in = g_fix->input(c.fmt);
  guchar *dest = g_fix->dest(c.fmt);
  for (auto _ : state) {
    gegl_buffer_get(in, &kImage, 1.0, babl_of(c.fmt), dest, GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    benchmark::ClobberMemory();
  }
  finish(state);
}

void bm_buffer_copy(benchmark::State &state, Case c) {
  set_threads(c.threads);
  GeglBuffer *in = g_fix->input(c.fmt);
  GeglBuffer *out = g_fix->copy_target(c.fmt);
  for (auto _ : state) {
    gegl_buffer_copy(in, &kImage, GEGL_ABYSS_NONE, out, &kImage);
    benchmark::ClobberMemory();
  }
  finish(state);
}

void bm_memcpy(benchmark::State &state, Case c) {
  const std::vector<guchar> &src = g_fix->bytes(c.fmt);
  guchar *dest = g_fix->dest(c.fmt);
  for (auto _ : state) {
    std::memcpy(dest, src.data(), src.size());
    benchmark::ClobberMemory();
  }
  finish(state);
}

template <class Fn>
void add(const char *kind, const Case &c, int iterations, Fn fn, int max_reps = 1000) {
  const int reps = g_settings.rss_mode ? 1 : std::min(g_settings.reps, max_reps);
  if (g_settings.rss_mode) iterations = std::min(iterations, 2);
  benchmark::RegisterBenchmark(case_name(kind, c).c_str(),
                               [c, fn](benchmark::State &st) { fn(st, c); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(iterations)
      ->Repetitions(reps)
      ->ReportAggregatesOnly(true);
}

std::vector<int> thread_counts() {
  std::vector<int> t = {1};
  if (g_settings.default_threads != 1) t.push_back(g_settings.default_threads);
  return t;
}

void register_all() {
  for (Fmt f : kFormats) {
    for (int threads : thread_counts()) {
      const Case c{f, threads};
      add("render_only", c, 5, bm_render_only);
      add("full_warp", c, 5, bm_full_warp);
      add("map_absolute", c, 2, bm_map_absolute);
      add("npd_nearest", c, 1, [](benchmark::State &s, Case k) {
        bm_npd(s, k, GEGL_SAMPLER_NEAREST, "npd_nearest");
      });
      add("graph_nop", c, 5, bm_graph_nop);
      add("buffer_get", c, 5, bm_buffer_get);
      add("buffer_copy", c, 5, bm_buffer_copy);
    }
    add("memcpy", Case{f, 1}, 10, bm_memcpy);
  }
  // gegl:npd's default sampler (cubic) takes many seconds per render and the
  // op is not threaded: one run, float storage, one thread.
  add(
      "npd_cubic", Case{Fmt::Float, 1}, 1,
      [](benchmark::State &s, Case k) { bm_npd(s, k, GEGL_SAMPLER_CUBIC, "npd_cubic"); }, 1);
}

// ---------------------------------------------------------------------------
// Untimed warm-up and checks

void warm_up() {
  for (int threads : thread_counts()) {
    set_threads(threads);
    for (Fmt f : kFormats) {
      render(render_only_graph(f), f);
      render_full_warp(full_warp_graph(f), f);
      render(map_graph(f), f);
      render(nop_graph(f), f);
    }
  }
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

constexpr int kCheckRuns = 3;

// Records one check in the benchmark context and on standard error.
bool report_check(const std::string &name, bool ok, const std::string &detail) {
  const std::string line = detail + (ok ? ": ok" : ": FAILED");
  benchmark::AddCustomContext("check " + name, line);
  std::fprintf(stderr, "check %-22s %s\n", name.c_str(), line.c_str());
  return ok;
}

std::string counts_text(const DebugCounts &d) {
  return std::to_string(kCheckRuns) + " renders: " + std::to_string(d.process_calls) +
         " process calls, " + std::to_string(d.builds) + " lattice builds";
}

// Every render-only run calls the process function and builds nothing; every
// full-warp run builds once. On one thread each run is exactly one call.
bool check_warp_case(const Case &c) {
  set_threads(c.threads);
  Graph &ro = render_only_graph(c.fmt);
  render(ro, c.fmt);
  const DebugCounts r = count_debug_lines([&] {
    for (int i = 0; i < kCheckRuns; ++i) render(ro, c.fmt);
  });
  const bool calls_ok = c.threads == 1 ? r.process_calls == kCheckRuns
                                       : r.process_calls >= kCheckRuns;
  bool ok = report_check(case_name("render_only", c), calls_ok && r.builds == 0, counts_text(r));
  Graph &fw = full_warp_graph(c.fmt);
  const DebugCounts w = count_debug_lines([&] {
    for (int i = 0; i < kCheckRuns; ++i) render_full_warp(fw, c.fmt);
  });
  const bool wcalls_ok = c.threads == 1 ? w.process_calls == kCheckRuns
                                        : w.process_calls >= kCheckRuns;
  ok = report_check(case_name("full_warp", c), wcalls_ok && w.builds == kCheckRuns,
                    counts_text(w)) && ok;
  return ok;
}

// gegl:npd renders afresh: moving the control point changes the output.
bool check_npd() {
  const Fmt f = Fmt::Float;
  set_threads(1);
  NpdRig *rig = npd_rig(f, GEGL_SAMPLER_NEAREST, "npd_nearest");
  if (!rig) return report_check("npd_nearest", false, "no model");
  render_npd_step(*rig, f);
  const guchar *dest = g_fix->dest(f);
  const std::vector<guchar> before(dest, dest + image_bytes(f));
  drag_npd(*rig, 25.0f);
  render(rig->graph, f);
  const bool changed = std::memcmp(before.data(), dest, before.size()) != 0;
  return report_check("npd_nearest/float/t1", changed,
                      changed ? "output changed after a control point move"
                              : "output unchanged after a control point move");
}

bool run_checks() {
  bool ok = true;
  for (int threads : thread_counts())
    for (Fmt f : kFormats) ok = check_warp_case(Case{f, threads}) && ok;
  return check_npd() && ok;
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
  std::string state = std::string("XDG_CACHE_HOME=") + (xdg ? xdg : "(unset)") + ", " + path +
                      (present ? " present (" + std::to_string(st.st_size) + " bytes)"
                               : " absent (empty cache)");
  return state;
}

Settings read_settings() {
  Settings s;
  const char *reps = std::getenv("MV_BENCH_REPS");
  if (reps && std::atoi(reps) > 0) s.reps = std::atoi(reps);
  const char *rss = std::getenv("MV_BENCH_RSS");
  s.rss_mode = rss && *rss && std::strcmp(rss, "0") != 0;
  return s;
}

bool start_gegl() {
  const std::string path = std::string(MORVANE_MODULE_DIR) + ":" + GEGL_PLUGINSDIR;
  setenv("GEGL_PATH", path.c_str(), 1);
  unsetenv("MV_DEBUG");
  gegl_init(nullptr, nullptr);
  g_object_get(gegl_config(), "threads", &g_settings.default_threads, nullptr);
  for (const char *op : {"custom:morvane", "gegl:map-absolute", "gegl:npd", "gegl:nop"}) {
    if (!gegl_has_operation(op)) {
      std::fprintf(stderr, "%s not found under GEGL_PATH=%s\n", op, path.c_str());
      return false;
    }
  }
  return true;
}

void add_context(const std::string &babl_state) {
  benchmark::AddCustomContext("nproc", std::to_string(online_cpus()));
  benchmark::AddCustomContext("gegl_default_threads", std::to_string(g_settings.default_threads));
  benchmark::AddCustomContext("babl_cache_at_start", babl_state);
  benchmark::AddCustomContext("image", "3000x2000, blit into memory of the storage format");
  benchmark::AddCustomContext("mode", g_settings.rss_mode ? "rss (one benchmark per process)"
                                                          : "timing");
}

}  // namespace

int main(int argc, char **argv) {
  g_settings = read_settings();
  const std::string babl_state = babl_cache_state();
  std::fprintf(stderr, "babl cache: %s\n", babl_state.c_str());
  if (!start_gegl()) return 1;
  g_fix = std::make_unique<Fixtures>();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  add_context(babl_state);
  int status = 0;
  if (!g_settings.rss_mode) {
    warm_up();
    if (!run_checks()) status = 1;
  }
  if (status == 0) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_fix.reset();
  gegl_exit();
  return status;
}
