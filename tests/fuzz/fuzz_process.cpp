// SPDX-License-Identifier: LGPL-3.0-or-later
// fuzz_process.cpp: the operation's rendering on tiny images with a fuzzed
// parameter text, in two modes.
//
// Graph mode runs the real filter: the operation type is registered in this
// process from the module's own (instrumented) objects through its
// gegl_module_register entry point, and each input builds
// gegl:buffer-source -> custom:morvane and blits a region at scale 1, 1/2 or
// 1/4 (mip levels 0 to 2), so the process function, the lattice cache and
// its lock, the vertex sources, the solve and the band renderer all run as a
// host would drive them.
//
// Direct mode scans the text as the process function does and renders the
// region at mip level 0 to 3 in one of several pixel formats three ways: the
// reference renderer, the fast renderer on the lattice that build_lattice
// gives, and render_request through the cache (twice: a build, then a hit).
// All must agree byte for byte, and the first two also in their triangle
// counters.
//
// Input layout: four configuration bytes, then the parameter text (up to the
// first NUL).
//   byte 0: bit 0 mode (0 graph, 1 direct); bits 3-5 output format (direct
//           mode); bit 6 odd finite alpha values in the input (zeros,
//           negative, above 1, 1e30); bit 7 non-finite ones too (NaN, +-inf)
//   byte 1: image width 1 + (b & 7), height 1 + ((b >> 3) & 7)
//   byte 2: region: whole image, inner part, reaching past every edge, or
//           empty (direct mode; a single pixel in graph mode)
//   byte 3: bits 0-1 mip level (0..2 graph, 0..3 direct); bits 2-4 the input
//           buffer's format
//
// Inputs whose lattice has more than 1024 cells are skipped (and kept out of
// the corpus): the scanner allows up to 256 x 256 cells, whose solve takes
// about a second under the sanitizers and would bring the fuzzer down to a
// handful of executions per second, while every code path is reached with
// small lattices already.
//
// The process gets a private temporary directory (set before GLib first asks
// for it) holding two vertex files, for the tokens "fz" (4 x 4 cells) and
// "fzodd" (2 x 3 cells with NaN and infinite positions), and a plug-in
// folder that GEGL_PATH names alone: links to the two GEGL plug-ins that the
// graphs need (gegl:buffer-source, gegl:nop). So no installed copy of the
// module is loaded, start-up stays short, and no other plug-in's libraries
// (image codecs, linear algebra) leave their own allocations behind at exit.
#include "fuzz_input.h"
#include "cache/lattice_cache.h"
#include "morvane.h"
#include "request/params_scan.h"
#include "render/tri_render.h"

#include <gegl-plugin.h>
#include <gegl.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#ifndef GEGL_PLUGINSDIR
#error "GEGL_PLUGINSDIR must name GEGL's own plug-in directory"
#endif

extern "C" gboolean gegl_module_register(GTypeModule *module);

namespace {

using mvfuzz::Exact;

constexpr int32_t kMaxFuzzCells = 1024;

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
using BufferPtr = std::unique_ptr<GeglBuffer, GObjectUnref>;
using NodePtr = std::unique_ptr<GeglNode, GObjectUnref>;

const char *const kInputFormats[] = {"RGBA float",    "R'G'B'A u8", "Y' u8",     "YA float",
                                     "R'G'B'A float", "RaGaBaA float", "RGBA half", "Y float"};
const char *const kOutputFormats[] = {"RGBA float", "R'G'B'A u8", "RGBA u16", "YA float",
                                      "Y float",    "RaGaBaA float", "Y u8", "RGBA double"};

const char *const kPlugins[] = {"gegl-core.so", "gegl-common.so"};

std::string g_tmp_dir;
std::string g_plugin_dir;
std::vector<std::string> g_files;

void remove_temp_files() {
  for (const std::string &f : g_files) std::remove(f.c_str());
  rmdir(g_plugin_dir.c_str());
  rmdir(g_tmp_dir.c_str());
}

void make_plugin_dir() {
  g_plugin_dir = g_tmp_dir + "/plug-ins";
  if (mkdir(g_plugin_dir.c_str(), 0700) != 0) {
    std::perror("fuzz_process: plug-in folder");
    std::abort();
  }
  for (const char *name : kPlugins) {
    const std::string target = std::string(GEGL_PLUGINSDIR) + "/" + name;
    const std::string link = g_plugin_dir + "/" + name;
    if (symlink(target.c_str(), link.c_str()) != 0) {
      std::perror("fuzz_process: plug-in link");
      std::abort();
    }
    g_files.push_back(link);
  }
}

// A type module that is always loaded: the operation type lives as long as
// the process.
gboolean always_loaded(GTypeModule *) { return TRUE; }
void never_unloaded(GTypeModule *) {}
void fuzz_module_class_init(gpointer klass, gpointer) {
  G_TYPE_MODULE_CLASS(klass)->load = always_loaded;
  G_TYPE_MODULE_CLASS(klass)->unload = never_unloaded;
}

void register_operation() {
  const GTypeInfo info = {sizeof(GTypeModuleClass), nullptr, nullptr, fuzz_module_class_init,
                          nullptr, nullptr, sizeof(GTypeModule), 0, nullptr, nullptr};
  const GType type =
      g_type_register_static(G_TYPE_TYPE_MODULE, "MvFuzzTypeModule", &info, GTypeFlags(0));
  auto *module = G_TYPE_MODULE(g_object_new(type, nullptr));
  if (!g_type_module_use(module) || !gegl_module_register(module) ||
      !gegl_has_operation("custom:morvane")) {
    std::fprintf(stderr, "fuzz_process: custom:morvane could not be registered\n");
    std::abort();
  }
}

// Written by the module's own writer, as a host would.
void write_vertex_file(const char *token, int32_t cols, int32_t rows,
                       const std::vector<float> &xy) {
  const int result =
      mv_write_vertex_file(token, cols, rows, xy.data(), int32_t(xy.size() / 2));
  if (result != 0) {
    std::fprintf(stderr, "fuzz_process: vertex file %s: %s\n", token, g_strerror(-result));
    std::abort();
  }
  g_files.push_back(g_tmp_dir + "/morvane-verts-" + token + ".bin");
}

void write_vertex_files() {
  std::vector<float> wave;
  for (int r = 0; r <= 4; ++r)
    for (int c = 0; c <= 4; ++c) {
      wave.push_back(float(c) * 7.0f / 4.0f + 0.7f * std::sin(float(r)));
      wave.push_back(float(r) * 5.0f / 4.0f - 0.6f * std::cos(float(c)));
    }
  write_vertex_file("fz", 4, 4, wave);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> odd;
  for (int k = 0; k < 12; ++k) {
    odd.push_back(k == 4 ? nan : float(k % 3) * 3.5f);
    odd.push_back(k == 7 ? -inf : float(k / 3) * 1.7f);
  }
  write_vertex_file("fzodd", 2, 3, odd);
}

void make_private_tmp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/morvane-fuzz-op-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_tmp_dir = templ;
  setenv("TMPDIR", g_tmp_dir.c_str(), 1);
  std::atexit(remove_temp_files);
}

// ---------------------------------------------------------------------------

struct Config {
  bool direct;
  const char *input_format;
  const char *output_format;
  bool odd_alpha, non_finite_alpha;
  int32_t width, height;
  int region;
  int level;
};

Config decode_config(const uint8_t *c) {
  Config k;
  k.direct = (c[0] & 1) != 0;
  k.input_format = kInputFormats[(c[3] >> 2) & 7];
  k.output_format = kOutputFormats[(c[0] >> 3) & 7];
  k.odd_alpha = (c[0] & 0x40) != 0;
  k.non_finite_alpha = (c[0] & 0x80) != 0;
  k.width = 1 + (c[1] & 7);
  k.height = 1 + ((c[1] >> 3) & 7);
  k.region = c[2] % 4;
  k.level = k.direct ? (c[3] & 3) : (c[3] & 3) % 3;
  return k;
}

// Distinct colours; alpha 1, or a cycle of values that the coverage rule has
// to sort out.
float input_alpha(const Config &k, int x, int y) {
  const float odd[] = {1.0f, 0.0f, 0.5f, -0.5f, 1.5f, 0.25f, -0.0f, 1e30f};
  const float non_finite[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
  const int i = x + 3 * y;
  if (k.non_finite_alpha && i % 3 == 1) return non_finite[(i / 3) % 3];
  return k.odd_alpha ? odd[i % 8] : 1.0f;
}

BufferPtr make_input(const Config &k) {
  const GeglRectangle r = {0, 0, k.width, k.height};
  std::vector<float> px(std::size_t(k.width) * std::size_t(k.height) * 4);
  for (int y = 0; y < k.height; ++y)
    for (int x = 0; x < k.width; ++x) {
      float *p = &px[(std::size_t(y) * std::size_t(k.width) + std::size_t(x)) * 4];
      p[0] = float(x) / 8.0f;
      p[1] = float(y) / 8.0f;
      p[2] = float((x * 5 + y * 3) % 7) / 6.0f;
      p[3] = input_alpha(k, x, y);
    }
  BufferPtr b(gegl_buffer_new(&r, babl_format(k.input_format)));
  gegl_buffer_set(b.get(), &r, 0, babl_format("RGBA float"), px.data(), GEGL_AUTO_ROWSTRIDE);
  return b;
}

// The region in pixels of a level whose image is w x h there.
GeglRectangle region(int mode, int32_t w, int32_t h) {
  switch (mode) {
    case 0: return {0, 0, w, h};
    case 1: return {w / 3, h / 3, w - w / 3 - w / 4, h - h / 3 - h / 4};
    case 2: return {-2, -3, w + 5, h + 4};
    default: return {1, 1, w, 0};
  }
}

int32_t at_level(int32_t v, int level) { return (v + (1 << level) - 1) >> level; }

void run_graph(const Config &k, GeglBuffer *input, const char *text) {
  g_object_set(gegl_config(), "mipmap-rendering", gboolean(k.level > 0), nullptr);
  NodePtr root(gegl_node_new());
  GeglNode *source = gegl_node_new_child(root.get(), "operation", "gegl:buffer-source", "buffer",
                                         input, nullptr);
  GeglNode *op = gegl_node_new_child(root.get(), "operation", "custom:morvane", "params-json",
                                     text, nullptr);
  gegl_node_link(source, op);
  GeglRectangle rect = region(k.region, at_level(k.width, k.level), at_level(k.height, k.level));
  if (rect.height == 0) rect = {0, 0, 1, 1};
  if (rect.width <= 0 || rect.height <= 0) return;
  const Babl *fmt = babl_format("RGBA float");
  Exact<unsigned char> out(std::size_t(rect.width) * std::size_t(rect.height) * 16);
  gegl_node_blit(op, 1.0 / double(1 << k.level), &rect, fmt, out.p, GEGL_AUTO_ROWSTRIDE,
                 GEGL_BLIT_DEFAULT);
}

// ---------------------------------------------------------------------------

struct Counts {
  long v[5];
  bool operator==(const Counts &o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

Counts read_counts() {
  const mv::TriCounters &c = mv::tri_counters();
  return {{long(c.draw.load()), long(c.degenerate.load()), long(c.extreme_scale.load()), long(c.singular.load()),
           long(c.outside_band.load())}};
}

using Renderer = void (*)(const mv::SourceView &, GeglBuffer *, const GeglRectangle &,
                          const mv::FormatInfo &, const mv::LatticeView &);

struct Rendered {
  std::vector<unsigned char> bytes;
  Counts counts;
};

BufferPtr new_output(const mv::FormatInfo &fmt) {
  const GeglRectangle big = {-64, -64, 256, 256};
  return BufferPtr(gegl_buffer_new(&big, fmt.format));
}

std::vector<unsigned char> read_region(GeglBuffer *out, const GeglRectangle &roi,
                                       const mv::FormatInfo &fmt, int level) {
  std::vector<unsigned char> bytes(std::size_t(fmt.bpp) * std::size_t(roi.width) *
                                   std::size_t(std::max(roi.height, 0)));
  if (roi.height > 0)
    gegl_buffer_get(out, &roi, 1.0 / double(1 << level), fmt.format, bytes.data(),
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  return bytes;
}

Rendered render_with(Renderer fn, GeglBuffer *input, const GeglRectangle &roi,
                     const mv::FormatInfo &fmt, const mv::LatticeView &lattice, int level) {
  BufferPtr out = new_output(fmt);
  mv::tri_counters().reset();
  fn(mv::SourceView{input, level}, out.get(), roi, fmt, lattice);
  Rendered r{{}, read_counts()};
  r.bytes = read_region(out.get(), roi, fmt, level);
  return r;
}

// Names the first byte where the fast renderer and the reference differ.
void report_difference(const std::vector<unsigned char> &ref, const std::vector<unsigned char> &fast,
                       const GeglRectangle &roi, const mv::FormatInfo &fmt) {
  for (std::size_t i = 0; i < ref.size() && i < fast.size(); ++i) {
    if (ref[i] == fast[i]) continue;
    const std::size_t px = i / std::size_t(fmt.bpp);
    std::fprintf(stderr, "pixel (%d, %d) byte %zu of %s: reference %u, fast %u\n",
                 roi.x + int(px % std::size_t(roi.width)), roi.y + int(px / std::size_t(roi.width)),
                 i % std::size_t(fmt.bpp), babl_get_name(fmt.format), ref[i], fast[i]);
    return;
  }
}

void scale_to_level(std::size_t n, float *v, double s) {
  for (std::size_t k = 0; k < n; ++k) v[k] = float(double(v[k]) * s);
}

void run_direct(const Config &k, GeglBuffer *input, const char *text) {
  const mv::Request req = mv::read_request(text, k.width, k.height, k.level);
  const auto n = std::size_t(req.p.nverts);
  Exact<float> x(n), y(n);
  const int src = mv::build_lattice(req, x.p, y.p);
  MVFUZZ_CHECK(src >= 0 && src <= 2);
  const double s = 1.0 / std::ldexp(1.0, k.level);
  scale_to_level(n, x.p, s);
  scale_to_level(n, y.p, s);
  const mv::LatticeView lattice{req.p.cols, req.p.rows, x.p, y.p,
                                float(double(float(req.p.orig_width)) * s),
                                float(double(float(req.p.orig_height)) * s),
                                float(double(float(req.p.orig_x)) * s),
                                float(double(float(req.p.orig_y)) * s)};
  const mv::FormatInfo fmt = mv::analyse_format(babl_format(k.output_format));
  const GeglRectangle roi =
      region(k.region, at_level(k.width, k.level), at_level(k.height, k.level));

  const Rendered ref = render_with(&mv::render_bands_reference, input, roi, fmt, lattice, k.level);
  const Rendered fast = render_with(&mv::render_bands, input, roi, fmt, lattice, k.level);
  MVFUZZ_CHECK(ref.counts == fast.counts);
  report_difference(ref.bytes, fast.bytes, roi, fmt);
  MVFUZZ_CHECK(ref.bytes == fast.bytes);

  // The first call builds the cache entry (unless the previous input left
  // the same one), the second one renders from it.
  for (int round = 0; round < 2; ++round) {
    BufferPtr out = new_output(fmt);
    mv::render_request(req, input, out.get(), roi, fmt);
    MVFUZZ_CHECK(read_region(out.get(), roi, fmt, k.level) == fast.bytes);
  }
}

// GEGL opens every plug-in once to query it, closes it and opens it again
// when an operation of it is used. gegl-common.so pulls in libgomp, whose
// load-time allocation is lost when libgomp is unloaded with the plug-in; the
// leak checker then reports it at exit, from a library that no longer exists,
// so without a stack to suppress it by. Kept loaded, the block stays
// reachable.
void keep_openmp_loaded() {
  if (!dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE)) {
    std::fprintf(stderr, "fuzz_process: %s\n", dlerror());
    std::abort();
  }
}

// Nearly every fuzzed text earns a warning about itself; they would only
// slow the fuzzer and fill its log. fuzz_params_check checks them.
void drop_message(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  keep_openmp_loaded();
  make_private_tmp_dir();
  write_vertex_files();
  make_plugin_dir();
  setenv("GEGL_PATH", g_plugin_dir.c_str(), 1);
  unsetenv("MV_DEBUG");
  g_log_set_handler("morvane", G_LOG_LEVEL_MASK, drop_message, nullptr);
  gegl_init(nullptr, nullptr);
  g_object_set(gegl_config(), "threads", 1, nullptr);
  if (std::strcmp(g_get_tmp_dir(), g_tmp_dir.c_str()) != 0) {
    std::fprintf(stderr, "fuzz_process: GLib fixed its temporary directory too early\n");
    std::abort();
  }
  register_operation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 4) return -1;
  const Config k = decode_config(data);
  const auto *body = data + 4;
  const std::size_t body_size = size - 4;
  const auto *nul = static_cast<const uint8_t *>(std::memchr(body, 0, body_size));
  const std::size_t len = nul ? std::size_t(nul - body) : body_size;
  Exact<char> text(len + 1);
  std::memcpy(text.p, body, len);
  text.p[len] = '\0';

  const mv::ScalarParams p = mv::scan_scalars(text.p, k.width, k.height);
  if (int64_t(p.cols) * p.rows > kMaxFuzzCells) return -1;

  BufferPtr input = make_input(k);
  if (k.direct)
    run_direct(k, input.get(), text.p);
  else
    run_graph(k, input.get(), text.p);
  return 0;
}
