// Points from another space, crushed into a search and checked there.
#include "mip/solutions/original_point.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/point_clip.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// The flag on the source id of a point that reached the search from
// another space without surviving the round trip unchanged.
constexpr int32_t kOtherSpaceFlag = SOL_SRC_AROUND_SOLUTION;

int32_t columns_of(const MipSearch *search) { return search->header.model->data->num_vars; }

// The column count one level up: the parent's model's, else the creating
// model's, which a search without reduction log shares.
int32_t upper_columns(const MipSearch *search) {
    const MipSearch *parent = search->links.parent;
    if (parent != nullptr) return columns_of(parent);
    const ReductionLog *log = search->header.presolve_link;
    return log != nullptr ? log->orig_num_vars : columns_of(search);
}

// x := point crushed into the search's columns; *refused is 1 when the
// point cannot be represented there.  Values the crush cannot settle stay
// 1e101; *incomplete (from an original point) is 1 when some did.
int crush_point(Model *original, MipSearch *search, const double *point, double *x,
                int *refused, int *incomplete, WorkCounter *work) {
    *refused = 0;
    *incomplete = 0;
    const int32_t n = columns_of(search);
    int rc = 0;
    if (original != nullptr) {
        rc = mip_crush_from_root(search, point, nullptr, x, incomplete, work);
    } else if (search->header.presolve_link != nullptr) {
        ReductionLog *log = search->header.presolve_link;
        // The crush writes every presolved column of the log, which may
        // be more than the search's model holds.
        const int64_t width = std::max<int64_t>({log->presolved_num_cols, n, 1});
        EnvArray<double> wide;
        KSM_TRY(wide.reserve(search->header.env, width));
        for (int64_t q = 0; q < width; q++) wide[q] = CRUSH_UNKNOWN;
        rc = crush_primal(search->header.env, log, search, search->header.model, point,
                          wide.data(), nullptr, 0, work);
        if (rc == 0 && n > 0) std::memcpy(x, wide.data(), sizeof(double) * size_t(n));
    } else if (n > 0) {
        std::memcpy(x, point, sizeof(double) * size_t(n));
    }
    if (rc == CRUSH_REFUSED) {
        *refused = 1;
        return 0;
    }
    return rc;
}

// The largest violation of the search's lazy cuts at x (-1e100 without).
double lazy_violation(const MipSearch *search, const double *x) {
    double worst = -1e100;
    const CutManager *cm = search->parts.cut_manager;
    if (cm == nullptr) return worst;
    for (const CutPool *pool : {&cm->lazy, &cm->model_lazy})
        for (int32_t k = 0; k < pool->list.count; k++) {
            const PoolCut *cut = pool->list.cuts[k];
            if (cut != nullptr) worst = std::max(worst, pool_cut_violation(cut, x));
        }
    return worst;
}

// Whether x, fitted to the bounds, can go on: within ten tolerances it
// does as it is; violated beyond 1e-6 or IntFeasTol the repair service
// may make it feasible in place.  *keep is 0 when x is dropped; *obj its
// objective when kept.
int screen_point(MipSearch *search, double *x, double o, int *keep, double *obj,
                 WorkCounter *work) {
    *keep = 0;
    Env *env = search->header.env;
    Model *model = search->header.model;
    double cv = 0.0, vv = 0.0;
    KSM_TRY(solution_violations(model, x, 1, &cv, &vv, 0));
    const double lazy = lazy_violation(search, x);
    if (violations_within_tenfold(env, std::max(cv, lazy), vv)) {
        *keep = 1;
        return solution_objective_value(model, x, obj);
    }
    if (!(cv > 1e-6 || vv > env->pv.IntFeasTol)) return 0;
    HeurRepairArgs repair;
    repair.point = x;
    repair.objective = o;
    HeuristicCall call = heuristic_call_at(search, nullptr, nullptr, HEUR_POINT_REPAIR);
    call.repair = &repair;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    KSM_TRY(mip_run_heuristics(&search->plugins, &call, &outcome, work));
    if (repair.repaired == 1e101) return 0;
    *keep = 1;
    *obj = repair.repaired;
    return 0;
}

// The original point into the root's pool at objective o, with the
// search-space point x when given (mapped up for a nested search, which
// also keeps x in its own pool).  The cutoff follows.  *stored is 1 when
// the root pool kept it.
int store_point(MipSearch *search, const double *point, const double *x, double o,
                int32_t source, int *stored, WorkCounter *work) {
    *stored = 0;
    Env *env = search->header.env;
    MipSearch *root = mip_root_search(search);
    SolutionPool *rpool = root->parts.solution_pool;
    if (rpool == nullptr) return ERR_NULL_ARGUMENT;
    SearchPoolViews views, root_views;
    solution_pool_views_for_search(search, &views);
    solution_pool_views_for_search(root, &root_views);
    const double nodes = mip_explored_nodes(search);
    // Without an original model the pool's original view is empty and
    // the point is one of the root's own columns.
    const bool in_original = root_views.orig.col_count > 0;
    EnvArray<double> root_x;
    const double *x_root = x;
    if (x != nullptr && root != search) {
        KSM_TRY(root_x.reserve(env, std::max(columns_of(root), 1)));
        KSM_TRY(mip_uncrush_to_root(search, x, root_x.data()));
        x_root = root_x.data();
    }
    if (!in_original && x_root == nullptr) x_root = point;
    const PoolOffer root_offer{.x = x_root,
                               .x_orig = in_original ? point : nullptr,
                               .obj = o,
                               .orig_cols = in_original ? root_views.orig.col_count : -1,
                               .source = source,
                               .nodes = nodes};
    KSM_TRY(solution_pool_insert(env, rpool, &root_views.model, &root_views.orig, &root_offer,
                                 stored, work));
    if (root != search && x != nullptr && search->parts.solution_pool != nullptr) {
        const PoolOffer offer{.x = x, .obj = o, .source = source, .nodes = nodes};
        KSM_TRY(solution_pool_insert(env, search->parts.solution_pool, &views.model, nullptr,
                                     &offer, nullptr, work));
    }
    return mip_update_cutoff(search, work);
}

// *differs is 1 when x, mapped back to the space of point, differs from
// it by more than 1e-6 in some entry (also when the map cannot be made).
int round_trip_differs(Model *original, MipSearch *search, const double *point,
                       const double *x, int *differs) {
    *differs = 1;
    Env *env = search->header.env;
    int32_t width = 0;
    EnvArray<double> back;
    if (original != nullptr) {
        width = original->data->num_vars;
        KSM_TRY(back.reserve(env, std::max(width, 1)));
        const int rc = mip_uncrush_to_original(search, x, back.data());
        if (rc == ERR_NULL_ARGUMENT) {
            // A chain without an original model above it: the root's
            // columns are the original ones.
            width = columns_of(mip_root_search(search));
            KSM_TRY(back.grow(env, std::max(width, 1)));
            KSM_TRY(mip_uncrush_to_root(search, x, back.data()));
        } else {
            KSM_TRY(rc);
        }
    } else {
        width = upper_columns(search);
        KSM_TRY(back.reserve(env, std::max(width, 1)));
        const ReductionLog *log = search->header.presolve_link;
        if (log != nullptr)
            KSM_TRY(uncrush_primal(env, log, x, back.data(), width));
        else
            std::memcpy(back.data(), x, sizeof(double) * size_t(width));
    }
    for (int32_t j = 0; j < width; j++)
        if (!(std::fabs(back[j] - point[j]) <= 1e-6)) return 0;
    *differs = 0;
    return 0;
}

// The near-feasible slot takes copy when the pool has no incumbent yet and
// its objective is below the slot's.
int keep_near_feasible(MipSearch *search, EnvArray<double> *copy) {
    if (copy->empty() || mip_has_incumbent(search) != 0) return 0;
    double obj = 0.0;
    KSM_TRY(solution_objective_value(search->header.model, copy->data(), &obj));
    MipNearFeasible &slot = search->near_feasible;
    if (!(obj < slot.near_feasible_objective)) return 0;
    slot.near_feasible_point = std::move(*copy);
    slot.near_feasible_objective = obj;
    slot.near_feasible_rank = 0;
    return 0;
}

}  // namespace

int mip_check_original_point(Model *original, MipSearch *search, const double *point,
                             int store_original, int report, int32_t source, int32_t *result,
                             WorkCounter *work) {
    if (result != nullptr) *result = 0;
    if (search == nullptr || search->header.model == nullptr || point == nullptr)
        return ERR_NULL_ARGUMENT;
    if (original != nullptr && original->data == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const int32_t n = columns_of(search);
    double o = 1e100;
    if (original != nullptr) KSM_TRY(solution_objective_value(original, point, &o));

    EnvArray<double> x;
    KSM_TRY(x.reserve(env, std::max(n, 1)));
    int refused = 0, incomplete = 0;
    KSM_TRY(crush_point(original, search, point, x.data(), &refused, &incomplete, work));
    // A known point of the original model whose crush leaves columns that
    // presolve added unsettled (the pieces of an expanded piecewise-linear
    // objective) has no image here: a point fitted to the bounds in their
    // place is another point, which must not stand for it.  The original
    // point goes into the pool alone, at its own objective.
    if (store_original != 0 && incomplete != 0) refused = 1;
    EnvArray<double> near_copy;
    double obj = 1e100;
    bool have_x = false;
    if (refused == 0) {
        NodeDomain *domain =
            search->parts.implications != nullptr ? search->parts.implications->domain : nullptr;
        const double *lb = domain != nullptr ? domain_lower_bounds(domain)
                                             : search->header.model->data->lin.lb;
        const double *ub = domain != nullptr ? domain_upper_bounds(domain)
                                             : search->header.model->data->lin.ub;
        int32_t changed = 0;
        mip_clip_round_point(search, x.data(), lb, ub, &changed);
        if (mip_has_incumbent(search) == 0 &&
            double(changed) < std::max(500.0, 0.05 * double(n))) {
            KSM_TRY(near_copy.reserve(env, std::max(n, 1)));
            if (n > 0) std::memcpy(near_copy.data(), x.data(), sizeof(double) * size_t(n));
        }
        int keep = 0;
        KSM_TRY(screen_point(search, x.data(), o, &keep, &obj, work));
        have_x = keep != 0;
    }

    MipNode *root_node = mip_root_search(search)->root.root_node;
    int status = 0;
    if (store_original != 0) {
        const int32_t flagged = source | kOtherSpaceFlag;
        // A point at an infinite bound is no solution and is not stored:
        // only its fitted image may be one, and is checked as a candidate.
        const int32_t width = original != nullptr ? original->data->num_vars : upper_columns(search);
        const bool infinite = point_has_infinite_value(point, width);
        const bool same =
            have_x && !infinite && !(std::fabs(obj - o) > 1e-10 * std::fabs(o) + 1e-10);
        if (have_x && !same) {
            KSM_TRY(check_candidate_solution(search, root_node, x.data(), 0, flagged, report,
                                             &status, work));
            int stored = 0;
            if (!infinite) KSM_TRY(store_point(search, point, nullptr, o, flagged, &stored, work));
        } else if (!infinite) {
            int stored = 0;
            KSM_TRY(store_point(search, point, have_x ? x.data() : nullptr, o, flagged, &stored,
                                work));
            status = stored != 0 ? CANDIDATE_ACCEPTED : CANDIDATE_NOT_TAKEN;
        }
    } else if (have_x) {
        int differs = 1;
        KSM_TRY(round_trip_differs(original, search, point, x.data(), &differs));
        if (differs != 0)
            KSM_TRY(check_candidate_solution(search, root_node, x.data(), 1,
                                             source | kOtherSpaceFlag, report, &status, work));
        else
            KSM_TRY(check_candidate_solution(search, root_node, x.data(), 2, source, report,
                                             &status, work));
    }
    if (result != nullptr) *result = status;
    return keep_near_feasible(search, &near_copy);
}
