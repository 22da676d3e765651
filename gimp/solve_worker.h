/* solve_worker.h: the preview's solves, off the GUI thread.
 *
 * The dialog posts the pins and the lattice each time they change; one
 * worker thread solves them with the module's solver and publishes the
 * positions. Only the latest posted request waits: a request that is still
 * waiting when a newer one arrives is dropped unsolved, so a drag never
 * queues up solves. Requests on the lattice of the previous solve start from
 * its result (warm); a new lattice (cells, rectangle or border) starts from
 * rest. The GUI keeps showing the last published positions until newer ones
 * arrive.
 */
#ifndef MV_SOLVE_WORKER_H
#define MV_SOLVE_WORKER_H

#include <stdint.h>

#include "module_api.h"
#include "pin_model.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MvSolveWorker MvSolveWorker;

/* Called on the worker thread after each published result. */
typedef void (*MvSolveDone)(void *user);

/* Starts the worker. api must outlive it; done may be null. */
MvSolveWorker *mv_solve_worker_new(const MvModuleApi *api, MvSolveDone done, void *user);

/* Stops the worker (a solve that runs is finished first) and frees it. */
void mv_solve_worker_free(MvSolveWorker *worker);

/* Posts a request; returns its generation (1, 2, ... in posting order). */
uint64_t mv_solve_worker_post(MvSolveWorker *worker, const MvLattice *lattice, int32_t pin_edge,
                              const MvPinModel *model);

/* A result newer than *generation: copies its lattice into *lattice (when
 * not null), returns its positions (2 * *nverts floats; g_free) and updates
 * *generation. Returns null when there is nothing newer. */
float *mv_solve_worker_take(MvSolveWorker *worker, uint64_t *generation, MvLattice *lattice,
                            int32_t *nverts);

/* Waits until no request is waiting or being solved. */
void mv_solve_worker_wait_idle(MvSolveWorker *worker);

/* Requests solved and requests dropped unsolved so far. */
void mv_solve_worker_counts(MvSolveWorker *worker, uint64_t *solved, uint64_t *dropped);

#ifdef __cplusplus
}
#endif

#endif /* MV_SOLVE_WORKER_H */
