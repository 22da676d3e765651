/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* cold_solve.h: the solve of OK, on a thread of its own, so that the
 * calling thread can keep GIMP's progress bar pulsing while it runs (a
 * 256 x 256 lattice takes seconds). */
#ifndef MV_COLD_SOLVE_H
#define MV_COLD_SOLVE_H

#include "module_api.h"
#include "pin_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mv_module_api_solve_cold on a worker thread (on the calling one when no
 * thread can be started), calling pulse (user) every 100 ms until it is
 * done. Returns the positions as mv_module_api_solve_cold does. */
float *mv_solve_cold_pulsing(const MvModuleApi *api, const MvLattice *lattice, int32_t pin_edge,
                             int32_t fold_free, const MvPinModel *model,
                             void (*pulse)(void *user), void *user, int32_t *nverts);

#ifdef __cplusplus
}
#endif

#endif /* MV_COLD_SOLVE_H */
