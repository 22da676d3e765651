// SPDX-License-Identifier: LGPL-3.0-or-later
// render_cases.cpp: what the render benchmark measures. custom:morvane
// rendered through real GEGL graphs beside GEGL's own operations on the same
// images, stored as "R'G'B'A u8" or "RGBA float", on one GEGL thread and on
// GEGL's default thread count; render_harness.cpp times them.
//
// 3000 x 2000, nearest sampling:
//   render_only    custom:morvane, 15 x 15 lattice, four pins, the same text
//                  every run: the module's lattice cache answers, only the
//                  render is timed.
//   full_warp      the same with a text never used before every run: solve
//                  and render. Both set their text before every run, untimed,
//                  and swap places in every even round.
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
// Growth of the resident size (MV_BENCH_GROWTH=1 only), 3000 x 2000 "RGBA
// float" on GEGL's thread count:
//   growth_nearest_15x15, growth_nearest_256x256, growth_cubic_15x15,
//   growth_cubic_256x256: custom:morvane given the lattice's positions in
//                  verts_flat (no solve), with nearest or cubic sampling.
//
// gegl:npd is checked by its output changing when its control point moves.
#include "render_harness.h"

extern "C" {
#include <npd/npd.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace bench {
namespace {

constexpr GeglRectangle kLarge = {0, 0, 3000, 2000};  // nearest sampling
constexpr GeglRectangle kSmall = {0, 0, 1500, 1000};  // interpolating samplers
constexpr int kStripRows = 64;
constexpr int kNpdRigidity = 30;

const Babl *coordinate_format() { return babl_format_n(babl_type("float"), 2); }
std::string size_tag(const GeglRectangle &r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height);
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

// Handed-over positions: a lattice of cells x cells over the image, each
// vertex moved by a smooth field of a few pixels, in verts_flat. The
// operation renders them without a solve.
std::string verts_text(const GeglRectangle &image, int cells, const char *sampler) {
  std::string text = "{\"cols\": " + std::to_string(cells) +
                     ", \"rows\": " + std::to_string(cells) +
                     ", \"orig_width\": " + std::to_string(image.width) +
                     ", \"orig_height\": " + std::to_string(image.height);
  if (sampler) text += std::string(", \"sampler\": \"") + sampler + "\"";
  text += ", \"verts_flat\": [";
  for (int r = 0; r <= cells; ++r)
    for (int c = 0; c <= cells; ++c) {
      const double x = double(c) * image.width / cells, y = double(r) * image.height / cells;
      if (r || c) text += ", ";
      text += number("%.3f", x + 6.0 * std::sin(y * 0.0047)) + ", " +
              number("%.3f", y + 4.0 * std::sin(x * 0.0031));
    }
  return text + "]}";
}

// ---------------------------------------------------------------------------
// Rigs: a graph and what changes between its runs.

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

// custom:morvane with a text set before every run, untimed.
class WarpRig : public Rig {
 public:
  WarpRig(GeglBuffer *input, const GeglRectangle &rect, Fmt fmt)
      : Rig(input, rect, fmt, "custom:morvane") {}

 protected:
  void set_text(const std::string &text) {
    gegl_node_set(node_, "params-json", text.c_str(), nullptr);
  }
};

// The same text every run. The module keeps the lattices of recent texts in
// a cache, so every timed blit after the first is a cache hit (the check
// round proves it); setting the text again costs what a full warp's new
// text costs.
class RenderOnlyRig : public WarpRig {
 public:
  RenderOnlyRig(GeglBuffer *input, const GeglRectangle &rect, Fmt fmt, std::string text)
      : WarpRig(input, rect, fmt), text_(std::move(text)) {
    set_text(text_);
  }
  void prepare() override { set_text(text_); }

 private:
  std::string text_;
};

// A new text every run: the timed blit solves and renders.
class FullWarpRig : public WarpRig {
 public:
  FullWarpRig(GeglBuffer *input, Fmt fmt, const WarpShape &w)
      : WarpRig(input, w.image, fmt), shape_(w) {}
  void prepare() override { set_text(next_full_warp_text(shape_)); }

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


// Appends the cases of one configuration to a round's list.
class CaseList {
 public:
  CaseList(std::vector<Case> &out, const Config &c) : out_(out), c_(c) {}
  Case &rig(const std::string &kind, RigMaker m, Builds builds = Builds::Unchecked) {
    out_.push_back(Case{case_name(kind, c_), c_.threads, g_settings.rounds, builds, false, false,
                        std::move(m), {}});
    return out_.back();
  }
  void floor(const std::string &kind, Floor fl) {
    out_.push_back(Case{case_name(kind, c_), c_.threads, g_settings.rounds, Builds::Unchecked,
                        false, false, {}, std::move(fl)});
  }
  // The key of a rig shared by both thread counts.
  std::string key(const std::string &kind) const { return kind + "/" + tag(c_.fmt); }
  Fmt fmt() const { return c_.fmt; }

 private:
  std::vector<Case> &out_;
  Config c_;
};

// A render-only case of the warp w.
void add_render_only(CaseList &list, const char *kind, const WarpShape &w) {
  const Fmt f = list.fmt();
  list.rig(kind, lazy(list.key(kind), [f, w] {
             return std::make_unique<RenderOnlyRig>(g_fix->input(w.image, f), w.image, f,
                                                    warp_text(w, kDragX));
           }), Builds::None);
}

void add_full_warp(CaseList &list, const char *kind, const WarpShape &w) {
  const Fmt f = list.fmt();
  list.rig(kind, lazy(list.key(kind), [f, w] {
             return std::make_unique<FullWarpRig>(g_fix->input(w.image, f), f, w);
           }), Builds::OnePerBlit);
}

void add_map_absolute(CaseList &list, const char *kind, const GeglRectangle &r,
                      GeglSamplerType s) {
  const Fmt f = list.fmt();
  list.rig(kind, lazy(list.key(kind), [r, f, s] {
             return std::make_unique<MapAbsoluteRig>(g_fix->input(r, f), g_fix->coordinate_map(r),
                                                     r, f, s);
           }));
}

// A plain buffer-source -> operation graph.
void add_plain(CaseList &list, const char *kind, const GeglRectangle &r, const char *operation) {
  const Fmt f = list.fmt();
  list.rig(kind, lazy(list.key(kind), [r, f, operation] {
             return std::make_unique<Rig>(g_fix->input(r, f), r, f, operation);
           }));
}

void add_large_cases(std::vector<Case> &out, const Config &c) {
  const GeglRectangle r = kLarge;
  const Fmt f = c.fmt;
  CaseList list(out, c);
  add_render_only(list, "render_only", kLargeWarp);
  out.back().alternates = true;
  add_full_warp(list, "full_warp", kLargeWarp);
  out.back().alternates = true;
  add_map_absolute(list, "map_absolute", r, GEGL_SAMPLER_NEAREST);
  add_plain(list, "invert_linear", r, "gegl:invert-linear");
  list.rig("npd_nearest", npd_maker(list.key("npd_nearest"), r, f, GEGL_SAMPLER_NEAREST));
  add_plain(list, "graph_nop", r, "gegl:nop");
  list.floor("buffer_get", buffer_get_floor(r, f));
  list.floor("buffer_set_fresh", buffer_set_fresh_floor(r, f));
  list.floor("memcpy", memcpy_floor(r, f));
}

void add_small_cases(std::vector<Case> &out, const Config &c) {
  CaseList list(out, c);
  add_render_only(list, "render_only_linear", kLinearWarp);
  add_render_only(list, "render_only_cubic", kCubicWarp);
  add_map_absolute(list, "map_absolute_linear", kSmall, GEGL_SAMPLER_LINEAR);
  add_map_absolute(list, "map_absolute_cubic", kSmall, GEGL_SAMPLER_CUBIC);
  add_full_warp(list, "full_warp_cubic", kCubicWarp);
}

// The lattices and samplers of the growth cases.
void add_growth_cases(std::vector<Case> &out, const Config &c) {
  CaseList list(out, c);
  for (const char *sampler : {"nearest", "cubic"})
    for (int cells : {15, 256}) {
      const std::string kind = std::string("growth_") + sampler + "_" + std::to_string(cells) +
                               "x" + std::to_string(cells);
      // nearest is the operation's default: its key is left out.
      const char *key = std::strcmp(sampler, "nearest") == 0 ? nullptr : sampler;
      list.rig(kind, lazy(list.key(kind), [cells, key] {
                 return std::make_unique<RenderOnlyRig>(g_fix->input(kLarge, Fmt::Float), kLarge,
                                                        Fmt::Float,
                                                        verts_text(kLarge, cells, key));
               })).growth = true;
    }
}

}  // namespace

void make_fixtures() { g_fix = std::make_unique<Fixtures>(); }
void release_fixtures() { g_fix.reset(); }

// Every case in round order: the large image's cases configuration by
// configuration, then the small image's, then gegl:npd with cubic sampling,
// then the growth cases.
std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const Config &c : configs()) add_large_cases(out, c);
  for (const Config &c : configs()) add_small_cases(out, c);
  const Config all_threads_float{Fmt::Float, g_settings.default_threads};
  out.push_back(Case{case_name("npd_cubic", all_threads_float), all_threads_float.threads,
                     std::min(g_settings.rounds, g_settings.npd_cubic_rounds), Builds::Unchecked,
                     false, false,
                     npd_maker("npd_cubic/float", kSmall, Fmt::Float, GEGL_SAMPLER_CUBIC), {}});
  add_growth_cases(out, all_threads_float);
  return out;
}

// gegl:npd with nearest sampling on one configuration (its cubic renders
// take seconds and share the code).
bool check_other_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases)
    if (c.name.rfind("npd_nearest/", 0) == 0) return check_npd(c);
  return true;
}

void add_cases_context() {
  benchmark::AddCustomContext("images", size_tag(kLarge) + " (nearest), " + size_tag(kSmall) +
                                            " (linear, cubic); each run blits into a new "
                                            "GeglBuffer of the storage format");
  benchmark::AddCustomContext("text_large", warp_text(kLargeWarp, kDragX));
  benchmark::AddCustomContext("text_small", warp_text(kCubicWarp, kDragX));
  benchmark::AddCustomContext("growth_texts",
                              "{\"cols\": N, \"rows\": N, \"orig_width\": 3000, \"orig_height\": "
                              "2000, [\"sampler\": \"cubic\",] \"verts_flat\": [...]} with N 15 "
                              "or 256, every vertex moved by up to 6 px");
}

std::vector<const char *> operations_used() {
  return {"custom:morvane", "gegl:map-absolute", "gegl:npd", "gegl:nop", "gegl:invert-linear"};
}

}  // namespace bench
