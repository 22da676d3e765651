/* SPDX-License-Identifier: LGPL-3.0-or-later */
// smooth_coverage.h: what the interpolating renderer knows of each pixel of
// a block: which of its 4 x 4 sub-samples the drawn triangles cover, which
// triangle owns its colour, and the colour; and how one triangle covers one
// pixel row.
#ifndef MV_SMOOTH_COVERAGE_H
#define MV_SMOOTH_COVERAGE_H

#include "common/glib_memory.h"
#include "render/premultiply.h"
#include "render/smooth_kernels.h"
#include "render/tri_prepare.h"
#include "render/tri_setup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mv {

// Number of set bits of a sub-sample mask.
inline int covered_count(uint16_t m) {
  unsigned n = m - ((m >> 1) & 0x5555u);
  n = (n & 0x3333u) + ((n >> 2) & 0x3333u);
  n = (n + (n >> 4)) & 0x0f0fu;
  return int((n + (n >> 8)) & 0x1fu);
}

// What every pixel of a block has received so far.
constexpr uint8_t kCentreCovered = 0xff;

class SmoothBlock {
 public:
  explicit SmoothBlock(const GeglRectangle &roi) {
    const std::size_t cols = std::size_t(std::min(std::max(roi.width, 0), kBlockCols + 0));
    const std::size_t rows = std::size_t(std::min(std::max(roi.height, 0), kBandRows + 0));
    const std::size_t n = std::max<std::size_t>(cols * rows, 1);
    colour_.reset(static_cast<v4f *>(g_malloc(n * sizeof(v4f))));
    weight_.reset(g_new(float, n));
    mask_.reset(g_new(uint16_t, n));
    state_.reset(g_new(uint8_t, n));
  }

  void start(const GeglRectangle &block) {
    block_ = block;
    const std::size_t n = std::size_t(block.width) * std::size_t(block.height);
    // A pixel's colour and weight are set when a triangle first gives it a
    // sample (its state is 0 until then, and it finishes as zeros).
    std::memset(mask_.get(), 0, n * sizeof(uint16_t));
    std::memset(state_.get(), 0, n);
  }

  const GeglRectangle &rect() const { return block_; }
  std::size_t index(int32_t x, int32_t y) const {
    return std::size_t(int64_t(y - block_.y) * block_.width + (x - block_.x));
  }

  // A triangle covers the pixel's centre and offers this sample.
  void offer_centre(std::size_t i, const v4f &sample) {
    if (state_[i] != kCentreCovered) {
      state_[i] = kCentreCovered;
      colour_[i] = splat(0.0f);
      weight_[i] = 0.0f;
    }
    if (coverage_admits(sample[3], weight_[i])) colour_[i] = sample;
  }

  // Whether a triangle covering n sub-samples of a pixel whose centre it
  // misses should give it its colour.
  bool wants_partial(std::size_t i, int n) const {
    return state_[i] != kCentreCovered && n >= state_[i];
  }
  void take_partial(std::size_t i, int n, const v4f &sample) {
    state_[i] = uint8_t(n);
    colour_[i] = sample;
  }

  void cover(std::size_t i, uint16_t bits) { mask_[i] |= bits; }
  void cover_run(std::size_t i, int32_t n) {
    for (int32_t k = 0; k < n; ++k) mask_[i + std::size_t(k)] = 0xffff;
  }

  // Writes every pixel, scaled by the share of its sub-samples covered, to
  // out (rows of stride pixels); straight divides its alpha out again.
  void finish(float *out, std::size_t stride, bool straight) const {
    const std::size_t w = std::size_t(block_.width);
    for (std::size_t y = 0; y < std::size_t(block_.height); ++y) {
      std::size_t x = 0;
#if defined(__SSE2__)
      if (straight)
        for (; x + 4 <= w; x += 4) finish_straight_quad(y * w + x, out + (y * stride + x) * 4);
#endif
      for (; x < w; ++x) {
        v4f px = scaled(y * w + x);
        if (straight) unpremultiply_pixels(reinterpret_cast<float *>(&px), 1);
        std::memcpy(out + (y * stride + x) * 4, &px, sizeof px);
      }
    }
  }

 private:
  GeglRectangle block_{};
  // Pixel i's colour scaled by the share of its sub-samples covered.
  v4f scaled(std::size_t i) const {
    if (state_[i] == 0) return splat(0.0f);
    const int covered = covered_count(mask_[i]);
    return covered == 16 ? colour_[i] : colour_[i] * splat(float(covered) * 0.0625f);
  }

#if defined(__SSE2__)
  // Pixels i to i + 3 finished and divided by their alphas, four at once.
  void finish_straight_quad(std::size_t i, float *out) const {
    __m128 p0 = to_m128(scaled(i)), p1 = to_m128(scaled(i + 1));
    __m128 p2 = to_m128(scaled(i + 2)), p3 = to_m128(scaled(i + 3));
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // now the r, g, b and a of the four
    unpremultiply_four(p0, p1, p2, p3);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _mm_storeu_ps(out, p0);
    _mm_storeu_ps(out + 4, p1);
    _mm_storeu_ps(out + 8, p2);
    _mm_storeu_ps(out + 12, p3);
  }

  static __m128 to_m128(const v4f &v) {
    __m128 m;
    std::memcpy(&m, &v, sizeof m);
    return m;
  }
#endif

  GArray<v4f> colour_;
  GArray<float> weight_;
  GArray<uint16_t> mask_;
  GArray<uint8_t> state_;
};

// The coverage of one pixel row by a triangle, sub-row by sub-row: on each
// of the four sub-rows (offsets 1/8, 3/8, 5/8, 7/8 below the row's top) the
// sub-samples inside the triangle form one interval [lo, hi] of x, bounded
// by the edges' crossings. A sub-sample counts as inside within a tolerance
// of 0.001 on the edge values (as the centre test has), so a sub-sample on
// an edge shared by two triangles belongs to both and the union of the two
// leaves no gap.
inline constexpr double kSub[4] = {0.125, 0.375, 0.625, 0.875};

struct EdgeLines {
  double x[3], y[3];  // start of each edge
  double sex[3];      // its x extent, times the orientation's sign
  double g[3];        // its y extent, times that sign
};

EdgeLines edge_lines(const EdgeFunctions &ef);

struct RowCoverage {
  double lo[4], hi[4];
  int32_t full_lo, full_hi;    // columns with all 16 sub-samples inside
  int32_t touch_lo, touch_hi;  // columns with any

  uint16_t mask(int32_t x) const {
    uint16_t bits = 0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        const double px = double(x) + kSub[i];
        if (px >= lo[j] && px <= hi[j]) bits |= uint16_t(1u << (j * 4 + i));
      }
    return bits;
  }
};

// Inside means sign * w >= -0.001 for each edge value w: the other sign can
// only pass for triangles of doubled area below 0.003 (the three edge values
// add up to it), which are never drawn.
RowCoverage row_coverage(const EdgeLines &e, int32_t y, int32_t lo, int32_t hi);

}  // namespace mv

#endif  // MV_SMOOTH_COVERAGE_H
