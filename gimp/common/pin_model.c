/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* pin_model.c: adding, finding, moving and removing pins on the lattice. */
#include "pin_model.h"

#include <math.h>
#include <string.h>

/* Maps points between the resting lattice and its deformed vertices, and edits the fixed array of
   pins placed on the picture. Vertices are numbered row by row, and the lookups rest on the
   positions that mv_lattice_rest computes. Carrying takes a picture point to where it is drawn and
   grabbing goes back; hit tests use carrying, so pins are found where they are shown. Pins fill
   indices 0 to npins - 1 without gaps, and selected is -1 or one of these. A model needs
   mv_pin_model_clear before its first use, since zeroed memory would select pin 0 of none. */
int32_t mv_lattice_vertex_count(const MvLattice *lattice) {
  return (lattice->cols + 1) * (lattice->rows + 1);
}

/* Same arithmetic as the solver's rest lattice: c * width / cols. */
void mv_lattice_rest(const MvLattice *lattice, int32_t k, float *x, float *y) {
  const int32_t c = k % (lattice->cols + 1), r = k / (lattice->cols + 1);
  *x = lattice->x0 + ((float)c * lattice->width) / (float)lattice->cols;
  *y = lattice->y0 + ((float)r * lattice->height) / (float)lattice->rows;
}

/* Rounds to the closest vertex index on one axis, halves upward: with origin 0, extent 100 and 4
   cells, 37 gives t = 1.48 and index 1, while 37.5 gives 1.5 and index 2. */
static int32_t nearest_step(float v, float origin, float extent, int32_t cells) {
  if (!(extent > 0.0f)) return 0;
  const double t = ((double)v - origin) * cells / extent;
  if (!(t > 0.0)) return 0; /* also NaN */
  /* Limiting t before the cast matters, because converting a double beyond the int32_t range is
     undefined. */
  if (t >= cells) return cells;
  return (int32_t)floor(t + 0.5);
}

/* The lattice is parallel to the axes, so the nearest column and row can be found separately. With
   4 columns, c = 2 and r = 1 give vertex 1 * 5 + 2 = 7. */
int32_t mv_lattice_nearest(const MvLattice *lattice, float x, float y) {
  const int32_t c = nearest_step(x, lattice->x0, lattice->width, lattice->cols);
  const int32_t r = nearest_step(y, lattice->y0, lattice->height, lattice->rows);
  return r * (lattice->cols + 1) + c;
}

int32_t mv_nearest_point(const float *xy, int32_t n, float x, float y) {
  int32_t best = -1;
  double best_d = INFINITY;
  for (int32_t k = 0; k < n; ++k) {
    const double ex = (double)xy[2 * k] - x, ey = (double)xy[2 * k + 1] - y;
    const double d = ex * ex + ey * ey;
    /* Ties keep the lower index. A NaN distance fails the comparison, so such a point is passed
       over, and -1 also comes back when no distance is finite. */
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

int mv_lattice_equal(const MvLattice *a, const MvLattice *b) {
  return a->x0 == b->x0 && a->y0 == b->y0 && a->width == b->width &&
         a->height == b->height && a->cols == b->cols && a->rows == b->rows;
}

/* ---- the rest triangle of a picture point ------------------------------- */

/* The solver's point pin clamps into the rectangle, NaN to its first edge. */
static float clamp_into(float v, float origin, float extent) {
  /* Sorting the ends keeps the range valid for a negative extent: origin 10 and extent -4 give 6
     to 10. */
  const float a = origin, b = origin + extent;
  const float lo = a < b ? a : b, hi = a < b ? b : a;
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

/* floorf((v - first) / (second - first)) in float32, in 0 ... cells - 1. */
static int32_t cell_of(float v, float first, float second, int32_t cells) {
  const float f = floorf((v - first) / (second - first));
  if (!(f > 0.0f)) return 0;
  /* A point on the far edge belongs to the last cell: with 4 cells of 25, v = 100 gives f = 4,
     which becomes cell 3. */
  return f >= (float)(cells - 1) ? cells - 1 : (int32_t)f;
}

typedef struct {
  int32_t k[3];  /* vertex indices P0, P1, P2 */
  double b[3];   /* barycentric weights */
} RestTriangle;

/* Barycentric weights of (x, y) in the triangle of rest points p (float64,
 * each operation rounded alone; a triangle without area gives 1, 0, 0). */
static void barycentric(const double p[3][2], double x, double y, double b[3]) {
  const double sx = p[1][0] - p[0][0], sy = p[1][1] - p[0][1];
  const double tx = p[2][0] - p[0][0], ty = p[2][1] - p[0][1];
  const double ux = x - p[0][0], uy = y - p[0][1];
  /* d is twice the signed area, and its sign cancels in the divisions, so either winding works.
     For (0,0), (10,0), (0,10) and the point (2,3), d = 100 and the weights are 0.5, 0.2, 0.3. */
  const double d = sx * ty - sy * tx;
  if (d == 0.0 || !isfinite(d)) {
    b[0] = 1.0;
    b[1] = b[2] = 0.0;
    return;
  }
  b[1] = (ux * ty - uy * tx) / d;
  b[2] = (sx * uy - sy * ux) / d;
  b[0] = (1.0 - b[1]) - b[2];
}

static void rest_points(const MvLattice *lattice, const int32_t k[3], double p[3][2]) {
  for (int i = 0; i < 3; ++i) {
    float x, y;
    mv_lattice_rest(lattice, k[i], &x, &y);
    p[i][0] = x;
    p[i][1] = y;
  }
}

static RestTriangle rest_triangle(const MvLattice *lattice, float x, float y) {
  x = clamp_into(x, lattice->x0, lattice->width);
  y = clamp_into(y, lattice->y0, lattice->height);
  const int32_t stride = lattice->cols + 1;
  float x0, y0, x1, y1;
  mv_lattice_rest(lattice, 0, &x0, &y0);
  /* Vertex 1 + stride lies one column and one row from vertex 0, so this one call gives the cell
     step on both axes. */
  mv_lattice_rest(lattice, 1 + stride, &x1, &y1);
  const int32_t c = cell_of(x, x0, x1, lattice->cols), r = cell_of(y, y0, y1, lattice->rows);
  const int32_t tl = r * stride + c, tr = tl + 1, bl = tl + stride, br = bl + 1;
  float tlx, tly, trx, try_, blx, bly;
  mv_lattice_rest(lattice, tl, &tlx, &tly);
  mv_lattice_rest(lattice, tr, &trx, &try_);
  mv_lattice_rest(lattice, bl, &blx, &bly);
  const double s = ((double)x - tlx) / ((double)trx - tlx);
  const double t = ((double)y - tly) / ((double)bly - tly);
  RestTriangle tri = {{tr, br, bl}, {0, 0, 0}};
  /* The cell is split from top right to bottom left, and points on that diagonal go to the top
     left triangle: s = t = 0.5 picks it, s = 0.7 with t = 0.6 does not. A NaN sum keeps the other
     triangle. */
  if (s + t <= 1.0) {
    tri.k[0] = tl;
    tri.k[1] = tr;
    tri.k[2] = bl;
  }
  double p[3][2];
  rest_points(lattice, tri.k, p);
  barycentric(p, x, y, tri.b);
  return tri;
}

void mv_lattice_carry(const MvLattice *lattice, const float *verts, float x, float y, double *px,
                      double *py) {
  const RestTriangle tri = rest_triangle(lattice, x, y);
  *px = 0.0;
  *py = 0.0;
  for (int i = 0; i < 3; ++i) {
    *px += tri.b[i] * verts[2 * tri.k[i]];
    *py += tri.b[i] * verts[2 * tri.k[i] + 1];
  }
}

/* Whether the deformed triangle k, with area, holds (px, py); its weights
 * in b. */
static int holds(const float *verts, const int32_t k[3], double px, double py, double b[3]) {
  double p[3][2];
  for (int i = 0; i < 3; ++i) {
    p[i][0] = verts[2 * k[i]];
    p[i][1] = verts[2 * k[i] + 1];
  }
  const double d =
      (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
  /* This test must come before barycentric, whose fallback weights 1, 0, 0 for a triangle without
     area would pass as inside. */
  if (d == 0.0 || !isfinite(d)) return 0;
  barycentric(p, px, py, b);
  /* The small tolerance keeps rounding from losing a point on an edge shared by two triangles. */
  const double eps = -1e-9;
  return b[0] >= eps && b[1] >= eps && b[2] >= eps;
}

int mv_lattice_grab(const MvLattice *lattice, const float *verts, double px, double py, float *x,
                    float *y) {
  const int32_t stride = lattice->cols + 1;
  for (int32_t r = 0; r < lattice->rows; ++r)
    for (int32_t c = 0; c < lattice->cols; ++c) {
      const int32_t tl = r * stride + c;
      /* The split must match rest_triangle, or a grabbed point would be carried back through a
         different triangle. Where the lattice folds over itself several triangles can hold the
         point, and the first in this order wins. */
      const int32_t tris[2][3] = {{tl, tl + 1, tl + stride},
                                  {tl + 1, tl + stride + 1, tl + stride}};
      for (int i = 0; i < 2; ++i) {
        double b[3], p[3][2];
        if (!holds(verts, tris[i], px, py, b)) continue;
        rest_points(lattice, tris[i], p);
        *x = (float)(b[0] * p[0][0] + b[1] * p[1][0] + b[2] * p[2][0]);
        *y = (float)(b[0] * p[0][1] + b[1] * p[1][1] + b[2] * p[2][1]);
        return 1;
      }
    }
  return 0;
}

/* ---- the pins ------------------------------------------------------------ */

void mv_pin_model_clear(MvPinModel *model) {
  model->npins = 0;
  model->selected = -1;
}

/* Compares by nearest vertex, so a pin grabbing a point between vertices counts for the one it is
   closest to. */
static int32_t pin_on_vertex(const MvPinModel *model, const MvLattice *lattice, int32_t k) {
  for (int32_t j = 0; j < model->npins; ++j)
    if (mv_lattice_nearest(lattice, model->pins[j].x, model->pins[j].y) == k) return j;
  return -1;
}

int32_t mv_pin_model_add(MvPinModel *model, const MvLattice *lattice, int32_t k, float dx,
                         float dy) {
  if (k < 0 || k >= mv_lattice_vertex_count(lattice)) return -1;
  const int32_t existing = pin_on_vertex(model, lattice, k);
  if (existing >= 0) {
    model->selected = existing;
    return existing;
  }
  /* Checked after the search for an existing pin, so a full model can still select a pin already
     on the vertex. */
  if (model->npins >= MV_MAX_PINS) return -1;
  MvPin *pin = &model->pins[model->npins];
  mv_lattice_rest(lattice, k, &pin->x, &pin->y);
  pin->dx = dx;
  pin->dy = dy;
  pin->rot = 0.0f;
  pin->scale = 1.0f;
  model->selected = model->npins++;
  return model->selected;
}

/* Unlike mv_pin_model_add, this does not look for a pin already there, so several pins may grab
   the same point. */
int32_t mv_pin_model_add_at(MvPinModel *model, float x, float y, float dx, float dy) {
  if (model->npins >= MV_MAX_PINS || !isfinite(x) || !isfinite(y) || !isfinite(dx) ||
      !isfinite(dy))
    return -1;
  const MvPin pin = {x, y, dx, dy, 0.0f, 1.0f};
  model->pins[model->npins] = pin;
  model->selected = model->npins++;
  return model->selected;
}

void mv_pin_shown(const MvLattice *lattice, const float *verts, const MvPin *pin, double *px,
                  double *py) {
  /* With verts the pin's own dx and dy play no part; without them the lattice is not read. */
  if (verts) {
    mv_lattice_carry(lattice, verts, pin->x, pin->y, px, py);
  } else {
    *px = (double)pin->x + pin->dx;
    *py = (double)pin->y + pin->dy;
  }
}

int32_t mv_pin_model_hit(const MvPinModel *model, const MvLattice *lattice, const float *verts,
                         float px, float py, float radius) {
  int32_t best = -1;
  double best_d = (double)radius * radius;
  for (int32_t j = 0; j < model->npins; ++j) {
    double sx, sy;
    mv_pin_shown(lattice, verts, &model->pins[j], &sx, &sy);
    const double ex = sx - px, ey = sy - py;
    const double d = ex * ex + ey * ey;
    /* A pin exactly at the radius counts, and among equally near pins the later one is taken. */
    if (d <= best_d) {
      best_d = d;
      best = j;
    }
  }
  return best;
}

void mv_pin_model_move_to(MvPinModel *model, int32_t j, float px, float py) {
  if (j < 0 || j >= model->npins) return;
  /* The grab point stays fixed and only the move changes: a pin grabbing (10, 10) sent to (14, 7)
     gets the move (4, -3). */
  model->pins[j].dx = px - model->pins[j].x;
  model->pins[j].dy = py - model->pins[j].y;
}

void mv_pin_model_remove(MvPinModel *model, int32_t j) {
  if (j < 0 || j >= model->npins) return;
  memmove(&model->pins[j], &model->pins[j + 1], sizeof(MvPin) * (size_t)(model->npins - j - 1));
  --model->npins;
  /* Pins after j have shifted down by one, so a selection behind it shifts too: removing pin 1
     turns selection 3 into 2. */
  if (model->selected == j)
    model->selected = -1;
  else if (model->selected > j)
    --model->selected;
}

void mv_pin_model_select(MvPinModel *model, int32_t j) {
  model->selected = (j >= 0 && j < model->npins) ? j : -1;
}

void mv_pin_model_set_rot_scale(MvPinModel *model, float rot, float scale) {
  /* Both values are refused together, so a bad scale also leaves the old turn in place. */
  if (model->selected < 0 || !(scale > 0.0f) || !isfinite(rot) || !isfinite(scale)) return;
  model->pins[model->selected].rot = rot;
  model->pins[model->selected].scale = scale;
}

void mv_pin_model_snap(MvPinModel *model, const MvLattice *lattice) {
  /* The first pass records every pin's vertex, so the second can find duplicates by index rather
     than by comparing floats. */
  int32_t vertex[MV_MAX_PINS];
  for (int32_t j = 0; j < model->npins; ++j) {
    MvPin *pin = &model->pins[j];
    vertex[j] = mv_lattice_nearest(lattice, pin->x, pin->y);
    mv_lattice_rest(lattice, vertex[j], &pin->x, &pin->y);
  }
  /* Keep the last pin of each vertex, in order. */
  int32_t kept = 0, selected = -1;
  for (int32_t j = 0; j < model->npins; ++j) {
    int later = 0;
    for (int32_t i = j + 1; i < model->npins && !later; ++i) later = vertex[i] == vertex[j];
    if (later) continue;
    if (j == model->selected) selected = kept;
    /* kept never exceeds j, so packing in place overwrites no pin still to be read. Pins on
       vertices 7, 3, 7 keep the last two as 0 and 1; selection 2 becomes 1, while selection 0 is
       cleared. */
    model->pins[kept++] = model->pins[j];
  }
  model->npins = kept;
  model->selected = selected;
}

/* The comparison with zero is exact, so even a tiny move stops a pin from merely holding; the
   dialog zeroes moves below HOLD_MOVE for this. */
int mv_pin_holds(const MvPin *pin) {
  return pin->dx == 0.0f && pin->dy == 0.0f && !mv_pin_is_soft(pin);
}

int mv_pin_is_soft(const MvPin *pin) { return pin->rot != 0.0f || pin->scale != 1.0f; }
