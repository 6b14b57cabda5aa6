// The model's solution store and the reads of a kept search's pool by
// solution number.
#include "mip/solutions/model_solution_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Keeps a model's solutions in its MipResult, sorted best first in three parallel arrays, and
// answers reads by solution number from the pool of a search kept for the model. An add sets up
// the store if its capacity is 0, finds the point's place, inserts a private copy and then trims
// from the worst end. The pool reads pick the kept search, use a point already in the owner's
// columns when there is one, and otherwise map the search's point through the root. The store
// functions work on the MipResult, the pool reads on the SolutionPool.
constexpr int32_t kStoreFirstCapacity = 100;

// The factor between the model's own objective sense and the minimization form in which store_objs
// is kept: -1 for maximization, else 1, also without model data.
int store_sense(const Model *model) {
    return model->data != nullptr && model->data->model_sense == -1 ? -1 : 1;
}

// Room for one more point: 100 at first, then floor(1.2 capacity + 100).
// On failure the arrays that did grow keep their content, and the
// capacity stays the one all three arrays have.
int store_grow(Env *env, MipResult *r) {
    if (r->store_count < r->store_capacity) return 0;
    // The capacities run 0, 100, 220, 364: floor(1.2 * 100 + 100) = 220, then floor(1.2 * 220 +
    // 100) = 364.
    const int64_t grown = r->store_capacity == 0
                              ? kStoreFirstCapacity
                              : static_cast<int64_t>(std::floor(1.2 * r->store_capacity + 100.0));
    if (grown > INT32_MAX) return ERR_OUT_OF_MEMORY;
    KSM_TRY(env_array_resize_zeroed(env, r->store_points, r->store_capacity, grown));
    KSM_TRY(env_array_resize_zeroed(env, r->store_fingerprints, r->store_capacity, grown));
    KSM_TRY(env_array_resize_zeroed(env, r->store_objs, r->store_capacity, grown));
    r->store_capacity = static_cast<int32_t>(grown);
    return 0;
}

// -1 when x goes before the held point p, 1 after it, 0 when equal.
int compare_points(const double *x, const double *p, int32_t n) {
    for (int32_t j = 0; j < n; j++) {
        if (x[j] < p[j]) return -1;
        if (x[j] > p[j]) return 1;
    }
    return 0;
}

// Removes points from the end, so the worst go first. The count is lowered before the free, which
// makes it the index of the dropped point.
void drop_from(Env *env, MipResult *r, int32_t keep) {
    while (r->store_count > keep) {
        r->store_count--;
        env_free_clear(env, r->store_points[r->store_count]);
    }
}

// The largest minimization objective that the gap parameters let stay beside best; a parameter of
// 1e100 or more sets no limit. With best 100, PoolGap 0.1 gives just over 110 and PoolGapAbs 5
// just over 105, and the smaller one holds. The relative part uses |best|, so the limit lies above
// a negative best too.
double pool_gap_store_limit(const Env *env, double best) {
    const ParamValues &pv = env->pv;
    double limit = 1e100;
    if (pv.PoolGap < 1e100)
        limit = std::fmin(1e100, best + 1e-10 + (pv.PoolGap + 1e-10) * std::fabs(best));
    if (pv.PoolGapAbs < 1e100)
        limit = std::fmin(limit, pv.PoolGapAbs + best + 1e-10 + 1e-10 * std::fabs(best));
    return limit;
}

// obj_given: the point's objective in minimization form, or null to
// evaluate it in the model.
int store_add(Model *model, MipResult *r, const double *x, const double *obj_given, int *added) {
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int sense = store_sense(model);
    double obj = 0.0;
    if (obj_given != nullptr)
        obj = *obj_given;
    else
        KSM_TRY(solution_objective_value(model, x, &obj));
    if (model->data->nl.obj_set != 0 && obj == -1e100) return 0;

    double fp = 0.0;
    // A weighted sum that orders points of equal objective cheaply: (2, 3, 6) gives 2 + 1.5 + 2 =
    // 5.5. Different points can share it, as (1, 0) and (0, 2) both give 1, so equality is settled
    // by comparing the values.
    for (int32_t i = 0; i < n; i++) fp += x[i] / (i + 1.0);

    int32_t p = 0;
    while (p < r->store_count && r->store_objs[p] < obj) p++;
    while (p < r->store_count && r->store_objs[p] == obj && r->store_fingerprints[p] < fp) p++;
    // Among equal objectives and fingerprints the points are in lexicographic order. The scan can
    // therefore stop at the first held point that x precedes, since no duplicate can follow it.
    while (p < r->store_count && r->store_objs[p] == obj && r->store_fingerprints[p] == fp) {
        const int order = compare_points(x, r->store_points[p], n);
        if (order == 0) return 0;  // held already
        if (order < 0) break;
        p++;
    }

    // Both allocations come before any held entry moves, so a failure leaves the points and their
    // count as they were.
    double *copy = env_calloc_n<double>(env, n > 0 ? n : 1);
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    if (n > 0) std::memcpy(copy, x, sizeof(double) * size_t(n));
    const int rc = store_grow(env, r);
    if (rc != 0) {
        env_free(env, copy);
        return rc;
    }
    const int32_t before = r->store_count;
    // Shifting runs from the end down, so that no entry is overwritten before it has moved;
    // store_grow has made sure that index store_count exists.
    for (int32_t i = r->store_count; i > p; i--) {
        r->store_points[i] = r->store_points[i - 1];
        r->store_fingerprints[i] = r->store_fingerprints[i - 1];
        r->store_objs[i] = r->store_objs[i - 1];
    }
    // The store owns the copy from here on; drop_from or the release of the store frees it.
    r->store_points[p] = copy;
    r->store_fingerprints[p] = fp;
    r->store_objs[p] = obj;
    r->store_count++;
    *added = 1;

    const int32_t limit = env->pv.PoolSolutions;
    // With a limit of 10 and 10 points held before, the eleventh in order goes, which may be the
    // new point itself. A limit of 0 or less empties the store.
    if (before >= limit) drop_from(env, r, limit > 0 ? limit : 0);

    // ObjVal is in the model's own sense, so it is turned to minimization form and back, and it
    // can only improve. When maximizing with ObjVal 50, a stored -60 gives min(-60, -50) = -60 and
    // so ObjVal 60.
    if (r->store_count > 0)
        r->obj_val = sense * std::fmin(r->store_objs[0], sense * r->obj_val);

    // Only a new first point can move the gap limit, and only a new last point can extend the
    // range of objectives; one placed between held points does neither. The first point stays
    // whatever the limit.
    const bool at_end = p == 0 || p == before;
    if (at_end && (env->pv.PoolGap < 1e100 || env->pv.PoolGapAbs < 1e100)) {
        const double gap_limit = pool_gap_store_limit(env, sense * r->obj_val);
        while (r->store_count > 1 && r->store_objs[r->store_count - 1] > gap_limit)
            drop_from(env, r, r->store_count - 1);
    }
    return 0;
}

// The search whose pool answers for the model: the one kept on its
// presolved model for a resume, else one kept on the model itself.
MipSearch *kept_search(Model *model) {
    Model *pre = model->presolve_link.presolved;
    if (pre != nullptr && pre->mip_search != nullptr) return pre->mip_search;
    return model->mip_search;
}

// Maps a point of the search's model to the owner's columns: up the
// chain to the root's model, then through the presolve map of the root
// (or the owner's own map), or copied when the root solves the owner's
// model itself.
int map_to_owner(Model *owner, MipSearch *search, const double *x, double *out) {
    Env *env = owner->env;
    // A search without a root link is itself the root.
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    if (root->header.model == nullptr || root->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const int32_t root_cols = root->header.model->data->num_vars;
    const int32_t n = owner->data->num_vars;
    EnvArray<double> root_x;
    KSM_TRY(root_x.reserve(env, root_cols > 0 ? root_cols : 1));
    KSM_TRY(mip_uncrush_to_root(search, x, root_x.data()));
    const ReductionLog *log =
        root->header.presolve_link != nullptr ? root->header.presolve_link : owner->presolve_link.log;
    if (log != nullptr) return uncrush_primal(env, log, root_x.data(), out, n);
    // Without a presolve map the root's columns must be the owner's own, so a different count
    // means the point cannot be expressed there.
    if (root_cols != n) return ERR_DATA_NOT_AVAILABLE;
    if (n > 0) std::memcpy(out, root_x.data(), sizeof(double) * size_t(n));
    return 0;
}

}  // namespace

int model_solution_store_reset(Model *model) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->mip_result == nullptr) KSM_TRY(mip_result_set(model, nullptr));
    Env *env = model->env;
    MipResult *r = model->mip_result;
    // The release must come first: store_grow returns at once while there is free capacity, and
    // allocates the first 100 places only from capacity 0.
    mip_result_store_release(env, r);
    int rc = 0;
    const int32_t scenarios = model->data != nullptr ? model->data->num_scenarios : 0;
    KSM_TRY_GOTO(store_grow(env, r));
    if (scenarios > 0) {
        KSM_TRY_GOTO(env_array_resize_zeroed(env, r->store_scenario_points, 0, scenarios));
        KSM_TRY_GOTO(env_array_resize(env, r->store_scenario_objs, scenarios));
        r->store_scenarios = scenarios;
        for (int32_t k = 0; k < scenarios; k++) r->store_scenario_objs[k] = 1e100;
    }
    return 0;
cleanup:
    // A partly made store is released whole, so its capacity is 0 and the next add runs the reset
    // again.
    mip_result_store_release(env, r);
    return rc;
}

void model_solution_store_clear(Model *model) {
    if (model == nullptr || model->mip_result == nullptr) return;
    mip_result_store_release(model->env, model->mip_result);
}

int model_solution_store_add(Model *model, const double *x, int *added) {
    if (added != nullptr) *added = 0;
    if (model == nullptr || model->data == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    // Capacity 0 marks a store that is not set up; a store that merely holds no points keeps its
    // capacity and is not reset.
    if (model->mip_result == nullptr || model->mip_result->store_capacity == 0)
        KSM_TRY(model_solution_store_reset(model));
    MipResult *r = model->mip_result;
    int was_added = 0;
    const int rc = store_add(model, r, x, nullptr, &was_added);
    // Set on failure as well, so that SolCount agrees with the points held.
    r->sol_count = r->store_count;
    if (added != nullptr) *added = was_added;
    return rc;
}

int model_solution_store_add_valued(Model *model, const double *x, double obj) {
    if (model == nullptr || model->data == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    if (model->mip_result == nullptr || model->mip_result->store_capacity == 0)
        KSM_TRY(model_solution_store_reset(model));
    MipResult *r = model->mip_result;
    int was_added = 0;
    const int rc = store_add(model, r, x, &obj, &was_added);
    r->sol_count = r->store_count;
    return rc;
}

int32_t model_solution_store_count(const Model *model) {
    return model != nullptr && model->mip_result != nullptr ? model->mip_result->store_count : 0;
}

// The pointer is borrowed from the store and ends with the point, which a later add may drop.
const double *model_solution_store_point(const Model *model, int32_t k) {
    if (k < 0 || k >= model_solution_store_count(model)) return nullptr;
    return model->mip_result->store_points[k];
}

double model_solution_store_objective(const Model *model, int32_t k) {
    if (k < 0 || k >= model_solution_store_count(model)) return 1e100;
    return model->mip_result->store_objs[k];
}

int mip_pool_point_for_number(Model *owner, int32_t k, const double **point, int *kept) {
    *kept = 0;
    *point = nullptr;
    MipSearch *search = kept_search(owner);
    if (search == nullptr || search->parts.solution_pool == nullptr) return 0;
    *kept = 1;
    SolutionPool *pool = search->parts.solution_pool;
    if (k < 0 || k >= pool->count) return ERR_DATA_NOT_AVAILABLE;
    // The cache holds one mapped point, so repeated reads of the same number do the mapping once.
    if (k == pool->point_cache_index && pool->point_cache != nullptr) {
        *point = pool->point_cache;
        return 0;
    }
    const PoolSolution *sol = pool->entries[k].solution;
    if (sol == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (sol->x_orig != nullptr) {
        *point = sol->x_orig;
        return 0;
    }
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = owner->env;
    const int32_t cols = model->data->num_vars;
    const int32_t n = owner->data->num_vars;
    EnvArray<double> dense;
    KSM_TRY(dense.reserve(env, cols > 0 ? cols : 1));
    int found = 0;
    solution_pool_get_x(pool, cols, k, dense.data(), &found);
    if (!found) return ERR_DATA_NOT_AVAILABLE;
    // Allocated by hand and not as an EnvArray, because the pool keeps it after the return.
    double *mapped = env_calloc_n<double>(env, n > 0 ? n : 1);
    if (mapped == nullptr) return ERR_OUT_OF_MEMORY;
    const int rc = map_to_owner(owner, search, dense.data(), mapped);
    if (rc != 0) {
        env_free(env, mapped);
        return rc;
    }
    // The old cache goes only once the new point is complete, so a failed mapping leaves it
    // usable. It must also go before the new point is stored, or that would be dropped with it.
    solution_pool_drop_caches(env, pool, 1);
    pool->point_cache = mapped;
    pool->point_cache_index = k;
    *point = mapped;
    return 0;
}

int mip_pool_scenario_point(Model *owner, int32_t s, double *out, int32_t out_count, double *obj,
                            double *bound, int *found, int *kept) {
    *found = 0;
    *kept = 0;
    *obj = 1e100;
    *bound = -1e100;
    MipSearch *search = kept_search(owner);
    if (search == nullptr || search->parts.solution_pool == nullptr) return 0;
    *kept = 1;
    SolutionPool *pool = search->parts.solution_pool;
    // The search's index of the scenario (none when presolve removed its
    // selector: the scenario has no solution then).
    const MipScenarioState &sc = search->scenarios;
    // With scenario_index {0, -1, 1}, scenario 2 reads entry 1, while scenario 1 has none and
    // returns with *found 0 and *bound -1e100. Without such a map s is the index itself.
    const int32_t k = sc.original_count > 0 ? (s >= 0 && s < sc.original_count ? sc.scenario_index[s] : -1) : s;
    if (k < 0 || k >= pool->scenario_count || pool->scenario_entries == nullptr) return 0;
    *bound = mip_scenario_bound_from(search, k, 1, 1e100);
    const PoolEntry &entry = pool->scenario_entries[k];
    const PoolSolution *sol = entry.solution;
    // The bound is set by now, so a scenario without a solution still reports it.
    if (!(entry.obj < 1e100) || sol == nullptr) return 0;
    const int32_t n = owner->data->num_vars;
    out_count = std::min(out_count, n);
    if (sol->x_orig != nullptr) {
        if (out_count > 0) std::memcpy(out, sol->x_orig, sizeof(double) * size_t(out_count));
    } else {
        Model *model = search->header.model;
        if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
        const int32_t cols = model->data->num_vars;
        EnvArray<double> dense;
        KSM_TRY(dense.reserve(owner->env, cols > 0 ? cols : 1));
        if (sol->storage == 1) {
            // Sparse storage lists only some columns, so the others must be zeroed first.
            for (int32_t j = 0; j < cols; j++) dense[j] = 0.0;
            for (int32_t k = 0; k < sol->nnz; k++) dense[sol->indices[k]] = sol->values[k];
        } else if (sol->x != nullptr) {
            std::memcpy(dense.data(), sol->x, size_t(cols) * sizeof(double));
        } else {
            return 0;
        }
        // The mapping writes all n owner columns while out may take fewer, so it goes through a
        // full-length array; out stays untouched if the mapping fails.
        EnvArray<double> mapped;
        KSM_TRY(mapped.reserve(owner->env, n > 0 ? n : 1));
        KSM_TRY(map_to_owner(owner, search, dense.data(), mapped.data()));
        if (out_count > 0) std::memcpy(out, mapped.data(), sizeof(double) * size_t(out_count));
    }
    *obj = entry.obj;
    *found = 1;
    return 0;
}

int retained_search_add_solution(Model *model, const double *x) {
    if (model == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    // Forwarding a point to a remote session is not offered by this build.
    if (model->remote_id > 0) return ERR_NOT_SUPPORTED;
    MipSearch *search = kept_search(model);
    if (search == nullptr || search->parts.solution_pool == nullptr) return 0;
    Model *smodel = search->header.model;
    if (smodel == nullptr || smodel->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    double obj = 0.0;
    // x is in the columns of the search's model, so its objective is evaluated there and not in
    // the model passed in.
    KSM_TRY(solution_objective_value(smodel, x, &obj));
    PoolModelView view{};
    view.col_count = smodel->data->num_vars;
    view.col_types = smodel->data->lin.vtype;
    // The insertion needs a counter; this local one keeps its work out of any run's count.
    WorkCounter work{};
    const PoolOffer offer{.x = x,
                          .obj = obj,
                          .source = SOL_SRC_SUBMODEL | SOL_SRC_AROUND_SOLUTION,
                          .nodes = mip_explored_nodes(search)};
    return solution_pool_insert(search->header.env, search->parts.solution_pool, &view, nullptr,
                                &offer, nullptr, &work);
}
