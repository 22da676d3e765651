// SPDX-License-Identifier: LGPL-3.0-or-later
// leak_probe.c: starts GEGL with the modules GEGL_PATH names, checks that
// custom:morvane is among the operations, and stops GEGL again. In an
// AddressSanitizer build, LeakSanitizer looks for lost blocks at exit, with
// the suppressions the tests use for GEGL's own start-up.
#include <gegl.h>
#include <stdio.h>

int main(int argc, char **argv) {
  gegl_init(&argc, &argv);
  const gboolean found = gegl_has_operation("custom:morvane");
  gegl_exit();
  if (!found) {
    fprintf(stderr, "leak_probe: custom:morvane not found under GEGL_PATH=%s\n",
            g_getenv("GEGL_PATH"));
    return 2;
  }
  return 0;
}
