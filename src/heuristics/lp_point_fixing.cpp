// LP-point fixing.  The heuristic reads one LP point, fixes the integer
// columns and settles the open SOS constraints from it, and leaves the
// continuous nonlinear rest to fix-and-propagate's sub-MIP.  Its record
// counts calls and successes so that a heuristic that rarely pays stops
// being called, and a model without the structure it needs switches it
// off for good.
#include "heuristics/lp_point_fixing.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"

namespace {

// Calls counted once the model is found to offer nothing: every later
// call ends at the budget test.
constexpr double kSwitchedOff = 2e9;

// The value of [lb, ub] closest to 0.
double nearest_to_zero(double lb, double ub) {
    if (lb <= 0.0 && 0.0 <= ub) return 0.0;
    return lb > 0.0 ? lb : ub;
}

// The optimal point of the relaxation's model without its objective, on
// one thread with a simplex method.  *found when it ended optimal.
int point_without_objective(Model *lp, int32_t n, double *point, int *found, WorkCounter *work) {
    *found = 0;
    Model *copy = nullptr;
    KSM_TRY(copy_model_no_objective(lp, &copy));
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    Env *cenv = copy->env;
    int rc = 0;
    KSM_TRY_GOTO(set_dbl_param(cenv, "Cutoff", 1e100, 1, 0));
    KSM_TRY_GOTO(set_int_param(cenv, "Threads", 1, 1, 0));
    if (cenv->pv.Method >= 2) KSM_TRY_GOTO(set_int_param(cenv, "Method", 0, 1, 0));
    KSM_TRY_GOTO(model_hooks()->driver.lp_optimize(copy, work));
    if (copy->status == KSM_OPTIMAL && copy->data != nullptr) {
        const int32_t cols = std::max(copy->data->num_vars, n);
        EnvArray<double> values;
        KSM_TRY_GOTO(values.reserve(cenv, cols));
        KSM_TRY_GOTO(lp_solution_primal(copy, values.data(), nullptr));
        if (copy->data->num_vars >= n) {
            for (int32_t j = 0; j < n; j++) point[j] = values[j];
            *found = 1;
        }
    }
cleanup:
    model_destroy(&copy);
    return rc;
}

// The budget of a call from the heuristic's record: -1 when it is not to
// run.  Without calls it is unlimited; otherwise it grows with the calls
// that found nothing.
double call_budget(const double *stats, int32_t source, double total_work) {
    const int64_t calls = stats != nullptr ? static_cast<int64_t>(stats[0]) : 0;
    const int64_t successes = stats != nullptr ? static_cast<int64_t>(stats[1]) : 0;
    double budget = 1e100;
    if (calls != 0) {
        budget = (total_work + 1e9) * static_cast<double>(std::max<int64_t>(calls - successes, 1));
        if (calls > 500 && 0.02 * static_cast<double>(calls) > static_cast<double>(successes))
            return -1.0;
    }
    if (source == SOL_SRC_LP_POINT_DEEP) budget = 0.05 * budget + 1e9;
    return budget;
}

}  // namespace

int lp_point_fixing_applies(const MipSearch *search, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const char *types = mip_column_types(search);
    if (types == nullptr || d->num_int_vars >= d->num_vars) return 0;
    if (d->num_bilinear > 0 && d->quad.bl_factor != nullptr) {
        for (int32_t k = 0; k < d->num_bilinear; k++) {
            work_counter_charge(work, 3.0);
            const int32_t a = d->quad.bl_factor[2 * k];
            const int32_t b = d->quad.bl_factor[2 * k + 1];
            if (types[a] == 'C' && types[b] == 'C') return 1;
        }
    }
    const NonlinearParts &nl = d->nl;
    if (d->num_nlfunc > 0 && nl.nlfunc_arg_beg != nullptr) {
        work_counter_charge(work, 2.0 * d->num_nlfunc);
        for (int32_t j = 0; j < d->num_vars; j++)
            if (types[j] == 'C' && nl.nlfunc_arg_beg[j + 1] > nl.nlfunc_arg_beg[j]) return 1;
    }
    return 0;
}

int lp_point_fixing_point(MipNode *node, NodeRelaxation *relaxation, double *point,
                          WorkCounter *work) {
    MipSearch *search = fixing_list_search(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = search->header.model->data->num_vars;
    Model *lp = relaxation != nullptr ? relaxation->lp_model : nullptr;
    if (lp != nullptr && lp->status == KSM_UNBOUNDED && model_is_pure_qcp(lp) == 0) {
        int found = 0;
        KSM_TRY(point_without_objective(lp, n, point, &found, work));
        if (found) return 0;
    }
    const NodeLpData *data = node->record->lp_data;
    if (data != nullptr && data->x != nullptr) {
        for (int32_t j = 0; j < n; j++) point[j] = data->x[j];
        return 0;
    }
    // The search keeps no reference point for nonlinear models: every
    // entry is unset and takes the value of its bounds nearest to 0.
    const double *lb = heur_view_lb(node);
    const double *ub = heur_view_ub(node);
    for (int32_t j = 0; j < n; j++)
        point[j] = lb != nullptr && ub != nullptr ? nearest_to_zero(lb[j], ub[j]) : 0.0;
    work_counter_charge(work, 3.0 * n);
    return 0;
}

int lp_point_fixing_list(MipNode *node, const double *point, LpFixingList *list,
                         WorkCounter *work) {
    list->count = 0;
    list->run = 0;
    MipSearch *search = fixing_list_search(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const char *types = mip_column_types(search);
    const double *lb = heur_view_lb(node);
    const double *ub = heur_view_ub(node);
    if (types == nullptr || lb == nullptr || ub == nullptr) return 0;
    KSM_TRY(list->columns.reserve(env, n));
    KSM_TRY(list->values.reserve(env, n));
    const bool sos = d->num_sos > 0 && d->sos.beg != nullptr && d->sos.ind != nullptr;
    EnvArray<double> lo, up;
    if (sos) {
        KSM_TRY(lo.reserve(env, n));
        KSM_TRY(up.reserve(env, n));
        for (int32_t j = 0; j < n; j++) {
            lo[j] = lb[j];
            up[j] = ub[j];
        }
        work_counter_charge(work, 2.0 * n);
    }
    auto add = [&](int32_t j, double v) {
        list->columns[list->count] = j;
        list->values[list->count] = v;
        list->count++;
        if (sos) {
            lo[j] = v;
            up[j] = v;
        }
    };
    for (int32_t j = 0; j < n; j++)
        if (types[j] != 'C') add(j, std::floor(point[j] + 0.5));
    work_counter_charge(work, 2.0 * n);
    if (!sos) return 0;

    const double tol = env->pv.IntFeasTol;
    for (int32_t k = 0; k < d->num_sos; k++) {
        if (sos_satisfied_by_bounds(d, k, lo.data(), up.data(), tol)) continue;
        const int32_t beg = d->sos.beg[k];
        const int32_t end = d->sos.beg[k + 1];
        const bool pairs = d->sos.type != nullptr && d->sos.type[k] == 2;
        auto weight = [&](int32_t e) {
            const int32_t j = d->sos.ind[e];
            return up[j] > lo[j] ? std::fabs(point[j]) : 0.0;
        };
        // The member (or the first of the pair) to keep: the largest
        // weight, the first of equal ones.
        int32_t keep = -1;
        double best = -1.0;
        for (int32_t e = beg; e < end - (pairs ? 1 : 0); e++) {
            const double w = pairs ? weight(e) + weight(e + 1) : weight(e);
            if (w > best) {
                best = w;
                keep = e;
            }
        }
        work_counter_charge(work, 3.0 * (end - beg));
        for (int32_t e = beg; e < end; e++) {
            if (e == keep || (pairs && keep >= 0 && e == keep + 1)) continue;
            const int32_t j = d->sos.ind[e];
            if (up[j] > lo[j] && lo[j] <= 1e-10 && up[j] >= -1e-10) add(j, 0.0);
        }
        work_counter_charge(work, 4.0 * (end - beg) + 2.0);
    }
    return 0;
}

int run_lp_point_fixing_heuristic(int32_t source, MipNode *node, MipWorker *worker,
                                  NodeRelaxation *relaxation, double *stats, double *best_out,
                                  WorkCounter *work) {
    double best = 1e100;
    if (best_out != nullptr) *best_out = best;
    MipSearch *search = fixing_list_search(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;

    const double budget = call_budget(stats, source, mip_timer_sum(mip_root_search(search), -1, work));
    if (budget < 0.0) return 0;
    if (!lp_point_fixing_applies(search, work)) {
        if (stats != nullptr) stats[0] = kSwitchedOff;
        return 0;
    }

    EnvArray<double> point;
    KSM_TRY(point.reserve(env, n));
    KSM_TRY(lp_point_fixing_point(node, relaxation, point.data(), work));
    LpFixingList list;
    KSM_TRY(lp_point_fixing_list(node, point.data(), &list, work));

    const int32_t count = list.count;
    const int32_t min_fixed = count > 0 ? count : -1;
    Timer timer;
    timer_init(&timer, 0);
    timer_start(&timer, work);
    int32_t status = 0;
    double nodes = -1.0;
    FixingPlan plan;
    plan.source = source;
    plan.count = count;
    plan.columns = list.columns.data();
    plan.values = list.values.data();
    plan.stop_start = count;
    plan.min_fixed = min_fixed;
    plan.keep_prefix = 1;
    plan.work_limit = budget;
    int rc = fix_and_propagate(node, worker, &plan, &best, &status, &nodes, work);
    timer_stop(&timer, work);
    if (best_out != nullptr) *best_out = best;
    KSM_TRY(rc);

    // The search's status is the main thread's to set: a stop is only
    // read here, and the caller learns of it by its own test.
    if (mip_check_status(search, work) != KSM_LOADED) return 0;
    if (nodes == -1.0) {
        if (worker != nullptr) worker->heuristics.depth_growth *= 1.2;
        return 0;
    }
    if (timer_elapsed(&timer, work) < budget &&
        mip_pool_best_obj(search) - mip_objective_bound(search, 2) < 1e-6) {
        double again = 1e100;
        rc = fix_and_propagate(node, worker, &plan, &again, &status, &nodes, work);
        // A solution of the first run stays reported.
        if (best_out != nullptr) *best_out = std::min(best, again);
        return rc;
    }
    return 0;
}
