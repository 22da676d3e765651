/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* ui_gtk2.c: the widget calls of ui_toolkit.h for GTK 2 and libgimpui-2.0:
 * stock buttons, GtkTable, and painting on expose events. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "ui_toolkit.h"

/* Backs the dialog's toolkit calls with GTK 2 widgets, so the calling code needs no GTK version
   checks of its own. The constructors return new widgets for the caller to pack. Painting runs the
   other way: mv_ui_connect_paint registers a callback, and on_expose later hands it a clipped
   cairo context for each expose event. */
GtkWidget *mv_ui_dialog_new(const char *title, const char *role, const char *help_id) {
  GtkWidget *dialog = gimp_dialog_new(title, role, NULL, 0, gimp_standard_help_func, help_id,
                                      GIMP_STOCK_RESET, MV_UI_RESPONSE_RESET, GTK_STOCK_CANCEL,
                                      GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK, NULL);
  /* Applies only where the desktop asks for the alternative button order; -1 ends the list. */
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), MV_UI_RESPONSE_RESET,
                                          GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gimp_window_set_transient(GTK_WINDOW(dialog));
  return dialog;
}

GtkWidget *mv_ui_box_new(gboolean horizontal, int spacing) {
  return horizontal ? gtk_hbox_new(FALSE, spacing) : gtk_vbox_new(FALSE, spacing);
}

/* GtkTable grows as widgets are attached beyond its size. */
GtkWidget *mv_ui_grid_new(void) {
  GtkWidget *t = gtk_table_new(1, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(t), 6);
  gtk_table_set_row_spacings(GTK_TABLE(t), 4);
  return t;
}

void mv_ui_grid_attach(GtkWidget *grid, GtkWidget *widget, int col, int row, int width,
                       gboolean expand) {
  /* GtkTable takes edges, not a size: col 1 with width 2 gives left 1 and right 3. Rows fill but
     do not expand, so spare height is not shared out among them. */
  gtk_table_attach(GTK_TABLE(grid), widget, col, col + width, row, row + 1,
                   expand ? GTK_FILL | GTK_EXPAND : GTK_FILL, GTK_FILL, 0, 0);
}

GtkWidget *mv_ui_spin_button_new(double value, double lo, double hi, double step, int digits) {
  /* A page step is ten steps. The page size must stay 0, because GTK limits the value to hi minus
     the page size. */
  GtkObject *adj = gtk_adjustment_new(value, lo, hi, step, step * 10, 0);
  GtkWidget *b = gtk_spin_button_new(GTK_ADJUSTMENT(adj), step, digits);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(b), TRUE);
  return b;
}

void mv_ui_label_align_left(GtkWidget *label) { gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5); }

void mv_ui_scrolled_add(GtkWidget *scrolled, GtkWidget *child) {
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scrolled), child);
}

void mv_ui_set_hand_cursor(GtkWidget *widget, gboolean hand) {
  GdkCursor *cursor =
      hand ? gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_HAND2) : NULL;
  /* The widget must be realized, as it has no window before that. A null cursor gives back the
     parent window's cursor. */
  gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
  /* The window keeps its own reference, so the one from creation is dropped here. */
  if (cursor) gdk_cursor_unref(cursor);
}

static gboolean on_expose(GtkWidget *widget, GdkEventExpose *event, MvUiPainter *p) {
  cairo_t *cr = gdk_cairo_create(gtk_widget_get_window(widget));
  /* Clips to the exact damaged region; event->area, passed on below, is only its bounding box and
     may be larger. */
  gdk_cairo_region(cr, event->region);
  cairo_clip(cr);
  p->paint(cr, &event->area, p->data);
  cairo_destroy(cr);
  return TRUE;
}

void mv_ui_connect_paint(GtkWidget *area, MvUiPaint paint, void *data) {
  mv_ui_connect_painter(area, "expose-event", G_CALLBACK(on_expose), paint, data);
}

/* The GIMP 2.10 dialog keeps its preview in a fixed box of 640 x 480. */
gboolean mv_ui_preview_follows_dialog(void) { return FALSE; }
