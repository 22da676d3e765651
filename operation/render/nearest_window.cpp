// SPDX-License-Identifier: LGPL-3.0-or-later
// nearest_window.cpp: the nearest renderer's source windows.
#include "render/nearest_window.h"

#include <gegl-plugin.h>

#include <algorithm>

namespace mv {

namespace {

// True only if the format has at least one component and the name of every component's type starts
// with "u"; a single float or half component makes it false.
bool integer_components(const Babl *format) {
  const int n = babl_format_get_n_components(format);
  for (int i = 0; i < n; ++i) {
    const char *type = babl_get_name(babl_format_get_type(format, i));
    if (type[0] != 'u') return false;  // u8, u16, u32
  }
  return n > 0;
}

}  // namespace

// Grows the span's mapped box by one pixel, then intersects it with in.inner. Where the two don't
// meet, the result is empty, with x1 below x0 or y1 below y0.
IndexBox reachable_indices(const PreparedTri &p, const PixelSpan &s, const InputIndices &in) {
  IndexBox b = mapped_span_box(p.m, s, p.umin, p.vmin, p.umax, p.vmax, 1, in.clamp);
  b.x0 = std::max(b.x0, in.inner.x0);
  b.y0 = std::max(b.y0, in.inner.y0);
  b.x1 = std::min(b.x1, in.inner.x1);
  b.y1 = std::min(b.y1, in.inner.y1);
  return b;
}

// Chooses what a window holds for this input and request.
void choose_window_format(GeglBuffer *input, const FormatInfo &fmt, NearestWindow &w) {
  const Babl *stored = gegl_buffer_get_format(input);
  // This return leaves both fishes untouched, so w must arrive with them null: the pixel kernels
  // convert per sample whenever one is set.
  if (stored == fmt.format || integer_components(stored)) {
    w.format = fmt.format;
    w.bpp = std::size_t(fmt.bpp);
    return;
  }
  w.format = stored;
  w.bpp = std::size_t(babl_format_get_bytes_per_pixel(stored));
  w.fish = babl_fish(stored, fmt.format);
  if (fmt.alpha_format) w.alpha_fish = babl_fish(stored, fmt.alpha_format);
}

// Needs choose_window_format to have run on w, and a box that isn't empty. Box ends are inclusive:
// x0 = 3 and x1 = 10 give a width of 8.
void fetch_window(const SourceView &src, const FormatInfo &fmt, const IndexBox &box,
                  NearestWindow &w) {
  w.box = box;
  w.width = box.x1 - box.x0 + 1;
  const int32_t h = box.y1 - box.y0 + 1;
  // Rows are packed without padding, so a sample's offset times bpp finds its bytes.
  w.row_bytes = std::size_t(w.width) * w.bpp;
  w.offsets_fit = box.area() <= INT32_MAX;
  const GeglRectangle rect = {box.x0, box.y0, w.width, h};
  // Level 2, for example, reads at scale 0.25, with rect in that level's coordinates.
  const double scale = src.level == 0 ? 1.0 : 1.0 / double(1 << src.level);
  unsigned char *px = reserve(w.pixels, w.pixels_capacity, w.row_bytes * std::size_t(h));
  gegl_buffer_get(src.input, &rect, scale, w.format, px, gint(w.row_bytes), GEGL_ABYSS_CLAMP);
  if (fmt.alpha_format && !w.alpha_fish) {
    float *a = reserve(w.alpha, w.alpha_capacity, std::size_t(w.width) * std::size_t(h));
    gegl_buffer_get(src.input, &rect, scale, fmt.alpha_format, a,
                    gint(std::size_t(w.width) * sizeof(float)), GEGL_ABYSS_CLAMP);
  }
  w.valid = true;
}

}  // namespace mv
