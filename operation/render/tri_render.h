/* SPDX-License-Identifier: LGPL-3.0-or-later */
// tri_render.h: the inverse-mapped triangle renderer of the operation.
//
// Every lattice cell is drawn as the triangles (TL, TR, BL) and (TR, BR, BL).
// A pixel whose centre lies inside a deformed (destination) triangle is mapped
// back into the undeformed (source) triangle by the triangle's affine map and
// sampled there, nearest neighbour, clamp abyss. Uncovered pixels stay zero.
#ifndef MV_TRI_RENDER_H
#define MV_TRI_RENDER_H

#include "common/render_types.h"

#include <gegl.h>

namespace mv {

// Analyses a pixel format (null means "RGBA float").
const Babl *alpha_float_format();
FormatInfo analyse_format(const Babl *format);

// Renders roi of output band by band (at most 64 rows each).
void render_bands(const SourceView &src, GeglBuffer *output,
                  const GeglRectangle &roi, const FormatInfo &fmt,
                  const LatticeView &lattice);

class PreparedLattice;

// The same from a lattice whose triangles are prepared already (the cache
// keeps one with every lattice it holds).
void render_prepared(const SourceView &src, GeglBuffer *output, const GeglRectangle &roi,
                     const FormatInfo &fmt, const PreparedLattice &lattice);

// The interpolating renderer (linear, cubic, nohalo, lohalo) for the
// premultiplied float format, and linear and cubic also for straight
// "RGBA float"; the renderers above hand such requests to it.
void render_bands_smooth(const SourceView &src, GeglBuffer *output,
                         const GeglRectangle &roi, const FormatInfo &fmt,
                         const PreparedLattice &lattice);

// The straightforward renderer, one sample call per covered pixel: the
// reference that the fast renderer must match byte for byte.
void render_bands_reference(const SourceView &src, GeglBuffer *output,
                            const GeglRectangle &roi, const FormatInfo &fmt,
                            const LatticeView &lattice);

}  // namespace mv

#endif  // MV_TRI_RENDER_H
