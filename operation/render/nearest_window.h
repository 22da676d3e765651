/* SPDX-License-Identifier: LGPL-3.0-or-later */
// nearest_window.h: the source pixels the nearest renderer reads, fetched
// once per run of triangles, and the nearest-pixel index it looks them up by.
//
// The nearest pixel is found the way the buffer's own nearest sampling finds
// it: at level 0 the coordinate truncated towards zero, at higher levels the
// floor of the coordinate rounded to float32, then clamped to the abyss. Any
// position that this cannot reproduce (huge coordinates, a pixel outside the
// window, a buffer whose layout is not covered) is sampled the reference way.
#ifndef MV_NEAREST_WINDOW_H
#define MV_NEAREST_WINDOW_H

#include "common/glib_memory.h"
#include "render/source_window.h"
#include "render/tri_prepare.h"
#include "render/tri_render.h"
#include "render/window_offsets.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace mv {

// Beyond these magnitudes the index is left to the buffer's own sampling.
constexpr double kLevel0IndexLimit = 1073741824.0;  // 2^30
constexpr double kLevelNIndexLimit = 4194304.0;     // 2^22, exact in float32

// The nearest-pixel index of a coordinate known to be in range: truncation
// towards zero at level 0, the floor of its float32 rounding above.
template <bool Level0>
[[gnu::always_inline]] inline int32_t index_in_range(double u) {
  if (Level0) return truncate_index(u);
  const float uf = float(u);
  const int32_t i = int32_t(uf);
  return i - (float(i) > uf ? 1 : 0);
}

// Source index of a coordinate, as the buffer's nearest sampling computes
// it; false beyond the range where this holds.
[[gnu::always_inline]] inline bool nearest_index(double u, int level, int32_t &ix) {
  if (level == 0) {
    if (!(std::fabs(u) < kLevel0IndexLimit)) return false;
    ix = index_in_range<true>(u);
    return true;
  }
  if (!(std::fabs(u) < kLevelNIndexLimit)) return false;
  ix = index_in_range<false>(u);
  return true;
}

// Source indices a triangle's pixels in span can reach, with a margin of one
// pixel, restricted to the pixels read into windows: the buffer reads pixels
// that straddle the abyss edge at higher levels another way, which can round
// differently, so those are sampled one by one.
IndexBox reachable_indices(const PreparedTri &p, const PixelSpan &s, const InputIndices &in);

// Source pixels of one run of triangles, in the request's format (and alpha
// as "A float" in separate-alpha mode).
//
// A sample must come out as the buffer's own one-pixel read converts it.
// babl converts runs of pixels by other code than single pixels, and the two
// can differ for extreme float values (NaN, infinities, huge alphas). So a
// window holds the request's format only when no conversion is needed or the
// input stores integers (whose values are all ordinary); otherwise it holds
// the input's own pixels and each sample is converted on its own, with the
// very conversion the buffer uses for one pixel.
struct NearestWindow {
  IndexBox box = kEmptyBox;
  bool valid = false;
  GArray<unsigned char> pixels;
  GArray<float> alpha;  // separate alpha, when converted in bulk
  std::size_t pixels_capacity = 0, alpha_capacity = 0;  // bytes, floats
  std::size_t row_bytes = 0;
  int32_t width = 0;
  bool offsets_fit = false;          // every offset of the window fits an int32
  const Babl *format = nullptr;      // of pixels
  std::size_t bpp = 0;               // of pixels
  const Babl *fish = nullptr;        // pixels to the request's format, per sample
  const Babl *alpha_fish = nullptr;  // pixels to "A float", per sample
};

// Chooses what a window holds for this input and request.
void choose_window_format(GeglBuffer *input, const FormatInfo &fmt, NearestWindow &w);

// Fetches the pixels of box (at the request's level) into the window.
void fetch_window(const SourceView &src, const FormatInfo &fmt, const IndexBox &box,
                  NearestWindow &w);

}  // namespace mv

#endif  // MV_NEAREST_WINDOW_H
