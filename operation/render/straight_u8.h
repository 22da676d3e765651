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

// n pixels of 4 bytes from src to 4 floats each in dst.
inline void unpack_straight_u8(const StraightU8Tables &t, const uint8_t *src, float *dst,
                               std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, src += 4, dst += 4) {
    const float f = t.factor[src[3]];
    dst[0] = t.colour[src[0]] * f;
    dst[1] = t.colour[src[1]] * f;
    dst[2] = t.colour[src[2]] * f;
    dst[3] = t.alpha[src[3]];
  }
}

}  // namespace mv

#endif  // MV_STRAIGHT_U8_H
