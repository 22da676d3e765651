/* SPDX-License-Identifier: LGPL-3.0-or-later */
// gegl_fixture.h: what the tests that load the built module into GEGL share.
//
// The process gets a private temporary directory (TMPDIR, set before GLib
// first asks for it) where the tests leave vertex files, and one GEGL
// session for all tests: GEGL_PATH names the module's build directory and
// GEGL's own plug-ins, gegl_init runs once, "custom:morvane" must be known,
// and gegl_exit runs at the end. Each test builds real graphs
// (gegl:buffer-source -> custom:morvane) and reads the result back.
#ifndef MORVANE_TESTS_GEGL_FIXTURE_H
#define MORVANE_TESTS_GEGL_FIXTURE_H

#include <gegl.h>
#include <gtest/gtest.h>

#include "private_tmp_dir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mvtest {

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
using NodePtr = std::unique_ptr<GeglNode, GObjectUnref>;
using BufferPtr = std::unique_ptr<GeglBuffer, GObjectUnref>;

inline constexpr const char *kRgbaFloat = "RGBA float";
inline constexpr const char *kRgbaU8 = "R'G'B'A u8";

// ---------------------------------------------------------------------------
// Test images

// Pixel (x, y) of the float pattern: R = x / 4096 and G = y / 4096 (exact, so
// a pixel tells where it was sampled), B a checker of 8-pixel squares, A 1.
// Images up to 4096 pixels per side have distinct pixels.
constexpr float kCoordScale = 4096.0f;
void pattern_pixel(int x, int y, float out[4]);
std::vector<float> pattern_floats(int w, int h);

// The byte pattern: R = x mod 256, G = y mod 256, B a mix of both with the
// checker, A 255.
std::vector<uint8_t> pattern_bytes(int w, int h);

// A w x h buffer at the origin holding pixels in format.
BufferPtr make_buffer(int w, int h, const char *format, const void *pixels);
// The pattern in "RGBA float" or "R'G'B'A u8".
BufferPtr make_pattern_buffer(int w, int h, const char *format);

// Where an output pixel of the float pattern was sampled from.
struct SourcePos {
  int x, y;
};
SourcePos decode(const float *rgba);

// ---------------------------------------------------------------------------
// Graphs

// gegl:buffer-source -> custom:morvane; op is the operation node.
struct WarpGraph {
  NodePtr root;
  GeglNode *source = nullptr;
  GeglNode *op = nullptr;
};
WarpGraph make_warp_graph(GeglBuffer *input, const char *params_json);

// Blits rect of node, at scale, into memory of the given format.
std::vector<uint8_t> blit(GeglNode *node, const GeglRectangle &rect, const char *format,
                          double scale = 1.0);
std::vector<float> blit_floats(GeglNode *node, const GeglRectangle &rect, double scale = 1.0);

// Fresh graph over input with params_json, rect rendered and read back.
std::vector<uint8_t> render(GeglBuffer *input, const char *params_json, const GeglRectangle &rect,
                            const char *format = kRgbaFloat, double scale = 1.0);
std::vector<float> render_floats(GeglBuffer *input, const char *params_json,
                                 const GeglRectangle &rect, double scale = 1.0);

// The whole extent of a buffer.
GeglRectangle extent_of(GeglBuffer *buffer);

// ---------------------------------------------------------------------------
// Settings for one scope

// GEGL's worker thread count ("threads" of gegl_config); the environment
// starts every test with 1.
class ScopedThreads {
 public:
  explicit ScopedThreads(int n);
  ~ScopedThreads();
  ScopedThreads(const ScopedThreads &) = delete;
  ScopedThreads &operator=(const ScopedThreads &) = delete;

 private:
  int saved_;
};

class ScopedMipmapRendering {
 public:
  explicit ScopedMipmapRendering(bool on);
  ~ScopedMipmapRendering();
  ScopedMipmapRendering(const ScopedMipmapRendering &) = delete;
  ScopedMipmapRendering &operator=(const ScopedMipmapRendering &) = delete;

 private:
  gboolean saved_;
};

// MV_DEBUG set and standard error captured; lines() ends the capture and
// returns the module's diagnostic lines (those starting with "[morvane] ",
// "[arap] ", "[mv-op] " or "[mv-c-tri] "), without their newline, and writes
// any other captured text back to standard error.
class DiagnosticCapture {
 public:
  DiagnosticCapture();
  ~DiagnosticCapture();
  std::vector<std::string> lines();
  DiagnosticCapture(const DiagnosticCapture &) = delete;
  DiagnosticCapture &operator=(const DiagnosticCapture &) = delete;

 private:
  bool active_ = true;
};

// Lines of `lines` that start with prefix.
std::vector<std::string> with_prefix(const std::vector<std::string> &lines,
                                     const std::string &prefix);

// Five counters of a "[mv-c-tri] " line.
struct TriCounts {
  long draw, det, sc, mdet, bbox;
  long sum() const { return draw + det + sc + mdet + bbox; }
};
bool parse_tri_counts(const std::string &line, TriCounts &out);

// ---------------------------------------------------------------------------
// Vertex files

// Writes the vertex file of token with the module's own mv_write_vertex_file
// (resolved from the loaded module); returns its result.
int write_vertex_file(const std::string &token, int32_t cols, int32_t rows,
                      const std::vector<float> &xy);

// For files the writer would not make. The bytes of a vertex file: a 64-byte
// token field holding token_field at its start (zero padded, cut to 64),
// int32 cols, rows and nverts, then the float32 pairs of xy, all
// little-endian.
std::vector<uint8_t> vertex_file_bytes(const std::string &token_field, int32_t cols, int32_t rows,
                                       int32_t nverts, const std::vector<float> &xy);
// Where the operation looks for the vertex file of a token.
std::string vertex_file_path(const std::string &token);
// Writes bytes at path as a file of mode 0600 (replacing its contents, and
// setting the mode of an existing file).
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// Interleaved regular lattice over (0, 0, w, h) moved by (sx, sy); values
// computed as (c * w) / cols + sx in float32.
std::vector<float> shifted_lattice(int cols, int rows, float w, float h, float sx, float sy);
// The same positions as a JSON array text "[x0, y0, ...]" (exact float32
// round trip).
std::string json_array(const std::vector<float> &values);

}  // namespace mvtest

#endif  // MORVANE_TESTS_GEGL_FIXTURE_H
