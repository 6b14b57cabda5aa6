// The barrier's main loop (placeholder until the loop lands).
#include "barrier/barrier_solve.h"

#include "model/model_checks.h"
#include "runtime/errors.h"

int barrier_solve(Model *model, BarrierWork **out_work, WorkCounter *) {
    if (out_work != nullptr) *out_work = nullptr;
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 0, "Barrier is not available in this build");
    return ERR_NOT_SUPPORTED;
}

int barrier_store_solution(Model *, BarrierWork *) { return ERR_NOT_SUPPORTED; }

void barrier_log_xbasis_progress(Env *, double *, const WorkCounter *) {}
