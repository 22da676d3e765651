// SPDX-License-Identifier: LGPL-3.0-or-later
// Tests of the cairo lattice preview, drawn with real cairo into real
// ARGB32 buffers.
#include "morvane.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int32_t mv_test_preview_from_c(const unsigned char *src,
                                          unsigned char *dst, int32_t size);

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// Images

// An ARGB32 image; 4 * width is cairo's stride for ARGB32 at any width.
struct Image {
  int w, h;
  std::vector<uint32_t> px;
  Image(int width, int height, uint32_t fill = 0)
      : w(width), h(height), px(std::size_t(width) * height, fill) {}
  int stride() const { return w * 4; }
  unsigned char *bytes() { return reinterpret_cast<unsigned char *>(px.data()); }
  const unsigned char *bytes() const {
    return reinterpret_cast<const unsigned char *>(px.data());
  }
  uint32_t at(int x, int y) const { return px[std::size_t(y) * w + x]; }
  uint32_t &at(int x, int y) { return px[std::size_t(y) * w + x]; }
};

// Channel k of a pixel: 0 blue, 1 green, 2 red, 3 alpha.
int channel(uint32_t p, int k) { return int((p >> (8 * k)) & 0xffu); }

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Valid premultiplied pixels (colour <= alpha) with every alpha from 0 to 255.
Image random_image(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img(w, h);
  for (uint32_t &p : img.px) {
    const uint32_t a = rng() % 256;
    const uint32_t r = rng() % (a + 1), g = rng() % (a + 1), b = rng() % (a + 1);
    p = argb(a, r, g, b);
  }
  return img;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};

// Affine map from destination to source pixels:
// (x, y) -> (a*x + b*y + e, c*x + d*y + f).
struct Affine {
  double a, b, c, d, e, f;
};
constexpr Affine kIdentity{1, 0, 0, 1, 0, 0};

// The source painted straight onto a cleared w x h canvas through map, with
// the preview's sampling (bilinear, transparent outside), no lattice
// involved.
Image paint_directly(const Image &src, int w, int h, const Affine &map) {
  Image ref(w, h);
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> in(
      cairo_image_surface_create_for_data(const_cast<unsigned char *>(src.bytes()),
                                          CAIRO_FORMAT_ARGB32, src.w, src.h,
                                          src.stride()));
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> out(
      cairo_image_surface_create_for_data(ref.bytes(), CAIRO_FORMAT_ARGB32,
                                          ref.w, ref.h, ref.stride()));
  {
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(out.get()));
    cairo_set_source_surface(cr.get(), in.get(), 0, 0);
    cairo_pattern_t *pattern = cairo_get_source(cr.get());
    cairo_matrix_t m;
    cairo_matrix_init(&m, map.a, map.c, map.b, map.d, map.e, map.f);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(out.get());
  return ref;
}

Image paint_directly(const Image &src) { return paint_directly(src, src.w, src.h, kIdentity); }

// ---------------------------------------------------------------------------
// Lattices

struct Rect {
  float x, y, w, h;
};

// Vertex (c, r) at (x + c*w/cols, y + r*h/rows), row by row.
std::vector<float> grid_verts(int cols, int rows, Rect r) {
  std::vector<float> v;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) {
      v.push_back(r.x + (float(i) * r.w) / float(cols));
      v.push_back(r.y + (float(j) * r.h) / float(rows));
    }
  return v;
}

int32_t render(const Image &src, Image &dst, int cols, int rows,
               const std::vector<float> &verts, Rect rect) {
  return mv_render_preview(src.bytes(), src.w, src.h, src.stride(), dst.bytes(),
                           dst.w, dst.h, dst.stride(), cols, rows, verts.data(),
                           int32_t(verts.size() / 2), rect.x, rect.y, rect.w,
                           rect.h);
}

struct Pt {
  double x, y;
};

// A destination triangle with the lattice indices of its corners.
struct Tri {
  std::array<int, 3> idx;
  std::array<Pt, 3> p;
  bool uses(int k) const { return idx[0] == k || idx[1] == k || idx[2] == k; }
};

// Every cell as (TL, TR, BL) then (TR, BR, BL), rows top to bottom.
std::vector<Tri> lattice_triangles(int cols, int rows,
                                   const std::vector<float> &verts) {
  auto pt = [&](int k) { return Pt{verts[2 * k], verts[2 * k + 1]}; };
  std::vector<Tri> tris;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int tl = r * (cols + 1) + c, tr = tl + 1;
      const int bl = tl + cols + 1, br = tl + cols + 2;
      tris.push_back({{tl, tr, bl}, {pt(tl), pt(tr), pt(bl)}});
      tris.push_back({{tr, br, bl}, {pt(tr), pt(br), pt(bl)}});
    }
  return tris;
}

// Whether the pixel square [x, x+1] x [y, y+1] lies wholly inside the closed
// triangle, of either orientation (a triangle is convex, so its corners
// decide).
bool covers_pixel(const Tri &t, int x, int y) {
  const auto &p = t.p;
  const double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) -
                      (p[1].y - p[0].y) * (p[2].x - p[0].x);
  const double sign = area > 0 ? 1.0 : -1.0;
  for (const Pt q : {Pt{double(x), double(y)}, Pt{x + 1.0, double(y)},
                     Pt{double(x), y + 1.0}, Pt{x + 1.0, y + 1.0}})
    for (int i = 0; i < 3; ++i) {
      const Pt a = p[i], b = p[(i + 1) % 3];
      const double side = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
      if (side * sign < -1e-9) return false;
    }
  return true;
}

// Index of the triangle in [begin, end) that holds the whole pixel, or -1.
int covering_triangle(const std::vector<Tri> &tris, int x, int y,
                      std::size_t begin = 0,
                      std::size_t end = std::numeric_limits<std::size_t>::max()) {
  for (std::size_t i = begin; i < tris.size() && i < end; ++i)
    if (covers_pixel(tris[i], x, y)) return int(i);
  return -1;
}

// The lattice's outline: its border vertices in order around it.
std::vector<Pt> outline_of(int cols, int rows, const std::vector<float> &verts) {
  auto pt = [&](int c, int r) {
    const int k = r * (cols + 1) + c;
    return Pt{verts[2 * k], verts[2 * k + 1]};
  };
  std::vector<Pt> o;
  for (int c = 0; c < cols; ++c) o.push_back(pt(c, 0));
  for (int r = 0; r < rows; ++r) o.push_back(pt(cols, r));
  for (int c = cols; c > 0; --c) o.push_back(pt(c, rows));
  for (int r = rows; r > 0; --r) o.push_back(pt(0, r));
  return o;
}

double distance_to_segment(Pt a, Pt b, Pt q) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2 : 0.0;
  t = std::max(0.0, std::min(1.0, t));
  return std::hypot(a.x + t * dx - q.x, a.y + t * dy - q.y);
}

// How far pixel (x, y)'s centre lies inside the polygon; negative outside.
double depth_inside(const std::vector<Pt> &poly, int x, int y) {
  const Pt q{x + 0.5, y + 0.5};
  bool inside = false;
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt a = poly[j], b = poly[i];
    if ((b.y > q.y) != (a.y > q.y) &&
        q.x < (a.x - b.x) * (q.y - b.y) / (a.y - b.y) + b.x)
      inside = !inside;
    nearest = std::min(nearest, distance_to_segment(a, b, q));
  }
  return inside ? nearest : -nearest;
}

// Inside the outline, at least this far in, a preview has no seams.
constexpr double kInnerMargin = 2.0;
// Levels of rounding between two cairo maps of the same affine map, one
// computed per triangle from float vertices.
constexpr int kColourSlack = 2;

std::string describe(int x, int y, uint32_t out, uint32_t ref) {
  std::ostringstream s;
  s << "pixel (" << x << ", " << y << "): got 0x" << std::hex << out
    << ", expected 0x" << ref;
  return s.str();
}

bool within_slack(uint32_t out, uint32_t ref) {
  for (int k = 0; k < 4; ++k)
    if (std::abs(channel(out, k) - channel(ref, k)) > kColourSlack) return false;
  return true;
}

// The seamless criterion against ref, a direct paint through the lattice's
// affine map: every pixel at least kInnerMargin inside the outline is within
// kColourSlack of ref in every channel, and opaque where ref is. With
// exact_map (a map that the triangles reproduce without rounding: whole
// pixels, quarter turns), a pixel held whole by one triangle equals ref
// exactly, also in the margin. Returns the number of pixels compared inside
// the margin.
int expect_seamless(const Image &out, const Image &ref, const std::vector<Tri> &tris,
                    const std::vector<Pt> &outline, bool exact_map = true) {
  int inner = 0, bad = 0;
  std::string first;
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const uint32_t o = out.at(x, y), r = ref.at(x, y);
      bool ok = true;
      if (depth_inside(outline, x, y) >= kInnerMargin) {
        ++inner;
        ok = within_slack(o, r) && (channel(r, 3) < 255 || channel(o, 3) == 255);
      }
      if (exact_map && covering_triangle(tris, x, y) >= 0) ok = ok && o == r;
      if (!ok && bad++ == 0) first = describe(x, y, o, r);
    }
  EXPECT_EQ(bad, 0) << "first mismatch at " << first;
  return inner;
}

// ---------------------------------------------------------------------------
// Refused arguments

struct Args {
  const unsigned char *src;
  int32_t src_width, src_height, src_stride;
  unsigned char *dst;
  int32_t dst_width, dst_height, dst_stride;
  int32_t cols, rows;
  const float *verts;
  int32_t nverts;
  float rect_x, rect_y, rect_width, rect_height;
};

int32_t call(const Args &a) {
  return mv_render_preview(a.src, a.src_width, a.src_height, a.src_stride, a.dst,
                           a.dst_width, a.dst_height, a.dst_stride, a.cols,
                           a.rows, a.verts, a.nverts, a.rect_x, a.rect_y,
                           a.rect_width, a.rect_height);
}

TEST(preview, RefusedArgumentsReturnZeroAndLeaveDstUntouched) {
  const Image src = random_image(8, 8, 1);
  const std::vector<float> verts = grid_verts(2, 2, {0, 0, 8, 8});  // 9 vertices
  struct Case {
    const char *name;
    std::function<void(Args &)> spoil;
  };
  const Case cases[] = {
      {"null src", [](Args &a) { a.src = nullptr; }},
      {"null dst", [](Args &a) { a.dst = nullptr; }},
      {"null verts", [](Args &a) { a.verts = nullptr; }},
      {"cols 0", [](Args &a) { a.cols = 0; }},
      {"rows 0", [](Args &a) { a.rows = 0; }},
      // (cols+1)*(rows+1) = 0 here, so only the sign test catches it.
      {"cols -1", [](Args &a) { a.cols = -1; }},
      {"nverts one short", [](Args &a) { a.nverts = 8; }},
      // 65536 * 65536 wraps to 0 in 32 bits: only a 64-bit product refuses.
      {"lattice count past 32 bits",
       [](Args &a) { a.cols = a.rows = 65535; }},
      {"src stride too small for width", [](Args &a) { a.src_stride = 28; }},
      {"src stride not a multiple of 4", [](Args &a) { a.src_stride = 34; }},
      {"dst stride too small for width", [](Args &a) { a.dst_stride = 28; }},
      {"dst stride not a multiple of 4", [](Args &a) { a.dst_stride = 33; }},
      {"negative src width", [](Args &a) { a.src_width = -8; }},
      {"negative dst height", [](Args &a) { a.dst_height = -1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Image dst(8, 8);
    for (std::size_t i = 0; i < dst.px.size(); ++i)
      dst.px[i] = 0x9e3779b9u * uint32_t(i + 1);
    const Image before = dst;
    // Room for a 36-byte stride, so a wrong acceptance stays in bounds.
    std::vector<uint32_t> roomy_src(9 * 8);
    std::copy(src.px.begin(), src.px.end(), roomy_src.begin());
    Args a{reinterpret_cast<const unsigned char *>(roomy_src.data()), 8, 8, 32,
           dst.bytes(), 8, 8, 32, 2, 2, verts.data(), 9, 0, 0, 8, 8};
    c.spoil(a);
    EXPECT_EQ(call(a), 0);
    EXPECT_EQ(dst.px, before.px);
  }
}

// ---------------------------------------------------------------------------
// Undeformed and exactly mapped lattices

TEST(preview, UndeformedLatticeReproducesSource) {
  struct Case {
    const char *name;
    int cols, rows;
    int surplus;  // extra vertices past the lattice, filled with NaN
  };
  // Whole-pixel cells: only the diagonals cut pixels. Cells of 13.3 x 7.5
  // pixels: the grid lines cut pixels too. The second also passes a longer
  // vertex array, whose surplus must not be read.
  const Case cases[] = {{"4x3 cells of 10x10", 4, 3, 0},
                        {"3x4 cells of 13.3x7.5, 3 surplus vertices", 3, 4, 3}};
  const Image src = random_image(40, 30, 2);
  const Image ref = paint_directly(src);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> verts = grid_verts(c.cols, c.rows, {0, 0, 40, 30});
    const std::vector<Tri> tris = lattice_triangles(c.cols, c.rows, verts);
    verts.insert(verts.end(), 2 * std::size_t(c.surplus), kNaN);
    Image dst(40, 30, 0xffffffffu);

    EXPECT_EQ(render(src, dst, c.cols, c.rows, verts, {0, 0, 40, 30}),
              2 * c.cols * c.rows);
    EXPECT_EQ(expect_seamless(dst, ref, tris, outline_of(c.cols, c.rows, verts)),
              36 * 26);
  }
}

// A quarter turn: destination vertex (c, r) sits at (24 - 8r, 8c), so the map
// is u = y, v = 24 - x and pixel (x, y) shows source pixel (y, 23 - x). This
// exercises the off-diagonal terms of the map, which an undeformed lattice
// leaves at zero.
TEST(preview, QuarterTurnedLatticeTurnsSource) {
  const Image src = random_image(24, 24, 3);
  std::vector<float> verts;
  for (int r = 0; r <= 3; ++r)
    for (int c = 0; c <= 3; ++c) {
      verts.push_back(24.0f - 8.0f * float(r));
      verts.push_back(8.0f * float(c));
    }
  Image expected(24, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) expected.at(x, y) = src.at(y, 23 - x);
  Image dst(24, 24);

  EXPECT_EQ(render(src, dst, 3, 3, verts, {0, 0, 24, 24}), 18);
  EXPECT_EQ(expect_seamless(dst, expected, lattice_triangles(3, 3, verts),
                            outline_of(3, 3, verts)),
            20 * 20);
}

// A grey ramp (column i has level 16*i) magnified twice: pixel x samples the
// source at u = (x + 0.5)/2, which bilinear filtering turns into 8x - 4
// between pixel centres; nearest sampling would give 16*floor(u).
TEST(preview, MagnifiedCellIsSampledBilinearly) {
  Image src(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t level = 16u * uint32_t(x);
      src.at(x, y) = argb(255, level, level, level);
    }
  const std::vector<float> verts = {0, 0, 32, 0, 0, 32, 32, 32};
  const std::vector<Tri> tris = lattice_triangles(1, 1, verts);
  Image dst(32, 32);

  ASSERT_EQ(render(src, dst, 1, 1, verts, {0, 0, 16, 16}), 2);
  int checked = 0;
  // Rows and columns 0 and 31 blend with the transparent outside.
  for (int y = 1; y < 31; ++y)
    for (int x = 1; x < 31; ++x) {
      if (covering_triangle(tris, x, y) < 0) continue;
      SCOPED_TRACE(describe(x, y, dst.at(x, y), 0));
      ++checked;
      EXPECT_EQ(channel(dst.at(x, y), 3), 255);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(channel(dst.at(x, y), k), 8 * x - 4, 1);
    }
  EXPECT_GT(checked, 400);
}

// ---------------------------------------------------------------------------
// Seamless interiors over opaque sources

Image opaque_random_image(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img(w, h);
  for (uint32_t &p : img.px) p = 0xff000000u | (rng() & 0xffffffu);
  return img;
}

// Pixels at least kInnerMargin inside the outline that are not opaque.
int translucent_inside(const Image &out, const std::vector<Pt> &outline) {
  int n = 0;
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      n += depth_inside(outline, x, y) >= kInnerMargin && channel(out.at(x, y), 3) < 255;
  return n;
}

// A lattice that is one affine map as a whole: the source rectangle is
// sheared by shear (x += shear * y), scaled by scale, turned by turn radians
// about its centre and placed with its centre at (cx, cy).
struct AffineLattice {
  int cols, rows;
  Rect rect;
  double turn, scale, shear, cx, cy;

  Pt place(double u, double v) const {
    const double px = u - (rect.x + rect.w / 2), py = v - (rect.y + rect.h / 2);
    const double sx = (px + shear * py) * scale, sy = py * scale;
    return Pt{cx + std::cos(turn) * sx - std::sin(turn) * sy,
              cy + std::sin(turn) * sx + std::cos(turn) * sy};
  }
  std::vector<float> verts() const {
    std::vector<float> v;
    for (int r = 0; r <= rows; ++r)
      for (int c = 0; c <= cols; ++c) {
        const Pt q = place(rect.x + (double(c) * rect.w) / cols,
                           rect.y + (double(r) * rect.h) / rows);
        v.push_back(float(q.x));
        v.push_back(float(q.y));
      }
    return v;
  }
  // The inverse, destination to source, as the direct paint takes it.
  Affine inverse() const {
    const double co = std::cos(turn), si = std::sin(turn);
    // Source offset from the centre = S^-1 R^-1 (q - c) / scale, with
    // S^-1 = [1 -shear; 0 1].
    const double r00 = co / scale, r01 = si / scale, r10 = -si / scale, r11 = co / scale;
    const double a = r00 - shear * r10, b = r01 - shear * r11, c = r10, d = r11;
    const double ox = rect.x + rect.w / 2, oy = rect.y + rect.h / 2;
    return Affine{a, b, c, d, ox - (a * cx + b * cy), oy - (c * cx + d * cy)};
  }
};

// Drawn one triangle at a time with antialiasing, these lattices showed a
// light line along every shared edge (2,866 of the 28,616 inner pixels of
// the undeformed case below had alpha down to 194).
TEST(preview, AffineLatticeOverAnOpaqueSourceIsTheDirectPaint) {
  struct Case {
    const char *name;
    AffineLattice lattice;
  };
  const Case cases[] = {
      {"undeformed 10 x 10 over 200 x 150", {10, 10, {0, 0, 200, 150}, 0, 1, 0, 100, 75}},
      {"turned 20 degrees, scaled 0.7, 12 x 9",
       {12, 9, {0, 0, 200, 150}, 20 * M_PI / 180, 0.7, 0, 100, 75}},
      {"sheared 0.3, turned -35 degrees, enlarged 1.3, 7 x 5 of a part",
       {7, 5, {30, 20, 110, 80}, -35 * M_PI / 180, 1.3, 0.3, 95, 80}},
  };
  const Image src = opaque_random_image(200, 150, 10);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const AffineLattice &l = c.lattice;
    const std::vector<float> verts = l.verts();
    const std::vector<Pt> outline = outline_of(l.cols, l.rows, verts);
    Image dst(200, 150, 0xffffffffu);

    ASSERT_EQ(render(src, dst, l.cols, l.rows, verts, l.rect), 2 * l.cols * l.rows);
    EXPECT_EQ(translucent_inside(dst, outline), 0);
    const Image ref = paint_directly(src, 200, 150, l.inverse());
    EXPECT_GT(expect_seamless(dst, ref, lattice_triangles(l.cols, l.rows, verts), outline,
                              l.turn == 0 && l.scale == 1 && l.shear == 0),
              8000);
  }
}

// Lattices that are no affine map: a wave, and a fold where the second cell
// is mirrored back over the first (opposite orientations overlap), whose
// union is the first cell.
TEST(preview, DeformedLatticeHasNoTranslucentPixelInside) {
  std::vector<float> wave;
  for (int r = 0; r <= 9; ++r)
    for (int c = 0; c <= 12; ++c) {
      const double x = 10 + c * 180 / 12.0, y = 8 + r * 134 / 9.0;
      wave.push_back(float(x + 6 * std::sin(y * 0.06)));
      wave.push_back(float(y + 5 * std::cos(x * 0.05)));
    }
  struct Case {
    const char *name;
    int cols, rows;
    std::vector<float> verts;
    std::vector<Pt> outline;  // empty: the lattice's own
    int inner;                // pixels at least kInnerMargin in
  };
  const Case cases[] = {
      {"wave, 12 x 9", 12, 9, wave, {}, 20000},
      {"fold, 2 x 1", 2, 1, {0, 0, 64, 0, 32, 0, 0, 64, 64, 64, 32, 64},
       {{0, 0}, {64, 0}, {64, 64}, {0, 64}}, 60 * 60},
  };
  const Image src = opaque_random_image(200, 150, 11);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pt> outline =
        c.outline.empty() ? outline_of(c.cols, c.rows, c.verts) : c.outline;
    Image dst(200, 150);

    ASSERT_EQ(render(src, dst, c.cols, c.rows, c.verts, {0, 0, 200, 150}),
              2 * c.cols * c.rows);
    int inner = 0;
    for (int y = 0; y < dst.h; ++y)
      for (int x = 0; x < dst.w; ++x) inner += depth_inside(outline, x, y) >= kInnerMargin;
    EXPECT_GE(inner, c.inner);
    EXPECT_EQ(translucent_inside(dst, outline), 0);
  }
}

// The outline keeps its antialiasing: over a source that stays opaque past
// the lattice's rectangle, the alpha of every pixel follows the coverage of
// the outline's polygon filled by cairo in one path (measured: 1.2 levels
// apart on average over the 589 partly covered pixels, 17 at most, where
// the triangles' inner edges meet the outline).
TEST(preview, OutlineStaysAntialiased) {
  const AffineLattice l{12, 9, {20, 20, 160, 110}, 20 * M_PI / 180, 0.9, 0, 100, 75};
  const std::vector<float> verts = l.verts();
  const std::vector<Pt> outline = outline_of(l.cols, l.rows, verts);
  const Image src = opaque_random_image(200, 150, 12);
  Image dst(200, 150);
  ASSERT_EQ(render(src, dst, l.cols, l.rows, verts, l.rect), 2 * l.cols * l.rows);

  std::unique_ptr<cairo_surface_t, SurfaceDeleter> mask(
      cairo_image_surface_create(CAIRO_FORMAT_A8, 200, 150));
  {
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(mask.get()));
    for (const Pt &p : outline) cairo_line_to(cr.get(), p.x, p.y);
    cairo_close_path(cr.get());
    cairo_fill(cr.get());
  }
  cairo_surface_flush(mask.get());
  const unsigned char *coverage = cairo_image_surface_get_data(mask.get());
  const int mask_stride = cairo_image_surface_get_stride(mask.get());
  int partial = 0, worst = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      const int want = coverage[y * mask_stride + x], got = channel(dst.at(x, y), 3);
      partial += got > 0 && got < 255;
      worst = std::max(worst, std::abs(got - want));
    }
  EXPECT_LE(worst, 24);
  EXPECT_GT(partial, 500);
}

// ---------------------------------------------------------------------------
// Refused triangles

TEST(preview, AllVerticesOnOnePointDrawNothingButClear) {
  const Image src = random_image(16, 16, 4);
  const std::vector<float> verts(2 * 4 * 3, 5.0f);  // 3x2 lattice, all at (5, 5)
  Image dst(16, 16, 0x80402010u);

  EXPECT_EQ(render(src, dst, 3, 2, verts, {0, 0, 16, 16}), 0);
  EXPECT_EQ(dst.px, std::vector<uint32_t>(16 * 16, 0u));
}

// One cell, so each row decides both triangles. Twice the triangle area is
// the cell area; the map's coefficients follow from the source rectangle.
TEST(preview, TriangleAcceptanceThresholds) {
  // A square of side 10 turned by 45 degrees around (15, 15): against a source
  // square of side s every coefficient has magnitude s/10 * 0.7071 while the
  // determinant is (s/10)^2, so a small s fails the scale test alone.
  const float h = 7.0710678f;
  const std::vector<float> turned = {15, 15 - h, 15 + h, 15, 15 - h, 15, 15, 15 + h};
  const std::vector<float> ten = {0, 0, 10, 0, 0, 10, 10, 10};
  struct Case {
    const char *name;
    std::vector<float> verts;
    Rect rect;
    int32_t filled;
  };
  const Case cases[] = {
      {"cell of 0.5 square pixels", {0, 0, 1, 0, 0, 0.5f, 1, 0.5f}, {0, 0, 1, 0.5f}, 2},
      {"cell of 0.4375 square pixels", {0, 0, 1, 0, 0, 0.4375f, 1, 0.4375f},
       {0, 0, 1, 0.4375f}, 0},
      {"magnified 9999.9 times", ten, {0, 0, 99999, 10}, 2},
      {"magnified 10000.1 times", ten, {0, 0, 100001, 10}, 0},
      {"turned, coefficients 1.06e-6", turned, {0, 0, 1.5e-5f, 1.5e-5f}, 2},
      {"turned, coefficients 8.5e-7, determinant 1.4e-12", turned,
       {0, 0, 1.2e-5f, 1.2e-5f}, 0},
      {"flattened to determinant 1e-11", ten, {0, 0, 10, 1e-10f}, 2},
      {"flattened to determinant 1e-13", ten, {0, 0, 10, 1e-12f}, 0},
  };
  const Image src = random_image(30, 30, 5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Image dst(30, 30);
    EXPECT_EQ(render(src, dst, 1, 1, c.verts, c.rect), c.filled);
  }
}

// A NaN coordinate refuses the triangles that use the vertex and no others.
// In a 3x3 lattice, cell (c, r) holds vertices TL, TR, BL in its first
// triangle and TR, BR, BL in its second: an interior vertex is BR, BL, TR and
// TL of its four cells, 1 + 2 + 2 + 1 = 6 triangles; a top-left or
// bottom-right corner is in 1, the other two corners in 2, and a border vertex
// in 3.
TEST(preview, NanVertexRefusesExactlyItsTriangles) {
  struct Case {
    const char *name;
    int col, row, coord;  // coord 0: x, 1: y
    int uses;
  };
  const Case cases[] = {
      {"interior (1, 1), x", 1, 1, 0, 6}, {"interior (2, 2), y", 2, 2, 1, 6},
      {"top-left corner", 0, 0, 0, 1},     {"top-right corner", 3, 0, 1, 2},
      {"bottom-left corner", 0, 3, 0, 2},  {"bottom-right corner", 3, 3, 1, 1},
      {"top border (1, 0)", 1, 0, 0, 3},   {"left border (0, 2)", 0, 2, 1, 3},
      {"right border (3, 1)", 3, 1, 0, 3}, {"bottom border (2, 3)", 2, 3, 1, 3},
  };
  const Image src = random_image(30, 30, 6);
  const std::vector<float> rest = grid_verts(3, 3, {0, 0, 30, 30});
  const std::vector<Tri> tris = lattice_triangles(3, 3, rest);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int k = c.row * 4 + c.col;
    std::vector<float> verts = rest;
    verts[2 * k + c.coord] = kNaN;
    Image dst(30, 30, 0xffffffffu);

    EXPECT_EQ(render(src, dst, 3, 3, verts, {0, 0, 30, 30}), 18 - c.uses);
    // Where a refused triangle lay, nothing else is drawn.
    int bad = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) {
        const int t = covering_triangle(tris, x, y);
        if (t < 0) continue;
        const uint32_t want = tris[t].uses(k) ? 0u : src.at(x, y);
        bad += dst.at(x, y) != want;
      }
    EXPECT_EQ(bad, 0);
  }
}

// ---------------------------------------------------------------------------
// Overlap, order and the source rectangle

uint32_t over(uint32_t top, uint32_t below) {
  uint32_t out = 0;
  const double keep = (255 - channel(top, 3)) / 255.0;
  for (int k = 0; k < 4; ++k) {
    const long v = std::lround(channel(top, k) + channel(below, k) * keep);
    out |= uint32_t(v) << (8 * k);
  }
  return out;
}

// A 2x1 lattice over a 16x8 source whose right column of vertices is moved
// back to x = 0: the second cell folds over the first, mirrored, so pixel
// (x, y) left of x = 8 shows source (15 - x, y) OVER source (x, y), and the
// right half stays empty.
TEST(preview, FoldedCellIsDrawnOverTheCellBeforeIt) {
  const Image src = random_image(16, 8, 7);
  const std::vector<float> verts = {0, 0, 8, 0, 0, 0, 0, 8, 8, 8, 0, 8};
  const std::vector<Tri> tris = lattice_triangles(2, 1, verts);
  Image dst(16, 8, 0xffffffffu);

  EXPECT_EQ(render(src, dst, 2, 1, verts, {0, 0, 16, 8}), 4);
  int checked = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      SCOPED_TRACE(describe(x, y, dst.at(x, y), 0));
      if (x >= 8) {
        EXPECT_EQ(dst.at(x, y), 0u);
        continue;
      }
      // Compare only pixels held whole by one triangle of each cell.
      if (covering_triangle(tris, x, y, 0, 2) < 0 ||
          covering_triangle(tris, x, y, 2, 4) < 0)
        continue;
      ++checked;
      const uint32_t want = over(src.at(15 - x, y), src.at(x, y));
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(channel(dst.at(x, y), k), channel(want, k), 1) << "channel " << k;
    }
  EXPECT_GT(checked, 20);
}

// The lattice covers source x 10..30 and y -6..14 of a 20x20 source: the
// part beyond the surface is drawn transparent, the rest is the source
// shifted by (10, -6).
TEST(preview, SourceRectPastTheSourceIsTransparentThere) {
  const Image src = random_image(20, 20, 8);
  const std::vector<float> verts = grid_verts(2, 2, {0, 0, 20, 20});
  Image expected(20, 20);
  for (int y = 6; y < 20; ++y)
    for (int x = 0; x < 10; ++x) expected.at(x, y) = src.at(x + 10, y - 6);
  Image dst(20, 20, 0xffffffffu);

  EXPECT_EQ(render(src, dst, 2, 2, verts, {10, -6, 20, 20}), 8);
  int bad = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (x >= 10 || y < 6) bad += dst.at(x, y) != 0u;
  EXPECT_EQ(bad, 0) << "pixels drawn outside the source";
  expect_seamless(dst, expected, lattice_triangles(2, 2, verts), outline_of(2, 2, verts));
}

TEST(preview, CallableFromC) {
  const Image src = random_image(8, 8, 9);
  Image dst(8, 8, 0xffffffffu);

  EXPECT_EQ(mv_test_preview_from_c(src.bytes(), dst.bytes(), 8), 2);
  const std::vector<float> verts = {0, 0, 8, 0, 0, 8, 8, 8};
  expect_seamless(dst, src, lattice_triangles(1, 1, verts), outline_of(1, 1, verts));
}

}  // namespace
