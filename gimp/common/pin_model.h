/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* pin_model.h: the pins of the Pin Warp tool and the lattice they sit on.
 *
 * Plain C without GTK, so that the dialog's behaviour can be tested directly.
 * Coordinates are drawable pixels (level 0). A pin grabs the picture point
 * (x, y) of the undeformed picture, anywhere on the lattice (a point pin;
 * with a module older than point pins, the rest position of a lattice
 * vertex), and moves it by (dx, dy); it may also turn its neighbourhood by
 * rot radians and scale it by scale (a soft pin). A pin with dx = dy = 0 and
 * no turn or scale only holds its point in place. The grab point is a
 * position on the picture, not on the lattice: it stays where it is when
 * the lattice changes.
 */
#ifndef MV_PIN_MODEL_H
#define MV_PIN_MODEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The operation reads at most 256 pins (1024 values of pins_flat). */
#define MV_MAX_PINS 256
/* Cells across or down: the operation clamps cols and rows to 1 ... 256. */
#define MV_MAX_CELLS 256

typedef struct {
  float x, y;   /* grab point: a point of the undeformed picture */
  float dx, dy; /* move */
  float rot;    /* radians, +x towards +y */
  float scale;
} MvPin;

/* A regular lattice of cols x rows cells over (x0, y0, width, height). */
typedef struct {
  float x0, y0, width, height;
  int32_t cols, rows;
} MvLattice;

typedef struct {
  int32_t npins;
  int32_t selected; /* index of the selected pin, -1 for none */
  MvPin pins[MV_MAX_PINS];
} MvPinModel;

int32_t mv_lattice_vertex_count(const MvLattice *lattice);
/* Rest position of vertex k (row by row, cols + 1 per row). */
void mv_lattice_rest(const MvLattice *lattice, int32_t k, float *x, float *y);
/* The vertex whose rest position is nearest to (x, y); points outside the
 * lattice snap to its border, as the solver snaps a pin's grab point. */
int32_t mv_lattice_nearest(const MvLattice *lattice, float x, float y);
/* The index of the point in xy (n interleaved pairs) nearest to (x, y), -1
 * when n is 0. Used to pick a vertex of the deformed lattice. */
int32_t mv_nearest_point(const float *xy, int32_t n, float x, float y);
/* Non-zero when both lattices have the same rectangle and cell counts. */
int mv_lattice_equal(const MvLattice *a, const MvLattice *b);

/* Where the picture point (x, y) is drawn when the lattice's vertices are
 * at verts (2 per vertex): carried by its rest triangle, chosen and weighted
 * as the solver's point pin chooses and weights it (arap_grid.h: the point
 * clamped into the rectangle, its cell by floor, the renderer's triangle,
 * barycentric weights in float64 from the float32 rest positions). */
void mv_lattice_carry(const MvLattice *lattice, const float *verts, float x, float y, double *px,
                      double *py);

/* The picture point drawn at (px, py) when the vertices are at verts: the
 * rest point of the first deformed triangle (cells row by row, each cell's
 * (TL, TR, BL) then (TR, BR, BL)) that holds (px, py). Returns 0 and leaves
 * *x, *y alone when none holds it. */
int mv_lattice_grab(const MvLattice *lattice, const float *verts, double px, double py, float *x,
                    float *y);

void mv_pin_model_clear(MvPinModel *model);

/* Adds a hard pin on vertex k moved by (dx, dy) and selects it. A pin that
 * already grabs vertex k is selected instead (and not moved). Returns the
 * index of the selected pin, or -1 when the model is full or k is invalid. */
int32_t mv_pin_model_add(MvPinModel *model, const MvLattice *lattice, int32_t k, float dx,
                         float dy);

/* Adds a pin that grabs the picture point (x, y) and moves it by (dx, dy),
 * and selects it. Returns its index, or -1 when the model is full or a
 * value is not finite. */
int32_t mv_pin_model_add_at(MvPinModel *model, float x, float y, float dx, float dy);

/* Where pin is shown: its grab point carried by the lattice's vertices at
 * verts (mv_lattice_carry), or its target (x + dx, y + dy) when verts is
 * null. */
void mv_pin_shown(const MvLattice *lattice, const float *verts, const MvPin *pin, double *px,
                  double *py);

/* The pin shown nearest to (px, py) within radius (mv_pin_shown with
 * lattice and verts), or -1. */
int32_t mv_pin_model_hit(const MvPinModel *model, const MvLattice *lattice, const float *verts,
                         float px, float py, float radius);

/* Moves pin j so that its current position is (px, py). */
void mv_pin_model_move_to(MvPinModel *model, int32_t j, float px, float py);

/* Removes pin j; the others keep their order. The selection follows its pin
 * and is cleared when the selected pin goes. */
void mv_pin_model_remove(MvPinModel *model, int32_t j);

/* Selects pin j, or nothing for an index out of range. */
void mv_pin_model_select(MvPinModel *model, int32_t j);

/* Sets the turn and the scale of the selected pin; nothing when none is
 * selected. Scales not above 0 are refused. */
void mv_pin_model_set_rot_scale(MvPinModel *model, float rot, float scale);

/* For hard pins (a module without point pins), after the lattice changed
 * (cols, rows): moves each grab point to the
 * nearest vertex of the new lattice, keeping the pin's move, turn and scale
 * (a pin that holds still holds). When two pins land on one vertex, the
 * later one stays, as in the solver. The selection follows its pin when it
 * survives. */
void mv_pin_model_snap(MvPinModel *model, const MvLattice *lattice);

/* A pin that only holds its vertex: no move, no turn, no scale. */
int mv_pin_holds(const MvPin *pin);
/* A soft pin: turns or scales its neighbourhood. */
int mv_pin_is_soft(const MvPin *pin);

#ifdef __cplusplus
}
#endif

#endif /* MV_PIN_MODEL_H */
