/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* pin_warp.c: the Pin Warp plug-in for GIMP 3: the procedure, its run
 * modes, and the warp kept on the layer as a filter.
 *
 *   plug-in-morvane-pin-warp (run-mode, image, drawables, params-json, merge)
 *       -> params-json
 *
 * The warp stays editable: by default the plug-in appends custom:morvane to
 * the layer as a non-destructive filter whose params-json holds the pins and
 * settings only (GIMP's core solves them with the module, as the gegl
 * command would). A layer that already carries a morvane filter has its
 * topmost one edited in place instead. With merge, and on channels, layer
 * masks and wherever a filter cannot be appended, the warp is rendered into
 * the drawable as GIMP 2.10's tool does. Interactive: the dialog places the
 * pins (those of the filter being edited, or of the last run on the same
 * lattice rectangle). Non-interactive and with last values: the text is
 * applied as it is. A text the module warns about is refused with its
 * messages, and the drawable is left as it was.
 */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <string.h>

#include "log_collect.h"
#include "module_api.h"
#include "params_text.h"
#include "pin_warp_ui.h"
#include "warp_render.h"

#define MV_OPERATION "custom:morvane"

/* ---- the plug-in type ---------------------------------------------------- */

#define MV_TYPE_PIN_WARP (mv_pin_warp_get_type())
G_DECLARE_FINAL_TYPE(MvPinWarp, mv_pin_warp, MV, PIN_WARP, GimpPlugIn)

struct _MvPinWarp {
  GimpPlugIn parent_instance;
};

G_DEFINE_TYPE(MvPinWarp, mv_pin_warp, GIMP_TYPE_PLUG_IN)

static GList *query_procedures(GimpPlugIn *plug_in) {
  (void)plug_in;
  return g_list_append(NULL, g_strdup(MV_PLUG_IN_PROC));
}

static GimpValueArray *run(GimpProcedure *procedure, GimpRunMode run_mode, GimpImage *image,
                           GimpDrawable **drawables, GimpProcedureConfig *config,
                           gpointer run_data);

static GimpProcedure *create_procedure(GimpPlugIn *plug_in, const gchar *name) {
  if (strcmp(name, MV_PLUG_IN_PROC) != 0) return NULL;
  GimpProcedure *procedure =
      gimp_image_procedure_new(plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN, run, NULL, NULL);
  gimp_procedure_set_image_types(procedure, "RGB*, GRAY*");
  gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
  gimp_procedure_set_menu_label(procedure, "_Pin Warp...");
  gimp_procedure_add_menu_path(procedure, "<Image>/Filters/Distorts");
  gimp_procedure_set_documentation(
      procedure, "Bend the picture with pins, as a rubber sheet",
      "Pins grab points of the picture and drag, turn or scale them; the rest follows as "
      "rigidly as it can (an as-rigid-as-possible lattice, custom:morvane). The warp stays "
      "on the layer as a filter that Pin Warp edits again when it runs on that layer (the "
      "topmost morvane filter). In the dialog: click to add a pin, drag to move it, "
      "Ctrl+click or right-click to remove it; the selected pin's rotation and scale are "
      "set beside the preview. A selection limits the lattice to its bounds. With merge, "
      "and on channels and layer masks, the warp is merged into the drawable.",
      name);
  gimp_procedure_set_attribution(procedure, "morvane developers", "morvane developers", "2026");
  gimp_procedure_add_string_argument(
      procedure, "params-json", "Parameters",
      "The parameters of custom:morvane (its params-json text): cols, rows, pin_edge, "
      "point_pins, fold_free, sampler, orig_x, orig_y, orig_width, orig_height, pins_flat, "
      "pin_rot, pin_scale. Used by non-interactive runs; empty: no pins",
      "", G_PARAM_READWRITE);
  gimp_procedure_add_boolean_argument(
      procedure, "merge", "Merge",
      "Merge the warp into the drawable instead of keeping it as an editable filter", FALSE,
      G_PARAM_READWRITE);
  gimp_procedure_add_string_return_value(
      procedure, "params-json", "Parameters",
      "The text the filter now holds, or that was merged: pins and settings, without "
      "finished positions",
      NULL, G_PARAM_READWRITE);
  return procedure;
}

/* The plug-in has no translations of its own. */
static gboolean set_i18n(GimpPlugIn *plug_in, const gchar *procedure_name, gchar **gettext_domain,
                         gchar **catalog_dir) {
  (void)plug_in;
  (void)procedure_name;
  (void)gettext_domain;
  (void)catalog_dir;
  return FALSE;
}

static void mv_pin_warp_class_init(MvPinWarpClass *klass) {
  GimpPlugInClass *plug_in_class = GIMP_PLUG_IN_CLASS(klass);
  plug_in_class->query_procedures = query_procedures;
  plug_in_class->create_procedure = create_procedure;
  plug_in_class->set_i18n = set_i18n;
}

static void mv_pin_warp_init(MvPinWarp *self) { (void)self; }

/* ---- the drawable's filters ---------------------------------------------- */

/* The topmost custom:morvane filter of drawable (a new reference), or null.
 * GIMP lists a drawable's filters topmost first. */
static GimpDrawableFilter *topmost_warp_filter(GimpDrawable *drawable) {
  GimpDrawableFilter **filters = gimp_drawable_get_filters(drawable);
  GimpDrawableFilter *found = NULL;
  for (size_t i = 0; filters && filters[i] && !found; ++i) {
    g_autofree char *op = gimp_drawable_filter_get_operation_name(filters[i]);
    if (op && strcmp(op, MV_OPERATION) == 0) found = g_object_ref(filters[i]);
  }
  g_free(filters);
  return found;
}

static char *filter_text(GimpDrawableFilter *filter) {
  char *text = NULL;
  g_object_get(gimp_drawable_filter_get_config(filter), "params-json", &text, NULL);
  return text;
}

static void set_filter_text(GimpDrawableFilter *filter, const char *text) {
  g_object_set(gimp_drawable_filter_get_config(filter), "params-json", text, NULL);
  gimp_drawable_filter_update(filter);
}

/* Whether GIMP keeps filters on this drawable: layers and layer groups
 * do; channels and layer masks do not. */
static gboolean takes_filters(GimpDrawable *drawable) {
  return gimp_item_is_layer(GIMP_ITEM(drawable));
}

static gboolean holds_filter(GimpDrawable *drawable, GimpDrawableFilter *filter) {
  GimpDrawableFilter **filters = gimp_drawable_get_filters(drawable);
  gboolean held = FALSE;
  for (size_t i = 0; filters && filters[i]; ++i)
    held = held || gimp_drawable_filter_get_id(filters[i]) == gimp_drawable_filter_get_id(filter);
  g_free(filters);
  return held;
}

/* Appends a new morvane filter with text; FALSE when GIMP refuses it. */
static gboolean append_warp_filter(GimpDrawable *drawable, const char *text) {
  GimpDrawableFilter *filter = gimp_drawable_filter_new(drawable, MV_OPERATION, "Pin Warp");
  if (!filter) return FALSE;
  set_filter_text(filter, text);
  gimp_drawable_append_filter(drawable, filter);
  const gboolean held = holds_filter(drawable, filter);
  if (!held) gimp_drawable_filter_delete(filter);
  g_object_unref(filter);
  return held;
}

/* ---- merging, as the GIMP 2.10 tool does --------------------------------- */

static void show_progress(double done, void *user) {
  (void)user;
  gimp_progress_update(done);
}

/* The warp rendered into the shadow buffer over the selection's bounds and
 * merged through the selection. */
static void merge_text(GimpDrawable *drawable, const char *text) {
  gint x, y, w, h;
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return;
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

/* ---- what a run does ------------------------------------------------------ */

typedef struct {
  GimpImage *image;
  GimpDrawable *drawable;
  const MvModuleApi *api;
  GimpDrawableFilter *edited; /* the filter to edit in place, or null */
  gboolean merge;
} Target;

/* One undo step: alpha for a layer without it (holes are transparent), then
 * the text into the edited filter, a new filter, or merged. A layer group
 * cannot be merged into (its pixels are its layers'): FALSE, nothing done. */
static gboolean apply_text(const Target *t, const char *text) {
  GimpItem *item = GIMP_ITEM(t->drawable);
  const gboolean group = gimp_item_is_group_layer(item);
  if (group && t->merge) return FALSE;
  gimp_image_undo_group_start(t->image);
  if (gimp_item_is_layer(item) && !group && !gimp_drawable_has_alpha(t->drawable))
    gimp_layer_add_alpha(GIMP_LAYER(t->drawable));
  gboolean done = TRUE;
  if (t->merge || !takes_filters(t->drawable)) {
    merge_text(t->drawable, text);
  } else if (t->edited) {
    set_filter_text(t->edited, text);
  } else if (!append_warp_filter(t->drawable, text)) {
    if (group)
      done = FALSE;
    else
      merge_text(t->drawable, text);
  }
  gimp_image_undo_group_end(t->image);
  return done;
}

#define MV_GROUP_REFUSED \
  "Pin Warp cannot merge a warp into a layer group, whose pixels are those of its " \
  "layers: run it without merge to keep the warp as a filter on the group."

/* The module's warnings about text, found by rendering it on a few pixels
 * (the module warns once per text, whatever the picture): a message for the
 * user, or null when the text does what it says. */
static char *text_warnings(MvLogCollector *log, const char *text) {
  g_free(mv_log_collector_take_for_user(log, ""));
  const GeglRectangle r = {0, 0, 4, 4};
  GeglBuffer *source = gegl_buffer_new(&r, babl_format("R'G'B'A u8"));
  GeglBuffer *target = gegl_buffer_new(&r, babl_format("R'G'B'A u8"));
  mv_warp_render(source, target, &r, text, NULL, NULL);
  g_object_unref(target);
  g_object_unref(source);
  return mv_log_collector_take_for_user(
      log, "Pin Warp: the params-json text was not applied; the morvane module reports:");
}

/* The selection's bounds, or the whole drawable without a selection. */
static MvRect selection_rect(GimpDrawable *drawable) {
  MvRect r = {0, 0, gimp_drawable_get_width(drawable), gimp_drawable_get_height(drawable)};
  gint x, y, w, h;
  if (gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) {
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
  }
  return r;
}

/* Reads text as the operation would on this drawable into io (settings,
 * rectangle and pins) and *read. FALSE when its rectangle is empty. */
static gboolean read_text_into(const Target *t, const char *text, MvDialogIO *io,
                               mv_pin_text *read) {
  memset(read, 0, sizeof *read); /* an older module leaves the later fields */
  if (t->api->read_pin_text(text, gimp_drawable_get_width(t->drawable),
                            gimp_drawable_get_height(t->drawable), read) < 0)
    return FALSE;
  MvRect rect;
  MvPinModel model;
  mv_pin_text_to_dialog(read, &io->settings, &rect, &model);
  if (rect.width < 1 || rect.height < 1) return FALSE;
  io->rect = rect;
  io->model = model;
  return TRUE;
}

/* Where the dialog starts: the pins of the filter being edited (its own
 * rectangle); else the settings of the last run, with its pins when they
 * were placed on the same rectangle as now. A filter without pins is not
 * edited: the dialog opens without pins, says why, and OK adds a filter. */
static void start_dialog(Target *t, const char *last_text, MvDialogIO *io) {
  io->rect = selection_rect(t->drawable);
  mv_pin_model_clear(&io->model);
  gboolean pins_from_last = TRUE;
  mv_pin_text read;
  if (t->edited) {
    g_autofree char *text = filter_text(t->edited);
    const MvRect now = io->rect;
    if (text && read_text_into(t, text, io, &read) && io->model.npins > 0) {
      if (read.has_positions || read.mask_cells > 0)
        io->note = "The filter's text also holds finished positions or cell weights, which "
                   "this dialog does not edit: OK keeps its pins and settings only.";
      return;
    }
    io->rect = now;
    mv_pin_model_clear(&io->model);
    io->note = "The layer's topmost morvane filter holds no pins: OK adds a new filter.";
    g_clear_object(&t->edited);
    pins_from_last = FALSE;
  }
  MvDialogIO last = *io;
  if (last_text && *last_text && read_text_into(t, last_text, &last, &read)) {
    io->settings = last.settings;
    if (pins_from_last && memcmp(&last.rect, &io->rect, sizeof io->rect) == 0)
      io->model = last.model;
  }
  io->model.selected = -1;
}

static char *run_interactive(Target *t, const char *last_text, GimpPDBStatusType *status) {
  MvDialogIO io;
  memset(&io, 0, sizeof io);
  io.buffer = gimp_drawable_get_buffer(t->drawable);
  io.width = gimp_drawable_get_width(t->drawable);
  io.height = gimp_drawable_get_height(t->drawable);
  io.api = t->api;
  mv_settings_default(&io.settings);
  io.settings.point_pins = mv_module_api_has_point_pins(t->api);
  start_dialog(t, last_text, &io);
  gimp_ui_init(MV_PLUG_IN_BINARY);
  const gboolean ok = mv_pin_warp_dialog(&io);
  g_object_unref(io.buffer);
  if (!ok) {
    *status = GIMP_PDB_CANCEL;
    return NULL;
  }
  char *text = mv_params_text(&io.settings, &io.rect, TRUE, &io.model, NULL, 0);
  if (!apply_text(t, text)) {
    g_free(text);
    *status = GIMP_PDB_EXECUTION_ERROR;
    return NULL;
  }
  return text;
}

static GimpValueArray *fail(GimpProcedure *procedure, GimpPDBStatusType status, char *message) {
  GError *error = g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, message);
  g_free(message);
  return gimp_procedure_new_return_values(procedure, status, error);
}

static size_t count_drawables(GimpDrawable **drawables) {
  size_t n = 0;
  while (drawables && drawables[n]) ++n;
  return n;
}

/* What the run does with its target and text once the arguments are good. */
static GimpValueArray *run_on(GimpProcedure *procedure, GimpRunMode run_mode, Target *t,
                              GimpProcedureConfig *config, MvLogCollector *log) {
  g_autofree char *given = NULL;
  g_object_get(config, "params-json", &given, "merge", &t->merge, NULL);
  if (takes_filters(t->drawable) && !t->merge) t->edited = topmost_warp_filter(t->drawable);
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  char *text = NULL;
  if (run_mode == GIMP_RUN_INTERACTIVE) {
    text = run_interactive(t, given, &status);
  } else {
    text = g_strdup(given && *given ? given : "{}");
    char *warnings = text_warnings(log, text);
    if (warnings) {
      g_free(text);
      g_clear_object(&t->edited);
      return fail(procedure, GIMP_PDB_EXECUTION_ERROR, warnings);
    }
    if (!apply_text(t, text)) status = GIMP_PDB_EXECUTION_ERROR;
  }
  g_clear_object(&t->edited);
  if (status == GIMP_PDB_EXECUTION_ERROR) {
    g_free(text);
    return fail(procedure, status, g_strdup(MV_GROUP_REFUSED));
  }
  if (status != GIMP_PDB_SUCCESS) return gimp_procedure_new_return_values(procedure, status, NULL);
  g_object_set(config, "params-json", text, NULL); /* the last values */
  if (run_mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  GimpValueArray *values = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, NULL);
  GIMP_VALUES_TAKE_STRING(values, 1, text);
  return values;
}

static GimpValueArray *run(GimpProcedure *procedure, GimpRunMode run_mode, GimpImage *image,
                           GimpDrawable **drawables, GimpProcedureConfig *config,
                           gpointer run_data) {
  (void)run_data;
  const size_t n = count_drawables(drawables);
  if (n != 1)
    return fail(procedure, GIMP_PDB_CALLING_ERROR,
                g_strdup_printf("Pin Warp works on exactly one drawable; %zu were given.", n));
  gegl_init(NULL, NULL);
  MvLogCollector *log = mv_log_collector_new("morvane");
  MvModuleApi api;
  char *error = NULL;
  GimpValueArray *values;
  if (!mv_module_api_set_up(&api, &error)) {
    values = fail(procedure, GIMP_PDB_EXECUTION_ERROR, error);
  } else {
    const char *older = mv_module_api_fallback_note(&api);
    if (older) gimp_message(older);
    Target t = {image, drawables[0], &api, NULL, FALSE};
    values = run_on(procedure, run_mode, &t, config, log);
  }
  /* Whatever else the module said while this run rendered (a merge). */
  char *said = mv_log_collector_take_for_user(log, "Pin Warp: the morvane module reports:");
  if (said) gimp_message(said);
  g_free(said);
  mv_log_collector_free(log);
  return values;
}

GIMP_MAIN(MV_TYPE_PIN_WARP)
