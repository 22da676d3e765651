// lattice_cache.cpp: the vertex sources, the single cache entry and its lock.
#include "lattice_cache.h"

#include "arap_grid.h"
#include "tri_setup.h"
#include "vertex_file.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mv {

namespace {

// The entry: the text, level, vertex count and extent it was built for, and
// its positions in pixels of that level. Guarded by mv_solve_lock.
struct CacheEntry {
  GArray<char> json;
  // Null until the first rebuild, which is how cache_hit recognises an empty entry.
  int32_t level = -1;
  int32_t nverts = 0;
  int32_t orig_width = 0, orig_height = 0;
  // Size of the lattice rectangle in pixels of the entry's level, handed to the renderer together
  // with dx and dy.
  float ow = 0.0f, oh = 0.0f;
  GArray<float> dx, dy;
};

CacheEntry mv_cache;
// GLib allows a GRWLock in static storage to be used without g_rw_lock_init, so no setup call is
// needed.
GRWLock mv_solve_lock;

class ReaderLock {
 public:
  ReaderLock() { g_rw_lock_reader_lock(&mv_solve_lock); }
  ~ReaderLock() { g_rw_lock_reader_unlock(&mv_solve_lock); }
  ReaderLock(const ReaderLock &) = delete;
  ReaderLock &operator=(const ReaderLock &) = delete;
};

class WriterLock {
 public:
  WriterLock() { g_rw_lock_writer_lock(&mv_solve_lock); }
  ~WriterLock() { g_rw_lock_writer_unlock(&mv_solve_lock); }
  WriterLock(const WriterLock &) = delete;
  WriterLock &operator=(const WriterLock &) = delete;
};

// The caller must hold mv_solve_lock, shared or exclusive. The vertex file is not looked at here:
// while text, level and sizes stay equal, the cached positions are used even if the file has
// changed since.
bool cache_hit(const Request &req) {
  return mv_cache.json && std::strcmp(mv_cache.json.get(), req.text) == 0 &&
         mv_cache.level == req.level && mv_cache.nverts == req.p.nverts &&
         mv_cache.orig_width == req.p.orig_width && mv_cache.orig_height == req.p.orig_height;
}

void fill_regular_lattice(const ScalarParams &p, float *x, float *y) {
  const float ow = float(p.orig_width), oh = float(p.orig_height);
  for (int32_t r = 0; r <= p.rows; ++r) {
    for (int32_t c = 0; c <= p.cols; ++c) {
      const int32_t k = r * (p.cols + 1) + c;
      // Positions start at 0, without an origin offset: a width of 100 over 4 columns puts c = 3
      // at 3 * 100 / 4 = 75.
      x[k] = (float(c) * ow) / float(p.cols);
      y[k] = (float(r) * oh) / float(p.rows);
    }
  }
}

bool from_vertex_file(const Request &req, float *x, float *y) {
  Token token;
  if (!json_token(req.text, token)) return false;
  const std::string path = vertex_file_path(token);
  return read_vertex_file(path.c_str(), token, req.p.cols, req.p.rows, x, y);
}

bool from_inline_positions(const Request &req, float *x, float *y) {
  const int32_t want = 2 * req.p.nverts;
  GArray<float> flat(g_new(float, gsize(want)));
  // Accepts only a full set of x, y pairs: 15 vertices need 30 floats, and a shorter list is
  // refused before x or y is touched.
  if (json_floats(req.text, "verts_flat", flat.get(), want) != want) return false;
  for (int32_t k = 0; k < req.p.nverts; ++k) {
    x[k] = flat[2 * std::size_t(k)];
    y[k] = flat[2 * std::size_t(k) + 1];
  }
  return true;
}

struct GridDeleter {
  void operator()(arap_grid *g) const noexcept { arap_grid_free(g); }
};

void add_request_pins(const Request &req, arap_grid *grid) {
  for (int32_t j = 0; j < req.npins; ++j) {
    const float *pin = req.pins + 4 * j;
    // A pin without its own list entry gets rotation 0 and scale 1, which leads to the plain pin
    // call below.
    const float rot = (req.p.rotate_on && j < req.nrot) ? req.rot[j] : 0.0f;
    const float scale = (req.p.rotate_on && j < req.nsc) ? req.scale[j] : 1.0f;
    // NaN compares unequal, so a NaN rotation or scale makes a soft pin.
    if (req.p.rotate_on && (rot != 0.0f || scale != 1.0f))
      arap_grid_add_pin_sim(grid, pin[0], pin[1], pin[2], pin[3], rot, scale);
    else
      arap_grid_add_pin(grid, pin[0], pin[1], pin[2], pin[3]);
  }
}

void from_solve(const Request &req, float *x, float *y) {
  const ScalarParams &p = req.p;
  std::unique_ptr<arap_grid, GridDeleter> grid(
      arap_grid_new(0.0f, 0.0f, float(p.orig_width), float(p.orig_height), p.cols, p.rows));
  if (!grid) return;
  if (p.cols * p.rows == req.ncw) arap_grid_set_cell_weights(grid.get(), req.mask, req.ncw);
  if (p.pin_edge) arap_grid_set_pin_edge(grid.get(), 1);
  add_request_pins(req, grid.get());
  arap_grid_solve(grid.get(), 30, 150, 0.05f, 0);
  int32_t count = 0;
  const float *xy = arap_grid_verts(grid.get(), &count);
  // A result of another size would not match the arrays, so it is dropped and the regular lattice
  // stays.
  if (!xy || count != p.nverts) return;
  for (int32_t k = 0; k < count; ++k) {
    x[k] = xy[2 * std::size_t(k)];
    y[k] = xy[2 * std::size_t(k) + 1];
  }
}

// Multiplies in double and rounds to float once per value; at level 0 the factor is 1 and the
// values do not change.
void scale_to_level(int32_t n, float *v, double s) {
  for (int32_t k = 0; k < n; ++k) v[k] = float(double(v[k]) * s);
}

// Builds the request's lattice and stores it as the new entry. Runs under
// the writer lock.
void rebuild_entry(const Request &req) {
  const int32_t n = req.p.nverts;
  GArray<float> x(g_new(float, gsize(n)));
  GArray<float> y(g_new(float, gsize(n)));
  const int src = build_lattice(req, x.get(), y.get());
  if (std::getenv("MV_DEBUG"))
    std::fprintf(stderr, "[mv-op] vert_src=%d nverts=%d cols=%d rows=%d\n", src, n,
                 req.p.cols, req.p.rows);
  // The sources deliver level-0 pixels, and each level halves them: level 2 gives s = 1 / 4, so x
  // = 100 becomes 25.
  const double s = 1.0 / std::ldexp(1.0, req.level);
  scale_to_level(n, x.get(), s);
  scale_to_level(n, y.get(), s);
  // The entry keeps its own copy of the text, since later requests are compared with it. The entry
  // is first modified here, after the lattice has been built and scaled in local arrays.
  mv_cache.json.reset(g_strdup(req.text));
  mv_cache.nverts = n;
  mv_cache.level = req.level;
  mv_cache.orig_width = req.p.orig_width;
  mv_cache.orig_height = req.p.orig_height;
  mv_cache.dx = std::move(x);
  mv_cache.dy = std::move(y);
  // Goes through float, double and float again like the positions, so the extent is rounded the
  // same way: a width of 1000 at level 2 gives 250.
  mv_cache.ow = float(double(float(req.p.orig_width)) * s);
  mv_cache.oh = float(double(float(req.p.orig_height)) * s);
}

// The view holds bare pointers into the cache entry, so the caller must keep mv_solve_lock, in
// either mode, until rendering ends; a rebuild meanwhile would free the arrays being read.
void render_from_entry(const Request &req, GeglBuffer *input, GeglBuffer *output,
                       const GeglRectangle &roi, const FormatInfo &fmt) {
  if (roi.height <= 0) return;
  const LatticeView lattice{req.p.cols, req.p.rows, mv_cache.dx.get(), mv_cache.dy.get(),
                            mv_cache.ow, mv_cache.oh};
  render_bands(SourceView{input, req.level, req.sampler}, output, roi, fmt, lattice);
}

}  // namespace

int build_lattice(const Request &req, float *x, float *y) {
  fill_regular_lattice(req.p, x, y);
  if (from_vertex_file(req, x, y)) return 2;
  if (from_inline_positions(req, x, y)) return 1;
  from_solve(req, x, y);
  return 0;
}

// Hits render side by side under the shared lock. A miss takes the exclusive lock and keeps it
// through the rendering too, so no other request can replace the entry before it has been drawn.
void render_request(const Request &req, GeglBuffer *input, GeglBuffer *output,
                    const GeglRectangle &roi, const FormatInfo &fmt) {
  {
    // The inner block releases this lock before the writer lock is requested. A GRWLock cannot be
    // upgraded, and waiting for the writer side while still holding the reader side would
    // deadlock.
    ReaderLock shared;
    if (cache_hit(req)) {
      render_from_entry(req, input, output, roi, fmt);
      return;
    }
  }
  WriterLock exclusive;
  // Checked again because another thread may have built the same entry between the two locks;
  // without this, threads missing together would each repeat the solve.
  if (!cache_hit(req)) rebuild_entry(req);
  render_from_entry(req, input, output, roi, fmt);
}

}  // namespace mv
