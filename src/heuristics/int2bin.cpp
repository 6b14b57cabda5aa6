// The int2bin heuristic (see the header).
#include "heuristics/int2bin.h"

#include <algorithm>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Widens the tolerances by one part in a million, so a violation that exceeds its tolerance only
// by rounding still passes: with 1e-6 the limit becomes 1.000001e-6.
constexpr double TOL_FACTOR = 1.000001;

// Limits, presolves and solves the copy, and submits its point.
int solve_copy(MipNode *node, MipWorker *worker, Model *copy, bool root_mode, double budget,
               WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    double node_limit = double(env->pv.SubMIPNodes);
    double deadline = budget;
    if (root_mode) {
        node_limit = double(env->pv.KEST_PAR_INT2BINNODES);
        // In root mode the node limit is what bounds the run; 1e100 puts the work budget out of
        // reach.
        deadline = 1e100;
    } else if (env->pv.MIPFocus == 1 || model_is_qp(model)) {
        deadline = 4.0 * budget;
    }
    // The copy has to beat both the best objective known at the node, with 1e-6 of slack, and the
    // search's target-gap cutoff, so the smaller of the two applies.
    const double cutoff = std::min(node_best_known_obj(node) + 1e-6, mip_target_gap_cutoff(search));
    KSM_TRY(setup_submip_env(copy->env, env, 1, node_limit, deadline, cutoff, work));
    RunSettings run = run_settings_keep();
    // Only the root run takes over the search's thread count; a node-mode run keeps the setting it
    // was given.
    if (root_mode) run.job.threads = search->header.thread_count;
    run_settings_apply(copy->env, &run, nullptr);
    if (node->record->main_thread_mark != 0) KSM_TRY(callback_forward_polling(model, copy));
    int pstatus = 0;
    // Presolve runs as its own step so that an infeasible or hardly reduced copy can be dropped
    // before any solve starts.
    KSM_TRY(presolve_run(copy, copy->env->pv.KEST_PAR_PREPROBE, nullptr, work, &pstatus));
    // This is no proof about the search's model, because the copy has tighter column bounds and a
    // cutoff; the run just ends without an error.
    if (pstatus == KSM_INFEASIBLE || pstatus == KSM_INF_OR_UNBD) {
        if (root_mode) log_printf(env, "int2bin presolved model is infeasible\n");
        return 0;
    }
    // A node-mode copy that presolve barely reduces is not worth a solve.
    if (!root_mode && env->pv.MIPFocus != 1 && !model_is_qp(model) &&
        search->settings.heuristic.heuristics < 0.1) {
        // Both size tests must hold to skip the solve. With 1000 nonzeros and 100 rows, the copy
        // is dropped when presolve leaves at least 715 nonzeros (7 * 715 = 5005 >= 5000) and at
        // least 33 rows.
        const Model *pre = copy->presolve_link.presolved;
        if (pre != nullptr && pre->data != nullptr &&
            7 * pre->data->num_nzs >= 5 * d->num_nzs &&
            pre->data->num_constrs >= d->num_constrs / 3)
            return 0;
    }
    if (root_mode) log_printf(env, "Run int2bin heuristic\n");
    KSM_TRY(model_hooks()->driver.optimize_internal(copy, work));
    int solutions = 0;
    KSM_TRY(KSMgetintattr(copy, "SolCount", &solutions));
    if (solutions == 0) {
        if (root_mode) log_printf(env, "No solution found by int2bin heuristic\n");
        return 0;
    }
    // The point must hold in the search's model and beat the cutoff.
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n > 0 ? n : 1));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(copy, "X", 0, n, x.data()));
    double nodes = 0.0;
    KSM_TRY(KSMgetdblattr(copy, "NodeCount", &nodes));
    double obj = 0.0, cv = 0.0, iv = 0.0;
    // Objective and violations are computed afresh in the search's model, not read from the copy,
    // since the point is submitted there.
    KSM_TRY(solution_objective_value(model, x.data(), &obj));
    KSM_TRY(solution_violations(model, x.data(), 1, &cv, &iv, 0));
    // The negated comparison rejects an objective equal to the cutoff, and a NaN as well.
    if (cv > env->pv.FeasibilityTol * TOL_FACTOR || iv > env->pv.IntFeasTol * TOL_FACTOR ||
        !(obj < current_cutoff(worker, search))) {
        if (root_mode) log_printf(env, "No solution found by int2bin heuristic\n");
        return 0;
    }
    // A value still at 1e100 after the submission is read as the point not having been taken.
    double taken = 1e100;
    KSM_TRY(submit_heuristic_solution(node, worker, x.data(), obj, SOL_SRC_INT2BIN, &taken, work));
    if (root_mode) {
        if (taken < 1e100)
            log_printf(env, "Feasible solution found by int2bin heuristic at node %.0f\n", nodes);
        else
            log_printf(env, "No solution found by int2bin heuristic\n");
    }
    return 0;
}

}  // namespace

bool int2bin_candidate(char type, double lb, double ub, double lp_value) {
    // The range test leaves out columns that already span one unit: bounds 0 to 1 fail, 0 to 2
    // pass.
    return type == 'I' && ub - lb > 1.5 && lp_value >= -1e-6 && lp_value <= 1.000001;
}

// Cheap tests on the LP point and column counts come first, so the model is copied only when
// enough columns qualify.
int run_int2bin_heuristic(MipNode *node, MipWorker *worker, double budget, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const NodeLpData *lp = node->record->lp_data;
    if (n == 0 || lp == nullptr || lp->x == nullptr) return 0;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    // General integer columns, integer but not binary.
    const int32_t general = d->num_int_vars - d->num_bin_vars;
    // The halving is an integer division: 7 columns need only 3 general ones.
    if (general < n / 2) return 0;
    const bool root_mode = env->context.sub_solve_level == 0 &&
                           mip_explored_nodes(mip_root_search(search)) == 0.0 &&
                           env->pv.KEST_PAR_INT2BINNODES > 0;
    // The copy's bounds: candidates restricted to [0, 1].
    EnvArray<double> lower, upper;
    KSM_TRY(lower.reserve(env, n));
    KSM_TRY(upper.reserve(env, n));
    int32_t candidates = 0;
    for (int32_t j = 0; j < n; j++) {
        lower[j] = lb[j];
        upper[j] = ub[j];
        if (!int2bin_candidate(types[j], lb[j], ub[j], lp->x[j])) continue;
        candidates++;
        // The unit interval is intersected with the column's own bounds, so the copy never gains
        // room: -3 to 5 becomes 0 to 1, while 1 to 4 becomes fixed at 1.
        lower[j] = std::max(lb[j], 0.0);
        upper[j] = std::min(ub[j], 1.0);
    }
    work_counter_charge(work, 4.0 * n);
    // In node mode at least half of all columns must be candidates: 4 of 10 gives 8 < 10 and
    // stops. Root mode goes on whatever the count.
    if (2 * candidates < n && !root_mode) return 0;
    Model *copy = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(copy_model_simple(model, env, &copy));
    KSM_TRY_GOTO(KSMsetdblattrarray(copy, "LB", 0, n, lower.data()));
    KSM_TRY_GOTO(KSMsetdblattrarray(copy, "UB", 0, n, upper.data()));
    // The new bounds must be applied to the copy before it is presolved and solved.
    KSM_TRY_GOTO(model_update_apply(copy));
    KSM_TRY_GOTO(solve_copy(node, worker, copy, root_mode, budget, work));
// Success falls through to here too, so the copy is destroyed on both paths and rc carries the
// result.
cleanup:
    model_destroy(&copy);
    return rc;
}
