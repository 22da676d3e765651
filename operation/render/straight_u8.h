/* SPDX-License-Identifier: LGPL-3.0-or-later */
// straight_u8.h: straight four-channel u8 input pixels ("R'G'B'A u8" and
// the like) turned into the interpolating samplers' premultiplied float
// with two tables, giving babl's own floats.
//
// babl converts such a pixel to "RaGaBaA float" channel by channel: each
// colour byte to a float through the format's curve, the alpha byte to a
// float, then the colours multiplied by the floored alpha (premultiply.h).
// Reading the input's own bytes and converting them here costs a fraction
// of what a conversion inside gegl_buffer_get costs, and none of babl's work
// per row of a tile, which grows several times costlier when many threads
// convert at once. The tables are read from babl's conversion between the
// two formats, and used only if they give its floats for every pair of a
// colour byte and an alpha byte, whether babl converts many pixels at once
// or one.
#ifndef MV_STRAIGHT_U8_H
#define MV_STRAIGHT_U8_H

#include <babl/babl.h>

#include <cstddef>
#include <cstdint>

namespace mv {

struct StraightU8Tables {
  float colour[256];  // a colour byte's straight float
  float alpha[256];   // an alpha byte's float
  float factor[256];  // the alpha byte's floored alpha, which colours take
};

// The tables that turn pixels of input into pixels of work (a premultiplied
// float format) as babl does, made once per pair in the process; null when
// input is not four u8 channels or babl converts it otherwise.
const StraightU8Tables *straight_u8_tables(const Babl *input, const Babl *work);

// Where the bytes of n pixels go in storage for n float pixels, so that
// unpack_straight_u8 turns them into floats in place: its last quarter.
inline uint8_t *straight_u8_bytes(float *storage, std::size_t n) {
  return reinterpret_cast<uint8_t *>(storage) + n * 12;
}

// The n pixels of 4 bytes at straight_u8_bytes(px, n) to 4 floats each in
// px. Pixel i's floats end where pixel i + 1's bytes start at the earliest,
// and each pixel's bytes are read before its floats are written.
inline void unpack_straight_u8(const StraightU8Tables &t, float *px, std::size_t n) {
  const uint8_t *src = straight_u8_bytes(px, n);
  for (std::size_t i = 0; i < n; ++i, src += 4, px += 4) {
    const uint8_t r = src[0], g = src[1], b = src[2], a = src[3];
    const float f = t.factor[a];
    px[0] = t.colour[r] * f;
    px[1] = t.colour[g] * f;
    px[2] = t.colour[b] * f;
    px[3] = t.alpha[a];
  }
}

}  // namespace mv

#endif  // MV_STRAIGHT_U8_H
