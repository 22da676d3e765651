// SPDX-License-Identifier: LGPL-3.0-or-later
// The triangle renderer on real GEGL buffers: format analysis, bands,
// refusals, the coverage rule, and the fast renderer against the reference
// one on random lattices in every alpha mode.
#include "render/output_tiles.h"
#include "render/tri_render.h"
#include "render/window_offsets.h"

#include "gegl_session.h"

#include <gegl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct BufferUnref {
  void operator()(GeglBuffer *b) const { g_object_unref(b); }
};
using BufferPtr = std::unique_ptr<GeglBuffer, BufferUnref>;

BufferPtr new_buffer(const GeglRectangle &r, const char *format) {
  return BufferPtr(gegl_buffer_new(&r, babl_format(format)));
}

// An "RGBA float" source whose pixels are all distinct; alpha runs over
// [alpha_lo, alpha_hi] so that values outside [0, 1] can be asked for. With
// extreme set, every third pixel's alpha is NaN, an infinity or 1e30 instead.
BufferPtr make_source(int w, int h, float alpha_lo = 1.0f, float alpha_hi = 1.0f,
                      bool extreme = false) {
  const GeglRectangle r = {0, 0, w, h};
  BufferPtr b = new_buffer(r, "RGBA float");
  std::vector<float> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float *p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = float(x) / float(w);
      p[1] = float(y) / float(h);
      p[2] = float((x * 7 + y * 13) % 17) / 16.0f;
      const float t = float((x * 3 + y * 5) % 11) / 10.0f;
      p[3] = alpha_lo + (alpha_hi - alpha_lo) * t;
      const float odd[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1e30f};
      if (extreme && (x + y) % 3 == 0) p[3] = odd[(x * 7 + y) % 4];
    }
  gegl_buffer_set(b.get(), &r, 0, babl_format("RGBA float"), px.data(), GEGL_AUTO_ROWSTRIDE);
  return b;
}

// A lattice with its own storage.
struct Lattice {
  int32_t cols, rows;
  std::vector<float> dx, dy;
  float ow, oh;
  mv::LatticeView view() const { return {cols, rows, dx.data(), dy.data(), ow, oh}; }
};

Lattice regular_lattice(int32_t cols, int32_t rows, float ow, float oh) {
  Lattice l{cols, rows, {}, {}, ow, oh};
  for (int32_t r = 0; r <= rows; ++r)
    for (int32_t c = 0; c <= cols; ++c) {
      l.dx.push_back((float(c) * ow) / float(cols));
      l.dy.push_back((float(r) * oh) / float(rows));
    }
  return l;
}

struct Counts {
  long draw, det, sc, mdet, bbox;
  bool operator==(const Counts &o) const {
    return draw == o.draw && det == o.det && sc == o.sc && mdet == o.mdet && bbox == o.bbox;
  }
  long total() const { return draw + det + sc + mdet + bbox; }
};

Counts read_counts() {
  const mv::TriCounters &c = mv::tri_counters();
  return {c.draw.load(), c.degenerate.load(), c.extreme_scale.load(), c.singular.load(), c.outside_band.load()};
}

using RenderFn = void (*)(const mv::SourceView &, GeglBuffer *, const GeglRectangle &,
                          const mv::FormatInfo &, const mv::LatticeView &);

struct Rendered {
  std::vector<unsigned char> bytes;
  Counts counts;
};

// Renders roi at level with the given renderer into a fresh output buffer
// and reads the region back at that level.
Rendered render(RenderFn fn, GeglBuffer *input, const char *format, const Lattice &l,
                const GeglRectangle &roi, int level = 0) {
  const mv::FormatInfo fmt = mv::analyse_format(babl_format(format));
  const GeglRectangle big = {-4096, -4096, 16384, 16384};
  BufferPtr out = new_buffer(big, format);
  mv::tri_counters().reset();
  fn(mv::SourceView{input, level}, out.get(), roi, fmt, l.view());
  Rendered r;
  r.counts = read_counts();
  r.bytes.resize(std::size_t(fmt.bpp) * roi.width * roi.height);
  const double scale = level == 0 ? 1.0 : 1.0 / double(1 << level);
  gegl_buffer_get(out.get(), &roi, scale, fmt.format, r.bytes.data(), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  return r;
}

std::vector<unsigned char> read_region(GeglBuffer *b, const GeglRectangle &r, const char *f) {
  std::vector<unsigned char> v(std::size_t(babl_format_get_bytes_per_pixel(babl_format(f))) *
                               r.width * r.height);
  gegl_buffer_get(b, &r, 1.0, babl_format(f), v.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  return v;
}

// ---------------------------------------------------------------------------

struct FormatCase {
  const char *name;
  int32_t bpp, has_alpha, comp_size, alpha_inline, alpha_offset;
  bool separate;
};

TEST(FormatAnalysis, AlphaModeFollowsComponentsAndSize) {
  const FormatCase cases[] = {
      {"RGBA float", 16, 1, 4, 1, 12, false},  {"R'G'B'A u8", 4, 1, 1, 1, 3, false},
      {"RGBA u16", 8, 1, 2, 0, 0, true},       {"RGBA double", 32, 1, 8, 0, 0, true},
      {"YA float", 8, 1, 4, 0, 0, true},       {"Y float", 4, 0, 4, 0, 0, false},
      {"R'G'B' u8", 3, 0, 1, 0, 0, false},     {"RaGaBaA float", 16, 1, 4, 1, 12, false},
  };
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(c.name);
    const mv::FormatInfo f = mv::analyse_format(babl_format(c.name));
    EXPECT_EQ(f.format, babl_format(c.name));
    EXPECT_EQ(f.bpp, c.bpp);
    EXPECT_EQ(f.has_alpha, c.has_alpha);
    EXPECT_EQ(f.comp_size, c.comp_size);
    EXPECT_EQ(f.alpha_inline, c.alpha_inline);
    EXPECT_EQ(f.alpha_offset, c.alpha_offset);
    EXPECT_EQ(f.alpha_format, c.separate ? mv::alpha_float_format() : nullptr);
    if (c.separate) {
      EXPECT_STREQ(babl_get_name(f.alpha_format), "A float");
    }
  }
}

TEST(FormatAnalysis, MissingFormatMeansRgbaFloat) {
  const mv::FormatInfo f = mv::analyse_format(nullptr);
  EXPECT_EQ(f.format, babl_format("RGBA float"));
  EXPECT_EQ(f.alpha_inline, 1);
}

// Both renderers, for every test that is about what is drawn.
class Renderers : public ::testing::TestWithParam<RenderFn> {};
INSTANTIATE_TEST_SUITE_P(BothRenderers, Renderers,
                         ::testing::Values(&mv::render_bands_reference, &mv::render_bands),
                         [](const ::testing::TestParamInfo<RenderFn> &i) {
                           return std::string(i.index == 0 ? "reference" : "fast");
                         });

TEST_P(Renderers, RegularLatticeReproducesTheInputAndLeavesTheRestZero) {
  BufferPtr src = make_source(48, 40);
  const Lattice l = regular_lattice(5, 4, 30.0f, 20.0f);  // covers (0,0)-(30,20)
  const GeglRectangle roi = {0, 0, 48, 40};
  for (const char *format : {"RGBA float", "R'G'B'A u8", "RGBA u16", "Y float"}) {
    SCOPED_TRACE(format);
    const Rendered r = render(GetParam(), src.get(), format, l, roi);
    const std::vector<unsigned char> in = read_region(src.get(), roi, format);
    const std::size_t bpp = std::size_t(babl_format_get_bytes_per_pixel(babl_format(format)));
    for (int y = 0; y < roi.height; ++y)
      for (int x = 0; x < roi.width; ++x) {
        const std::size_t o = (std::size_t(y) * roi.width + x) * bpp;
        const bool covered = x + 0.5 <= 30.0 && y + 0.5 <= 20.0;
        const std::vector<unsigned char> zero(bpp, 0);
        ASSERT_EQ(0, std::memcmp(&r.bytes[o], covered ? &in[o] : zero.data(), bpp))
            << "pixel " << x << "," << y;
      }
  }
}

TEST_P(Renderers, BandsOfSixtyFourRowsEachTestEveryTriangle) {
  BufferPtr src = make_source(16, 130);
  const Lattice l = regular_lattice(2, 2, 16.0f, 130.0f);
  // 130 rows: bands of 64, 64 and 2; each band tests all 8 triangles.
  const Rendered r = render(GetParam(), src.get(), "RGBA float", l, {0, 0, 16, 130});
  EXPECT_EQ(r.counts.total(), 3 * 8);
  // Upper cells span rows 0-65, lower ones 65-130: 4 + 8 + 4 drawn.
  EXPECT_EQ(r.counts.draw, 16);
  EXPECT_EQ(r.counts.bbox, 8);
  const Rendered none = render(GetParam(), src.get(), "RGBA float", l, {0, 0, 16, 0});
  EXPECT_EQ(none.counts.total(), 0);
}

TEST_P(Renderers, CellsBelowHalfASquarePixelAreNeverDrawn) {
  BufferPtr src = make_source(8, 8);
  const Lattice l = regular_lattice(20, 20, 8.0f, 8.0f);  // 0.4 x 0.4 cells
  const Rendered r = render(GetParam(), src.get(), "RGBA float", l, {0, 0, 8, 8});
  EXPECT_EQ(r.counts.det, 800);
  EXPECT_EQ(r.counts.total(), 800);
  EXPECT_EQ(std::vector<unsigned char>(r.bytes.size(), 0), r.bytes);
}

TEST_P(Renderers, ExtremeMapsAreRefusedAsScale) {
  BufferPtr src = make_source(8, 8);
  // Source cells of 1e5 pixels drawn into 2-pixel cells: a coefficient of
  // 5e4. And source cells of 1e-7 pixels: all coefficients below 1e-6.
  Lattice huge = regular_lattice(2, 2, 4.0f, 4.0f);
  huge.ow = huge.oh = 2e5f;
  Lattice tiny = regular_lattice(2, 2, 4.0f, 4.0f);
  tiny.ow = tiny.oh = 2e-7f;
  for (const Lattice *l : {&huge, &tiny}) {
    const Rendered r = render(GetParam(), src.get(), "RGBA float", *l, {0, 0, 8, 8});
    EXPECT_EQ(r.counts.sc, 8);
    EXPECT_EQ(r.counts.total(), 8);
  }
}

TEST_P(Renderers, FoldedCellIsStillDrawn) {
  BufferPtr src = make_source(16, 8);
  Lattice l = regular_lattice(1, 1, 8.0f, 8.0f);
  // Mirror the cell: its right edge moves to x = -8 + 16, the left to 16.
  l.dx = {16.0f, 8.0f, 16.0f, 8.0f};
  const Rendered r = render(GetParam(), src.get(), "RGBA float", l, {0, 0, 16, 8});
  EXPECT_EQ(r.counts.draw, 2);
  // Output x in [8, 16) shows input column 15 - x (mirrored).
  const std::vector<unsigned char> in = read_region(src.get(), {0, 0, 16, 8}, "RGBA float");
  for (int x = 9; x < 15; ++x) {
    const std::size_t o = std::size_t(4 * 16 + x) * 16, i = std::size_t(4 * 16 + (15 - x)) * 16;
    EXPECT_EQ(0, std::memcmp(&r.bytes[o], &in[i], 16)) << x;
  }
}

TEST_P(Renderers, CoverageKeepsTheAlphaOfTheSampleButClampsItsWeight) {
  // Alpha 1.5 everywhere: written unchanged. Alpha <= 0 everywhere: nothing.
  for (const float alpha : {1.5f, 0.0f, -0.5f}) {
    SCOPED_TRACE(alpha);
    BufferPtr src = make_source(8, 8, alpha, alpha);
    const Lattice l = regular_lattice(2, 2, 8.0f, 8.0f);
    const Rendered r = render(GetParam(), src.get(), "RGBA float", l, {0, 0, 8, 8});
    const std::vector<unsigned char> in = read_region(src.get(), {0, 0, 8, 8}, "RGBA float");
    if (alpha > 0)
      EXPECT_EQ(in, r.bytes);
    else
      EXPECT_EQ(std::vector<unsigned char>(r.bytes.size(), 0), r.bytes);
  }
}

TEST_P(Renderers, GiantAndNonFiniteCornersNeverReachThePixels) {
  BufferPtr src = make_source(8, 8);
  Lattice l = regular_lattice(2, 2, 8.0f, 8.0f);
  const float inf = std::numeric_limits<float>::infinity();
  l.dx[4] = std::nanf("");  // centre vertex: its 6 triangles refused
  l.dx[0] = -3e9f;          // far beyond int32
  l.dy[8] = inf;
  const Rendered r = render(GetParam(), src.get(), "RGBA float", l, {0, 0, 8, 8});
  EXPECT_EQ(r.counts.total(), 8);
  EXPECT_EQ(r.counts.mdet, 6) << "NaN corners give NaN maps";
  EXPECT_EQ(r.counts.sc, 1) << "an infinite corner gives coefficients of 0 or NaN";
  EXPECT_EQ(r.counts.draw + r.counts.bbox, 1) << "the giant triangle is clipped, not refused";
}

// ---------------------------------------------------------------------------
// The fast renderer against the reference, byte for byte and counter for
// counter.

struct DiffCase {
  const char *format;  // of the render
  float alpha_lo, alpha_hi;
  const char *stored;  // of the input buffer
  bool extreme = false;  // NaN, infinite and huge alphas among the pixels
};

// The source pattern stored in another pixel format.
BufferPtr convert_buffer(BufferPtr src, const char *format) {
  if (std::strcmp(format, "RGBA float") == 0) return src;
  BufferPtr out = new_buffer(*gegl_buffer_get_extent(src.get()), format);
  gegl_buffer_copy(src.get(), nullptr, GEGL_ABYSS_NONE, out.get(), nullptr);
  return out;
}

// Where two renders differ first, as "x,y: ref [...] fast [...]"; empty when
// they are identical.
std::string first_difference(const std::vector<unsigned char> &a,
                             const std::vector<unsigned char> &b, const char *format,
                             const GeglRectangle &roi) {
  if (a == b) return "";
  if (a.size() != b.size()) return "sizes differ";
  const std::size_t bpp = std::size_t(babl_format_get_bytes_per_pixel(babl_format(format)));
  std::size_t i = 0;
  while (a[i] == b[i]) ++i;
  const std::size_t px = i / bpp;
  std::string s = std::to_string(roi.x + int(px % roi.width)) + "," +
                  std::to_string(roi.y + int(px / roi.width)) + ": ref";
  for (std::size_t k = 0; k < bpp; ++k) s += " " + std::to_string(a[px * bpp + k]);
  s += " fast";
  for (std::size_t k = 0; k < bpp; ++k) s += " " + std::to_string(b[px * bpp + k]);
  return s;
}

Lattice random_lattice(std::mt19937 &rng, int w, int h) {
  std::uniform_int_distribution<int> cells(1, 9);
  const int32_t cols = cells(rng), rows = cells(rng);
  std::uniform_real_distribution<float> extent(0.5f, 1.4f);
  Lattice l = regular_lattice(cols, rows, w * extent(rng), h * extent(rng));
  std::uniform_real_distribution<float> jitter(-0.6f, 0.6f);
  std::uniform_int_distribution<int> pick(0, 99);
  const float cw = l.ow / float(cols), ch = l.oh / float(rows);
  for (std::size_t k = 0; k < l.dx.size(); ++k) {
    const int what = pick(rng);
    if (what < 3) {
      l.dx[k] = std::nanf("");  // non-finite corner
    } else if (what < 5) {
      l.dy[k] = 1e10f;  // giant triangles
    } else if (what < 8) {
      l.dx[k] = l.dx[0];  // degenerate cells
      l.dy[k] = l.dy[0];
    } else if (what < 14) {
      l.dx[k] += 3.0f * cw * jitter(rng);  // folds
      l.dy[k] += 3.0f * ch * jitter(rng);
    } else {
      l.dx[k] += cw * jitter(rng);
      l.dy[k] += ch * jitter(rng);
    }
  }
  // Shift now and then so the lattice reaches outside the input.
  std::uniform_real_distribution<float> shift(-0.3f, 0.3f);
  if (pick(rng) < 40) {
    const float sx = shift(rng) * w, sy = shift(rng) * h;
    for (std::size_t k = 0; k < l.dx.size(); ++k) {
      l.dx[k] += sx;
      l.dy[k] += sy;
    }
  }
  return l;
}

TEST(FastRenderer, MatchesTheReferenceOnRandomLattices) {
  const int kRounds = std::getenv("MV_DIFF_ROUNDS") ? std::atoi(std::getenv("MV_DIFF_ROUNDS")) : 6;
  const DiffCase cases[] = {
      {"RGBA float", 1.0f, 1.0f, "RGBA float"},     {"R'G'B'A u8", 0.2f, 1.0f, "RGBA float"},
      {"RGBA u16", 0.0f, 1.0f, "RGBA float"},       {"YA float", -0.5f, 1.5f, "RGBA float"},
      {"Y float", 1.0f, 1.0f, "RGBA float"},        {"RGBA float", -0.5f, 1.5f, "RGBA float"},
      {"RaGaBaA float", 0.0f, 2.0f, "RGBA float"},  {"RGBA float", 0.0f, 1.0f, "R'G'B'A u8"},
      {"R'G'B'A u8", 0.0f, 1.0f, "RGBA u16"},
      // Conversions from float storage with extreme alphas, where converting
      // many pixels at once and one at a time can disagree.
      {"RGBA float", 0.0f, 1.0f, "R'G'B'A float", true},
      {"YA float", 0.0f, 1.0f, "R'G'B'A float", true},
      {"R'G'B'A u8", 0.0f, 1.0f, "RaGaBaA float", true},
      {"RGBA float", 0.0f, 1.0f, "RaGaBaA float", true},
  };
  std::mt19937 rng(12345);
  int drawn = 0;
  for (const DiffCase &c : cases) {
    for (int level = 0; level <= 2; ++level) {
      for (int round = 0; round < kRounds; ++round) {
        const int w = 37 + 16 * round, h = 29 + 21 * round;
        BufferPtr src =
            convert_buffer(make_source(w, h, c.alpha_lo, c.alpha_hi, c.extreme), c.stored);
        const Lattice l = random_lattice(rng, w, h);
        // Level coordinates of the region, which straddles the lattice.
        const GeglRectangle roi = {-3 >> level, 2 >> level, (w + 9) >> level, (h + 70) >> level};
        Lattice scaled = l;
        const float s = float(1.0 / double(1 << level));
        for (std::size_t k = 0; k < l.dx.size(); ++k) {
          scaled.dx[k] = l.dx[k] * s;
          scaled.dy[k] = l.dy[k] * s;
        }
        scaled.ow = l.ow * s;
        scaled.oh = l.oh * s;
        SCOPED_TRACE(std::string(c.format) + " from " + c.stored + " level " + std::to_string(level) + " round " +
                     std::to_string(round));
        const Rendered ref = render(&mv::render_bands_reference, src.get(), c.format, scaled, roi, level);
        const Rendered fast = render(&mv::render_bands, src.get(), c.format, scaled, roi, level);
        ASSERT_TRUE(ref.counts == fast.counts)
            << "draw " << ref.counts.draw << "/" << fast.counts.draw << " bbox "
            << ref.counts.bbox << "/" << fast.counts.bbox;
        ASSERT_EQ(first_difference(ref.bytes, fast.bytes, c.format, roi), "");
        drawn += ref.counts.draw;
      }
    }
  }
  EXPECT_GT(drawn, 1000) << "the random lattices must actually draw";
}

// A lattice that reaches 9 pixels beyond every edge of the input and maps
// each pixel onto itself: every pixel outside must come back as a one-pixel
// clamp read of the buffer gives it, on all four sides and at the corners.
TEST(FastRenderer, PixelsBeyondTheInputAreItsClampedEdges) {
  const int w = 150, h = 70;  // more than one tile across and down
  for (const char *format : {"RGBA float", "R'G'B'A u8"}) {
    SCOPED_TRACE(format);
    BufferPtr src = convert_buffer(make_source(w, h, 0.25f, 1.0f), format);
    Lattice l = regular_lattice(4, 3, float(w + 18), float(h + 18));
    for (std::size_t k = 0; k < l.dx.size(); ++k) {
      l.dx[k] -= 9.0f;
      l.dy[k] -= 9.0f;
    }
    mv::LatticeView view = l.view();
    view.ox = -9.0f;
    view.oy = -9.0f;
    const GeglRectangle roi = {-9, -9, w + 18, h + 18};
    const mv::FormatInfo fmt = mv::analyse_format(babl_format(format));
    BufferPtr out = new_buffer(roi, format);
    mv::render_bands(mv::SourceView{src.get(), 0}, out.get(), roi, fmt, view);
    const std::vector<unsigned char> got = read_region(out.get(), roi, format);
    const std::size_t bpp = std::size_t(fmt.bpp);
    int outside = 0;
    for (int y = roi.y; y < roi.y + roi.height; ++y)
      for (int x = roi.x; x < roi.x + roi.width; ++x) {
        unsigned char want[16] = {};
        const GeglRectangle one = {x, y, 1, 1};
        gegl_buffer_get(src.get(), &one, 1.0, fmt.format, want, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_CLAMP);
        const std::size_t at = (std::size_t(y - roi.y) * std::size_t(roi.width) + std::size_t(x - roi.x)) * bpp;
        ASSERT_EQ(std::memcmp(want, got.data() + at, bpp), 0) << "pixel " << x << "," << y;
        outside += x < 0 || y < 0 || x >= w || y >= h;
      }
    EXPECT_EQ(outside, (w + 18) * (h + 18) - w * h);
  }
}

// The vector truncation gives what cvttsd2si gives, out of range included,
// and the vector offsets of a row those of the scalar formula, at the edges
// of the index range a row can reach.
TEST(WindowOffsets, VectorFormsTruncateAsTheScalarInstruction) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> u = {-0.5, -0.9999999, -1.0, 0.0, -0.0, 0.5, 0.9999999, 2999.5,
                                 2999.9999, 3000.0, nan, -nan, 1e10, -1e10, inf, -inf,
                                 2147483647.0, 2147483647.9, 2147483648.0, -2147483648.0,
                                 -2147483648.9, -2147483649.0, 1073741823.5, -1073741824.5};
  const int32_t want[] = {0, 0, -1, 0, 0, 0, 0, 2999, 2999, 3000, INT32_MIN, INT32_MIN,
                          INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX,
                          INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 1073741823, -1073741824};
  ASSERT_EQ(u.size(), sizeof want / sizeof want[0]);
  // Every start and length, so each value goes through the vector lanes and
  // through the scalar tail.
  for (std::size_t first = 0; first < u.size(); ++first)
    for (std::size_t n = 1; first + n <= u.size(); ++n) {
      std::vector<int32_t> got(n, 12345);
      mv::truncate_indices(u.data() + first, int32_t(n), got.data());
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(got[k], mv::truncate_index(u[first + k])) << "value " << u[first + k];
        ASSERT_EQ(got[k], want[first + k]) << "value " << u[first + k];
      }
    }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coef(-3.0, 3.0), offset(-40.0, 40.0);
  for (int round = 0; round < 2000; ++round) {
    mv::OffsetRow r{coef(rng), coef(rng), offset(rng), offset(rng), offset(rng), offset(rng),
                    double(round % 97) + 0.5, -400, -400, 1000};
    const int32_t n = 1 + round % 67;
    std::vector<int32_t> got(static_cast<std::size_t>(n));
    mv::level0_offsets(r, n, got.data());
    for (int32_t k = 0; k < n; ++k) {
      const double px = r.px0 + double(k);
      const int32_t iu = mv::truncate_index((r.a * px + r.bpy) + r.e);
      const int32_t iv = mv::truncate_index((r.c * px + r.dpy) + r.f);
      ASSERT_EQ(got[std::size_t(k)], (iv - r.wy0) * r.width + (iu - r.wx0)) << "round " << round;
    }
  }
}

// Touching a region's tiles ahead of rendering leaves every byte as it was,
// inside the region and out, whole tiles and cut ones, and stops when told.
TEST(OutputTiles, TouchingLeavesEveryByteAsItWas) {
  const int w = 300, h = 200;
  const GeglRectangle all = {0, 0, w, h};
  BufferPtr buffer = make_source(w, h, 0.0f, 2.0f, true);
  std::vector<unsigned char> before(std::size_t(w) * h * 16), after(before.size());
  gegl_buffer_get(buffer.get(), &all, 1.0, babl_format("RGBA float"), before.data(),
                  GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  const GeglRectangle roi = {5, 3, 290, 190};
  int asked = 0;
  mv::touch_output_tiles(buffer.get(), roi, 0, [] { return false; });
  mv::touch_output_tiles(buffer.get(), roi, 0, [&asked] { return ++asked > 3; });
  EXPECT_EQ(asked, 4) << "touching did not stop when told";
  gegl_buffer_get(buffer.get(), &all, 1.0, babl_format("RGBA float"), after.data(),
                  GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size()), 0);
}

// Populating a range of pages leaves every byte as it was, the bytes of the
// range and those that share its first and last pages, in memory written
// before and in memory never touched (which stays zero).
TEST(OutputTiles, PopulatingLeavesEveryByteAsItWas) {
  constexpr std::size_t kBytes = 1 << 20;
  std::unique_ptr<unsigned char, decltype(&g_free)> block(
      static_cast<unsigned char *>(g_malloc0(kBytes)), g_free);
  unsigned char *data = block.get();
  for (std::size_t i = 0; i < kBytes / 2; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  const std::vector<unsigned char> before(data, data + kBytes);
  for (const auto &range : {std::pair<std::size_t, std::size_t>{1000, 70000},
                            {kBytes / 2 - 5000, 10001},
                            {kBytes / 2 + 123, kBytes / 2 - 999},
                            {0, kBytes}}) {
    mv::populate_pages(data + range.first, range.second);
    ASSERT_EQ(std::memcmp(before.data(), data, kBytes), 0)
        << "range " << range.first << " + " << range.second;
  }
}

// Fresh anonymous memory: no page of it is resident until written.
struct Unmap {
  std::size_t bytes;
  void operator()(void *p) const { munmap(p, bytes); }
};
using Mapping = std::unique_ptr<void, Unmap>;
Mapping fresh_mapping(std::size_t bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return Mapping(p == MAP_FAILED ? nullptr : p, Unmap{bytes});
}

// Populating makes every page of the range resident, also where some of its
// pages already are: a range is passed over only when all of them are.
TEST(OutputTiles, PopulatingMakesEveryPageResident) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 100;  // more than one residency query holds
  const Mapping mapping = fresh_mapping(kPages * page);
  void *mapped = mapping.get();
  ASSERT_NE(mapped, nullptr);
  unsigned char *data = static_cast<unsigned char *>(mapped);
  const auto resident = [&] {
    std::vector<unsigned char> vec(kPages);
    EXPECT_EQ(mincore(mapped, kPages * page, vec.data()), 0);
    std::size_t n = 0;
    for (unsigned char v : vec) n += v & 1;
    return n;
  };
  // The first page written, as a tile allocator writes its link there, and
  // the first and last of the pages asked about in the second query.
  for (std::size_t at : {std::size_t(0), 64 * page + 5, kPages * page - 1}) data[at] = 7;
  ASSERT_EQ(resident(), 3u);
  mv::populate_pages(data, kPages * page);
  EXPECT_EQ(resident(), kPages);
  for (std::size_t at : {std::size_t(0), 64 * page + 5, kPages * page - 1}) EXPECT_EQ(data[at], 7);
}

// A piece of a tile that the region cuts has the tile rows it covers
// populated, and no others: rows 32-47 of a 128 x 64 tile of float pixels
// (2 KB rows) are its bytes 64 KB to 96 KB.
TEST(OutputTiles, APieceHasItsOwnTileRowsPopulated) {
  const std::size_t page = 4096;
  ASSERT_EQ(std::size_t(sysconf(_SC_PAGESIZE)), page);
  const mv::TileGrid grid{128, 64, 0, 0};
  const std::size_t bytes = 128 * 64 * 16, pages = bytes / page;
  const Mapping mapping = fresh_mapping(bytes);
  void *mapped = mapping.get();
  ASSERT_NE(mapped, nullptr);
  // The tile at (256, 128); the piece starts 32 rows down and ends 16 rows
  // before its bottom, and its columns do not matter.
  mv::populate_piece_rows(grid, GeglRectangle{300, 160, 40, 16}, mapped, 16);
  std::vector<unsigned char> vec(pages);
  ASSERT_EQ(mincore(mapped, bytes, vec.data()), 0);
  for (std::size_t k = 0; k < pages; ++k)
    EXPECT_EQ(vec[k] & 1, k >= 16 && k < 24 ? 1 : 0) << "page " << k;
}

}  // namespace
