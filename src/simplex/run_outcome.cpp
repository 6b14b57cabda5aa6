// The end of a simplex run as the steps hand it on: the split of a user
// callback's result into a final status or an error, and the run outcome
// of a basis installation that did not finish.
#include "simplex/run_outcome.h"

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "runtime/env.h"
#include "runtime/errors.h"

int simplex_user_callback(Env *env, WorkCounter *counter, SimplexRunOutcome *outcome,
                          int *final_status) {
    if (env == nullptr || env->callbacks.callback == nullptr) return 0;
    int status = 0;
    KSM_TRY(simplex_callback_result(
        invoke_user_callback(env, nullptr, CB_WHERE_SIMPLEX, nullptr, counter), &status));
    if (status == 0) return 0;
    *outcome = SIMPLEX_RUN_FINAL_STATUS;
    *final_status = status;
    return 0;
}

int simplex_callback_result(int result, int *final_status) {
    *final_status = 0;
    if (result == 0) return 0;
    if (result < KSM_OPTIMAL || result > KSM_LOCALLY_INFEASIBLE) return result;
    *final_status = result;
    return 0;
}

void simplex_install_end(int32_t installed, SimplexRunOutcome *outcome, int *final_status) {
    if (installed == BASIS_INSTALL_REFUSED_END) {
        *outcome = SIMPLEX_RUN_BASIS_REFUSED;
    } else if (installed == BASIS_INSTALL_REFUSED_SLACK) {
        *outcome = SIMPLEX_RUN_RESTART_SLACK;
    } else {
        *outcome = SIMPLEX_RUN_FINAL_STATUS;
        *final_status = installed;
    }
}
