/* SPDX-License-Identifier: LGPL-3.0-or-later */
// tri_setup.h: what the reference and the fast renderer share: the lattice
// walk in triangle order, the band loop, each triangle's affine map and its
// refusals, the inside test and the coverage rule.
#ifndef MV_TRI_SETUP_H
#define MV_TRI_SETUP_H

#include "lattice_geometry.h"
#include "common/glib_memory.h"
#include "common/render_types.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>

namespace mv {

// A sample is copied through a scratch area of this many bytes; wider pixel
// formats are not drawn.
constexpr int32_t kMaxSampleBytes = 64;
constexpr int32_t kBandRows = 64;


// Destination corners X, Y and source corners U, V of one triangle; source
// corner k belongs to destination corner k.
struct TriCorners {
  float X[3], Y[3], U[3], V[3];
};


struct PixelSpan {
  int32_t xlo, xhi, ylo, yhi;
};

enum class TriVerdict { kDraw, kDegenerate, kTooWide, kExtremeScale, kSingular, kOutsideBand };

TriVerdict tri_map(const TriCorners &t, int32_t bpp, TriMap &m);
bool tri_clip_to_band(const TriCorners &t, const GeglRectangle &band, PixelSpan &span);
TriVerdict tri_classify(const TriCorners &t, int32_t bpp, const GeglRectangle &band,
                        TriMap &m, PixelSpan &span);

// Verdicts counted locally and added to the shared counters at once.
struct VerdictCounts {
  int32_t draw = 0, degenerate = 0, extreme_scale = 0, singular = 0, outside_band = 0;
  void add(TriVerdict v) {
    switch (v) {
      case TriVerdict::kDraw: ++draw; break;
      case TriVerdict::kDegenerate: ++degenerate; break;
      case TriVerdict::kExtremeScale: ++extreme_scale; break;
      case TriVerdict::kSingular: ++singular; break;
      case TriVerdict::kOutsideBand: ++outside_band; break;
      case TriVerdict::kTooWide: break;
    }
  }
  void publish() const;
};
void count_verdict(TriVerdict v);

// The input's own nearest sample at (u, v), in pixels of the source level:
// the one-pixel read every renderer must reproduce.
void sample_nearest(const SourceView &src, double u, double v, void *dst, const Babl *format);

// The alpha of a sample whose alpha lies in place: a float32, or a byte
// scaled by the float32 nearest to 1/255 (a multiplication, not a division).
inline float float32_alpha(const unsigned char *sample, int32_t offset) {
  float a;
  std::memcpy(&a, sample + offset, sizeof a);
  return a;
}
inline float byte_alpha(const unsigned char *sample, int32_t offset) {
  return float(sample[offset]) * 0.003921569f;
}
inline float sample_alpha_inline(const unsigned char *sample, const FormatInfo &fmt) {
  return fmt.comp_size == 4 ? float32_alpha(sample, fmt.alpha_offset)
                            : byte_alpha(sample, fmt.alpha_offset);
}
// Coverage rule: takes the sample (and raises coverage) when its alpha is
// positive, finite and its clamped value is not below the coverage so far.
[[gnu::always_inline]] inline bool coverage_admits(float alpha, float &coverage) {
  if (!(alpha > 0.0f) || !(alpha <= std::numeric_limits<float>::max())) return false;
  const float k = alpha > 1.0f ? 1.0f : alpha;
  if (coverage > k) return false;
  coverage = k;
  return true;
}

// fmin and fmax inline: the smaller (larger) number, a NaN operand ignored.
// Which zero comes out of -0 and +0 is left open, as the C library leaves it;
// the row bounds formed with these only compare their results, round them
// to whole pixels or convert them to integers, where the two are the same.
inline double min_number(double a, double b) { return b < a || a != a ? b : a; }
inline double max_number(double a, double b) { return b > a || a != a ? b : a; }

// Signed edge values of a pixel centre; inside when all three agree in sign
// within a tolerance of 0.001, so shared edges belong to both triangles.
struct EdgeFunctions {
  double X0, Y0, X1, Y1, X2, Y2;
  explicit EdgeFunctions(const TriCorners &t)
      : X0(t.X[0]), Y0(t.Y[0]), X1(t.X[1]), Y1(t.Y[1]), X2(t.X[2]), Y2(t.Y[2]) {}
  bool inside(double px, double py) const {
    const double w0 = (py - Y0) * (X1 - X0) - (px - X0) * (Y1 - Y0);
    const double w1 = (py - Y1) * (X2 - X1) - (px - X1) * (Y2 - Y1);
    const double w2 = (py - Y2) * (X0 - X2) - (px - X2) * (Y0 - Y2);
    return (w0 >= -0.001 && w1 >= -0.001 && w2 >= -0.001) ||
           (w0 <= 0.001 && w1 <= 0.001 && w2 <= 0.001);
  }
};

// Calls fn(corners, xc, xc1, yr, yr1, second) for both triangles of every
// cell: rows top to bottom, columns left to right, (TL, TR, BL) before
// (TR, BR, BL); the cell's grid lines and which triangle it is come along.
// Source corners follow the solver's rest lattice: product, quotient, then
// the origin.
// The source corners of a cell's first (TL, TR, BL) or second (TR, BR, BL)
// triangle from the cell's grid lines.
inline void cell_source_corners(float xc, float xc1, float yr, float yr1, bool second,
                                TriCorners &t) {
  t.U[0] = second ? xc1 : xc;
  t.U[1] = xc1;
  t.U[2] = xc;
  t.V[0] = yr;
  t.V[1] = second ? yr1 : yr;
  t.V[2] = yr1;
}

template <class Fn>
void for_each_triangle(const LatticeView &l, Fn &&fn) {
  for_each_cell(l.cols, l.rows, [&](int32_t c, int32_t r, const CellCorners &k) {
    const float yr = grid_line(r, l.oh, l.rows, l.oy);
    const float yr1 = grid_line(int64_t(r) + 1, l.oh, l.rows, l.oy);
    const float xc = grid_line(c, l.ow, l.cols, l.ox);
    const float xc1 = grid_line(int64_t(c) + 1, l.ow, l.cols, l.ox);
    TriCorners first{{l.x[k.tl], l.x[k.tr], l.x[k.bl]}, {l.y[k.tl], l.y[k.tr], l.y[k.bl]}, {}, {}};
    cell_source_corners(xc, xc1, yr, yr1, false, first);
    fn(first, xc, xc1, yr, yr1, false);
    TriCorners second{{l.x[k.tr], l.x[k.br], l.x[k.bl]}, {l.y[k.tr], l.y[k.br], l.y[k.bl]}, {}, {}};
    cell_source_corners(xc, xc1, yr, yr1, true, second);
    fn(second, xc, xc1, yr, yr1, true);
  });
}

// Calls fn(band) for the bands of roi, top to bottom, at most kBandRows each.
template <class Fn>
void for_each_band_rect(const GeglRectangle &roi, Fn &&fn) {
  const int64_t end = int64_t(roi.y) + roi.height;
  for (int64_t top = roi.y; top < end; top += kBandRows)
    fn(GeglRectangle{roi.x, int32_t(top), roi.width,
                     int32_t(std::min<int64_t>(end - top, kBandRows))});
}

// Cuts roi into bands of at most 64 rows and calls fn(band, pixels, coverage)
// with zero-filled buffers (coverage only for formats with alpha).
template <class Fn>
void for_each_band(const GeglRectangle &roi, const FormatInfo &fmt, Fn &&fn) {
  for_each_band_rect(roi, [&](const GeglRectangle &band) {
    const gsize npix = gsize(int64_t(band.width) * band.height);
    GArray<unsigned char> pixels(static_cast<unsigned char *>(g_malloc0(gsize(fmt.bpp) * npix)));
    GArray<float> coverage(fmt.has_alpha ? g_new0(float, npix) : nullptr);
    fn(band, pixels.get(), coverage.get());
  });
}

}  // namespace mv

#endif  // MV_TRI_SETUP_H
