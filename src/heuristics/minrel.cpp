// The MinRel heuristic (minrel.h).
//
// The copy keeps the search's columns first, so a point of the copy reads
// as a point of the search's model; every row gets one elastic column per
// direction in which it may be violated, at unit cost.  The copy has no
// cutoff: its optimum is the least total violation of the model.
#include "heuristics/minrel.h"

#include <cmath>

#include "heuristics/heuristic_dispatch.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/search/near_feasible.h"
#include "mip/solutions/candidate_check.h"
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
#include "runtime/work.h"

namespace {

// The double just below 1e-4: a copy bound above it is a violation that
// no point of the model avoids.
constexpr double kInfeasibleBound = 9.999999999999999e-05;
// A copy optimum below this is a point without violation.
constexpr double kZeroViolation = 1e-6;
// Polling and MIP where codes.
constexpr int kProgressMask = (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_MIP);

double elapsed_seconds(const WorkCounter *work) {
    if (work == nullptr || work->start_time < 0.0) return 0.0;
    return wall_clock() - work->start_time;
}

int env_has_user_callback(const Env *env) {
    return env->callbacks.callback != nullptr || env->callbacks.captured_callback != nullptr;
}

// A scalar attribute of the copy; fallback when the copy has none to give.
int read_dbl_attr(Model *model, const char *name, double fallback, double *value) {
    *value = fallback;
    const int rc = KSMgetdblattr(model, name, value);
    if (rc == KSM_ERROR_DATA_NOT_AVAILABLE) {
        *value = fallback;
        return 0;
    }
    return rc;
}

// One elastic column per violation direction of each row: -1 takes up the
// excess of a '<' row, +1 the shortfall of a '>' row, both for '='.
int add_elastic_columns(Model *copy, const ModelData *d) {
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const char sense = d->lin.sense[i];
        int row = i;
        const double minus = -1.0, plus = 1.0;
        if (sense != '>')
            KSM_TRY(KSMaddvar(copy, 1, &row, &minus, 1.0, 0.0, 1e100, 'C', nullptr));
        if (sense != '<')
            KSM_TRY(KSMaddvar(copy, 1, &row, &plus, 1.0, 0.0, 1e100, 'C', nullptr));
    }
    return 0;
}

// What the copy's solve gave.
struct MinRelOutcome {
    int status = 0;
    double obj = 1e100;
    double bound = -1e100;
    double nodes = 0.0;
};

// Steps after the copy is built: settings, solve, and what its answer
// means for the search.  The caller destroys the copy.
int minrel_solve(MipNode *node, MipWorker *worker, Model *copy, int32_t *infeasible,
                 double limit, int32_t node_count, int32_t focus, double *best_out,
                 WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    const int32_t n = model->data->num_vars;
    Env *senv = copy->env;

    KSM_TRY(setup_submip_env(senv, env, 0, node_count, limit, 1e100, work));
    // No cutoff: the copy's bound must bound the violation of every point.
    RunSettings run = run_settings_keep();
    run.limit.cutoff = 1e100;
    run.limit.solution_limit = 2000000000;
    if (focus >= 0) run.sub.mip_focus = focus;
    run_settings_apply(senv, &run, nullptr);
    senv->context.lp_cutoff = 1e100;
    mip_remaining_threads(senv, search);

    MinRelProgress progress;
    progress.work = work;
    progress.last = elapsed_seconds(work);
    progress.parent = env;
    progress.poll = node->record->main_thread_mark != 0 ? 1 : 0;
    if (env->pv.OutputFlag > 0 || (env->pv.OutputFlag == 0 && env_has_user_callback(env)))
        KSM_TRY(install_callback(senv, copy, minrel_progress_callback, nullptr, &progress, 1,
                                 kProgressMask));
    log_printf(env, "Exploring %d nodes in MinRel heuristic\n", node_count);

    MinRelOutcome o;
    KSM_TRY(model_hooks()->driver.optimize_internal(copy, work));
    KSM_TRY(KSMgetintattr(copy, "Status", &o.status));
    if (o.status == KSM_OPTIMAL) KSM_TRY(read_dbl_attr(copy, "ObjVal", 1e100, &o.obj));
    KSM_TRY(read_dbl_attr(copy, "ObjBound", -1e100, &o.bound));
    KSM_TRY(read_dbl_attr(copy, "NodeCount", 0.0, &o.nodes));
    // The callback's record dies with this call.
    KSM_TRY(install_callback(senv, copy, nullptr, nullptr, nullptr, 1, 0));

    if (o.status != KSM_OPTIMAL || !(o.obj < kZeroViolation)) {
        // The copy holds the model's own bounds and no cutoff, but the
        // model the search holds may have been reduced with an incumbent's
        // objective: only without one does the bound prove anything.
        if (o.bound > kInfeasibleBound && heuristic_infeasibility_sound(search, worker)) {
            log_printf(env, "Model proven infeasible by MinRel heuristic\n");
            *infeasible = 1;
        } else {
            log_printf(env, "No solution found by MinRel heuristic\n");
        }
        return 0;
    }

    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n > 0 ? n : 1));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(copy, "X", 0, n, x.data()));
    double obj = 0.0;
    KSM_TRY(solution_objective_value(model, x.data(), &obj));
    if (obj >= current_cutoff(worker, search)) return 0;

    const double feastol = env->pv.FeasibilityTol;
    double constr_vio = 0.0, var_vio = 0.0;
    KSM_TRY(solution_constr_violation(model, x.data(), 1, &constr_vio, feastol, 0));
    KSM_TRY(solution_var_violation_max(model, x.data(), &var_vio));
    if (constr_vio > feastol || var_vio > env->pv.IntFeasTol) {
        log_printf(env, "Solution found by MinRel heuristic did not satisfy tolerances\n");
        return mip_store_near_feasible_point(env, search, worker, x.data(), obj, 0);
    }
    double accepted = 1e100;
    KSM_TRY(submit_heuristic_solution(node, worker, x.data(), obj, SOL_SRC_MINREL, &accepted,
                                      work));
    if (best_out != nullptr) *best_out = accepted;
    if (accepted < 1e100) {
        if (mip_in_parallel_phase(search) || node->record->own_bounds != 0)
            log_printf(env, "Solution candidate found by MinRel heuristic at node %.0f\n",
                       o.nodes);
        else
            log_printf(env, "Feasible solution found by MinRel heuristic at node %.0f\n",
                       o.nodes);
    }
    return 0;
}

}  // namespace

int minrel_progress_callback(Model *model, void *cbdata, int where, void *usrdata) {
    auto *p = static_cast<MinRelProgress *>(usrdata);
    auto *ctx = static_cast<CallbackContext *>(cbdata);
    const double elapsed = elapsed_seconds(p->work);
    if (where == CB_WHERE_MIP) {
        KSM_TRY(callback_get_info(ctx, CB_MIP_NODES, &p->nodes));
        KSM_TRY(callback_get_info(ctx, CB_MIP_BEST_OBJ, &p->best_obj));
        KSM_TRY(callback_get_info(ctx, CB_MIP_BEST_BOUND, &p->best_bound));
        const double sense =
            model != nullptr && model->data != nullptr && model->data->model_sense < 0 ? -1.0
                                                                                        : 1.0;
        p->best_obj *= sense;
        p->best_bound *= sense;
    }
    if (p->poll != 0) poll_user_callback(p->parent, nullptr);
    const double rate = 1.0 / p->parent->pv.DisplayInterval;
    if (std::floor(elapsed * rate) > std::floor(p->last * rate)) {
        log_printf(p->parent, "MinRel: %.0f nodes explored, relaxation %.2e, total elapsed time %.0fs\n",
                   p->nodes, p->best_obj, elapsed);
        p->last = elapsed;
    }
    if (p->best_bound > kInfeasibleBound && ctx != nullptr && ctx->search != nullptr &&
        ctx->search->header.env != nullptr) {
        RunSettings stop = run_settings_keep();
        stop.limit.vtime_limit = 0.0;
        run_settings_apply(ctx->search->header.env, &stop, nullptr);
    }
    return 0;
}

int run_minrel_heuristic(MipNode *node, MipWorker *worker, int32_t *infeasible, double limit,
                         int32_t node_count, int32_t focus, double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (infeasible != nullptr) *infeasible = 0;
    int32_t proven = 0;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Model *copy = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(copy_model_no_objective(model, &copy));
    KSM_TRY_GOTO(add_elastic_columns(copy, model->data));
    KSM_TRY_GOTO(model_update_apply(copy));
    // The copy is never read as a combined multi-scenario model.
    copy->data->scen.sel_count = 0;
    KSM_TRY_GOTO(
        minrel_solve(node, worker, copy, &proven, limit, node_count, focus, best_out, work));
    if (infeasible != nullptr) *infeasible = proven;
cleanup:
    model_destroy(&copy);
    return rc;
}
