/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* module_api.h: the morvane module's public functions as the tool calls them.
 *
 * The plug-in does not link the module: it uses the copy that GEGL loaded
 * for custom:morvane (wherever GEGL found it), looked up by its name, so that
 * the solver that draws the preview is the one that renders. Tests fill the
 * table with the functions they link.
 */
#ifndef MV_MODULE_API_H
#define MV_MODULE_API_H

#include <glib.h>
#include <stdint.h>

#include "arap_grid.h"
#include "morvane.h"
#include "pin_model.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  arap_grid *(*grid_new)(float, float, float, float, int32_t, int32_t);
  void (*grid_free)(arap_grid *);
  const float *(*grid_verts)(const arap_grid *, int32_t *);
  void (*grid_set_pin_edge)(arap_grid *, int32_t);
  void (*grid_reset_pins)(arap_grid *);
  void (*grid_add_pin)(arap_grid *, float, float, float, float);
  void (*grid_add_pin_sim)(arap_grid *, float, float, float, float, float, float);
  int32_t (*grid_solve)(arap_grid *, int32_t, int32_t, float, int32_t);
  int32_t (*render_preview)(const unsigned char *, int32_t, int32_t, int32_t, unsigned char *,
                            int32_t, int32_t, int32_t, int32_t, int32_t, const float *, int32_t,
                            float, float, float, float);
  int32_t (*read_pin_text)(const char *, int32_t, int32_t, mv_pin_text *);
  /* Null with a module older than point pins and the fold-free solve (both
   * or neither): the tool then falls back to hard pins and the plain solve. */
  void (*grid_add_point_pin)(arap_grid *, float, float, float, float);
  void (*grid_set_fold_free)(arap_grid *, int32_t);
} MvModuleApi;

/* Fills api from the loaded module (GEGL must have loaded it: call after
 * gegl_init and gegl_has_operation ("custom:morvane")). The module then stays
 * loaded for the life of the process. On failure returns FALSE and sets
 * *error to a message for the user (free with g_free). A module without
 * arap_grid_add_point_pin or arap_grid_set_fold_free is not a failure: both
 * entries are left null (see mv_module_api_fallback_note). */
gboolean mv_module_api_load(MvModuleApi *api, char **error);

/* Checks that GEGL has custom:morvane, then fills api as mv_module_api_load
 * does; the message for the user on failure says how to install the
 * module. Call after gegl_init. */
gboolean mv_module_api_set_up(MvModuleApi *api, char **error);

/* Clears the entries of point pins and the fold-free solve: the table as
 * a module older than them fills it. */
void mv_module_api_drop_point_pins(MvModuleApi *api);

/* Non-zero when the module has point pins and the fold-free solve. */
int mv_module_api_has_point_pins(const MvModuleApi *api);

/* For the user, once per run, when the module lacks point pins and the
 * fold-free solve (what the tool does instead); null when it has them. */
const char *mv_module_api_fallback_note(const MvModuleApi *api);

/* Replaces the grid's pins by the model's in the model's order, as the
 * operation adds the pins of its text: soft pins with add_pin_sim, the
 * others with add_point_pin ("point_pins": 1), or with add_pin when the
 * module has no point pins. */
void mv_module_api_set_pins(const MvModuleApi *api, arap_grid *grid, const MvPinModel *model);

/* The solve's setup in the operation's order before the pins: the border
 * (pin_edge), then the fold-free flag (ignored when the module has none). */
void mv_module_api_set_flags(const MvModuleApi *api, arap_grid *grid, int32_t pin_edge,
                             int32_t fold_free);

/* Solves the model over the lattice exactly as custom:morvane solves the same
 * pins itself (30 iterations at most, tolerance 0.05, from rest, the
 * fold-free solve when fold_free is set) and returns the positions
 * (2 * *nverts floats, free with g_free), or null when the grid cannot be
 * made. */
float *mv_module_api_solve_cold(const MvModuleApi *api, const MvLattice *lattice,
                                int32_t pin_edge, int32_t fold_free, const MvPinModel *model,
                                int32_t *nverts);

#ifdef __cplusplus
}
#endif

#endif /* MV_MODULE_API_H */
