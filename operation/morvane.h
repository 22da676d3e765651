/* morvane.h: what the morvane GEGL module offers a host besides the
 * custom:morvane operation (whose parameters travel in its params-json text):
 * the lattice preview renderer. The solver's handle API is in arap_grid.h.
 *
 * Usable from C and C++; a host links against the loaded module (or resolves
 * the symbol with dlsym / g_module_symbol).
 */
#ifndef MORVANE_H
#define MORVANE_H

#include <stdint.h>

#include "arap_grid.h"

#if defined(MORVANE_BUILDING_MODULE)
#define MV_API __attribute__((visibility("default")))
#else
#define MV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Draws a deformed lattice: clears dst, then fills every lattice cell as two
 * triangles (TL, TR, BL) and (TR, BR, BL), each textured with the part of src
 * that the undeformed cell covers, bilinearly sampled and composited OVER.
 *
 * src, dst: caller-owned CAIRO_FORMAT_ARGB32 pixels (premultiplied), stride
 *           bytes per row, stride * height bytes each; src is only read.
 * verts:    nverts interleaved float x, y pairs in lattice order (row by row,
 *           cols + 1 per row), in dst pixel coordinates; at least
 *           (cols + 1) * (rows + 1) of them (any further ones are not read).
 * rect_*:   the rectangle of src that the undeformed lattice spans; parts of it
 *           beyond src are drawn transparent.
 *
 * Returns the number of triangles filled (0 to 2 * cols * rows). Returns 0
 * without touching dst when a pointer is null, cols or rows is below 1,
 * nverts is too small, or cairo refuses a size or stride. Otherwise dst is
 * cleared first, even if every triangle is then skipped: a triangle is not
 * drawn when twice its area is below 0.5 square pixels (so an undeformed cell
 * under half a square pixel), when its map scales by more than 10000 or less
 * than 1e-6, or when the map is singular or not finite (a NaN vertex, for
 * instance). Later cells composite over earlier ones, rows top to bottom,
 * columns left to right.
 * Takes no locks and keeps nothing between calls.
 *
 * Example (a 256 x 256 preview of a 4 x 4 lattice over the whole source):
 *     int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 256);
 *     int32_t n;
 *     const float *xy = arap_grid_verts(grid, &n);
 *     mv_render_preview(src, 256, 256, stride, dst, 256, 256, stride,
 *                       4, 4, xy, n, 0.0f, 0.0f, 256.0f, 256.0f);
 */
MV_API int32_t mv_render_preview(const unsigned char *src, int32_t src_width,
                                 int32_t src_height, int32_t src_stride,
                                 unsigned char *dst, int32_t dst_width,
                                 int32_t dst_height, int32_t dst_stride,
                                 int32_t cols, int32_t rows, const float *verts,
                                 int32_t nverts, float rect_x, float rect_y,
                                 float rect_width, float rect_height);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_H */
