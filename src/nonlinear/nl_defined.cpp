// The defined-variable plan of a local nonlinear solve.
#include "nonlinear/nl_defined.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/func_propagate.h"
#include "model/nl_analysis.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nonlinear/nl_evaluator.h"
#include "nonlinear/nl_solve_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

namespace {

// Bounds at or beyond this magnitude count as absent, and ranges and node intervals start from it
// before they are tightened.
constexpr double PLAN_INFINITE = 1e30;
// Slack allowed when a range is compared with a bound, applied both absolutely and relative to the
// bound: for a bound of 100 it is 1e-13 + 1e-11.
constexpr double RANGE_TOL = 1e-13;

// The work arrays of one plan, released together.
struct PlanWork {
    Env *env;
    // These counts include the occurrence of a resultant in its own constraint, so 1 means it is
    // used nowhere else outside the objective.
    EnvArray<int32_t> occurrences;  // per column
    EnvArray<int32_t> res_count;    // per column: constraints with it as resultant
    EnvArray<int32_t> rows;         // Jacobian pattern buffers, n + 1 each
    EnvArray<int32_t> cols;
    EnvArray<double> node_lb;       // per node of the longest expression
    EnvArray<double> node_ub;
    EnvArray<int32_t> cand_col;     // per candidate
    EnvArray<int32_t> cand_pos;
    EnvArray<int32_t> col_cand;     // per column, -1 without a candidate
    // Negated number of argument candidates not yet placed in a level; 0 means the candidate is
    // ready.
    EnvArray<int32_t> key;          // per candidate
    EnvArray<int32_t> arg_start;    // per candidate + 1: its argument candidates
    EnvArray<int32_t> args;
    EnvArray<int32_t> user_start;   // per candidate + 1: the candidates using it
    EnvArray<int32_t> users;
    EnvArray<int32_t> fill;
    EnvArray<int32_t> order;        // placed candidates in level order
    EnvArray<int32_t> level_start;
    IndexedHeap *heap = nullptr;
    // Set only when the solve data brings no evaluator. A borrowed evaluator must not be stored
    // here, because the destructor frees whatever this points to.
    NLEvaluator *own_evaluator = nullptr;
    explicit PlanWork(Env *e) : env(e) {}
    ~PlanWork() {
        heap_free(env, &heap);
        nl_eval_free(env, &own_evaluator);
    }
};

// Step 1: how often each column occurs in the rows, cones, quadratic and
// product-term rows and function constraints (the objective not counted).
void count_occurrences(const ModelData *d, NLFuncConstr *const *items, int32_t count,
                       NLEvaluator *ev, PlanWork *w, WorkCounter *work) {
    const int32_t n = d->num_vars;
    int32_t *occ = w->occurrences.data();
    // The matrix column lengths are assigned, not added, so this loop has to come before all the
    // increments below.
    for (int32_t j = 0; j < n; j++) occ[j] = d->matrix.col_len[j];
    work_counter_charge(work, n);
    const QuadraticParts &q = d->quad;
    if (d->num_cones > 0) {
        // The begin arrays carry one entry past the last row, which gives the total number of
        // entries without a loop over the rows.
        const int32_t total = q.cone_beg[d->num_cones];
        for (int32_t k = 0; k < total; k++) occ[q.cone_ind[k]]++;
        work_counter_charge(work, 2.0 * total);
    }
    if (d->num_qconstrs > 0) {
        const int32_t lin = q.qc_lbeg[d->num_qconstrs], quad = q.qc_qbeg[d->num_qconstrs];
        for (int32_t k = 0; k < quad; k++) {
            occ[q.qc_qrow[k]]++;
            // A square term counts once for its column, while a product of two different columns
            // counts once for each of them.
            if (q.qc_qcol[k] != q.qc_qrow[k]) occ[q.qc_qcol[k]]++;
        }
        for (int32_t k = 0; k < lin; k++) occ[q.qc_lind[k]]++;
        work_counter_charge(work, 4.0 * quad + 2.0 * lin + 2.0);
    }
    if (d->num_bilinear > 0) {
        const int32_t lin = q.bl_beg[d->num_bilinear];
        for (int32_t r = 0; r < d->num_bilinear; r++) {
            const int32_t a = q.bl_factor[2 * r], b = q.bl_factor[2 * r + 1];
            occ[a]++;
            if (b != a) occ[b]++;
        }
        for (int32_t k = 0; k < lin; k++) occ[q.bl_ind[k]]++;
        work_counter_charge(work, 4.0 * d->num_bilinear + 2.0 * lin + 1.0);
    }
    for (int32_t i = 0; i < count; i++) {
        const NLFuncConstr *f = items[i];
        if (nlfunc_is_nl(f)) {
            const int32_t m = nl_eval_jac_pattern(ev, f, i, w->rows.data(), w->cols.data());
            for (int32_t k = 0; k < m; k++) occ[w->cols[k]]++;
            work_counter_charge(work, 2.0 * m);
        } else {
            occ[nlfunc_resvar(f)]++;
            occ[nlfunc_argvar(f)]++;
        }
        // Counted for both kinds of function constraint; the plan later accepts a column only if
        // this ends at exactly 1.
        w->res_count[nlfunc_resvar(f)]++;
        work_counter_charge(work, 5.0);
    }
}

// Whether y's bounds are implied by the range of f over its arguments'
// bounds; *ok 0 also when the range cannot be computed.
int bounds_implied(Env *env, const ModelData *d, const NLFuncConstr *f, PlanWork *w, int *ok,
                   WorkCounter *work) {
    const int32_t y = nlfunc_resvar(f);
    const double ylo = d->lin.lb[y], yhi = d->lin.ub[y];
    *ok = 1;
    // A resultant without finite bounds accepts any range, so the interval evaluation is skipped
    // and *ok stays 1.
    if (ylo <= -PLAN_INFINITE && yhi >= PLAN_INFINITE) return 0;
    double lo = -PLAN_INFINITE, hi = PLAN_INFINITE;
    int infeasible = 0;
    if (nlfunc_is_nl(f)) {
        const NLExpr *e = nlfunc_expr(f);
        const int32_t nodes = nl_expr_node_count(e);
        // The node intervals are shared by all constraints, so those of the previous expression
        // must be wiped before each evaluation.
        for (int32_t v = 0; v < nodes; v++) {
            w->node_lb[v] = -PLAN_INFINITE;
            w->node_ub[v] = PLAN_INFINITE;
        }
        const int rc = nl_expr_bounds(env, e, d->lin.lb, d->lin.ub, w->node_lb.data(),
                                      w->node_ub.data(), &lo, &hi, &infeasible, work);
        // A power whose exponent varies has no interval here: its resultant
        // is simply not a candidate.
        if (rc == ERR_NOT_SUPPORTED) {
            *ok = 0;
            // Returning 0 with *ok cleared drops only this resultant; any other error code ends
            // the whole plan.
            return 0;
        }
        KSM_TRY(rc);
        work_counter_charge(work, 2.0 * nodes + 2.0);
    } else {
        int32_t type = 0, ncoef = 0, res = -1, arg = -1;
        char sense = '=';
        double a = 0.0;
        const double *coefs = nullptr;
        nlfunc_get(f, &type, &sense, &res, &arg, &a, &ncoef, &coefs);
        // Local copies of the argument's bounds, since the propagation receives their addresses
        // and the model's own bounds must stay as they are.
        double xlo = d->lin.lb[arg], xhi = d->lin.ub[arg];
        func_constr_propagate(env, type, a, ncoef, coefs, &xlo, &xhi, &lo, &hi, &infeasible, 1, 0);
        work_counter_charge(work, 10.0);
    }
    // The range must lie inside the bounds up to the tolerance. With y in [0, 1], a range [0.2, 1]
    // passes and [0.2, 1.5] fails, as 1.5 exceeds 1 + 2e-13. Once y is defined by its function,
    // this test is what stands in for its bounds. A side without a bound does not fail: for ylo =
    // -1e30 the threshold lies below the starting value of lo.
    if (infeasible || ylo - RANGE_TOL - RANGE_TOL * std::fabs(ylo) > lo ||
        hi > yhi + RANGE_TOL + RANGE_TOL * std::fabs(yhi))
        *ok = 0;
    return 0;
}

// Step 3: the argument candidates of every candidate and its users.
void link_candidates(NLFuncConstr *const *items, int32_t num_cand, NLEvaluator *ev, PlanWork *w,
                     WorkCounter *work) {
    int32_t total = 0;
    for (int32_t c = 0; c < num_cand; c++) {
        w->arg_start[c] = total;
        const NLFuncConstr *f = items[w->cand_pos[c]];
        const int32_t y = nlfunc_resvar(f);
        if (nlfunc_is_nl(f)) {
            const int32_t m = nl_eval_jac_pattern(ev, f, 0, w->rows.data(), w->cols.data());
            // The last entry of the pattern is left out here, whereas the occurrence count takes
            // all m entries.
            for (int32_t k = 0; k + 1 < m; k++) {
                const int32_t j = w->cols[k];
                if (j != y && w->col_cand[j] >= 0) w->args[total++] = w->col_cand[j];
            }
        } else {
            const int32_t j = nlfunc_argvar(f);
            if (j != y && w->col_cand[j] >= 0) w->args[total++] = w->col_cand[j];
        }
        // A candidate with two argument candidates starts at -2 and becomes ready after two
        // increments; one that depends on no other candidate starts at 0.
        w->key[c] = -(total - w->arg_start[c]);
    }
    w->arg_start[num_cand] = total;
    for (int32_t c = 0; c <= num_cand; c++) w->user_start[c] = 0;
    // Counts are stored one position ahead so that the running sum below turns them into starts.
    // If candidate 1 uses candidate 0 and nothing else is linked, the counts 0, 1, 0 become the
    // starts 0, 1, 1.
    for (int32_t k = 0; k < total; k++) w->user_start[w->args[k] + 1]++;
    for (int32_t c = 0; c < num_cand; c++) w->user_start[c + 1] += w->user_start[c];
    // A separate write position per candidate keeps user_start intact while users is filled.
    for (int32_t c = 0; c < num_cand; c++) w->fill[c] = w->user_start[c];
    for (int32_t c = 0; c < num_cand; c++)
        for (int32_t k = w->arg_start[c]; k < w->arg_start[c + 1]; k++)
            w->users[w->fill[w->args[k]]++] = c;
    work_counter_charge(work, (7.0 + 2.0 + 8.0) * num_cand);
}

}  // namespace

// Filters the function constraints down to candidates, links them by dependency, and peels them
// off in levels with a heap. The plan fields of sd are replaced only at the very end, so every
// earlier return, with 0 or with an error, leaves them as they were.
int nl_defined_plan(Model *model, NLSolveData *sd, WorkCounter *work) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t setting = env->pv.KEST_PAR_NLBARVARSUBST;
    const NLFuncConstrList *list = d->nl.nlfunc;
    const int32_t count = list != nullptr ? list->len : 0;
    if (setting == 0 || count == 0) return 0;
    NLFuncConstr *const *items = list->items;
    const int32_t n = d->num_vars;
    // Setting -2 needs no more than one level, since its candidates occur only in their own
    // constraints and so never serve as arguments of another.
    const int32_t level_limit = setting == -2 ? 1 : setting == -1 ? 10 : setting;

    PlanWork w(env);
    NLEvaluator *ev = sd->evaluator;
    // An evaluator is needed just for the column patterns. One built here belongs to w and goes
    // away with it on return.
    if (ev == nullptr) {
        KSM_TRY(nl_eval_build(env, n, count, items, 0, &w.own_evaluator));
        ev = w.own_evaluator;
    }
    // The node interval buffers are sized once for the longest expression and reused for every
    // constraint.
    int32_t longest = 0;
    for (int32_t i = 0; i < count; i++)
        if (nlfunc_is_nl(items[i]))
            longest = std::max(longest, nl_expr_node_count(nlfunc_expr(items[i])));
    KSM_TRY(w.occurrences.reserve_zeroed(env, n));
    KSM_TRY(w.res_count.reserve_zeroed(env, n));
    // Widened before the addition so that n + 1 cannot overflow 32 bits.
    KSM_TRY(w.rows.reserve(env, int64_t(n) + 1));
    KSM_TRY(w.cols.reserve(env, int64_t(n) + 1));
    KSM_TRY(w.node_lb.reserve(env, longest));
    KSM_TRY(w.node_ub.reserve(env, longest));
    count_occurrences(d, items, count, ev, &w, work);

    // Step 2: the candidates in list order.
    KSM_TRY(w.cand_col.reserve(env, count));
    KSM_TRY(w.cand_pos.reserve(env, count));
    int32_t num_cand = 0;
    for (int32_t i = 0; i < count; i++) {
        const NLFuncConstr *f = items[i];
        const int32_t y = nlfunc_resvar(f);
        work_counter_charge(work, 4.0);
        // If two constraints have the same resultant, neither defines it. This also makes the
        // later map from column to candidate one-to-one.
        if (w.res_count[y] != 1) continue;
        // The objective is not part of the occurrence counts, so its coefficient is tested
        // separately.
        if (setting == -2 && (w.occurrences[y] != 1 || d->lin.obj[y] == 0.0)) continue;
        int ok = 0;
        KSM_TRY(bounds_implied(env, d, f, &w, &ok, work));
        if (!ok) continue;
        w.cand_col[num_cand] = y;
        w.cand_pos[num_cand++] = i;
        work_counter_charge(work, 2.0);
    }
    if (num_cand == 0) return 0;

    KSM_TRY(w.col_cand.reserve(env, n));
    for (int32_t j = 0; j < n; j++) w.col_cand[j] = -1;
    for (int32_t c = 0; c < num_cand; c++) w.col_cand[w.cand_col[c]] = c;
    work_counter_charge(work, 2.0 * num_cand);
    // An upper bound on the number of links: linking keeps only those pattern columns that are
    // candidates. The same size serves users, which holds the same links reversed.
    int64_t arg_room = 0;
    for (int32_t c = 0; c < num_cand; c++) {
        const NLFuncConstr *f = items[w.cand_pos[c]];
        arg_room += nlfunc_is_nl(f) ? nl_eval_jac_pattern(ev, f, 0, w.rows.data(), w.cols.data()) : 1;
    }
    KSM_TRY(w.key.reserve(env, num_cand));
    KSM_TRY(w.arg_start.reserve(env, int64_t(num_cand) + 1));
    KSM_TRY(w.args.reserve(env, arg_room));
    KSM_TRY(w.user_start.reserve(env, int64_t(num_cand) + 1));
    KSM_TRY(w.users.reserve(env, arg_room));
    KSM_TRY(w.fill.reserve(env, num_cand));
    link_candidates(items, num_cand, ev, &w, work);

    // Step 4: levels of the candidates whose arguments are all placed.
    KSM_TRY(heap_create_int(env, num_cand, &w.heap));
    for (int32_t c = 0; c < num_cand; c++) heap_push_int(w.heap, c, w.key[c]);
    work_counter_charge(work, 6.0 * num_cand);
    KSM_TRY(w.order.reserve(env, num_cand));
    // Each level places at least one candidate, so the number of levels cannot exceed either
    // value; the extra entry leaves room for an end mark.
    KSM_TRY(w.level_start.reserve(env, int64_t(std::min(num_cand, level_limit)) + 1));
    int32_t placed = 0, levels = 0;
    while (levels < level_limit && placed < num_cand) {
        const int32_t top = heap_top(w.heap);
        // The loop relies on the heap's top having the largest key. If that is negative, every
        // remaining candidate waits for an unplaced one, as in y1 = f(y2), y2 = g(y1), where both
        // keys stay at -1. Such candidates are left out of the plan and remain ordinary columns.
        if (top < 0 || heap_key(w.heap, top) < 0) break;
        w.level_start[levels++] = placed;
        const int32_t first = placed;
        // All ready candidates are popped before any user's key is raised. Raising keys during the
        // popping could put a user into the same level as its argument.
        do {
            w.order[placed++] = heap_pop_int(w.heap);
        } while (heap_top(w.heap) >= 0 && heap_key(w.heap, heap_top(w.heap)) == 0);
        // For y1 = f(x), y2 = g(y1), y3 = h(y1, y2) the keys start at 0, -1, -2. Placing y1 raises
        // the others to 0 and -1, then placing y2 raises y3 to 0, which gives three levels. With a
        // limit of two levels y3 is not placed.
        for (int32_t q = first; q < placed; q++) {
            const int32_t c = w.order[q];
            for (int32_t k = w.user_start[c]; k < w.user_start[c + 1]; k++) {
                const int32_t u = w.users[k];
                if (heap_contains(w.heap, u)) heap_update_int(w.heap, u, heap_key(w.heap, u) + 1);
            }
        }
        work_counter_charge(work, 20.0 * (placed - first));
    }
    if (placed == 0) return 0;

    // Step 5: the plan in exact-size arrays.
    int rc = 0;
    int32_t *level_start = env_calloc_array<int32_t>(env, size_t(levels) + 1, &rc);
    int32_t *defined = env_calloc_array<int32_t>(env, size_t(placed), &rc);
    int32_t *positions = env_calloc_array<int32_t>(env, size_t(placed), &rc);
    // One check covers all three allocations, and the arrays are released together because some
    // may have succeeded.
    if (rc != 0) {
        env_free(env, level_start);
        env_free(env, defined);
        env_free(env, positions);
        return rc;
    }
    for (int32_t l = 0; l < levels; l++) level_start[l] = w.level_start[l];
    // The end mark lets level l be read as the entries from level_start[l] up to, but not
    // including, level_start[l + 1].
    level_start[levels] = placed;
    // Both arrays follow the level order, so entry q of one gives the column and entry q of the
    // other the list position of its defining constraint.
    for (int32_t q = 0; q < placed; q++) {
        defined[q] = w.cand_col[w.order[q]];
        positions[q] = w.cand_pos[w.order[q]];
    }
    // The previous plan is freed only now that the new arrays are complete; sd owns the new ones
    // from here on.
    env_free(env, sd->level_start);
    env_free(env, sd->defined_cols);
    env_free(env, sd->defining_positions);
    sd->level_start = level_start;
    sd->defined_cols = defined;
    sd->defining_positions = positions;
    sd->defined_count = placed;
    sd->level_count = levels;
    return 0;
}
