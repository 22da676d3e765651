/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* pin_warp_ui.h: the GTK layer of the Pin Warp plug-in: the dialog and its
 * preview, written once for GTK 2 and GTK 3 (ui_toolkit.h holds the calls
 * that differ). The tool's logic lives in the GTK-free units beside it. */
#ifndef MV_PIN_WARP_UI_H
#define MV_PIN_WARP_UI_H

#include <gegl.h>
#include <gtk/gtk.h>

#include "module_api.h"
#include "params_text.h"
#include "pin_model.h"
#include "solve_worker.h"

G_BEGIN_DECLS

#define MV_PLUG_IN_PROC "plug-in-morvane-pin-warp"
#define MV_PLUG_IN_BINARY "morvane-pin-warp"
#define MV_PLUG_IN_ROLE "morvane-pin-warp"

/* What the dialog edits. */
typedef struct {
  GeglBuffer *buffer; /* the drawable's pixels, read for the preview */
  int32_t width, height;
  MvRect rect; /* the lattice's rectangle: the selection's bounds or the drawable */
  const MvModuleApi *api;
  MvSettings settings; /* in and out */
  MvPinModel model;    /* in and out */
  const char *note;    /* shown above the hints when set (why the dialog opens empty) */
} MvDialogIO;

/* Runs the dialog; TRUE when the user pressed OK. */
gboolean mv_pin_warp_dialog(MvDialogIO *io);

/* ---- the preview widget ---------------------------------------------- */

typedef struct MvPreview MvPreview;

/* A drawing area showing buffer (width x height) at the fitting scale; the
 * lattice over rect is drawn warped as mv_preview_set_result gives it, and
 * the pins of model on top. */
MvPreview *mv_preview_new(GeglBuffer *buffer, int32_t width, int32_t height, const MvRect *rect,
                          const MvModuleApi *api, const MvPinModel *model);
void mv_preview_free(MvPreview *preview);
/* The widget to pack (a scrolled window holding the drawing area). */
GtkWidget *mv_preview_widget(MvPreview *preview);
/* The drawing area, for events. */
GtkWidget *mv_preview_area(MvPreview *preview);
/* 0 for "fit", else the scale (1.0 = 100 %). */
void mv_preview_set_zoom(MvPreview *preview, double zoom);
double mv_preview_scale(const MvPreview *preview);
/* Scrolls the view by (dx, dy) view pixels, within its bounds. */
void mv_preview_pan_by(MvPreview *preview, double dx, double dy);
/* Fills job with the part of the preview to draw now (the visible part at
 * the current scale) and the source pixels, which it keeps until the job's
 * release. FALSE before the widget is shown. */
gboolean mv_preview_job(MvPreview *preview, MvPreviewJob *job);
/* Called when the part to draw changes (zoom, scroll, size). */
void mv_preview_on_view_changed(MvPreview *preview, void (*changed)(void *data), void *data);
/* Shows a result of the solve worker; the preview takes its verts and image. */
void mv_preview_set_result(MvPreview *preview, MvSolveResult *result);
/* The positions shown and the lattice they belong to (*lattice), or null
 * before the first result. Pins are drawn where these carry them. */
const float *mv_preview_shown(const MvPreview *preview, MvLattice *lattice);
/* The positions shown, when they belong to lattice; null otherwise. */
const float *mv_preview_verts(const MvPreview *preview, const MvLattice *lattice,
                              int32_t *nverts);
void mv_preview_set_show_lattice(MvPreview *preview, gboolean show);
/* Redraws the pins (after the model changed). */
void mv_preview_pins_changed(MvPreview *preview);

G_END_DECLS

#endif /* MV_PIN_WARP_UI_H */
