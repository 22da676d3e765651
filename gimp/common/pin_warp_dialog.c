/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* pin_warp_dialog.c: the Pin Warp dialog: the preview with its mouse
 * gestures, the lattice and pin controls, and the solve worker's results
 * brought to the GUI thread.
 *
 * Gestures on the preview: a click adds a pin that grabs the picture where
 * it is clicked (the point of the undeformed picture now shown there), holds
 * it there and selects it; with a module older than point pins, the pin
 * takes the nearest lattice vertex (of the lattice as now deformed) instead.
 * Pins are shown, and taken, where the picture they grabbed is shown. A
 * press on a pin selects it and a drag moves it; Ctrl+click or a right
 * click on a pin removes it, and so does Delete for the selected pin. The pointer turns
 * into a hand over a pin. The selected pin's rotation and scale are set
 * with the two spin buttons of "Selected pin". */
#include <libgimp/gimp.h>
#include <gdk/gdkkeysyms.h>
#include <libgimp/gimpui.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pin_warp_ui.h"
#include "solve_worker.h"
#include "ui_toolkit.h"
#include "view_map.h"

/* A press within this many view pixels of a pin takes that pin (the marks
 * are drawn 5 to 11 pixels wide around it). */
#define HIT_RADIUS 10.0
/* A new pin's move below this many drawable pixels is no move. */
#define HOLD_MOVE 1e-3f

static const struct {
  const char *label;
  double zoom; /* 0: fit */
} zooms[] = {{"Fit", 0.0}, {"25 %", 0.25}, {"50 %", 0.5}, {"100 %", 1.0}, {"200 %", 2.0},
             {"400 %", 4.0}};

typedef struct {
  MvDialogIO *io;
  MvPreview *preview;
  MvSolveWorker *worker;
  uint64_t shown; /* generation of the positions on screen */
  gint result_pending;

  gpointer geometry_report; /* for tests: see report_geometry */
  int32_t dragging; /* pin index, -1 for none */
  gboolean moved;   /* the drag has moved the pin */
  gboolean pointer_over_pin;
  double grab_dx, grab_dy;
  gboolean panning; /* the middle button drags the view */
  double pan_x, pan_y;

  GtkWidget *cols, *rows, *pin_edge, *allow_folds, *sampler, *show_lattice, *zoom;
  GtkWidget *pin_frame, *rotation, *scale, *status;
  gboolean updating; /* the code itself sets widgets: ignore their signals */
} Dialog;

static MvLattice current_lattice(const Dialog *d) {
  MvLattice l;
  mv_settings_lattice(&d->io->settings, &d->io->rect, &l);
  return l;
}

/* ---- solving ------------------------------------------------------------- */

static gboolean take_result(gpointer data) {
  Dialog *d = data;
  g_atomic_int_set(&d->result_pending, 0);
  MvSolveResult result;
  if (mv_solve_worker_take(d->worker, &d->shown, &result)) mv_preview_set_result(d->preview, &result);
  return G_SOURCE_REMOVE;
}

/* On the worker thread: one idle call at a time brings results over. */
static void result_ready(void *data) {
  Dialog *d = data;
  if (g_atomic_int_compare_and_exchange(&d->result_pending, 0, 1)) g_idle_add(take_result, d);
}

static void update_status(Dialog *d) {
  char text[256];
  const MvPinModel *m = &d->io->model;
  snprintf(text, sizeof text,
           "%s%s%d pin%s. Click: add a pin · drag: move it\n"
           "Ctrl+click, right click or Delete: remove it · middle drag or wheel: pan",
           d->io->note ? d->io->note : "", d->io->note ? "\n" : "", m->npins,
           m->npins == 1 ? "" : "s");
  gtk_label_set_text(GTK_LABEL(d->status), text);
}

static void update_pin_controls(Dialog *d) {
  const MvPinModel *m = &d->io->model;
  const gboolean any = m->selected >= 0;
  gtk_widget_set_sensitive(d->pin_frame, any);
  d->updating = TRUE;
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(d->rotation),
                            any ? m->pins[m->selected].rot * 180.0 / G_PI : 0.0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(d->scale), any ? m->pins[m->selected].scale : 1.0);
  d->updating = FALSE;
}

/* After any change of pins or lattice: a new request (older waiting ones
 * are dropped), the pins redrawn at once, the lattice when solved. */
/* Solves during a drag start from the previous result (warm) to keep up
 * with the mouse; every other change is solved from rest (cold), so that
 * once the user lets go the preview shows exactly what OK renders, not a
 * state that depends on the way there. */
static void post_request(Dialog *d, gboolean cold) {
  const MvLattice l = current_lattice(d);
  MvPreviewJob job;
  const gboolean draw = mv_preview_job(d->preview, &job);
  mv_solve_worker_post(d->worker, &l, d->io->settings.pin_edge,
                       mv_settings_fold_free(&d->io->settings), &d->io->model, cold,
                       draw ? &job : NULL);
}

/* Only the view changed: the worker draws it and solves only if the pins
 * are not solved yet (dragging still: warm). */
static void view_changed(void *data) {
  Dialog *d = data;
  post_request(d, d->dragging < 0);
}

static gboolean report_geometry(gpointer data);

static void model_changed_how(Dialog *d, gboolean cold) {
  if (d->geometry_report) report_geometry(d->geometry_report);
  post_request(d, cold);
  mv_preview_pins_changed(d->preview);
  update_status(d);
}

static void model_changed(Dialog *d) { model_changed_how(d, TRUE); }

/* ---- gestures ------------------------------------------------------------ */

static void event_to_image(const Dialog *d, double vx, double vy, double *ix, double *iy) {
  const MvViewMap map = {mv_preview_scale(d->preview), 0.0, 0.0};
  mv_view_to_image(&map, vx, vy, ix, iy);
}

/* The pin under the pointer, where the pins are shown. */
static int32_t pin_under(const Dialog *d, double ix, double iy) {
  MvLattice shown;
  const float *verts = mv_preview_shown(d->preview, &shown);
  return mv_pin_model_hit(&d->io->model, &shown, verts, (float)ix, (float)iy,
                          (float)(HIT_RADIUS / mv_preview_scale(d->preview)));
}

/* Adds a point pin that grabs the picture shown at (ix, iy) and holds it
 * where it is shown now. Beyond the lattice, it grabs the nearest point of
 * the lattice's rectangle, held where that is shown. */
static int32_t add_point_pin_at(Dialog *d, double ix, double iy) {
  MvLattice shown;
  const float *verts = mv_preview_shown(d->preview, &shown);
  if (!verts) {
    shown = current_lattice(d);
    const float x = CLAMP((float)ix, shown.x0, shown.x0 + shown.width);
    const float y = CLAMP((float)iy, shown.y0, shown.y0 + shown.height);
    return mv_pin_model_add_at(&d->io->model, x, y, 0.0f, 0.0f);
  }
  float gx = CLAMP((float)ix, shown.x0, shown.x0 + shown.width);
  float gy = CLAMP((float)iy, shown.y0, shown.y0 + shown.height);
  mv_lattice_grab(&shown, verts, ix, iy, &gx, &gy);
  double sx, sy;
  mv_lattice_carry(&shown, verts, gx, gy, &sx, &sy);
  /* Where the picture has not moved, the round trip leaves a move of a few
   * ulps: the pin then holds, exactly. */
  float dx = (float)(sx - gx), dy = (float)(sy - gy);
  if (fabsf(dx) < HOLD_MOVE && fabsf(dy) < HOLD_MOVE) dx = dy = 0.0f;
  return mv_pin_model_add_at(&d->io->model, gx, gy, dx, dy);
}

/* Adds a pin where the user clicks: a point pin, or with hard pins the
 * nearest vertex of the lattice as now deformed, held where it is now. */
static int32_t add_pin_at(Dialog *d, double ix, double iy) {
  if (d->io->settings.point_pins) return add_point_pin_at(d, ix, iy);
  const MvLattice l = current_lattice(d);
  int32_t n = 0;
  const float *verts = mv_preview_verts(d->preview, &l, &n);
  if (!verts) return mv_pin_model_add(&d->io->model, &l, mv_lattice_nearest(&l, ix, iy), 0, 0);
  const int32_t k = mv_nearest_point(verts, n, (float)ix, (float)iy);
  float rx, ry;
  mv_lattice_rest(&l, k, &rx, &ry);
  return mv_pin_model_add(&d->io->model, &l, k, verts[2 * k] - rx, verts[2 * k + 1] - ry);
}

static gboolean on_press(GtkWidget *w, GdkEventButton *ev, Dialog *d) {
  if (ev->type != GDK_BUTTON_PRESS) return FALSE;
  gtk_widget_grab_focus(w); /* for Delete */
  if (ev->button == 2) {
    d->panning = TRUE;
    d->pan_x = ev->x_root;
    d->pan_y = ev->y_root;
    return TRUE;
  }
  double ix, iy;
  event_to_image(d, ev->x, ev->y, &ix, &iy);
  MvPinModel *m = &d->io->model;
  const int32_t hit = pin_under(d, ix, iy);
  const gboolean remove = ev->button == 3 || (ev->button == 1 && (ev->state & GDK_CONTROL_MASK));
  if (remove) {
    if (hit >= 0) {
      mv_pin_model_remove(m, hit);
      model_changed(d);
      update_pin_controls(d);
    }
    return TRUE;
  }
  if (ev->button != 1) return FALSE;
  int32_t j = hit;
  if (j >= 0) {
    mv_pin_model_select(m, j);
  } else {
    j = add_pin_at(d, ix, iy);
    if (j < 0) {
      gtk_label_set_text(GTK_LABEL(d->status), "No more pins: the operation takes 256 at most.");
      return TRUE;
    }
    model_changed(d);
  }
  d->dragging = j;
  d->grab_dx = m->pins[j].x + m->pins[j].dx - ix;
  d->grab_dy = m->pins[j].y + m->pins[j].dy - iy;
  update_pin_controls(d);
  mv_preview_pins_changed(d->preview);
  return TRUE;
}

/* A hand over a pin, the default pointer elsewhere. */
static void update_pointer(Dialog *d, GtkWidget *w, double ix, double iy) {
  const gboolean over = pin_under(d, ix, iy) >= 0;
  if (over == d->pointer_over_pin) return;
  d->pointer_over_pin = over;
  mv_ui_set_hand_cursor(w, over);
}

static gboolean on_motion(GtkWidget *w, GdkEventMotion *ev, Dialog *d) {
  if (d->panning) {
    mv_preview_pan_by(d->preview, d->pan_x - ev->x_root, d->pan_y - ev->y_root);
    d->pan_x = ev->x_root;
    d->pan_y = ev->y_root;
    return TRUE;
  }
  double ix, iy;
  event_to_image(d, ev->x, ev->y, &ix, &iy);
  if (d->dragging < 0 || !(ev->state & GDK_BUTTON1_MASK)) {
    update_pointer(d, w, ix, iy);
    return FALSE;
  }
  mv_pin_model_move_to(&d->io->model, d->dragging, (float)(ix + d->grab_dx),
                       (float)(iy + d->grab_dy));
  d->moved = TRUE;
  model_changed_how(d, FALSE);
  return TRUE;
}

static gboolean on_key(GtkWidget *w, GdkEventKey *ev, Dialog *d) {
  (void)w;
  if ((ev->keyval != GDK_KEY_Delete && ev->keyval != GDK_KEY_BackSpace) ||
      d->io->model.selected < 0)
    return FALSE;
  mv_pin_model_remove(&d->io->model, d->io->model.selected);
  update_pin_controls(d);
  model_changed(d);
  return TRUE;
}

static gboolean on_release(GtkWidget *w, GdkEventButton *ev, Dialog *d) {
  (void)w;
  if (ev->button == 2) d->panning = FALSE;
  if (ev->button != 1 || d->dragging < 0) return TRUE;
  d->dragging = -1;
  if (d->moved) model_changed(d); /* settle: solved from rest */
  d->moved = FALSE;
  return TRUE;
}

/* ---- controls ------------------------------------------------------------ */

static void on_lattice_changed(GtkWidget *w, Dialog *d) {
  (void)w;
  if (d->updating) return;
  MvSettings *s = &d->io->settings;
  s->cols = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d->cols));
  s->rows = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d->rows));
  s->pin_edge = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d->pin_edge));
  s->allow_folds = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d->allow_folds));
  /* Point pins stay on the picture points they grabbed; hard pins take the
   * new lattice's vertices, as the solver would. */
  const MvLattice l = current_lattice(d);
  if (!s->point_pins) mv_pin_model_snap(&d->io->model, &l);
  update_pin_controls(d);
  model_changed(d);
}

static void on_sampler_changed(GtkWidget *w, Dialog *d) {
  if (!d->updating) d->io->settings.sampler = gtk_combo_box_get_active(GTK_COMBO_BOX(w));
}

static void on_show_lattice(GtkWidget *w, Dialog *d) {
  d->io->settings.show_lattice = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
  mv_preview_set_show_lattice(d->preview, d->io->settings.show_lattice);
}

static void on_zoom(GtkWidget *w, Dialog *d) {
  const int i = gtk_combo_box_get_active(GTK_COMBO_BOX(w));
  if (i >= 0 && i < (int)G_N_ELEMENTS(zooms)) mv_preview_set_zoom(d->preview, zooms[i].zoom);
}

static void on_pin_values(GtkWidget *w, Dialog *d) {
  (void)w;
  if (d->updating || d->io->model.selected < 0) return;
  const double deg = gtk_spin_button_get_value(GTK_SPIN_BUTTON(d->rotation));
  const double scale = gtk_spin_button_get_value(GTK_SPIN_BUTTON(d->scale));
  mv_pin_model_set_rot_scale(&d->io->model, (float)(deg * G_PI / 180.0), (float)scale);
  model_changed(d);
}

static void on_remove_pin(GtkWidget *w, Dialog *d) {
  (void)w;
  mv_pin_model_remove(&d->io->model, d->io->model.selected);
  update_pin_controls(d);
  model_changed(d);
}

/* The controls show the settings (after Reset, too). */
static void show_settings(Dialog *d) {
  const MvSettings *s = &d->io->settings;
  d->updating = TRUE;
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(d->cols), s->cols);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(d->rows), s->rows);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d->pin_edge), s->pin_edge);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d->allow_folds), s->allow_folds);
  gtk_widget_set_sensitive(d->allow_folds, s->point_pins);
  gtk_combo_box_set_active(GTK_COMBO_BOX(d->sampler), s->sampler);
  d->updating = FALSE;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d->show_lattice), s->show_lattice);
  mv_preview_set_show_lattice(d->preview, s->show_lattice);
  update_pin_controls(d);
}

/* ---- layout -------------------------------------------------------------- */

static GtkWidget *spin(double value, double lo, double hi, double step, int digits,
                       GCallback changed, Dialog *d) {
  GtkWidget *b = mv_ui_spin_button_new(value, lo, hi, step, digits);
  g_signal_connect(b, "value-changed", changed, d);
  return b;
}

static void table_row(GtkWidget *table, int row, const char *label, GtkWidget *widget) {
  GtkWidget *l = gtk_label_new_with_mnemonic(label);
  mv_ui_label_align_left(l);
  gtk_label_set_mnemonic_widget(GTK_LABEL(l), widget);
  mv_ui_grid_attach(table, l, 0, row, 1, FALSE);
  mv_ui_grid_attach(table, widget, 1, row, 1, TRUE);
}

static GtkWidget *framed(const char *title, GtkWidget *child) {
  GtkWidget *frame = gimp_frame_new(title);
  gtk_container_add(GTK_CONTAINER(frame), child);
  return frame;
}

static GtkWidget *lattice_controls(Dialog *d) {
  GtkWidget *t = mv_ui_grid_new();
  d->cols = spin(d->io->settings.cols, 1, MV_MAX_CELLS, 1, 0, G_CALLBACK(on_lattice_changed), d);
  d->rows = spin(d->io->settings.rows, 1, MV_MAX_CELLS, 1, 0, G_CALLBACK(on_lattice_changed), d);
  table_row(t, 0, "_Columns:", d->cols);
  table_row(t, 1, "_Rows:", d->rows);
  d->pin_edge = gtk_check_button_new_with_mnemonic("Pin the _border");
  g_signal_connect(d->pin_edge, "toggled", G_CALLBACK(on_lattice_changed), d);
  mv_ui_grid_attach(t, d->pin_edge, 0, 2, 2, FALSE);
  /* Off: the solve never folds the picture over itself (a module older
   * than the fold-free solve always may: the toggle is then insensitive). */
  d->allow_folds = gtk_check_button_new_with_mnemonic("Allow _folds");
  g_signal_connect(d->allow_folds, "toggled", G_CALLBACK(on_lattice_changed), d);
  mv_ui_grid_attach(t, d->allow_folds, 0, 3, 2, FALSE);
  d->show_lattice = gtk_check_button_new_with_mnemonic("Show _lattice");
  g_signal_connect(d->show_lattice, "toggled", G_CALLBACK(on_show_lattice), d);
  mv_ui_grid_attach(t, d->show_lattice, 0, 4, 2, FALSE);
  return framed("Lattice", t);
}

static GtkWidget *render_controls(Dialog *d) {
  GtkWidget *t = mv_ui_grid_new();
  d->sampler = gtk_combo_box_text_new();
  for (int i = 0; i < MV_SAMPLER_COUNT; ++i)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(d->sampler), mv_sampler_label(i));
  g_signal_connect(d->sampler, "changed", G_CALLBACK(on_sampler_changed), d);
  table_row(t, 0, "_Interpolation:", d->sampler);
  d->zoom = gtk_combo_box_text_new();
  for (size_t i = 0; i < G_N_ELEMENTS(zooms); ++i)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(d->zoom), zooms[i].label);
  gtk_combo_box_set_active(GTK_COMBO_BOX(d->zoom), 0);
  g_signal_connect(d->zoom, "changed", G_CALLBACK(on_zoom), d);
  table_row(t, 1, "_Zoom:", d->zoom);
  return framed("Rendering", t);
}

static GtkWidget *pin_controls(Dialog *d) {
  GtkWidget *t = mv_ui_grid_new();
  d->rotation = spin(0, -180, 180, 1, 1, G_CALLBACK(on_pin_values), d);
  d->scale = spin(1, 0.05, 20, 0.01, 2, G_CALLBACK(on_pin_values), d);
  table_row(t, 0, "R_otation (°):", d->rotation);
  table_row(t, 1, "_Scale:", d->scale);
  GtkWidget *remove = gtk_button_new_with_mnemonic("R_emove pin");
  g_signal_connect(remove, "clicked", G_CALLBACK(on_remove_pin), d);
  mv_ui_grid_attach(t, remove, 0, 2, 2, FALSE);
  d->pin_frame = framed("Selected pin", t);
  return d->pin_frame;
}

static GtkWidget *build(Dialog *d) {
  GtkWidget *dialog = mv_ui_dialog_new("Pin Warp", MV_PLUG_IN_ROLE, MV_PLUG_IN_PROC);
  if (mv_ui_preview_follows_dialog()) gtk_window_set_default_size(GTK_WINDOW(dialog), 1100, 780);

  GtkWidget *hbox = mv_ui_box_new(TRUE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(hbox), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), hbox, TRUE, TRUE,
                     0);
  GtkWidget *left = mv_ui_box_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(hbox), left, TRUE, TRUE, 0);
  d->preview = mv_preview_new(d->io->buffer, d->io->width, d->io->height, &d->io->rect,
                              d->io->api, &d->io->model);
  gtk_box_pack_start(GTK_BOX(left), mv_preview_widget(d->preview), TRUE, TRUE, 0);
  mv_preview_on_view_changed(d->preview, view_changed, d);
  GtkWidget *area = mv_preview_area(d->preview);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_press), d);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_release), d);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), d);
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, GDK_KEY_PRESS_MASK);
  g_signal_connect(area, "key-press-event", G_CALLBACK(on_key), d);
  d->status = gtk_label_new(NULL);
  mv_ui_label_align_left(d->status);
  gtk_label_set_line_wrap(GTK_LABEL(d->status), TRUE);
  gtk_box_pack_start(GTK_BOX(left), d->status, FALSE, FALSE, 0);

  GtkWidget *right = mv_ui_box_new(FALSE, 12);
  gtk_box_pack_start(GTK_BOX(hbox), right, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(right), lattice_controls(d), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(right), render_controls(d), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(right), pin_controls(d), FALSE, FALSE, 0);
  show_settings(d);
  update_status(d);
  gtk_widget_show_all(dialog);
  return dialog;
}

/* Writes where the preview and a few controls are on the screen to the file
 * PIN_WARP_GEOMETRY names, for tests that drive the dialog with synthetic
 * mouse events. One line each, in root window pixels:
 *     preview X Y SCALE   the drawing area's origin, view pixels per pixel
 *     lattice X Y W H     the lattice's rectangle, drawable pixels
 *     NAME X Y            where a click takes a control (ok, rotation, scale,
 *                         cols, rows, pin_edge, allow_folds, zoom)
 *     pin X Y             where each pin is drawn, in the model's order
 *     note                when the dialog shows why it opened empty
 * Written once the dialog is up and again after every change of the pins. */
typedef struct {
  Dialog *d;
  GtkWidget *dialog;
} GeometryReport;

/* A point of a control that a click takes: its centre, or for a spin
 * button a point in its text (GTK 3 draws its buttons in the middle). */
static gboolean centre_of(GtkWidget *w, gint *x, gint *y) {
  GdkWindow *window = w ? gtk_widget_get_window(w) : NULL;
  if (!window) return FALSE;
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  gdk_window_get_origin(window, x, y);
  if (!gtk_widget_get_has_window(w)) {
    *x += a.x;
    *y += a.y;
  }
  *x += GTK_IS_SPIN_BUTTON(w) ? a.width / 4 : a.width / 2;
  *y += a.height / 2;
  return TRUE;
}

static void append_controls(GString *s, const GeometryReport *r) {
  const struct {
    const char *name;
    GtkWidget *widget;
  } controls[] = {
      {"ok", gtk_dialog_get_widget_for_response(GTK_DIALOG(r->dialog), GTK_RESPONSE_OK)},
      {"rotation", r->d->rotation},
      {"scale", r->d->scale},
      {"cols", r->d->cols},
      {"rows", r->d->rows},
      {"pin_edge", r->d->pin_edge},
      {"allow_folds", r->d->allow_folds},
      {"zoom", r->d->zoom},
  };
  gint x, y;
  for (size_t i = 0; i < G_N_ELEMENTS(controls); ++i)
    if (centre_of(controls[i].widget, &x, &y))
      g_string_append_printf(s, "%s %d %d\n", controls[i].name, x, y);
}

static void append_pins(GString *s, const GeometryReport *r, gint ax, gint ay) {
  const MvViewMap map = {mv_preview_scale(r->d->preview), 0.0, 0.0};
  const MvPinModel *m = &r->d->io->model;
  MvLattice shown;
  const float *verts = mv_preview_shown(r->d->preview, &shown);
  for (int32_t j = 0; j < m->npins; ++j) {
    double ix, iy, vx, vy;
    mv_pin_shown(&shown, verts, &m->pins[j], &ix, &iy);
    mv_image_to_view(&map, ix, iy, &vx, &vy);
    g_string_append_printf(s, "pin %d %d\n", ax + (int)floor(vx + 0.5), ay + (int)floor(vy + 0.5));
  }
}

static gboolean report_geometry(gpointer data) {
  GeometryReport *r = data;
  const char *path = g_getenv("PIN_WARP_GEOMETRY");
  GdkWindow *window = gtk_widget_get_window(mv_preview_area(r->d->preview));
  if (!path || !window) return G_SOURCE_REMOVE;
  gint x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  GString *s = g_string_new(NULL);
  g_string_append_printf(s, "preview %d %d %.17g\n", x, y, mv_preview_scale(r->d->preview));
  const MvRect *l = &r->d->io->rect;
  g_string_append_printf(s, "lattice %d %d %d %d\n", l->x, l->y, l->width, l->height);
  append_controls(s, r);
  append_pins(s, r, x, y);
  if (r->d->io->note) g_string_append(s, "note\n");
  g_file_set_contents(path, s->str, -1, NULL);
  g_string_free(s, TRUE);
  return G_SOURCE_REMOVE;
}

gboolean mv_pin_warp_dialog(MvDialogIO *io) {
  Dialog d;
  memset(&d, 0, sizeof d);
  d.io = io;
  d.dragging = -1;
  d.worker = mv_solve_worker_new(io->api, result_ready, &d);
  if (!d.worker) return FALSE;
  GtkWidget *dialog = build(&d);
  model_changed(&d);
  GeometryReport report = {&d, dialog};
  if (g_getenv("PIN_WARP_GEOMETRY")) {
    g_timeout_add(500, report_geometry, &report);
    d.geometry_report = &report;
  }

  gint response;
  while ((response = gimp_dialog_run(GIMP_DIALOG(dialog))) == MV_UI_RESPONSE_RESET) {
    const int32_t point_pins = io->settings.point_pins; /* the module's, not a setting */
    mv_settings_default(&io->settings);
    io->settings.point_pins = point_pins;
    mv_pin_model_clear(&io->model);
    show_settings(&d);
    model_changed(&d);
  }
  /* No result may arrive after this: stop the worker, then drop the idle
   * call it may have queued. */
  mv_solve_worker_free(d.worker);
  while (g_source_remove_by_user_data(&d) || g_source_remove_by_user_data(&report)) {
  }
  gtk_widget_destroy(dialog);
  mv_preview_free(d.preview);
  return response == GTK_RESPONSE_OK;
}
