/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* view_map.c: the preview's scale and offset. */
#include "view_map.h"

#include <math.h>

/* The offset is in view pixels, so it is added before the division; scale must not be zero. With
   scale 0.5 and off_x 10, vx 20 gives ix 60, and mv_image_to_view takes 60 back to 20. */
void mv_view_to_image(const MvViewMap *map, double vx, double vy, double *ix, double *iy) {
  *ix = (vx + map->off_x) / map->scale;
  *iy = (vy + map->off_y) / map->scale;
}

void mv_image_to_view(const MvViewMap *map, double ix, double iy, double *vx, double *vy) {
  *vx = ix * map->scale - map->off_x;
  *vy = iy * map->scale - map->off_y;
}

/* The tighter axis decides: 4000 x 1000 into 800 x 600 gives min(0.2, 0.6) = 0.2. An empty size
   yields 1.0 instead of a division by zero. */
double mv_fit_scale(int32_t width, int32_t height, int32_t max_width, int32_t max_height) {
  if (width <= 0 || height <= 0 || max_width <= 0 || max_height <= 0) return 1.0;
  const double sx = (double)max_width / width, sy = (double)max_height / height;
  const double s = sx < sy ? sx : sy;
  return s < 1.0 ? s : 1.0;
}

static int32_t scaled_extent(int32_t n, double scale) {
  const double v = ceil((double)n * scale);
  /* Negated so that a NaN product also ends up as 1. */
  if (!(v >= 1.0)) return 1;
  /* Capped before the cast, since converting a double beyond int32_t's range is undefined. */
  return v > 1e9 ? 1000000000 : (int32_t)v;
}

void mv_view_size(int32_t width, int32_t height, double scale, int32_t *view_width,
                  int32_t *view_height) {
  *view_width = scaled_extent(width, scale);
  *view_height = scaled_extent(height, scale);
}

void mv_points_to_view(const MvViewMap *map, const float *xy, int32_t n, float *out) {
  for (int32_t k = 0; k < n; ++k) {
    double vx, vy;
    mv_image_to_view(map, xy[2 * k], xy[2 * k + 1], &vx, &vy);
    out[2 * k] = (float)vx;
    out[2 * k + 1] = (float)vy;
  }
}
