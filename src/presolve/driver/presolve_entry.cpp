// The entries of the full presolve (presolve/presolve_main.h): the two
// callers' entries and the retry with more conservative settings.
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"

namespace {

// The full presolve, and once more with the quadratic substitutions and
// the equality aggregation off when the first run asks for a retry.
int presolve_main_retried(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                          WorkCounter *counter, int *status, const PresolvePassTable *passes) {
    Env *env = model->env;
    int q_retry = 0, numeric_retry = 0;
    int rc = presolve_main_with(model, probe_level, search, keep_as_mip, counter, status,
                                &q_retry, &numeric_retry, passes);
    if (q_retry == 0 && numeric_retry == 0) return rc;
    reduction_log_free(env, &model->presolve_link);
    model_destroy(&model->presolve_link.presolved);
    log_printf(env, "\n");
    log_printf(env, q_retry != 0 ? "Q matrix is non-PSD after presolve substitutions\n"
                                 : "Presolved model has numerical issues\n");
    log_printf(env, q_retry != 0 ? "Trying again without substitutions in Q matrices...\n"
                                 : "Trying again with more conservative settings...\n");
    log_printf(env, "\n");
    RunSettings conservative = run_settings_keep();
    conservative.pre.pre_qsubst = 0;
    conservative.pre.ageq = 0;
    RunSettings previous;
    run_settings_apply(env, &conservative, &previous);
    // At most one retry: the second run's flags are not looked at.
    rc = presolve_main_with(model, probe_level, search, keep_as_mip, counter, status, nullptr,
                            nullptr, passes);
    run_settings_apply(env, &previous, nullptr);
    return rc;
}

}  // namespace

// The settings are written into the model's own environment for the
// presolve's run and put back afterwards: a user's callback during the
// presolve sees them.
int presolve_with_retry_using(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                              WorkCounter *counter, int *status, const PresolvePassTable *passes) {
    if (status != nullptr) *status = 0;
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    // The automatic aggregation fill runs as 0.
    RunSettings run = run_settings_keep();
    if (env->pv.AggFill == -1) run.pre.agg_fill = 0;
    RunSettings previous;
    run_settings_apply(env, &run, &previous);
    const int rc = presolve_main_retried(model, probe_level, search, keep_as_mip, counter, status,
                                         passes);
    run_settings_apply(env, &previous, nullptr);
    return rc;
}

int presolve_with_retry(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                        WorkCounter *counter, int *status) {
    return presolve_with_retry_using(model, probe_level, search, keep_as_mip, counter, status,
                                     presolve_pass_table());
}

int presolve_run(Model *model, int probe_level, MipSearch *search, WorkCounter *counter,
                 int *status) {
    return presolve_with_retry(model, probe_level, search, 1, counter, status);
}

int presolve_run_api(Model *model, int probe_level, MipSearch *search, WorkCounter *counter,
                     int *status) {
    return presolve_with_retry(model, probe_level, search, 0, counter, status);
}
