/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* arap_grid.h: the as-rigid-as-possible lattice solver of the morvane module.
 *
 * A grid is a regular lattice of cols x rows quad cells over a rectangle.
 * Hard pins drag the vertex nearest to a grab point; point pins drag the
 * picture point itself, wherever it lies in its cell; soft pins also turn
 * and scale the neighbourhood around it. arap_grid_solve() moves every other
 * vertex so that each cell stays as close to a rigid motion as it can, and
 * with arap_grid_set_fold_free() it never folds the lattice.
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
 *     arap_grid_set_fold_free(g, 1);                      // "fold_free": 1 only
 *     for each pin j, in order:
 *         soft (rotate_on, and pin_rot[j] != 0 or pin_scale[j] != 1):
 *             arap_grid_add_pin_sim(g, x, y, dx, dy, pin_rot[j], pin_scale[j]);
 *         else with "point_pins": 1
 *             arap_grid_add_point_pin(g, x, y, dx, dy);
 *         else
 *             arap_grid_add_pin(g, x, y, dx, dy);
 *     arap_grid_solve(g, 30, 150, 0.05f, 0);
 * (arap_grid_set_pin_edge and arap_grid_set_fold_free are called only when
 * their keys are set; calling them with 0 changes nothing either.)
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
 *     a new vertex, or fewer pinned vertices after a reset),
 *   - point pins at other grab points than the ones factorised (compared in
 *     order, after clamping), or another number of them.
 * Retargeting hard pins keeps the factor: a pin on an already pinned vertex,
 * or a reset followed by hard pins on the same vertices (with no soft pins
 * before or after). The same holds for point pins added again at the same
 * grab points with new moves: a drag keeps its factor.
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

/* Adds a point pin: the picture point at (x, y) is to move by (dx, dy), so
 * that it lands at (x + dx, y + dy), wherever it lies in its cell.
 *
 * Where it grabs. (x, y) is a continuous position in the lattice's
 * coordinates (for the operation, level-0 pixels: pixel (i, j)'s centre is
 * (i + 0.5, j + 0.5)). It is first clamped into the lattice rectangle (a
 * NaN coordinate becomes the rectangle's first edge). Its cell is
 *     column c = floorf((x - rest_x0) / (rest_x1 - rest_x0)), in float32,
 *     clamped to 0 .. cols - 1, and the row r likewise with the rest cell
 *     height (so a point on the far edge belongs to the last cell),
 * where rest_x0 and rest_x1 are the rest x of vertices 0 and 1. With TL, TR,
 * BL, BR its corners and, in float64 from the float32 rest positions,
 *     s = (x - rest_x[TL]) / (rest_x[TR] - rest_x[TL]),
 *     t = (y - rest_y[TL]) / (rest_y[BL] - rest_y[TL]),
 * its triangle is the renderer's (TL, TR, BL) when s + t <= 1, else
 * (TR, BR, BL). Its barycentric weights in that triangle (P0, P1, P2), all in
 * float64 from the float32 rest positions, each operation rounded alone:
 *     sx = P1.x - P0.x, sy = P1.y - P0.y, tx = P2.x - P0.x, ty = P2.y - P0.y,
 *     ux = x - P0.x, uy = y - P0.y, D = sx * ty - sy * tx,
 *     b1 = (ux * ty - uy * tx) / D, b2 = (sx * uy - sy * ux) / D,
 *     b0 = (1 - b1) - b2
 * (a triangle without area gives b0 = 1, b1 = b2 = 0). The target is
 * (x + dx, y + dy) in float32, from the clamped x and y.
 *
 * How it holds. The pin is not a vertex's weight but two terms: a weight of
 * 4000 that draws b0 P0 + b1 P1 + b2 P2 of the solved positions to the
 * target, and a hold on the picture around the point, the same in pixels on
 * every lattice: the vertices whose rest position lies within 64 of (x, y)
 * share a total weight of 1000 in proportion to (1 - d^2 / 64^2)^2 and are
 * drawn to their rest position plus (dx, dy). While a grid has point pins,
 * the weight that ties every vertex to its rest position is
 * 0.01 * 256 / vertex count (the total of a 15 x 15 lattice) instead of
 * 0.01, so a drag pulls the sheet alike on every lattice. Hard pins, soft
 * pins and the border act as before beside point pins.
 *
 * A second point pin at the same clamped grab point (bit for bit) replaces
 * the first one's move. Point pins are removed by arap_grid_reset_pins().
 * Adding them again at the same grab points in the same order, with new
 * moves, keeps the factor: a drag re-solves warm without factorising.
 *
 * Measured over 640 x 480 with the operation's call (30, 0.05, cold), one
 * pin at (320, 240), with the fold-free solve: the grabbed point lands
 * within 0.13 px of its target for a move of 64 or 160 px on lattices from
 * 8 x 6 to 64 x 48, border free or held (0.2 px for 160 px, border held, on
 * 8 x 6); with the border held and a move of 256 px, against the border's
 * pull, it gives way by 5 to 28 px. */
ARAP_API void arap_grid_add_point_pin(arap_grid *grid, float x, float y, float dx,
                                      float dy);

/* Non-zero: arap_grid_solve() never folds the lattice. After a solve with
 * the flag set, every triangle of the renderer's split (TL, TR, BL), then
 * (TR, BR, BL), has a doubled area
 *     D = (X1 - X0) * (Y2 - Y0) - (Y1 - Y0) * (X2 - X0),
 * computed in float64 from the float32 output exactly as the renderer's
 * triangle map computes it, of at least max(0.5, 0.01 * its rest D): every
 * triangle is drawn and none is inverted. This holds whatever the pins, soft
 * pins, cell weights and border ask; where they conflict, the pins give way.
 * It holds for cells of weight 0 too: a weight removes stiffness, not the
 * guarantee. A rest triangle whose D is itself below 0.5 (cells under half
 * a square pixel) keeps its rest D as its floor; a lattice whose rectangle
 * is mirrored (a negative width or height) keeps its rest orientation, so D
 * is taken with that sign. A free border that overlaps another part of the
 * lattice without inverting any triangle is not a fold: nothing prevents it.
 *
 * How. The solve minimises the plain solve's energy (each cell's distance
 * from its best rotation, and the pins', border's and rest's position terms)
 * plus, on every triangle, the barrier -(1 - u)^2 ln u for u in (0, 1), where
 * u runs from 0 at the triangle's floor to 1 halfway from the floor to its
 * rest area (0 beyond), weighted by the squared rest cell sides. Each
 * iteration takes the plain solve's local-global step with the barrier's
 * gradient added, using the same factor, then searches along it: the step
 * is cut where any triangle would lose more than half its margin above its
 * floor, starts at twice the share accepted in the previous iteration (at
 * most 1), and is halved up to 12 times until the energy does not grow and
 * every triangle of the rounded float32 positions keeps its floor.
 *
 * The call, with the flag set:
 *   - max_iters counts outer iterations: one step and its line search;
 *   - tol is compared with the unbounded step (the largest |dx| + |dy| of
 *     the local-global step before the search), not with the searched one;
 *     the searched step is still taken, then the solve stops;
 *   - a refused step (its solution not finite, no share of it accepted, or
 *     an accepted share that moves a vertex further than the divergence
 *     threshold) keeps the last accepted, fold-free positions and ends the
 *     solve;
 *   - a warm solve whose start has a triangle below its floor starts from
 *     rest instead;
 *   - the result counts accepted iterations, as without the flag.
 * Without pins and with the border free the result is the rest lattice, as
 * without the flag. Positions that a host hands to the operation (verts_flat
 * or a vertex file) are rendered as given: only the solve gives the
 * guarantee.
 *
 * Each iteration costs the plain iteration's two banded solves plus a few
 * passes over the cells and triangles for the barrier, the step bound and
 * the energy of each share tried; the factor is the plain solve's, so a
 * drag keeps it. Measured (bench/bench_solver.cpp, one pin at (320, 240)
 * moved 160 px over 640 x 480 with the border held, one run): a cold solve
 * on 32 x 24 takes 6.1 ms (30 iterations) against 1.26 ms for a hard pin
 * and the plain solve (4.8 x), and a warm drag step on 64 x 48 that moves
 * the pin 2 px takes 26 ms (22 iterations) against 2.3 ms (11 x). Zero
 * turns the flag off. */
ARAP_API void arap_grid_set_fold_free(arap_grid *grid, int32_t flag);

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
