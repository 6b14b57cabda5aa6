// The PDHG iteration loop and one iteration (pdhg_iterate.h).
#include "pdhg/pdhg_iterate.h"

// The loop follows.
int pdhg_thread_main(PdhgThreadCtx *) { return 0; }

// The iteration follows.
void pdhg_iterate(PdhgThreadCtx *, int, int) {}

// The primal step follows.
void pdhg_primal_step(Model *, PdhgState *, int, PdhgThreadCtx *, WorkCounter *) {}

// The dual step follows.
void pdhg_dual_step(Model *, PdhgState *, PdhgThreadCtx *, WorkCounter *) {}

// The residual follows.
void pdhg_fixed_point_residual(Model *, PdhgState *, PdhgThreadCtx *, int, WorkCounter *) {}

// The update follows.
void pdhg_halpern_update(Model *, PdhgState *, PdhgThreadCtx *, WorkCounter *) {}

// The reset follows.
int pdhg_halpern_reset(PdhgState *, int) { return 0; }

// The decision follows.
int pdhg_restart_decide(PdhgState *, int, int, int *code) {
    if (code != nullptr) *code = 0;
    return 0;
}

// The restart follows.
void pdhg_restart(Model *, PdhgState *, PdhgThreadCtx *) {}

// The estimation follows.
void pdhg_step_size(Model *, PdhgState *, PdhgThreadCtx *, WorkCounter *) {}

// The power iteration follows.
void pdhg_power_iteration(Model *, PdhgState *, PdhgThreadCtx *, int *, double *, double *,
                          WorkCounter *) {}
