/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* pin_warp_preview.c: the dialog's preview: the drawable at one scale, the
 * lattice warped by the latest solve (drawn with mv_render_preview), the
 * lattice lines and the pins. Inside a scrolled window for zooming in; only
 * the visible part is rendered, and kept until the lattice, the scale or the
 * visible part changes. */
#include <math.h>
#include <string.h>

#include "pin_warp_ui.h"
#include "ui_toolkit.h"
#include "view_map.h"

enum { FIT_WIDTH = 640, FIT_HEIGHT = 480, CHECK = 8 };
/* The source kept for the preview has at most this many pixels (a zoom past
 * it enlarges the kept pixels). */
#define MAX_SOURCE_PIXELS (4096.0 * 4096.0)

struct MvPreview {
  GeglBuffer *buffer;
  int32_t width, height;
  MvRect rect;
  const MvModuleApi *api;
  const MvPinModel *model;
  GtkWidget *scrolled, *area;
  double scale;
  double zoom;             /* 0: fit */
  int32_t fit_w, fit_h;    /* the box "fit" fills, view pixels */
  gboolean show_lattice;

  /* The drawable's pixels at source_scale, premultiplied ARGB32. */
  cairo_surface_t *source;
  double source_scale;

  /* The latest positions, the lattice they belong to, and the drawn part
   * of the view with what it was drawn for. */
  MvLattice lattice;
  float *verts;
  int32_t nverts;
  cairo_surface_t *warped;
  MvPreviewJob warped_view;

  /* The part last asked of the worker; a different visible part asks again. */
  GdkRectangle requested;
  double requested_scale;
  void (*view_changed)(void *data);
  void *view_changed_data;
};

/* The most a small drawable is enlarged to fill a dialog it follows. */
#define MAX_FIT_ENLARGE 4.0

static double zoom_fit(const MvPreview *p) {
  if (!mv_ui_preview_follows_dialog() || p->width <= 0 || p->height <= 0)
    return mv_fit_scale(p->width, p->height, p->fit_w, p->fit_h);
  /* In a dialog the user sizes, "fit" fills the room, larger or smaller. */
  const double sx = (double)p->fit_w / p->width, sy = (double)p->fit_h / p->height;
  const double s = sx < sy ? sx : sy;
  return s < MAX_FIT_ENLARGE ? s : MAX_FIT_ENLARGE;
}

/* ---- the source pixels --------------------------------------------------- */

static double source_scale_for(const MvPreview *p, double scale) {
  double s = scale < 1.0 ? scale : 1.0;
  const double pixels = (double)p->width * p->height * s * s;
  if (pixels > MAX_SOURCE_PIXELS) s *= sqrt(MAX_SOURCE_PIXELS / pixels);
  return s;
}

static void load_source(MvPreview *p, double s) {
  if (p->source && p->source_scale == s) return;
  g_clear_pointer(&p->source, cairo_surface_destroy);
  int32_t w, h;
  mv_view_size(p->width, p->height, s, &w, &h);
  p->source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  p->source_scale = s;
  cairo_surface_flush(p->source);
  const GeglRectangle r = {0, 0, w, h};
  gegl_buffer_get(p->buffer, &r, s, babl_format("cairo-ARGB32"),
                  cairo_image_surface_get_data(p->source),
                  cairo_image_surface_get_stride(p->source), GEGL_ABYSS_NONE);
  cairo_surface_mark_dirty(p->source);
}

/* ---- drawing ------------------------------------------------------------- */

/* Transparent parts of the drawable show GIMP's checks; the area beyond the
 * drawable (when the preview is larger) is plain dark grey. */
static void paint_checks(cairo_t *cr, const MvPreview *p, const GdkRectangle *a) {
  cairo_set_source_rgb(cr, 0.22, 0.22, 0.22);
  cairo_paint(cr);
  int32_t w, h;
  mv_view_size(p->width, p->height, p->scale, &w, &h);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  cairo_rectangle(cr, a->x, a->y, a->width, a->height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
  for (int y = a->y / CHECK * CHECK; y < a->y + a->height; y += CHECK)
    for (int x = a->x / CHECK * CHECK; x < a->x + a->width; x += CHECK)
      if (((x / CHECK) + (y / CHECK)) & 1) cairo_rectangle(cr, x, y, CHECK, CHECK);
  cairo_fill(cr);
  cairo_restore(cr);
}

static void rect_path(cairo_t *cr, const MvPreview *p, const MvRect *r) {
  cairo_rectangle(cr, r->x * p->scale, r->y * p->scale, r->width * p->scale,
                  r->height * p->scale);
}

/* The drawable unchanged outside the lattice's rectangle. */
static void paint_outside(cairo_t *cr, MvPreview *p) {
  if (p->rect.x == 0 && p->rect.y == 0 && p->rect.width == p->width &&
      p->rect.height == p->height)
    return;
  cairo_save(cr);
  const MvRect all = {0, 0, p->width, p->height};
  rect_path(cr, p, &all);
  rect_path(cr, p, &p->rect);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  cairo_scale(cr, p->scale / p->source_scale, p->scale / p->source_scale);
  cairo_set_source_surface(cr, p->source, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

/* The part of the area the scrolled window shows. */
static GdkRectangle visible_part(const MvPreview *p) {
  GtkAdjustment *h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(p->scrolled));
  GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(p->scrolled));
  int32_t w, hh;
  mv_view_size(p->width, p->height, p->scale, &w, &hh);
  GdkRectangle r = {(int)gtk_adjustment_get_value(h), (int)gtk_adjustment_get_value(v),
                    (int)ceil(gtk_adjustment_get_page_size(h)) + 1,
                    (int)ceil(gtk_adjustment_get_page_size(v)) + 1};
  if (r.width > w - r.x) r.width = w - r.x;
  if (r.height > hh - r.y) r.height = hh - r.y;
  return r;
}

static void paint_source(cairo_t *cr, const MvPreview *p) {
  cairo_save(cr);
  rect_path(cr, p, &p->rect);
  cairo_clip(cr);
  cairo_scale(cr, p->scale / p->source_scale, p->scale / p->source_scale);
  cairo_set_source_surface(cr, p->source, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

/* The latest drawn part, scaled when the zoom changed since. */
static void paint_warped(cairo_t *cr, const MvPreview *p) {
  if (!p->warped) {
    if (!p->verts) paint_source(cr, p); /* nothing solved yet: as it is */
    return;
  }
  cairo_save(cr);
  if (p->rect.width != p->width || p->rect.height != p->height) {
    rect_path(cr, p, &p->rect); /* the merge keeps only the selection */
    cairo_clip(cr);
  }
  const double r = p->scale / p->warped_view.scale;
  cairo_scale(cr, r, r);
  cairo_set_source_surface(cr, p->warped, p->warped_view.x, p->warped_view.y);
  cairo_paint(cr);
  cairo_restore(cr);
}

static void lattice_line(cairo_t *cr, const MvPreview *p, int32_t first, int32_t step,
                         int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = first + i * step;
    const double x = p->verts[2 * k] * p->scale, y = p->verts[2 * k + 1] * p->scale;
    if (i == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
}

/* Every line of the lattice, or every k-th one where its cells are drawn
 * smaller than MIN_LINE_GAP view pixels, and always the outline. */
#define MIN_LINE_GAP 8.0

static int32_t line_step(double cell_view_pixels) {
  if (!(cell_view_pixels > 0.0)) return 1;
  const double k = ceil(MIN_LINE_GAP / cell_view_pixels);
  return k < 1.0 ? 1 : k > 256.0 ? 256 : (int32_t)k;
}

static void paint_lattice(cairo_t *cr, const MvPreview *p) {
  if (!p->show_lattice || !p->verts) return;
  const MvLattice *l = &p->lattice;
  const int32_t across = line_step(l->width * p->scale / l->cols);
  const int32_t down = line_step(l->height * p->scale / l->rows);
  for (int32_t r = 0; r <= l->rows; ++r)
    if (r % down == 0 || r == l->rows) lattice_line(cr, p, r * (l->cols + 1), 1, l->cols + 1);
  for (int32_t c = 0; c <= l->cols; ++c)
    if (c % across == 0 || c == l->cols) lattice_line(cr, p, c, l->cols + 1, l->rows + 1);
  cairo_set_line_width(cr, 1.0);
  cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.55);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.25);
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
}

/* Each pin is drawn where the picture it grabbed is shown: its grab point
 * carried by the positions shown (its target before the first solve). A
 * moving pin: a filled orange dot with a line from its grab point; a
 * holding pin: a hollow white square; a soft pin adds a ring whose
 * radius follows its scale and a tick at its rotation; the selected pin has
 * a black and white ring, visible on any picture. */
/* Strokes the current path white over a wider black line, so that it shows
 * on any picture. */
static void stroke_outlined(cairo_t *cr, double outer_width, double inner_width) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, outer_width);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, inner_width);
  cairo_stroke(cr);
}

static void paint_pin(cairo_t *cr, const MvPreview *p, const MvPin *pin, gboolean selected) {
  const double gx = pin->x * p->scale, gy = pin->y * p->scale;
  double x, y;
  mv_pin_shown(&p->lattice, p->verts, pin, &x, &y);
  x *= p->scale;
  y *= p->scale;
  cairo_set_line_width(cr, 1.5);
  if (selected) {
    cairo_arc(cr, x, y, 11.0, 0, 2 * G_PI);
    stroke_outlined(cr, 4.0, 2.0);
    cairo_set_line_width(cr, 1.5);
  }
  if (mv_pin_holds(pin)) {
    cairo_rectangle(cr, x - 4.5, y - 4.5, 9, 9);
    stroke_outlined(cr, 3.5, 1.5);
    return;
  }
  if (pin->dx != 0.0f || pin->dy != 0.0f) {
    cairo_move_to(cr, gx, gy);
    cairo_line_to(cr, x, y);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    const double dash[] = {3.0, 3.0};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_stroke(cr);
    cairo_set_dash(cr, NULL, 0, 0);
    cairo_arc(cr, gx, gy, 2.0, 0, 2 * G_PI);
    cairo_fill(cr);
  }
  if (mv_pin_is_soft(pin)) {
    const double r = 7.0 * CLAMP(pin->scale, 0.3, 3.0);
    cairo_arc(cr, x, y, r, 0, 2 * G_PI);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + r * cos(pin->rot), y + r * sin(pin->rot));
    cairo_set_source_rgb(cr, 0.1, 0.6, 1.0);
    cairo_stroke(cr);
  }
  cairo_arc(cr, x, y, 5.0, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 1.0, 0.45, 0.0);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_stroke(cr);
}

/* Scrolled, zoomed, resized or shown for the first time: the worker draws
 * the part now visible. */
static void ask_for_visible_part(MvPreview *p) {
  const GdkRectangle part = visible_part(p);
  if (p->requested_scale == p->scale && p->requested.x == part.x && p->requested.y == part.y &&
      p->requested.width == part.width && p->requested.height == part.height)
    return;
  if (p->view_changed) p->view_changed(p->view_changed_data);
}

static void paint(cairo_t *cr, const GdkRectangle *clip, void *data) {
  MvPreview *p = data;
  ask_for_visible_part(p);
  paint_checks(cr, p, clip);
  paint_outside(cr, p);
  paint_warped(cr, p);
  paint_lattice(cr, p);
  for (int32_t j = 0; j < p->model->npins; ++j)
    paint_pin(cr, p, &p->model->pins[j], j == p->model->selected);
}

/* ---- the widget ---------------------------------------------------------- */

static void apply_scale(MvPreview *p, double scale) {
  p->scale = scale;
  load_source(p, source_scale_for(p, scale));
  int32_t w, h;
  mv_view_size(p->width, p->height, scale, &w, &h);
  gtk_widget_set_size_request(p->area, w, h);
  gtk_widget_queue_draw(p->area);
}

/* The room the scrolled window has, less its frame: what "fit" fills when
 * the preview follows the dialog's size. */
enum { FRAME = 6, MIN_ROOM = 64 };

static void on_allocate(GtkWidget *w, GtkAllocation *a, MvPreview *p) {
  (void)w;
  const int32_t fw = MAX(a->width - FRAME, MIN_ROOM), fh = MAX(a->height - FRAME, MIN_ROOM);
  if (fw == p->fit_w && fh == p->fit_h) return;
  p->fit_w = fw;
  p->fit_h = fh;
  if (p->zoom <= 0.0) apply_scale(p, zoom_fit(p));
}

MvPreview *mv_preview_new(GeglBuffer *buffer, int32_t width, int32_t height, const MvRect *rect,
                          const MvModuleApi *api, const MvPinModel *model) {
  MvPreview *p = g_new0(MvPreview, 1);
  p->buffer = g_object_ref(buffer);
  p->width = width;
  p->height = height;
  p->rect = *rect;
  p->api = api;
  p->model = model;
  p->show_lattice = TRUE;
  p->fit_w = FIT_WIDTH;
  p->fit_h = FIT_HEIGHT;
  p->area = gtk_drawing_area_new();
  gtk_widget_add_events(p->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK);
  mv_ui_connect_paint(p->area, paint, p);
  p->scrolled = gtk_scrolled_window_new(NULL, NULL);
  mv_ui_scrolled_add(p->scrolled, p->area);
  const double fit = zoom_fit(p);
  if (mv_ui_preview_follows_dialog()) {
    /* Scroll bars only where the view is larger than the room; the room
     * starts at the fixed box and follows the dialog's size. */
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(p->scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(p->scrolled, FIT_WIDTH / 2, FIT_HEIGHT / 2);
    g_signal_connect(p->scrolled, "size-allocate", G_CALLBACK(on_allocate), p);
  } else {
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(p->scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
    int32_t w, h;
    mv_view_size(width, height, fit, &w, &h);
    /* Room for the fitted view and the viewport's frame. */
    gtk_widget_set_size_request(p->scrolled, w + FRAME, h + FRAME);
  }
  apply_scale(p, fit);
  return p;
}

void mv_preview_free(MvPreview *p) {
  if (!p) return;
  g_clear_pointer(&p->source, cairo_surface_destroy);
  g_clear_pointer(&p->warped, cairo_surface_destroy);
  g_free(p->verts);
  g_object_unref(p->buffer);
  g_free(p);
}

GtkWidget *mv_preview_widget(MvPreview *p) { return p->scrolled; }
GtkWidget *mv_preview_area(MvPreview *p) { return p->area; }

void mv_preview_set_zoom(MvPreview *p, double zoom) {
  p->zoom = zoom > 0.0 ? zoom : 0.0;
  /* Fitted in a fixed box, the view needs no scroll bars (and must not keep
   * those of a zoom, which would take the room it fits into). */
  if (!mv_ui_preview_follows_dialog()) {
    const GtkPolicyType policy = zoom > 0.0 ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER;
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(p->scrolled), policy, policy);
  }
  apply_scale(p, zoom > 0.0 ? zoom : zoom_fit(p));
}

void mv_preview_pan_by(MvPreview *p, double dx, double dy) {
  GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(p->scrolled);
  GtkAdjustment *adj[2] = {gtk_scrolled_window_get_hadjustment(sw),
                           gtk_scrolled_window_get_vadjustment(sw)};
  const double by[2] = {dx, dy};
  for (int i = 0; i < 2; ++i) {
    const double hi = gtk_adjustment_get_upper(adj[i]) - gtk_adjustment_get_page_size(adj[i]);
    const double v = gtk_adjustment_get_value(adj[i]) + by[i];
    gtk_adjustment_set_value(adj[i], CLAMP(v, gtk_adjustment_get_lower(adj[i]), hi));
  }
}

double mv_preview_scale(const MvPreview *p) { return p->scale; }

static void release_surface(void *surface) { cairo_surface_destroy(surface); }

gboolean mv_preview_job(MvPreview *p, MvPreviewJob *job) {
  if (!gtk_widget_get_realized(p->area)) return FALSE;
  const GdkRectangle part = visible_part(p);
  if (part.width <= 0 || part.height <= 0) return FALSE;
  job->pixels = cairo_image_surface_get_data(p->source);
  job->pixels_width = cairo_image_surface_get_width(p->source);
  job->pixels_height = cairo_image_surface_get_height(p->source);
  job->pixels_stride = cairo_image_surface_get_stride(p->source);
  job->source_scale = p->source_scale;
  job->scale = p->scale;
  job->x = part.x;
  job->y = part.y;
  job->width = part.width;
  job->height = part.height;
  p->requested = part;
  p->requested_scale = p->scale;
  job->owner = cairo_surface_reference(p->source);
  job->release = release_surface;
  return TRUE;
}

void mv_preview_on_view_changed(MvPreview *p, void (*changed)(void *data), void *data) {
  p->view_changed = changed;
  p->view_changed_data = data;
}

static const cairo_user_data_key_t image_key;

void mv_preview_set_result(MvPreview *p, MvSolveResult *result) {
  g_free(p->verts);
  p->lattice = result->lattice;
  p->verts = g_steal_pointer(&result->verts);
  p->nverts = result->nverts;
  if (result->image) {
    g_clear_pointer(&p->warped, cairo_surface_destroy);
    const MvPreviewJob *v = &result->view;
    p->warped = cairo_image_surface_create_for_data(result->image, CAIRO_FORMAT_ARGB32, v->width,
                                                    v->height, 4 * v->width);
    cairo_surface_set_user_data(p->warped, &image_key, g_steal_pointer(&result->image), g_free);
    p->warped_view = *v;
  }
  mv_solve_result_clear(result);
  gtk_widget_queue_draw(p->area);
}

const float *mv_preview_shown(const MvPreview *p, MvLattice *lattice) {
  *lattice = p->lattice;
  return p->verts;
}

const float *mv_preview_verts(const MvPreview *p, const MvLattice *lattice, int32_t *nverts) {
  if (!p->verts || !mv_lattice_equal(&p->lattice, lattice)) return NULL;
  *nverts = p->nverts;
  return p->verts;
}

void mv_preview_set_show_lattice(MvPreview *p, gboolean show) {
  p->show_lattice = show;
  gtk_widget_queue_draw(p->area);
}

void mv_preview_pins_changed(MvPreview *p) { gtk_widget_queue_draw(p->area); }
