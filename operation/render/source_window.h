/* SPDX-License-Identifier: LGPL-3.0-or-later */
// source_window.h: which input pixels a request can read, and the part of
// them one run of triangles reaches, so that a renderer fetches those pixels
// once instead of asking the buffer pixel by pixel.
#ifndef MV_SOURCE_WINDOW_H
#define MV_SOURCE_WINDOW_H

#include "common/glib_memory.h"
#include "render/tri_setup.h"

#include <gegl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mv {

// Inclusive pixel index range.
struct IndexBox {
  int32_t x0, y0, x1, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
  int64_t area() const { return (int64_t(x1) - x0 + 1) * (int64_t(y1) - y0 + 1); }
  IndexBox united(const IndexBox &o) const {
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  bool contains(int32_t x, int32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

constexpr IndexBox kEmptyBox = {0, 0, -1, -1};

inline int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Index ranges of the input at the request's level: where clamp abyss
// sampling keeps positions (clamp), and the part of it whose pixels lie
// wholly inside the abyss at level 0 (inner). At level 0 both are the abyss.
struct InputIndices {
  IndexBox clamp, inner;
};

// False when the input's layout is not covered (an empty abyss, a shifted
// buffer, a level beyond 20).
bool input_indices(GeglBuffer *input, int level, InputIndices &ix);

// Source pixel indices that the map of a triangle sends the pixel centres
// of span to: the map of the span's rectangle, intersected with the source
// bounds (u0, v0)-(u1, v1), widened by margin pixels on every side and
// clipped to clamp. Empty when nothing remains.
IndexBox mapped_span_box(const TriMap &m, const PixelSpan &span, double u0, double v0, double u1,
                         double v1, int32_t margin, const IndexBox &clamp);

// Storage kept from band to band that only grows.
template <class T>
T *reserve(GArray<T> &a, std::size_t &capacity, std::size_t n) {
  if (n > capacity) {
    a.reset(g_new(T, n));
    capacity = n;
  }
  return a.get();
}

// Window sizes. Consecutive triangles share a window while it stays within
// a core's cache (about 256 KB); a run that needs more starts a new window,
// in drawing order. One triangle may need more than that on its own: up to
// four times its band plus 64K pixels is still fetched, beyond that (giant or
// hugely shrinking triangles) a renderer samples pixel by pixel.
inline int64_t window_run_budget(std::size_t bpp) {
  return std::max<int64_t>(1024, (int64_t(256) << 10) / int64_t(std::max<std::size_t>(bpp, 1)));
}

inline int64_t window_hard_cap(const GeglRectangle &band) {
  return 4 * int64_t(band.width) * band.height + 65536;
}

}  // namespace mv

#endif  // MV_SOURCE_WINDOW_H
