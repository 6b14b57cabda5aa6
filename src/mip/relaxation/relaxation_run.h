// The settings of one solve of a relaxation or a strong-branching probe:
// a record applied to the LP's own environment for the length of a call.
#pragma once

#include "runtime/run_settings.h"

// How the values a run replaced are put back.
enum RelaxationRunRestore {
    // Exactly as they were.
    RELAXATION_RESTORE_EXACT = 0,
    // KEST_PAR_CUTOFFPIVOTS goes back truncated toward zero, the way the
    // node solves have always carried it between their solves.
    RELAXATION_RESTORE_PIVOTS_AS_INT = 1,
};

// Applies run to env, calls call() and puts back exactly the values run
// replaced (whatever the call wrote into those fields goes too); the
// call's code is returned.  A field set to the environment's present value
// holds that field for the call: a setting the call changes on its own is
// undone after it.
template <class Call>
int relaxation_run(Env *env, const RunSettings *run, RelaxationRunRestore restore, Call &&call) {
    RunSettings previous;
    run_settings_apply(env, run, &previous);
    if (restore == RELAXATION_RESTORE_PIVOTS_AS_INT && previous.lp.cutoff_pivots != RUN_KEEP_DBL)
        previous.lp.cutoff_pivots = static_cast<int>(previous.lp.cutoff_pivots);
    const int rc = call();
    run_settings_apply(env, &previous, nullptr);
    return rc;
}
