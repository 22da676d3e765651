/* SPDX-License-Identifier: LGPL-3.0-or-later */
// premultiply.h: straight "RGBA float" pixels to premultiplied ones and
// back, with the arithmetic of babl's own conversions between "RGBA float"
// and "RaGaBaA float": an alpha within the floor of zero (either sign)
// stands in as the floor itself, the colour is multiplied by that alpha
// (or by its float32 reciprocal on the way back), and the alpha itself
// stays as it was.
#ifndef MV_PREMULTIPLY_H
#define MV_PREMULTIPLY_H

#include <cstddef>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace mv {

constexpr float kAlphaFloor = 1.0f / 65536.0f;

inline float floored_alpha(float a) {
  return a <= kAlphaFloor && a >= -kAlphaFloor ? kAlphaFloor : a;
}

inline void premultiply_pixels(float *px, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, px += 4) {
    const float a = floored_alpha(px[3]);
    px[0] = px[0] * a;
    px[1] = px[1] * a;
    px[2] = px[2] * a;
  }
}

inline void unpremultiply_pixels(float *px, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, px += 4) {
    const float r = 1.0f / floored_alpha(px[3]);
    px[0] = px[0] * r;
    px[1] = px[1] * r;
    px[2] = px[2] * r;
  }
}

#if defined(__SSE2__)
// unpremultiply_pixels for four pixels at once, each as four floats in r, g,
// b and a (their colours in r, g and b, their alphas in a): the same floor,
// reciprocal and products, four lanes at a time; a is left as it was.
inline void unpremultiply_four(__m128 &r, __m128 &g, __m128 &b, const __m128 &a) {
  const __m128 floor = _mm_set1_ps(kAlphaFloor);
  const __m128 within = _mm_and_ps(_mm_cmple_ps(a, floor), _mm_cmpge_ps(a, _mm_set1_ps(-kAlphaFloor)));
  const __m128 floored = _mm_or_ps(_mm_and_ps(within, floor), _mm_andnot_ps(within, a));
  const __m128 reciprocal = _mm_div_ps(_mm_set1_ps(1.0f), floored);
  r = _mm_mul_ps(r, reciprocal);
  g = _mm_mul_ps(g, reciprocal);
  b = _mm_mul_ps(b, reciprocal);
}
#endif

}  // namespace mv

#endif  // MV_PREMULTIPLY_H
