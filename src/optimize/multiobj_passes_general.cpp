// The passes of a multi-objective optimize on a MIP-like or quadratically
// constrained working copy.  Every pass keeps the distinct solutions it
// found in a ring (the starts of later passes and, at the end, the pool)
// and then restricts the copy by a degradation row: the level objective
// may not exceed the pass's value by more than its tolerances allow;
// variables the row leaves no room for are fixed instead.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/solutions/model_solution_store.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/multiobj_level.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "model/solution_query.h"
#include "model/update.h"
#include "optimize/multiobj_passes.h"
#include "optimize/multiobj_presolve.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// Solves the priority levels one after another on the working copy, or on its presolved form, and
// builds the user's result from the solutions collected on the way. For each level general_pass
// sets the objective, offers the best known point as a start, solves, stores the points found in
// the ring, calls the user's callback and lets restrict_level protect the level's value.
// GeneralPasses carries the shared state: the ring, the work arrays, the totals and the status so
// far. general_result then maps the ring back to the user's variables and fills X and the pool,
// and the cleanup clears the pointers in the level record before it frees what they point to.
constexpr double NO_VALUE = 1e101;
constexpr double INF = 1e100;
// Largest difference, in the signature and in each component, at which two points count as the
// same solution.
constexpr double SAME = 1e-10;

// Solutions of the pass model, each with its signature: the sum of
// x_j / (j + 1).
struct SolutionRing {
    Env *env;
    int32_t n;
    // Number of slots that both arrays have room for; largest is the limit it may grow to. count
    // is how many slots hold a solution, next the slot the following store writes.
    int32_t capacity;
    int32_t largest;
    int32_t count;
    int32_t next;
    int32_t best;  // slot of the latest best, -1 none
    // The points are allocated one by one when a slot is first used, and a null entry is a slot
    // never written. The ring owns them as copies, so they outlast a reset of the pass model.
    double **x;
    double *signature;
};

// For x = (2, 3, 6) the sum is 2 + 1.5 + 2 = 5.5. Comparing this one number first rules out most
// different points without a walk through their components.
double signature_of(const double *x, int32_t n) {
    double s = 0.0;
    for (int32_t j = 0; j < n; j++) s += x[j] / double(j + 1);
    return s;
}

// Also accepts a ring that never grew or whose growth failed halfway, as the entries up to
// capacity are then null or owned.
void ring_free(SolutionRing *r) {
    for (int32_t k = 0; k < r->capacity; k++) env_free(r->env, r->x != nullptr ? r->x[k] : nullptr);
    env_free_clear(r->env, r->x);
    env_free_clear(r->env, r->signature);
    r->capacity = r->count = 0;
}

int ring_grow(SolutionRing *r, int32_t capacity) {
    // A request beyond largest is cut down to it, so a full ring of the largest size stays as it
    // is and later stores overwrite old slots.
    capacity = std::min(capacity, r->largest);
    if (capacity <= r->capacity) return 0;
    double **x = static_cast<double **>(env_realloc(r->env, r->x, sizeof(double *) * size_t(capacity)));
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    // Stored at once, since the old pointer is no longer valid after the reallocation, even if the
    // next allocation fails.
    r->x = x;
    for (int32_t k = r->capacity; k < capacity; k++) r->x[k] = nullptr;
    double *s = static_cast<double *>(env_realloc(r->env, r->signature, sizeof(double) * size_t(capacity)));
    if (s == nullptr) return ERR_OUT_OF_MEMORY;
    r->signature = s;
    // Raised last: should the signature array fail to grow, the ring still describes only slots
    // that exist in both arrays.
    r->capacity = capacity;
    return 0;
}

bool ring_same(const SolutionRing *r, int32_t slot, const double *x, double signature) {
    if (std::fabs(r->signature[slot] - signature) >= SAME) return false;
    for (int32_t j = 0; j < r->n; j++)
        if (std::fabs(r->x[slot][j] - x[j]) > SAME) return false;
    return true;
}

// Stores x unless an equal solution is held; either way it becomes the
// latest best.
int ring_offer(SolutionRing *r, const double *x) {
    const double sig = signature_of(x, r->n);
    for (int32_t i = 0; i < r->count; i++) {
        // Visits each held slot once, beginning at next: with 3 solutions and next at 1 the order
        // is 1, 2, 0.
        const int32_t slot = (r->next + i) % std::max(r->count, 1);
        if (ring_same(r, slot, x, sig)) {
            // A repeated point is not stored again and keeps its slot; only best moves to it.
            r->best = slot;
            return 0;
        }
    }
    // The wrap waits until a point is really stored. If the ring has grown in the meantime, next
    // already names the first new slot; if it has not, the store starts over at slot 0 and
    // replaces what is there.
    if (r->next >= r->capacity) r->next = 0;
    if (r->x[r->next] == nullptr) {
        r->x[r->next] = static_cast<double *>(env_malloc(r->env, sizeof(double) * size_t(std::max(r->n, 1))));
        if (r->x[r->next] == nullptr) return ERR_OUT_OF_MEMORY;
    }
    std::memcpy(r->x[r->next], x, sizeof(double) * size_t(r->n));
    r->signature[r->next] = sig;
    r->best = r->next;
    if (r->count < r->capacity) r->count++;
    r->next++;
    if (r->next >= r->capacity && r->capacity < r->largest) r->next = r->capacity;
    return 0;
}

double attr_or(Model *m, const char *name, double fallback) {
    double v = fallback;
    if (KSMgetdblattr(m, name, &v) != 0) v = fallback;
    return v;
}

// The pool point number i of the pass model, offered to the ring.
int offer_pool_point(SolutionRing *r, Model *p, int32_t i, double *scratch) {
    // With no variables there is nothing to fetch, and the ring receives an empty point. Otherwise
    // the pass model must have data, a result and at least as many columns as the ring's points.
    if (r->n > 0) {
        if (p->data == nullptr || p->mip_result == nullptr || p->data->num_vars < r->n)
            return ERR_DATA_NOT_AVAILABLE;
        const double *x = nullptr;
        KSM_TRY(solution_point_at(p, i, &x));
        std::memcpy(scratch, x, sizeof(double) * size_t(r->n));
    }
    return ring_offer(r, scratch);
}

// The solutions of the pass, worst first so that the best is the latest.
int gather_solutions(SolutionRing *r, Model *p, int32_t n, double *scratch) {
    // Grows by at least 1000 slots at a time, within the ring's limit, so that a few points per
    // pass do not cause a reallocation each time.
    if (r->count + n > r->capacity) KSM_TRY(ring_grow(r, r->capacity + std::max(n, 1000)));
    // Point 0 of the pool is the best and is offered last. If 15 points meet a ring of 10 slots,
    // points 9 down to 0 are offered and the worst five are left out.
    for (int32_t i = std::min(n, r->capacity) - 1; i >= 0; i--)
        KSM_TRY(offer_pool_point(r, p, i, scratch));
    return 0;
}

// The degradation row of pass k, solved to value v with bound b (both in
// minimization form), with the fixings that leave the row no room.
int restrict_level(Model *user, const MultiObjLevel *lv, int32_t k, Model *p, double v, double b,
                   double *obj, int32_t *ind, double *val) {
    const ModelData *ud = user->data;
    Env *pe = p->env;
    const int32_t n = p->data->num_vars;
    const double sense = p->data->model_sense == -1 ? -1.0 : 1.0;
    double base = v;
    // Allows for the MIP gaps, as another solution within them would have been accepted too: v =
    // 100, b = 100 and MIPGap 0.01 give 101. Setting KEST_PAR_OBJNRHSBASE to 1 keeps v itself.
    if (pe->pv.KEST_PAR_OBJNRHSBASE != 1)
        base = std::max({v, b + pe->pv.MIPGap * std::fabs(v), b + pe->pv.MIPGapAbs});
    // The tolerance is the largest one any objective of the level grants, and at least this
    // parameter. With base 101, a relative tolerance of 0.05 (5.05) and an absolute one of 2, t is
    // 5.05.
    double t = user->env->pv.KEST_PAR_OBJNABSTOL;
    for (int32_t j = 0; j < ud->num_obj; j++) {
        if (lv->objective_pass[j] != k) continue;
        t = std::max({t, ud->objn.reltol[j] * std::fabs(base), ud->objn.abstol[j]});
    }
    double objcon = 0.0;
    KSM_TRY(KSMgetdblattr(p, "ObjCon", &objcon));
    objcon *= sense;
    // The row holds the linear terms only, so the objective's constant moves to the right-hand
    // side: 101 + 5.05 with a constant of 3 gives 103.05.
    double r = base + t - objcon;
    if (n > 0) KSM_TRY(KSMgetdblattrarray(p, "Obj", 0, n, obj));
    const double *lb = p->data->lin.lb;
    const double *ub = p->data->lin.ub;
    int32_t len = 0;
    for (int32_t j = 0; j < n; j++) {
        // Coefficients are turned into minimization form, which lets one row of type '<' serve
        // both senses. Negligible ones are dropped.
        const double c = sense * obj[j];
        if (std::fabs(c) <= 1e-10) continue;
        ind[len] = j;
        val[len] = c;
        len++;
    }
    // Fixings, when the level was solved to its trivial bound.
    int32_t fixed = 0;
    // The fixings are collected behind the row's entries in the same arrays. There are at most as
    // many as entries, which is why ind and val are allocated with twice the number of columns.
    int32_t *fix_ind = ind + len;
    double *fix_val = val + len;
    // Reuses the bytes of obj for one letter per fixing; the coefficients needed from it are
    // already in val.
    char *fix_type = reinterpret_cast<char *>(obj);
    // Only for MIP-like models whose value and bound practically meet: with v = 100 the difference
    // must be below 0.0101.
    if (model_is_mip_like(p) && std::fabs(v) * 1e-4 + 1e-4 > v - b) {
        double m = 0.0;
        // m is the least value the row can take within the bounds: a positive coefficient counts
        // at the lower bound, a negative one at the upper. An entry with an infinite bound there
        // makes m hugely negative, and the next test then rules out fixing.
        for (int32_t e = 0; e < len; e++) m += val[e] * (val[e] > 0 ? lb[ind[e]] : ub[ind[e]]);
        if (std::fabs(base) * 1e-4 + 1e-4 > base - (objcon + m)) {
            int32_t kept = 0;
            for (int32_t e = 0; e < len; e++) {
                const int32_t j = ind[e];
                const double c = val[e];
                const bool fix = ub[j] - lb[j] < 1e-10 ||
                                 (std::fabs(c) * 1e-8 > r - m && std::fabs(c) * 1e-10 > r - t - m);
                if (!fix) {
                    // Kept entries are packed to the front in place; kept never passes e, so no
                    // unread entry is overwritten.
                    ind[kept] = j;
                    val[kept] = c;
                    kept++;
                    continue;
                }
                const double bound = c > 0 ? lb[j] : ub[j];
                // The fixed term leaves the row and its value leaves the right-hand side: a
                // coefficient of 4 fixed at 2 takes 8 off r.
                r -= c * bound;
                fix_ind[fixed] = j;
                fix_val[fixed] = bound;
                // 'U' means that the upper bound is brought down to the lower one, 'L' that the
                // lower bound is raised to the upper one. Either way the variable stays where it
                // adds least to the objective.
                fix_type[fixed] = c > 0 ? 'U' : 'L';
                fixed++;
            }
            // Fixed entries move behind the kept ones.
            for (int32_t f = 0; f < fixed; f++) {
                const int32_t j = fix_ind[f];
                const double bound = fix_val[f];
                KSM_TRY(KSMsetdblattrelement(p, fix_type[f] == 'U' ? "UB" : "LB", j, bound));
            }
            len = kept;
        }
    }
    // When every entry was dropped or fixed no row is added, but the update still has to apply the
    // new bounds.
    if (len > 0) KSM_TRY(KSMaddconstr(p, len, ind, val, '<', r, nullptr));
    return KSMupdatemodel(p);
}

struct GeneralPasses {
    Model *user;
    MultiObjLevel *lv;
    // The model the passes solve: the working copy, or the presolved model once presolve_copy has
    // switched to it. The ring, scratch, obj, ind and val are in its columns, while dense and
    // user_x have the user's.
    Model *p;
    WorkCounter *counter;
    SolutionRing ring;
    double *dense;
    double *scratch;
    double *obj;
    int32_t *ind;
    double *val;
    // Starts as optimal and turns suboptimal once a pass ends short of optimality; the status of a
    // pass that ends the run replaces it.
    int32_t final_status;
    int32_t passes;
    double iterations;
    double nodes;
    int32_t concurrent_mode;
    MultiObjPassEnv pass_env;
    // The initial presolve, when the passes run on the presolved model:
    // the ring then holds presolved points, and user_x one in the user's
    // variables.
    MultiObjPresolve *pre;
    double *user_x;
};

// The latest best of the ring in the user's variables.
int best_in_user_space(GeneralPasses *g, const double **out) {
    *out = nullptr;
    if (g->ring.best < 0) return 0;
    const double *x = g->ring.x[g->ring.best];
    if (g->pre == nullptr) {
        *out = x;
        return 0;
    }
    KSM_TRY(multiobj_presolve_uncrush(g->pre, x, g->user_x));
    *out = g->user_x;
    return 0;
}

int where_multiobj(GeneralPasses *g) {
    return invoke_user_callback(g->user->env, nullptr, CB_WHERE_MULTIOBJ, nullptr, g->counter);
}

// One pass; *go is 0 when the passes end after it.
int general_pass(GeneralPasses *g, int32_t k, int32_t *priority, int *go) {
    *go = 0;
    MultiObjLevel *lv = g->lv;
    Model *p = g->p;
    Model *user = g->user;
    const double sense = p->data->model_sense == -1 ? -1.0 : 1.0;
    const int32_t n = p->data->num_vars;
    lv->pass = k;
    multiobj_pass_clear(lv, k, sense);
    double t0 = 0.0, w0 = 0.0;
    // The starting figures are subtracted after the solve, so each pass records only its own time
    // and work.
    multiobj_time_and_work(p, &t0, &w0);
    double constant = 0.0;
    char label[MULTIOBJ_LABEL_SIZE + 1];
    KSM_TRY(multiobj_pass_objective(user, lv, k, priority, g->pre, p, g->dense, &constant, label));
    multiobj_print_pass(user->env, k, label);
    KSM_TRY(model_reset(p, 0));
    int custom = 0;
    KSM_TRY(multiobj_pass_env_enter(user, p, k, &g->pass_env, t0, w0, g->counter, 1, &custom));
    // Read only after the enter call, which may have replaced the pass model's environment.
    Env *pe = p->env;
    if (k == 0) {
        // Only the first of the user's MIP starts is used. When the passes run on the presolved
        // model it has to go through the reductions first, because its entries belong to the
        // user's columns.
        if (user->mip_starts.count > 0 && g->pre != nullptr)
            KSM_TRY(multiobj_presolve_start(g->pre, user->mip_starts.x[0], p, g->counter));
        else if (user->mip_starts.count > 0 && n > 0)
            KSM_TRY(KSMsetdblattrarray(p, "Start", 0, n, user->mip_starts.x[0]));
    } else if (g->ring.best >= 0) {
        // The best point so far satisfies the rows added for the earlier levels up to tolerances,
        // which makes it a natural start for the next objective.
        if (n > 0) KSM_TRY(KSMsetdblattrarray(p, "Start", 0, n, g->ring.x[g->ring.best]));
        // multiobj_solve_pass puts the pass's own start setting back.
        RunSettings start = run_settings_keep();
        start.pass.force_start = 1;
        run_settings_apply(pe, &start, nullptr);
    }
    // From the second pass on, the automatic mode -1 is replaced by 1; a value the user chose
    // stays. The saved value returns in the cleanup of multiobj_passes_general.
    if (k >= 1 && g->concurrent_mode == -1) {
        RunSettings mode = run_settings_keep();
        mode.pass.concurrent_mode = 1;
        run_settings_apply(pe, &mode, nullptr);
    }
    KSM_TRY(multiobj_solve_pass(p, lv, g->counter));
    g->passes = k + 1;

    int32_t s = p->status;
    int32_t found = 0;
    if (p->mip_result != nullptr) {
        s = p->mip_result->status;
        found = p->mip_result->sol_count;
        g->nodes += p->mip_result->node_count;
    } else {
        // A pass model without a MipResult keeps no count of solutions, so an optimal status
        // stands for one point.
        found = s == KSM_OPTIMAL ? 1 : 0;
    }
    const double iterations = attr_or(p, "IterCount", 0.0);
    g->iterations += iterations;
    double t1 = 0.0, w1 = 0.0;
    multiobj_time_and_work(p, &t1, &w1);
    lv->iter_count[k] = iterations;
    lv->status[k] = s;
    lv->mip_gap[k] = attr_or(p, "MIPGap", NO_VALUE);
    lv->node_count[k] = attr_or(p, "NodeCount", 0.0);
    lv->open_node_count[k] = attr_or(p, "OpenNodeCount", 0.0);
    lv->runtime[k] = t1 - t0;
    lv->work[k] = w1 - w0;
    lv->worker_model = nullptr;
    // No pass has produced a point yet, so neither a restriction nor a start is possible. The
    // callback still hears of the pass, and its unchanged status ends the run.
    if (g->ring.count == 0 && found == 0) {
        lv->solution_count = 0;
        lv->best_solution = nullptr;
        KSM_TRY(where_multiobj(g));
        g->final_status = s;
        return 0;
    }
    switch (s) {
        // These endings still leave a usable point in the ring, so the level counts as suboptimal
        // and later levels go on. An interruption is treated this way only when the request was
        // for this very objective.
        case KSM_CUTOFF: case KSM_ITERATION_LIMIT: case KSM_NODE_LIMIT: case KSM_SOLUTION_LIMIT:
        case KSM_NUMERIC: case KSM_SUBOPTIMAL: case KSM_USER_OBJ_LIMIT:
            s = KSM_SUBOPTIMAL;
            break;
        case KSM_INTERRUPTED:
            if (user->multiobj_run.stopped_objective == k) s = KSM_SUBOPTIMAL;
            break;
        default: break;
    }
    if (s == KSM_SUBOPTIMAL) g->final_status = KSM_SUBOPTIMAL;
    if (found > 0) KSM_TRY(gather_solutions(&g->ring, p, found, g->scratch));
    lv->status[k] = s;
    lv->solution_count = g->ring.count;
    KSM_TRY(best_in_user_space(g, &lv->best_solution));
    if (lv->best_solution != nullptr) {
        // Computed from the user's variables and the level's own coefficients, so the value is in
        // the user's sense even when the pass ran on a presolved model.
        double value = constant;
        for (int32_t j = 0; j < user->data->num_vars; j++)
            value += g->dense[j] * lv->best_solution[j];
        lv->obj_val[k] = value;
    }
    lv->obj_bound[k] = attr_or(p, "ObjBound", lv->obj_val[k]);
    KSM_TRY(where_multiobj(g));

    const double seconds =
        g->counter != nullptr && g->counter->start_time >= 0.0 ? wall_clock() - g->counter->start_time
                                                               : 0.0;
    const double work = g->counter != nullptr ? g->counter->work / 1e9 : 0.0;
    const Env *ue = user->env;
    if (s == KSM_TIME_LIMIT) {
        g->final_status = KSM_SUBOPTIMAL;
        // The limit may have been that of the pass's own environment. With a user TimeLimit of
        // 100, a pass stopped after 12 seconds of the run counts as suboptimal and the next one
        // starts; after 100.3 seconds the run ends. The work limit below is handled alike.
        if (ue->pv.TimeLimit < INF && seconds > ue->pv.TimeLimit) {
            g->final_status = KSM_TIME_LIMIT;
            return 0;
        }
    } else if (s == KSM_WORK_LIMIT) {
        g->final_status = KSM_SUBOPTIMAL;
        if (ue->pv.WorkLimit < INF && ue->pv.WorkLimit < work) {
            g->final_status = KSM_WORK_LIMIT;
            return 0;
        }
    } else if (s != KSM_OPTIMAL && s != KSM_SUBOPTIMAL) {
        g->final_status = s;
        return 0;
    }
    double v = 0.0, b = 0.0;
    if (found > 0) {
        v = sense * attr_or(p, "ObjVal", sense * INF);
        b = sense * attr_or(p, "ObjBound", sense * -INF);
    } else {
        // The pass found nothing new, so the best earlier point is measured by the present
        // objective. The bound of -1e100 leaves the base at this value and keeps restrict_level
        // from fixing variables.
        KSM_TRY(solution_objective_value(p, g->ring.x[g->ring.best], &v));
        b = -INF;
    }
    // The last level has no later one to protect it from, so its row is not added.
    if (k + 1 < lv->num_levels)
        KSM_TRY(restrict_level(user, lv, k, p, v, b, g->obj, g->ind, g->val));
    *go = 1;
    return 0;
}

// The user model's result: status, totals, per-pass results, X and the
// pool.
int general_result(GeneralPasses *g) {
    Model *user = g->user;
    Env *ue = user->env;
    KSM_TRY(mip_result_set(user, nullptr));
    mip_result_reset(user);
    KSM_TRY(multiobj_store_pass_results(user, g->lv, g->passes));
    MipResult *r = user->mip_result;
    r->iter_count = g->iterations;
    r->node_count = g->nodes;
    int stored = 0;
    SolutionRing *ring = &g->ring;
    const int32_t n = user->data->num_vars;
    if (g->pre != nullptr && g->pre->removed_all) {
        // Presolve settled every column: the one point the reductions give.
        KSM_TRY(model_solution_store_reset(user));
        KSM_TRY(multiobj_presolve_uncrush(g->pre, g->scratch, g->user_x));
        env_free_clear(ue, r->x);
        r->x = static_cast<double *>(env_malloc(ue, sizeof(double) * size_t(std::max(n, 1))));
        if (r->x == nullptr) return ERR_OUT_OF_MEMORY;
        if (n > 0) std::memcpy(r->x, g->user_x, sizeof(double) * size_t(n));
        int added = 0;
        KSM_TRY(model_solution_store_add(user, r->x, &added));
        stored = 1;
    } else if (ring->count > 0) {
        // Points were found under the pass model's tolerances and may violate the user's model a
        // little more after mapping back, so each is checked again on that model.
        double tol = model_is_mip_like(g->p) ? std::max(ue->pv.FeasibilityTol, ue->pv.IntFeasTol)
                                             : 10.0 * ue->pv.FeasibilityTol;
        KSM_TRY(model_solution_store_reset(user));
        env_free_clear(ue, r->x);
        r->x = static_cast<double *>(env_malloc(ue, sizeof(double) * size_t(std::max(n, 1))));
        if (r->x == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t i = 0; i < ring->count; i++) {
            // Walks backwards from the latest best: with 4 points and best at 1 the slots are 1,
            // 0, 3, 2.
            const int32_t slot = (ring->best - i + ring->count) % ring->count;
            const double *x = ring->x[slot];
            if (g->pre != nullptr) {
                KSM_TRY(multiobj_presolve_uncrush(g->pre, x, g->user_x));
                x = g->user_x;
            }
            double constr_vio = 0.0, var_vio = 0.0;
            KSM_TRY(solution_violations(user, x, 1, &constr_vio, &var_vio, 0));
            const double vio = std::max(constr_vio, var_vio);
            if (i == 0) {
                if (n > 0) std::memcpy(r->x, x, sizeof(double) * size_t(n));
                // The best point is always kept, even if it violates more than tol; tol is raised
                // to its violation instead. With tol 1e-6 and a best point at 3e-6, a later point
                // at 2e-6 is kept and one at 5e-6 skipped.
                tol = std::max(tol, vio);
            } else if (vio > tol) {
                continue;
            }
            int added = 0;
            KSM_TRY(model_solution_store_add(user, x, &added));
            if (model_solution_store_count(user) >= ue->pv.PoolSolutions) break;
        }
        stored = 1;
    }
    multiobj_result_close(user, g->final_status, stored);
    return 0;
}

}  // namespace

namespace {

// The initial presolve of the copy; *skip is 1 when it decided the run, so
// that no pass runs.  With a presolved model that can state every level's
// objective, the passes run on a copy of it.
int presolve_copy(GeneralPasses *g, MultiObjPresolve *pre, int *skip) {
    *skip = 0;
    MultiObjLevel *lv = g->lv;
    KSM_TRY(multiobj_presolve_copy(g->user, lv, 1, g->counter, g->dense, pre));
    // A status from presolve is the verdict for the whole run; g->pre stays null, and no point is
    // stored.
    if (pre->status != 0) {
        g->final_status = pre->status;
        *skip = 1;
        return 0;
    }
    if (pre->removed_all) {
        // Setting pre without switching p tells general_result to obtain its one point from the
        // reductions.
        g->pre = pre;
        *skip = 1;
        return 0;
    }
    // Without a pass model the passes run on the working copy, and g->pre stays null, so points
    // need no mapping.
    if (pre->pass_model == nullptr) return 0;
    g->pre = pre;
    g->p = pre->pass_model;
    lv->pass_model = g->p;
    lv->presolve_map = pre;
    return 0;
}

}  // namespace

int multiobj_passes_general(Model *user, MultiObjLevel *lv, WorkCounter *counter) {
    Env *ue = user->env;
    Model *copy = lv->working_copy;
    const int32_t nu = user->data->num_vars;
    GeneralPasses g{};
    MultiObjPresolve pre{};
    g.user = user;
    g.lv = lv;
    g.p = copy;
    g.counter = counter;
    g.final_status = KSM_OPTIMAL;
    g.concurrent_mode = copy->env->pv.KEST_PAR_CONCURRENTMODE;
    g.ring.env = ue;
    g.ring.best = -1;
    const int32_t num_obj = user->data->num_obj;
    const int32_t pool = std::max(ue->pv.PoolSolutions, 1);
    int rc = 0;
    int skip = 0;
    // Lies above the levels' priorities, so the first call of general_pass takes the highest one;
    // each pass then lowers it to its own.
    int32_t priority = 2000000001;
    // Stays null until the presolve step has succeeded; the cleanup reads it to know whether a
    // pass environment can be installed.
    Model *p = nullptr;
    size_t cells = size_t(std::max(nu, 1));
    g.dense = static_cast<double *>(env_malloc(ue, sizeof(double) * cells));
    g.user_x = static_cast<double *>(env_malloc(ue, sizeof(double) * cells));
    if (g.dense == nullptr || g.user_x == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    multiobj_print_start(ue, user->data, lv->num_levels);
    if (user->mip_starts.count > 1) {
        log_printf(ue, "%s\n", MULTIOBJ_DASHES);
        log_printf(ue, "Warning: Multi-objective MIP, ignoring all but the first of %d MIP starts.\n",
                   user->mip_starts.count);
    }
    // The line of dashes is asked for only when the warning about MIP starts has not printed it
    // already.
    multiobj_warn_surplus_envs(user, lv->num_levels, user->mip_starts.count <= 1);
    KSM_TRY_GOTO(presolve_copy(&g, &pre, &skip));
    p = g.p;
    // Read again because the pass model may now be the presolved one, with an environment of its
    // own; multiobj_solve_pass puts this value back after every solve.
    lv->start_setting = p->env->pv.KEST_PAR_FORCESTART;
    g.ring.n = p->data->num_vars;
    // Three objectives and PoolSolutions 5000 give a limit of 5000 with 1000 slots to begin with.
    // For a model that is not MIP-like there is one slot per objective.
    g.ring.largest = model_is_mip_like(p) ? std::max(num_obj, pool) : std::max(num_obj, 1);
    KSM_TRY_GOTO(ring_grow(&g.ring, model_is_mip_like(p) ? std::max(num_obj, std::min(pool, 1000))
                                                         : std::max(num_obj, 1)));
    // The larger of the two column counts, since these arrays serve the pass model while scratch
    // is also used with the user's model.
    cells = size_t(std::max({nu, p->data->num_vars, 1}));
    g.scratch = static_cast<double *>(env_malloc(ue, sizeof(double) * cells));
    g.obj = static_cast<double *>(env_malloc(ue, sizeof(double) * cells));
    g.ind = static_cast<int32_t *>(env_malloc(ue, sizeof(int32_t) * 2 * cells));
    g.val = static_cast<double *>(env_malloc(ue, sizeof(double) * 2 * cells));
    if (g.scratch == nullptr || g.obj == nullptr || g.ind == nullptr || g.val == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int32_t k = 0; k < lv->num_levels && !skip; k++) {
        int go = 0;
        KSM_TRY_GOTO(general_pass(&g, k, &priority, &go));
        if (!go) break;
    }
    // Runs after an early end of the loop or a decided presolve as well, so that the user's model
    // gets its status and the finished passes' results. Only an error skips it.
    KSM_TRY_GOTO(general_result(&g));

cleanup:
    // Comes first: it needs the pass model, which multiobj_presolve_free may release, and it puts
    // the copy's own environment back for the setting written next.
    if (p != nullptr) multiobj_pass_env_leave(p, &g.pass_env);
    {
        RunSettings entry = run_settings_keep();
        entry.pass.concurrent_mode = g.concurrent_mode;
        run_settings_apply(copy->env, &entry, nullptr);
    }
    // The record outlives this function, whereas pre is a local variable and the ring is freed
    // below, so the pointers to them are cleared before either goes.
    lv->pass_model = nullptr;
    lv->presolve_map = nullptr;
    multiobj_presolve_free(&pre);
    lv->best_solution = nullptr;
    ring_free(&g.ring);
    env_free(ue, g.dense);
    env_free(ue, g.scratch);
    env_free(ue, g.obj);
    env_free(ue, g.ind);
    env_free(ue, g.val);
    env_free(ue, g.user_x);
    return rc;
}
