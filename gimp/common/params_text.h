/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* params_text.h: the dialog's settings, the parameter text of custom:morvane
 * built from them, and the record of the last run kept with gimp_set_data.
 *
 * Plain C over GLib (no GTK), so that the texts can be checked directly.
 */
#ifndef MV_PARAMS_TEXT_H
#define MV_PARAMS_TEXT_H

#include <glib.h>
#include <stdint.h>

#include "morvane.h"
#include "pin_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Samplers of the operation's "sampler" key, in the order of the dialog. */
typedef enum {
  MV_SAMPLER_NEAREST,
  MV_SAMPLER_LINEAR,
  MV_SAMPLER_CUBIC,
  MV_SAMPLER_NOHALO,
  MV_SAMPLER_LOHALO,
  MV_SAMPLER_COUNT
} MvSampler;

/* The key's value ("nearest", ...); null for a value out of range. */
const char *mv_sampler_name(int32_t sampler);
/* A label for the dialog ("Nearest", "Linear", "Cubic", "NoHalo", "LoHalo"). */
const char *mv_sampler_label(int32_t sampler);

typedef struct {
  int32_t cols, rows;   /* 1 ... MV_MAX_CELLS */
  int32_t pin_edge;     /* 0 or 1 */
  int32_t sampler;      /* MvSampler */
  int32_t show_lattice; /* 0 or 1: the preview draws the lattice lines */
  int32_t allow_folds;  /* 0 or 1: the plain solve, which may fold, not the fold-free one */
  /* 0 or 1: the module has point pins and the fold-free solve. Not a
   * choice of the user: the tool sets it from the module it runs with
   * (mv_module_api_has_point_pins); 0 falls back to hard pins on vertices
   * and the plain solve, and the text names neither key. */
  int32_t point_pins;
} MvSettings;

/* What the dialog offers first: 15 x 15 cells (the operation's default), a
 * free border, cubic sampling (GIMP's default interpolation), the lattice
 * shown, point pins and the fold-free solve. */
void mv_settings_default(MvSettings *settings);
/* Whether the solve is the fold-free one: point pins and folds not allowed. */
int32_t mv_settings_fold_free(const MvSettings *settings);
/* Brings every field into its range. */
void mv_settings_sanitize(MvSettings *settings);

typedef struct {
  int32_t x, y, width, height;
} MvRect;

/* The lattice over rect with the settings' cells. */
void mv_settings_lattice(const MvSettings *settings, const MvRect *rect, MvLattice *lattice);

/* The parameter text for custom:morvane: cols, rows, pin_edge, with point
 * pins "point_pins": 1 and fold_free (0 when folds are allowed), sampler, the
 * lattice rectangle (orig_x and orig_y only when with_origin is set), the
 * pins (pins_flat, pin_rot, pin_scale), and, when verts is not null, the
 * finished positions in verts_flat (nverts x, y pairs). Numbers are written
 * in the C locale, floats with 9 significant digits so that they read back
 * as the same float32. Free with g_free. */
char *mv_params_text(const MvSettings *settings, const MvRect *rect, gboolean with_origin,
                     const MvPinModel *model, const float *verts, int32_t nverts);

/* What mv_read_pin_text read from a text, as the dialog edits it: the
 * settings (show_lattice and point_pins are left as they are; folds are
 * allowed when the text does not ask for the fold-free solve), the lattice
 * rectangle (orig_*) and the pins, none selected. Pins keep their grab
 * points as the text has them. */
void mv_pin_text_to_dialog(const mv_pin_text *text, MvSettings *settings, MvRect *rect,
                           MvPinModel *model);

/* The last run, as RUN-WITH-LAST-VALS repeats it and the dialog starts from:
 * either the pins and settings of the dialog (text null), solved again for
 * the drawable of the next run, or the text a script passed (text set),
 * applied again as it was. */
typedef struct {
  MvSettings settings;
  MvRect rect; /* the lattice rectangle the pins were placed on */
  MvPinModel model;
  char *text;
} MvLastRun;

/* Packs the record into one block for gimp_set_data; free with g_free. */
guint8 *mv_last_run_pack(const MvLastRun *run, gsize *size);
/* Reads a block made by mv_last_run_pack. Returns FALSE (and leaves out
 * cleared) for anything else: wrong size, version or counts. Records of
 * earlier versions (before point pins) are refused: the dialog then starts
 * from its defaults. out->text is
 * then null or a new string (free with g_free). */
gboolean mv_last_run_unpack(const guint8 *data, gsize size, MvLastRun *out);

#ifdef __cplusplus
}
#endif

#endif /* MV_PARAMS_TEXT_H */
