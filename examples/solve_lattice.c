/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* solve_lattice.c: the solver's handle API from plain C.
 *
 * Creates a 4 x 3 lattice over a 400 x 300 image, holds its border, drags
 * the vertex nearest to the centre by (40, -20) pixels, solves, and prints
 * the deformed lattice row by row.
 */
#include <stdio.h>

#include "arap_grid.h"

int main(void) {
  arap_grid *grid = arap_grid_new(0.0f, 0.0f, 400.0f, 300.0f, 4, 3);
  if (!grid) return 1;
  arap_grid_set_pin_edge(grid, 1);
  arap_grid_add_pin(grid, 200.0f, 150.0f, 40.0f, -20.0f);
  const int iterations = arap_grid_solve(grid, 30, 0, 0.05f, 0);

  int32_t count = 0;
  const float *xy = arap_grid_verts(grid, &count);
  printf("solved in %d iterations; %d vertices (x, y), row by row:\n", iterations, count);
  for (int32_t v = 0; v < count; ++v)
    printf("(%7.2f, %7.2f)%s", xy[2 * v], xy[2 * v + 1], (v % 5 == 4) ? "\n" : " ");
  arap_grid_free(grid);
  return 0;
}
