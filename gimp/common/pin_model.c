/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* pin_model.c: adding, finding, moving and removing pins on the lattice. */
#include "pin_model.h"

#include <math.h>
#include <string.h>

int32_t mv_lattice_vertex_count(const MvLattice *lattice) {
  return (lattice->cols + 1) * (lattice->rows + 1);
}

/* Same arithmetic as the solver's rest lattice: c * width / cols. */
void mv_lattice_rest(const MvLattice *lattice, int32_t k, float *x, float *y) {
  const int32_t c = k % (lattice->cols + 1), r = k / (lattice->cols + 1);
  *x = lattice->x0 + ((float)c * lattice->width) / (float)lattice->cols;
  *y = lattice->y0 + ((float)r * lattice->height) / (float)lattice->rows;
}

static int32_t nearest_step(float v, float origin, float extent, int32_t cells) {
  if (!(extent > 0.0f)) return 0;
  const double t = ((double)v - origin) * cells / extent;
  if (!(t > 0.0)) return 0; /* also NaN */
  if (t >= cells) return cells;
  return (int32_t)floor(t + 0.5);
}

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

void mv_pin_model_clear(MvPinModel *model) {
  model->npins = 0;
  model->selected = -1;
}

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

int32_t mv_pin_model_hit(const MvPinModel *model, float px, float py, float radius) {
  int32_t best = -1;
  double best_d = (double)radius * radius;
  for (int32_t j = 0; j < model->npins; ++j) {
    const MvPin *pin = &model->pins[j];
    const double ex = (double)pin->x + pin->dx - px, ey = (double)pin->y + pin->dy - py;
    const double d = ex * ex + ey * ey;
    if (d <= best_d) {
      best_d = d;
      best = j;
    }
  }
  return best;
}

void mv_pin_model_move_to(MvPinModel *model, int32_t j, float px, float py) {
  if (j < 0 || j >= model->npins) return;
  model->pins[j].dx = px - model->pins[j].x;
  model->pins[j].dy = py - model->pins[j].y;
}

void mv_pin_model_remove(MvPinModel *model, int32_t j) {
  if (j < 0 || j >= model->npins) return;
  memmove(&model->pins[j], &model->pins[j + 1], sizeof(MvPin) * (size_t)(model->npins - j - 1));
  --model->npins;
  if (model->selected == j)
    model->selected = -1;
  else if (model->selected > j)
    --model->selected;
}

void mv_pin_model_select(MvPinModel *model, int32_t j) {
  model->selected = (j >= 0 && j < model->npins) ? j : -1;
}

void mv_pin_model_set_rot_scale(MvPinModel *model, float rot, float scale) {
  if (model->selected < 0 || !(scale > 0.0f) || !isfinite(rot) || !isfinite(scale)) return;
  model->pins[model->selected].rot = rot;
  model->pins[model->selected].scale = scale;
}

void mv_pin_model_snap(MvPinModel *model, const MvLattice *lattice) {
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
    model->pins[kept++] = model->pins[j];
  }
  model->npins = kept;
  model->selected = selected;
}

int mv_pin_holds(const MvPin *pin) {
  return pin->dx == 0.0f && pin->dy == 0.0f && !mv_pin_is_soft(pin);
}

int mv_pin_is_soft(const MvPin *pin) { return pin->rot != 0.0f || pin->scale != 1.0f; }
