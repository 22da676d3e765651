// SPDX-License-Identifier: LGPL-3.0-or-later
// preview.cpp: cairo preview of a deformed lattice over caller-owned ARGB32
// buffers. Every cell is filled as two triangles, each textured with the part
// of the source that the undeformed cell covers.
#include "lattice_geometry.h"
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

bool is_finite(double v) noexcept { return std::isfinite(v); }

// The map that sends destination corners P0, P1, P2 to source corners Q0,
// Q1, Q2, with the renderers' refusals (lattice_geometry.h) and, as cairo
// takes the six coefficients as they are, a refusal of any that is not
// finite.
bool preview_map(double X0, double Y0, double X1, double Y1, double X2, double Y2, double U0,
                 double V0, double U1, double V1, double U2, double V2, mv::TriMap *out) noexcept {
  const double X[3] = {X0, X1, X2}, Y[3] = {Y0, Y1, Y2};
  const double U[3] = {U0, U1, U2}, V[3] = {V0, V1, V2};
  mv::TriMap m;
  if (mv::triangle_map(X, Y, U, V, m) != mv::MapVerdict::kOk) return false;
  if (!is_finite(m.a) || !is_finite(m.c) || !is_finite(m.b) || !is_finite(m.d)) return false;
  if (!is_finite(m.e) || !is_finite(m.f)) return false;
  *out = m;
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
  mv::TriMap map;
  if (!preview_map(X0, Y0, X1, Y1, X2, Y2, U0, V0, U1, V1, U2, V2, &map)) return 0;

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

double vert_x(const Lattice &l, int64_t k) noexcept {
  return static_cast<double>(l.verts[2 * k]);
}
double vert_y(const Lattice &l, int64_t k) noexcept {
  return static_cast<double>(l.verts[2 * k + 1]);
}

// Draws cell (c, r) as its triangles (TL, TR, BL) then (TR, BR, BL); returns
// how many were filled. Its source corners are computed in float64.
int32_t draw_cell(const Layers &layers, cairo_pattern_t *pattern, const Lattice &l, int32_t c,
                  int32_t r, const mv::CellCorners &k) noexcept {
  const double w = l.rect_width, h = l.rect_height, x0 = l.rect_x, y0 = l.rect_y;
  const double y_r = mv::grid_line(r, h, l.rows, y0);
  const double y_r1 = mv::grid_line(int64_t{r} + 1, h, l.rows, y0);
  const double x_c = mv::grid_line(c, w, l.cols, x0);
  const double x_c1 = mv::grid_line(int64_t{c} + 1, w, l.cols, x0);
  const int32_t first =
      mv_tri_c(layers, pattern, vert_x(l, k.tl), vert_y(l, k.tl), vert_x(l, k.tr),
               vert_y(l, k.tr), vert_x(l, k.bl), vert_y(l, k.bl), x_c, y_r, x_c1, y_r, x_c, y_r1);
  const int32_t second =
      mv_tri_c(layers, pattern, vert_x(l, k.tr), vert_y(l, k.tr), vert_x(l, k.br),
               vert_y(l, k.br), vert_x(l, k.bl), vert_y(l, k.bl), x_c1, y_r, x_c1, y_r1, x_c, y_r1);
  return first + second;
}

// Draws every cell in the renderers' order, so that overlapping cells
// composite in that order.
int64_t draw_lattice(const Layers &layers, cairo_pattern_t *pattern,
                     const Lattice &l) noexcept {
  int64_t count = 0;
  mv::for_each_cell(l.cols, l.rows, [&](int32_t c, int32_t r, const mv::CellCorners &k) {
    count += draw_cell(layers, pattern, l, c, r, k);
  });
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
