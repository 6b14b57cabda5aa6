// Completing a partial point of a model: every given value is tested
// against its variable's type and bounds and fixed; a point with every
// value fixed is checked against the model and, within the tolerances
// and below the cutoff, is its own completion.  The variables left free
// are chosen by a sub-MIP over a quiet copy of the model with the fixings
// as bounds, solved through the ordinary optimize path on this thread.
// Whatever point the sub-MIP gives is checked against the model being
// completed within its own FeasibilityTol and IntFeasTol before it is
// used; a looser test would let points that are no solutions of the model
// become its solutions.
#include "mip/solutions/partial_solution.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "kestrum_c.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/model_solution_store.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

constexpr double kNoValue = 1e101;
// Kinds whose values beyond this magnitude are left free rather than
// fixed: the previous solve's start and the points mapped inside the
// search (kinds -2, -4 and below).
constexpr double kLargeValue = 1e8;
// The warning about a start that leaves most integer variables free is
// given at most this many times per model.
constexpr int32_t kPartialWarningsPerModel = 5;
// The completion callback's calls: polling, MIP progress and new
// solutions of the sub-MIP.
constexpr int kCompletionMask =
    (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_MIP) | (1 << CB_WHERE_MIPSOL);
// The tolerances of a completion of a point mapped between search levels.
constexpr double kMappedTolerance = 0.01;

bool leaves_large_values_free(int32_t index) {
    return index == START_INDEX_PREVIOUS_SOLVE || index < START_INDEX_CALLBACK;
}

// The user data of the completion sub-MIP's callback.
struct CompletionProgress {
    Model *model;  // the model being completed
    int32_t index;
    WorkCounter *work;
    double last;   // elapsed seconds of the last progress line
    double nodes;  // nodes the sub-MIP has explored
    int32_t num_starts;
    int zero_objective;  // the copy was solved without the objective
    double cutoff;       // of the model being completed (minimization form)
};

// Whether x is a solution of model within its tolerances (rows, bounds,
// integrality and the side constraints the model evaluates), and, when
// so, its objective (minimization form).
int checked_solution(Model *model, const double *x, int *feasible, double *objective) {
    *objective = kNoValue;
    KSM_TRY(solution_is_feasible(model, x, feasible));
    if (*feasible) KSM_TRY(solution_objective_value(model, x, objective));
    return 0;
}

// A new solution of the completion sub-MIP: a solution of the model being
// completed is offered to the user callback and then to the model's
// solution store, and announced when the store took it.
int completion_solution(CompletionProgress *p, CallbackContext *ctx) {
    Model *model = p->model;
    const int32_t n = model->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(model->env, n > 0 ? n : 1));
    KSM_TRY(callback_get_info(ctx, CB_MIPSOL_SOL, x.data()));
    int feasible = 0;
    double z = kNoValue;
    KSM_TRY(checked_solution(model, x.data(), &feasible, &z));
    // A copy without the objective has no cutoff of its own.
    if (!feasible || !(z < p->cutoff)) return 0;
    int accepted = 1;
    KSM_TRY(mipsol_callback_accepts(model, nullptr, x.data(), &accepted, p->work));
    if (!accepted) return 0;
    int added = 0;
    KSM_TRY(model_solution_store_add(model, x.data(), &added));
    if (!added) return 0;
    const double sense = model->data->model_sense == -1 ? -1.0 : 1.0;
    double shown = sense * z;
    if (!p->zero_objective) {
        double copy_obj = 0.0;
        KSM_TRY(callback_get_info(ctx, CB_MIPSOL_OBJ, &copy_obj));
        shown = sense * copy_obj;
    }
    char name[48];
    mip_start_name(name, sizeof(name), p->index, true);
    log_printf(model->env, "%s produced solution with objective %g (%.2fs)\n", name, shown,
               work_counter_elapsed_seconds(p->work));
    return 0;
}

int start_completion_callback(Model *, void *cbdata, int where, void *usrdata) {
    auto *p = static_cast<CompletionProgress *>(usrdata);
    auto *ctx = static_cast<CallbackContext *>(cbdata);
    if (where == CB_WHERE_MIP) KSM_TRY(callback_get_info(ctx, CB_MIP_NODES, &p->nodes));
    if (where == CB_WHERE_MIPSOL) KSM_TRY(completion_solution(p, ctx));
    Env *env = p->model->env;
    const double elapsed = work_counter_elapsed_seconds(p->work);
    const double interval = env->pv.DisplayInterval > 0 ? double(env->pv.DisplayInterval) : 5.0;
    if (std::floor(elapsed / interval) > std::floor(p->last / interval)) {
        char name[48];
        mip_start_name(name, sizeof(name), p->index, false);
        if (p->index >= 0)
            log_printf(env,
                       "Processing %s (of %d): %.0f nodes explored in subMIP, total elapsed "
                       "time %.0fs\n",
                       name, int(p->num_starts), p->nodes, elapsed);
        else
            log_printf(env,
                       "Processing %s: %.0f nodes explored in subMIP, total elapsed time "
                       "%.0fs\n",
                       name, p->nodes, elapsed);
        p->last = elapsed;
    }
    poll_user_callback(env, nullptr);
    return 0;
}

// The parameters of the completion copy's environment: the defaults of a
// silent environment, then the parent's settings the completion keeps, its
// node, time and work limits and its cutoff, every value written into its
// slot directly (OutputFlag -1 lies below the public range).
int completion_settings(Env *sub, const Env *parent, const Model *model, double cutoff,
                        int32_t index, const WorkCounter *work) {
    const ParamValues &pp = parent->pv;
    KSM_TRY(aux_env_make(sub, AUX_ENV_DEFAULTS));
    RunSettings run = run_settings_keep();
    run.lp.cont_opt = pp.KEST_PAR_CONTOPT;
    double node_limit = double(pp.SubMIPNodes);
    double time_limit = 1e100;
    double work_limit = 1e100;
    if (index < START_INDEX_PREVIOUS_SOLVE) {
        run.job.threads = 1;
    } else {
        if (pp.StartNodeLimit != -1) node_limit = double(pp.StartNodeLimit);
        run.job.threads = model->mip_search != nullptr ? 1 : pp.Threads;
        const double elapsed = work_counter_elapsed_seconds(work);
        const double done = work != nullptr ? work->work / WORK_UNITS_PER_REPORTED : 0.0;
        time_limit = pp.StartTimeLimit < 1e100 ? pp.StartTimeLimit + elapsed : 1e100;
        work_limit = pp.StartWorkLimit < 1e100 ? pp.StartWorkLimit + done : 1e100;
    }
    run.limit.node_limit = node_limit;
    run.lp.non_convex = pp.NonConvex;
    run.lp.nlp_alg = pp.KEST_PAR_NLPALG;
    run.lp.func_nonlinear = pp.FuncNonlinear;
    run.lp.optimality_target = pp.OptimalityTarget;
    run.lp.nl_bar_disagg = pp.KEST_PAR_NLBARDISAGG;
    run.limit.time_limit = std::min(pp.TimeLimit, time_limit);
    run.limit.work_limit = std::min(pp.WorkLimit, work_limit);
    run.limit.vtime_limit = pp.KEST_PAR_VTIMELIMIT;
    run.lp.rc_fix = pp.KEST_PAR_RCFIX;
    run.mip.disconnected = pp.Disconnected;
    run.limit.feasibility_tol = pp.FeasibilityTol;
    run.limit.int_feas_tol = pp.IntFeasTol;
    run.limit.cutoff = pp.KEST_PAR_ZEROOBJSTART != 0 ? 1e100 : cutoff;
    if (pp.OptimalityTarget == 1) run.limit.nl_bar_iter_limit = 0;
    run.limit.best_obj_stop = -1e100;
    run.limit.best_bd_stop = 1e100;
    if (index == START_INDEX_MAPPED) {
        run.limit.feasibility_tol = kMappedTolerance;
        run.limit.int_feas_tol = kMappedTolerance;
    }
    if (model->data->num_qnzs > 0 && pp.Method == -1) run.lp.method = 1;
    run_settings_apply(sub, &run, nullptr);
    sub->context.sub_solve_level = 2;
    sub->context.lp_cutoff = run.limit.cutoff;
    return 0;
}

// The copy of model the sub-MIP solves: on an environment of its own,
// without the objective when asked, with the fixings as bounds, without
// the model's starts (the copy completes nothing of its own) and in
// minimization form (the data hold the objective in that form already).
int completion_copy(Model *model, const double *lower, const double *upper, Model **out) {
    *out = nullptr;
    Model *copy = nullptr;
    if (model->env->pv.KEST_PAR_ZEROOBJSTART != 0)
        KSM_TRY(copy_model_no_objective(model, &copy));
    else
        KSM_TRY(copy_model_own_env(model, &copy));
    const int32_t n = model->data->num_vars;
    int rc = 0;
    if (n > 0) KSM_TRY_GOTO(KSMsetdblattrarray(copy, "LB", 0, n, const_cast<double *>(lower)));
    if (n > 0) KSM_TRY_GOTO(KSMsetdblattrarray(copy, "UB", 0, n, const_cast<double *>(upper)));
    KSM_TRY_GOTO(KSMsetintattr(copy, "NumStart", 0));
    KSM_TRY_GOTO(KSMupdatemodel(copy));
    copy->data->model_sense = 1;
    *out = copy;
    return 0;
cleanup:
    model_destroy(&copy);
    return rc;
}

// Solves the copy and takes its best point when it is a solution of model
// below the cutoff.
int solve_completion(Model *model, Model *copy, double cutoff, int32_t index, double *result,
                     double *objective, int32_t *status, WorkCounter *work) {
    Env *senv = copy->env;
    CompletionProgress progress{};
    progress.model = model;
    progress.index = index;
    progress.work = work;
    progress.last = work_counter_elapsed_seconds(work);
    progress.num_starts = model->mip_starts.count;
    progress.zero_objective = model->env->pv.KEST_PAR_ZEROOBJSTART != 0;
    progress.cutoff = cutoff;
    if (index >= START_INDEX_PREVIOUS_SOLVE)
        KSM_TRY(install_callback(senv, copy, start_completion_callback, nullptr, &progress, 1,
                                 kCompletionMask));
    const int rc = model_hooks()->driver.optimize_internal(copy, work);
    // The callback's record dies with this call: it goes also after a failed
    // solve, and the first code stays.
    KSM_TRY(first_error(rc, install_callback(senv, copy, nullptr, nullptr, nullptr, 1, 0)));
    int copy_status = 0;
    KSM_TRY(KSMgetintattr(copy, "Status", &copy_status));
    if (status != nullptr) *status = copy_status;
    int count = 0;
    KSM_TRY(KSMgetintattr(copy, "SolCount", &count));
    if (count <= 0 || copy_status == KSM_UNBOUNDED) return 0;
    double copy_obj = 0.0;
    KSM_TRY(KSMgetdblattr(copy, "ObjVal", &copy_obj));
    if (!(copy_obj < senv->pv.Cutoff)) return 0;
    const int32_t n = model->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(model->env, n > 0 ? n : 1));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(copy, "X", 0, n, x.data()));
    int feasible = 0;
    double z = kNoValue;
    KSM_TRY(checked_solution(model, x.data(), &feasible, &z));
    if (!feasible || !(z < cutoff)) return 0;
    std::copy(x.data(), x.data() + n, result);
    *objective = z;
    return 0;
}

}  // namespace

void mip_start_name(char *out, unsigned long size, int32_t index, bool capital) {
    if (index >= 0)
        std::snprintf(out, size, "user MIP start %d", int(index));
    else if (index == START_INDEX_PREVIOUS_SOLVE)
        std::snprintf(out, size, "MIP start from previous solve");
    else
        std::snprintf(out, size, "user MIP start");
    if (capital && std::islower(static_cast<unsigned char>(out[0])))
        out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
}

int complete_partial_solution(Model *model, double cutoff, const double *start, double *result,
                              int force, double *objective, int32_t *status, int32_t index,
                              WorkCounter *work) {
    *objective = kNoValue;
    if (status != nullptr) *status = 0;
    if (model == nullptr || model->data == nullptr || model->env == nullptr || start == nullptr ||
        result == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    if (index >= START_INDEX_PREVIOUS_SOLVE && env->pv.StartNodeLimit == -3) return 0;
    const ModelData *d = model->data;
    const bool strict = force != 0 && env->context.sub_solve_level == 0;
    const double feas_tol = env->pv.FeasibilityTol;
    const double int_tol = env->pv.IntFeasTol;
    const int32_t n = d->num_vars;
    EnvArray<double> lower, upper;
    KSM_TRY(lower.reserve(env, n > 0 ? n : 1));
    KSM_TRY(upper.reserve(env, n > 0 ? n : 1));
    int32_t fixed_count = 0, free_count = 0, free_discrete = 0, discrete = 0;
    for (int32_t j = 0; j < n; j++) {
        const char t = d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        const double v = start[j];
        if (t != 'C') discrete++;
        lower[j] = lb;
        upper[j] = ub;
        bool fix = false;
        if (v != kNoValue) {
            if (strict)
                fix = true;
            else
                fix = start_value_fits(t, v, lb, ub, feas_tol, int_tol) &&
                      !(leaves_large_values_free(index) && std::fabs(v) > kLargeValue);
        }
        if (fix) {
            lower[j] = upper[j] = v;
            fixed_count++;
        } else if (ub - lb > 1e-13) {
            free_count++;
            if (t != 'C') free_discrete++;
        }
    }
    if (fixed_count == 0) return 0;
    if (free_discrete > 100 && double(free_discrete) > 0.9 * double(discrete) &&
        env->pv.StartNodeLimit != -2 && index >= START_INDEX_CALLBACK &&
        model->mip_starts.partial_warnings < kPartialWarningsPerModel) {
        // A callback's partial solution is completed inside the user's
        // callback: its warning stays out of the log callback.
        const char *const warning =
            "Warning: Completing partial solution with %d unfixed non-continuous "
            "variables out of %d\n";
        if (index == START_INDEX_CALLBACK)
            log_printf_no_log_callback(env, warning, int(free_discrete), int(discrete));
        else
            log_printf(env, warning, int(free_discrete), int(discrete));
        model->mip_starts.partial_warnings++;
    }
    if (free_count == 0 && !strict) {
        // Every value fixed: the point stands for itself when it is a
        // solution below the cutoff.  Variables whose bounds leave no
        // choice take their only value.
        EnvArray<double> x;
        KSM_TRY(x.reserve(env, n > 0 ? n : 1));
        for (int32_t j = 0; j < n; j++) x[j] = lower[j];
        int feasible = 0;
        double z = kNoValue;
        KSM_TRY(checked_solution(model, x.data(), &feasible, &z));
        if (feasible && z < cutoff) {
            std::copy(x.data(), x.data() + n, result);
            *objective = z;
            if (status != nullptr) *status = 2;
            return 0;
        }
        if (status != nullptr) *status = feasible ? 6 : 3;
        const bool side = d->num_sos > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0 ||
                          d->num_nl_constrs > 0 || d->num_nlfunc > 0;
        if (!side) return 0;
    }
    if (env->pv.StartNodeLimit == -2) return 0;
    Model *copy = nullptr;
    KSM_TRY(completion_copy(model, lower.data(), upper.data(), &copy));
    int rc = 0;
    KSM_TRY_GOTO(completion_settings(copy->env, env, model, cutoff, index, work));
    rc = solve_completion(model, copy, cutoff, index, result, objective, status, work);
cleanup:
    model_destroy(&copy);
    return rc;
}

bool start_value_fits(char t, double v, double lb, double ub, double feas_tol, double int_tol) {
    if (model_type_integral(t)) {
        const double frac = v - std::floor(v);
        if (frac > int_tol && frac < 1.0 - int_tol) return false;
    }
    if (t == 'S' || t == 'N') {
        if (ub > 1e-10 && v > ub + int_tol) return false;
        if (lb < -1e-10 && v < lb - int_tol) return false;
        if (lb > 1e-10 && ((v > int_tol && v < lb - int_tol) || v < -int_tol)) return false;
        if (ub < -1e-10 && !(v <= int_tol && (v >= -int_tol || v <= ub + int_tol))) return false;
        return true;
    }
    return v >= lb - feas_tol && v <= ub + feas_tol;
}
