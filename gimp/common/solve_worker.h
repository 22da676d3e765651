/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* solve_worker.h: the preview's solves and renders, off the GUI thread.
 *
 * The dialog posts the pins, the lattice and the part of the preview to
 * draw each time one of them changes; one worker thread solves the pins
 * with the module's solver, draws the warped picture with
 * mv_render_preview (a part of 256 rows or more in bands of rows on up to
 * four threads, which may differ from one call's drawing by a few levels),
 * and publishes both. Only the latest posted request
 * waits: a request that is still waiting when a newer one arrives is dropped
 * unsolved, so a drag never queues up solves. Requests on the lattice of the
 * previous solve start from its result (warm) unless they ask for a solve
 * from rest (cold), which gives exactly the positions the operation itself
 * would solve; a new lattice (cells, rectangle, border or fold-free flag)
 * always starts from rest. Warm solves keep the request's fold-free flag, so
 * that a drag never shows a fold that letting go would take back. The same
 * pins on the same lattice are not solved again (a zoom or a scroll only
 * draws), unless a cold solve is asked after a warm one. The
 * GUI keeps showing the last published result until a newer one arrives.
 */
#ifndef MV_SOLVE_WORKER_H
#define MV_SOLVE_WORKER_H

#include <stdint.h>

#include "module_api.h"
#include "pin_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What to draw: the part (x, y, width, height) of the view, in view pixels
 * at scale view pixels per drawable pixel, from source pixels
 * (premultiplied ARGB32, as mv_render_preview reads them) that hold the
 * drawable at source_scale. owner keeps the pixels alive: release (owner)
 * is called once the worker no longer needs them (also for a request that
 * is dropped), from any thread. */
typedef struct {
  const unsigned char *pixels;
  int32_t pixels_width, pixels_height, pixels_stride;
  double source_scale;
  double scale;
  int32_t x, y, width, height;
  void *owner;
  void (*release)(void *owner);
} MvPreviewJob;

typedef struct {
  MvLattice lattice;
  float *verts; /* 2 * nverts floats: x, y per vertex, drawable pixels */
  int32_t nverts;
  /* The drawn part (when the request had a job): width * height pixels of
   * ARGB32, 4 * width bytes per row, at view.scale; view.pixels is null. */
  unsigned char *image;
  MvPreviewJob view;
} MvSolveResult;

typedef struct MvSolveWorker MvSolveWorker;

/* Called on the worker thread after each published result. */
typedef void (*MvSolveDone)(void *user);

/* Starts the worker. api must outlive it; done may be null. Null when the
 * thread cannot be started. */
MvSolveWorker *mv_solve_worker_new(const MvModuleApi *api, MvSolveDone done, void *user);

/* Stops the worker (a request being handled is finished first), releases
 * a waiting request and frees everything. */
void mv_solve_worker_free(MvSolveWorker *worker);

/* Posts a request; fold_free non-zero solves with the fold-free flag (when
 * the module has it); cold non-zero asks for a solve from rest; view may be
 * null (solve only). Returns its generation (1, 2, ... in posting order),
 * or 0 when out of memory (view is then released at once). */
uint64_t mv_solve_worker_post(MvSolveWorker *worker, const MvLattice *lattice, int32_t pin_edge,
                              int32_t fold_free, const MvPinModel *model, int32_t cold,
                              const MvPreviewJob *view);

/* The result published after *generation, if any: fills *result (free its
 * verts and image with g_free, or with mv_solve_result_clear), updates
 * *generation and returns TRUE. */
int mv_solve_worker_take(MvSolveWorker *worker, uint64_t *generation, MvSolveResult *result);

void mv_solve_result_clear(MvSolveResult *result);

/* Waits until no request is waiting or being handled. */
void mv_solve_worker_wait_idle(MvSolveWorker *worker);

/* Requests handled, requests dropped unhandled, and solver runs so far. */
void mv_solve_worker_counts(MvSolveWorker *worker, uint64_t *handled, uint64_t *dropped,
                            uint64_t *solves);

#ifdef __cplusplus
}
#endif

#endif /* MV_SOLVE_WORKER_H */
