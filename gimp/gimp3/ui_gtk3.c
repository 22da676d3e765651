/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* ui_gtk3.c: the widget calls of ui_toolkit.h for GTK 3 and libgimpui-3.0:
 * labelled buttons, GtkGrid, painting on the draw signal, and a preview
 * that grows with the dialog. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "ui_toolkit.h"

GtkWidget *mv_ui_dialog_new(const char *title, const char *role, const char *help_id) {
  GtkWidget *dialog =
      gimp_dialog_new(title, role, NULL, 0, gimp_standard_help_func, help_id, "_Reset",
                      MV_UI_RESPONSE_RESET, "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                      GTK_RESPONSE_OK, NULL);
  gimp_dialog_set_alternative_button_order(GTK_DIALOG(dialog), MV_UI_RESPONSE_RESET,
                                           GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);
  gimp_window_set_transient(GTK_WINDOW(dialog));
  return dialog;
}

GtkWidget *mv_ui_box_new(gboolean horizontal, int spacing) {
  return gtk_box_new(horizontal ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, spacing);
}

GtkWidget *mv_ui_grid_new(void) {
  GtkWidget *g = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(g), 6);
  gtk_grid_set_row_spacing(GTK_GRID(g), 4);
  return g;
}

/* GtkGrid fills a column with its widest child anyway; hexpand would also
 * pass up to the dialog and give the controls the room meant for the
 * preview. */
void mv_ui_grid_attach(GtkWidget *grid, GtkWidget *widget, int col, int row, int width,
                       gboolean expand) {
  (void)expand;
  gtk_grid_attach(GTK_GRID(grid), widget, col, row, width, 1);
}

GtkWidget *mv_ui_spin_button_new(double value, double lo, double hi, double step, int digits) {
  GtkAdjustment *adj = gtk_adjustment_new(value, lo, hi, step, step * 10, 0);
  GtkWidget *b = gtk_spin_button_new(adj, step, digits);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(b), TRUE);
  return b;
}

void mv_ui_label_align_left(GtkWidget *label) { gtk_label_set_xalign(GTK_LABEL(label), 0.0f); }

void mv_ui_scrolled_add(GtkWidget *scrolled, GtkWidget *child) {
  gtk_container_add(GTK_CONTAINER(scrolled), child); /* with a viewport of its own */
}

void mv_ui_set_hand_cursor(GtkWidget *widget, gboolean hand) {
  GdkCursor *cursor =
      hand ? gdk_cursor_new_from_name(gtk_widget_get_display(widget), "pointer") : NULL;
  gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
  if (cursor) g_object_unref(cursor);
}

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, MvUiPainter *p) {
  (void)widget;
  GdkRectangle clip;
  if (gdk_cairo_get_clip_rectangle(cr, &clip)) p->paint(cr, &clip, p->data);
  return TRUE;
}

void mv_ui_connect_paint(GtkWidget *area, MvUiPaint paint, void *data) {
  mv_ui_connect_painter(area, "draw", G_CALLBACK(on_draw), paint, data);
}

/* GIMP 3 plug-ins cannot draw on the canvas: the dialog is the only view of
 * the warp, so it is resizable and its preview takes the room it gets. */
gboolean mv_ui_preview_follows_dialog(void) { return TRUE; }
