/* arap_grid.h: the as-rigid-as-possible lattice solver of the morvane module.
 *
 * A grid is a regular lattice of cols x rows quad cells over a rectangle.
 * Hard pins drag the vertex nearest to a grab point; soft pins also turn and
 * scale the neighbourhood around it. arap_grid_solve() moves every other
 * vertex so that each cell stays as close to a rigid motion as it can.
 *
 * Vertices are stored row by row: vertex (column c, row r) has index
 * r * (cols + 1) + c. Cell data (weights) follow cell order r * cols + c.
 *
 * Typical use:
 *     arap_grid *g = arap_grid_new(0, 0, width, height, 16, 16);
 *     arap_grid_add_pin(g, grab_x, grab_y, move_x, move_y);
 *     arap_grid_solve(g, 30, 0, 0.05f, 0);
 *     int32_t n;
 *     const float *xy = arap_grid_verts(g, &n);   // n interleaved x, y pairs
 *     ...
 *     arap_grid_free(g);
 *
 * Every function accepts a null grid and then does nothing (or returns 0 or
 * null). No function reports errors; bad input is ignored or clamped. A grid
 * must be used by one thread at a time; distinct grids are independent.
 */
#ifndef ARAP_GRID_H
#define ARAP_GRID_H

#include <stdint.h>

#if defined(MORVANE_BUILDING_MODULE)
#define ARAP_API __attribute__((visibility("default")))
#else
#define ARAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct arap_grid arap_grid;

/* Creates a grid over the rectangle (x0, y0, width, height) with cols x rows
 * cells, at rest, all cell weights 1, border free, no pins. Returns null when
 * cols or rows is below 1, when the lattice is too large to index or allocate,
 * or when memory runs out. The caller owns the grid: release it with
 * arap_grid_free(). */
ARAP_API arap_grid *arap_grid_new(float x0, float y0, float width, float height,
                                  int32_t cols, int32_t rows);

/* Releases the grid and everything it holds, including the array returned by
 * arap_grid_verts(). Null is accepted. */
ARAP_API void arap_grid_free(arap_grid *grid);

/* Returns the grid's interleaved output positions (x, y per vertex, 2 * count
 * floats) and stores the vertex count in *count when count is not null. The
 * array belongs to the grid, keeps its address for the grid's life and holds
 * the rest lattice until the first solve, then the latest solve's result.
 * A null grid returns null and stores 0. */
ARAP_API const float *arap_grid_verts(const arap_grid *grid, int32_t *count);

/* Replaces every cell's stiffness weight when count equals cols * rows;
 * otherwise (or with a null pointer) does nothing. Weights not above 0.03,
 * negative ones and NaN become 0 (the cell exerts no stiffness). */
ARAP_API void arap_grid_set_cell_weights(arap_grid *grid, const float *weights,
                                         int32_t count);

/* Non-zero: every border vertex is held at its rest position by the solve. */
ARAP_API void arap_grid_set_pin_edge(arap_grid *grid, int32_t flag);

/* Removes all hard and soft pins; storage, weights and border flag stay. */
ARAP_API void arap_grid_reset_pins(arap_grid *grid);

/* Adds a hard pin: the vertex nearest to (x, y) (points outside the lattice
 * snap to its border) is to move by (dx, dy). A second pin on the same vertex
 * replaces the first one's target. */
ARAP_API void arap_grid_add_pin(arap_grid *grid, float x, float y, float dx,
                                float dy);

/* Adds a soft pin at (x, y) that moves its neighbourhood by (dx, dy), turns
 * it by rot radians (+x towards +y) and scales it by scale. With rot == 0 and
 * scale == 1 it is exactly arap_grid_add_pin(). */
ARAP_API void arap_grid_add_pin_sim(arap_grid *grid, float x, float y, float dx,
                                    float dy, float rot, float scale);

/* Solves the deformation: at most max_iters iterations (values below 1 mean
 * 1), stopping once no vertex moves by tol pixels or more (x and y change
 * added). warm non-zero starts from the previous result instead of the rest
 * lattice. The third argument is unused. Returns the number of accepted
 * iterations; the positions are then read with arap_grid_verts(). */
ARAP_API int32_t arap_grid_solve(arap_grid *grid, int32_t max_iters,
                                 int32_t unused, float tol, int32_t warm);

#ifdef __cplusplus
}
#endif

#endif /* ARAP_GRID_H */
