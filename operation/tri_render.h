// tri_render.h: the inverse-mapped triangle renderer of the operation.
//
// Every lattice cell is drawn as the triangles (TL, TR, BL) and (TR, BR, BL).
// A pixel whose centre lies inside a deformed (destination) triangle is mapped
// back into the undeformed (source) triangle by the triangle's affine map and
// sampled there, nearest neighbour, clamp abyss. Uncovered pixels stay zero.
#ifndef MV_TRI_RENDER_H
#define MV_TRI_RENDER_H

#include "params_scan.h"

#include <gegl.h>

#include <atomic>
#include <cstdint>

namespace mv {

// Pixel format of a request and how its alpha is found.
struct FormatInfo {
  const Babl *format;
  int32_t bpp;
  int32_t has_alpha;
  int32_t comp_size;
  int32_t alpha_inline;
  int32_t alpha_offset;
  const Babl *alpha_format;  // "A float" in separate-alpha mode, else null
};

// Analyses a pixel format (null means "RGBA float").
const Babl *alpha_float_format();
FormatInfo analyse_format(const Babl *format);

// Deformed lattice in pixels of the request's level: destination corners in
// dx/dy (lattice order), the undeformed lattice spanning the rectangle
// (ox, oy, ow, oh).
struct LatticeView {
  int32_t cols, rows;
  const float *dx, *dy;
  float ow, oh;
  float ox = 0.0f, oy = 0.0f;
};

// The request's input, its mip level (the input is sampled and the output
// written at this level, in that level's pixel coordinates) and how it is
// sampled. Interpolating samplers need the premultiplied float format of
// work_format.h; with any other format the input is sampled nearest.
struct SourceView {
  GeglBuffer *input;
  int level;
  Sampler sampler = Sampler::kNearest;
};

// What became of each triangle in each band; diagnostic only.
struct TriCounters {
  std::atomic<int32_t> draw{0}, det{0}, sc{0}, mdet{0}, bbox{0};
  void reset();
};
TriCounters &tri_counters();
void print_tri_counters();

// Renders roi of output band by band (at most 64 rows each).
void render_bands(const SourceView &src, GeglBuffer *output,
                  const GeglRectangle &roi, const FormatInfo &fmt,
                  const LatticeView &lattice);

// The interpolating renderer (linear, cubic, nohalo, lohalo) for the
// premultiplied float format; render_bands hands such requests to it.
void render_bands_smooth(const SourceView &src, GeglBuffer *output,
                         const GeglRectangle &roi, const FormatInfo &fmt,
                         const LatticeView &lattice);

// The straightforward renderer, one sample call per covered pixel: the
// reference that the fast renderer must match byte for byte.
void render_bands_reference(const SourceView &src, GeglBuffer *output,
                            const GeglRectangle &roi, const FormatInfo &fmt,
                            const LatticeView &lattice);

}  // namespace mv

#endif  // MV_TRI_RENDER_H
