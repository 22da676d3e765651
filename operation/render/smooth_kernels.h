/* SPDX-License-Identifier: LGPL-3.0-or-later */
// smooth_kernels.h: the linear and cubic interpolation of premultiplied
// float pixels, and the box filter for maps that shrink, with the weights
// and the rounding of GEGL's own samplers:
//
// - linear: the sample position is rounded to float32 and moved half a pixel
//   (pixel centres lie at +0.5), the four neighbours are weighted by the
//   fractions, every step in float32;
// - cubic: a BC-spline with GEGL's b (read from its sampler) and
//   c = (1 - b) / 2 over the 4 x 4 neighbours, positions in float64, weights
//   and sums in float32 (summed separably, which differs from GEGL's single
//   sum only in the last bits);
// - box: where a map shrinks by 2 or more along an axis, the mean of up to
//   4 (linear) or 5 (cubic) interpolated samples per axis spread over the
//   pixel's footprint, as GEGL's samplers do when given a Jacobian.
//
// Pixels beyond the input's edge repeat the edge pixel (clamp abyss).
#ifndef MV_SMOOTH_KERNELS_H
#define MV_SMOOTH_KERNELS_H

#include "render/source_window.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>

namespace mv {

using v4f = float __attribute__((vector_size(16)));

// Premultiplied float pixels (4 floats each) of the index box, row by row,
// and the range that sample indices are clamped to.
struct FloatPixels {
  const float *px = nullptr;
  IndexBox box = kEmptyBox;
  int32_t width = 0;
  IndexBox clamp = kEmptyBox;
};

inline v4f load_pixel(const FloatPixels &w, int32_t x, int32_t y) {
  v4f r;
  std::memcpy(&r, w.px + (std::size_t(int64_t(y - w.box.y0) * w.width) + std::size_t(x - w.box.x0)) * 4,
              sizeof r);
  return r;
}

inline v4f splat(float s) { return v4f{s, s, s, s}; }

// Positions far outside the input only ever read edge pixels; holding them
// within this magnitude keeps every index conversion defined. A position
// that is not a number samples at 0, as GEGL's samplers do.
inline double held_position(double u) {
  constexpr double kLimit = 16777216.0;  // 2^24
  if (!(u == u)) return 0.0;
  return u < -kLimit ? -kLimit : (u > kLimit ? kLimit : u);
}

inline int32_t floor_to_int(float x) {
  const int32_t i = int32_t(x);
  return i - (float(i) > x ? 1 : 0);
}

// Clamped column indices first, first + 1, ... (N of them) and whether all
// of them lie in the window.
template <int N>
inline bool clamped_run(int32_t first, int32_t lo, int32_t hi, int32_t wlo, int32_t whi,
                        int32_t (&out)[N]) {
  bool in = true;
  for (int k = 0; k < N; ++k) {
    const int32_t v = clamp_i32(first + k, lo, hi);
    out[k] = v;
    in = in && v >= wlo && v <= whi;
  }
  return in;
}

// Where a kernel reads: the pixel index at or left of (above) the position,
// the fraction of the way to the next, and the taps' offsets from that index.
struct KernelPoint {
  int32_t ix, iy;
  float x, y;
};

// Whether every tap of a point lies in the window and needs no clamp.
inline bool taps_direct(const FloatPixels &w, const KernelPoint &p, int lo, int hi) {
  const IndexBox b = {std::max(w.box.x0, w.clamp.x0), std::max(w.box.y0, w.clamp.y0),
                      std::min(w.box.x1, w.clamp.x1), std::min(w.box.y1, w.clamp.y1)};
  return p.ix + lo >= b.x0 && p.ix + hi <= b.x1 && p.iy + lo >= b.y0 && p.iy + hi <= b.y1;
}

// Each kernel samples either with the taps clamped and, where the window
// lacks one, fetched through slow (a callable taking clamped indices), or,
// when taps_direct holds, straight from the window. Both give the same bits.
struct LinearKernel {
  static constexpr int kTapLo = 0, kTapHi = 1;
  static constexpr int kBoxSamples = 4;

  static KernelPoint point(double u, double v) {
    const float iax = float(double(float(held_position(u))) - 0.5);
    const float iay = float(double(float(held_position(v))) - 0.5);
    KernelPoint p;
    p.ix = floor_to_int(iax);
    p.iy = floor_to_int(iay);
    p.x = iax - float(p.ix);
    p.y = iay - float(p.iy);
    return p;
  }

  template <class At>
  static v4f blend(const KernelPoint &p, At &&at) {
    const float x = p.x, y = p.y;
    const float x_times_y = x * y;
    const float w_times_y = y - x_times_y;
    const float x_times_z = x - x_times_y;
    const float w_times_z = 1.0f - (x + w_times_y);
    const v4f top_left = at(0, 0), top_rite = at(1, 0), bot_left = at(0, 1), bot_rite = at(1, 1);
    return splat(x_times_y) * bot_rite + splat(w_times_y) * bot_left +
           splat(x_times_z) * top_rite + splat(w_times_z) * top_left;
  }

  static v4f sample_direct(const FloatPixels &w, const KernelPoint &p) {
    const float *row0 =
        w.px + (std::size_t(int64_t(p.iy - w.box.y0) * w.width) + std::size_t(p.ix - w.box.x0)) * 4;
    const float *row1 = row0 + std::size_t(w.width) * 4;
    return blend(p, [&](int i, int j) {
      v4f r;
      std::memcpy(&r, (j ? row1 : row0) + 4 * i, sizeof r);
      return r;
    });
  }

  template <class Slow>
  static v4f sample(const FloatPixels &w, double u, double v, Slow &&slow) {
    const KernelPoint p = point(u, v);
    int32_t xs[2], ys[2];
    const bool x_in = clamped_run(p.ix, w.clamp.x0, w.clamp.x1, w.box.x0, w.box.x1, xs);
    const bool y_in = clamped_run(p.iy, w.clamp.y0, w.clamp.y1, w.box.y0, w.box.y1, ys);
    const bool in = x_in && y_in;
    return blend(p, [&](int i, int j) { return in ? load_pixel(w, xs[i], ys[j]) : slow(xs[i], ys[j]); });
  }
};

// The BC-spline's polynomial coefficients, in float32 as GEGL forms them.
struct CubicWeights {
  float near_a, near_b, near_c;          // |x| <= 1: (a |x| + b) x^2 + c
  float far_a, far_b, far_c, far_d;      // 1 < |x| < 2: (a |x| + b) x^2 + c |x| + d
};

inline CubicWeights cubic_weights(float b, float c) {
  CubicWeights k;
  k.near_a = (12 - 9 * b - 6 * c) / 6;
  k.near_b = (-18 + 12 * b + 6 * c) / 6;
  k.near_c = (6 - 2 * b) / 6;
  k.far_a = (-b - 6 * c) / 6;
  k.far_b = (6 * b + 30 * c) / 6;
  k.far_c = (-12 * b - 48 * c) / 6;
  k.far_d = (8 * b + 24 * c) / 6;
  return k;
}

inline float cubic_factor(float x, const CubicWeights &k) {
  const float x2 = x * x;
  const float ax = std::fabs(x);
  if (x2 <= 1.0f) return (k.near_a * ax + k.near_b) * x2 + k.near_c;
  if (x2 < 4.0f) return (k.far_a * ax + k.far_b) * x2 + k.far_c * ax + k.far_d;
  return 0.0f;
}

// GEGL's cubic weights: b from its cubic sampler's "b" property, c from b.
const CubicWeights &gegl_cubic_weights();

struct CubicKernel {
  static constexpr int kTapLo = -1, kTapHi = 2;
  static constexpr int kBoxSamples = 5;

  static KernelPoint point(double u, double v) {
    const double iax = held_position(u) - 0.5;
    const double iay = held_position(v) - 0.5;
    KernelPoint p;
    p.ix = floor_to_int(float(iax));
    p.iy = floor_to_int(float(iay));
    p.x = float(iax - double(p.ix));
    p.y = float(iay - double(p.iy));
    return p;
  }

  // at(i, j) is the tap i - 1 columns right and j - 1 rows below the index.
  template <class At>
  static v4f blend(const KernelPoint &p, At &&at) {
    const CubicWeights &k = gegl_cubic_weights();
    float factor_i[4], factor_j[4];
    for (int i = 0; i < 4; ++i) factor_i[i] = cubic_factor(p.x - float(i - 1), k);
    for (int j = 0; j < 4; ++j) factor_j[j] = cubic_factor(p.y - float(j - 1), k);
    // Separably: each row weighted by the column factors, then the rows by
    // the row factors. The same weights as one 4 x 4 sum (GEGL's order), in
    // four short sums that overlap instead of one long chain; the results
    // differ from that order only in the last bits.
    v4f row[4];
    for (int j = 0; j < 4; ++j)
      row[j] = ((splat(factor_i[0]) * at(0, j) + splat(factor_i[1]) * at(1, j)) +
                splat(factor_i[2]) * at(2, j)) +
               splat(factor_i[3]) * at(3, j);
    return ((splat(factor_j[0]) * row[0] + splat(factor_j[1]) * row[1]) +
            splat(factor_j[2]) * row[2]) +
           splat(factor_j[3]) * row[3];
  }

  static v4f sample_direct(const FloatPixels &w, const KernelPoint &p) {
    const float *top = w.px + (std::size_t(int64_t(p.iy - 1 - w.box.y0) * w.width) +
                               std::size_t(p.ix - 1 - w.box.x0)) *
                                  4;
    const std::size_t stride = std::size_t(w.width) * 4;
    return blend(p, [&](int i, int j) {
      v4f r;
      std::memcpy(&r, top + stride * std::size_t(j) + 4 * std::size_t(i), sizeof r);
      return r;
    });
  }

  template <class Slow>
  static v4f sample(const FloatPixels &w, double u, double v, Slow &&slow) {
    const KernelPoint p = point(u, v);
    int32_t xs[4], ys[4];
    const bool x_in = clamped_run(p.ix - 1, w.clamp.x0, w.clamp.x1, w.box.x0, w.box.x1, xs);
    const bool y_in = clamped_run(p.iy - 1, w.clamp.y0, w.clamp.y1, w.box.y0, w.box.y1, ys);
    const bool in = x_in && y_in;
    return blend(p, [&](int i, int j) { return in ? load_pixel(w, xs[i], ys[j]) : slow(xs[i], ys[j]); });
  }
};

// The footprint of a pixel under a map that shrinks: how many samples along
// each of its two axes and the steps between them (GEGL's Jacobian layout:
// du/dx, du/dy, dv/dx, dv/dy).
struct BoxPattern {
  bool active = false;
  int32_t u_samples = 1, v_samples = 1;
  double u_dx = 0, u_dy = 0, v_dx = 0, v_dy = 0;
  double x_shift = 0, y_shift = 0;  // from the pixel's position to the first sample
  double inv = 1;                   // 1 / (u_samples * v_samples)
};

BoxPattern box_pattern(double dudx, double dudy, double dvdx, double dvdy, int max_samples);

template <class Kernel, class Slow>
v4f box_sample(const FloatPixels &w, const BoxPattern &p, double u, double v, Slow &&slow) {
  v4f sum = splat(0.0f);
  double x0 = u - p.x_shift, y0 = v - p.y_shift;
  for (int32_t j = 0; j < p.v_samples; ++j) {
    double x = x0, y = y0;
    for (int32_t i = 0; i < p.u_samples; ++i) {
      sum += Kernel::sample(w, x, y, slow);
      x += p.u_dx;
      y += p.u_dy;
    }
    x0 += p.v_dx;
    y0 += p.v_dy;
  }
  v4f out;
  for (int c = 0; c < 4; ++c) out[c] = float(double(sum[c]) * p.inv);
  return out;
}

}  // namespace mv

#endif  // MV_SMOOTH_KERNELS_H
