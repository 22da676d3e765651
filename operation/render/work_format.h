/* SPDX-License-Identifier: LGPL-3.0-or-later */
// work_format.h: the pixel format a request is rendered in.
//
// Nearest sampling copies source pixels, so it works in the input's own
// format whenever the renderer finds alpha in it (RGB or Y, with or without
// alpha, premultiplied or not, u8, u16, half or float): nothing is converted
// and the input's bytes come back as they were. An input without alpha is
// rendered with alpha added, so that holes stay transparent. Any other input
// is rendered in "RGBA float". Interpolating samplers blend neighbouring
// pixels, which is only right on premultiplied linear values: they work in
// "RaGaBaA float". Every choice keeps the input's colour space.
#ifndef MV_WORK_FORMAT_H
#define MV_WORK_FORMAT_H

#include "common/sampler.h"

#include <babl/babl.h>

namespace mv {

// input may be null (no input connected); space null means sRGB.
const Babl *work_format(const Babl *input, const Babl *space, Sampler sampler);

// Whether format is the interpolating samplers' "RaGaBaA float" (any space).
bool is_premultiplied_float(const Babl *format);

// Whether format is "RGBA float" (any space).
bool is_straight_float(const Babl *format);

}  // namespace mv

#endif  // MV_WORK_FORMAT_H
