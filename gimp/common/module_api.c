/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* module_api.c: finds the module's functions in the copy GEGL loaded. */
#include "module_api.h"

#include <dlfcn.h>
#include <gegl.h>
#include <string.h>

/* The module's file (and DT_SONAME) name: a loaded object answers to it. */
#define MV_MODULE_NAME "morvane.so"

/* Fills a table of function pointers from the morvane module already in the process, then drives
   the solver through that table alone. Set-up asks GEGL for the operation before it looks for the
   loaded module. Required functions stop the loading at the first one missing, while the two newer
   ones are kept or dropped as a pair. A cold solve makes a grid, sets its flags, adds the pins,
   solves, and copies the positions out. */
static gboolean lookup(void *handle, const char *name, void **fn, char **error) {
  *fn = dlsym(handle, name);
  if (*fn) return TRUE;
  *error = g_strdup_printf("the morvane module has no function %s: it is older than this "
                           "plug-in; install both from the same build",
                           name);
  return FALSE;
}

gboolean mv_module_api_load(MvModuleApi *api, char **error) {
  memset(api, 0, sizeof *api);
  /* RTLD_NOLOAD: only the copy already in the process, never a second one.
   * The handle is kept on purpose so that the module stays mapped. */
  void *handle = dlopen(MV_MODULE_NAME, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    *error = g_strdup("GEGL did not load the morvane module (" MV_MODULE_NAME
                      "): install it with cmake --install");
    return FALSE;
  }
  /* Pairs each exported name with the address of its entry in api, so that lookup can store the
     pointer there. A function the tool cannot do without belongs in this table. */
  struct {
    const char *name;
    void **fn;
  } table[] = {
      {"arap_grid_new", (void **)&api->grid_new},
      {"arap_grid_free", (void **)&api->grid_free},
      {"arap_grid_verts", (void **)&api->grid_verts},
      {"arap_grid_set_pin_edge", (void **)&api->grid_set_pin_edge},
      {"arap_grid_reset_pins", (void **)&api->grid_reset_pins},
      {"arap_grid_add_pin", (void **)&api->grid_add_pin},
      {"arap_grid_add_pin_sim", (void **)&api->grid_add_pin_sim},
      {"arap_grid_solve", (void **)&api->grid_solve},
      {"mv_render_preview", (void **)&api->render_preview},
      {"mv_read_pin_text", (void **)&api->read_pin_text},
  };
  /* A failure part way leaves the earlier entries filled, so callers must go by the return value
     and not by single entries. */
  for (size_t i = 0; i < G_N_ELEMENTS(table); ++i)
    if (!lookup(handle, table[i].name, table[i].fn, error)) return FALSE;
  /* Newer than the rest: an older module lacks them, and the tool falls
   * back to hard pins and the plain solve. One without the other is taken
   * as neither, so that a text never asks for half of them. */
  api->grid_add_point_pin = dlsym(handle, "arap_grid_add_point_pin");
  api->grid_set_fold_free = dlsym(handle, "arap_grid_set_fold_free");
  if (!api->grid_add_point_pin || !api->grid_set_fold_free) mv_module_api_drop_point_pins(api);
  return TRUE;
}

/* Both entries go together because mv_module_api_set_pins tests only the first and
   mv_module_api_set_flags only the second; clearing one alone would mix the two modes. */
void mv_module_api_drop_point_pins(MvModuleApi *api) {
  api->grid_add_point_pin = NULL;
  api->grid_set_fold_free = NULL;
}

int mv_module_api_has_point_pins(const MvModuleApi *api) {
  return api->grid_add_point_pin != NULL && api->grid_set_fold_free != NULL;
}

const char *mv_module_api_fallback_note(const MvModuleApi *api) {
  if (mv_module_api_has_point_pins(api)) return NULL;
  return "Pin Warp: the installed morvane module is older than this plug-in. Pins grab the "
         "nearest lattice vertex instead of the point clicked, and the lattice may fold. "
         "Install the module and the plug-in from the same build.";
}

gboolean mv_module_api_set_up(MvModuleApi *api, char **error) {
  if (!gegl_has_operation("custom:morvane")) {
    /* mv_module_api_load, which otherwise clears the table, is not reached on this path. */
    memset(api, 0, sizeof *api);
    *error = g_strdup(
        "Pin Warp needs the GEGL operation custom:morvane, which GEGL does not find. Install "
        "the morvane module (cmake --install BUILD) into ~/.local/share/gegl-0.4/plug-ins or "
        "GEGL's own plug-in folder.");
    return FALSE;
  }
  return mv_module_api_load(api, error);
}

void mv_module_api_set_pins(const MvModuleApi *api, arap_grid *grid, const MvPinModel *model) {
  api->grid_reset_pins(grid);
  for (int32_t j = 0; j < model->npins; ++j) {
    const MvPin *p = &model->pins[j];
    /* Softness is tested first: a soft pin needs its rotation and scale passed on, which neither
       of the other two calls takes. */
    if (mv_pin_is_soft(p))
      api->grid_add_pin_sim(grid, p->x, p->y, p->dx, p->dy, p->rot, p->scale);
    else if (api->grid_add_point_pin)
      api->grid_add_point_pin(grid, p->x, p->y, p->dx, p->dy);
    else
      api->grid_add_pin(grid, p->x, p->y, p->dx, p->dy);
  }
}

void mv_module_api_set_flags(const MvModuleApi *api, arap_grid *grid, int32_t pin_edge,
                             int32_t fold_free) {
  /* The flags are only switched on: a zero does not clear a flag set earlier on the same grid. */
  if (pin_edge) api->grid_set_pin_edge(grid, 1);
  if (fold_free && api->grid_set_fold_free) api->grid_set_fold_free(grid, 1);
}

float *mv_module_api_solve_cold(const MvModuleApi *api, const MvLattice *lattice,
                                int32_t pin_edge, int32_t fold_free, const MvPinModel *model,
                                int32_t *nverts) {
  *nverts = 0;
  arap_grid *grid = api->grid_new(lattice->x0, lattice->y0, lattice->width, lattice->height,
                                  lattice->cols, lattice->rows);
  if (!grid) return NULL;
  mv_module_api_set_flags(api, grid, pin_edge, fold_free);
  mv_module_api_set_pins(api, grid, model);
  /* These arguments must stay the ones the operation solves with, or the positions handed over
     would differ from its own result. */
  api->grid_solve(grid, 30, 150, 0.05f, 0);
  int32_t n = 0;
  const float *xy = api->grid_verts(grid, &n);
  /* The positions are copied before the grid is freed. A 4 x 3 lattice has 5 * 4 = 20 vertices, so
     40 floats are copied. */
  float *out = n > 0 ? g_memdup2(xy, sizeof(float) * 2 * (gsize)n) : NULL;
  *nverts = out ? n : 0;
  api->grid_free(grid);
  return out;
}
