/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* cold_solve.c: the cold solve on a thread, with a pulse while it runs. */
#include "cold_solve.h"

/* Runs the cold solve on a worker thread while the calling thread pulses a callback. Both share
   one job on the caller's stack, so the caller may not return before the join. The worker stores
   the positions and their count before it sets done. */
typedef struct {
  const MvModuleApi *api;
  const MvLattice *lattice;
  int32_t pin_edge, fold_free;
  const MvPinModel *model;
  float *verts;
  int32_t nverts;
  gint done;
} ColdSolve;

static gpointer cold_solve_thread(gpointer data) {
  ColdSolve *job = data;
  job->verts =
      mv_module_api_solve_cold(job->api, job->lattice, job->pin_edge, job->fold_free, job->model,
                               &job->nverts);
  g_atomic_int_set(&job->done, 1);
  return NULL;
}

float *mv_solve_cold_pulsing(const MvModuleApi *api, const MvLattice *lattice, int32_t pin_edge,
                             int32_t fold_free, const MvPinModel *model,
                             void (*pulse)(void *user), void *user, int32_t *nverts) {
  ColdSolve job = {api, lattice, pin_edge, fold_free, model, NULL, 0, 0};
  GThread *thread = g_thread_try_new("pin-warp-solve", cold_solve_thread, &job, NULL);
  /* Without a thread the same function runs here and fills job the same way, with no pulse. */
  if (!thread) {
    cold_solve_thread(&job);
  } else {
    while (!g_atomic_int_get(&job.done)) {
      if (pulse) pulse(user);
      g_usleep(100000);
    }
    g_thread_join(thread);
  }
  *nverts = job.nverts;
  return job.verts;
}
