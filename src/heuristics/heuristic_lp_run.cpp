// The settings of the heuristics' own solves (heuristic_lp_run.h).
#include "heuristics/heuristic_lp_run.h"

#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/run_settings.h"

// Runs heuristic solves under temporary settings, and writes single limits that stay in the
// environment until something overwrites them, since only the solve saves and restores the
// previous values.
int heuristic_lp_solve(Model *lp, const RunSettings *run, WorkCounter *work) {
    RunSettings previous;
    run_settings_apply(lp->env, run, &previous);
    const int rc = model_hooks()->driver.optimize_internal(lp, work);
    run_settings_apply(lp->env, &previous, nullptr);
    return rc;
}

void heuristic_lp_iteration_limit(Env *lp_env, int32_t n, int32_t m) {
    RunSettings run = run_settings_keep();
    // The cast comes first, so the sum is formed in double and cannot overflow int32_t.
    run.limit.iteration_limit = static_cast<double>(n) + m;
    run_settings_apply(lp_env, &run, nullptr);
}

void heuristic_soft_deadline(Env *env, double deadline) {
    RunSettings run = run_settings_keep();
    run.limit.vtime_soft_limit = deadline;
    run_settings_apply(env, &run, nullptr);
}
