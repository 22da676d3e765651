// SPDX-License-Identifier: LGPL-3.0-or-later
// Tests of custom:morvane as GEGL runs it: the built module is loaded from
// GEGL_PATH and driven through real graphs (gegl:buffer-source ->
// custom:morvane), the gegl command line tool, GEGL's worker threads and
// mip-level rendering. Nothing of the module is linked in.
//
// Every lattice build leaves one "[mv-op] " line when MV_DEBUG is set; the
// tests count those lines to see builds and cache hits. The lattice cache is
// shared by the whole process and keyed by what determines a lattice, so
// every test that counts builds makes its lattices new with fresh_key(): a
// vertex token without a file, which is part of the key and changes nothing
// else. Texts that only need to differ carry an extra "tag" key, which the
// operation ignores.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "arap_grid.h"
#include "gegl_fixture.h"

#ifndef MORVANE_RENDER_LEVEL
#error "MORVANE_RENDER_LEVEL must name the render_level helper"
#endif

namespace mvtest {
namespace {

// ---------------------------------------------------------------------------
// Helpers

// Compares two images of 4-channel pixels, w pixels per row, and names the
// first pixel that differs.
template <class T>
::testing::AssertionResult same_pixels(const std::vector<T> &got, const std::vector<T> &want,
                                       int w) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  std::size_t bad = 0, first = 0;
  for (std::size_t i = 0; i < got.size(); i += 4) {
    if (std::memcmp(&got[i], &want[i], 4 * sizeof(T)) != 0) {
      if (bad++ == 0) first = i / 4;
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  ::testing::AssertionResult out = ::testing::AssertionFailure();
  out << bad << " pixels differ; first at (" << first % std::size_t(w) << ", "
      << first / std::size_t(w) << "): got";
  for (int k = 0; k < 4; ++k) out << " " << double(got[first * 4 + k]);
  out << ", want";
  for (int k = 0; k < 4; ++k) out << " " << double(want[first * 4 + k]);
  return out;
}

// The float pattern moved by (sx, sy) pixels; uncovered pixels all zero.
std::vector<float> shifted_pattern(int w, int h, int sx, int sy) {
  std::vector<float> out(std::size_t(w) * h * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x - sx >= 0 && x - sx < w && y - sy >= 0 && y - sy < h)
        pattern_pixel(x - sx, y - sy, &out[(std::size_t(y) * w + x) * 4]);
  return out;
}

const float *pixel_at(const std::vector<float> &img, int w, int x, int y) {
  return &img[(std::size_t(y) * w + x) * 4];
}

GeglRectangle rect_of(int w, int h) { return GeglRectangle{0, 0, w, h}; }

// gegl:checkerboard, an input without bounds, into custom:morvane with text.
struct UnboundedGraph {
  NodePtr root{gegl_node_new()};
  GeglNode *board = nullptr, *op = nullptr;
  explicit UnboundedGraph(const char *text) {
    board = gegl_node_new_child(root.get(), "operation", "gegl:checkerboard", "x", 7, "y", 5, nullptr);
    op = gegl_node_new_child(root.get(), "operation", "custom:morvane", "params-json", text, nullptr);
    gegl_node_link(board, op);
  }
};

// The one "[mv-op] " line of a build: its vert_src, nverts, cols and rows.
struct BuildLine {
  int vert_src = -1, nverts = -1, cols = -1, rows = -1;
};
::testing::AssertionResult one_build(const std::vector<std::string> &lines, BuildLine &out) {
  const auto builds = with_prefix(lines, "[mv-op] ");
  if (builds.size() != 1)
    return ::testing::AssertionFailure() << builds.size() << " \"[mv-op] \" lines";
  if (std::sscanf(builds[0].c_str(), "[mv-op] vert_src=%d nverts=%d cols=%d rows=%d", &out.vert_src,
                  &out.nverts, &out.cols, &out.rows) != 4)
    return ::testing::AssertionFailure() << "unreadable: " << builds[0];
  return ::testing::AssertionSuccess();
}

std::vector<std::string> prefixes_of(const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const std::string &l : lines) out.push_back(l.substr(0, l.find(' ') + 1));
  return out;
}

std::string lattice_text(int cols, int rows, const std::string &more) {
  return "{\"cols\": " + std::to_string(cols) + ", \"rows\": " + std::to_string(rows) +
         (more.empty() ? "" : ", " + more) + "}";
}

// A key that gives a text a lattice of its own without changing its picture.
std::string fresh_key() {
  static std::atomic<int> n{0};
  return "\"verts_token\": \"fresh-" + std::to_string(++n) + "\"";
}

// Renders the float pattern of w x h at level through the module in a new
// process (tests/render_level.cpp) with this process's GEGL_PATH: what a
// lattice built there from nothing renders.
std::vector<uint8_t> render_in_fresh_process(const std::string &text, int level, int w, int h) {
  const std::string out = private_tmp_dir() + "/fresh-render.bin";
  const std::string lv = std::to_string(level), ws = std::to_string(w), hs = std::to_string(h);
  const char *argv[] = {MORVANE_RENDER_LEVEL, text.c_str(), lv.c_str(), ws.c_str(), hs.c_str(),
                        out.c_str(), nullptr};
  gint status = -1;
  GError *error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                    nullptr, nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << "cannot run render_level: " << error->message;
    g_error_free(error);
    return {};
  }
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "render_level failed: " << status;
  gchar *bytes = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(out.c_str(), &bytes, &len, nullptr)) return {};
  std::vector<uint8_t> v(bytes, bytes + len);
  g_free(bytes);
  unlink(out.c_str());
  return v;
}

// Runs fn in another thread; false when it has not finished within limit.
bool finishes_within(std::chrono::seconds limit, const std::function<void()> &fn,
                     const std::function<void()> &unblock) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  unblock();
  done.wait();
  return false;
}

// ---------------------------------------------------------------------------
// Registration and class

TEST(OperationClass, KeysAsRegistered) {
  struct Key {
    const char *key, *value;
  };
  const Key keys[] = {
      {"name", "custom:morvane"},
      {"title", "Morvane (ARAP)"},
      {"categories", "deform"},
      {"description", "ARAP-based morvane (inverse mapped triangles, transparent holes)"},
  };
  for (const Key &k : keys) {
    SCOPED_TRACE(k.key);
    const char *v = gegl_operation_get_key("custom:morvane", k.key);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, k.value);
  }
}

TEST(OperationClass, ParamsJsonProperty) {
  GParamSpec *pspec = gegl_operation_find_property("custom:morvane", "params-json");
  ASSERT_NE(pspec, nullptr);
  ASSERT_TRUE(G_IS_PARAM_SPEC_STRING(pspec));
  EXPECT_STREQ(G_PARAM_SPEC_STRING(pspec)->default_value, "{}");
  EXPECT_STREQ(g_param_spec_get_nick(pspec), "params-json");
  EXPECT_STREQ(g_param_spec_get_blurb(pspec), "JSON encoded morvane parameters");
  EXPECT_EQ(int(pspec->flags), G_PARAM_READABLE | G_PARAM_WRITABLE | G_PARAM_STATIC_NAME |
                                  G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB);
  guint n = 0;
  g_autofree GParamSpec **all = gegl_operation_list_properties("custom:morvane", &n);
  ASSERT_EQ(n, 1u) << "params-json is the only property";
  EXPECT_EQ(all[0], pspec);
}

TEST(OperationClass, FreshNodeAndNullText) {
  const int w = 120, h = 80;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  WarpGraph g = make_warp_graph(in.get(), "{}");
  NodePtr fresh(gegl_node_new());
  GeglNode *op = gegl_node_new_child(fresh.get(), "operation", "custom:morvane", nullptr);
  g_autofree gchar *text = nullptr;
  gegl_node_get(op, "params-json", &text, nullptr);
  EXPECT_STREQ(text, "{}");

  const std::vector<float> braces = blit_floats(g.op, rect_of(w, h));
  gegl_node_set(g.op, "params-json", nullptr, nullptr);
  g_autofree gchar *after_null = nullptr;
  gegl_node_get(g.op, "params-json", &after_null, nullptr);
  EXPECT_STREQ(after_null, "{}");

  // The null text is the text "{}": the entry the first render built serves.
  WarpGraph null_graph = make_warp_graph(in.get(), "{}");
  gegl_node_set(null_graph.op, "params-json", nullptr, nullptr);
  DiagnosticCapture diag;
  const std::vector<float> from_null = blit_floats(null_graph.op, rect_of(w, h));
  EXPECT_TRUE(with_prefix(diag.lines(), "[mv-op] ").empty());
  EXPECT_TRUE(same_pixels(from_null, braces, w));
  EXPECT_TRUE(same_pixels(from_null, pattern_floats(w, h), w));
}

// The gegl command line tool as host: it loads the module from GEGL_PATH.
class CommandLineHost : public ::testing::Test {
 protected:
  void SetUp() override {
    gegl_path_ = g_find_program_in_path("gegl");
    ASSERT_NE(gegl_path_, nullptr) << "the gegl tool (Debian package gegl) is not installed";
  }
  void TearDown() override { g_free(gegl_path_); }

  // Runs gegl with args in the temporary directory; returns its exit status.
  int run(const std::vector<std::string> &args, std::string &out_text) {
    std::vector<const char *> argv = {"timeout", "120", gegl_path_};
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gchar **env = g_get_environ();
#ifdef MORVANE_SANITIZED
    // The tool is not instrumented: the sanitizer runtimes the module needs
    // have to be loaded first.
    env = g_environ_setenv(env, "LD_PRELOAD", MORVANE_SANITIZER_PRELOAD, TRUE);
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
#endif
    g_autofree gchar *out = nullptr;
    g_autofree gchar *err = nullptr;
    gint status = -1;
    GError *error = nullptr;
    const gboolean ok =
        g_spawn_sync(private_tmp_dir().c_str(), const_cast<gchar **>(argv.data()), env,
                     G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error);
    g_strfreev(env);
    if (!ok) {
      ADD_FAILURE() << "cannot run gegl: " << error->message;
      g_error_free(error);
      return -1;
    }
    out_text = std::string(out ? out : "") + (err ? err : "");
    return g_spawn_check_wait_status(status, nullptr) ? 0 : status;
  }

  gchar *gegl_path_ = nullptr;
};

TEST_F(CommandLineHost, InfoListsTheOperation) {
  std::string text;
  ASSERT_EQ(run({"--info", "custom:morvane"}, text), 0) << text;
  EXPECT_NE(text.find("custom:morvane"), std::string::npos) << text;
  EXPECT_NE(text.find("Morvane (ARAP)"), std::string::npos) << text;
  EXPECT_NE(text.find("params-json"), std::string::npos) << text;
}

void save_png(GeglBuffer *buffer, const std::string &path) {
  NodePtr root(gegl_node_new());
  GeglNode *src =
      gegl_node_new_child(root.get(), "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
  GeglNode *save = gegl_node_new_child(root.get(), "operation", "gegl:png-save", "path",
                                       path.c_str(), "bitdepth", 8, nullptr);
  gegl_node_link(src, save);
  gegl_node_process(save);
}

std::vector<uint8_t> load_png_bytes(const std::string &path, const GeglRectangle &rect) {
  NodePtr root(gegl_node_new());
  GeglNode *load =
      gegl_node_new_child(root.get(), "operation", "gegl:png-load", "path", path.c_str(), nullptr);
  const GeglRectangle box = gegl_node_get_bounding_box(load);
  EXPECT_EQ(box.width, rect.width);
  EXPECT_EQ(box.height, rect.height);
  return blit(load, rect, kRgbaU8);
}

TEST_F(CommandLineHost, WarpsAPngLikeTheInProcessGraph) {
  const int w = 200, h = 100;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaU8);
  const std::string in_png = private_tmp_dir() + "/cli-in.png";
  const std::string out_png = private_tmp_dir() + "/cli-out.png";
  save_png(in.get(), in_png);
  // The chain parser reads a value that starts with '{' as key frames, so the
  // text starts with a space (which is part of the text).
  const std::string params =
      " {\"cols\": 10, \"rows\": 5, \"pin_edge\": 1, \"pins_flat\": [100, 50, 24, 12]}";
  std::string log;
  ASSERT_EQ(run({in_png, "-o", out_png, "--", "custom:morvane", "params-json=" + params}, log), 0)
      << log;
  const std::vector<uint8_t> from_tool = load_png_bytes(out_png, rect_of(w, h));
  const std::vector<uint8_t> in_process = render(in.get(), params.c_str(), rect_of(w, h), kRgbaU8);
  EXPECT_TRUE(same_pixels(from_tool, in_process, w));
  EXPECT_FALSE(same_pixels(from_tool, pattern_bytes(w, h), w)) << "the pin moved nothing";
}

// The README's composition: the warp of a rectangle drawn over the image
// (gegl:over draws its aux over its input), so that the picture outside the
// rectangle stays.
TEST_F(CommandLineHost, WarpOfARectangleComposedOverTheImage) {
  const int w = 200, h = 100;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaU8);
  const std::string in_png = private_tmp_dir() + "/over-in.png";
  const std::string out_png = private_tmp_dir() + "/over-out.png";
  save_png(in.get(), in_png);
  const std::string params =
      " {\"cols\": 6, \"rows\": 4, \"orig_x\": 50, \"orig_y\": 20, \"orig_width\": 100,"
      " \"orig_height\": 60, \"pin_edge\": 1, \"pins_flat\": [100, 50, 10, -6]}";
  std::string log;
  ASSERT_EQ(run({in_png, "-o", out_png, "--", "id=in", "gegl:over", "aux=[", "ref=in",
                 "custom:morvane", "params-json=" + params, "]"},
                log),
            0)
      << log;
  const std::vector<uint8_t> from_tool = load_png_bytes(out_png, rect_of(w, h));
  const std::vector<uint8_t> warp = render(in.get(), params.c_str(), rect_of(w, h), kRgbaU8);
  std::vector<uint8_t> want = pattern_bytes(w, h);
  for (std::size_t i = 0; i < want.size(); i += 4) {
    ASSERT_TRUE(warp[i + 3] == 0 || warp[i + 3] == 255) << "a partly covered pixel";
    if (warp[i + 3] == 255) std::copy_n(&warp[i], 4, &want[i]);
  }
  EXPECT_TRUE(same_pixels(from_tool, want, w));
  EXPECT_FALSE(same_pixels(from_tool, pattern_bytes(w, h), w)) << "the pin moved nothing";
}

// ---------------------------------------------------------------------------
// Identity

TEST(Identity, UndeformedLatticeReproducesTheInput) {
  const int w = 180, h = 130;
  const char *const texts[] = {
      "{}",
      "{\"cols\": 7, \"rows\": 5, \"tag\": \"identity\"}",
      "{\"cols\": 1, \"rows\": 1, \"pins_flat\": [], \"tag\": \"identity\"}",
      "{\"cols\": 9, \"rows\": 4, \"pin_edge\": 1, \"tag\": \"identity\"}",
  };
  for (const char *format : {kRgbaFloat, kRgbaU8}) {
    BufferPtr in = make_pattern_buffer(w, h, format);
    std::vector<uint8_t> want(std::size_t(w) * h *
                              babl_format_get_bytes_per_pixel(babl_format(format)));
    gegl_buffer_get(in.get(), nullptr, 1.0, babl_format(format), want.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    for (const char *text : texts) {
      SCOPED_TRACE(std::string(format) + " " + text);
      EXPECT_TRUE(render(in.get(), text, rect_of(w, h), format) == want);
    }
  }
}

TEST(Identity, PixelsOutsideASmallerLatticeAreZero) {
  const int w = 200, h = 100, ow = 120, oh = 70;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const std::string text = "{\"orig_width\": 120, \"orig_height\": 70}";
  const std::vector<float> out = render_floats(in.get(), text.c_str(), rect_of(w, h));
  std::vector<float> want(out.size(), 0.0f);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) pattern_pixel(x, y, &want[(std::size_t(y) * w + x) * 4]);
  EXPECT_TRUE(same_pixels(out, want, w));
}

// ---------------------------------------------------------------------------
// A pinned warp

// 12 x 8 cells of 20 x 20 over 240 x 160. The pin grabbed at (121, 79) snaps
// to the vertex resting at (120, 80) and sends it to
// (120 - 121) + (121 + 14) = 134, (80 - 79) + (79 - 9) = 71.
constexpr int kPinW = 240, kPinH = 160;
const char kPinText[] =
    "{\"cols\": 12, \"rows\": 8, \"pin_edge\": 1, \"pins_flat\": [121, 79, 14, -9]}";

TEST(PinnedWarp, ContentFollowsThePin) {
  BufferPtr in = make_pattern_buffer(kPinW, kPinH, kRgbaFloat);
  const std::vector<float> out = render_floats(in.get(), kPinText, rect_of(kPinW, kPinH));
  const SourcePos moved = decode(pixel_at(out, kPinW, 134, 71));
  SCOPED_TRACE("output (134, 71) shows input (" + std::to_string(moved.x) + ", " +
               std::to_string(moved.y) + ")");
  EXPECT_NEAR(moved.x, 120, 1);
  EXPECT_NEAR(moved.y, 80, 1);
  // Where the vertex rested, other content arrived.
  const SourcePos left = decode(pixel_at(out, kPinW, 120, 80));
  EXPECT_GT(std::abs(left.x - 120) + std::abs(left.y - 80), 5);
  // The border is held: the corners show themselves.
  for (const SourcePos c : {SourcePos{0, 0}, SourcePos{kPinW - 1, 0}, SourcePos{0, kPinH - 1},
                            SourcePos{kPinW - 1, kPinH - 1}}) {
    const SourcePos got = decode(pixel_at(out, kPinW, c.x, c.y));
    EXPECT_EQ(got.x, c.x);
    EXPECT_EQ(got.y, c.y);
  }
}

TEST(PinnedWarp, SameBytesWithOneAndWithEightThreads) {
  const int w = 640, h = 480;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const char text[] =
      "{\"cols\": 16, \"rows\": 12, \"pins_flat\": [320, 240, 40, -30, 100, 100, -20, 10],"
      " \"pin_rot\": [0.3], \"tag\": \"threads\"}";
  std::vector<uint8_t> threaded;
  {
    ScopedThreads threads(8);
    DiagnosticCapture diag;
    threaded = render(in.get(), text, rect_of(w, h));
    EXPECT_GT(with_prefix(diag.lines(), "[morvane] ").size(), 1u) << "GEGL did not split the work";
  }
  ScopedThreads threads(1);
  const std::vector<uint8_t> single = render(in.get(), text, rect_of(w, h));
  EXPECT_TRUE(single == threaded);
}

// A threaded request is cut into pieces of one tile row (each a call with
// its own header) instead of GEGL's full-height strips: the same bytes as
// one call, on a region that starts inside a tile, and at level 1, where the
// pieces follow the level's tiles.
TEST(PinnedWarp, SamplersRenderTheSameInTilePieces) {
  const int w = 640, h = 480;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaU8);
  ScopedMipmapRendering mip(true);
  for (const char *sampler : {"nearest", "linear", "cubic", "nohalo"})
    for (const double scale : {1.0, 0.5}) {
      SCOPED_TRACE(std::string(sampler) + (scale < 1.0 ? " at level 1" : ""));
      const std::string text = std::string("{\"cols\": 16, \"rows\": 12, \"pins_flat\": [320, 240, 40, -30],") +
                               " \"sampler\": \"" + sampler + "\"}";
      const GeglRectangle region = {3, 5, int(517 * scale), int(389 * scale)};
      std::vector<uint8_t> threaded;
      {
        ScopedThreads threads(8);
        DiagnosticCapture diag;
        threaded = render(in.get(), text.c_str(), region, kRgbaFloat, scale);
        const std::vector<std::string> headers = with_prefix(diag.lines(), "[morvane] ");
        EXPECT_GT(headers.size(), 1u) << "not cut into pieces";
        for (const std::string &l : headers) {
          int pw = 0, ph = 0;
          ASSERT_EQ(std::sscanf(l.c_str() + l.find("roi="), "roi=%dx%d", &pw, &ph), 2) << l;
          EXPECT_LT(ph, region.height) << "a full-height strip: " << l;
        }
      }
      ScopedThreads threads(1);
      EXPECT_TRUE(render(in.get(), text.c_str(), region, kRgbaFloat, scale) == threaded);
    }
}

// Over an input without bounds nearest takes the region of each call as the
// lattice's default extent, so a threaded request keeps GEGL's strips, each
// the request's full height.
TEST(PinnedWarp, NearestOverAnUnboundedInputKeepsGeglsStrips) {
  const UnboundedGraph g("{\"pins_flat\": [300, 200, 20, 10], \"tag\": \"strips\"}");
  const GeglRectangle rect = rect_of(640, 480);
  ScopedThreads threads(8);
  DiagnosticCapture diag;
  blit_floats(g.op, rect);
  const std::vector<std::string> headers = with_prefix(diag.lines(), "[morvane] ");
  EXPECT_GT(headers.size(), 1u) << "GEGL did not split the work";
  for (const std::string &l : headers) {
    int pw = 0, ph = 0;
    ASSERT_EQ(std::sscanf(l.c_str() + l.find("roi="), "roi=%dx%d", &pw, &ph), 2) << l;
    EXPECT_EQ(ph, rect.height) << "not a strip of GEGL's: " << l;
  }
}

// ---------------------------------------------------------------------------
// Diagnostic lines

// Independent count of what the band rendering reports for an undeformed
// cols x rows lattice over an image h rows high, rendered in one call: a
// triangle is drawn in a band of 64 rows when its row span
// [floor(top), ceil(bottom)] meets the band, else it misses the band.
TriCounts expected_rest_counts(int cols, int rows, int h) {
  TriCounts c{0, 0, 0, 0, 0};
  for (int top = 0; top < h; top += 64) {
    const int last = std::min(top + 64, h) - 1;
    for (int r = 0; r < rows; ++r) {
      const float y0 = (float(r) * float(h)) / float(rows);
      const float y1 = (float(r + 1) * float(h)) / float(rows);
      const bool meets = int(std::floor(y0)) <= last && int(std::ceil(y1)) >= top;
      (meets ? c.draw : c.bbox) += 2 * cols;
    }
  }
  return c;
}

TEST(Diagnostics, HeaderAndCountersOfAnUndeformedRequest) {
  BufferPtr in = make_pattern_buffer(200, 100, kRgbaFloat);
  DiagnosticCapture diag;
  render(in.get(), "{}", rect_of(200, 100));
  const std::vector<std::string> lines = diag.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "[morvane] pins=0 nrot=0 nsc=0 ncw=0 roi=200x100 level=0");
  TriCounts got{};
  ASSERT_TRUE(parse_tri_counts(lines.back(), got)) << lines.back();
  const TriCounts want = expected_rest_counts(15, 15, 100);
  EXPECT_EQ(got.sum(), 900);
  EXPECT_EQ(got.draw, want.draw);
  EXPECT_EQ(got.bbox, want.bbox);
  EXPECT_EQ(got.det + got.sc + got.mdet, 0);
}

TEST(Diagnostics, SolveThenCacheHit) {
  BufferPtr in = make_pattern_buffer(200, 100, kRgbaFloat);
  // Pin 0 has a rotation: a soft pin. Pin 1 has neither rotation nor a scale
  // other than 1: a hard pin. Three mask values do not fit 6 x 4 cells.
  const std::string text =
      "{\"cols\": 6, \"rows\": 4, \"pins_flat\": [50, 50, 10, 0, 150, 40, -5, 5],"
      " \"pin_rot\": [0.5], \"pin_scale\": [1, 1], \"mask_flat\": [1, 2, 3], " +
      fresh_key() + "}";
  {
    DiagnosticCapture diag;
    render(in.get(), text.c_str(), rect_of(200, 100));
    const std::vector<std::string> lines = diag.lines();
    ASSERT_EQ(prefixes_of(lines),
              (std::vector<std::string>{"[morvane] ", "[arap] ", "[mv-op] ", "[mv-c-tri] "}));
    EXPECT_EQ(lines[0], "[morvane] pins=2 nrot=1 nsc=2 ncw=3 roi=200x100 level=0");
    EXPECT_EQ(lines[1].rfind("[arap] npin=1 nsim=1 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" pin_edge=0 warm=0 "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "[mv-op] vert_src=0 nverts=35 cols=6 rows=4");
    TriCounts c{};
    ASSERT_TRUE(parse_tri_counts(lines[3], c));
    EXPECT_EQ(c.sum(), 2 * 6 * 4 * 2) << "two bands";
  }
  DiagnosticCapture diag;
  render(in.get(), text.c_str(), rect_of(200, 100));
  EXPECT_EQ(prefixes_of(diag.lines()), (std::vector<std::string>{"[morvane] ", "[mv-c-tri] "}));
}

// Which pins reach the solver as soft pins (rotation or scale) and which as
// hard pins, as the solver's line counts them.
TEST(Diagnostics, PinKinds) {
  BufferPtr in = make_pattern_buffer(200, 100, kRgbaFloat);
  struct Case {
    const char *extra;
    const char *arap_prefix;
  };
  const Case cases[] = {
      {"\"pin_rot\": [0.5]", "[arap] npin=1 nsim=1 "},
      {"\"pin_rot\": [0.5], \"rotate_on\": 0", "[arap] npin=2 nsim=0 "},
      {"\"pin_rot\": [0.5], \"pin_scale\": [1, 1.5]", "[arap] npin=0 nsim=2 "},
      {"\"pin_rot\": [-0, 0], \"pin_scale\": [1, 1]", "[arap] npin=2 nsim=0 "},
      {"\"pin_rot\": [nan]", "[arap] npin=1 nsim=1 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extra);
    const std::string text = lattice_text(
        6, 4,
        "\"pins_flat\": [50, 50, 10, 0, 150, 40, -5, 5], " + fresh_key() + ", " + c.extra);
    DiagnosticCapture diag;
    render(in.get(), text.c_str(), rect_of(200, 100));
    const std::vector<std::string> arap = with_prefix(diag.lines(), "[arap] ");
    ASSERT_EQ(arap.size(), 1u);
    EXPECT_EQ(arap[0].rfind(c.arap_prefix, 0), 0u) << arap[0];
  }
}

// ---------------------------------------------------------------------------
// The lattice cache

// Renders text at level (scale 1/2^level) over in, w x h at level 0, and
// returns the pixels and how many lattices the request built.
struct LevelRender {
  std::vector<uint8_t> bytes;
  std::size_t builds = 0;
};
LevelRender render_counting(GeglBuffer *in, const std::string &text, int level, int w, int h) {
  DiagnosticCapture diag;
  LevelRender r;
  r.bytes = render(in, text.c_str(), rect_of(w >> level, h >> level), kRgbaFloat,
                   1.0 / double(1 << level));
  const std::vector<std::string> lines = diag.lines();
  r.builds = with_prefix(lines, "[mv-op] ").size();
  const std::string tag = " level=" + std::to_string(level);
  EXPECT_FALSE(lines.empty() || lines[0].find(tag) == std::string::npos) << "not at" << tag;
  return r;
}

// One text at levels 0, 1, 2, 0, 1 solves once; every level renders what a
// process that never saw another level renders.
TEST(LatticeCache, LevelsComeFromOneBuild) {
  const int w = 256, h = 192;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const std::string text = lattice_text(
      10, 7,
      "\"pins_flat\": [128, 96, 23.7, -17.3, 40, 150, 9, 5], \"pin_rot\": [0.35],"
      " \"pin_scale\": [1.15], \"pin_edge\": 1, " + fresh_key());
  ScopedMipmapRendering mip(true);
  std::size_t builds = 0;
  const int levels[] = {0, 1, 2, 0, 1};
  for (std::size_t i = 0; i < std::size(levels); ++i) {
    SCOPED_TRACE("request " + std::to_string(i) + " at level " + std::to_string(levels[i]));
    const LevelRender r = render_counting(in.get(), text, levels[i], w, h);
    builds += r.builds;
    EXPECT_EQ(r.builds, i == 0 ? 1u : 0u);
    EXPECT_TRUE(r.bytes == render_in_fresh_process(text, levels[i], w, h));
  }
  EXPECT_EQ(builds, 1u);
}

// Two texts (two nodes of a graph, or two documents) rendered in turn, at
// two levels, keep their entries: two builds in all.
TEST(LatticeCache, TwoTextsInTurnBuildTwice) {
  const int w = 160, h = 96;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const std::string a = lattice_text(6, 4, "\"pins_flat\": [80, 48, 6, 4], " + fresh_key());
  const std::string b = lattice_text(6, 4, "\"pins_flat\": [80, 48, -6, 4], " + fresh_key());
  ScopedMipmapRendering mip(true);
  std::size_t builds = 0;
  std::vector<uint8_t> first_a, first_b;
  for (int round = 0; round < 3; ++round) {
    for (const std::string *text : {&a, &b}) {
      const LevelRender r = render_counting(in.get(), *text, round % 2, w, h);
      builds += r.builds;
      if (round == 0) (text == &a ? first_a : first_b) = r.bytes;
      if (round == 2) {
        EXPECT_TRUE(r.bytes == (text == &a ? first_a : first_b));
      }
    }
  }
  EXPECT_EQ(builds, 2u);
  EXPECT_FALSE(first_a == first_b);
}

// Texts that read the same lattice share its entry: white space, the order
// of the keys, keys the lattice does not depend on, defaults written out,
// values the scanner ignores. Any lattice key that reads differently builds.
TEST(LatticeCache, EntryIsSharedByTextsThatReadTheSameLattice) {
  const int w = 160, h = 96;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const std::string key = fresh_key();
  const std::string base =
      "{\"cols\": 6, \"rows\": 4, \"pins_flat\": [50, 40, 8, -5], \"pin_rot\": [0.2], " + key + "}";
  const LevelRender first = render_counting(in.get(), base, 0, w, h);
  ASSERT_EQ(first.builds, 1u);
  const std::string same[] = {
      "{\n  \"cols\":6,\t\"rows\" :  4 , \"pins_flat\":[50,40,8,-5],\n"
      "  \"pin_rot\": [0.2],\n  " + key +
          "\n}",
      "{" + key + ", \"pin_rot\": [0.2], \"pins_flat\": [50, 40, 8, -5], \"rows\": 4, \"cols\": 6}",
      "{\"cols\": 6, \"rows\": 4, \"pins_flat\": [50, 40, 8, -5], \"pin_rot\": [0.2], " + key +
          ", \"note\": \"a key of the host's\", \"sampler\": \"nearest\"}",
      "{\"cols\": 6.0, \"rows\": 4, \"pins_flat\": [50, 40, 8, -5, 77, 78], \"pin_rot\": [2e-1],"
      " \"pin_edge\": 0, \"rotate_on\": 1, \"orig_x\": 0, \"orig_y\": 0, \"orig_width\": 160, " +
          key + "}",
  };
  for (const std::string &text : same) {
    SCOPED_TRACE(text);
    const LevelRender r = render_counting(in.get(), text, 0, w, h);
    EXPECT_EQ(r.builds, 0u);
    EXPECT_TRUE(r.bytes == first.bytes);
  }
  const std::string other[] = {
      "{\"cols\": 6, \"rows\": 4, \"pins_flat\": [50, 40, 8, -4], \"pin_rot\": [0.2], " + key + "}",
      "{\"cols\": 6, \"rows\": 4, \"pins_flat\": [50, 40, 8, -5], \"pin_rot\": [0.2], " + key +
          ", \"orig_width\": 150}",
      "{\"cols\": 6, \"rows\": 4, \"pins_flat\": [50, 40, 8, -5], \"pin_rot\": [0.2], " + key +
          ", \"rotate_on\": 0}",
  };
  for (const std::string &text : other) {
    SCOPED_TRACE(text);
    EXPECT_EQ(render_counting(in.get(), text, 0, w, h).builds, 1u);
  }
}

// The cache keeps 16 entries (README, Threads and caching); a 17th evicts the
// one used longest ago, and only that one.
TEST(LatticeCache, LeastRecentlyUsedEntryLeavesFirst) {
  constexpr int kBound = 16;
  const int w = 48, h = 32;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  std::vector<std::string> texts;
  for (int i = 0; i <= kBound; ++i) texts.push_back(lattice_text(3, 2, fresh_key()));
  const auto builds_of = [&](int i) { return render_counting(in.get(), texts[i], 0, w, h).builds; };
  for (int i = 0; i < kBound; ++i) EXPECT_EQ(builds_of(i), 1u) << "text " << i;
  EXPECT_EQ(builds_of(0), 0u) << "16 entries fit";
  EXPECT_EQ(builds_of(kBound), 1u);  // evicts text 1, the least recently used
  EXPECT_EQ(builds_of(0), 0u);
  for (int i = 2; i <= kBound; ++i) EXPECT_EQ(builds_of(i), 0u) << "text " << i;
  EXPECT_EQ(builds_of(1), 1u) << "text 1 was evicted";
  EXPECT_EQ(builds_of(2), 0u) << "text 0 left now, not text 2";
  EXPECT_EQ(builds_of(0), 1u);
}

// The default lattice extent is the input's size, and part of the cache
// key: one text over two image sizes builds twice, and both reproduce.
TEST(LatticeCache, DefaultExtentFollowsTheImage) {
  const std::string text = lattice_text(5, 3, fresh_key());
  for (const auto &size : {std::pair<int, int>{200, 100}, std::pair<int, int>{130, 170}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    BufferPtr in = make_pattern_buffer(size.first, size.second, kRgbaFloat);
    DiagnosticCapture diag;
    const std::vector<float> out =
        render_floats(in.get(), text.c_str(), rect_of(size.first, size.second));
    EXPECT_EQ(with_prefix(diag.lines(), "[mv-op] ").size(), 1u);
    EXPECT_TRUE(same_pixels(out, pattern_floats(size.first, size.second), size.first));
  }
}

// GEGL cuts a large request into strips for its threads; every strip must
// use the lattice over the whole image.
TEST(LatticeCache, ThreadStripsShareTheImageLattice) {
  const int w = 3000, h = 2000;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaU8);
  ScopedThreads threads(4);
  DiagnosticCapture diag;
  const std::vector<uint8_t> out = render(in.get(), "{}", rect_of(w, h), kRgbaU8);
  const std::vector<std::string> headers = with_prefix(diag.lines(), "[morvane] ");
  EXPECT_GT(headers.size(), 1u) << "GEGL did not split the work";
  for (const std::string &l : headers) EXPECT_EQ(l.find("roi=3000x2000"), std::string::npos) << l;
  EXPECT_TRUE(same_pixels(out, pattern_bytes(w, h), w));
}

// cols and rows are clamped to 1 .. 256.
TEST(LatticeCache, CellCountsAreClamped) {
  const int w = 512, h = 256;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  struct Case {
    const char *text;
    int cols, rows;
  };
  const Case cases[] = {
      {"{\"cols\": 100000, \"rows\": 300, ", 256, 256},
      {"{\"cols\": 99999999999, \"rows\": 257, ", 256, 256},
      {"{\"cols\": 0, \"rows\": -3, ", 1, 1},
      {"{\"cols\": 256, \"rows\": 1, ", 256, 1},
  };
  for (const Case &c : cases) {
    const std::string text = c.text + fresh_key() + "}";
    SCOPED_TRACE(text);
    DiagnosticCapture diag;
    const std::vector<float> out = render_floats(in.get(), text.c_str(), rect_of(w, h));
    BuildLine b;
    ASSERT_TRUE(one_build(diag.lines(), b));
    EXPECT_EQ(b.cols, c.cols);
    EXPECT_EQ(b.rows, c.rows);
    EXPECT_EQ(b.nverts, (c.cols + 1) * (c.rows + 1));
    // 256 x 256 cells of 2 x 1 pixels are still drawn; finer ones would not be.
    EXPECT_TRUE(same_pixels(out, pattern_floats(w, h), w));
  }
}

// ---------------------------------------------------------------------------
// Vertex sources

// Requests use 4 x 3 cells of 50 x 40 over 200 x 120. An accepted vertex file
// holds the rest lattice moved by (12, 8); verts_flat, where given, moves it
// by (-6, -4). A rejected source falls to the next: verts_flat, else a solve
// without pins, which reproduces the input.
constexpr int kVfW = 200, kVfH = 120, kVfCols = 4, kVfRows = 3;
constexpr int kVfNverts = (kVfCols + 1) * (kVfRows + 1);

struct VertexFileSetup {
  std::string path;
  std::string token;
  std::vector<float> xy;       // the positions of an acceptable file
  std::vector<uint8_t> valid;  // its bytes
  std::vector<int> open_fds;   // closed after the request
  ~VertexFileSetup() {
    for (int fd : open_fds) close(fd);
  }
};

// A fifo whose buffer holds an acceptable file and whose only open end is
// for reading: a reader that ignores the file type would read the bytes and
// then see the end of the file.
void fill_fifo(VertexFileSetup &s) {
  ASSERT_EQ(mkfifo(s.path.c_str(), 0600), 0);
  const int both = open(s.path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(both, 0);
  ASSERT_EQ(write(both, s.valid.data(), s.valid.size()), ssize_t(s.valid.size()));
  const int reader = open(s.path.c_str(), O_RDONLY | O_NONBLOCK);
  close(both);
  ASSERT_GE(reader, 0);
  s.open_fds.push_back(reader);
}

struct VertexFileCase {
  const char *what;
  std::function<void(VertexFileSetup &)> setup;
  int expected_src;
  bool with_verts_flat = false;
  std::string token = {};  // default: "vf" and the case number
};

void write_bytes(const VertexFileSetup &s, const std::vector<uint8_t> &bytes) {
  write_file(s.path, bytes);
}

// The acceptable file, as mv_write_vertex_file leaves it, then given mode.
void write_valid(const VertexFileSetup &s, mode_t mode = 0600) {
  ASSERT_EQ(write_vertex_file(s.token, kVfCols, kVfRows, s.xy), 0);
  ASSERT_EQ(chmod(s.path.c_str(), mode), 0);
}

std::vector<uint8_t> with_int(std::vector<uint8_t> bytes, std::size_t offset, int32_t v) {
  for (int k = 0; k < 4; ++k) bytes[offset + k] = uint8_t(uint32_t(v) >> (8 * k));
  return bytes;
}

std::vector<uint8_t> resized(std::vector<uint8_t> bytes, std::size_t n) {
  bytes.resize(n, 0);
  return bytes;
}

std::vector<uint8_t> with_token_field(const std::string &field) {
  return vertex_file_bytes(field, kVfCols, kVfRows, kVfNverts,
                           shifted_lattice(kVfCols, kVfRows, kVfW, kVfH, 12, 8));
}

std::vector<VertexFileCase> vertex_file_cases() {
  const std::size_t full = 76 + 8 * kVfNverts;
  std::vector<VertexFileCase> cases = {
      {"valid file", [](const VertexFileSetup &s) { write_valid(s); }, 2},
      {"valid file and complete verts_flat: the file wins",
       [](const VertexFileSetup &s) { write_valid(s); }, 2, true},
      {"valid file readable by all (0644)", [](const VertexFileSetup &s) { write_valid(s, 0644); },
       2},
      {"valid file only its owner may read (0400)",
       [](const VertexFileSetup &s) { write_valid(s, 0400); }, 2},
      // Anyone else who may write the file could change what this user's
      // render shows.
      {"valid file writable by its group (0664)",
       [](const VertexFileSetup &s) { write_valid(s, 0664); }, 0},
      {"valid file writable by its group, verts_flat serves",
       [](const VertexFileSetup &s) { write_valid(s, 0620); }, 1, true},
      {"valid file writable by others (0646)",
       [](const VertexFileSetup &s) { write_valid(s, 0646); }, 0},
      {"no file", [](const VertexFileSetup &) {}, 0},
      {"cols differs", [](const VertexFileSetup &s) { write_bytes(s, with_int(s.valid, 64, 5)); },
       0},
      {"cols differs, verts_flat serves",
       [](const VertexFileSetup &s) { write_bytes(s, with_int(s.valid, 64, 5)); }, 1, true},
      {"rows differs", [](const VertexFileSetup &s) { write_bytes(s, with_int(s.valid, 68, 2)); },
       0},
      {"nverts differs",
       [](const VertexFileSetup &s) { write_bytes(s, with_int(s.valid, 72, kVfNverts + 1)); }, 0},
      {"one byte short",
       [](const VertexFileSetup &s) { write_bytes(s, resized(s.valid, full - 1)); }, 0},
      {"one byte long",
       [](const VertexFileSetup &s) { write_bytes(s, resized(s.valid, full + 1)); }, 0},
      {"empty file", [](const VertexFileSetup &s) { write_bytes(s, {}); }, 0},
      {"75 bytes", [](const VertexFileSetup &s) { write_bytes(s, resized(s.valid, 75)); }, 0},
      {"token mismatch",
       [](const VertexFileSetup &s) { write_bytes(s, with_token_field("other")); }, 0},
      {"token field holds a longer token that starts with the request's",
       [](const VertexFileSetup &s) { write_bytes(s, with_token_field(s.token + "_and_more")); },
       2},
      {"token longer than the file",
       [](const VertexFileSetup &s) {
         write_bytes(s, std::vector<uint8_t>(s.token.begin(), s.token.begin() + 80));
       },
       0, false, std::string(95, 'k')},
      {"a directory under the name",
       [](const VertexFileSetup &s) { ASSERT_EQ(mkdir(s.path.c_str(), 0700), 0); }, 0},
      {"a fifo under the name",
       [](const VertexFileSetup &s) { ASSERT_EQ(mkfifo(s.path.c_str(), 0600), 0); }, 0},
      {"a fifo holding an acceptable file", fill_fifo, 0},
      {"a symlink to /dev/zero",
       [](const VertexFileSetup &s) { ASSERT_EQ(symlink("/dev/zero", s.path.c_str()), 0); }, 0},
      // Never followed: whoever may replace the link may choose the file.
      {"a symlink to a valid file",
       [](const VertexFileSetup &s) {
         write_file(s.path + ".target", s.valid);
         ASSERT_EQ(symlink((s.path + ".target").c_str(), s.path.c_str()), 0);
       },
       0},
  };
  // Only root can give a file to another user.
  if (geteuid() == 0)
    cases.push_back({"valid file owned by another user",
                     [](const VertexFileSetup &s) {
                       write_valid(s);
                       ASSERT_EQ(chown(s.path.c_str(), 65534, gid_t(-1)), 0);
                     },
                     0});
  return cases;
}

// Opening a fifo for writing releases a reader that waits for a writer.
void release_fifo_reader(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

TEST(VertexSources, VertexFileTable) {
  BufferPtr in = make_pattern_buffer(kVfW, kVfH, kRgbaFloat);
  const std::string flat =
      "\"verts_flat\": " + json_array(shifted_lattice(kVfCols, kVfRows, kVfW, kVfH, -6, -4));
  const std::vector<VertexFileCase> cases = vertex_file_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const VertexFileCase &c = cases[i];
    SCOPED_TRACE(c.what);
    VertexFileSetup s;
    s.token = c.token.empty() ? "vf" + std::to_string(i) : c.token;
    s.path = vertex_file_path(s.token);
    s.xy = shifted_lattice(kVfCols, kVfRows, kVfW, kVfH, 12, 8);
    s.valid = with_token_field(s.token);
    c.setup(s);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string text = lattice_text(
        kVfCols, kVfRows,
        "\"verts_token\": \"" + s.token + "\"" + (c.with_verts_flat ? ", " + flat : ""));
    std::vector<float> out;
    DiagnosticCapture diag;
    const bool finished = finishes_within(
        std::chrono::seconds(10),
        [&] { out = render_floats(in.get(), text.c_str(), rect_of(kVfW, kVfH)); },
        [&] { release_fifo_reader(s.path); });
    const std::vector<std::string> lines = diag.lines();
    ASSERT_TRUE(finished) << "the request blocked on the vertex file";
    BuildLine b;
    ASSERT_TRUE(one_build(lines, b));
    EXPECT_EQ(b.vert_src, c.expected_src);
    const int sx = c.expected_src == 2 ? 12 : c.expected_src == 1 ? -6 : 0;
    const int sy = c.expected_src == 2 ? 8 : c.expected_src == 1 ? -4 : 0;
    EXPECT_TRUE(same_pixels(out, shifted_pattern(kVfW, kVfH, sx, sy), kVfW));
  }
}

// A lattice that is not a plain shift, in level-0 pixels.
std::vector<float> wavy_lattice() {
  std::vector<float> xy = shifted_lattice(kVfCols, kVfRows, kVfW, kVfH, 0, 0);
  for (std::size_t k = 0; k + 1 < xy.size(); k += 2) {
    xy[k] += 7.0f * std::sin(xy[k + 1] * 0.05f);
    xy[k + 1] += 5.0f * std::cos(xy[k] * 0.03f);
  }
  return xy;
}

TEST(VertexSources, InlinePositions) {
  BufferPtr in = make_pattern_buffer(kVfW, kVfH, kRgbaFloat);
  const std::vector<float> xy = wavy_lattice();
  // Written by the module's writer, which replaces the characters of the
  // second token as the operation does: both land where the operation looks.
  const std::string token = "inline_same", odd_token = "inline same/2";
  ASSERT_EQ(write_vertex_file(token, kVfCols, kVfRows, xy), 0);
  ASSERT_EQ(write_vertex_file(odd_token, kVfCols, kVfRows, xy), 0);
  struct Case {
    std::string what, text;
    int expected_src;
  };
  std::vector<float> short_xy(xy.begin(), xy.end() - 1);
  const Case cases[] = {
      {"complete verts_flat", lattice_text(kVfCols, kVfRows, "\"verts_flat\": " + json_array(xy)),
       1},
      {"the same positions from the file",
       lattice_text(kVfCols, kVfRows, "\"verts_token\": \"" + token + "\""), 2},
      {"the same positions from the file of a token with odd characters",
       lattice_text(kVfCols, kVfRows, "\"verts_token\": \"" + odd_token + "\""), 2},
      {"one value short", lattice_text(kVfCols, kVfRows, "\"verts_flat\": " + json_array(short_xy)),
       0},
  };
  std::vector<std::vector<float>> outs;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DiagnosticCapture diag;
    outs.push_back(render_floats(in.get(), c.text.c_str(), rect_of(kVfW, kVfH)));
    BuildLine b;
    ASSERT_TRUE(one_build(diag.lines(), b));
    EXPECT_EQ(b.vert_src, c.expected_src);
  }
  EXPECT_TRUE(same_pixels(outs[0], outs[1], kVfW));
  EXPECT_TRUE(same_pixels(outs[0], outs[2], kVfW));
  EXPECT_FALSE(same_pixels(outs[0], pattern_floats(kVfW, kVfH), kVfW)) << "positions unused";
  EXPECT_TRUE(same_pixels(outs[3], pattern_floats(kVfW, kVfH), kVfW));
  unlink(vertex_file_path(token).c_str());
  unlink(vertex_file_path("inline_same_2").c_str());
}

// ---------------------------------------------------------------------------
// A lattice rectangle anywhere in the image (orig_x, orig_y)

// The float pattern where (x - sx, y - sy) lies in the rectangle
// [x0, x1) x [y0, y1) of the input, zero elsewhere.
std::vector<float> pattern_through(int w, int h, int x0, int y0, int x1, int y1, int sx = 0,
                                   int sy = 0) {
  std::vector<float> out(std::size_t(w) * h * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int u = x - sx, v = y - sy;
      if (u >= x0 && u < x1 && v >= y0 && v < y1 && u < w && v < h && u >= 0 && v >= 0)
        pattern_pixel(u, v, &out[(std::size_t(y) * w + x) * 4]);
    }
  return out;
}

TEST(LatticeRectangle, UndeformedLatticeShowsTheInputInsideOnly) {
  const int w = 200, h = 100;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  struct Case {
    std::string text;
    int x0, y0, x1, y1;  // what the lattice covers, level 0
  };
  const Case cases[] = {
      {"{\"orig_x\": 40, \"orig_y\": 30, \"orig_width\": 100, \"orig_height\": 50}", 40, 30, 140,
       80},
      {"{\"cols\": 7, \"rows\": 3, \"orig_x\": 50, \"orig_y\": 20}", 50, 20, 200, 100},
      {"{\"cols\": 9, \"rows\": 4, \"orig_x\": -30, \"orig_y\": -10}", -30, -10, 200, 100},
      {"{\"orig_x\": 120, \"orig_width\": 200, \"orig_height\": 60}", 120, 0, 320, 60},
      {"{\"orig_x\": 500, \"orig_y\": 7}", 500, 7, 500, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(same_pixels(render_floats(in.get(), c.text.c_str(), rect_of(w, h)),
                            pattern_through(w, h, c.x0, c.y0, c.x1, c.y1), w));
  }
  // At level 1 the origin is halved with the extent: the rectangle
  // (20, 15) - (70, 40) shows the input's level-1 pixels.
  ScopedMipmapRendering mip(true);
  const GeglRectangle half = rect_of(w / 2, h / 2);
  std::vector<float> want(std::size_t(half.width) * half.height * 4);
  gegl_buffer_get(in.get(), &half, 0.5, babl_format(kRgbaFloat), want.data(), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  for (int y = 0; y < half.height; ++y)
    for (int x = 0; x < half.width; ++x)
      if (x < 20 || x >= 70 || y < 15 || y >= 40)
        std::fill_n(&want[(std::size_t(y) * half.width + x) * 4], 4, 0.0f);
  EXPECT_TRUE(same_pixels(render_floats(in.get(), cases[0].text.c_str(), half, 0.5), want,
                          half.width));
}

TEST(LatticeRectangle, UnboundedInputLatticeStartsAtTheOrigin) {
  const UnboundedGraph g("{\"orig_x\": 30, \"orig_y\": 20, \"tag\": \"unbounded\"}");
  const GeglRectangle rect = rect_of(200, 100);
  std::vector<float> want = blit_floats(g.board, rect);
  for (int y = 0; y < rect.height; ++y)
    for (int x = 0; x < rect.width; ++x)
      if (x < 30 || y < 20) std::fill_n(&want[(std::size_t(y) * rect.width + x) * 4], 4, 0.0f);
  EXPECT_TRUE(same_pixels(blit_floats(g.op, rect), want, rect.width));
}

// The solver of the module, called the way a host calls it.
struct HostPin {
  float x, y, dx, dy, rot, scale;
};
// The border is held; point_pins and fold_free follow the operation's keys.
std::vector<float> module_cold_solve(float x0, float y0, float w, float h, int cols, int rows,
                                     const std::vector<HostPin> &pins, bool point_pins = false,
                                     bool fold_free = false) {
  void *module = dlopen(MORVANE_MODULE_DIR "/morvane.so", RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  if (!module) return {};
  const auto sym = [module](auto *typed, const char *name) {
    return reinterpret_cast<decltype(typed)>(dlsym(module, name));
  };
  const auto grid_new = sym(&arap_grid_new, "arap_grid_new");
  const auto set_pin_edge = sym(&arap_grid_set_pin_edge, "arap_grid_set_pin_edge");
  const auto add_pin = sym(&arap_grid_add_pin, "arap_grid_add_pin");
  const auto add_pin_sim = sym(&arap_grid_add_pin_sim, "arap_grid_add_pin_sim");
  const auto add_point_pin = sym(&arap_grid_add_point_pin, "arap_grid_add_point_pin");
  const auto set_fold_free = sym(&arap_grid_set_fold_free, "arap_grid_set_fold_free");
  EXPECT_TRUE(add_point_pin && set_fold_free) << "the module exports both drag functions";
  if (!add_point_pin || !set_fold_free) return {};
  const auto solve = sym(&arap_grid_solve, "arap_grid_solve");
  const auto verts = sym(&arap_grid_verts, "arap_grid_verts");
  const auto grid_free = sym(&arap_grid_free, "arap_grid_free");
  std::vector<float> xy;
  if (arap_grid *g = grid_new(x0, y0, w, h, cols, rows)) {
    set_pin_edge(g, 1);
    if (fold_free) set_fold_free(g, 1);
    for (const HostPin &p : pins) {
      if (p.rot != 0.0f || p.scale != 1.0f)
        add_pin_sim(g, p.x, p.y, p.dx, p.dy, p.rot, p.scale);
      else if (point_pins)
        add_point_pin(g, p.x, p.y, p.dx, p.dy);
      else
        add_pin(g, p.x, p.y, p.dx, p.dy);
    }
    solve(g, 30, 150, 0.05f, 0);
    int32_t n = 0;
    const float *v = verts(g, &n);
    xy.assign(v, v + 2 * std::size_t(n));
    grid_free(g);
  }
  dlclose(module);
  return xy;
}

// Pins are in image pixels; the solve runs over the rectangle: the
// operation's own solve renders what the host's cold solve over the same
// rectangle renders through verts_flat, at level 0 and at level 1.
TEST(LatticeRectangle, PinnedWarpEqualsTheHostsSolveOverTheRectangle) {
  const int w = 240, h = 160;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const std::string rect_keys =
      "\"orig_x\": 50, \"orig_y\": 30, \"orig_width\": 120, \"orig_height\": 80, \"pin_edge\": 1";
  const std::string solved = lattice_text(
      6, 4,
      rect_keys + ", \"pins_flat\": [112, 69, 12, -8, 80, 50, 0, 0], \"pin_rot\": [0, 0.3],"
                  " \"pin_scale\": [1, 1.1], " + fresh_key());
  const std::vector<float> xy =
      module_cold_solve(50, 30, 120, 80, 6, 4,
                        {{112, 69, 12, -8, 0, 1}, {80, 50, 0, 0, 0.3f, 1.1f}});
  ASSERT_EQ(xy.size(), 2u * 7 * 5);
  const std::string handed = lattice_text(6, 4, rect_keys + ", \"verts_flat\": " + json_array(xy));
  ScopedMipmapRendering mip(true);
  for (int level : {0, 1}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const GeglRectangle rect = rect_of(w >> level, h >> level);
    const double scale = 1.0 / double(1 << level);
    const std::vector<float> own = render_floats(in.get(), solved.c_str(), rect, scale);
    EXPECT_TRUE(same_pixels(own, render_floats(in.get(), handed.c_str(), rect, scale), rect.width));
    if (level == 0) {
      // The lattice lies around the rectangle: nothing is drawn a cell or
      // more away from it, and the pinned vertex (110, 70) now shows what
      // rested there.
      const std::vector<float> rest = pattern_through(w, h, 50, 30, 170, 110);
      EXPECT_FALSE(same_pixels(own, rest, w)) << "the pins moved nothing";
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (x < 30 || x >= 190 || y < 10 || y >= 130) {
            ASSERT_EQ(pixel_at(own, w, x, y)[3], 0.0f) << x << ", " << y;
          }
      const SourcePos moved = decode(pixel_at(own, w, 122, 62));
      EXPECT_NEAR(moved.x, 110, 1);
      EXPECT_NEAR(moved.y, 70, 1);
    }
  }
}

// "point_pins" and "fold_free" through real graphs. A pin between vertices
// dragged towards the held border, beside a soft pin: the operation renders
// exactly the host's solve with the same calls in the same order, the
// grabbed picture point lands where it was dragged, and each key left out
// gives a lattice of its own (the same pins, another picture).
TEST(DragKeys, PointPinsAndFoldFreeRenderTheHostsSolve) {
  const int w = 240, h = 160;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const std::string pins =
      "\"pin_edge\": 1, \"pins_flat\": [121.5, 79.5, 60, 0, 60, 50, 0, 0], \"pin_rot\": [0, 0.4], " +
      fresh_key();
  const std::string both = lattice_text(12, 8, pins + ", \"point_pins\": 1, \"fold_free\": 1");
  const std::vector<float> xy = module_cold_solve(
      0, 0, w, h, 12, 8, {{121.5f, 79.5f, 60, 0, 0, 1}, {60, 50, 0, 0, 0.4f, 1}}, true, true);
  ASSERT_EQ(xy.size(), 2u * 13 * 9);
  const GeglRectangle rect = rect_of(w, h);
  const std::vector<float> own = render_floats(in.get(), both.c_str(), rect);
  const std::string handed =
      lattice_text(12, 8, "\"pin_edge\": 1, \"verts_flat\": " + json_array(xy));
  EXPECT_TRUE(same_pixels(own, render_floats(in.get(), handed.c_str(), rect), w));
  const SourcePos grabbed = decode(pixel_at(own, w, 181, 79));
  EXPECT_NEAR(grabbed.x, 121, 1);
  EXPECT_NEAR(grabbed.y, 79, 1);
  for (const char *key : {"\"point_pins\": 1", "\"fold_free\": 1"}) {
    SCOPED_TRACE(key);
    const std::string one = lattice_text(12, 8, pins + ", " + key);
    EXPECT_FALSE(same_pixels(own, render_floats(in.get(), one.c_str(), rect), w));
  }
  const std::string neither = lattice_text(12, 8, pins);
  const std::vector<float> hard = module_cold_solve(
      0, 0, w, h, 12, 8, {{121.5f, 79.5f, 60, 0, 0, 1}, {60, 50, 0, 0, 0.4f, 1}});
  const std::string hard_handed =
      lattice_text(12, 8, "\"pin_edge\": 1, \"verts_flat\": " + json_array(hard));
  EXPECT_TRUE(same_pixels(render_floats(in.get(), neither.c_str(), rect),
                          render_floats(in.get(), hard_handed.c_str(), rect), w));
}

// The vertex file and verts_flat carry absolute image positions; the source
// rectangle is (30, 20) - (130, 80). Both move it by (12, 8).
TEST(LatticeRectangle, VertexSourcesInImagePixels) {
  const int cols = 4, rows = 3, nverts = (cols + 1) * (rows + 1);
  BufferPtr in = make_pattern_buffer(kVfW, kVfH, kRgbaFloat);
  const std::vector<float> xy = shifted_lattice(cols, rows, 100, 60, 0, 0);
  std::vector<float> moved;
  for (std::size_t k = 0; k < xy.size(); ++k) moved.push_back(xy[k] + (k % 2 ? 20.0f : 30.0f) +
                                                              (k % 2 ? 8.0f : 12.0f));
  const std::string token = "offset-rect";
  write_file(vertex_file_path(token), vertex_file_bytes(token, cols, rows, nverts, moved));
  const std::string rect_keys =
      "\"orig_x\": 30, \"orig_y\": 20, \"orig_width\": 100, \"orig_height\": 60";
  struct Case {
    std::string text;
    int vert_src;
  };
  const Case cases[] = {
      {lattice_text(cols, rows, rect_keys + ", \"verts_token\": \"" + token + "\""), 2},
      {lattice_text(cols, rows, rect_keys + ", \"verts_flat\": " + json_array(moved)), 1},
  };
  const std::vector<float> want = pattern_through(kVfW, kVfH, 30, 20, 130, 80, 12, 8);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    DiagnosticCapture diag;
    const std::vector<float> out = render_floats(in.get(), c.text.c_str(), rect_of(kVfW, kVfH));
    BuildLine b;
    ASSERT_TRUE(one_build(diag.lines(), b));
    EXPECT_EQ(b.vert_src, c.vert_src);
    EXPECT_TRUE(same_pixels(out, want, kVfW));
  }
}

// orig_x and orig_y of 0 are the lattice without them: the same entry, and
// the same bytes as a fresh process renders for the text without them.
TEST(LatticeRectangle, OriginZeroIsTheLatticeWithoutOrigin) {
  const int w = 200, h = 120;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const std::string bodies[] = {
      "\"pins_flat\": [90, 60, 14, -9, 30, 30, 0, 0], \"pin_rot\": [0, -0.4], \"pin_edge\": 1",
      "\"verts_flat\": " + json_array(wavy_lattice()),
      "\"orig_width\": -100",
  };
  ScopedMipmapRendering mip(true);
  for (const std::string &body : bodies) {
    const std::string key = fresh_key();
    const std::string without = lattice_text(kVfCols, kVfRows, body + ", " + key);
    const std::string with = lattice_text(kVfCols, kVfRows,
                                          "\"orig_x\": 0, \"orig_y\": 0, " + body + ", " + key);
    SCOPED_TRACE(with.substr(0, 120));
    for (int level : {0, 1}) {
      const LevelRender mine = render_counting(in.get(), with, level, w, h);
      EXPECT_EQ(mine.builds, level == 0 ? 1u : 0u);
      EXPECT_EQ(render_counting(in.get(), without, level, w, h).builds, 0u);
      EXPECT_TRUE(mine.bytes == render_in_fresh_process(without, level, w, h));
    }
  }
}

// Checks output pixel (x, y) of the folded lattice below: which cell's sample
// it holds (judged by where it was sampled), and that the sample is the
// input pixel unchanged, or all zero where the winning alpha is 0.
bool fold_pixel_ok(const std::vector<float> &out, const std::vector<float> &src, int w, int x,
                   int y, bool right_wins, float left_alpha, float right_alpha) {
  const float *p = pixel_at(out, w, x, y);
  const bool right = x >= 100 && x < 150 && right_wins;
  const float a = x < 150 ? (right ? right_alpha : left_alpha) : 0.0f;
  if (a == 0.0f) {
    const bool zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
    if (!zero) ADD_FAILURE() << "pixel (" << x << ", " << y << ") should be all zero";
    return zero;
  }
  const double px = x + 0.5;
  const double u = right ? 100.0 + (150.0 - px) * 2.0 : px * 100.0 / 150.0;
  const SourcePos s = decode(p);
  const bool ok = std::abs(s.x - std::floor(u)) <= 1 && s.y == y &&
                  std::memcmp(p, pixel_at(src, w, s.x, s.y), 16) == 0;
  if (!ok)
    ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows (" << s.x << ", " << s.y << ") alpha "
                  << p[3] << "; want a sample near x " << u;
  return ok;
}

// ---------------------------------------------------------------------------
// Alpha through the operation. GEGL gives the operation's pads "RGBA float",
// so only the inline float alpha mode is reachable here; the other formats
// are covered by the renderer's own tests.
//
// Two cells over 200 x 100 folded onto each other: the middle column moves
// to x 150 and the right one to x 100. Cell 0 stretches source x 0..100 over
// output 0..150; cell 1 (drawn later) mirrors source 100..200 onto output
// 150..100. Output 100..149 is covered by both, 150..199 by none.
TEST(Alpha, OverlapKeepsTheLargestClampedAlpha) {
  const int w = 200, h = 100;
  const std::vector<float> fold = {0, 0, 150, 0, 100, 0, 0, 100, 150, 100, 100, 100};
  const std::string text = lattice_text(2, 1, "\"verts_flat\": " + json_array(fold));
  struct Case {
    float left_alpha, right_alpha;
    bool right_wins;  // in the overlap
  };
  const Case cases[] = {
      {0.8f, 0.4f, false}, {0.4f, 0.8f, true},  {0.6f, 0.6f, true},
      {1.5f, 1.0f, true},  {0.5f, 0.0f, false}, {0.0f, 0.5f, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("alpha left " + std::to_string(c.left_alpha) + " right " +
                 std::to_string(c.right_alpha));
    std::vector<float> src = pattern_floats(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        src[(std::size_t(y) * w + x) * 4 + 3] = x < 100 ? c.left_alpha : c.right_alpha;
    BufferPtr in = make_buffer(w, h, kRgbaFloat, src.data());
    const std::vector<float> out = render_floats(in.get(), text.c_str(), rect_of(w, h));
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!fold_pixel_ok(out, src, w, x, y, c.right_wins, c.left_alpha, c.right_alpha) &&
            ++bad >= 3)
          return;
  }
}

// ---------------------------------------------------------------------------
// Region requirements

// The warp shrinks the image by two (the rest lattice of 240 x 160 over an
// image of 480 x 320), so a rectangle rendered shows input from far outside
// it; whatever is in front of the operation must still be computed there.
constexpr int kShrinkW = 480, kShrinkH = 320;
const std::string &shrink_text() {
  static const std::string text =
      lattice_text(4, 4, "\"verts_flat\": " + json_array(shifted_lattice(4, 4, 240, 160, 0, 0)));
  return text;
}

BufferPtr blurred_copy(GeglBuffer *in) {
  NodePtr root(gegl_node_new());
  GeglNode *src =
      gegl_node_new_child(root.get(), "operation", "gegl:buffer-source", "buffer", in, nullptr);
  GeglNode *blur = gegl_node_new_child(root.get(), "operation", "gegl:gaussian-blur", "std-dev-x",
                                       4.0, "std-dev-y", 4.0, nullptr);
  gegl_node_link(src, blur);
  const std::vector<float> px = blit_floats(blur, extent_of(in));
  return make_buffer(kShrinkW, kShrinkH, kRgbaFloat, px.data());
}

TEST(RegionRequirements, SubRectangleSeesTheWholeBlurredInput) {
  BufferPtr in = make_pattern_buffer(kShrinkW, kShrinkH, kRgbaFloat);
  BufferPtr blurred = blurred_copy(in.get());
  NodePtr root(gegl_node_new());
  GeglNode *src = gegl_node_new_child(root.get(), "operation", "gegl:buffer-source", "buffer",
                                      in.get(), nullptr);
  GeglNode *blur = gegl_node_new_child(root.get(), "operation", "gegl:gaussian-blur", "std-dev-x",
                                       4.0, "std-dev-y", 4.0, nullptr);
  GeglNode *op = gegl_node_new_child(root.get(), "operation", "custom:morvane", "params-json",
                                     shrink_text().c_str(), nullptr);
  gegl_node_link_many(src, blur, op, nullptr);
  const GeglRectangle part = {100, 60, 120, 80};  // shows input 200..440 x 120..280
  const std::vector<float> got = blit_floats(op, part);
  const std::vector<float> want = render_floats(blurred.get(), shrink_text().c_str(), part);
  EXPECT_TRUE(same_pixels(got, want, part.width));
  EXPECT_FALSE(same_pixels(want, std::vector<float>(want.size(), 0.0f), part.width));
}

// The node caches its output; a change of the input must invalidate output
// far from the changed rectangle, where the warp shows it.
TEST(RegionRequirements, InputChangeInvalidatesTheWholeOutput) {
  BufferPtr in = make_pattern_buffer(kShrinkW, kShrinkH, kRgbaFloat);
  WarpGraph g = make_warp_graph(in.get(), shrink_text().c_str());
  const GeglRectangle all = rect_of(kShrinkW, kShrinkH);
  gegl_node_blit(g.op, 1.0, &all, nullptr, nullptr, GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_CACHE);
  // Input 300..340 x 200..240 turns white; output 150..170 x 100..120 shows it.
  const GeglRectangle patch = {300, 200, 40, 40};
  const std::vector<float> white(std::size_t(patch.width) * patch.height * 4, 1.0f);
  gegl_buffer_set(in.get(), &patch, 0, babl_format(kRgbaFloat), white.data(), GEGL_AUTO_ROWSTRIDE);
  const GeglRectangle shown = {140, 90, 40, 40};
  std::vector<float> got(std::size_t(shown.width) * shown.height * 4);
  gegl_node_blit(g.op, 1.0, &shown, babl_format(kRgbaFloat), got.data(), GEGL_AUTO_ROWSTRIDE,
                 GEGL_BLIT_CACHE);
  EXPECT_TRUE(same_pixels(got, render_floats(in.get(), shrink_text().c_str(), shown), shown.width));
  EXPECT_EQ(pixel_at(got, shown.width, 20, 20)[0], 1.0f) << "the white patch is not shown";
}

// A pattern generator has no bounds; the request and the lattice rectangle
// are what the operation can be given, and the lattice spans the request.
TEST(RegionRequirements, UnboundedInputRendersTheRequest) {
  const UnboundedGraph g("{\"tag\": \"unbounded\"}");
  const GeglRectangle rect = rect_of(200, 100);
  const std::vector<float> got = blit_floats(g.op, rect);
  EXPECT_TRUE(same_pixels(got, blit_floats(g.board, rect), rect.width));
}

// ---------------------------------------------------------------------------
// Mip levels

// Average of each 2 x 2 block of a w x h float image.
std::vector<float> halved(const std::vector<float> &img, int w, int h) {
  std::vector<float> out(std::size_t(w / 2) * (h / 2) * 4);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int k = 0; k < 4; ++k) {
        const float s = pixel_at(img, w, 2 * x, 2 * y)[k] + pixel_at(img, w, 2 * x + 1, 2 * y)[k] +
                        pixel_at(img, w, 2 * x, 2 * y + 1)[k] +
                        pixel_at(img, w, 2 * x + 1, 2 * y + 1)[k];
        out[(std::size_t(y) * (w / 2) + x) * 4 + k] = s * 0.25f;
      }
  return out;
}

constexpr int kMipW = 256, kMipH = 192;

// A shift by an even number of pixels commutes with halving: level 1 must be
// the halved level-0 result up to the rounding of the averages.
TEST(MipLevels, EvenShiftAtLevelOneIsTheHalvedResult) {
  BufferPtr in = make_pattern_buffer(kMipW, kMipH, kRgbaFloat);
  const std::string text = lattice_text(
      8, 6, "\"verts_flat\": " + json_array(shifted_lattice(8, 6, kMipW, kMipH, 20, 10)));
  ScopedMipmapRendering mip(true);
  const std::vector<float> full = render_floats(in.get(), text.c_str(), rect_of(kMipW, kMipH));
  EXPECT_TRUE(same_pixels(full, shifted_pattern(kMipW, kMipH, 20, 10), kMipW));
  DiagnosticCapture diag;
  const std::vector<float> half =
      render_floats(in.get(), text.c_str(), rect_of(kMipW / 2, kMipH / 2), 0.5);
  const std::vector<std::string> lines = diag.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[morvane] pins=0 nrot=0 nsc=0 ncw=0 roi=128x96 level=1");
  const std::vector<float> want = halved(full, kMipW, kMipH);
  float worst = 0.0f;
  for (std::size_t i = 0; i < half.size(); ++i)
    worst = std::max(worst, std::fabs(half[i] - want[i]));
  EXPECT_LE(worst, 1e-6f);
}

// An odd-sized image: the level region rounds outwards (500 x 151 for
// 999 x 301), also when GEGL's threads cut the level-0 region at odd
// positions, and the undeformed lattice shows the input's level-1 pixels.
// GEGL 0.4.42 itself cannot store the last, half-covered level-1 column and
// row of such a buffer, and reading past them zeroes the first row and
// column of the read, so the comparison stays inside 499 x 150.
TEST(MipLevels, OddSizedImageAtLevelOne) {
  const int w = 999, h = 301;
  BufferPtr in = make_pattern_buffer(w, h, kRgbaFloat);
  const GeglRectangle inner = rect_of(499, 150);
  std::vector<float> want(std::size_t(inner.width) * inner.height * 4);
  gegl_buffer_get(in.get(), &inner, 0.5, babl_format(kRgbaFloat), want.data(), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  ScopedMipmapRendering mip(true);
  const char text[] = "{\"tag\": \"odd\"}";
  {
    DiagnosticCapture diag;
    EXPECT_TRUE(same_pixels(render_floats(in.get(), text, inner, 0.5), want, inner.width));
    const std::vector<std::string> lines = diag.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[morvane] pins=0 nrot=0 nsc=0 ncw=0 roi=500x151 level=1");
  }
  ScopedThreads threads(3);
  DiagnosticCapture diag;
  EXPECT_TRUE(same_pixels(render_floats(in.get(), text, inner, 0.5), want, inner.width));
  EXPECT_GT(with_prefix(diag.lines(), "[morvane] ").size(), 1u) << "GEGL did not split the work";
}

TEST(MipLevels, PinnedWarpAtLevelOneIsCloseToTheHalvedResult) {
  BufferPtr in = make_pattern_buffer(kMipW, kMipH, kRgbaFloat);
  const char text[] =
      "{\"cols\": 8, \"rows\": 6, \"pin_edge\": 1, \"pins_flat\": [128, 96, 30, -20],"
      " \"tag\": \"mip\"}";
  ScopedMipmapRendering mip(true);
  const std::vector<float> full = render_floats(in.get(), text, rect_of(kMipW, kMipH));
  DiagnosticCapture diag;
  const std::vector<float> half = render_floats(in.get(), text, rect_of(kMipW / 2, kMipH / 2), 0.5);
  const std::vector<std::string> lines = diag.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(" level=1"), std::string::npos) << lines[0];
  const std::vector<float> want = halved(full, kMipW, kMipH);
  // Distance, in level-0 pixels, between where a level-1 pixel was sampled
  // and the mean of where its four level-0 pixels were.
  int far = 0;
  double total = 0.0, worst = 0.0;
  const std::size_t n = half.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = kCoordScale * std::max(std::fabs(half[4 * i] - want[4 * i]),
                                            std::fabs(half[4 * i + 1] - want[4 * i + 1]));
    total += d;
    worst = std::max(worst, d);
    if (d > 2.0) ++far;
  }
  EXPECT_LE(total / double(n), 1.0);
  EXPECT_LE(far, int(n / 50)) << "worst " << worst;
  EXPECT_LE(worst, 3.0);
}

// ---------------------------------------------------------------------------
// Concurrency

struct Request {
  std::string text;
  int image;  // index into the images
  double scale;
};

std::vector<Request> concurrent_requests() {
  std::vector<Request> out;
  const char *const bodies[] = {
      "\"pins_flat\": [80, 60, 15, 10]",
      "\"pins_flat\": [40, 30, -10, 5, 120, 90, 8, -8], \"pin_edge\": 1",
      "\"pins_flat\": [64, 48, 12, 0], \"pin_rot\": [0.4], \"pin_scale\": [1.2]",
      ("\"verts_flat\": [0, 0, 90, 10, 160, 0, 0, 70, 70, 60, 160, 120, 0, 120, 80, 130, 160, 120],"
       " \"cols\": 2, \"rows\": 2"),
  };
  for (int b = 0; b < 4; ++b)
    for (int image = 0; image < 2; ++image)
      for (double scale : {1.0, 0.5})
        out.push_back({"{" + std::string(bodies[b]) + ", \"tag\": \"conc\"}", image, scale});
  return out;
}

TEST(Concurrency, ParallelGraphsMatchTheirLoneRenders) {
  const int sizes[2][2] = {{160, 120}, {128, 96}};
  const std::vector<Request> requests = concurrent_requests();
  ScopedMipmapRendering mip(true);
  auto rect_for = [&](const Request &r) {
    const int w = sizes[r.image][0], h = sizes[r.image][1];
    return r.scale == 1.0 ? rect_of(w, h) : rect_of(w / 2, h / 2);
  };
  std::vector<std::vector<uint8_t>> want;
  {
    ScopedThreads one(1);
    BufferPtr images[2] = {make_pattern_buffer(160, 120, kRgbaFloat),
                           make_pattern_buffer(128, 96, kRgbaFloat)};
    for (const Request &r : requests)
      want.push_back(
          render(images[r.image].get(), r.text.c_str(), rect_for(r), kRgbaFloat, r.scale));
  }
  ScopedThreads some(2);
  constexpr int kThreads = 8, kRounds = 3;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      BufferPtr images[2] = {make_pattern_buffer(160, 120, kRgbaFloat),
                             make_pattern_buffer(128, 96, kRgbaFloat)};
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < requests.size(); ++k) {
          const std::size_t i = (k + std::size_t(t) * 3 + std::size_t(round)) % requests.size();
          const Request &r = requests[i];
          if (render(images[r.image].get(), r.text.c_str(), rect_for(r), kRgbaFloat, r.scale) !=
              want[i])
            mismatches.fetch_add(1);
        }
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace mvtest
