// One solve of the search on an environment under the settings of a
// record: the record is applied, the solve called, and the values it
// replaced put back, on every way out.
#pragma once

#include "runtime/run_settings.h"

// Calls call() with the fields of run written into env's parameters and
// puts back afterwards exactly the values they replaced; call's code is
// returned.
template <typename F>
int mip_run_with_settings(Env *env, const RunSettings *run, F &&call) {
    RunSettings previous;
    run_settings_apply(env, run, &previous);
    const int rc = call();
    run_settings_apply(env, &previous, nullptr);
    return rc;
}
