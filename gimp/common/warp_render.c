/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* warp_render.c: source buffer -> custom:morvane -> target buffer. */
#include "warp_render.h"

#include <string.h>

gboolean mv_warp_render(GeglBuffer *source, GeglBuffer *target, const GeglRectangle *roi,
                        const char *text, MvProgress progress, void *user) {
  /* Checked before any node is built, so on FALSE the target is untouched and progress was not
     called. */
  if (!gegl_has_operation("custom:morvane")) return FALSE;
  GeglNode *graph = gegl_node_new();
  GeglNode *input =
      gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", source, NULL);
  GeglNode *warp =
      gegl_node_new_child(graph, "operation", "custom:morvane", "params-json", text, NULL);
  GeglNode *output =
      gegl_node_new_child(graph, "operation", "gegl:write-buffer", "buffer", target, NULL);
  gegl_node_link_many(input, warp, output, NULL);
  GeglProcessor *processor = gegl_node_new_processor(output, roi);
  double done = 0.0;
  /* Each call renders one chunk and returns TRUE while work remains, so progress runs between
     chunks on the calling thread. */
  while (gegl_processor_work(processor, &done))
    if (progress) progress(done, user);
  /* The loop body is skipped once the work is finished, so the end is reported here. */
  if (progress) progress(1.0, user);
  g_object_unref(processor);
  /* The graph owns its three child nodes, so this one unref frees them too. */
  g_object_unref(graph);
  gegl_buffer_flush(target);
  return TRUE;
}

/* Finds out by a trial render on scratch buffers, so each call costs a small graph run. */
gboolean mv_warp_supports_origin(void) {
  if (!gegl_has_operation("custom:morvane")) return FALSE;
  const GeglRectangle all = {0, 0, 4, 2};
  const Babl *format = babl_format("RGBA float");
  GeglBuffer *source = gegl_buffer_new(&all, format);
  GeglBuffer *target = gegl_buffer_new(&all, format);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  GeglColor *color = gegl_color_new(NULL);
  gegl_color_set_pixel(color, format, white);
  gegl_buffer_set_color(source, &all, color);
  g_object_unref(color);
  mv_warp_render(source, target, &all,
                 "{\"cols\": 1, \"rows\": 1, \"orig_x\": 2, \"orig_y\": 0, "
                 "\"orig_width\": 2, \"orig_height\": 2}",
                 NULL, NULL);
  /* Eight RGBA pixels, rows packed without gaps: pixel (x, y) starts at 4 * (4 * y + x) and its
     alpha is 3 further, so (0, 0) has alpha at px[3] and (3, 0) at px[15]. */
  float px[4 * 8];
  gegl_buffer_get(target, &all, 1.0, format, px, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(source);
  g_object_unref(target);
  /* Pixel (0, 0) lies outside a lattice at x = 2 and inside one at x = 0;
   * pixel (3, 0) the other way round. */
  return px[3] == 0.0f && px[4 * 3 + 3] == 1.0f;
}
