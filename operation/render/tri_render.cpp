// SPDX-License-Identifier: LGPL-3.0-or-later
// tri_render.cpp: format analysis, the per-triangle map and its refusals,
// and the reference band renderer that samples one pixel at a time.
#include "render/tri_render.h"
#include "render/tri_setup.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

namespace mv {

// The alpha-only float format of separate-alpha sampling. babl does not ship
// one under this name, and asking babl for an unknown format aborts the
// process, so it is defined here (once) from the RGBA model's alpha.
const Babl *alpha_float_format() {
  // The lambda runs only on the first call, and the language makes concurrent first callers wait
  // for it, so this function registers the name at most once.
  static const Babl *const format = [] {
    if (babl_format_exists("A float")) return babl_format("A float");
    return babl_format_new("name", "A float", babl_model("RGBA"), babl_type("float"),
                           babl_component("A"), nullptr);
  }();
  return format;
}

FormatInfo analyse_format(const Babl *format) {
  FormatInfo f{};
  f.format = format ? format : babl_format("RGBA float");
  f.bpp = babl_format_get_bytes_per_pixel(f.format);
  f.has_alpha = babl_format_has_alpha(f.format) ? 1 : 0;
  const int n = babl_format_get_n_components(f.format);
  // RGBA float gives 16 / 4 = 4 bytes per component. With no components the division is skipped
  // and comp_size keeps the 0 from f{}.
  if (n > 0) f.comp_size = f.bpp / n;
  if (f.has_alpha) {
    // Alpha can be read from the colour sample itself only when it sits in the fourth component,
    // at byte 12 for 4-byte components or byte 3 for single bytes. Other alpha formats get
    // alpha_format instead, which costs a second sample per pixel.
    const bool inline_alpha = n == 4 && (f.comp_size == 4 || f.comp_size == 1);
    if (inline_alpha) {
      f.alpha_inline = 1;
      f.alpha_offset = 3 * f.comp_size;
    } else {
      f.alpha_format = alpha_float_format();
    }
  }
  return f;
}

// Each counter is cleared by its own relaxed store, so a publish running at the same time may land
// partly before and partly after the reset.
void TriCounters::reset() {
  for (auto *c : {&draw, &degenerate, &extreme_scale, &singular, &outside_band}) c->store(0, std::memory_order_relaxed);
}

TriCounters &tri_counters() {
  static TriCounters counters;
  return counters;
}

void print_tri_counters() {
  const TriCounters &c = tri_counters();
  std::fprintf(stderr, "[mv-c-tri] draw=%ld det=%ld sc=%ld mdet=%ld bbox=%ld\n",
               long(c.draw.load(std::memory_order_relaxed)),
               long(c.degenerate.load(std::memory_order_relaxed)),
               long(c.extreme_scale.load(std::memory_order_relaxed)),
               long(c.singular.load(std::memory_order_relaxed)),
               long(c.outside_band.load(std::memory_order_relaxed)));
}

void VerdictCounts::publish() const {
  TriCounters &c = tri_counters();
  const std::pair<std::atomic<int32_t> *, int32_t> adds[] = {
      {&c.draw, draw},
      {&c.degenerate, degenerate},
      {&c.extreme_scale, extreme_scale},
      {&c.singular, singular},
      {&c.outside_band, outside_band}};
  // Zero counts skip the atomic add, so a single verdict touches at most one shared counter.
  // Relaxed order is enough for plain totals that guard no other data.
  for (const auto &a : adds)
    if (a.second) a.first->fetch_add(a.second, std::memory_order_relaxed);
}

// A kTooWide verdict publishes nothing, because add has no tally for it.
void count_verdict(TriVerdict v) {
  VerdictCounts one;
  one.add(v);
  one.publish();
}

// Affine map of destination triangle (P0, P1, P2) onto source (Q0, Q1, Q2),
// or the reason it is refused.
TriVerdict tri_map(const TriCorners &t, int32_t bpp, TriMap &m) {
  const double X[3] = {t.X[0], t.X[1], t.X[2]}, Y[3] = {t.Y[0], t.Y[1], t.Y[2]};
  const double U[3] = {t.U[0], t.U[1], t.U[2]}, V[3] = {t.V[0], t.V[1], t.V[2]};
  const MapVerdict v = triangle_map(X, Y, U, V, m);
  // The order decides which reason wins. With 80-byte pixels a degenerate triangle still reports
  // kDegenerate, but a singular one reports kTooWide. band_triangles in tri_prepare.cpp relies on
  // the same order when it drops all but the degenerate count for too_wide.
  if (v == MapVerdict::kDegenerate) return TriVerdict::kDegenerate;
  // The sample scratch holds kMaxSampleBytes; wider pixels are not drawn.
  if (bpp > kMaxSampleBytes) return TriVerdict::kTooWide;
  if (v == MapVerdict::kExtremeScale) return TriVerdict::kExtremeScale;
  if (v == MapVerdict::kSingular) return TriVerdict::kSingular;
  return TriVerdict::kDraw;
}

// Pixel bounds of the triangle clipped to the band, computed in float64 so
// that corners far outside the int32 range clip without overflow.
bool tri_clip_to_band(const TriCorners &t, const GeglRectangle &band,
                      PixelSpan &span) {
  const double X0 = t.X[0], X1 = t.X[1], X2 = t.X[2];
  const double Y0 = t.Y[0], Y1 = t.Y[1], Y2 = t.Y[2];
  // The bounds are inclusive. X corners 10.2, 14.7 and 12.0 give 10 to 15, and a band covering
  // columns 0 to 11 cuts that to 10 to 11.
  const double xlo = std::fmax(std::floor(std::fmin(std::fmin(X1, X2), X0)), double(band.x));
  const double xhi = std::fmin(std::ceil(std::fmax(std::fmax(X1, X2), X0)),
                               double(band.x) + double(band.width) - 1.0);
  const double ylo = std::fmax(std::floor(std::fmin(std::fmin(Y1, Y2), Y0)), double(band.y));
  const double yhi = std::fmin(std::ceil(std::fmax(std::fmax(Y1, Y2), Y0)),
                               double(band.y) + double(band.height) - 1.0);
  // A band of zero width or height ends up here too, since its last pixel lies before its first.
  // On false, span is left unwritten.
  if (!(xlo <= xhi) || !(ylo <= yhi)) return false;
  span.xlo = int32_t(xlo);
  span.xhi = int32_t(xhi);
  span.ylo = int32_t(ylo);
  span.yhi = int32_t(yhi);
  return true;
}

// The map is tested before the band, so kOutsideBand is given only to triangles whose map passed.
// The span is filled in only for kDraw.
TriVerdict tri_classify(const TriCorners &t, int32_t bpp,
                        const GeglRectangle &band, TriMap &m, PixelSpan &span) {
  const TriVerdict v = tri_map(t, bpp, m);
  if (v != TriVerdict::kDraw) return v;
  return tri_clip_to_band(t, band, span) ? TriVerdict::kDraw : TriVerdict::kOutsideBand;
}

void sample_nearest(const SourceView &src, double u, double v, void *dst,
                    const Babl *format) {
  if (src.level == 0) {
    gegl_buffer_sample(src.input, u, v, nullptr, dst, format, GEGL_SAMPLER_NEAREST,
                       GEGL_ABYSS_CLAMP);
  } else {
    // The level sampler takes full-resolution coordinates, so level 2 turns u = 10.5 into 42. The
    // factor is an exact power of two and adds no rounding.
    const double s = std::ldexp(1.0, src.level);
    gegl_buffer_sample_at_level(src.input, u * s, v * s, nullptr, dst, format,
                                src.level, GEGL_SAMPLER_NEAREST, GEGL_ABYSS_CLAMP);
  }
}

namespace {

// Draws one triangle into one band, one sample call per covered pixel.
void warp_tri_reference(const SourceView &src, const FormatInfo &fmt, float *coverage,
                        unsigned char *pixels, const GeglRectangle &band,
                        const TriCorners &t) {
  TriMap m;
  PixelSpan span;
  const TriVerdict verdict = tri_classify(t, fmt.bpp, band, m, span);
  // Counting comes before the early return so that refusals are recorded too. It happens once per
  // band, so a triangle drawn in two bands adds two to draw.
  count_verdict(verdict);
  if (verdict != TriVerdict::kDraw) return;
  const EdgeFunctions edges(t);
  // tri_map has already refused formats wider than kMaxSampleBytes, so the sample fits.
  alignas(16) unsigned char scratch[kMaxSampleBytes];
  for (int32_t y = span.ylo; y <= span.yhi; ++y) {
    const double py = double(y) + 0.5;
    for (int32_t x = span.xlo; x <= span.xhi; ++x) {
      const double px = double(x) + 0.5;
      if (!edges.inside(px, py)) continue;
      // Keep this grouping: floating-point addition is not associative, and a different last bit
      // near a pixel boundary can select another source pixel. scalar_offset in window_offsets.cpp
      // adds its terms in the same order.
      const double u = (m.a * px + m.b * py) + m.e;
      const double v = (m.c * px + m.d * py) + m.f;
      // The index is relative to the band: in a band at (0, 64) that is 100 wide, pixel (5, 66) is
      // 2 * 100 + 5 = 205.
      const std::size_t i = std::size_t(int64_t(y - band.y) * band.width + (x - band.x));
      unsigned char *target = pixels + i * std::size_t(fmt.bpp);
      // The sample goes to scratch first because the coverage rule may still reject it, and the
      // target must then keep its earlier pixel.
      sample_nearest(src, u, v, scratch, fmt.format);
      float alpha;
      if (fmt.alpha_inline) {
        alpha = sample_alpha_inline(scratch, fmt);
      } else if (fmt.alpha_format && coverage) {
        alpha = 0.0f;
        sample_nearest(src, u, v, &alpha, fmt.alpha_format);
      } else {
        // Without alpha there is no coverage to compare, so on an edge shared by two triangles the
        // one drawn later wins.
        std::memcpy(target, scratch, std::size_t(fmt.bpp));
        continue;
      }
      // coverage_admits also raises coverage[i] when it accepts. After an alpha of 0.5, a later
      // 0.5 replaces the pixel and a later 0.4 does not.
      if (coverage_admits(alpha, coverage[i]))
        std::memcpy(target, scratch, std::size_t(fmt.bpp));
    }
  }
}

}  // namespace

void render_bands_reference(const SourceView &src, GeglBuffer *output,
                            const GeglRectangle &roi, const FormatInfo &fmt,
                            const LatticeView &lattice) {
  for_each_band(roi, fmt, [&](const GeglRectangle &band, unsigned char *pixels,
                              float *coverage) {
    for_each_triangle(lattice, [&](const TriCorners &t, float, float, float, float, bool) {
      warp_tri_reference(src, fmt, coverage, pixels, band, t);
    });
    // The whole band is written, including pixels no triangle covered, so those overwrite the
    // output with zeros. Rows are packed without padding, which is what the automatic stride
    // assumes.
    gegl_buffer_set(output, &band, src.level, fmt.format, pixels, GEGL_AUTO_ROWSTRIDE);
  });
}

}  // namespace mv
