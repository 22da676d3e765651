/* SPDX-License-Identifier: LGPL-3.0-or-later */
// render_types.h: what the renderers are handed: the pixel format and how
// its alpha is found, the lattice, the input, and the diagnostic counters.
#ifndef MV_RENDER_TYPES_H
#define MV_RENDER_TYPES_H

#include "common/sampler.h"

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


// Deformed lattice in pixels of the request's level: the positions of its
// vertices, x and y (lattice order), and the rectangle the undeformed lattice
// spans (ox, oy, ow, oh).
struct LatticeView {
  int32_t cols, rows;
  const float *x, *y;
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

// What became of each triangle in each band, by verdict (TriVerdict);
// diagnostic only. The "[mv-c-tri] " line prints them as draw, det, sc,
// mdet and bbox.
struct TriCounters {
  std::atomic<int32_t> draw{0}, degenerate{0}, extreme_scale{0}, singular{0}, outside_band{0};
  void reset();
};
TriCounters &tri_counters();
void print_tri_counters();

}  // namespace mv

#endif  // MV_RENDER_TYPES_H
