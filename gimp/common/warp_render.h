/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* warp_render.h: the warp rendered with custom:morvane through a GEGL graph.
 *
 * GEGL only (no GIMP, no GTK): the plug-in hands in the drawable's buffer
 * and its shadow buffer, so pixel formats are GIMP's own and GEGL converts
 * between them and the operation's.
 */
#ifndef MV_WARP_RENDER_H
#define MV_WARP_RENDER_H

#include <gegl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called now and then with the share done, 0 ... 1. */
typedef void (*MvProgress)(double done, void *user);

/* Renders source -> custom:morvane (params-json = text) into the region
 * roi of target. Returns FALSE when the operation is missing. */
gboolean mv_warp_render(GeglBuffer *source, GeglBuffer *target, const GeglRectangle *roi,
                        const char *text, MvProgress progress, void *user);

/* Whether the loaded operation places its lattice at (orig_x, orig_y): a
 * 4 x 2 picture warped by an identity lattice over its right half keeps
 * that half and clears the left one only when it does. */
gboolean mv_warp_supports_origin(void);

#ifdef __cplusplus
}
#endif

#endif /* MV_WARP_RENDER_H */
