/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* ui_painter.c: a paint callback tied to a drawing area's signal, for the
 * toolkits' mv_ui_connect_paint (GTK 2's expose-event, GTK 3's draw). */
#include "ui_toolkit.h"

static void free_painter(gpointer data, GClosure *closure) {
  (void)closure;
  g_free(data);
}

void mv_ui_connect_painter(GtkWidget *area, const char *signal, GCallback handler,
                           MvUiPaint paint, void *data) {
  MvUiPainter *p = g_new(MvUiPainter, 1);
  p->paint = paint;
  p->data = data;
  g_signal_connect_data(area, signal, handler, p, free_painter, 0);
}
