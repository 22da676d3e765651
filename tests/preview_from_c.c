/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* Compiled as C: proves that morvane.h is usable from a C host. */
#include "morvane.h"

int32_t mv_test_preview_from_c(const unsigned char *src, unsigned char *dst,
                               int32_t size);

/* Draws one undeformed cell over a square size x size image into dst. */
int32_t mv_test_preview_from_c(const unsigned char *src, unsigned char *dst,
                               int32_t size) {
  const float s = (float)size;
  const float verts[8] = {0.0f, 0.0f, s, 0.0f, 0.0f, s, s, s};
  return mv_render_preview(src, size, size, size * 4, dst, size, size,
                           size * 4, 1, 1, verts, 4, 0.0f, 0.0f, s, s);
}
