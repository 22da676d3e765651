/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* arap_grid.h: the as-rigid-as-possible lattice solver of the morvane module.
 *
 * A grid is a regular lattice of cols x rows quad cells over a rectangle.
 * Hard pins drag the vertex nearest to a grab point; soft pins also turn and
 * scale the neighbourhood around it. arap_grid_solve() moves every other
 * vertex so that each cell stays as close to a rigid motion as it can.
 *
 * Vertices are stored row by row: vertex (column c, row r) has index
 * r * (cols + 1) + c and rests at (x0 + c * width / cols,
 * y0 + r * height / rows). Cell data (weights) follow cell order r * cols + c.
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
 * A drag: on every motion event call arap_grid_reset_pins(), add every pin
 * again with its new move, and solve warm (last argument 1) from the
 * previous result, which needs few iterations. No pin can be removed on its
 * own, and a soft pin cannot be changed once added.
 *
 * The operation's own solve. custom:morvane, given pins and no finished
 * positions, solves exactly this, cold:
 *     g = arap_grid_new(0, 0, orig_width, orig_height, cols, rows);
 *     arap_grid_set_cell_weights(g, mask, cols * rows);   // mask_flat, if any
 *     arap_grid_set_pin_edge(g, pin_edge);
 *     for each pin j, in order:
 *         soft (rotate_on, and pin_rot[j] != 0 or pin_scale[j] != 1):
 *             arap_grid_add_pin_sim(g, x, y, dx, dy, pin_rot[j], pin_scale[j]);
 *         else
 *             arap_grid_add_pin(g, x, y, dx, dy);
 *     arap_grid_solve(g, 30, 150, 0.05f, 0);
 * A host that does the same gets the operation's positions bit for bit, and
 * can hand them over (verts_flat, or mv_write_vertex_file in morvane.h).
 *
 * The factorisation. Each solve's global step uses a Cholesky factor of a
 * banded matrix built from the cell weights, the border flag, the soft pins
 * and the set of hard-pinned vertices. The next solve (one with pins or the border held) after
 * any of these builds a new factor:
 *   - arap_grid_set_cell_weights() with the right count (even unchanged
 *     weights),
 *   - arap_grid_set_pin_edge() with another value,
 *   - every arap_grid_add_pin_sim() that adds a soft pin, and another number
 *     of soft pins after a reset (so a drag with soft pins factorises on
 *     every motion event),
 *   - a set of hard-pinned vertices other than the one factorised (a pin on
 *     a new vertex, or fewer pinned vertices after a reset).
 * Retargeting hard pins keeps the factor: a pin on an already pinned vertex,
 * or a reset followed by hard pins on the same vertices (with no soft pins
 * before or after).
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

/* Removes all hard and soft pins; storage, weights and border flag stay.
 * The start of every motion event of a drag: reset, then add every pin. */
ARAP_API void arap_grid_reset_pins(arap_grid *grid);

/* Adds a hard pin: the vertex nearest to (x, y) (points outside the lattice
 * snap to its border) is to move by (dx, dy), so it lands at its own rest
 * position plus (dx, dy), not at (x + dx, y + dy) unless (x, y) is a vertex.
 * A second pin on the same vertex replaces the first one's target.
 *
 * A hard pin is a weight of 1000 on its vertex, not a constraint: the cells'
 * stiffness and a weight of 0.01 that draws every vertex to its rest
 * position pull it back, so it stops short of its target, by an amount that
 * grows with the move and the stiffness. Measured for one pin in the middle
 * of the lattice, 30 iterations, tolerance 0.05: 12 x 8 cells over
 * 320 x 240, a move of 30 px: 0.029 px short (0.14 px with the border held);
 * 256 x 256 cells over 1024 x 1024: 0.11 px short for 30 px, 0.39 px for
 * 100 px, 0.82 px for 30 px with every cell weight 10. */
ARAP_API void arap_grid_add_pin(arap_grid *grid, float x, float y, float dx,
                                float dy);

/* Adds a soft pin at (x, y) that moves its neighbourhood by (dx, dy), turns
 * it by rot radians (+x towards +y) and scales it by scale: a vertex resting
 * at p is drawn towards (x + dx, y + dy) + scale * R(rot) * (p - (x, y)).
 * Its reach is three times the geometric mean of the rest cell's sides, at
 * least 24 pixels: a total weight of 1000 is shared by the vertices within
 * that distance of (x, y) (hard-pinned ones excepted), in proportion to
 * (1 - d^2 / reach^2)^2, and no vertex takes more than 1000 from all soft
 * pins together. With rot == 0 and scale == 1 it is exactly
 * arap_grid_add_pin(). */
ARAP_API void arap_grid_add_pin_sim(arap_grid *grid, float x, float y, float dx,
                                    float dy, float rot, float scale);

/* Solves the deformation: at most max_iters iterations (values below 1 mean
 * 1), stopping once no vertex moves by tol pixels or more (x and y change
 * added). warm non-zero starts from the previous result instead of the rest
 * lattice. The third argument is unused: any value does (the operation
 * passes 150). The positions are then read with arap_grid_verts().
 *
 * Returns the number of accepted iterations. Without pins and with the
 * border free it returns 0 at once and the result is the rest lattice (also
 * when warm). An iteration whose step is not finite or moves a vertex by more
 * than 4 times the largest move the pins ask for plus 100 pixels is not
 * accepted and ends the solve; if the accepted positions are not finite as
 * float32, the result falls back to the rest lattice. So:
 *   - 0 means the rest lattice (no pins), or that the first step was refused
 *     (the starting lattice: rest when cold, the previous result when warm);
 *   - a count below max_iters means the solve converged or that a later step
 *     was refused; the count does not tell which;
 *   - max_iters means it stopped at the cap, or converged in the last
 *     iteration allowed;
 *   - a fall-back to rest is not visible in the count. */
ARAP_API int32_t arap_grid_solve(arap_grid *grid, int32_t max_iters,
                                 int32_t unused, float tol, int32_t warm);

#ifdef __cplusplus
}
#endif

#endif /* ARAP_GRID_H */
