// SPDX-License-Identifier: LGPL-3.0-or-later
// bench_render.cpp: custom:morvane rendered through real GEGL graphs beside
// GEGL's own operations on the same images, stored as "R'G'B'A u8" or
// "RGBA float", on one GEGL thread and on GEGL's default thread count.
//
// Every run renders its graph with gegl_node_blit_buffer into a new
// GeglBuffer of the storage format, made just before the timed call and
// released just after it; only the blit is timed. The measured node has its
// node cache off ("dont-cache"), so each run really processes.
//
// 3000 x 2000, nearest sampling:
//   render_only    custom:morvane, 15 x 15 lattice, four pins, the same text
//                  every run: the module's lattice cache answers, only the
//                  render is timed. Before each run an untimed 1 x 1 blit of
//                  the same node makes sure that the cache holds this text
//                  whatever the cases before it left there.
//   full_warp      the same with a text never used before every run: solve
//                  and render.
//   map_absolute   gegl:map-absolute (nearest, clamp) over a precomputed
//                  coordinate map of the image's size.
//   invert_linear  gegl:invert-linear: a point filter writing every pixel of
//                  its fresh output.
//   npd_nearest    gegl:npd, squares of 200 pixels (15 x 10), four control
//                  points of which one moves a little every run, nearest.
//   graph_nop, buffer_get, buffer_set_fresh, memcpy: floors (graph of
//                  buffer-source -> gegl:nop; reading the whole buffer;
//                  writing the whole image into a new buffer; the bytes).
// 1500 x 1000, interpolating samplers:
//   render_only_linear, render_only_cubic: 15 x 10 lattice, four pins, the
//                  same text every run, "sampler" linear or cubic.
//   map_absolute_linear, map_absolute_cubic: gegl:map-absolute with that
//                  sampler over a coordinate map of this size.
//   full_warp_cubic: a new cubic text every run.
//   npd_cubic      gegl:npd (squares of 100 pixels) with its default sampler,
//                  cubic; float storage on GEGL's thread count only, and
//                  fewer rounds (seconds per render, the op is not threaded).
//
// Runs are interleaved by rounds: every case is registered once per round
// ("render_only/u8/t1/round:3") in round order, and the library runs them in
// that order, so round 1 runs every case once, then round 2, and so on.
// Before the first round an untimed warm-up round runs every case once, and
// a check round with MV_DEBUG counts the module's "[morvane] " lines (one
// per call of the process function) and "[mv-op] " lines (one per lattice
// build) to prove that the timed render-only blits build nothing and the
// full-warp blits build once. gegl:npd is checked by its output changing
// when its control point moves.
//
// Environment: MV_BENCH_ROUNDS sets the timed rounds (5; npd_cubic runs at
// most MV_BENCH_NPD_CUBIC_ROUNDS of them, 3). MV_BENCH_ONLY, a regular
// expression over case names ("render_only/u8/t1"), keeps only the cases it
// finds. MV_BENCH_RSS=1 is for one case per process: no warm-up or checks,
// two rounds, and each run reports the peak resident size of the process
// (getrusage) as peak_rss_MiB.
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
#include <chrono>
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

constexpr GeglRectangle kLarge = {0, 0, 3000, 2000};  // nearest sampling
constexpr GeglRectangle kSmall = {0, 0, 1500, 1000};  // interpolating samplers
constexpr int kStripRows = 64;
constexpr int kNpdRigidity = 30;

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
using NodePtr = std::unique_ptr<GeglNode, GObjectUnref>;
using BufferPtr = std::unique_ptr<GeglBuffer, GObjectUnref>;

struct RegexUnref {
  void operator()(GRegex *r) const noexcept {
    if (r) g_regex_unref(r);
  }
};

enum class Fmt { U8 = 0, Float = 1 };

const char *babl_name(Fmt f) { return f == Fmt::U8 ? "R'G'B'A u8" : "RGBA float"; }
const char *tag(Fmt f) { return f == Fmt::U8 ? "u8" : "float"; }
const Babl *babl_of(Fmt f) { return babl_format(babl_name(f)); }
std::size_t image_bytes(const GeglRectangle &r, Fmt f) {
  return std::size_t(r.width) * std::size_t(r.height) *
         std::size_t(babl_format_get_bytes_per_pixel(babl_of(f)));
}
const Babl *coordinate_format() { return babl_format_n(babl_type("float"), 2); }
std::string size_tag(const GeglRectangle &r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height);
}

struct Settings {
  int default_threads = 1;
  int rounds = 5;
  int npd_cubic_rounds = 3;
  bool rss_mode = false;
  std::unique_ptr<GRegex, RegexUnref> only;
};
Settings g_settings;

void set_threads(int n) { g_object_set(gegl_config(), "threads", n, nullptr); }

double peak_rss_mib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---------------------------------------------------------------------------
// Images, generated in strips so that no full-size scratch copy inflates the
// peak resident size.

template <class Fill>
BufferPtr make_buffer(const GeglRectangle &r, const Babl *storage, const Babl *fill_format,
                      int comps, Fill fill) {
  BufferPtr buf(gegl_buffer_new(&r, storage));
  std::vector<float> strip;
  for (int y0 = 0; y0 < r.height; y0 += kStripRows) {
    const int rows = std::min(kStripRows, r.height - y0);
    strip.resize(std::size_t(r.width) * std::size_t(rows) * std::size_t(comps));
    for (int row = 0; row < rows; ++row)
      for (int x = 0; x < r.width; ++x)
        fill(x, y0 + row,
             &strip[(std::size_t(row) * std::size_t(r.width) + std::size_t(x)) *
                    std::size_t(comps)]);
    const GeglRectangle rect = {0, y0, r.width, rows};
    gegl_buffer_set(buf.get(), &rect, 0, fill_format, strip.data(), GEGL_AUTO_ROWSTRIDE);
  }
  return buf;
}

// Smooth ramps, a checker of 16-pixel squares and opaque alpha.
BufferPtr make_image(const GeglRectangle &r, Fmt f) {
  const float w = float(r.width), h = float(r.height);
  return make_buffer(r, babl_of(f), babl_format("RGBA float"), 4, [w, h](int x, int y, float *p) {
    p[0] = float(x) / w;
    p[1] = float(y) / h;
    p[2] = ((x / 16 + y / 16) % 2) ? 0.8f : 0.2f;
    p[3] = 1.0f;
  });
}

// Absolute source coordinates for gegl:map-absolute: every pixel centre moved
// by a few pixels, so that nearly no pixel takes the op's exact-centre path.
BufferPtr make_coordinate_map(const GeglRectangle &r) {
  const Babl *fmt = coordinate_format();
  return make_buffer(r, fmt, fmt, 2, [](int x, int y, float *p) {
    p[0] = float(x) + 0.5f + 3.25f * std::sin(float(y) * 0.011f);
    p[1] = float(y) + 0.5f + 2.75f * std::sin(float(x) * 0.017f);
  });
}

// ---------------------------------------------------------------------------
// Parameter texts of custom:morvane: a lattice over the image, three points
// near the corners held, the centre dragged and turned a little. Written for
// 3000 x 2000 and scaled to the image.

struct WarpShape {
  GeglRectangle image;
  int cols, rows;
  const char *sampler;  // nullptr: the key is left out (nearest)
};

constexpr WarpShape kLargeWarp = {kLarge, 15, 15, nullptr};
constexpr WarpShape kLinearWarp = {kSmall, 15, 10, "linear"};
constexpr WarpShape kCubicWarp = {kSmall, 15, 10, "cubic"};

std::string number(const char *format, double v) {
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buf, sizeof buf, format, v);
  return buf;
}

std::string warp_text(const WarpShape &w, double drag_x) {
  const double s = double(w.image.width) / 3000.0;
  const auto at = [s](double v) { return number("%.6g", v * s); };
  std::string text = "{\"cols\": " + std::to_string(w.cols) +
                     ", \"rows\": " + std::to_string(w.rows) +
                     ", \"orig_width\": " + std::to_string(w.image.width) +
                     ", \"orig_height\": " + std::to_string(w.image.height) + ", \"pins_flat\": [" +
                     at(200) + ", " + at(200) + ", 0, 0, " + at(2800) + ", " + at(200) +
                     ", 0, 0, " + at(1500) + ", " + at(1000) + ", " +
                     number("%.4f", drag_x * s) + ", " + at(-40.25) + ", " + at(2800) + ", " +
                     at(1800) + ", 0, 0], \"pin_rot\": [0, 0, 0.1, 0], " +
                     "\"pin_scale\": [1, 1, 1.05, 1]";
  if (w.sampler) text += std::string(", \"sampler\": \"") + w.sampler + "\"";
  return text + "}";
}

constexpr double kDragX = 60.5;

// A text never used before in this process: the lattice cache misses.
std::string next_full_warp_text(const WarpShape &w) {
  static long serial = 0;
  serial += 1;
  return warp_text(w, kDragX + 0.001 * double(serial));
}

// ---------------------------------------------------------------------------
// Rigs: a graph and what changes between its runs.

void no_node_cache(GeglNode *node) { g_object_set(node, "dont-cache", TRUE, nullptr); }

GeglNode *buffer_source(GeglNode *root, GeglBuffer *buffer) {
  return gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
}

// buffer-source -> operation; the operation's output is what a run renders.
class Rig {
 public:
  Rig(GeglBuffer *input, const GeglRectangle &rect, Fmt fmt, const char *operation)
      : root_(gegl_node_new()), rect_(rect), fmt_(fmt) {
    GeglNode *src = buffer_source(root_.get(), input);
    node_ = gegl_node_new_child(root_.get(), "operation", operation, nullptr);
    no_node_cache(node_);
    gegl_node_link(src, node_);
  }
  virtual ~Rig() = default;
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // Untimed, before every timed render: brings the graph into the state the
  // case measures.
  virtual void prepare() {}

  // Renders into a new buffer of the storage format, released afterwards;
  // returns the seconds of the blit alone.
  double timed_render() {
    BufferPtr out(gegl_buffer_new(&rect_, babl_of(fmt_)));
    const Clock::time_point t0 = Clock::now();
    gegl_node_blit_buffer(node_, out.get(), &rect_, 0, GEGL_ABYSS_NONE);
    const double s = seconds_since(t0);
    out.reset();
    return s;
  }

  // Renders into a new buffer and keeps it, for the checks.
  BufferPtr render_kept() {
    BufferPtr out(gegl_buffer_new(&rect_, babl_of(fmt_)));
    gegl_node_blit_buffer(node_, out.get(), &rect_, 0, GEGL_ABYSS_NONE);
    return out;
  }

  const GeglRectangle &rect() const { return rect_; }
  Fmt fmt() const { return fmt_; }

 protected:
  NodePtr root_;
  GeglNode *node_ = nullptr;
  GeglRectangle rect_;
  Fmt fmt_;
};

class MapAbsoluteRig : public Rig {
 public:
  MapAbsoluteRig(GeglBuffer *input, GeglBuffer *coords, const GeglRectangle &rect, Fmt fmt,
                 GeglSamplerType sampler)
      : Rig(input, rect, fmt, "gegl:map-absolute") {
    gegl_node_set(node_, "sampler-type", sampler, "abyss-policy", GEGL_ABYSS_CLAMP, nullptr);
    GeglNode *aux = buffer_source(root_.get(), coords);
    gegl_node_connect_to(aux, "output", node_, "aux");
  }
};

// The same text every run. The module keeps built lattices in a cache that
// other texts may have replaced since this rig's last run; an untimed blit
// of one pixel brings the text back, so the timed blit is a cache hit.
class RenderOnlyRig : public Rig {
 public:
  RenderOnlyRig(GeglBuffer *input, Fmt fmt, const WarpShape &w)
      : Rig(input, w.image, fmt, "custom:morvane") {
    gegl_node_set(node_, "params-json", warp_text(w, kDragX).c_str(), nullptr);
  }
  void prepare() override {
    const GeglRectangle pixel = {0, 0, 1, 1};
    float scratch[4];
    gegl_node_blit(node_, 1.0, &pixel, babl_of(fmt_), scratch, GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
  }
};

// A new text every run: the timed blit solves and renders.
class FullWarpRig : public Rig {
 public:
  FullWarpRig(GeglBuffer *input, Fmt fmt, const WarpShape &w)
      : Rig(input, w.image, fmt, "custom:morvane"), shape_(w) {}
  void prepare() override {
    gegl_node_set(node_, "params-json", next_full_warp_text(shape_).c_str(), nullptr);
  }

 private:
  WarpShape shape_;
};

// gegl:npd. Its first render builds the model (a lattice of squares over the
// opaque image) and only copies the input; the host then adds control points
// to the model, which the op reads back through its "model" property, and
// moves them. Each later render runs the ARAP iterations from the previous
// state and draws the model.
class NpdRig : public Rig {
 public:
  NpdRig(GeglBuffer *input, const GeglRectangle &rect, Fmt fmt, GeglSamplerType sampler)
      : Rig(input, rect, fmt, "gegl:npd"), scale_(float(rect.width) / 3000.0f) {
    gegl_node_set(node_, "square-size", int(std::lround(200.0f * scale_)), "rigidity",
                  kNpdRigidity, "sampler-type", sampler, nullptr);
    ok_ = start();
  }
  bool ok() const { return ok_; }

  void prepare() override {
    step_ += 1;
    drag(0.001f * float(step_ % 1000));
  }

  // Moves the dragged control point to its drag target plus offset.
  void drag(float offset) {
    NPDControlPoint *cp = control_point(kMoved);
    cp->point.x = base_x_ + float(kDragX) * scale_ + offset;
    cp->point.y = base_y_ - 40.25f * scale_;
  }

 private:
  static constexpr int kMoved = 2;

  NPDControlPoint *control_point(int index) {
    return &g_array_index(model_->control_points, NPDControlPoint, index);
  }

  bool start() {
    render_kept();
    gpointer model = nullptr;
    gegl_node_get(node_, "model", &model, nullptr);
    model_ = static_cast<NPDModel *>(model);
    if (!model_) return false;
    const float points[][2] = {{200, 200}, {2800, 200}, {1500, 1000}, {2800, 1800}};
    for (const auto &p : points) {
      NPDPoint coord{};
      coord.x = p[0] * scale_;
      coord.y = p[1] * scale_;
      npd_add_control_point(model_, &coord);
    }
    if (model_->control_points->len != 4) return false;
    base_x_ = control_point(kMoved)->point.x;
    base_y_ = control_point(kMoved)->point.y;
    drag(0.0f);
    return true;
  }

  float scale_;
  NPDModel *model_ = nullptr;  // owned by the operation
  float base_x_ = 0.0f, base_y_ = 0.0f;
  long step_ = 0;
  bool ok_ = false;
};

// ---------------------------------------------------------------------------
// Everything the cases share, made on first use (a process that runs one case
// holds only what that one needs) and released before gegl_exit. Rigs are
// declared last so that they go first.
class Fixtures {
 public:
  GeglBuffer *input(const GeglRectangle &r, Fmt f) {
    BufferPtr &b = inputs_[{r.width, int(f)}];
    if (!b) b = make_image(r, f);
    return b.get();
  }
  GeglBuffer *coordinate_map(const GeglRectangle &r) {
    BufferPtr &b = maps_[r.width];
    if (!b) b = make_coordinate_map(r);
    return b.get();
  }
  // Memory of the storage format, its pages already touched.
  guchar *dest(const GeglRectangle &r, Fmt f) {
    std::vector<guchar> &d = dests_[{r.width, int(f)}];
    if (d.empty()) d.assign(image_bytes(r, f), 0);
    return d.data();
  }
  // The input's bytes in memory.
  const std::vector<guchar> &bytes(const GeglRectangle &r, Fmt f) {
    std::vector<guchar> &b = bytes_[{r.width, int(f)}];
    if (b.empty()) {
      b.assign(image_bytes(r, f), 0);
      gegl_buffer_get(input(r, f), &r, 1.0, babl_of(f), b.data(), GEGL_AUTO_ROWSTRIDE,
                      GEGL_ABYSS_NONE);
    }
    return b;
  }
  Rig *rig(const std::string &key, const std::function<std::unique_ptr<Rig>()> &make) {
    std::unique_ptr<Rig> &r = rigs_[key];
    if (!r) r = make();
    return r.get();
  }

 private:
  using Key = std::pair<int, int>;  // image width, format
  std::map<Key, BufferPtr> inputs_;
  std::map<int, BufferPtr> maps_;
  std::map<Key, std::vector<guchar>> dests_, bytes_;
  std::map<std::string, std::unique_ptr<Rig>> rigs_;
};
std::unique_ptr<Fixtures> g_fix;

// ---------------------------------------------------------------------------
// Cases

// One timed measurement without a graph; seconds.
using Floor = std::function<double()>;
// The case's rig, made on first use; nullptr if it cannot be set up.
using RigMaker = std::function<Rig *()>;

struct Case {
  std::string name;  // "render_only/u8/t1"
  int threads = 1;
  int rounds = 1;
  bool morvane = false;  // checked with MV_DEBUG
  RigMaker rig;          // or
  Floor floor;
};

// One run: the untimed preparation, then the timed part; its seconds, or a
// negative value if the case could not run.
double run_case(const Case &c) {
  set_threads(c.threads);
  if (c.floor) return c.floor();
  Rig *r = c.rig();
  if (!r) return -1.0;
  r->prepare();
  return r->timed_render();
}

struct Config {
  Fmt fmt;
  int threads;
};

std::string case_name(const std::string &kind, const Config &c) {
  return kind + "/" + tag(c.fmt) + "/t" + std::to_string(c.threads);
}

std::vector<Config> configs() {
  std::vector<Config> out = {{Fmt::U8, 1}, {Fmt::Float, 1}};
  if (g_settings.default_threads != 1) {
    out.push_back({Fmt::U8, g_settings.default_threads});
    out.push_back({Fmt::Float, g_settings.default_threads});
  }
  return out;
}

using RigFactory = std::function<std::unique_ptr<Rig>()>;

// The rig stored under key, made by make on first use.
RigMaker lazy(const std::string &key, RigFactory make) {
  return [key, make]() { return g_fix->rig(key, make); };
}

RigMaker npd_maker(const std::string &key, const GeglRectangle &r, Fmt f,
                   GeglSamplerType sampler) {
  return [key, r, f, sampler]() -> Rig * {
    Rig *rig = g_fix->rig(key, [&] {
      return std::make_unique<NpdRig>(g_fix->input(r, f), r, f, sampler);
    });
    return static_cast<NpdRig *>(rig)->ok() ? rig : nullptr;
  };
}

// Floors: what any render of the image costs at least.
Floor buffer_get_floor(const GeglRectangle &r, Fmt f) {
  return [r, f] {
    GeglBuffer *in = g_fix->input(r, f);
    guchar *dest = g_fix->dest(r, f);
    const Clock::time_point t0 = Clock::now();
    gegl_buffer_get(in, &r, 1.0, babl_of(f), dest, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    benchmark::ClobberMemory();
    return seconds_since(t0);
  };
}

Floor buffer_set_fresh_floor(const GeglRectangle &r, Fmt f) {
  return [r, f] {
    const std::vector<guchar> &src = g_fix->bytes(r, f);
    BufferPtr out(gegl_buffer_new(&r, babl_of(f)));
    const Clock::time_point t0 = Clock::now();
    gegl_buffer_set(out.get(), &r, 0, babl_of(f), src.data(), GEGL_AUTO_ROWSTRIDE);
    const double s = seconds_since(t0);
    out.reset();
    return s;
  };
}

Floor memcpy_floor(const GeglRectangle &r, Fmt f) {
  return [r, f] {
    const std::vector<guchar> &src = g_fix->bytes(r, f);
    guchar *dest = g_fix->dest(r, f);
    const Clock::time_point t0 = Clock::now();
    std::memcpy(dest, src.data(), src.size());
    benchmark::ClobberMemory();
    return seconds_since(t0);
  };
}

// Appends the cases of one configuration to a round's list.
class CaseList {
 public:
  CaseList(std::vector<Case> &out, const Config &c) : out_(out), c_(c) {}
  void rig(const std::string &kind, RigMaker m, bool morvane = false) {
    out_.push_back(Case{case_name(kind, c_), c_.threads, g_settings.rounds, morvane,
                        std::move(m), {}});
  }
  void floor(const std::string &kind, Floor fl) {
    out_.push_back(Case{case_name(kind, c_), c_.threads, g_settings.rounds, false, {},
                        std::move(fl)});
  }
  // The key of a rig shared by both thread counts.
  std::string key(const std::string &kind) const { return kind + "/" + tag(c_.fmt); }

 private:
  std::vector<Case> &out_;
  Config c_;
};

void add_large_cases(std::vector<Case> &out, const Config &c) {
  const GeglRectangle r = kLarge;
  const Fmt f = c.fmt;
  CaseList list(out, c);
  list.rig("render_only", lazy(list.key("render_only"), [f] {
             return std::make_unique<RenderOnlyRig>(g_fix->input(kLarge, f), f, kLargeWarp);
           }), true);
  list.rig("full_warp", lazy(list.key("full_warp"), [f] {
             return std::make_unique<FullWarpRig>(g_fix->input(kLarge, f), f, kLargeWarp);
           }), true);
  list.rig("map_absolute", lazy(list.key("map_absolute"), [r, f] {
             return std::make_unique<MapAbsoluteRig>(g_fix->input(r, f), g_fix->coordinate_map(r),
                                                     r, f, GEGL_SAMPLER_NEAREST);
           }));
  list.rig("invert_linear", lazy(list.key("invert_linear"), [r, f] {
             return std::make_unique<Rig>(g_fix->input(r, f), r, f, "gegl:invert-linear");
           }));
  list.rig("npd_nearest", npd_maker(list.key("npd_nearest"), r, f, GEGL_SAMPLER_NEAREST));
  list.rig("graph_nop", lazy(list.key("graph_nop"), [r, f] {
             return std::make_unique<Rig>(g_fix->input(r, f), r, f, "gegl:nop");
           }));
  list.floor("buffer_get", buffer_get_floor(r, f));
  list.floor("buffer_set_fresh", buffer_set_fresh_floor(r, f));
  list.floor("memcpy", memcpy_floor(r, f));
}

void add_small_cases(std::vector<Case> &out, const Config &c) {
  const GeglRectangle r = kSmall;
  const Fmt f = c.fmt;
  CaseList list(out, c);
  const auto render_only = [&](const char *kind, const WarpShape &w) {
    list.rig(kind, lazy(list.key(kind), [f, w] {
               return std::make_unique<RenderOnlyRig>(g_fix->input(w.image, f), f, w);
             }), true);
  };
  const auto map_absolute = [&](const char *kind, GeglSamplerType s) {
    list.rig(kind, lazy(list.key(kind), [r, f, s] {
               return std::make_unique<MapAbsoluteRig>(g_fix->input(r, f),
                                                       g_fix->coordinate_map(r), r, f, s);
             }));
  };
  render_only("render_only_linear", kLinearWarp);
  render_only("render_only_cubic", kCubicWarp);
  map_absolute("map_absolute_linear", GEGL_SAMPLER_LINEAR);
  map_absolute("map_absolute_cubic", GEGL_SAMPLER_CUBIC);
  list.rig("full_warp_cubic", lazy(list.key("full_warp_cubic"), [f] {
             return std::make_unique<FullWarpRig>(g_fix->input(kSmall, f), f, kCubicWarp);
           }), true);
}

bool wanted(const std::string &name) {
  return !g_settings.only || g_regex_match(g_settings.only.get(), name.c_str(), GRegexMatchFlags(0),
                                           nullptr);
}

// Every case in round order: the large image's cases configuration by
// configuration, then the small image's, then gegl:npd with cubic sampling.
std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const Config &c : configs()) add_large_cases(out, c);
  for (const Config &c : configs()) add_small_cases(out, c);
  const Config npd{Fmt::Float, g_settings.default_threads};
  out.push_back(Case{case_name("npd_cubic", npd), npd.threads,
                     std::min(g_settings.rounds, g_settings.npd_cubic_rounds), false,
                     npd_maker("npd_cubic/float", kSmall, Fmt::Float, GEGL_SAMPLER_CUBIC), {}});
  std::vector<Case> kept;
  for (Case &c : out)
    if (wanted(c.name)) kept.push_back(std::move(c));
  return kept;
}

std::vector<Case> g_cases;

void bm_run(benchmark::State &state, const Case *c) {
  for (auto _ : state) {
    const double s = run_case(*c);
    if (s < 0) {
      state.SkipWithError("the case's graph could not be set up (gegl:npd gave no model?)");
      break;
    }
    state.SetIterationTime(s);
  }
  if (g_settings.rss_mode) state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void register_rounds() {
  int most = 0;
  for (const Case &c : g_cases) most = std::max(most, c.rounds);
  for (int round = 1; round <= most; ++round)
    for (const Case &c : g_cases) {
      if (round > c.rounds) continue;
      const std::string name = c.name + "/round:" + std::to_string(round);
      const Case *cp = &c;
      benchmark::RegisterBenchmark(name.c_str(), [cp](benchmark::State &st) { bm_run(st, cp); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseManualTime();
    }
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

// Records one check in the benchmark context and on standard error.
bool report_check(const std::string &name, bool ok, const std::string &detail) {
  const std::string line = detail + (ok ? ": ok" : ": FAILED");
  benchmark::AddCustomContext("check " + name, line);
  std::fprintf(stderr, "check %-28s %s\n", name.c_str(), line.c_str());
  return ok;
}

bool is_full_warp(const Case &c) { return c.name.rfind("full_warp", 0) == 0; }

// Every timed render-only blit calls the process function and builds
// nothing; every timed full-warp blit builds once. On one thread each blit
// is exactly one call. The untimed preparations are counted apart: a
// render-only preparation that builds shows that the module's cache did not
// keep this text while the cases between its runs rendered theirs.
bool check_warp_case(const Case &c) {
  set_threads(c.threads);
  Rig *rig = c.rig();
  if (!rig) return report_check(c.name, false, "the graph could not be set up");
  DebugCounts prep, timed;
  for (int i = 0; i < kCheckRuns; ++i) {
    prep += count_debug_lines([&] { rig->prepare(); });
    timed += count_debug_lines([&] { rig->timed_render(); });
  }
  const int want_builds = is_full_warp(c) ? kCheckRuns : 0;
  const bool calls_ok = c.threads == 1 ? timed.process_calls == kCheckRuns
                                       : timed.process_calls >= kCheckRuns;
  std::string detail = std::to_string(kCheckRuns) + " timed blits: " +
                       std::to_string(timed.process_calls) + " process calls, " +
                       std::to_string(timed.builds) + " lattice builds";
  if (!is_full_warp(c))
    detail += "; the untimed one-pixel blits before them built " + std::to_string(prep.builds) +
              " of " + std::to_string(kCheckRuns);
  return report_check(c.name, calls_ok && timed.builds == want_builds, detail);
}

bool same_pixels(GeglBuffer *a, GeglBuffer *b, const GeglRectangle &r, Fmt f) {
  std::vector<guchar> pa(image_bytes(r, f)), pb(image_bytes(r, f));
  gegl_buffer_get(a, &r, 1.0, babl_of(f), pa.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  gegl_buffer_get(b, &r, 1.0, babl_of(f), pb.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  return pa == pb;
}

// gegl:npd renders afresh: moving the control point changes the output.
bool check_npd(const Case &c) {
  set_threads(c.threads);
  auto *rig = static_cast<NpdRig *>(c.rig());
  if (!rig) return report_check(c.name, false, "no model");
  rig->prepare();
  const BufferPtr before = rig->render_kept();
  rig->drag(25.0f);
  const BufferPtr after = rig->render_kept();
  const bool changed = !same_pixels(before.get(), after.get(), rig->rect(), rig->fmt());
  return report_check(c.name, changed,
                      changed ? "output changed after a control point move"
                              : "output unchanged after a control point move");
}

// The module's cases in round order, then gegl:npd with nearest sampling on
// one configuration (its cubic renders take seconds and share the code).
bool run_checks() {
  bool ok = true;
  const Case *npd = nullptr;
  for (const Case &c : g_cases) {
    if (c.morvane) ok = check_warp_case(c) && ok;
    if (!npd && c.name.rfind("npd_nearest/", 0) == 0) npd = &c;
  }
  if (npd) ok = check_npd(*npd) && ok;
  return ok;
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

bool read_settings() {
  g_settings.rounds = positive_env("MV_BENCH_ROUNDS", 5);
  g_settings.npd_cubic_rounds = positive_env("MV_BENCH_NPD_CUBIC_ROUNDS", 3);
  const char *rss = std::getenv("MV_BENCH_RSS");
  g_settings.rss_mode = rss && *rss && std::strcmp(rss, "0") != 0;
  if (g_settings.rss_mode) g_settings.rounds = g_settings.npd_cubic_rounds = 2;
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
  for (const char *op : {"custom:morvane", "gegl:map-absolute", "gegl:npd", "gegl:nop",
                         "gegl:invert-linear"}) {
    if (!gegl_has_operation(op)) {
      std::fprintf(stderr, "%s not found under GEGL_PATH=%s\n", op, path.c_str());
      return false;
    }
  }
  return true;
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
  benchmark::AddCustomContext("images", size_tag(kLarge) + " (nearest), " + size_tag(kSmall) +
                                            " (linear, cubic); each run blits into a new "
                                            "GeglBuffer of the storage format");
  benchmark::AddCustomContext("text_large", warp_text(kLargeWarp, kDragX));
  benchmark::AddCustomContext("text_small", warp_text(kCubicWarp, kDragX));
  benchmark::AddCustomContext("mode", g_settings.rss_mode ? "rss (one case per process)"
                                                          : "timing");
}

}  // namespace

int main(int argc, char **argv) {
  if (!read_settings()) return 1;
  const std::string babl_state = babl_cache_state();
  std::fprintf(stderr, "babl cache: %s\n", babl_state.c_str());
  if (!start_gegl()) return 1;
  g_fix = std::make_unique<Fixtures>();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_cases = all_cases();
  register_rounds();
  add_context(babl_state);
  int status = 0;
  if (!g_settings.rss_mode) {
    if (!warm_up() || !run_checks()) status = 1;
  }
  if (status == 0) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_cases.clear();
  g_fix.reset();
  gegl_exit();
  return status;
}
