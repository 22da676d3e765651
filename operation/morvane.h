/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* morvane.h: what the morvane GEGL module offers a host besides the
 * custom:morvane operation (whose parameters travel in its params-json text):
 * the lattice preview renderer, the vertex file writer and the reader of
 * a text's settings and pins. The solver's
 * handle API is in arap_grid.h.
 *
 * Usable from C and C++; a host links against the loaded module (or resolves
 * the symbols with dlsym / g_module_symbol).
 *
 * Handing finished positions to the operation. A host that solved the
 * lattice itself (see arap_grid.h for the operation's exact solve) passes
 * the positions so that the operation renders them instead of solving:
 *   - inline, as "verts_flat": [x0, y0, x1, y1, ...] with at least
 *     2 * (cols + 1) * (rows + 1) numbers in lattice order, level-0 pixels.
 *     Write every number with 9 significant digits ("%.9g", with '.' as the
 *     decimal point whatever the locale, e.g. g_ascii_formatd): that reads
 *     back as the same float32, so the render is the host's positions bit for
 *     bit; fewer digits round them.
 *   - through a vertex file named by "verts_token": "TOKEN", written with
 *     mv_write_vertex_file(). The text stays short, whatever the lattice.
 *
 * The vertex file is g_get_tmp_dir()/morvane-verts-TOKEN.bin (TMPDIR, else
 * /tmp, as GLib sees it in the process that renders), TOKEN being the
 * token of the text cut to 95 characters, every character outside
 * A-Z a-z 0-9 _ - replaced by '_'; a TOKEN longer than 64 characters never
 * matches. All numbers little-endian:
 *     offset 0   64 bytes  the token, zero padded
 *     offset 64  int32     cols
 *     offset 68  int32     rows
 *     offset 72  int32     nverts = (cols + 1) * (rows + 1)
 *     offset 76  nverts float32 x, y pairs in lattice order, level-0 pixels
 * and nothing after them. The operation reads it when it builds the lattice
 * of a new text (not on a cache hit), and only when it is a regular file,
 * not a symbolic link, owned by the process's effective user and writable by
 * no one else; a file that fails any check, or whose token, cols, rows or
 * size do not match the request, counts as missing and the next source
 * (verts_flat, then the operation's own solve) is used. The host removes the
 * file when it is done with it.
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

/* Draws the image through a deformed lattice: the image only, no lattice
 * lines, pins or other marks (a host draws those on top itself). Every cell
 * is filled as two triangles (TL, TR, BL) and (TR, BR, BL), each textured
 * with the part of src that the undeformed cell covers, sampled bilinearly.
 *
 * Compositing. Each pixel whose centre a drawn triangle covers takes that
 * triangle's sample at full coverage, so edges between triangles leave no
 * seam: over an opaque source the inside of the lattice is opaque. Where
 * cells overlap (a folded lattice), later cells composite OVER earlier ones,
 * rows top to bottom, columns left to right. That colour is then scaled by
 * the antialiased coverage of the union of all drawn triangles, so the
 * lattice's outline (and the edge of any hole) stays antialiased; a pixel
 * that the outline cuts and whose centre no triangle covers gets the
 * triangles' antialiased coverage composited OVER one by one. The edge where
 * a folded cell begins to overlap another, inside the outline, is not
 * antialiased.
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
 * nverts is too small, cairo refuses a size or stride, or memory for the
 * three scratch surfaces of dst's size (6 bytes per pixel, released before
 * returning) runs out. Otherwise dst is cleared first, even if every
 * triangle is then skipped: a triangle is not drawn when twice its area is
 * below 0.5 square pixels (so an undeformed cell under half a square
 * pixel), when its map scales by more than 10000 or less than 1e-6, or when
 * the map is singular or not finite (a NaN vertex, for instance).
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

/* Writes the vertex file that custom:morvane reads for the token, at the
 * path where it looks (see the top of this header): the token is cut and
 * its characters replaced exactly as the operation does it, so pass the
 * token as it stands between the quotes of "verts_token". A token of
 * A-Z a-z 0-9 _ - only is safest: a quote or a backslash, escaped in the
 * text, would not read back as the same token there. verts holds nverts
 * interleaved float x, y pairs as in mv_render_preview(), level-0 pixels,
 * with nverts == (cols + 1) * (rows + 1).
 *
 * Returns 0 on success, otherwise a negative errno value:
 *   -EINVAL        token or verts null, token empty, cols or rows outside
 *                  1 ... 256 (the operation's bounds), or nverts wrong;
 *   -ENAMETOOLONG  the token, cut and replaced, is longer than the file's
 *                  64-byte token field (the operation could never match it);
 *   -ELOOP         the final name is a symbolic link;
 *   -EISDIR        the final name is a directory;
 *   -EEXIST        the final name is another kind of file than a regular
 *                  one (a fifo, a socket, a device);
 *   -ENOMEM        memory ran out;
 *   anything else  from creating, writing, closing or renaming the file.
 *
 * The write is atomic: a temporary file beside the final name is created
 * exclusively (O_EXCL, mode 0600, owned by the calling process's user),
 * written in full and renamed over the final name, so a render never sees
 * half a file. On any failure the temporary file is removed and the final
 * name is left as it was. Nothing is written through a symbolic link.
 * Takes no locks; two threads writing the same token race only for which
 * complete file stays. */
MV_API int mv_write_vertex_file(const char *token, int32_t cols, int32_t rows,
                                const float *verts, int32_t nverts);

/* The settings and pins of a parameter text, as the operation reads them
 * when it renders the text: the same scanner, clamps and defaults. A host
 * that edits pins reads a text back with this, so that what it shows is
 * what the operation renders. */
#define MV_PIN_TEXT_MAX_PINS 256

typedef struct {
  int32_t cols, rows;    /* 1 ... 256 */
  int32_t pin_edge;      /* 0 or 1 */
  int32_t orig_x, orig_y, orig_width, orig_height; /* the lattice rectangle, level-0 pixels */
  int32_t sampler;       /* 0 nearest, 1 linear, 2 cubic, 3 nohalo, 4 lohalo */
  int32_t sampler_known; /* 0 when "sampler" names none of these (nearest is used) */
  int32_t has_positions; /* the text hands finished positions (verts_flat or verts_token) */
  int32_t mask_cells;    /* values the text has in mask_flat */
  int32_t npins;         /* 0 ... MV_PIN_TEXT_MAX_PINS */
  /* Each pin as the operation adds it to the solver: grab point x, y, move
   * dx, dy, turn (radians) and scale; rot 0 and scale 1 for a plain pin
   * (also where rotate_on is 0 or pin_rot and pin_scale are short). */
  struct {
    float x, y, dx, dy, rot, scale;
  } pins[MV_PIN_TEXT_MAX_PINS];
  /* Added after the fields above, which keep their places: */
  int32_t point_pins; /* 0 or 1: "point_pins", the plain pins added as point pins */
  int32_t fold_free;  /* 0 or 1: "fold_free", the fold-free solve */
} mv_pin_text;

/* Reads text into *out. A module older than the fields point_pins and
 * fold_free leaves them as they were: a host that may meet one clears *out
 * first. default_width and default_height are the extent
 * from 0 of the input the operation would render (an absent orig_width is
 * what remains of it right of orig_x, likewise orig_height). Returns the
 * number of pins, or -1 (and *out untouched) when text or out is null or
 * memory runs out. */
MV_API int32_t mv_read_pin_text(const char *text, int32_t default_width, int32_t default_height,
                                mv_pin_text *out);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_H */
