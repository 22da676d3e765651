/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* demo_lattice.c: the scene of the demo picture.
 *
 *     demo_lattice INPUT.png PARAMS.json PREVIEW.png
 *
 * Holds the demo's pins and stiffness mask, writes them as the params-json
 * text that the demo hands to the `gegl` command with custom:morvane, and
 * draws the same lattice with mv_render_preview. The lattice is solved here
 * exactly as the operation solves it (a cold arap_grid_solve with 30
 * iterations and a tolerance of 0.05 over the whole input), so the preview
 * shows the positions the operation renders with. The lattice lines are
 * drawn onto a copy of the picture at rest and bend with it; the pins are
 * marked on top: a line from where each one grabs to where it moves.
 */
#include <cairo.h>
#include <glib.h>
#include <math.h>
#include <stdio.h>

#include "arap_grid.h"
#include "morvane.h"

G_DEFINE_AUTOPTR_CLEANUP_FUNC(arap_grid, arap_grid_free)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(cairo_surface_t, cairo_surface_destroy)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(cairo_t, cairo_destroy)

enum { COLS = 16, ROWS = 10 };

/* A pin in fractions of the picture size (u, v, du, dv), with the rotation in
 * radians and the scale that the operation reads from pin_rot and pin_scale.
 * Rotation 0 with scale 1 is a point pin (the scene sets "point_pins"). */
typedef struct {
  float u, v, du, dv, rot, scale;
} ScenePin;

static const ScenePin kPins[] = {
    {0.27f, 0.50f, 0.00f, -0.16f, 0.00f, 1.00f}, /* drags the "m" up */
    {0.50f, 0.47f, 0.00f, 0.00f, 0.00f, 1.00f},  /* holds the middle */
    {0.75f, 0.50f, 0.02f, 0.10f, 0.50f, 1.30f},  /* turns and enlarges "ne" */
};
enum { NPINS = sizeof kPins / sizeof kPins[0] };

/* Stiffness of cell (c, r): the two rows under the word are stiff, so the
 * letters keep their shape; the left column of cells is soft. */
static float cell_weight(int c, int r) {
  if (r == 4 || r == 5) return 4.0f;
  if (c < 3) return 0.25f;
  return 1.0f;
}

typedef struct {
  float xy[4 * NPINS]; /* x, y, dx, dy in pixels, as pins_flat carries them */
  float rot[NPINS], scale[NPINS];
  float mask[COLS * ROWS];
} Scene;

static float whole_pixels(float fraction, int size) {
  return floorf(fraction * (float)size + 0.5f);
}

static Scene make_scene(int width, int height) {
  Scene s;
  for (int j = 0; j < NPINS; ++j) {
    s.xy[4 * j + 0] = whole_pixels(kPins[j].u, width);
    s.xy[4 * j + 1] = whole_pixels(kPins[j].v, height);
    s.xy[4 * j + 2] = whole_pixels(kPins[j].du, width);
    s.xy[4 * j + 3] = whole_pixels(kPins[j].dv, height);
    s.rot[j] = kPins[j].rot;
    s.scale[j] = kPins[j].scale;
  }
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < COLS; ++c) s.mask[r * COLS + c] = cell_weight(c, r);
  return s;
}

/* "key": [v, v, ...] with values that read back as the same float32. */
static void append_array(GString *out, const char *key, const float *v, int n) {
  g_string_append_printf(out, "  \"%s\": [", key);
  for (int i = 0; i < n; ++i) {
    char num[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(num, sizeof num, "%.9g", v[i]);
    g_string_append_printf(out, "%s%s", i ? ", " : "", num);
  }
  g_string_append(out, "]");
}

/* orig_width and orig_height are left out: they default to the input's size,
 * which is the rectangle the preview's grid spans too. */
static char *scene_params(const Scene *s) {
  GString *out = g_string_new("{\n");
  g_string_append_printf(out,
                         "  \"cols\": %d, \"rows\": %d, \"pin_edge\": 1, \"point_pins\": 1,"
                         " \"fold_free\": 1,\n",
                         COLS, ROWS);
  append_array(out, "pins_flat", s->xy, 4 * NPINS);
  g_string_append(out, ",\n");
  append_array(out, "pin_rot", s->rot, NPINS);
  g_string_append(out, ",\n");
  append_array(out, "pin_scale", s->scale, NPINS);
  g_string_append(out, ",\n");
  append_array(out, "mask_flat", s->mask, COLS * ROWS);
  g_string_append(out, "\n}\n");
  return g_string_free(out, FALSE);
}

/* The operation's own solve of the same parameters, in its order: weights,
 * border, fold-free, then the pins, point pins for the ones without a turn
 * or a scale. */
static arap_grid *solve_scene(const Scene *s, int width, int height) {
  arap_grid *g = arap_grid_new(0.0f, 0.0f, (float)width, (float)height, COLS, ROWS);
  if (!g) return NULL;
  arap_grid_set_cell_weights(g, s->mask, COLS * ROWS);
  arap_grid_set_pin_edge(g, 1);
  arap_grid_set_fold_free(g, 1);
  for (int j = 0; j < NPINS; ++j) {
    const float *p = &s->xy[4 * j];
    if (s->rot[j] != 0.0f || s->scale[j] != 1.0f)
      arap_grid_add_pin_sim(g, p[0], p[1], p[2], p[3], s->rot[j], s->scale[j]);
    else
      arap_grid_add_point_pin(g, p[0], p[1], p[2], p[3]);
  }
  arap_grid_solve(g, 30, 150, 0.05f, 0);
  return g;
}

/* A copy of the picture in ARGB32 with the rest lattice drawn on it. */
static cairo_surface_t *picture_with_lattice(cairo_surface_t *picture) {
  const int w = cairo_image_surface_get_width(picture);
  const int h = cairo_image_surface_get_height(picture);
  cairo_surface_t *copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  g_autoptr(cairo_t) cr = cairo_create(copy);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 0.95, 0.45, 0.05, 0.9);
  cairo_set_line_width(cr, 1.5);
  for (int c = 0; c <= COLS; ++c) {
    cairo_move_to(cr, (double)c * w / COLS, 0);
    cairo_line_to(cr, (double)c * w / COLS, h);
  }
  for (int r = 0; r <= ROWS; ++r) {
    cairo_move_to(cr, 0, (double)r * h / ROWS);
    cairo_line_to(cr, w, (double)r * h / ROWS);
  }
  cairo_stroke(cr);
  cairo_surface_flush(copy);
  return copy;
}

static void mark_pins(cairo_surface_t *canvas, const Scene *s) {
  g_autoptr(cairo_t) cr = cairo_create(canvas);
  cairo_set_line_width(cr, 2.0);
  for (int j = 0; j < NPINS; ++j) {
    const float *p = &s->xy[4 * j];
    const int soft = s->rot[j] != 0.0f || s->scale[j] != 1.0f;
    cairo_set_source_rgb(cr, soft ? 0.1 : 0.0, soft ? 0.55 : 0.0, soft ? 0.1 : 0.0);
    cairo_move_to(cr, p[0], p[1]);
    cairo_line_to(cr, p[0] + p[2], p[1] + p[3]);
    cairo_stroke(cr);
    cairo_arc(cr, p[0] + p[2], p[1] + p[3], soft ? 7.0 : 5.0, 0, 2 * G_PI);
    cairo_fill(cr);
  }
}

static int write_preview(cairo_surface_t *picture, arap_grid *g, const Scene *s,
                         const char *path) {
  g_autoptr(cairo_surface_t) src = picture_with_lattice(picture);
  const int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
  g_autoptr(cairo_surface_t) dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(dst);
  int32_t n = 0;
  const float *xy = arap_grid_verts(g, &n);
  const int32_t drawn = mv_render_preview(
      cairo_image_surface_get_data(src), w, h, cairo_image_surface_get_stride(src),
      cairo_image_surface_get_data(dst), w, h, cairo_image_surface_get_stride(dst), COLS,
      ROWS, xy, n, 0.0f, 0.0f, (float)w, (float)h);
  cairo_surface_mark_dirty(dst);
  mark_pins(dst, s);
  if (drawn != 2 * COLS * ROWS)
    fprintf(stderr, "demo_lattice: %d of %d triangles drawn\n", drawn, 2 * COLS * ROWS);
  return cairo_surface_write_to_png(dst, path) == CAIRO_STATUS_SUCCESS;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s INPUT.png PARAMS.json PREVIEW.png\n", argv[0]);
    return 2;
  }
  g_autoptr(cairo_surface_t) picture = cairo_image_surface_create_from_png(argv[1]);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "demo_lattice: cannot read %s\n", argv[1]);
    return 1;
  }
  const int w = cairo_image_surface_get_width(picture);
  const int h = cairo_image_surface_get_height(picture);
  const Scene scene = make_scene(w, h);

  g_autofree char *params = scene_params(&scene);
  g_autoptr(GError) error = NULL;
  if (!g_file_set_contents(argv[2], params, -1, &error)) {
    fprintf(stderr, "demo_lattice: %s\n", error->message);
    return 1;
  }
  g_autoptr(arap_grid) grid = solve_scene(&scene, w, h);
  if (!grid || !write_preview(picture, grid, &scene, argv[3])) {
    fprintf(stderr, "demo_lattice: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
