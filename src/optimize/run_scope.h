// A solve of the drivers run with a record of settings in force for its
// length.
#pragma once

#include "runtime/run_settings.h"

// Applies run to env, calls solve() and applies the values run replaced
// again, whatever solve() returns; solve()'s code is returned.  The values
// are written into env's own parameter slots: where env is a user's model
// environment, a callback called inside solve() reads them.
template <typename Solve>
int run_with_settings(Env *env, const RunSettings *run, Solve &&solve) {
    RunSettings previous;
    run_settings_apply(env, run, &previous);
    const int rc = solve();
    run_settings_apply(env, &previous, nullptr);
    return rc;
}
