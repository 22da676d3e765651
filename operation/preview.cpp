// preview.cpp: cairo preview of a deformed lattice over caller-owned ARGB32
// buffers. Every cell is filled as two triangles, each textured with the part
// of the source that the undeformed cell covers.
#include "morvane.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t *s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t *cr) const noexcept { cairo_destroy(cr); }
};
struct PatternDeleter {
  void operator()(cairo_pattern_t *p) const noexcept { cairo_pattern_destroy(p); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// Affine map from destination to source pixels:
// (x, y) -> (a*x + b*y + e, c*x + d*y + f).
struct TriMap {
  double a, b, c, d, e, f;
};

bool is_finite(double v) noexcept { return std::isfinite(v); }

// Computes the map that sends destination corners P0, P1, P2 to source
// corners Q0, Q1, Q2. Returns false for a triangle too thin to draw, for a map
// that magnifies or shrinks beyond reason, and for a map that is singular or
// not finite. Every product and sum is rounded on its own, in this order.
bool tri_map(double X0, double Y0, double X1, double Y1, double X2, double Y2,
             double U0, double V0, double U1, double V1, double U2, double V2,
             TriMap *out) noexcept {
  const double sx = X1 - X0, sy = Y1 - Y0;
  const double tx = X2 - X0, ty = Y2 - Y0;
  const double D = sx * ty - sy * tx;  // twice the signed area
  // A NaN D passes here; its coefficients fail the tests below.
  if (std::fabs(D) < 0.5) return false;

  const double rho = 1.0 / D;
  const double du1 = U1 - U0, du2 = U2 - U0;
  const double dv1 = V1 - V0, dv2 = V2 - V0;
  const double a = (ty * du1 - sy * du2) * rho;
  const double b = (sx * du2 - tx * du1) * rho;
  const double c = (ty * dv1 - sy * dv2) * rho;
  const double d = (sx * dv2 - tx * dv1) * rho;

  // fmax ignores a NaN operand, so M is the largest magnitude that is a
  // number; when all four are NaN, M is NaN and passes both comparisons.
  const double M = std::fmax(
      std::fmax(std::fmax(std::fabs(c), std::fabs(a)), std::fabs(b)),
      std::fabs(d));
  if (M > 10000.0 || M < 1e-6) return false;

  const double m = a * d - c * b;
  if (!is_finite(m) || std::fabs(m) < 1e-12) return false;
  if (!is_finite(a) || !is_finite(c) || !is_finite(b) || !is_finite(d))
    return false;

  const double e = (U0 - a * X0) - b * Y0;
  const double f = (V0 - c * X0) - d * Y0;
  if (!is_finite(e) || !is_finite(f)) return false;

  *out = TriMap{a, b, c, d, e, f};
  return true;
}

// The four layers a preview is put together from, all of dst's size:
//   edges     dst itself: every triangle antialiased and composited OVER,
//             which gives the colour of the pixels on the outline;
//   interior  every triangle without antialiasing, OVER: each pixel whose
//             centre a triangle covers gets that triangle's sample at full
//             coverage, so shared edges leave no seam;
//   centres   (A8) those pixels, opaque;
//   outline   (A8) the antialiased coverage of the union of the drawn
//             triangles, filled once from one path of all of them.
struct Layers {
  cairo_t *edges, *interior, *centres, *outline;
};

void triangle_path(cairo_t *cr, double X0, double Y0, double X1, double Y1, double X2,
                   double Y2) noexcept {
  cairo_new_path(cr);
  cairo_move_to(cr, X0, Y0);
  cairo_line_to(cr, X1, Y1);
  cairo_line_to(cr, X2, Y2);
  cairo_close_path(cr);
}

// Appends the triangle to the outline's path with a positive orientation,
// so that under the winding rule every point that any triangle covers is
// inside, also where folded cells overlap with opposite orientations.
void append_to_outline(cairo_t *cr, double X0, double Y0, double X1, double Y1, double X2,
                       double Y2) noexcept {
  const double area = (X1 - X0) * (Y2 - Y0) - (Y1 - Y0) * (X2 - X0);
  cairo_move_to(cr, X0, Y0);
  if (area > 0) {
    cairo_line_to(cr, X1, Y1);
    cairo_line_to(cr, X2, Y2);
  } else {
    cairo_line_to(cr, X2, Y2);
    cairo_line_to(cr, X1, Y1);
  }
  cairo_close_path(cr);
}

void fill_triangle(cairo_t *cr, double X0, double Y0, double X1, double Y1, double X2,
                   double Y2) noexcept {
  triangle_path(cr, X0, Y0, X1, Y1, X2, Y2);
  cairo_fill(cr);
}

// Draws the destination triangle P0 P1 P2, with the source mapped so that Qk
// lands on Pk, into every layer. Returns 1 when drawn; a refused triangle
// makes no cairo call. A drawn triangle leaves its matrix on the pattern.
int32_t mv_tri_c(const Layers &layers, cairo_pattern_t *pattern, double X0, double Y0,
                 double X1, double Y1, double X2, double Y2, double U0, double V0,
                 double U1, double V1, double U2, double V2) noexcept {
  TriMap map;
  if (!tri_map(X0, Y0, X1, Y1, X2, Y2, U0, V0, U1, V1, U2, V2, &map)) return 0;

  // The pattern matrix takes user space (here destination pixels) to the
  // source surface's pixels. Both textured layers hold the pattern as their
  // source; each fill uses the matrix the pattern has at that moment.
  cairo_matrix_t matrix;
  cairo_matrix_init(&matrix, map.a, map.c, map.b, map.d, map.e, map.f);
  cairo_pattern_set_matrix(pattern, &matrix);

  fill_triangle(layers.edges, X0, Y0, X1, Y1, X2, Y2);
  fill_triangle(layers.interior, X0, Y0, X1, Y1, X2, Y2);
  fill_triangle(layers.centres, X0, Y0, X1, Y1, X2, Y2);
  append_to_outline(layers.outline, X0, Y0, X1, Y1, X2, Y2);
  return 1;
}

// The lattice's geometry: deformed destination positions and the source
// rectangle that the undeformed lattice spans.
struct Lattice {
  int32_t cols, rows;
  const float *verts;
  float rect_x, rect_y, rect_width, rect_height;
};

// Source coordinate of grid line i of n over [origin, origin + extent].
double grid_line(int64_t i, double extent, int32_t n, double origin) noexcept {
  return (static_cast<double>(i) * extent) / static_cast<double>(n) + origin;
}

double vert_x(const Lattice &l, int64_t k) noexcept {
  return static_cast<double>(l.verts[2 * k]);
}
double vert_y(const Lattice &l, int64_t k) noexcept {
  return static_cast<double>(l.verts[2 * k + 1]);
}

// Draws cell (c, r) as its triangles (TL, TR, BL) then (TR, BR, BL); returns
// how many were filled.
int32_t draw_cell(const Layers &layers, cairo_pattern_t *pattern, const Lattice &l,
                  int32_t c, int32_t r) noexcept {
  const double y_r = grid_line(r, l.rect_height, l.rows, l.rect_y);
  const double y_r1 = grid_line(int64_t{r} + 1, l.rect_height, l.rows, l.rect_y);
  const double x_c = grid_line(c, l.rect_width, l.cols, l.rect_x);
  const double x_c1 = grid_line(int64_t{c} + 1, l.rect_width, l.cols, l.rect_x);

  const int64_t v = int64_t{r} * (int64_t{l.cols} + 1) + c;
  const int64_t tl = v, tr = v + 1;
  const int64_t bl = v + l.cols + 1, br = v + l.cols + 2;

  const int32_t first =
      mv_tri_c(layers, pattern, vert_x(l, tl), vert_y(l, tl), vert_x(l, tr),
               vert_y(l, tr), vert_x(l, bl), vert_y(l, bl), x_c, y_r, x_c1,
               y_r, x_c, y_r1);
  const int32_t second =
      mv_tri_c(layers, pattern, vert_x(l, tr), vert_y(l, tr), vert_x(l, br),
               vert_y(l, br), vert_x(l, bl), vert_y(l, bl), x_c1, y_r, x_c1,
               y_r1, x_c, y_r1);
  return first + second;
}

// Draws every cell, rows top to bottom and columns left to right, so that
// overlapping cells composite in that order.
int64_t draw_lattice(const Layers &layers, cairo_pattern_t *pattern,
                     const Lattice &l) noexcept {
  int64_t count = 0;
  for (int32_t r = 0; r < l.rows; ++r)
    for (int32_t c = 0; c < l.cols; ++c) count += draw_cell(layers, pattern, l, c, r);
  return count;
}

bool arguments_usable(const unsigned char *src, const unsigned char *dst,
                      int32_t cols, int32_t rows, const float *verts,
                      int32_t nverts) noexcept {
  if (!src || !dst || !verts) return false;
  if (cols <= 0 || rows <= 0) return false;
  // 64 bits: the product of two int32 sides overflows 32.
  const int64_t needed = (int64_t{cols} + 1) * (int64_t{rows} + 1);
  return needed <= int64_t{nverts};
}

// Wraps caller memory in an ARGB32 image surface; null when cairo refuses the
// size or stride (the refused surface is destroyed here).
SurfacePtr wrap_pixels(unsigned char *data, int32_t width, int32_t height,
                       int32_t stride) noexcept {
  SurfacePtr surface(cairo_image_surface_create_for_data(
      data, CAIRO_FORMAT_ARGB32, width, height, stride));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

// The scratch surfaces of one preview; null members when cairo could not
// make one (out of memory).
struct Scratch {
  SurfacePtr interior, centres, outline;
  bool usable() const noexcept { return interior && centres && outline; }
};

SurfacePtr new_surface(cairo_format_t format, int32_t width, int32_t height) noexcept {
  SurfacePtr s(cairo_image_surface_create(format, width, height));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return s;
}

Scratch new_scratch(int32_t width, int32_t height) noexcept {
  return Scratch{new_surface(CAIRO_FORMAT_ARGB32, width, height),
                 new_surface(CAIRO_FORMAT_A8, width, height),
                 new_surface(CAIRO_FORMAT_A8, width, height)};
}

// dst from its layers: where a triangle covers the pixel's centre, the
// interior's colour times the outline's coverage (1 except on the outline);
// elsewhere (pixels that the outline cuts and whose centre no triangle
// covers) what the antialiased triangles left.
void compose(cairo_t *dst, const Scratch &s) noexcept {
  cairo_set_operator(dst, CAIRO_OPERATOR_DEST_OUT);
  cairo_set_source_surface(dst, s.centres.get(), 0, 0);
  cairo_paint(dst);

  ContextPtr interior(cairo_create(s.interior.get()));
  cairo_set_operator(interior.get(), CAIRO_OPERATOR_DEST_IN);
  cairo_set_source_surface(interior.get(), s.outline.get(), 0, 0);
  cairo_paint(interior.get());
  interior.reset();

  cairo_set_operator(dst, CAIRO_OPERATOR_ADD);
  cairo_set_source_surface(dst, s.interior.get(), 0, 0);
  cairo_paint(dst);
}

ContextPtr textured_layer(cairo_surface_t *surface, cairo_pattern_t *pattern,
                          cairo_antialias_t antialias) noexcept {
  ContextPtr cr(cairo_create(surface));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr.get(), antialias);
  cairo_set_source(cr.get(), pattern);
  return cr;
}

// Clears dst and draws the lattice into it. The contexts and the pattern go
// before the destination is flushed.
int64_t render(cairo_surface_t *src, cairo_surface_t *dst, const Scratch &scratch,
               const Lattice &lattice) noexcept {
  PatternPtr pattern(cairo_pattern_create_for_surface(src));
  cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_BILINEAR);
  // Outside the source surface the pattern is transparent.
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);

  ContextPtr edges = textured_layer(dst, pattern.get(), CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_operator(edges.get(), CAIRO_OPERATOR_CLEAR);
  cairo_paint(edges.get());
  cairo_set_operator(edges.get(), CAIRO_OPERATOR_OVER);
  ContextPtr interior =
      textured_layer(scratch.interior.get(), pattern.get(), CAIRO_ANTIALIAS_NONE);
  ContextPtr centres(cairo_create(scratch.centres.get()));
  cairo_set_antialias(centres.get(), CAIRO_ANTIALIAS_NONE);
  ContextPtr outline(cairo_create(scratch.outline.get()));
  cairo_set_fill_rule(outline.get(), CAIRO_FILL_RULE_WINDING);
  cairo_new_path(outline.get());

  const Layers layers{edges.get(), interior.get(), centres.get(), outline.get()};
  const int64_t count = draw_lattice(layers, pattern.get(), lattice);
  cairo_fill(outline.get());
  centres.reset();
  outline.reset();
  interior.reset();
  compose(edges.get(), scratch);
  edges.reset();
  pattern.reset();
  cairo_surface_flush(dst);
  return count;
}

int32_t clamp_count(int64_t count) noexcept {
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

}  // namespace

extern "C" int32_t mv_render_preview(
    const unsigned char *src, int32_t src_width, int32_t src_height,
    int32_t src_stride, unsigned char *dst, int32_t dst_width,
    int32_t dst_height, int32_t dst_stride, int32_t cols, int32_t rows,
    const float *verts, int32_t nverts, float rect_x, float rect_y,
    float rect_width, float rect_height) {
  if (!arguments_usable(src, dst, cols, rows, verts, nverts)) return 0;

  // Declared destination first so that the source surface is destroyed
  // before the destination one.
  SurfacePtr dst_surface;
  // cairo only reads a surface that serves as a pattern source.
  SurfacePtr src_surface = wrap_pixels(const_cast<unsigned char *>(src),
                                       src_width, src_height, src_stride);
  if (!src_surface) return 0;
  dst_surface = wrap_pixels(dst, dst_width, dst_height, dst_stride);
  if (!dst_surface) return 0;
  const Scratch scratch = new_scratch(dst_width, dst_height);
  if (!scratch.usable()) return 0;

  const Lattice lattice{cols, rows, verts, rect_x, rect_y, rect_width, rect_height};
  return clamp_count(render(src_surface.get(), dst_surface.get(), scratch, lattice));
}
