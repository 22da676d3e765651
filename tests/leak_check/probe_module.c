// SPDX-License-Identifier: LGPL-3.0-or-later
// probe_module.c: the smallest GEGL module, loaded beside morvane.so by the
// leak check. Built twice: as it is, and with MORVANE_PLANT_LEAK, which loses
// one block from the module's registration, the way a module that leaks
// while GEGL loads it would.
#include <gegl.h>
#include <gegl-plugin.h>
#include <stdlib.h>
#include <string.h>

#if MORVANE_PLANT_LEAK
// The pointer goes through a volatile so that the compiler keeps the
// allocation; overwriting it leaves nothing that refers to the block.
static void *volatile planted;

__attribute__((noinline)) static void plant_leak(void) {
  planted = malloc(173);
  memset(planted, 0x5a, 173);
  planted = NULL;
}
#endif

static const GeglModuleInfo probe_info = {GEGL_MODULE_ABI_VERSION};

G_MODULE_EXPORT const GeglModuleInfo *gegl_module_query(GTypeModule *module) {
  (void)module;
  return &probe_info;
}

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule *module) {
  (void)module;
#if MORVANE_PLANT_LEAK
  plant_leak();
#endif
  return TRUE;
}
