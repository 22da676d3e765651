/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* view_map.h: between drawable pixels and the pixels of the dialog's preview.
 *
 * The preview shows the drawable at one scale; a view pixel (vx, vy) is the
 * drawable point ((vx + off_x) / scale, (vy + off_y) / scale). The offset is
 * that of the drawn area within the whole scaled drawable (0 for events on
 * the preview widget, the exposed area's origin when drawing part of it).
 */
#ifndef MV_VIEW_MAP_H
#define MV_VIEW_MAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  double scale;
  double off_x, off_y;
} MvViewMap;

void mv_view_to_image(const MvViewMap *map, double vx, double vy, double *ix, double *iy);
void mv_image_to_view(const MvViewMap *map, double ix, double iy, double *vx, double *vy);

/* The largest scale at which width x height fits into max_width x
 * max_height, never above 1 (a small drawable is shown at 100 %). */
double mv_fit_scale(int32_t width, int32_t height, int32_t max_width, int32_t max_height);

/* Size in view pixels of a drawable of width x height at scale: every view
 * pixel that a drawable pixel touches, at least 1. */
void mv_view_size(int32_t width, int32_t height, double scale, int32_t *view_width,
                  int32_t *view_height);

/* Maps n interleaved drawable points into view pixels (float32 results, as
 * mv_render_preview takes them). */
void mv_points_to_view(const MvViewMap *map, const float *xy, int32_t n, float *out);

#ifdef __cplusplus
}
#endif

#endif /* MV_VIEW_MAP_H */
