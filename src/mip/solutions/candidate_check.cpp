// Solution submission and the candidate check.
//
// What this build does not search leaves its steps of the check empty:
// no background feasibility job, no product-term rows and no
// pre-translation model (such models are refused before a search is made),
// no scenarios, and no cut manager whose new-cut pool could hold rows a
// point violates.  Function constraints are checked at the point: a
// violated one rejects it with the tangents that cut it off.  The point's
// original-space form is held to the nonlinear and function constraints
// of the original model, which the search's model holds only through
// auxiliary columns and rows.
#include "mip/solutions/candidate_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "mip/branching/mip_node.h"
#include "mip/relaxation/func_relaxation.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/mip_upper_services.h"
#include "mip/solutions/candidate_repair.h"
#include "mip/solutions/lazy_rows.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/original_point.h"
#include "mip/solutions/solution_pool.h"
#include "model/callbacks.h"
#include "model/genconstr_store.h"
#include "model/genconstr_violation.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_checks.h"
#include "model/solution_eval.h"
#include "presolve/nldisagg/nl_aux_values.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double kNearCopyDistance = 0.001;
// The least violation of a cut that removes a point the original model's
// nonlinear constraints reject: the search's own rows may each be within
// the tolerance there.
constexpr double kOriginalCutViolation = 1e-9;
// Values at or beyond this magnitude are those of infinite bounds.
constexpr double kInfiniteValue = 1e30;

SolutionPool *root_pool(MipSearch *search) { return mip_root_search(search)->parts.solution_pool; }

MipSearch *node_search(MipNode *node, MipWorker *worker) {
    if (node != nullptr && node->record != nullptr && node->record->search != nullptr)
        return node->record->search;
    return worker != nullptr ? worker->thread.search : nullptr;
}

// The node whose own LP point is being checked goes back to be processed
// again, unless it has live children.
void node_rule(MipNode *node, int32_t source) {
    if (node == nullptr || node->record == nullptr || source != SOL_SRC_LP) return;
    if (mip_node_live_children(node) == 0) mip_node_set_state(node, NODE_HELD);
}

int objective_of(MipSearch *search, const double *x, double *obj) {
    return solution_objective_value(search->header.model, x, obj);
}

// A point of the search's model in one allocation, for the node's queue.
int queued_solution(Env *env, const double *x, int32_t n, const double *x_orig, int32_t orig_n,
                    int32_t source, int32_t force, PoolSolution **out) {
    *out = nullptr;
    auto *sol = static_cast<PoolSolution *>(env_calloc(env, 1, sizeof(PoolSolution)));
    if (sol == nullptr) return ERR_OUT_OF_MEMORY;
    const double *from = x != nullptr ? x : x_orig;
    const int32_t count = x != nullptr ? n : orig_n;
    double *copy = env_calloc_n<double>(env, count > 0 ? count : 1);
    if (copy == nullptr) {
        env_free(env, sol);
        return ERR_OUT_OF_MEMORY;
    }
    if (count > 0) std::memcpy(copy, from, sizeof(double) * size_t(count));
    if (x != nullptr) sol->x = copy; else sol->x_orig = copy;
    sol->source = source;
    sol->force = force;
    *out = sol;
    return 0;
}

// Queues the point on the node's buffer: the node's LP point before the
// first entry whose objective is not above its own, every other point at
// the end (it is below the worker's cutoff, which each queued point
// lowers, so the last entry holds the best queued objective).
int queue_on_node(MipNode *node, MipWorker *worker, MipSearch *search, const double *x,
                  const double *x_orig, double obj, int32_t force, int32_t source,
                  double *objective_out) {
    Env *env = search->header.env;
    if (source != SOL_SRC_LP && !(obj < current_cutoff(worker, search))) return 0;
    if (node->record->deferred == nullptr) KSM_TRY(node_deferred_buffer_create(node));
    NodeDeferredBuffer *buffer = node->record->deferred;
    if (buffer == nullptr) return ERR_NULL_ARGUMENT;
    SearchPoolViews views;
    solution_pool_views_for_search(search, &views);
    PoolSolution *sol = nullptr;
    KSM_TRY(queued_solution(env, x, views.model.col_count, x_orig, views.orig.col_count, source,
                            force, &sol));
    const int rc = buffer->sols.grow(env, buffer->sol_count + 1);
    if (rc != 0) {
        pool_solution_free(env, &sol);
        return rc;
    }
    int32_t p = buffer->sol_count;
    if (source == SOL_SRC_LP) {
        p = 0;
        while (p < buffer->sol_count && buffer->sols[p].obj > obj) p++;
    }
    for (int32_t i = buffer->sol_count; i > p; i--) buffer->sols[i] = buffer->sols[i - 1];
    buffer->sols[p] = PoolEntry{obj, 0.0, 0.0, sol};
    buffer->sol_count++;
    if (objective_out != nullptr) *objective_out = obj;
    if (worker != nullptr && x != nullptr) {
        const SolutionPool *pool = root_pool(search);
        if (pool != nullptr) {
            const double implied = cutoff_from_objective(&pool->settings, obj);
            if (implied < worker->deferred.deferred_best_obj)
                worker->deferred.deferred_best_obj = implied;
        }
    }
    return 0;
}

// The near-copy test: x within 0.001 of the incumbent in every column, and
// more violated than it.
int near_copy_of_incumbent(MipSearch *search, const double *x, bool *near, WorkCounter *work) {
    *near = false;
    SolutionPool *pool = search->parts.solution_pool;
    if (pool == nullptr || pool->count == 0) return 0;
    Model *model = search->header.model;
    const int32_t n = model->data->num_vars;
    EnvArray<double> incumbent;
    KSM_TRY(incumbent.reserve(search->header.env, n > 0 ? n : 1));
    int found = 0;
    solution_pool_get_x(pool, n, 0, incumbent.data(), &found);
    if (!found) return 0;
    for (int32_t j = 0; j < n; j++)
        if (std::fabs(x[j] - incumbent[j]) > kNearCopyDistance) return 0;
    work_counter_charge(work, n);
    double cv = 0.0, vv = 0.0, icv = 0.0, ivv = 0.0;
    KSM_TRY(solution_violations(model, x, 1, &cv, &vv, 0));
    if (!(cv >= 1e-9 || vv >= 1e-8)) return 0;
    KSM_TRY(solution_violations(model, incumbent.data(), 1, &icv, &ivv, 0));
    *near = icv * 1.0000000001 + 1e-10 <= cv || ivv * 1.0000000001 + 1e-10 <= vv;
    return 0;
}

// The point in the original model.  While its objective there lies below
// the search objective by more than eps, at most 100 rounds: a root
// search first keeps its point in the near-feasible slot and the point
// loses its root-space form; the original point is crushed down to the
// search, and a complete crushed point with a lower objective replaces
// x and x_root and is mapped up again.  The check goes on with the
// original-space objective.
struct OriginalPoint {
    EnvArray<double> x_orig;
    EnvArray<double> x_search;  // a crushed replacement of x
    EnvArray<double> x_root;    // and of x_root
    bool have = false;
};

// x_root is a point of the root search's model: it goes up from there.
int map_and_price(MipSearch *search, Model *original, const double *x_root, OriginalPoint *out,
                  double *obj_o) {
    KSM_TRY(mip_uncrush_to_original(mip_root_search(search), x_root, out->x_orig.data()));
    return solution_objective_value(original, out->x_orig.data(), obj_o);
}

int original_point(MipSearch *search, const double **x, const double **x_root, double *obj,
                   OriginalPoint *out, WorkCounter *work) {
    SearchPoolViews views;
    solution_pool_views_for_search(search, &views);
    if (views.original == nullptr || *x_root == nullptr) return 0;
    Env *env = search->header.env;
    MipSearch *root = mip_root_search(search);
    const int32_t n = search->header.model->data->num_vars;
    const int32_t rn = root->header.model->data->num_vars;
    KSM_TRY(out->x_orig.reserve(env, views.orig.col_count > 0 ? views.orig.col_count : 1));
    double obj_o = 0.0;
    KSM_TRY(map_and_price(search, views.original, *x_root, out, &obj_o));
    out->have = true;
    const double eps = std::fabs(*obj) * 1e-10 + 1e-10;
    for (int round = 0; round < 100 && obj_o < *obj - eps; round++) {
        if (search == root && *x_root != nullptr) {
            MipNearFeasible &slot = search->near_feasible;
            KSM_TRY(slot.near_feasible_point.reserve(env, n > 0 ? n : 1));
            if (n > 0) std::memcpy(slot.near_feasible_point.data(), *x_root, sizeof(double) * size_t(n));
            slot.near_feasible_objective = *obj;
            slot.near_feasible_rank = 0;
            *x_root = nullptr;
        }
        EnvArray<double> down, up;
        KSM_TRY(down.reserve(env, n > 0 ? n : 1));
        KSM_TRY(up.reserve(env, rn > 0 ? rn : 1));
        int incomplete = 0;
        KSM_TRY(mip_crush_from_root(search, out->x_orig.data(), up.data(), down.data(), &incomplete,
                                    work));
        if (incomplete) break;
        double obj_c = 0.0;
        KSM_TRY(solution_objective_value(search->header.model, down.data(), &obj_c));
        if (!(obj_c < *obj - eps)) break;
        out->x_search = std::move(down);
        out->x_root = std::move(up);
        *x = out->x_search.data();
        *x_root = search == root ? *x : out->x_root.data();
        *obj = obj_c;
        KSM_TRY(map_and_price(search, views.original, *x_root, out, &obj_o));
    }
    *obj = obj_o;
    return 0;
}

}  // namespace

bool callback_added_rows(const Env *env) {
    const CallbackContext *ctx = env->callbacks.callback_context;
    return env->callbacks.active_callback != nullptr && ctx != nullptr && ctx->cuts_added > 0;
}

bool violations_within_tenfold(const Env *env, double constr_violation, double var_violation) {
    return constr_violation <= 10.0 * env->pv.FeasibilityTol &&
           var_violation <= 10.0 * env->pv.IntFeasTol;
}

bool point_has_infinite_value(const double *x, int32_t n) {
    for (int32_t j = 0; j < n; j++)
        if (!(std::fabs(x[j]) < kInfiniteValue)) return true;
    return false;
}

int uncrush_to_root_copy(Env *env, MipSearch *search, const double *x, double **root_point) {
    *root_point = nullptr;
    const MipSearch *root = mip_root_search(search);
    if (root->header.model == nullptr || root->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const int32_t n = root->header.model->data->num_vars;
    double *out = env_calloc_n<double>(env, n > 0 ? n : 1);
    if (out == nullptr) return ERR_OUT_OF_MEMORY;
    const int rc = mip_uncrush_to_root(search, x, out);
    if (rc != 0) {
        env_free(env, out);
        return rc;
    }
    *root_point = out;
    return 0;
}

int mipsol_callback_accepts(Model *model, MipSearch *search, const double *x_orig,
                            int *accepted, WorkCounter *work) {
    *accepted = 1;
    Env *env = search != nullptr ? search->header.env : (model != nullptr ? model->env : nullptr);
    if (env == nullptr) return 0;
    if (env->callbacks.active_callback == nullptr) return 0;
    KSM_TRY(invoke_mipsol_callback(env, search, nullptr, x_orig, 0, work));
    if (callback_added_rows(env)) *accepted = 0;
    return 0;
}

int check_lazy_and_callback(MipSearch *search, const double *x, const double *x_root,
                            const double *x_orig, int call_callback, int outside_lp_only,
                            int32_t source, int *violated, WorkCounter *work) {
    *violated = 0;
    Env *env = search->header.env;
    const double tol = env->pv.FeasibilityTol;
    // The lazy cuts already taken up hold for every accepted solution, in
    // the search and, for a nested search, in the root search.
    MipSearch *root = mip_root_search(search);
    if (lazy_cuts_violated(search, x, outside_lp_only, tol) ||
        (root != search && x_root != nullptr &&
         lazy_cuts_violated(root, x_root, outside_lp_only, tol))) {
        *violated = 1;
        return 0;
    }
    int found = 0;
    KSM_TRY(activate_violated_lazy_rows(search, x, 0, 0, &found));
    if (found) {
        *violated = 1;
        return 0;
    }
    if (!call_callback) return 0;
    KSM_TRY(invoke_mipsol_callback(env, search, x_root, x_orig, source, work));
    // Lazy constraints the callback added land in the lazy pool and reject
    // the point; a callback that added rows the pool does not show rejects
    // it as well.
    if (callback_added_rows(env) || lazy_cuts_violated(search, x, outside_lp_only, tol))
        *violated = 1;
    return 0;
}

namespace {

// Rounding of a better point: when it improves *x, the rounded copy goes
// into *held and replaces *x, *obj its objective; *duplicate is its
// duplicate's index in the search's pool (-1 none).
int round_better_point(MipSearch *search, const SearchPoolViews *views, EnvArray<double> *held,
                       const double **x, double *obj, int32_t *duplicate, WorkCounter *work) {
    Env *env = search->header.env;
    double *rounded = nullptr, change = 0.0;
    KSM_TRY(improve_by_rounding(env, search, *x, &rounded, &change, work));
    if (rounded == nullptr) return 0;
    const int32_t n = search->header.model->data->num_vars;
    int rc = held->reserve(env, n > 0 ? n : 1);
    if (rc == 0 && n > 0) std::memcpy(held->data(), rounded, sizeof(double) * size_t(n));
    env_free(env, rounded);
    KSM_TRY(rc);
    *x = held->data();
    *obj += change;
    return solution_list_find_duplicate(&views->model, env, search->parts.solution_pool, *x, *obj,
                                        duplicate, work);
}

// A point that violates a quadratic row is cut off and rejected, so that
// its node is solved again with the cuts: under outer approximation the
// node relaxations do not hold the rows, and a quadratically constrained
// relaxation is not trusted to.  *violation is the point's largest
// quadratic row violation; *cut_off 1 when the check ends here, *status
// then set.
int cut_off_by_quadratic_rows(MipSearch *search, const double *x, double *violation,
                              int *cut_off, int *status, WorkCounter *work) {
    int worst_row = -1;
    KSM_TRY(solution_max_qconstr_violation(search->header.model, x, violation, &worst_row));
    const double tol = search->header.env->pv.FeasibilityTol;
    // Cone rows are also held to the tolerance in their root form, which
    // the squared form does not give near the apex.
    double root_violation = 0.0;
    KSM_TRY(solution_max_cone_root_violation(search->header.model, x, &root_violation, nullptr));
    if (!(*violation > std::fmin(1e-6, tol)) && !(root_violation > std::fmin(1e-6, tol)))
        return 0;
    int32_t added = 0;
    KSM_TRY(mip_upper_services()->oa_candidate_cuts(search, x, 2, *violation, tol, &added, work));
    // Without a cut the point would come back unchanged: it is only not
    // taken.
    *status = added > 0 ? CANDIDATE_REJECTED : CANDIDATE_NOT_TAKEN;
    *cut_off = 1;
    return 0;
}

// A point that violates a function constraint by more than the
// feasibility tolerance is rejected, with the tangents that cut it off
// added to the cut manager, so that its node is solved again with them.
// *violation is the largest function-constraint violation; *cut_off 1
// when the check ends here, *status then set.
int cut_off_by_function_constraints(MipSearch *search, const double *x, double *violation,
                                    int *cut_off, int *status, WorkCounter *work) {
    int32_t worst = -1;
    KSM_TRY(nlfuncs_max_violation(search->header.model, x, violation, &worst));
    if (!(*violation > search->header.env->pv.FeasibilityTol)) return 0;
    int32_t added = 0;
    KSM_TRY(nlfunc_separate_cuts(search->header.env, nullptr, search, x, 0, 0.0, &added, work));
    *status = added > 0 ? CANDIDATE_REJECTED : CANDIDATE_NOT_TAKEN;
    *cut_off = 1;
    return 0;
}

// A point whose original-space form violates a nonlinear constraint of
// the original model by more than the feasibility tolerance is not taken.
// The tangents of the search's function constraints that the point
// violates at all, and the outer-approximation cuts of its quadratic rows,
// cut it off where they can, so that its node is solved again with them
// (then the point is rejected).  *cut_off 1 when the check ends here,
// *status then set.
int cut_off_by_original_constraints(MipSearch *search, Model *original, const double *x_orig,
                                    const double *x, int *cut_off, int *status,
                                    WorkCounter *work) {
    double worst = 0.0;
    int32_t measured = 0;
    KSM_TRY(model_nonlinear_violation(original, x_orig, &worst, &measured));
    if (measured == 0) return 0;
    work_counter_charge(work, 4.0 * measured);
    const double tol = search->header.env->pv.FeasibilityTol;
    if (!(worst > tol)) return 0;
    int32_t added = 0;
    const ModelData *d = search->header.model->data;
    if (d->num_nlfunc > 0)
        KSM_TRY(nlfunc_separate_cuts(search->header.env, nullptr, search, x, 2,
                                     kOriginalCutViolation, &added, work));
    if (d->num_qconstrs > 0) {
        double qviolation = 0.0;
        int row = -1;
        KSM_TRY(solution_max_qconstr_violation(search->header.model, x, &qviolation, &row));
        if (qviolation > kOriginalCutViolation)
            KSM_TRY(mip_upper_services()->oa_candidate_cuts(search, x, 2, qviolation,
                                                            kOriginalCutViolation, &added, work));
    }
    *status = added > 0 ? CANDIDATE_REJECTED : CANDIDATE_NOT_TAKEN;
    *cut_off = 1;
    return 0;
}

// The point x of a nested search in the root search's model, into *copy.
int map_to_root(MipSearch *search, const double *x, EnvArray<double> *copy) {
    Env *env = search->header.env;
    double *mapped = nullptr;
    KSM_TRY(uncrush_to_root_copy(env, search, x, &mapped));
    const int32_t rn = mip_root_search(search)->header.model->data->num_vars;
    int rc = copy->reserve(env, rn > 0 ? rn : 1);
    if (rc == 0 && rn > 0) std::memcpy(copy->data(), mapped, sizeof(double) * size_t(rn));
    env_free(env, mapped);
    return rc;
}

// What an accepted better point of objective obj changes in the node log:
// it shrinks the allowance of open nodes by the share of the gap it closed
// (at least 5 %, at most 95 %); beating the pool's best before it (best1),
// a node's LP point forces the next line and a heuristic's point is
// reported.
void log_better_point(MipSearch *search, const MipNode *node, double obj, double best1,
                      int32_t source, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    const SolutionPool *rpool = root->parts.solution_pool;
    if (root->log.open_node_allowance > 0.0) {
        const double best = solution_pool_best_obj(rpool);
        const double bound = mip_objective_bound(search, 1);
        double f = (best - obj) / std::fmax(best - bound, 1e-10);
        f = std::fmin(0.95, std::fmax(0.05, f));
        root->log.open_node_allowance *= 1.0 - f;
    }
    if (obj < best1 - 1e-10) {
        if (source == SOL_SRC_LP && node != nullptr) root->log.force_next_line = 1;
        if (source != SOL_SRC_LP) mip_report_heuristic_solution(search, work);
    }
}

}  // namespace

int check_candidate_solution(MipSearch *search, MipNode *node, const double *x, int32_t force,
                             int32_t source, int scenario_step, int *status, WorkCounter *work) {
    *status = CANDIDATE_NOT_TAKEN;
    if (search == nullptr || search->header.model == nullptr || x == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    Model *model = search->header.model;
    MipSearch *root = mip_root_search(search);
    SolutionPool *rpool = root->parts.solution_pool;
    SolutionPool *pool = search->parts.solution_pool;
    if (rpool == nullptr || pool == nullptr) return ERR_NULL_ARGUMENT;
    const double step = root->objective.objective_step;
    const double T = mip_incumbent_obj(search) + (step > 0.0 ? step / 4.0 : 0.0);
    SearchPoolViews views;
    solution_pool_views_for_search(search, &views);

    // A point at an infinite bound is no solution, whatever its rows and
    // objective say (its objective is infinite too); a node whose own LP
    // point it is is looked at again rather than retired on it.
    if (point_has_infinite_value(x, model->data->num_vars)) {
        node_rule(node, source);
        return 0;
    }

    // The resultants of expression constraints take their expressions'
    // values at the point (in a copy that replaces x).
    EnvArray<double> evaluated;
    if (model_has_nlfunc_exprs(model)) {
        const int32_t n = model->data->num_vars;
        KSM_TRY(evaluated.reserve(env, n));
        std::memcpy(evaluated.data(), x, sizeof(double) * size_t(n));
        KSM_TRY(nlfuncs_eval_resultants(model, evaluated.data()));
        x = evaluated.data();
    }

    double obj = 0.0;
    KSM_TRY(objective_of(search, x, &obj));
    int32_t duplicate = -1;
    KSM_TRY(solution_list_find_duplicate(&views.model, env, pool, x, obj, &duplicate, work));
    if (duplicate >= 0) {
        *status = CANDIDATE_DUPLICATE;
        return 0;
    }
    if (force == 0 && source != SOL_SRC_LP) {
        bool near = false;
        KSM_TRY(near_copy_of_incumbent(search, x, &near, work));
        if (near) {
            *status = CANDIDATE_DUPLICATE;
            return 0;
        }
    }

    // Rounding may improve a better point; the copy replaces x.
    EnvArray<double> held;
    bool better = obj < T;
    if (better) {
        KSM_TRY(round_better_point(search, &views, &held, &x, &obj, &duplicate, work));
        if (duplicate >= 0) {
            *status = CANDIDATE_DUPLICATE;
            return 0;
        }
        better = obj < T;
    }
    if (!better && force < 1) return 0;

    double qrow_violation = 0.0;
    const bool outer_approximation = model->data->num_qconstrs > 0;
    if (outer_approximation) {
        int cut_off = 0;
        KSM_TRY(cut_off_by_quadratic_rows(search, x, &qrow_violation, &cut_off, status, work));
        if (cut_off != 0) return 0;
    }
    double func_violation = 0.0;
    const bool functions = model->data->num_nlfunc > 0;
    if (functions) {
        int cut_off = 0;
        KSM_TRY(cut_off_by_function_constraints(search, x, &func_violation, &cut_off, status,
                                                work));
        if (cut_off != 0) return 0;
    }

    int lazy = 0;
    KSM_TRY(activate_violated_lazy_rows(search, x, 0, 0, &lazy));
    if (lazy || lazy_cuts_violated(search, x, 1, env->pv.FeasibilityTol)) {
        *status = CANDIDATE_REJECTED;
        return 0;
    }

    // The point in the root search's model.
    const double best1 = solution_pool_best_obj(rpool);
    EnvArray<double> root_copy;
    const double *x_root = x;
    if (root != search) {
        KSM_TRY(map_to_root(search, x, &root_copy));
        x_root = root_copy.data();
        double cv = 0.0, vv = 0.0;
        KSM_TRY(solution_violations(root->header.model, x_root, 1, &cv, &vv, 0));
        if ((cv > 0.01 || vv > 0.01) && rpool->count > 0) {
            if (force > 0) node_rule(node, source);
            return 0;
        }
    }

    OriginalPoint orig;
    KSM_TRY(original_point(search, &x, &x_root, &obj, &orig, work));
    better = obj < T;
    if (!better && force < 1) return 0;

    // The original model's nonlinear constraints decide, whatever the
    // force: the solution the user gets is this point.
    if (orig.have) {
        int cut_off = 0;
        KSM_TRY(cut_off_by_original_constraints(search, views.original, orig.x_orig.data(), x,
                                                &cut_off, status, work));
        if (cut_off != 0) return 0;
    }

    if (force < 3 && (source != SOL_SRC_LP || !better)) {
        double cv = 0.0, vv = 0.0;
        KSM_TRY(solution_violations(model, x, 1, &cv, &vv, 0));
        if (cv > 10.0 * env->pv.FeasibilityTol || vv > 10.0 * env->pv.IntFeasTol) return 0;
        if (env->pv.IntegralityFocus != 0) {
            double worst = 0.0;
            KSM_TRY(rounding_row_violation(search, x, model->data->lin.lb, model->data->lin.ub,
                                           nullptr, nullptr, &worst));
            if (worst > env->pv.KEST_PAR_TRICKLETOL) return 0;
        }
    }

    int violated = 0;
    KSM_TRY(check_lazy_and_callback(search, x, x_root, orig.have ? orig.x_orig.data() : nullptr,
                                    force == 1 || better, force == 3 || source == SOL_SRC_LP,
                                    source, &violated, work));
    if (violated) {
        *status = CANDIDATE_REJECTED;
        return 0;
    }

    const double nodes = mip_explored_nodes(search);
    const int32_t orig_cols = orig.have ? views.orig.col_count : -1;
    SearchPoolViews root_views;
    solution_pool_views_for_search(root, &root_views);
    const PoolOffer root_offer{.x = x_root,
                               .x_orig = orig.have ? orig.x_orig.data() : nullptr,
                               .obj = obj,
                               .orig_cols = orig_cols,
                               .source = source,
                               .nodes = nodes};
    KSM_TRY(solution_pool_insert(env, rpool, &root_views.model, &root_views.orig, &root_offer,
                                 nullptr, work));
    if (root != search) {
        const PoolOffer offer{.x = x, .obj = obj, .source = source, .nodes = nodes};
        KSM_TRY(solution_pool_insert(env, pool, &views.model, nullptr, &offer, nullptr, work));
    }
    KSM_TRY(mip_update_cutoff(search, work));
    if (outer_approximation && qrow_violation < 1e-9) {
        int32_t added = 0;
        KSM_TRY(mip_upper_services()->oa_candidate_cuts(search, x, 4, qrow_violation,
                                                        env->pv.FeasibilityTol, &added, work));
    }
    // The tangents at an accepted point enter the cut manager.
    if (functions && func_violation < 1e-9) {
        int32_t added = 0;
        KSM_TRY(nlfunc_separate_cuts(env, nullptr, search, x, 1, 0.0, &added, work));
    }
    // An incumbent is a pool entry with a point of the search's model;
    // until then the near-feasible slot keeps what it holds.
    if (rpool->first_model_point >= 0) search->near_feasible.near_feasible_objective = 1e100;
    *status = CANDIDATE_ACCEPTED;

    if (better) log_better_point(search, node, obj, best1, source, work);
    // The point may serve other scenarios too.
    if (scenario_step != 0) KSM_TRY(scenario_solution_transfer(search, node, x, source, work));
    return 0;
}

int submit_solution(MipNode *node, MipWorker *worker, const double *x, const double *x_orig,
                    double obj, int32_t force, int32_t source, double *objective_out,
                    WorkCounter *work) {
    if (x == nullptr && x_orig == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node_search(node, worker);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    const bool own_bounds = node != nullptr && node->record != nullptr && node->record->own_bounds;
    if (mip_in_parallel_phase(search) || own_bounds) {
        if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
        return queue_on_node(node, worker, search, x, x_orig, obj, force, source, objective_out);
    }
    int status = 0;
    if (x == nullptr) {
        MipSearch *active = search->links.active != nullptr ? search->links.active : search;
        SearchPoolViews views;
        solution_pool_views_for_search(active, &views);
        int32_t checked = 0;
        KSM_TRY(mip_check_original_point(views.original, active, x_orig, 0, 1, source, &checked,
                                         work));
        if (checked > 0 && objective_out != nullptr) *objective_out = obj;
        return 0;
    }
    KSM_TRY(check_candidate_solution(search, node, x, force, source, 1, &status, work));
    if (status > 0 && objective_out != nullptr) *objective_out = obj;
    if (source == SOL_SRC_LP && node != nullptr && node->record != nullptr) {
        if (status == CANDIDATE_ACCEPTED) {
            SolutionPool *pool = root_pool(search);
            if (pool != nullptr) pool->lp_solution_node = node->number;
        } else if (status == CANDIDATE_REJECTED && node->record->state != NODE_HELD &&
                   mip_node_live_children(node) == 0) {
            mip_node_set_state(node, NODE_INTEGRAL_REJECTED);
        }
    }
    return 0;
}

int submit_heuristic_solution(MipNode *node, MipWorker *worker, const double *x, double obj,
                              int32_t source, double *objective_out, WorkCounter *work) {
    return submit_solution(node, worker, x, nullptr, obj, 0, source, objective_out, work);
}

int submit_node_lp_solution(MipNode *node, MipWorker *worker, const double *x, double obj,
                            WorkCounter *work) {
    return submit_solution(node, worker, x, nullptr, obj, 1, SOL_SRC_LP, nullptr, work);
}

int submit_queued_points(Env *env, MipNode *private_node, MipNode *node, MipWorker *worker,
                         int32_t source, double *best, WorkCounter *work) {
    if (private_node == nullptr || private_node->record == nullptr) return 0;
    NodeDeferredBuffer *buffer = private_node->record->deferred;
    if (buffer == nullptr) return 0;
    int rc = 0;
    for (int32_t i = 0; i < buffer->sol_count; i++) {
        PoolEntry &entry = buffer->sols[i];
        const PoolSolution *sol = entry.solution;
        if (rc == 0 && sol != nullptr) {
            double submitted = 1e100;
            if (sol->x != nullptr)
                rc = submit_heuristic_solution(node, worker, sol->x, entry.obj, source, &submitted,
                                               work);
            else if (sol->x_orig != nullptr)
                rc = submit_original_solution(node, worker, sol->x_orig, entry.obj, source,
                                              &submitted, work);
            if (rc == 0) *best = std::min(*best, submitted);
        }
        solution_pool_entry_clear(env, &entry);
    }
    buffer->sol_count = 0;
    return rc;
}

int submit_original_solution(MipNode *node, MipWorker *worker, const double *x_orig, double obj,
                             int32_t source, double *objective_out, WorkCounter *work) {
    return submit_solution(node, worker, nullptr, x_orig, obj, 0, source, objective_out, work);
}
