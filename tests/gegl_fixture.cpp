// SPDX-License-Identifier: LGPL-3.0-or-later
// gegl_fixture.cpp: the process-wide GEGL session, test images, graph helpers
// and vertex files of the tests that load the built module.
#include "gegl_fixture.h"

#include <fcntl.h>
#include <gmodule.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#ifndef MORVANE_MODULE_DIR
#error "MORVANE_MODULE_DIR must name the directory that holds morvane.so"
#endif
#ifndef GEGL_PLUGINSDIR
#error "GEGL_PLUGINSDIR must name GEGL's own plug-in directory"
#endif


namespace mvtest {

namespace {

// GoogleTest calls SetUp once before the first test and TearDown after the last, so every test
// shares this one GEGL session and its configuration.
class GeglEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string path = std::string(MORVANE_MODULE_DIR) + ":" + GEGL_PLUGINSDIR;
    // Set before gegl_init, which loads the operations found along this path; a later change would
    // not bring in the module.
    setenv("GEGL_PATH", path.c_str(), 1);
    // An inherited MV_DEBUG would leave diagnostics on outside a DiagnosticCapture, which sets the
    // variable itself and removes it when it ends.
    unsetenv("MV_DEBUG");
    gegl_init(nullptr, nullptr);
    // The baseline that ScopedThreads and ScopedMipmapRendering depart from and restore.
    g_object_set(gegl_config(), "threads", 1, "mipmap-rendering", FALSE, nullptr);
    // GLib keeps the first answer of g_get_tmp_dir for the life of the process, so an earlier
    // query would leave it pointing away from the private directory.
    ASSERT_STREQ(g_get_tmp_dir(), private_tmp_dir().c_str())
        << "GLib fixed its temporary directory before the tests set it";
    ASSERT_TRUE(gegl_has_operation("custom:morvane"))
        << "custom:morvane not found under GEGL_PATH=" << path;
  }
  void TearDown() override { gegl_exit(); }
};

// GoogleTest owns registered environments.
[[maybe_unused]] ::testing::Environment *const kGeglEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<GeglEnvironment>().release());

// Shifting makes the byte order independent of the host: 0x0102 is appended as 02 01 00 00.
void put_le32(std::vector<uint8_t> &out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// Copies the bit pattern instead of converting the value, so negative zero and NaN payloads reach
// the file unchanged.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

// ---------------------------------------------------------------------------
// Test images

void pattern_pixel(int x, int y, float out[4]) {
  out[0] = float(x) / kCoordScale;
  out[1] = float(y) / kCoordScale;
  // Integer division gives the square's index: (8, 0) sums to 1 and is 0.8, (8, 8) sums to 2 and
  // is 0.2.
  out[2] = ((x / 8 + y / 8) % 2) ? 0.8f : 0.2f;
  out[3] = 1.0f;
}

std::vector<float> pattern_floats(int w, int h) {
  std::vector<float> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pattern_pixel(x, y, &px[(std::size_t(y) * w + x) * 4]);
  return px;
}

std::vector<uint8_t> pattern_bytes(int w, int h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = uint8_t(x & 255);
      p[1] = uint8_t(y & 255);
      // The mix stays within the low seven bits and the checker supplies the top one, so the sum
      // never exceeds 255. Pixel (8, 0) gives 56 + 128 = 184.
      p[2] = uint8_t(((x * 7 + y * 13) & 127) + (((x / 8 + y / 8) % 2) ? 128 : 0));
      p[3] = 255;
    }
  }
  return px;
}

BufferPtr make_buffer(int w, int h, const char *format, const void *pixels) {
  const GeglRectangle rect = {0, 0, w, h};
  BufferPtr buf(gegl_buffer_new(&rect, babl_format(format)));
  // The pixels are copied into the buffer's own storage, which lets make_pattern_buffer pass
  // vectors that die at the end of its return statement.
  gegl_buffer_set(buf.get(), &rect, 0, babl_format(format), pixels, GEGL_AUTO_ROWSTRIDE);
  return buf;
}

BufferPtr make_pattern_buffer(int w, int h, const char *format) {
  if (std::strcmp(format, kRgbaU8) == 0)
    return make_buffer(w, h, format, pattern_bytes(w, h).data());
  // Any format name other than kRgbaU8 ends up here and yields an "RGBA float" buffer.
  return make_buffer(w, h, kRgbaFloat, pattern_floats(w, h).data());
}

SourcePos decode(const float *rgba) {
  // Rounding absorbs small float errors from rendering: 0.25 decodes to 1024, and so does a value
  // slightly off it. A sample blended between two pixels decodes to the nearest one.
  return SourcePos{int(std::lround(rgba[0] * kCoordScale)),
                   int(std::lround(rgba[1] * kCoordScale))};
}

// ---------------------------------------------------------------------------
// Graphs

WarpGraph make_warp_graph(GeglBuffer *input, const char *params_json) {
  WarpGraph g;
  // The root node owns both children; source and op are plain pointers that stay valid only while
  // root lives.
  g.root.reset(gegl_node_new());
  g.source = gegl_node_new_child(g.root.get(), "operation", "gegl:buffer-source", "buffer", input,
                                 nullptr);
  g.op = gegl_node_new_child(g.root.get(), "operation", "custom:morvane", nullptr);
  gegl_node_set(g.op, "params-json", params_json, nullptr);
  gegl_node_link(g.source, g.op);
  return g;
}

std::vector<uint8_t> blit(GeglNode *node, const GeglRectangle &rect, const char *format,
                          double scale) {
  const Babl *fmt = babl_format(format);
  std::vector<uint8_t> out(std::size_t(rect.width) * rect.height *
                           babl_format_get_bytes_per_pixel(fmt));
  // The rectangle is in coordinates after scaling, so at scale 0.5 a 10 x 10 rect covers 20 x 20
  // input units. The automatic row stride means tightly packed rows, which matches the size of
  // out.
  gegl_node_blit(node, scale, &rect, fmt, out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  return out;
}

std::vector<float> blit_floats(GeglNode *node, const GeglRectangle &rect, double scale) {
  std::vector<float> out(std::size_t(rect.width) * rect.height * 4);
  gegl_node_blit(node, scale, &rect, babl_format(kRgbaFloat), out.data(), GEGL_AUTO_ROWSTRIDE,
                 GEGL_BLIT_DEFAULT);
  return out;
}

std::vector<uint8_t> render(GeglBuffer *input, const char *params_json, const GeglRectangle &rect,
                            const char *format, double scale) {
  WarpGraph g = make_warp_graph(input, params_json);
  return blit(g.op, rect, format, scale);
}

std::vector<float> render_floats(GeglBuffer *input, const char *params_json,
                                 const GeglRectangle &rect, double scale) {
  WarpGraph g = make_warp_graph(input, params_json);
  return blit_floats(g.op, rect, scale);
}

GeglRectangle extent_of(GeglBuffer *buffer) { return *gegl_buffer_get_extent(buffer); }

// ---------------------------------------------------------------------------
// Settings for one scope

ScopedThreads::ScopedThreads(int n) {
  // The old value has to be read before the new one is set, since the destructor puts it back.
  // Nested scopes unwind in reverse order.
  g_object_get(gegl_config(), "threads", &saved_, nullptr);
  g_object_set(gegl_config(), "threads", n, nullptr);
}
ScopedThreads::~ScopedThreads() { g_object_set(gegl_config(), "threads", saved_, nullptr); }

ScopedMipmapRendering::ScopedMipmapRendering(bool on) {
  g_object_get(gegl_config(), "mipmap-rendering", &saved_, nullptr);
  g_object_set(gegl_config(), "mipmap-rendering", gboolean(on), nullptr);
}
ScopedMipmapRendering::~ScopedMipmapRendering() {
  g_object_set(gegl_config(), "mipmap-rendering", saved_, nullptr);
}

// GoogleTest allows one stderr capture at a time, so two of these objects must not be active
// together.
DiagnosticCapture::DiagnosticCapture() {
  setenv("MV_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
}

DiagnosticCapture::~DiagnosticCapture() {
  // A capture nobody read must still be ended here, to clear MV_DEBUG and pass on foreign output;
  // its diagnostic lines are dropped.
  if (active_) lines();
}

std::vector<std::string> DiagnosticCapture::lines() {
  std::vector<std::string> out;
  // The captured text can be fetched only once, so a second call returns an empty list, and the
  // destructor does nothing after an explicit call.
  if (!active_) return out;
  active_ = false;
  const std::string text = ::testing::internal::GetCapturedStderr();
  unsetenv("MV_DEBUG");
  std::istringstream in(text);
  std::string line;
  static const char *const kTags[] = {"[morvane] ", "[arap] ", "[mv-op] ", "[mv-c-tri] "};
  std::string others;
  while (std::getline(in, line)) {
    const bool diagnostic = std::any_of(std::begin(kTags), std::end(kTags),
                                        [&](const char *tag) { return line.rfind(tag, 0) == 0; });
    if (diagnostic)
      out.push_back(line);
    else
      others += line + "\n";
  }
  // Whatever else was written (GLib warnings, sanitizer reports) is passed on.
  std::fputs(others.c_str(), stderr);
  return out;
}

std::vector<std::string> with_prefix(const std::vector<std::string> &lines,
                                     const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

bool parse_tri_counts(const std::string &line, TriCounts &out) {
  // The trailing %c matches only if something follows the fifth number, which raises the result to
  // 6 and rejects the line. A rejected line may already have filled some fields of out.
  char tail = 0;
  return std::sscanf(line.c_str(), "[mv-c-tri] draw=%ld det=%ld sc=%ld mdet=%ld bbox=%ld%c",
                     &out.draw, &out.det, &out.sc, &out.mdet, &out.bbox, &tail) == 5;
}

// ---------------------------------------------------------------------------
// Vertex files

std::vector<uint8_t> vertex_file_bytes(const std::string &token_field, int32_t cols, int32_t rows,
                                       int32_t nverts, const std::vector<float> &xy) {
  std::vector<uint8_t> out(64, 0);
  std::memcpy(out.data(), token_field.data(), std::min<std::size_t>(token_field.size(), 64));
  put_le32(out, uint32_t(cols));
  put_le32(out, uint32_t(rows));
  // Written as given, not derived from cols, rows or xy, so a test can build a file whose header
  // contradicts its contents.
  put_le32(out, uint32_t(nverts));
  for (float v : xy) put_le32(out, float_bits(v));
  return out;
}

std::string vertex_file_path(const std::string &token) {
  return private_tmp_dir() + "/morvane-verts-" + token + ".bin";
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << "cannot create " << path;
  // The mode passed to open applies only to a new file and is reduced by the umask; fchmod also
  // covers an existing file.
  const bool written = fchmod(fd, 0600) == 0 &&
                       write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  // Closed before the assertion, which returns from the function on failure and would otherwise
  // leak the descriptor.
  const bool closed = close(fd) == 0;
  ASSERT_TRUE(written && closed) << "cannot write " << path;
}

namespace {

using WriteVertexFile = int (*)(const char *, int32_t, int32_t, const float *, int32_t);

// mv_write_vertex_file of the module GEGL loaded from MORVANE_MODULE_DIR.
WriteVertexFile module_writer() {
  // The lookup runs once, and a failed one is remembered as null too.
  static const WriteVertexFile writer = [] {
    const std::string path = std::string(MORVANE_MODULE_DIR) + "/morvane.so";
    // Already loaded by GEGL: this finds that copy; the handle is kept for
    // the life of the process.
    GModule *module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
    gpointer symbol = nullptr;
    if (!module || !g_module_symbol(module, "mv_write_vertex_file", &symbol)) return WriteVertexFile{};
    // The compiler cannot check this cast: WriteVertexFile must be kept in step with the exported
    // function's signature.
    return reinterpret_cast<WriteVertexFile>(symbol);
  }();
  return writer;
}

}  // namespace

int write_vertex_file(const std::string &token, int32_t cols, int32_t rows,
                      const std::vector<float> &xy) {
  const WriteVertexFile writer = module_writer();
  if (!writer) {
    ADD_FAILURE() << "the module exports no mv_write_vertex_file";
    return -1;
  }
  // xy holds two floats per vertex, hence half its size as the vertex count.
  return writer(token.c_str(), cols, rows, xy.data(), int32_t(xy.size() / 2));
}

std::vector<float> shifted_lattice(int cols, int rows, float w, float h, float sx, float sy) {
  std::vector<float> xy;
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c <= cols; ++c) {
      // Row by row, left to right. With cols 2, w 100 and sx 5 the x values are 5, 55 and 105.
      // Dividing before multiplying could round differently.
      xy.push_back((float(c) * w) / float(cols) + sx);
      xy.push_back((float(r) * h) / float(rows) + sy);
    }
  }
  return xy;
}

std::string json_array(const std::vector<float> &values) {
  std::string s = "[";
  // The longest item, a separator plus a value such as -1.17549435e-38, takes 17 characters and
  // fits.
  char num[32];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(num, sizeof num, "%s%.9g", i ? ", " : "", double(values[i]));
    s += num;
  }
  return s + "]";
}

}  // namespace mvtest
