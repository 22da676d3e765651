/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* params_text.c: settings, the operation's parameter text, the last run. */
#include "params_text.h"

#include <math.h>
#include <string.h>

/* Turns the dialog's settings and pins into the operation's JSON text, reads a parsed text back
   into them, and packs the last run into one block of bytes. Values from outside, whether from a
   text or a stored block, pass through mv_settings_sanitize before they are used. The packed block
   is a fixed header, then the pins, then the text, and unpacking checks the header and the total
   size before it copies the pins. */
static const char *const sampler_names[MV_SAMPLER_COUNT] = {"nearest", "linear", "cubic",
                                                            "nohalo", "lohalo"};
static const char *const sampler_labels[MV_SAMPLER_COUNT] = {"Nearest", "Linear", "Cubic",
                                                             "NoHalo", "LoHalo"};

/* Null for an index out of range, which mv_settings_sanitize and mv_params_text use as their test
   for a valid sampler. */
const char *mv_sampler_name(int32_t sampler) {
  return sampler >= 0 && sampler < MV_SAMPLER_COUNT ? sampler_names[sampler] : NULL;
}

const char *mv_sampler_label(int32_t sampler) {
  return sampler >= 0 && sampler < MV_SAMPLER_COUNT ? sampler_labels[sampler] : NULL;
}

void mv_settings_default(MvSettings *settings) {
  settings->cols = 15;
  settings->rows = 15;
  settings->pin_edge = 0;
  settings->sampler = MV_SAMPLER_CUBIC;
  settings->show_lattice = 1;
  settings->allow_folds = 0;
  settings->point_pins = 1;
}

/* Fold-free solving is tied to point pins: with point_pins 0 the result is 0 whatever allow_folds
   says. */
int32_t mv_settings_fold_free(const MvSettings *settings) {
  return settings->point_pins && !settings->allow_folds;
}

static int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Brings each field into its range instead of refusing the settings: 0 columns become 1, a flag of
   7 becomes 1, and an unknown sampler becomes cubic. */
void mv_settings_sanitize(MvSettings *settings) {
  settings->cols = clamp_i32(settings->cols, 1, MV_MAX_CELLS);
  settings->rows = clamp_i32(settings->rows, 1, MV_MAX_CELLS);
  settings->pin_edge = settings->pin_edge != 0;
  settings->show_lattice = settings->show_lattice != 0;
  settings->allow_folds = settings->allow_folds != 0;
  settings->point_pins = settings->point_pins != 0;
  if (!mv_sampler_name(settings->sampler)) settings->sampler = MV_SAMPLER_CUBIC;
}

void mv_settings_lattice(const MvSettings *settings, const MvRect *rect, MvLattice *lattice) {
  lattice->x0 = (float)rect->x;
  lattice->y0 = (float)rect->y;
  lattice->width = (float)rect->width;
  lattice->height = (float)rect->height;
  lattice->cols = settings->cols;
  lattice->rows = settings->rows;
}

/* ", "key": [v, v, ...]" with each float in 9 significant digits. */
static void append_floats(GString *s, const char *key, const float *v, int32_t n,
                          int32_t stride) {
  /* The leading comma means that the object must already hold a member when this is called. */
  g_string_append_printf(s, ", \"%s\": [", key);
  for (int32_t i = 0; i < n; ++i) {
    char num[G_ASCII_DTOSTR_BUF_SIZE];
    g_string_append(s, i ? ", " : "");
    /* g_ascii_formatd writes a decimal point in any locale, where printf could write a comma and
       break the JSON. With a stride above 1, v[i * stride] picks the same field from successive
       structs. */
    g_string_append(s, g_ascii_formatd(num, sizeof num, "%.9g", (double)v[(gsize)i * stride]));
  }
  g_string_append_c(s, ']');
}

static void append_pins(GString *s, const MvPinModel *model) {
  /* The extra element keeps the request above zero bytes when there are no pins. */
  float *flat = g_new(float, 4 * (gsize)model->npins + 1);
  for (int32_t j = 0; j < model->npins; ++j) {
    flat[4 * j + 0] = model->pins[j].x;
    flat[4 * j + 1] = model->pins[j].y;
    flat[4 * j + 2] = model->pins[j].dx;
    flat[4 * j + 3] = model->pins[j].dy;
  }
  append_floats(s, "pins_flat", flat, 4 * model->npins, 1);
  g_free(flat);
  /* The step from one pin's rot to the next, counted in floats; it holds only while the size of
     MvPin is a whole number of floats. */
  const int stride = (int)(sizeof(MvPin) / sizeof(float));
  /* Without pins the text still has an empty pins_flat, but no pin_rot or pin_scale. */
  if (model->npins == 0) return;
  append_floats(s, "pin_rot", &model->pins[0].rot, model->npins, stride);
  append_floats(s, "pin_scale", &model->pins[0].scale, model->npins, stride);
}

char *mv_params_text(const MvSettings *settings, const MvRect *rect, gboolean with_origin,
                     const MvPinModel *model, const float *verts, int32_t nverts) {
  GString *s = g_string_new(NULL);
  g_string_printf(s, "{\"cols\": %d, \"rows\": %d, \"pin_edge\": %d, \"sampler\": \"%s\"",
                  settings->cols, settings->rows, settings->pin_edge ? 1 : 0,
                  mv_sampler_name(settings->sampler) ? mv_sampler_name(settings->sampler)
                                                     : "nearest");
  /* Without point pins both keys are left out, not written as 0. */
  if (settings->point_pins)
    g_string_append_printf(s, ", \"point_pins\": 1, \"fold_free\": %d",
                           mv_settings_fold_free(settings) ? 1 : 0);
  if (with_origin) g_string_append_printf(s, ", \"orig_x\": %d, \"orig_y\": %d", rect->x, rect->y);
  g_string_append_printf(s, ", \"orig_width\": %d, \"orig_height\": %d", rect->width,
                         rect->height);
  append_pins(s, model);
  /* Two floats per vertex, x then y; with null verts the text carries only the pins, and the
     operation solves them itself. */
  if (verts) append_floats(s, "verts_flat", verts, 2 * nverts, 1);
  g_string_append_c(s, '}');
  return g_string_free(s, FALSE);
}

void mv_pin_text_to_dialog(const mv_pin_text *text, MvSettings *settings, MvRect *rect,
                           MvPinModel *model) {
  settings->cols = text->cols;
  settings->rows = text->rows;
  settings->pin_edge = text->pin_edge;
  settings->sampler = text->sampler;
  /* The dialog keeps the opposite sense: fold_free 0 in the text becomes allow_folds 1. point_pins
     is not taken from the text and keeps the value the caller set. */
  settings->allow_folds = !text->fold_free;
  mv_settings_sanitize(settings);
  rect->x = text->orig_x;
  rect->y = text->orig_y;
  rect->width = text->orig_width;
  rect->height = text->orig_height;
  mv_pin_model_clear(model);
  /* Pins beyond MV_MAX_PINS are dropped, since the model's array has no room for them. */
  const int32_t n = text->npins < MV_MAX_PINS ? text->npins : MV_MAX_PINS;
  for (int32_t j = 0; j < n; ++j) {
    MvPin *p = &model->pins[j];
    p->x = text->pins[j].x;
    p->y = text->pins[j].y;
    p->dx = text->pins[j].dx;
    p->dy = text->pins[j].dy;
    p->rot = text->pins[j].rot;
    p->scale = text->pins[j].scale;
  }
  model->npins = n;
}

/* ---- the last run ------------------------------------------------------ */

enum { LAST_RUN_MAGIC = 0x6d765057, LAST_RUN_VERSION = 2 };

/* Stored as raw bytes, as are the pins behind it. A changed layout of MvSettings, MvRect or MvPin
   therefore needs a new LAST_RUN_VERSION, or an old block of fitting size would be read wrongly. */
typedef struct {
  guint32 magic, version;
  MvSettings settings;
  MvRect rect;
  int32_t npins;
  int32_t has_text;
  guint32 text_len; /* bytes of text behind the pins, without a terminator */
} LastRunHeader;

guint8 *mv_last_run_pack(const MvLastRun *run, gsize *size) {
  LastRunHeader h;
  memset(&h, 0, sizeof h);
  h.magic = LAST_RUN_MAGIC;
  h.version = LAST_RUN_VERSION;
  h.settings = run->settings;
  h.rect = run->rect;
  h.npins = run->model.npins;
  /* Tells a null text from an empty one, as both have text_len 0. */
  h.has_text = run->text != NULL;
  h.text_len = run->text ? (guint32)strlen(run->text) : 0;
  const gsize pins_size = sizeof(MvPin) * (gsize)h.npins;
  *size = sizeof h + pins_size + h.text_len;
  guint8 *block = g_malloc(*size);
  memcpy(block, &h, sizeof h);
  memcpy(block + sizeof h, run->model.pins, pins_size);
  if (h.text_len) memcpy(block + sizeof h + pins_size, run->text, h.text_len);
  return block;
}

/* The test !(scale > 0) refuses zero, negative numbers and NaN, since any comparison with NaN is
   false; infinity passes it and needs isfinite. */
static gboolean pins_finite(const MvPin *pins, int32_t n) {
  for (int32_t j = 0; j < n; ++j)
    if (!isfinite(pins[j].x) || !isfinite(pins[j].y) || !isfinite(pins[j].dx) ||
        !isfinite(pins[j].dy) || !isfinite(pins[j].rot) || !(pins[j].scale > 0.0f) ||
        !isfinite(pins[j].scale))
      return FALSE;
  return TRUE;
}

/* Clears out without freeing a text it may hold, so pass one that owns nothing. On failure out is
   left empty with no pin selected. */
gboolean mv_last_run_unpack(const guint8 *data, gsize size, MvLastRun *out) {
  memset(out, 0, sizeof *out);
  out->model.selected = -1;
  LastRunHeader h;
  if (!data || size < sizeof h) return FALSE;
  /* Copied instead of cast, because data need not be aligned for the struct. */
  memcpy(&h, data, sizeof h);
  if (h.magic != LAST_RUN_MAGIC || h.version != LAST_RUN_VERSION) return FALSE;
  /* Checked before the count is used as a size, so that pins_size can be neither negative nor
     larger than the model's array. */
  if (h.npins < 0 || h.npins > MV_MAX_PINS) return FALSE;
  const gsize pins_size = sizeof(MvPin) * (gsize)h.npins;
  /* The size must match exactly: 2 pins and 10 bytes of text need sizeof h + 2 * sizeof(MvPin) +
     10, and one byte more or less is refused. */
  if (size != sizeof h + pins_size + h.text_len || (!h.has_text && h.text_len)) return FALSE;
  memcpy(out->model.pins, data + sizeof h, pins_size);
  /* The pins are already in out at this point, so a refusal has to wipe them again. */
  if (!pins_finite(out->model.pins, h.npins) || h.rect.width < 1 || h.rect.height < 1) {
    memset(out, 0, sizeof *out);
    out->model.selected = -1;
    return FALSE;
  }
  out->settings = h.settings;
  mv_settings_sanitize(&out->settings);
  out->rect = h.rect;
  out->model.npins = h.npins;
  /* The block holds no terminator; g_strndup adds one. Without has_text, text stays null from the
     memset. */
  if (h.has_text) out->text = g_strndup((const char *)data + sizeof h + pins_size, h.text_len);
  return TRUE;
}
