// The PDHGMIP heuristic (pdhgmip_heuristic.h).
#include "heuristics/pdhgmip_heuristic.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/submip_env.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// Polling and new-solution where codes.
constexpr int kWhereMask = (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_MIPSOL);

// State shared between run_pdhgmip_heuristic, which fills it on its stack, and pdhgmip_callback,
// which gets it back as an untyped pointer. It must outlive the installed callback.
struct PdhgMipRecord {
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    Model *outer = nullptr;
    WorkCounter *work = nullptr;
    Timer timer{};
    double last = 0.0;  // seconds of the last progress line
    int found = 0;      // solutions submitted
};

// Seconds on the search's clock, the scale on which the inner TimeLimit is set; 0 without a
// counter or while its start time is negative.
double clock_seconds(const WorkCounter *work) {
    if (work == nullptr || work->start_time < 0.0) return 0.0;
    return wall_clock() - work->start_time;
}

// Frees the copy on every way out, including the early returns inside KSM_TRY.
struct CopyHolder {
    Model *model = nullptr;
    ~CopyHolder() { model_destroy(&model); }
};

}  // namespace

// A new solution is checked and perhaps submitted first; then both where codes run the same tail
// of progress line, user poll and stop test. A failing step returns its code at once and skips
// that tail.
int pdhgmip_callback(Model *inner, void *cbdata, int where, void *record) {
    auto *r = static_cast<PdhgMipRecord *>(record);
    auto *ctx = static_cast<CallbackContext *>(cbdata);
    MipSearch *search = r->node->record->search;
    Env *env = r->outer->env;
    const double t = clock_seconds(r->work);
    if (where == CB_WHERE_MIPSOL && ctx != nullptr) {
        double obj = 1e100;
        KSM_TRY(callback_get_info(ctx, CB_MIPSOL_OBJ, &obj));
        // This cheap test on the objective comes before the vector is allocated and fetched.
        if (obj <= current_cutoff(r->worker, search)) {
            const int32_t n = r->outer->data->num_vars;
            EnvArray<double> x;
            // The copy has the outer model's columns in the same order, so x needs no mapping. The
            // minimum of 1 keeps the request positive for a model without columns.
            KSM_TRY(x.reserve(env, std::max(n, 1)));
            KSM_TRY(callback_get_info(ctx, CB_MIPSOL_SOL, x.data()));
            double constr_vio = 0.0, var_vio = 0.0;
            // The inner LPs end at tolerances of 1e-4, so feasibility there proves nothing for the
            // outer model.
            KSM_TRY(solution_violations(r->outer, x.data(), 1, &constr_vio, &var_vio, 0));
            if (constr_vio < env->pv.FeasibilityTol && var_vio < env->pv.IntFeasTol) {
                r->found++;
                double accepted = 1e100;
                KSM_TRY(submit_heuristic_solution(r->node, r->worker, x.data(), obj,
                                                  SOL_SRC_PDHGMIP, &accepted, r->work));
            }
        }
    }
    const double d = env->pv.DisplayInterval;
    // Prints at most once per interval of the search's clock: with d = 5 and last = 4, t = 6
    // prints (1 > 0), and t = 9 then does not (1 > 1). The line itself shows the heuristic's own
    // timer.
    if (d > 0.0 && std::floor(t / d) > std::floor(r->last / d)) {
        log_printf(env, "Elapsed time for PDHGMIP heuristic: %.0fs\n",
                   timer_snapshot(&r->timer, r->work));
        r->last = t;
    }
    poll_user_callback(env, r->worker);
    // Lowering the inner work limit to 0 ends the solve through its ordinary limit handling
    // instead of an error code.
    if (mip_check_status(search, r->work) != 1)
        return set_dbl_param(inner->env, "WorkLimit", 0.0, 1, 0);
    return 0;
}

void pdhgmip_inner_settings(Env *inner) {
    ParamValues &ip = inner->pv;
    ip.Method = 6;
    ip.Crossover = 0;
    ip.PDHGRelTol = 1e-4;
    ip.PDHGAbsTol = 1e-4;
    ip.PDHGConvTol = 1e-4;
    ip.DegenMoves = 0;
    ip.NodeMethod = 6;
    ip.OutputFlag = 0;
    ip.VarBranch = 1;
    ip.KEST_PAR_ROOTHELPER = 0;
    ip.KEST_PAR_FEASHELPER = 0;
    ip.GomoryPasses = 0;
    ip.Presolve = 1;
    ip.Symmetry = 0;
    ip.OBBT = 0;
    ip.SubMIPCuts = 0;
    ip.KEST_PAR_RELSUBMIPCUTS = 0;
    // The inner search's node re-solves start from the solution the node
    // holds, which a first-order method profits from and the simplex
    // (which keeps its basis) does not need.
    inner->context.pdhg_node_warm_start = 1;
}

int run_pdhgmip_heuristic(MipNode *node, MipWorker *worker, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
    if (work == nullptr) return 0;  // the inner solve's limits read the counter
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    if (model == nullptr || model->data == nullptr) return 0;
    if (model->data->num_sos > 0 || model_has_q_or_nl_constraints(model) ||
        model_is_nonlinear(model))
        return 0;
    CopyHolder copy;
    // The copy gets its own environment, so the settings below leave the search's parameters
    // alone.
    KSM_TRY(copy_model_own_env(model, &copy.model));
    Env *inner = copy.model->env;
    const ParamValues &pv = env->pv;
    // Values -1 and 1 hand on a limit of one node, other values 1e100.
    const double node_limit =
        pv.KEST_PAR_PDHGMIPHEUR == -1 || pv.KEST_PAR_PDHGMIPHEUR == 1 ? 1.0 : 1e100;
    KSM_TRY(setup_submip_env(inner, env, 1, node_limit, pv.KEST_PAR_VTIMELIMIT, 1e100, work));
    // The inner solve runs on the search's counter: its limits are
    // absolute.
    ParamValues &ip = inner->pv;
    // The counter is scaled by 1e-9 to the parameter's unit: at 5e10 on the counter, an allowance
    // of 20 gives a limit of 50 + 20 = 70, unless the inherited limit is tighter.
    if (pv.PDHGMIPHeurWork > 0.0) {
        const double now = work != nullptr ? work->work * 1e-9 : 0.0;
        ip.WorkLimit = std::min(ip.WorkLimit, pv.PDHGMIPHeurWork + now);
    }
    if (pv.PDHGMIPHeurTime > 0.0)
        ip.TimeLimit = std::min(ip.TimeLimit, pv.PDHGMIPHeurTime + clock_seconds(work));
    if (pv.PDHGMIPHeurSolutions > 0) ip.SolutionLimit = pv.PDHGMIPHeurSolutions;
    const double *incumbent = mip_incumbent_x(search);
    if (incumbent != nullptr) {
        KSM_TRY(KSMsetdblattrarray(copy.model, "Start", 0, model->data->num_vars,
                                   const_cast<double *>(incumbent)));
        // Leaves room for the start, which may count as a solution itself: a limit of 3 becomes 4.
        // Limits of 2000000000 and more stay as they are.
        if (ip.SolutionLimit <= 1999999999) ip.SolutionLimit += 1;
    }
    // Must follow setup_submip_env, whose values it overrides.
    pdhgmip_inner_settings(inner);
    // No GPU in this build.
    ip.PDHGGPU = 0;
    // Takes the threads the active searches leave: 8 with 3 active gives 5, 8 with 8 active still
    // gives 1.
    ip.Threads = std::max(1, get_thread_count(env) - active_search_threads(search));

    PdhgMipRecord record;
    record.node = node;
    record.worker = worker;
    record.outer = model;
    record.work = work;
    // Starting from the current time keeps the first callback from printing a line for intervals
    // that passed before the heuristic began.
    record.last = clock_seconds(work);
    KSM_TRY(install_callback(inner, copy.model, pdhgmip_callback, nullptr, &record, 1,
                             kWhereMask));
    log_printf(env, "Starting PDHGMIP heuristic\n");
    record.timer.with_clock = 1;
    timer_start(&record.timer, work);
    // The code is kept rather than returned at once, because the timer must stop and the callback
    // must be removed first.
    const int rc = model_hooks()->driver.optimize_internal(copy.model, work);
    timer_stop(&record.timer, work);
    if (rc == 0) {
        log_printf(env, "Elapsed time for PDHGMIP heuristic: %.0fs\n",
                   timer_seconds(&record.timer, work));
        log_printf(env, "PDHGMIP found %d solutions.\n", record.found);
    }
    // The record dies with this call: no callback may outlive it.
    const int off = install_callback(inner, copy.model, nullptr, nullptr, nullptr, 1, 0);
    // An error of the solve takes precedence over one from removing the callback.
    KSM_TRY(rc);
    return off;
}
