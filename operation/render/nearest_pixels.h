/* SPDX-License-Identifier: LGPL-3.0-or-later */
// nearest_pixels.h: the nearest renderer's pixel kernels: where a covered
// pixel's sample comes from (the window, or the buffer itself), its alpha,
// and the coverage rule that decides whether it is written.
#ifndef MV_NEAREST_PIXELS_H
#define MV_NEAREST_PIXELS_H

#include "render/nearest_window.h"
#include "render/tri_setup.h"
#include "render/window_offsets.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mv {

// Which pixels of a block took a sample: one bit per pixel, a row of
// kBlockCols bits per pixel row.
struct WrittenBits {
  static constexpr int32_t kWords = kBlockCols / 64;
  uint64_t rows[kBandRows][kWords];
  void clear(int32_t height) { std::memset(rows, 0, sizeof(rows[0]) * std::size_t(height)); }
};

// Per block state shared by the triangles drawn into it. The block's pixels
// lie in rows of stride pixels (the tile piece it belongs to). Formats with
// alpha mark the pixels that took a sample in written; in separate-alpha
// mode coverage holds their coverage (packed, rows of the block's width),
// with alpha in place a written pixel's coverage is its own clamped alpha.
struct BandContext {
  const SourceView &src;
  const FormatInfo &fmt;
  const GeglRectangle &band;
  unsigned char *pixels;
  std::size_t stride;
  WrittenBits *written;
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

// One row of a triangle in a block, pixel centres at y + 0.5.
struct RowJob {
  unsigned char *pixels;  // the block row
  uint64_t *written;      // its written bits, or null without alpha
  float *coverage;        // its coverage in separate-alpha mode, else null
  double py, bpy, dpy;    // py, b * py, d * py
};

// The coverage rule for the pixel at column col of the row, whose bytes are
// at target: a pixel that took no sample yet has coverage 0, one that did
// has the clamped alpha of that sample, which with alpha in place is its own.
template <AlphaMode Mode>
[[gnu::always_inline]] inline bool admit(const RowJob &r, std::size_t col,
                                         const unsigned char *target, float alpha) {
  uint64_t &word = r.written[col >> 6];
  const uint64_t bit = uint64_t(1) << (col & 63);
  if (Mode == AlphaMode::kSeparate) {
    if (!coverage_admits(alpha, r.coverage[col])) return false;
  } else if (word & bit) {
    const float held = inline_alpha<Mode>(target);
    float coverage = held > 1.0f ? 1.0f : held;
    return coverage_admits(alpha, coverage);
  } else if (!(alpha > 0.0f) || !(alpha <= std::numeric_limits<float>::max())) {
    return false;
  }
  word |= bit;
  return true;
}

// Takes the window's sample at offset off under the alpha mode's coverage
// rule, converting it first when the window holds the input's own pixels.
template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_window_sample(const BandContext &c, const RowJob &r,
                                                     std::size_t col, std::size_t off) {
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  unsigned char *target = r.pixels + col * bpp;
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
  if (admit<Mode>(r, col, target, alpha)) std::memcpy(target, sample, bpp);
}

// Writes one covered pixel: the sample at window offset off (or, when off is
// negative, from the buffer itself), under the alpha mode's coverage rule.
template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_pixel(const BandContext &c, const RowJob &r,
                                             std::size_t col, double u, double v, int64_t off) {
  if (off >= 0) {
    put_window_sample<Mode, BPP>(c, r, col, std::size_t(off));
    return;
  }
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  unsigned char *target = r.pixels + col * bpp;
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
  if (admit<Mode>(r, col, target, alpha)) std::memcpy(target, sample, bpp);
}

template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_column(const BandContext &c, const TriMap &m,
                                              const RowJob &r, int32_t x) {
  const double px = double(x) + 0.5;
  const double u = (m.a * px + r.bpy) + m.e;
  const double v = (m.c * px + r.dpy) + m.f;
  put_pixel<Mode, BPP>(c, r, std::size_t(x - c.band.x), u, v, window_offset(c, u, v));
}

#if defined(__SSE2__)
// Four pixels of "RGBA float" none of which has its written bit set (the
// bits of word from shift on): their samples are written whatever their
// alpha (a pixel left unwritten is cleared when its block is finished, so
// what it holds meanwhile does not matter), and the bits of those whose
// alpha is positive and finite are set.
[[gnu::always_inline]] inline void put_float_quad(const unsigned char *pixels, const int32_t *off,
                                                  unsigned char *target, unsigned shift,
                                                  uint64_t &word) {
  const __m128 p0 = _mm_loadu_ps(reinterpret_cast<const float *>(pixels + std::size_t(off[0]) * 16));
  const __m128 p1 = _mm_loadu_ps(reinterpret_cast<const float *>(pixels + std::size_t(off[1]) * 16));
  const __m128 p2 = _mm_loadu_ps(reinterpret_cast<const float *>(pixels + std::size_t(off[2]) * 16));
  const __m128 p3 = _mm_loadu_ps(reinterpret_cast<const float *>(pixels + std::size_t(off[3]) * 16));
  _mm_storeu_ps(reinterpret_cast<float *>(target), p0);
  _mm_storeu_ps(reinterpret_cast<float *>(target + 16), p1);
  _mm_storeu_ps(reinterpret_cast<float *>(target + 32), p2);
  _mm_storeu_ps(reinterpret_cast<float *>(target + 48), p3);
  const __m128 alphas = _mm_movehl_ps(_mm_unpackhi_ps(p2, p3), _mm_unpackhi_ps(p0, p1));
  const __m128 takes = _mm_and_ps(_mm_cmpgt_ps(alphas, _mm_setzero_ps()),
                                  _mm_cmple_ps(alphas, _mm_set1_ps(std::numeric_limits<float>::max())));
  word |= uint64_t(unsigned(_mm_movemask_ps(takes))) << shift;
}
#endif

// The pixels of put_plain_run with alpha in place: admit's rule, with the
// written bits of the current 64 columns held in a register rather than
// read back from memory after every pixel write. "RGBA float" goes four
// pixels at a time wherever the four lie in one word and hold no sample yet.
template <AlphaMode Mode, int BPP>
[[gnu::always_inline]] inline void put_inline_samples(const unsigned char *pixels,
                                                      const int32_t *off, int32_t n,
                                                      std::size_t col, unsigned char *target,
                                                      std::size_t bpp, uint64_t *bits) {
  std::size_t word_index = col >> 6;
  uint64_t word = bits[word_index];
  for (int32_t k = 0; k < n;) {
    if ((col >> 6) != word_index) {
      bits[word_index] = word;
      word_index = col >> 6;
      word = bits[word_index];
    }
    const unsigned shift = unsigned(col & 63);
#if defined(__SSE2__)
    if (Mode == AlphaMode::kInlineFloat && BPP == 16 && k + 4 <= n && shift <= 60 &&
        ((word >> shift) & 0xF) == 0) {
      put_float_quad(pixels, off + k, target, shift, word);
      k += 4;
      col += 4;
      target += 64;
      continue;
    }
#endif
    const unsigned char *sample = pixels + std::size_t(off[k]) * bpp;
    const float a = inline_alpha<Mode>(sample);
    const uint64_t bit = uint64_t(1) << shift;
    bool take;
    if (word & bit) {
      const float held = inline_alpha<Mode>(target);
      float coverage = held > 1.0f ? 1.0f : held;
      take = coverage_admits(a, coverage);
    } else {
      take = a > 0.0f && a <= std::numeric_limits<float>::max();
      if (take) word |= bit;
    }
    if (take) std::memcpy(target, sample, bpp);
    ++k;
    ++col;
    target += bpp;
  }
  bits[word_index] = word;
}

// The run of put_run at level 0 from a window in the request's own format:
// the offsets come from the vector forms, and the pixel writes go through
// char pointers, which may alias anything the compiler does not see as a
// local, so the row's written bits are held in locals meanwhile.
template <AlphaMode Mode, int BPP>
void put_plain_run(const BandContext &c, const TriMap &m, const RowJob &r, int32_t xa,
                   int32_t xb) {
  const NearestWindow &w = c.window;
  const std::size_t bpp = BPP > 0 ? std::size_t(BPP) : std::size_t(c.fmt.bpp);
  const unsigned char *pixels = w.pixels.get();
  const float *alpha = w.alpha.get();
  uint64_t bits[WrittenBits::kWords] = {};
  if (r.written) std::memcpy(bits, r.written, sizeof bits);
  const RowJob local{r.pixels, bits, r.coverage, r.py, r.bpy, r.dpy};
  OffsetRow row{m.a, m.c, m.e, m.f, r.bpy, r.dpy, 0.0, w.box.x0, w.box.y0, w.width};
  int32_t off[kBlockCols];
  for (int64_t x0 = xa; x0 <= xb; x0 += kBlockCols) {
    const int32_t n = int32_t(std::min<int64_t>(int64_t(xb) - x0 + 1, kBlockCols));
    row.px0 = double(x0) + 0.5;
    level0_offsets(row, n, off);
    std::size_t col = std::size_t(x0 - c.band.x);
    unsigned char *target = r.pixels + col * bpp;
    const bool inline_alpha_mode = Mode == AlphaMode::kInlineFloat || Mode == AlphaMode::kInlineByte;
    if (inline_alpha_mode && r.written) {
      put_inline_samples<Mode, BPP>(pixels, off, n, col, target, bpp, bits);
      continue;
    }
    for (int32_t k = 0; k < n; ++k, ++col, target += bpp) {
      const unsigned char *sample = pixels + std::size_t(off[k]) * bpp;
      if (Mode == AlphaMode::kNone) {
        std::memcpy(target, sample, bpp);
        continue;
      }
      const float a = Mode == AlphaMode::kSeparate ? alpha[off[k]] : inline_alpha<Mode>(sample);
      if (admit<Mode>(local, col, target, a)) std::memcpy(target, sample, bpp);
    }
  }
  if (r.written) std::memcpy(r.written, bits, sizeof bits);
}

// Covered columns [xa, xb] of a row whose samples all lie in the window:
// no range check, clamp or window test per pixel. Pixel centres advance by
// exactly 1 (x + 0.5 is exact), and u and v are formed as in every path.
template <AlphaMode Mode, int BPP, bool Level0>
void put_run(const BandContext &c, const TriMap &m, const RowJob &r, int32_t xa, int32_t xb) {
  const NearestWindow &w = c.window;
  const double a = m.a, cc = m.c, e = m.e, f = m.f, bpy = r.bpy, dpy = r.dpy;
  const int64_t wx0 = w.box.x0, wy0 = w.box.y0, ww = w.width;
  const auto offset_at = [&](double px) {
    const double u = (a * px + bpy) + e;
    const double v = (cc * px + dpy) + f;
    return std::size_t((index_in_range<Level0>(v) - wy0) * ww + (index_in_range<Level0>(u) - wx0));
  };
  const std::size_t col0 = std::size_t(xa - c.band.x);
  const bool separate = Mode == AlphaMode::kSeparate;
  if (Level0 && !w.fish && !(separate && w.alpha_fish) && w.offsets_fit) {
    put_plain_run<Mode, BPP>(c, m, r, xa, xb);
    return;
  }
  double px = double(xa) + 0.5;
  for (int32_t x = xa; x <= xb; ++x, px += 1.0)
    put_window_sample<Mode, BPP>(c, r, col0 + std::size_t(x - xa), offset_at(px));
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
