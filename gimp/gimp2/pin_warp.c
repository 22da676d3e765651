/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* pin_warp.c: the Pin Warp plug-in for GIMP 2.10: the procedure, its run
 * modes, the render into the drawable, the last run and the messages.
 *
 *   plug-in-morvane-pin-warp (run-mode, image, drawable, params-json)
 *       -> params-json
 *
 * Interactive: the dialog places pins; OK solves them once and hands the
 * finished positions to custom:morvane inline (verts_flat). Non-interactive:
 * the text is applied as it is, over the whole drawable, as the gegl command
 * applies it. With last values: the previous warp again, whatever text is
 * passed. The returned text is the warp applied, pins and settings without
 * finished positions, ready for a later non-interactive call.
 */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <string.h>

#include "cold_solve.h"
#include "log_collect.h"
#include "module_api.h"
#include "params_text.h"
#include "pin_warp_ui.h"
#include "warp_render.h"

static void query(void);
static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
  static const GimpParamDef args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                                   "RUN-WITH-LAST-VALS (2) }"},
      {GIMP_PDB_IMAGE, "image", "Input image"},
      {GIMP_PDB_DRAWABLE, "drawable", "Input drawable"},
      {GIMP_PDB_STRING, "params-json",
       "The parameters of custom:morvane (its params-json text): cols, rows, pin_edge, "
       "pins_flat, pin_rot, pin_scale, ... Used in non-interactive mode only"},
  };
  static const GimpParamDef returns[] = {
      {GIMP_PDB_STRING, "params-json",
       "The warp applied: pins and settings, without finished positions; a later "
       "non-interactive call with it repeats the warp"},
  };
  gimp_install_procedure(
      MV_PLUG_IN_PROC, "Bend the picture with pins, as a rubber sheet",
      "Pins grab points of the picture and drag, turn or scale them; the rest follows as "
      "rigidly as it can (an as-rigid-as-possible lattice, custom:morvane). In the dialog: "
      "click to add a pin, drag to move it, Ctrl+click or right-click to remove it; the "
      "selected pin's rotation and scale are set below the lattice settings. A selection "
      "limits the lattice to its bounds. Non-interactive calls apply the params-json text "
      "over the whole drawable (a selection masks the result).",
      "morvane developers", "morvane developers", "2026", "_Pin Warp...", "RGB*, GRAY*",
      GIMP_PLUGIN, G_N_ELEMENTS(args), G_N_ELEMENTS(returns), args, returns);
  gimp_plugin_menu_register(MV_PLUG_IN_PROC, "<Image>/Filters/Distorts");
}

/* ---- the render ---------------------------------------------------------- */

static void show_progress(double done, void *user) {
  (void)user;
  gimp_progress_update(done);
}

/* One undo step: alpha for a layer without it (holes are transparent, as
 * with GIMP's transform tools), then the warp into the shadow buffer over
 * the selection's bounds, merged through the selection. */
static void apply_text(gint32 image, gint32 drawable, const char *text) {
  gimp_image_undo_group_start(image);
  gint x, y, w, h;
  if (gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) {
    if (gimp_item_is_layer(drawable) && !gimp_drawable_has_alpha(drawable))
      gimp_layer_add_alpha(drawable);
    gimp_progress_init("Pin Warp");
    GeglBuffer *source = gimp_drawable_get_buffer(drawable);
    GeglBuffer *shadow = gimp_drawable_get_shadow_buffer(drawable);
    const GeglRectangle roi = {x, y, w, h};
    mv_warp_render(source, shadow, &roi, text, show_progress, NULL);
    g_object_unref(shadow);
    g_object_unref(source);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, x, y, w, h);
    gimp_progress_end();
  }
  gimp_image_undo_group_end(image);
}

/* The lattice's rectangle: the selection's bounds when the module can place
 * a lattice there, else the whole drawable. */
static MvRect lattice_rect(gint32 drawable, gboolean with_origin) {
  MvRect r = {0, 0, gimp_drawable_width(drawable), gimp_drawable_height(drawable)};
  gint x, y, w, h;
  if (with_origin && gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) {
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
  }
  return r;
}

static void pulse_progress(void *user) {
  (void)user;
  gimp_progress_pulse();
}

/* Solves the pins once, as the operation would, and renders from the
 * finished positions. Returns the text of the pins (without positions). */
static char *apply_model(gint32 image, gint32 drawable, const MvModuleApi *api,
                         const MvSettings *settings, const MvRect *rect, gboolean with_origin,
                         const MvPinModel *model) {
  MvLattice lattice;
  mv_settings_lattice(settings, rect, &lattice);
  gimp_progress_init("Pin Warp: solving");
  int32_t nverts = 0;
  float *verts = mv_solve_cold_pulsing(api, &lattice, settings->pin_edge,
                                       mv_settings_fold_free(settings), model, pulse_progress,
                                       NULL, &nverts);
  char *text = mv_params_text(settings, rect, with_origin, model, verts, nverts);
  g_free(verts);
  apply_text(image, drawable, text);
  g_free(text);
  return mv_params_text(settings, rect, with_origin, model, NULL, 0);
}

/* ---- the last run -------------------------------------------------------- */

static gboolean load_last_run(MvLastRun *run) {
  memset(run, 0, sizeof *run);
  const gint size = gimp_get_data_size(MV_PLUG_IN_PROC);
  if (size <= 0) return FALSE;
  guint8 *block = g_malloc(size);
  const gboolean ok = gimp_get_data(MV_PLUG_IN_PROC, block) && mv_last_run_unpack(block, size, run);
  g_free(block);
  return ok;
}

static void save_last_run(const MvLastRun *run) {
  gsize size = 0;
  guint8 *block = mv_last_run_pack(run, &size);
  gimp_set_data(MV_PLUG_IN_PROC, block, size);
  g_free(block);
}

/* ---- the run modes ------------------------------------------------------- */

typedef struct {
  gint32 image, drawable;
  const MvModuleApi *api;
  gboolean with_origin;
} Target;

static char *run_interactive(const Target *t, GimpPDBStatusType *status) {
  MvLastRun last;
  const gboolean had = load_last_run(&last);
  MvDialogIO io;
  memset(&io, 0, sizeof io);
  io.buffer = gimp_drawable_get_buffer(t->drawable);
  io.width = gimp_drawable_width(t->drawable);
  io.height = gimp_drawable_height(t->drawable);
  io.rect = lattice_rect(t->drawable, t->with_origin);
  io.api = t->api;
  mv_settings_default(&io.settings);
  io.settings.point_pins = mv_module_api_has_point_pins(t->api);
  mv_pin_model_clear(&io.model);
  if (had) {
    io.settings = last.settings;
    io.settings.point_pins = mv_module_api_has_point_pins(t->api);
    /* The pins come back only on the same lattice rectangle (the same
     * drawable or selection, most likely); the settings always. */
    if (!last.text && memcmp(&last.rect, &io.rect, sizeof io.rect) == 0) io.model = last.model;
    io.model.selected = -1;
  }
  g_free(last.text);
  gimp_ui_init(MV_PLUG_IN_BINARY, FALSE);
  const gboolean ok = mv_pin_warp_dialog(&io);
  g_object_unref(io.buffer);
  if (!ok) {
    *status = GIMP_PDB_CANCEL;
    return NULL;
  }
  char *text = apply_model(t->image, t->drawable, t->api, &io.settings, &io.rect,
                           t->with_origin, &io.model);
  MvLastRun run = {io.settings, io.rect, io.model, NULL};
  save_last_run(&run);
  gimp_displays_flush();
  return text;
}

static char *run_noninteractive(const Target *t, const char *text) {
  if (!text) text = "{}";
  apply_text(t->image, t->drawable, text);
  MvLastRun run;
  memset(&run, 0, sizeof run);
  mv_settings_default(&run.settings);
  run.rect = lattice_rect(t->drawable, FALSE);
  mv_pin_model_clear(&run.model);
  run.text = (char *)text;
  save_last_run(&run);
  return g_strdup(text);
}

static char *run_last_values(const Target *t, GimpPDBStatusType *status, char **error) {
  MvLastRun last;
  if (!load_last_run(&last)) {
    *error = g_strdup("Pin Warp: there is no previous warp to repeat.");
    *status = GIMP_PDB_EXECUTION_ERROR;
    return NULL;
  }
  char *text;
  if (last.text) {
    apply_text(t->image, t->drawable, last.text);
    text = last.text;
  } else {
    /* The same pins and settings, solved again for this drawable. */
    const MvRect rect = lattice_rect(t->drawable, t->with_origin);
    last.settings.point_pins = mv_module_api_has_point_pins(t->api);
    text = apply_model(t->image, t->drawable, t->api, &last.settings, &rect, t->with_origin,
                       &last.model);
  }
  gimp_displays_flush();
  return text;
}

/* What the module reported while this run rendered, as one GIMP message. */
static void show_module_messages(MvLogCollector *log) {
  char *text = mv_log_collector_take_for_user(log, "Pin Warp: the morvane module reports:");
  if (text) gimp_message(text);
  g_free(text);
}

static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals) {
  static GimpParam values[2];
  static char *returned = NULL, *error = NULL;
  (void)name;
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  *return_vals = values;
  *nreturn_vals = 1;
  g_clear_pointer(&returned, g_free);
  g_clear_pointer(&error, g_free);

  gegl_init(NULL, NULL);
  MvLogCollector *log = mv_log_collector_new("morvane");
  MvModuleApi api;
  if (nparams < 3) {
    status = GIMP_PDB_CALLING_ERROR;
  } else if (!mv_module_api_set_up(&api, &error)) {
    status = GIMP_PDB_EXECUTION_ERROR;
  } else {
    const char *older = mv_module_api_fallback_note(&api);
    if (older) gimp_message(older);
    const GimpRunMode mode = param[0].data.d_int32;
    const Target t = {param[1].data.d_image, param[2].data.d_drawable, &api,
                      mv_warp_supports_origin()};
    switch (mode) {
      case GIMP_RUN_INTERACTIVE:
        returned = run_interactive(&t, &status);
        break;
      case GIMP_RUN_NONINTERACTIVE:
        if (nparams != 4) {
          status = GIMP_PDB_CALLING_ERROR;
          error = g_strdup("Pin Warp takes four arguments: run-mode, image, drawable, text.");
        } else {
          returned = run_noninteractive(&t, param[3].data.d_string);
        }
        break;
      case GIMP_RUN_WITH_LAST_VALS:
        returned = run_last_values(&t, &status, &error);
        break;
      default:
        status = GIMP_PDB_CALLING_ERROR;
    }
  }
  show_module_messages(log);
  mv_log_collector_free(log);

  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = status;
  /* On success the text applied; on an error, GIMP shows the second value. */
  if (status == GIMP_PDB_SUCCESS || error) {
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = status == GIMP_PDB_SUCCESS ? (returned ? returned : (char *)"") : error;
  }
}
