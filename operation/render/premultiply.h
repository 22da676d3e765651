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

}  // namespace mv

#endif  // MV_PREMULTIPLY_H
