/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* ui_toolkit.h: the few widget calls that differ between GTK 2 with
 * libgimpui-2.0 and GTK 3 with libgimpui-3.0. The dialog and the preview
 * are written once against these and the calls both toolkits share; each
 * plug-in links the implementation of its own toolkit (gimp2/ui_gtk2.c,
 * gimp3/ui_gtk3.c). */
#ifndef MV_UI_TOOLKIT_H
#define MV_UI_TOOLKIT_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* Responses of the dialog's buttons besides OK and Cancel. */
enum { MV_UI_RESPONSE_RESET = 1 };

/* A GIMP dialog with Reset, Cancel and OK, transient for GIMP's window. */
GtkWidget *mv_ui_dialog_new(const char *title, const char *role, const char *help_id);

/* A box laid out across (horizontal) or down. */
GtkWidget *mv_ui_box_new(gboolean horizontal, int spacing);

/* A grid of label and widget rows. */
GtkWidget *mv_ui_grid_new(void);
/* Puts widget at (col, row) across width columns; expand: it takes the
 * spare width. */
void mv_ui_grid_attach(GtkWidget *grid, GtkWidget *widget, int col, int row, int width,
                       gboolean expand);

/* A numeric spin button over lo ... hi in steps of step. */
GtkWidget *mv_ui_spin_button_new(double value, double lo, double hi, double step, int digits);

/* Left-aligns a label's text. */
void mv_ui_label_align_left(GtkWidget *label);

/* Puts a child that cannot scroll itself (a drawing area) into a scrolled
 * window. */
void mv_ui_scrolled_add(GtkWidget *scrolled, GtkWidget *child);

/* The hand pointer (hand TRUE) or the window's default one over widget. */
void mv_ui_set_hand_cursor(GtkWidget *widget, gboolean hand);

/* Paints area with paint (cr clipped to the part to draw, clip its
 * bounds, in the area's own pixels) whenever the toolkit asks. */
typedef void (*MvUiPaint)(cairo_t *cr, const GdkRectangle *clip, void *data);
void mv_ui_connect_paint(GtkWidget *area, MvUiPaint paint, void *data);

/* For the toolkits' mv_ui_connect_paint (ui_painter.c): handler gets the
 * painter as its data, which lives as long as the connection. */
typedef struct {
  MvUiPaint paint;
  void *data;
} MvUiPainter;
void mv_ui_connect_painter(GtkWidget *area, const char *signal, GCallback handler,
                           MvUiPaint paint, void *data);

/* Whether the preview fits the room the dialog gives it (a resizable
 * dialog whose preview grows with it) rather than a fixed box. */
gboolean mv_ui_preview_follows_dialog(void);

G_END_DECLS

#endif /* MV_UI_TOOLKIT_H */
