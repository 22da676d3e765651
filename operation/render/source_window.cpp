// SPDX-License-Identifier: LGPL-3.0-or-later
// source_window.cpp: the input's index ranges and the reach of a triangle.
#include "render/source_window.h"

#include <cmath>

namespace mv {

namespace {

// Integer division truncates toward zero, so a negative v is first lowered by factor - 1: -5 by 4
// gives -8 / 4 = -2. factor must be positive.
int32_t floor_div(int32_t v, int32_t factor) {
  return (v + (v < 0 ? 1 - factor : 0)) / factor;
}

int32_t ceil_div(int32_t v, int32_t factor) {
  return (v + (v < 0 ? 0 : factor - 1)) / factor;
}

}  // namespace

bool input_indices(GeglBuffer *input, int level, InputIndices &ix) {
  const GeglRectangle *abyss = gegl_buffer_get_abyss(input);
  if (abyss->width <= 0 || abyss->height <= 0) return false;
  const int32_t ax1 = abyss->x + abyss->width, ay1 = abyss->y + abyss->height;
  if (level == 0) {
    ix.clamp = {abyss->x, abyss->y, ax1 - 1, ay1 - 1};
    ix.inner = ix.clamp;
    return true;
  }
  // The limit keeps the shift that makes f well inside int32_t.
  if (level > 20) return false;
  gint shift_x = 0, shift_y = 0;
  g_object_get(input, "shift-x", &shift_x, "shift-y", &shift_y, nullptr);
  // The divisions below take level pixel i to start at level-0 pixel i * f, counted from zero.
  if (shift_x != 0 || shift_y != 0) return false;
  const int32_t f = 1 << level;
  // With x = 3, width 10 and f = 4, clamp spans 0 to 3, counting partly covered pixels, and inner
  // only 1 to 2.
  ix.clamp = {floor_div(abyss->x, f), floor_div(abyss->y, f), ceil_div(ax1, f) - 1,
              ceil_div(ay1, f) - 1};
  ix.inner = {ceil_div(abyss->x, f), ceil_div(abyss->y, f), floor_div(ax1, f) - 1,
              floor_div(ay1, f) - 1};
  // Only clamp is checked; inner may be empty when the abyss is narrower than a level pixel.
  return ix.clamp.x1 >= ix.clamp.x0 && ix.clamp.y1 >= ix.clamp.y0;
}

IndexBox mapped_span_box(const TriMap &m, const PixelSpan &s, double u0, double v0, double u1,
                         double v1, int32_t margin, const IndexBox &clamp) {
  const double px0 = s.xlo + 0.5, px1 = s.xhi + 0.5, py0 = s.ylo + 0.5, py1 = s.yhi + 0.5;
  const double ua = m.a * px0, ub = m.a * px1, uc = m.b * py0, ud = m.b * py1;
  const double va = m.c * px0, vb = m.c * px1, vc = m.d * py0, vd = m.d * py1;
  // Each term of the affine map depends on one coordinate, so adding the terms' separate extremes
  // gives the exact range over the rectangle's corners.
  u0 = std::max(std::min(ua, ub) + std::min(uc, ud) + m.e, u0);
  u1 = std::min(std::max(ua, ub) + std::max(uc, ud) + m.e, u1);
  v0 = std::max(std::min(va, vb) + std::min(vc, vd) + m.f, v0);
  v1 = std::min(std::max(va, vb) + std::max(vc, vd) + m.f, v1);
  const auto to_index = [](double d, int32_t lo, int32_t hi) {
    // The negated tests also send NaN to lo, and bounding first keeps the cast within int32_t.
    if (!(d > double(lo))) return lo;
    if (!(d < double(hi))) return hi;
    return int32_t(std::floor(d));
  };
  const auto widened = [](int32_t i, int64_t by, int32_t lo, int32_t hi) {
    const int64_t v = int64_t(i) + by;
    return int32_t(v < lo ? lo : (v > hi ? hi : v));
  };
  IndexBox b;
  // A range wholly left of clamp 0 to 99 still yields columns 0 to margin, the edge pixels that
  // clamped sampling reads.
  b.x0 = widened(to_index(u0, clamp.x0, clamp.x1), -int64_t(margin), clamp.x0, clamp.x1);
  b.x1 = widened(to_index(u1, clamp.x0, clamp.x1), margin, clamp.x0, clamp.x1);
  b.y0 = widened(to_index(v0, clamp.y0, clamp.y1), -int64_t(margin), clamp.y0, clamp.y1);
  b.y1 = widened(to_index(v1, clamp.y0, clamp.y1), margin, clamp.y0, clamp.y1);
  return b;
}

}  // namespace mv
