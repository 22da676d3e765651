/* SPDX-License-Identifier: LGPL-3.0-or-later */
// nearest_pixels.h: the nearest renderer's pixel kernels: where a covered
// pixel's sample comes from (the window, or the buffer itself), its alpha,
// and the coverage rule that decides whether it is written.
#ifndef MV_NEAREST_PIXELS_H
#define MV_NEAREST_PIXELS_H

#include "render/nearest_window.h"
#include "render/tri_setup.h"

#include <algorithm>
#include <cstring>

namespace mv {

// Per block state shared by the triangles drawn into it. The block's pixels
// lie in rows of stride pixels (the tile piece it belongs to); its coverage
// is packed, rows of the block's width.
struct BandContext {
  const SourceView &src;
  const FormatInfo &fmt;
  const GeglRectangle &band;
  unsigned char *pixels;
  std::size_t stride;
  float *coverage;
  bool abyss_ok;
  IndexBox abyss;  // clamp range
  const NearestWindow &window;
};

// Window offset of the nearest source pixel, or -1 when the reference sampling
// has to answer.
[[gnu::always_inline]] inline int64_t window_offset(const BandContext &c, double u, double v) {
  int32_t ix, iy;
  if (!c.abyss_ok || !nearest_index(u, c.src.level, ix) || !nearest_index(v, c.src.level, iy))
    return -1;
  // At level 0 a position outside the abyss reads the clamped pixel the same
  // way as any other. At higher levels the buffer reads it by another path
  // that may round differently, so only positions inside are looked up.
  if (c.src.level == 0) {
    ix = clamp_i32(ix, c.abyss.x0, c.abyss.x1);
    iy = clamp_i32(iy, c.abyss.y0, c.abyss.y1);
  }
  const NearestWindow &w = c.window;
  if (!w.valid || !w.box.contains(ix, iy)) return -1;
  return int64_t(iy - w.box.y0) * w.width + (ix - w.box.x0);
}

// Alpha modes of the inner loop.
enum class AlphaMode { kNone, kInlineFloat, kInlineByte, kSeparate };

// The alpha of a sample with alpha in place (four components of float32 or
// of bytes), by the reference renderer's rule.
template <AlphaMode Mode>
[[gnu::always_inline]] inline float inline_alpha(const unsigned char *sample) {
  return Mode == AlphaMode::kInlineFloat ? float32_alpha(sample, 12) : byte_alpha(sample, 3);
}

// Takes the window's sample at offset off under the alpha mode's coverage
// rule, converting it first when the window holds the input's own pixels.
template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_window_sample(const BandContext &c, unsigned char *target,
                                                     float *coverage, std::size_t off) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const NearestWindow &w = c.window;
  const unsigned char *stored = w.pixels.get() + off * w.bpp;
  alignas(16) unsigned char converted[kMaxSampleBytes];
  const unsigned char *sample = stored;
  if (w.fish) {
    babl_process(w.fish, stored, converted, 1);
    sample = converted;
  }
  if (Mode == AlphaMode::kNone) {
    std::memcpy(target, sample, bpp);
    return;
  }
  float alpha;
  if (Mode == AlphaMode::kSeparate) {
    if (w.alpha_fish)
      babl_process(w.alpha_fish, stored, &alpha, 1);
    else
      alpha = w.alpha[off];
  } else {
    alpha = inline_alpha<Mode>(sample);
  }
  if (coverage_admits(alpha, *coverage)) std::memcpy(target, sample, bpp);
}

// Writes one covered pixel: the sample at window offset off (or, when off is
// negative, from the buffer itself), under the alpha mode's coverage rule.
template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_pixel(const BandContext &c, unsigned char *target,
                                             float *coverage, double u, double v, int64_t off) {
  if (off >= 0) {
    put_window_sample<Mode, BPP>(c, target, coverage, std::size_t(off));
    return;
  }
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  alignas(16) unsigned char sample[kMaxSampleBytes];
  sample_nearest(c.src, u, v, sample, c.fmt.format);
  if (Mode == AlphaMode::kNone) {
    std::memcpy(target, sample, bpp);
    return;
  }
  float alpha = 0.0f;
  if (Mode == AlphaMode::kSeparate)
    sample_nearest(c.src, u, v, &alpha, c.fmt.alpha_format);
  else
    alpha = inline_alpha<Mode>(sample);
  if (coverage_admits(alpha, *coverage)) std::memcpy(target, sample, bpp);
}

// One row of a triangle, pixel centres at y + 0.5.
struct RowJob {
  unsigned char *pixels;  // the band row
  float *coverage;        // the band row's coverage, or null
  double py, bpy, dpy;    // py, b * py, d * py
};

template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_column(const BandContext &c, const TriMap &m,
                                              const RowJob &r, int32_t x) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const double px = double(x) + 0.5;
  const double u = (m.a * px + r.bpy) + m.e;
  const double v = (m.c * px + r.dpy) + m.f;
  const std::size_t col = std::size_t(x - c.band.x);
  put_pixel<Mode, BPP>(c, r.pixels + col * bpp, r.coverage ? r.coverage + col : nullptr, u, v,
                       window_offset(c, u, v));
}

// Covered columns [xa, xb] of a row whose samples all lie in the window:
// no range check, clamp or window test per pixel. Pixel centres advance by
// exactly 1 (x + 0.5 is exact), and u and v are formed as in every path.
// A window sample of a window that holds the request's own format, taken
// under the alpha mode's coverage rule: the same as put_window_sample, for
// runs, with everything the loop reads held in locals (the pixel writes go
// through char pointers, which may alias anything the compiler does not see
// as a local).
template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_plain_sample(const unsigned char *sample,
                                                    unsigned char *target, float *coverage,
                                                    const float *separate_alpha,
                                                    std::size_t bpp) {
  if (Mode == AlphaMode::kNone) {
    std::memcpy(target, sample, BPP > 0 ? std::size_t(BPP) : bpp);
    return;
  }
  const float alpha = Mode == AlphaMode::kSeparate ? *separate_alpha : inline_alpha<Mode>(sample);
  if (coverage_admits(alpha, *coverage)) std::memcpy(target, sample, BPP > 0 ? std::size_t(BPP) : bpp);
}

// Covered columns [xa, xb] of a row whose samples all lie in the window:
// no range check, clamp or window test per pixel. Pixel centres advance by
// exactly 1 (x + 0.5 is exact), and u and v are formed as in every path.
template <AlphaMode Mode, int BPP, bool Level0>
void put_run(const BandContext &c, const TriMap &m, const RowJob &r, int32_t xa, int32_t xb) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const NearestWindow &w = c.window;
  const int64_t wx0 = w.box.x0, wy0 = w.box.y0, ww = w.width;
  const double a = m.a, cc = m.c, e = m.e, f = m.f, bpy = r.bpy, dpy = r.dpy;
  const std::size_t col0 = std::size_t(xa - c.band.x);
  unsigned char *target = r.pixels + col0 * bpp;
  float *coverage = r.coverage ? r.coverage + col0 : nullptr;
  const auto offset_at = [&](double px) {
    const double u = (a * px + bpy) + e;
    const double v = (cc * px + dpy) + f;
    return std::size_t((index_in_range<Level0>(v) - wy0) * ww + (index_in_range<Level0>(u) - wx0));
  };
  double px = double(xa) + 0.5;
  const bool separate = Mode == AlphaMode::kSeparate;
  if (!w.fish && !(separate && w.alpha_fish)) {
    const unsigned char *pixels = w.pixels.get();
    const float *alpha = w.alpha.get();
    for (int32_t x = xa; x <= xb; ++x, px += 1.0, target += bpp) {
      const std::size_t off = offset_at(px);
      put_plain_sample<Mode, BPP>(pixels + off * bpp, target, coverage,
                                  separate ? alpha + off : nullptr, bpp);
      if (coverage) ++coverage;
    }
    return;
  }
  for (int32_t x = xa; x <= xb; ++x, px += 1.0, target += bpp) {
    put_window_sample<Mode, BPP>(c, target, coverage, offset_at(px));
    if (coverage) ++coverage;
  }
}

template <AlphaMode Mode, int BPP>
void put_run_in_window(const BandContext &c, const TriMap &m, const RowJob &r, int32_t xa,
                       int32_t xb) {
  if (c.src.level == 0)
    put_run<Mode, BPP, true>(c, m, r, xa, xb);
  else
    put_run<Mode, BPP, false>(c, m, r, xa, xb);
}

// Whether every sample of columns [xa, xb] lies in the window. The source
// index is monotonic along a row (every rounding step is), so the two ends
// bound all others.
bool run_in_window(const BandContext &c, const TriMap &m, const RowJob &r, int32_t xa,
                   int32_t xb) {
  if (!c.window.valid) return false;
  int32_t ix[2], iy[2];
  const int32_t ends[2] = {xa, xb};
  for (int k = 0; k < 2; ++k) {
    const double px = double(ends[k]) + 0.5;
    const double u = (m.a * px + r.bpy) + m.e;
    const double v = (m.c * px + r.dpy) + m.f;
    if (!nearest_index(u, c.src.level, ix[k]) || !nearest_index(v, c.src.level, iy[k]))
      return false;
  }
  const IndexBox &b = c.window.box;
  return b.contains(std::min(ix[0], ix[1]), std::min(iy[0], iy[1])) &&
         b.contains(std::max(ix[0], ix[1]), std::max(iy[0], iy[1]));
}

}  // namespace mv

#endif  // MV_NEAREST_PIXELS_H
