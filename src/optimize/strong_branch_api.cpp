// The exported strong branching: for a list of variables of a model whose
// LP relaxation is solved to optimality, the objective values of the two
// child LPs that rounding each variable would make.  The relaxation is
// first brought into the state the kernel needs (an optimal simplex
// workspace whose factor carries no updates), re-solving it by the dual
// simplex when it is not; a re-solve that has to iterate means the model
// was not at its optimum, and nothing is computed.
#include <algorithm>

#include "kestrum_c.h"
#include "mip/branching/node_strong_branch.h"
#include "mip/branching/strong_branch_kernel.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "optimize/optimize.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/text.h"
#include "runtime/work.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Outcomes of bringing the relaxation into the kernel's state.
constexpr int SB_READY = 0;
constexpr int SB_NOT_READY = 1;

// Re-solves at most this many times more when a re-solve ends optimal but
// leaves the factor with updates or without a dual pricing record.
constexpr int SB_FURTHER_RESOLVES = 5;

// The status of a re-solve that did not end optimal: logged, not ready.
void report_not_optimal(Model *model) {
    const int status = model->status;
    if (status == KSM_INFEASIBLE || status == KSM_CUTOFF)
        log_printf(model->env, "Warning: relaxation becomes infeasible in strong branch.\n");
    else if (status == KSM_UNBOUNDED || status == KSM_NUMERIC)
        log_printf(model->env, "Warning: numeric error in strong branch.\n");
}

// Brings the relaxation into the kernel's state; *outcome SB_READY or
// SB_NOT_READY.  A re-solve that iterates, ends with another status or
// leaves the factor with updates after the further re-solves gives
// SB_NOT_READY, and so does a model that held no optimal solve when the
// call came (solved_before 0): the start basis of a first solve may reach
// the optimum without an iteration, which does not make the values the
// caller sees (and the clamp below) those of an optimal relaxation.
int prepare_relaxation(Model *model, bool solved_before, WorkCounter *work, int *outcome) {
    *outcome = SB_NOT_READY;
    // Without constraints the kernel computes the children from the column
    // bounds and the optimal point of an LP; no simplex state is needed.
    // Any other model without constraints (integer columns, general or
    // nonlinear parts) has no LP relaxation here to branch from.
    if (model->data->num_constrs == 0 && !model_is_qp(model)) {
        if (solved_before && model->status == KSM_OPTIMAL && strong_branch_bounds_only_lp(model))
            *outcome = SB_READY;
        return 0;
    }
    if (node_lp_ready(model)) {
        *outcome = SB_READY;
        return 0;
    }
    for (int attempt = 0; attempt <= SB_FURTHER_RESOLVES; attempt++) {
        KSM_TRY(strong_branch_resolve_fresh(model, work));
        if (model->status != KSM_OPTIMAL) {
            report_not_optimal(model);
            return 0;
        }
        const SimplexWork *w = model->simplex;
        if (w == nullptr) return 0;
        // Only the first re-solve may let the strong branching go on: the
        // further ones repair the factor, they do not prove that the
        // model was at its optimum when the call came.
        double iterations = 0.0;
        KSM_TRY(KSMgetdblattr(model, "IterCount", &iterations));
        if (iterations > 0.0) return 0;
        if (strong_branch_workspace_fresh(w)) {
            if (attempt == 0 && solved_before) *outcome = SB_READY;
            return 0;
        }
    }
    return 0;
}

// The call inside the optimize bracket, after the checks.
int strong_branch_run(Model *model, int num, const int *candidates, double *down, double *up,
                      int *status, WorkCounter *work) {
    Env *env = model->env;
    if (model->data->model_sense == -1) {
        *status = -1;
        return 0;
    }
    // The objective of the model's last solve, read before any re-solve.
    double d = -1e100;
    const bool solved_before = model->status == KSM_OPTIMAL;
    if (solved_before) KSM_TRY(KSMgetdblattr(model, "ObjVal", &d));
    int ready = SB_NOT_READY;
    KSM_TRY(prepare_relaxation(model, solved_before, work, &ready));
    if (ready != SB_READY) {
        *status = 1;
        return 0;
    }
    const int32_t n = model->data->num_vars;
    EnvArray<char> types;
    KSM_TRY(types.reserve(env, std::max<int32_t>(n, 1)));
    for (int32_t j = 0; j < n; j++) types[j] = 'I';
    double iterations = 0.0;
    const StrongBranchCall probe{.count = num,
                                 .candidates = candidates,
                                 .types = types.data(),
                                 .down = down,
                                 .up = up,
                                 .iterations = &iterations};
    KSM_TRY(strong_branch_dispatch(model, &probe, work));
    for (int i = 0; i < num; i++) {
        down[i] = std::max(down[i], d);
        up[i] = std::max(up[i], d);
    }
    *status = 0;
    return 0;
}

// The argument checks; nothing is written before they pass.  An argument
// error records its message on the model once the model check has passed.
int strong_branch_checks(Model *model, int num, const int *candidates, const double *down,
                         const double *up, const int *status) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_model(model, 1));
    int rc = 0;
    if (status == nullptr ||
        (num > 0 && (candidates == nullptr || down == nullptr || up == nullptr)))
        rc = ERR_NULL_ARGUMENT;
    else if (num < 0)
        rc = ERR_INVALID_ARGUMENT;
    for (int i = 0; rc == 0 && i < num; i++)
        if (candidates[i] < 0 || candidates[i] >= model->data->num_vars) {
            set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                            "Strong branching candidate %d is not a variable index", candidates[i]);
            return ERR_INVALID_ARGUMENT;
        }
    if (rc != 0) {
        set_model_default_error_message(model, rc);
        return rc;
    }
    KSM_TRY(callback_refuse_busy_model(model, "strong branch"));
    if (model->remote_id > 0) {
        set_model_default_error_message(model, ERR_NOT_SUPPORTED);
        return ERR_NOT_SUPPORTED;
    }
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMstrongbranch(KSMmodel *model, int num, int *candidates, double *down,
                                       double *up, int *status) {
    KSM_TRY(strong_branch_checks(model, num, candidates, down, up, status));
    *status = 0;
    Env *env = model->env;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    LocaleGuard locale{};
    bool set_in_call = false;
    if (env->run.in_api_call == 0) {
        KSM_TRY(push_c_locale(env, &locale));
        env->run.in_api_call = 1;
        set_in_call = true;
    }
    optimize_begin(model, &counter);
    const int rc = strong_branch_run(model, num, candidates, down, up, status, &counter);
    optimize_end(model, &counter);
    if (rc != 0) set_model_default_error_message(model, rc);
    if (set_in_call) {
        env->run.in_api_call = 0;
        pop_c_locale(&locale);
    }
    return rc;
}
