/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* host_tool.c: what a host's interactive warp tool does with the module.
 *
 *     host_tool [OUT_DIR]      (default: the current directory)
 *
 * 1. The user places pins: the tool solves the lattice with the solver API
 *    and draws it with mv_render_preview (OUT_DIR/host-preview-1.png).
 *    Pins grab the picture point clicked (point pins) and the solve keeps
 *    every triangle unfolded (the fold-free flag), as the text's
 *    "point_pins": 1 and "fold_free": 1 ask of the operation.
 * 2. The user drags a pin: each motion event re-solves warm from the
 *    previous positions, which converges in a few iterations
 *    (OUT_DIR/host-preview-2.png shows the last one).
 * 3. The user commits: the tool solves the final pins cold, exactly as the
 *    operation would (arap_grid_solve (g, 30, 150, 0.05, 0) over
 *    (0, 0, orig_width, orig_height)), and hands the positions to
 *    custom:morvane so that it renders without solving again: once inline
 *    in verts_flat, once through a vertex file named by verts_token and
 *    written with mv_write_vertex_file.
 *
 * Both hand-overs must render byte for byte what the operation renders from
 * its own solve of the same pins; the tool exits non-zero if they do not (or
 * if the result is not deformed at all, which would make the check void).
 *
 * The module is found through GEGL_PATH; when it is unset, the tool sets it
 * to the build directory and GEGL's own plug-ins before gegl_init.
 */
#include <cairo.h>
#include <gegl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "arap_grid.h"
#include "morvane.h"

G_DEFINE_AUTOPTR_CLEANUP_FUNC(arap_grid, arap_grid_free)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(cairo_surface_t, cairo_surface_destroy)

enum { W = 320, H = 240, COLS = 8, ROWS = 6, NVERTS = (COLS + 1) * (ROWS + 1) };

/* A pin as the tool keeps it: grab point, displacement, rotation, scale. */
typedef struct {
  float x, y, dx, dy, rot, scale;
} Pin;

enum { NPINS = 3, DRAGGED = 1 };

static void add_pins(arap_grid *g, const Pin *pins) {
  arap_grid_reset_pins(g);
  for (int j = 0; j < NPINS; ++j) {
    const Pin *p = &pins[j];
    if (p->rot != 0.0f || p->scale != 1.0f)
      arap_grid_add_pin_sim(g, p->x, p->y, p->dx, p->dy, p->rot, p->scale);
    else
      arap_grid_add_point_pin(g, p->x, p->y, p->dx, p->dy);
  }
}

/* ---- the picture: a GEGL checkerboard in a buffer, and its ARGB32 copy -- */

static GeglBuffer *make_picture(void) {
  const GeglRectangle rect = {0, 0, W, H};
  g_autoptr(GeglNode) graph = gegl_node_new();
  GeglNode *board = gegl_node_new_child(graph, "operation", "gegl:checkerboard", "x", 20,
                                        "y", 20, NULL);
  GeglBuffer *picture = gegl_buffer_new(&rect, babl_format("RGBA float"));
  gegl_node_blit_buffer(board, picture, &rect, 0, GEGL_ABYSS_NONE);
  return picture;
}

static cairo_surface_t *argb32_copy(GeglBuffer *picture) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_surface_flush(s);
  const GeglRectangle rect = {0, 0, W, H};
  gegl_buffer_get(picture, &rect, 1.0, babl_format("cairo-ARGB32"),
                  cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s),
                  GEGL_ABYSS_NONE);
  cairo_surface_mark_dirty(s);
  return s;
}

/* ---- step 1 and 2: the preview ----------------------------------------- */

static gboolean write_preview(cairo_surface_t *src, arap_grid *g, const char *path) {
  g_autoptr(cairo_surface_t) dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_surface_flush(dst);
  int32_t n = 0;
  const float *xy = arap_grid_verts(g, &n);
  const int32_t drawn = mv_render_preview(
      cairo_image_surface_get_data(src), W, H, cairo_image_surface_get_stride(src),
      cairo_image_surface_get_data(dst), W, H, cairo_image_surface_get_stride(dst), COLS,
      ROWS, xy, n, 0.0f, 0.0f, (float)W, (float)H);
  cairo_surface_mark_dirty(dst);
  printf("preview %s: %d of %d triangles\n", path, drawn, 2 * COLS * ROWS);
  return drawn > 0 && cairo_surface_write_to_png(dst, path) == CAIRO_STATUS_SUCCESS;
}

/* ---- step 3: the parameter texts --------------------------------------- */

static void append_floats(GString *s, const char *key, const float *v, int n) {
  g_string_append_printf(s, ", \"%s\": [", key);
  for (int i = 0; i < n; ++i) {
    char num[G_ASCII_DTOSTR_BUF_SIZE]; /* 9 digits read back as the same float */
    g_string_append_printf(s, "%s%s", i ? ", " : "",
                           g_ascii_formatd(num, sizeof num, "%.9g", v[i]));
  }
  g_string_append(s, "]");
}

/* The lattice part every text shares; the grid spans the whole picture. */
static GString *lattice_text(void) {
  GString *s = g_string_new(NULL);
  g_string_printf(s, "{\"cols\": %d, \"rows\": %d, \"pin_edge\": 1, \"point_pins\": 1, "
                  "\"fold_free\": 1, \"orig_width\": %d, "
                  "\"orig_height\": %d", COLS, ROWS, W, H);
  return s;
}

/* The pins themselves: the operation solves. */
static char *pins_text(const Pin *pins) {
  float flat[4 * NPINS], rot[NPINS], scale[NPINS];
  for (int j = 0; j < NPINS; ++j) {
    flat[4 * j + 0] = pins[j].x;
    flat[4 * j + 1] = pins[j].y;
    flat[4 * j + 2] = pins[j].dx;
    flat[4 * j + 3] = pins[j].dy;
    rot[j] = pins[j].rot;
    scale[j] = pins[j].scale;
  }
  GString *s = lattice_text();
  append_floats(s, "pins_flat", flat, 4 * NPINS);
  append_floats(s, "pin_rot", rot, NPINS);
  append_floats(s, "pin_scale", scale, NPINS);
  g_string_append(s, "}");
  return g_string_free(s, FALSE);
}

/* Finished positions inline. No pins: if the positions were refused, the
 * operation would render the rest lattice and the comparison would fail. */
static char *verts_flat_text(const float *xy) {
  GString *s = lattice_text();
  append_floats(s, "verts_flat", xy, 2 * NVERTS);
  g_string_append(s, "}");
  return g_string_free(s, FALSE);
}

static char *verts_token_text(const char *token) {
  GString *s = lattice_text();
  g_string_append_printf(s, ", \"verts_token\": \"%s\"}", token);
  return g_string_free(s, FALSE);
}

/* ---- step 3: the vertex file ------------------------------------------- */

/* mv_write_vertex_file writes the file where the operation looks for the
 * token, atomically and readable only by this user; the host removes it when
 * done. For a token of A-Z a-z 0-9 _ - only, that is this path. */
static char *vertex_file_path(const char *token) {
  g_autofree char *name = g_strdup_printf("morvane-verts-%s.bin", token);
  return g_build_filename(g_get_tmp_dir(), name, NULL);
}

/* ---- step 3: rendering with the operation ------------------------------ */

/* picture -> custom:morvane, read back as "RGBA float". */
static float *render(GeglBuffer *picture, const char *params) {
  const GeglRectangle rect = {0, 0, W, H};
  g_autoptr(GeglNode) graph = gegl_node_new();
  GeglNode *source =
      gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", picture, NULL);
  GeglNode *warp =
      gegl_node_new_child(graph, "operation", "custom:morvane", "params-json", params, NULL);
  gegl_node_link(source, warp);
  float *pixels = g_new(float, 4 * W * H);
  gegl_node_blit(warp, 1.0, &rect, babl_format("RGBA float"), pixels, GEGL_AUTO_ROWSTRIDE,
                 GEGL_BLIT_DEFAULT);
  return pixels;
}

static gboolean same_pixels(const float *a, const float *b) {
  return memcmp(a, b, sizeof(float) * 4 * W * H) == 0;
}

/* Share of the pixels that differ, so that a lattice that went wrong (and
 * renders the picture unchanged) cannot pass for the same warp. */
static double changed_share(const float *a, const float *b) {
  int changed = 0;
  for (int i = 0; i < W * H; ++i) changed += memcmp(&a[4 * i], &b[4 * i], 4 * sizeof(float)) != 0;
  return (double)changed / (W * H);
}

static int hand_over(GeglBuffer *picture, const Pin *pins, const float *xy) {
  g_autofree char *own_text = pins_text(pins);
  g_autofree float *own = render(picture, own_text);
  g_autofree float *unchanged = g_new(float, 4 * W * H);
  const GeglRectangle rect = {0, 0, W, H};
  gegl_buffer_get(picture, &rect, 1.0, babl_format("RGBA float"), unchanged,
                  GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);

  g_autofree char *flat_text = verts_flat_text(xy);
  g_autofree float *flat = render(picture, flat_text);

  g_autofree char *token = g_strdup_printf("host-tool-%d", (int)getpid());
  const int written = mv_write_vertex_file(token, COLS, ROWS, xy, NVERTS);
  if (written != 0) {
    fprintf(stderr, "host_tool: cannot write the vertex file: %s\n", g_strerror(-written));
    return 1;
  }
  g_autofree char *path = vertex_file_path(token);
  g_autofree char *file_text = verts_token_text(token);
  g_autofree float *file = render(picture, file_text);
  g_remove(path);

  const double share = changed_share(own, unchanged);
  const gboolean deformed = share > 0.2;
  const gboolean flat_ok = same_pixels(flat, own), file_ok = same_pixels(file, own);
  printf("operation's own solve changes %.0f%% of the pixels\n", 100.0 * share);
  printf("verts_flat render equals it:  %s\n", flat_ok ? "yes" : "NO");
  printf("verts_token render equals it: %s\n", file_ok ? "yes" : "NO");
  return deformed && flat_ok && file_ok ? 0 : 1;
}

/* ---- the tool's session ------------------------------------------------ */

static int session(const char *out_dir) {
  if (g_mkdir_with_parents(out_dir, 0755) != 0) {
    fprintf(stderr, "host_tool: cannot create %s\n", out_dir);
    return 1;
  }
  g_autoptr(GeglBuffer) picture = make_picture();
  g_autoptr(cairo_surface_t) src = argb32_copy(picture);
  g_autofree char *preview1 = g_build_filename(out_dir, "host-preview-1.png", NULL);
  g_autofree char *preview2 = g_build_filename(out_dir, "host-preview-2.png", NULL);

  Pin pins[NPINS] = {
      {60.0f, 120.0f, 0.0f, 0.0f, 0.0f, 1.0f},     /* holds the left side */
      {160.0f, 120.0f, 20.0f, -30.0f, 0.0f, 1.0f}, /* the one the user drags */
      {250.0f, 150.0f, 0.0f, 10.0f, 0.4f, 1.2f},   /* turns and enlarges */
  };
  g_autoptr(arap_grid) g = arap_grid_new(0.0f, 0.0f, W, H, COLS, ROWS);
  if (!g) return 1;
  arap_grid_set_pin_edge(g, 1);
  arap_grid_set_fold_free(g, 1);
  add_pins(g, pins);
  arap_grid_solve(g, 30, 150, 0.05f, 0);
  if (!write_preview(src, g, preview1)) return 1;

  for (int motion = 0; motion < 5; ++motion) { /* the drag: 5 motion events */
    pins[DRAGGED].dx += 6.0f;
    pins[DRAGGED].dy -= 4.0f;
    add_pins(g, pins);
    arap_grid_solve(g, 5, 150, 0.05f, 1);
  }
  if (!write_preview(src, g, preview2)) return 1;

  /* Commit: the same pins solved cold, as the operation solves them. */
  arap_grid_solve(g, 30, 150, 0.05f, 0);
  int32_t n = 0;
  const float *xy = arap_grid_verts(g, &n);
  if (n != NVERTS) return 1;
  return hand_over(picture, pins, xy);
}

int main(int argc, char **argv) {
  g_setenv("GEGL_PATH", MORVANE_MODULE_DIR ":" GEGL_PLUGINSDIR, FALSE);
  gegl_init(&argc, &argv);
  int status = 1;
  if (!gegl_has_operation("custom:morvane"))
    fprintf(stderr, "host_tool: custom:morvane not found under GEGL_PATH=%s\n",
            g_getenv("GEGL_PATH"));
  else
    status = session(argc > 1 ? argv[1] : ".");
  gegl_exit();
  return status;
}
