// The infeasibility-improvement heuristic (see the header).
#include "heuristics/inf_improve.h"

#include <algorithm>
#include <cmath>

#include "heuristics/free_column_submodel.h"
#include "heuristics/improvement.h"
#include "heuristics/shift_search.h"
#include "heuristics/violation_measure.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// The share of listed columns to fix is kept between these two bounds. The positive lower bound
// matters because the share is adapted by multiplication and could never leave 0.
constexpr double MAX_FRACTION = 0.9;
constexpr double MIN_FRACTION = 1e-6;
constexpr int32_t MIN_FIXED = 10;
constexpr double START_LIMIT = 1e10;  // larger repair values give no start value
constexpr double IMPROVEMENT = 1e-6;  // a sub-MIP value must beat the repair value by this
constexpr int32_t WALK_ITERATIONS = 300;
constexpr int64_t SEED_FACTOR = 20061127;

// Factor for the next fixing share. A sub-MIP that was solved or proved infeasible leads to fewer
// fixed columns, so the next one is larger; one that hit a limit leads to slightly more. The steps
// are uneven: it takes about three limit hits at 1.02 to make up for one 0.95.
double status_factor(int status) {
    switch (status) {
        case KSM_OPTIMAL:
        case KSM_CUTOFF:
            return 0.95;
        case KSM_INFEASIBLE:
            return 0.9;
        case KSM_NODE_LIMIT:
        case KSM_TIME_LIMIT:
        case KSM_WORK_LIMIT:
            return 1.02;
        default:
            return 1.0;
    }
}

// The arrays of one call.
struct CallArrays {
    EnvArray<int32_t> list;
    EnvArray<double> lower;
    EnvArray<double> upper;
    EnvArray<int32_t> map;
    EnvArray<double> values;
};

// The value of column j's bounds nearest 0.
double bound_nearest_zero(double lb, double ub) {
    // A range that holds 0, within 1e-10, gives 0. Otherwise both bounds have the same sign and
    // the smaller magnitude wins: 2 .. 5 gives 2, and -5 .. -2 gives -2.
    if (lb <= 1e-10 && ub >= -1e-10) return 0.0;
    return std::fabs(ub) >= std::fabs(lb) ? lb : ub;
}

// Submits the worker's repair point, feasible for the search, and drops
// it.
int submit_repair_point(MipNode *node, MipWorker *worker, double *best_out, WorkCounter *work) {
    MipWorkerHeuristics &h = worker->heuristics;
    Model *model = node->record->search->header.model;
    double obj = 0.0;
    KSM_TRY(solution_objective_value(model, h.repair_point.data(), &obj));
    KSM_TRY(submit_heuristic_solution(node, worker, h.repair_point.data(), obj,
                                      SOL_SRC_SUBMIP_HEUR, best_out, work));
    // An empty point makes the next run_inf_improve_heuristic call build a new start. The value
    // goes back to 1e100 with it, as the two describe one point. The fixing share is kept.
    h.repair_point.reset();
    h.repair_value = 1e100;
    return 0;
}

// The sub-MIP's solution, when it beats the repair
// value, becomes the repair point; a feasible one is submitted.
int take_solution(MipNode *node, MipWorker *worker, Model *sub, const CallArrays &a,
                  double *best_out, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    MipWorkerHeuristics &h = worker->heuristics;
    const int32_t n = model->data->num_vars;
    double v = 1e100;
    KSM_TRY(KSMgetdblattr(sub, "ObjVal", &v));
    // The sub-MIP's objective is compared directly with the repair value, both measuring
    // violation. With a repair value of 5, a result of 4.9999995 is dropped because it is not
    // below 4.999999. The negated test also drops a NaN.
    if (!(v < h.repair_value - IMPROVEMENT)) return 0;
    const int32_t mapped = sub->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, mapped > 0 ? mapped : 1));
    if (mapped > 0) KSM_TRY(KSMgetdblattrarray(sub, "X", 0, mapped, x.data()));
    double *point = h.repair_point.data();
    // A column with a map entry takes its sub-model value; one without takes its lower bound in
    // the call's arrays, which for a column fixed there is the fixed value.
    for (int32_t j = 0; j < n; j++) point[j] = a.map[j] >= 0 ? x[a.map[j]] : a.lower[j];
    work_counter_charge(work, 2.0 * n);
    // Point and value are replaced before the feasibility test, so a point that is better but
    // still infeasible stays and the next call goes on from it.
    h.repair_value = v;
    double cv = 0.0, iv = 0.0;
    KSM_TRY(solution_violations(model, point, 1, &cv, &iv, 0));
    if (!(cv < env->pv.FeasibilityTol && iv < env->pv.IntFeasTol)) return 0;
    return submit_repair_point(node, worker, best_out, work);
}

// Solves the built sub-model from the repair point and adapts the fixing
// share to how it ended.
int solve_submodel(MipNode *node, MipWorker *worker, Model *sub, const CallArrays &a,
                   double budget, double *best_out, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    MipWorkerHeuristics &h = worker->heuristics;
    const int32_t n = search->header.model->data->num_vars;
    // The sub-model gets its own environment settings: the SubMIPNodes parameter as node count,
    // the caller's budget, and the repair value it has to beat.
    KSM_TRY(setup_submip_env(sub->env, env, 1, double(env->pv.SubMIPNodes), budget,
                             h.repair_value, work));
    const int32_t columns = sub->data->num_vars;
    if (columns > 0) {
        // The slack columns get no start value.
        EnvArray<double> start;
        KSM_TRY(start.reserve(env, columns));
        for (int32_t k = 0; k < columns; k++) start[k] = 1e101;
        const double *point = h.repair_point.data();
        for (int32_t j = 0; j < n; j++) {
            const int32_t k = a.map[j];
            // Entries left at 1e101 carry no start value. That covers the columns the map does not
            // reach and those whose repair value exceeds 1e10 in magnitude.
            if (k >= 0 && std::fabs(point[j]) <= START_LIMIT) start[k] = point[j];
        }
        KSM_TRY(KSMsetdblattrarray(sub, "Start", 0, columns, start.data()));
    }
    if (node->record->main_thread_mark != 0)
        KSM_TRY(callback_forward_polling(search->header.model, sub));
    KSM_TRY(model_hooks()->driver.optimize_internal(sub, work));
    int status = 0, solutions = 0;
    KSM_TRY(KSMgetintattr(sub, "Status", &status));
    KSM_TRY(KSMgetintattr(sub, "SolCount", &solutions));
    if (solutions > 0) KSM_TRY(take_solution(node, worker, sub, a, best_out, work));
    // Adapted after the solution was taken, whether or not it improved the point. An error above
    // returns first and leaves the share unchanged.
    h.repair_fixing = inf_improve_adapt_fraction(h.repair_fixing, status);
    return 0;
}

}  // namespace

double inf_improve_adapt_fraction(double fraction, int status) {
    // For example 0.5 after an optimal sub-MIP becomes 0.475, while 0.9 after a node limit would
    // become 0.918 and is held at 0.9.
    const double f = fraction * status_factor(status);
    return f < MAX_FRACTION ? std::max(f, MIN_FRACTION) : MAX_FRACTION;
}

// Fills the worker's repair point from the best source at hand, improves it with a short random
// walk and stores its violation measure as the repair value. A return of 0 with the point still
// empty means that no start is made for this model, and the caller stops there.
int make_inf_improve_start(MipSearch *search, MipWorker *worker, WorkCounter *work) {
    MipWorkerHeuristics &h = worker->heuristics;
    h.repair_point.reset();
    Model *model = search->header.model;
    Env *env = search->header.env;
    const ModelData *d = model->data;
    if (model_is_pure_qcp(model) && d->num_bilinear == 0) return 0;
    const int32_t n = d->num_vars;
    if (h.repair_point.reserve(env, n > 0 ? n : 1) != 0) return ERR_OUT_OF_MEMORY;
    double *point = h.repair_point.data();
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const MipNode *root = search->root.root_node;
    const double *root_x = root != nullptr && root->record != nullptr &&
                                   root->record->lp_data != nullptr
                               ? root->record->lp_data->x
                               : nullptr;
    // Sources in order of preference: the stored near-feasible point, the root LP point with
    // integer columns rounded to nearest (2.5 gives 3), and last the values nearest 0 within the
    // bounds.
    if (!search->near_feasible.near_feasible_point.empty()) {
        std::copy_n(search->near_feasible.near_feasible_point.data(), n, point);
        work_counter_charge(work, n);
    } else if (root_x != nullptr) {
        for (int32_t j = 0; j < n; j++)
            point[j] = types[j] == 'C' ? root_x[j] : std::floor(root_x[j] + 0.5);
        work_counter_charge(work, 2.0 * n);
    } else {
        for (int32_t j = 0; j < n; j++) point[j] = bound_nearest_zero(lb[j], ub[j]);
        work_counter_charge(work, 3.0 * n);
    }
    // Seeded from the thread index and the Seed parameter, not from the caller's random state. The
    // walk is therefore repeatable for a given worker, and workers with different indices get
    // different seeds; index 0 uses Seed itself.
    uint64_t rng = static_cast<uint64_t>(int64_t(worker->thread.index) * SEED_FACTOR +
                                         int64_t(env->pv.Seed));
    // The walk changes point in place, so the value computed after it belongs to the walked point
    // and not to the source.
    KSM_TRY(random_shift_local_search(model, &rng, point, types, lb, ub, 1e100, nullptr, nullptr,
                                      WALK_ITERATIONS, nullptr, work));
    return norel_relaxation_value(model, nullptr, point, &h.repair_value);
}

// Each call makes one step on a point that the worker keeps between calls: fix a share of its
// columns, solve for the rest, and keep the result if the violation drops. The point lasts until
// it becomes feasible and is submitted, or the model's size changes.
int run_inf_improve_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double budget,
                              double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || worker == nullptr) return 0;
    MipWorkerHeuristics &h = worker->heuristics;
    // The node's search: after a restart the worker belongs to the root
    // search, whose model is not the one the node's columns index.
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    const int32_t n = model->data->num_vars;
    // A repair point made over a model of another size is no point of this
    // one.
    if (!h.repair_point.empty() && h.repair_point.capacity() != std::max(n, 1)) {
        // The test above relies on the capacity being exactly the count reserved in
        // make_inf_improve_start, at least 1 even for a model without columns.
        h.repair_point.reset();
        h.repair_value = 1e100;
    }
    if (h.repair_point.empty()) {
        KSM_TRY(make_inf_improve_start(search, worker, work));
        if (h.repair_point.empty()) return 0;
        // A start that the walk made feasible has no violation left for a
        // sub-MIP to lessen: kept, it would never be submitted nor
        // replaced.  It goes to the search as it is.
        double cv = 0.0, iv = 0.0;
        KSM_TRY(solution_violations(model, h.repair_point.data(), 1, &cv, &iv, 0));
        if (cv < env->pv.FeasibilityTol && iv < env->pv.IntFeasTol)
            return submit_repair_point(node, worker, best_out, work);
    }
    const int32_t room = n > 0 ? n : 1;
    CallArrays a;
    if (a.list.reserve(env, room) != 0 || a.lower.reserve(env, room) != 0 ||
        a.upper.reserve(env, room) != 0 || a.map.reserve(env, room) != 0)
        return ERR_OUT_OF_MEMORY;
    // One of the six column orders of the improvement heuristic is drawn anew for each call, so
    // repeated calls on the same point free different columns.
    const int32_t mode = random_int(rng) % 6;
    int32_t listed = 0;
    KSM_TRY(improve_order_columns(env, node, h.repair_point.data(), rng, mode, &listed,
                                  a.list.data(), work));
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    std::copy_n(lb, n, a.lower.data());
    std::copy_n(ub, n, a.upper.data());
    work_counter_charge(work, 2.0 * n);
    // At least 10 columns are fixed, but never more than were listed. With a share of 0.25, 200
    // listed columns give 50, 20 give 10 instead of 5, and 6 give 6. The cast drops any fraction.
    const int32_t fixed = static_cast<int32_t>(
        std::min<double>(std::max<double>(h.repair_fixing * listed, MIN_FIXED), listed));
    const double *point = h.repair_point.data();
    for (int32_t k = 0; k < fixed; k++) {
        const int32_t j = a.list[k];
        // Equal bounds mark the column as fixed for the sub-model. Columns further down the list,
        // and those not listed, keep the search's bounds.
        a.lower[j] = a.upper[j] = point[j];
    }
    Model *sub = nullptr;
    int32_t mapped = 0;
    // From here errors are carried in rc instead of returned at once, so that model_destroy is
    // reached on each path. A null sub without an error skips the solve and leaves point, value
    // and share as they were.
    int rc = build_free_column_submodel(model, mip_column_types(search), point, &sub, &mapped,
                                        a.map.data(), a.lower.data(), a.upper.data(), work);
    if (rc == 0 && sub != nullptr) rc = solve_submodel(node, worker, sub, a, budget, best_out, work);
    model_destroy(&sub);
    return rc;
}
