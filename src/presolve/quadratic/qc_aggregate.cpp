// The aggregation of equality quadratic constraints: the entry, the
// candidate columns and the choice of the column each constraint is solved
// for (qc_aggregate.h).  Applying a choice and rebuilding the constraint
// list afterwards is in qc_aggregate_subst.cpp.
#include "presolve/quadratic/qc_aggregate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qc_aggregate_internal.h"
#include "presolve/quadratic/qform_psd.h"
#include "presolve/quadratic/quad_expr.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Chooses, for equality quadratic constraints with both a linear and a product part, a continuous
// linear column to solve for, and has qc_agg_substitute carry the choice out. aggregate drives a
// call: it allocates the QcAggState, marks candidate columns, in mode 3 lists the constraints that
// hold each candidate, then walks the constraints once and ends with qc_agg_finish. The counts and
// lists are taken before the walk, so constraint indices have to stay fixed until that finish.
// presolve_qconstr_aggregate releases the state on success and on error alike.
constexpr double AGG_INF = 1e30;
// Costs up to this magnitude count as zero. move_cost tests against the same value, so a column
// that passes the convexity guard here as cost-free moves nothing into the objective there.
constexpr double COST_ZERO = 1e-10;
// A column list starts small: mode 3 makes one for every candidate column,
// and most of them hold one or two constraints.
constexpr int32_t LIST_FIRST_CAPACITY = 16;
constexpr int64_t LIST_MAX = 2000000000;
// A candidate column is in a linear part and may carry the branching
// priority mark, nothing else.
constexpr uint32_t CANDIDATE_BITS = COLFLAG_QC_LIN | COLFLAG_KEEP;

// ---- The column lists of mode 3 ----

int32_t qconstr_index_hash(void *owner, int32_t position, const void *) {
    // Table entries are positions, and the array is read through the owner at call time, so the
    // table stays valid when list_grow moves the array. The product is unsigned because overflow
    // then wraps instead of being undefined.
    const ColQConstrList *l = static_cast<const ColQConstrList *>(owner);
    return int32_t(uint32_t(l->indices[position]) * 65535u);
}

int32_t qconstr_index_differs(void *owner, int32_t stored, int32_t probe, const void *) {
    const ColQConstrList *l = static_cast<const ColQConstrList *>(owner);
    return l->indices[stored] != l->indices[probe];
}

int list_create(Env *env, ColQConstrList **out) {
    ColQConstrList *l = static_cast<ColQConstrList *>(env_calloc(env, 1, sizeof(ColQConstrList)));
    if (l == nullptr) return ERR_OUT_OF_MEMORY;
    l->capacity = LIST_FIRST_CAPACITY;
    l->indices = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (size_t(l->capacity) + 1)));
    int rc = l->indices == nullptr ? ERR_OUT_OF_MEMORY : 0;
    if (rc == 0)
        rc = hash_table_create(env, &l->table, l->capacity, uint32_t(next_prime(l->capacity)), l,
                               qconstr_index_hash, qconstr_index_differs);
    // *out is written only after both allocations succeed, so after a failure the column's entry
    // is still null and qc_agg_state_release passes over it.
    if (rc != 0) {
        env_free(env, l->indices);
        env_free(env, l);
        return rc;
    }
    *out = l;
    return 0;
}

// A full list grows its array and its table (built again over the
// positions held).
int list_grow(Env *env, ColQConstrList *l) {
    if (l->length > 1999999999) return ERR_OUT_OF_MEMORY;
    // Growth is a fifth plus one: length 16 gives int(20.2) = 20. Even when LIST_MAX cuts the
    // result, the length test above leaves room for at least one more entry.
    const int32_t cap = int32_t(std::min<int64_t>(LIST_MAX, int64_t(1.2 * l->length + 1)));
    KSM_TRY(env_array_resize(env, l->indices, int64_t(cap) + 1));
    l->capacity = cap;
    HashTable *fresh = nullptr;
    KSM_TRY(hash_table_create(env, &fresh, cap, uint32_t(next_prime(cap)), l, qconstr_index_hash,
                              qconstr_index_differs));
    // The new table is filled completely before the old one is freed, so a failed insert leaves
    // l->table pointing at a table the release can still free.
    for (int32_t p = 0; p < l->length; p++) {
        const int rc = hash_table_insert(env, fresh, p);
        if (rc != 0) {
            hash_table_free(env, &fresh);
            return rc;
        }
    }
    hash_table_free(env, &l->table);
    l->table = fresh;
    return 0;
}

int list_add(Env *env, ColQConstrList **handle, int32_t q) {
    if (*handle == nullptr) KSM_TRY(list_create(env, handle));
    ColQConstrList *l = *handle;
    if (l->length == l->capacity) KSM_TRY(list_grow(env, l));
    // q goes one past the last entry first, because the table compares positions and can only look
    // up a value that is in the array. For a duplicate the length stays put and the next call
    // overwrites the slot; otherwise the position is inserted and the length takes it in.
    l->indices[l->length] = q;
    if (hash_table_find(l->table, l->length, nullptr) != HASH_NOT_FOUND) return 0;
    KSM_TRY(hash_table_insert(env, l->table, l->length));
    l->length++;
    return 0;
}

// ---- Outward-rounded sums ----

// A lower (upper) quantity moved one relative unit down (up) when the
// sum that made it was not exact.
double round_down(double r, double x, double y) {
    // Taking the larger operand back out of the sum returns the smaller one only if nothing was
    // rounded away. For 1e16 + 1 the sum is 1e16 and the difference 0, not 1, so the result moves
    // down to 1e16 - 2.
    const bool exact = std::fabs(x) >= std::fabs(y) ? r - x == y : r - y == x;
    if (exact) return r;
    constexpr double u = std::numeric_limits<double>::epsilon();
    return r > 0.0 ? r * (1.0 - u) : r * (1.0 + u);
}
double round_up(double r, double x, double y) {
    const bool exact = std::fabs(x) >= std::fabs(y) ? r - x == y : r - y == x;
    if (exact) return r;
    constexpr double u = std::numeric_limits<double>::epsilon();
    // Moving up enlarges a positive value but shrinks the magnitude of a negative one; round_down
    // uses the two factors the other way round.
    return r > 0.0 ? r * (1.0 + u) : r * (1.0 - u);
}
double sum_down(double x, double y) { return round_down(x + y, x, y); }
double sum_up(double x, double y) { return round_up(x + y, x, y); }

// The activity of constraint k over the bounds, computed once per
// constraint: U = min(row) - rhs and V = max(row) - rhs (finite parts),
// with the counts of unbounded contributions.
struct RowRange {
    bool ready;
    double U, V;
    int32_t n_lo, n_hi;
};

void row_range(const PresolveModel *pm, int32_t k, RowRange *r, WorkCounter *work) {
    const int32_t lb = pm->qc.lin_begin[k], qb = pm->qc.quad_begin[k];
    const int32_t nl = pm->qc.lin_end[k] - lb, nqt = pm->qc.quad_end[k] - qb;
    const double rhs = pm->qc.rhs[k];
    int32_t n_lo = 0, n_hi = 0;
    const double lo = qrow_min_activity_partial(nqt, pm->qc.quad_col1 + qb, pm->qc.quad_col2 + qb,
                                                pm->qc.quad_val + qb, nl, pm->qc.lin_col + lb,
                                                pm->qc.lin_val + lb, pm->col_lb, pm->col_ub, 1.0,
                                                AGG_INF, &n_lo, work);
    // With factor -1 the same routine minimises the negated row, so the maximum is -neg. A row
    // ranging over [2, 7] with rhs 5 gives lo = 2 and neg = -7, hence U = -3 and V = 2.
    const double neg = qrow_min_activity_partial(nqt, pm->qc.quad_col1 + qb, pm->qc.quad_col2 + qb,
                                                 pm->qc.quad_val + qb, nl, pm->qc.lin_col + lb,
                                                 pm->qc.lin_val + lb, pm->col_lb, pm->col_ub, -1.0,
                                                 AGG_INF, &n_hi, work);
    r->U = sum_down(lo, -rhs);
    r->V = sum_up(-neg, -rhs);
    r->n_lo = n_lo;
    r->n_hi = n_hi;
    r->ready = true;
}

// Which sides of x (term a x of constraint k) the constraint implies.
void implied_sides(const PresolveModel *pm, const RowRange &r, int32_t x, double a, bool *lower,
                   bool *upper) {
    int32_t n_lo = r.n_lo, n_hi = r.n_hi;
    const double W = term_min_activity(x, a, pm->col_lb, pm->col_ub, AGG_INF);
    const double X = term_min_activity(x, -a, pm->col_lb, pm->col_ub, AGG_INF);
    double v, Y;
    // An unbounded term was counted in n_lo instead of being summed into U, so taking x out lowers
    // the count; a finite term is subtracted. A side is implied by the rest only if its count then
    // reaches 0.
    if (W <= TERM_UNBOUNDED) {
        v = r.U;
        n_lo--;
    } else {
        v = sum_down(r.U, -W);
    }
    if (X <= TERM_UNBOUNDED) {
        Y = r.V;
        n_hi--;
    } else {
        Y = sum_up(r.V, X);
    }
    // v = min(rest) - rhs, Y = max(rest) - rhs: a x lies in [-Y, -v].
    const double l = pm->col_lb[x], u = pm->col_ub[x];
    // The implied bound may miss the stored one by 1e-6. For x + y = 5 with x in [0, 10] and y in
    // [0, 4], U = -5 and V = 9, so v = -5 and Y = -1: x lies in [1, 5] and both sides are implied.
    // An infinite bound needs no proof.
    if (a > 0.0) {
        *lower = l <= -AGG_INF || (n_hi == 0 && l <= 1e-6 - Y / a);
        *upper = u >= AGG_INF || (n_lo == 0 && u >= -1e-6 - v / a);
    } else {
        // Dividing by a negative a swaps the ends: x lies in [v/m, Y/m], so the lower side now
        // depends on n_lo and the upper on n_hi.
        const double m = std::fabs(a);
        *lower = l <= -AGG_INF || (n_lo == 0 && l <= 1e-6 + v / m);
        *upper = u >= AGG_INF || (n_hi == 0 && u >= -1e-6 + Y / m);
    }
}

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// Step 3: the qc linear counts and the candidate marks; whether there is
// a candidate.
bool mark_candidates(QcAggState *s, int32_t max_rows, int32_t own_cols) {
    PresolveModel *pm = s->pm;
    bool any = false;
    double units = 0.0;
    for (int32_t q = 0; q < pm->qc.count; q++) {
        units += 3.0;
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++) {
            const int32_t x = pm->qc.lin_col[p];
            units += 6.0;
            // Counted before the sense test, because choose_term must know whether x occurs in any
            // other quadratic constraint, inequalities included.
            s->qc_lin_count[x]++;
            if (pm->qc.sense[q] != '=') continue;
            // A negative col_len marks a removed column; qc_agg_substitute stores -3. A flag
            // outside CANDIDATE_BITS, such as COLFLAG_QOBJ, rules x out, since move_cost moves
            // only its linear cost.
            if (x < own_cols && continuous(pm, x) && pm->col_len[x] >= 0 &&
                pm->col_len[x] <= max_rows && (pm->col_flags[x] & ~CANDIDATE_BITS) == 0) {
                s->candidate[x] = 1;
                any = true;
            }
        }
    }
    work_counter_charge(s->work, units);
    return any;
}

int build_col_lists(QcAggState *s) {
    PresolveModel *pm = s->pm;
    // Needs the marks from mark_candidates. Constraints are visited in index order, so each list
    // is ascending.
    for (int32_t q = 0; q < pm->qc.count; q++)
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++) {
            const int32_t x = pm->qc.lin_col[p];
            if (s->candidate[x] != 0) KSM_TRY(list_add(s->env, &s->col_lists[x], q));
        }
    return 0;
}

// Step 5.1: the curvature of constraint k's product part, convex and
// concave.
int curvature(QcAggState *s, int32_t k) {
    PresolveModel *pm = s->pm;
    const int32_t qb = pm->qc.quad_begin[k], nqt = pm->qc.quad_end[k] - qb;
    int32_t verdict = 0;
    // Without the model (and its PSDTol) nothing is proven.
    s->convex[k] = s->concave[k] = 0;
    // With both verdicts 0, an active guard turns down columns with a cost above COST_ZERO, while
    // cost-free columns can still be chosen.
    if (pm->model == nullptr || pm->model->env == nullptr) return 0;
    KSM_TRY(quad_form_psd_test(pm->model, 1, nqt, pm->num_cols, s->diag_work.data(),
                               pm->qc.quad_col1 + qb, pm->qc.quad_col2 + qb, pm->qc.quad_val + qb,
                               1, &verdict, s->work));
    s->convex[k] = verdict;
    KSM_TRY(quad_form_psd_test(pm->model, -1, nqt, pm->num_cols, s->diag_work.data(),
                               pm->qc.quad_col1 + qb, pm->qc.quad_col2 + qb, pm->qc.quad_val + qb,
                               1, &verdict, s->work));
    s->concave[k] = verdict;
    return 0;
}

struct Choice {
    // Offset from lin_begin[k]; -1 means that no term qualifies.
    int32_t position = -1;
    // True for a side of x that needs no inequality of its own, being infinite or implied.
    bool lower = false, upper = false;
};

// Step 5.2 to 5.4: the linear term constraint k is solved for.
Choice choose_term(QcAggState *s, int32_t k, bool guard, WorkCounter *work) {
    PresolveModel *pm = s->pm;
    Choice best;
    RowRange range{};
    const int32_t lb = pm->qc.lin_begin[k], le = pm->qc.lin_end[k];
    for (int32_t p = lb; p < le; p++) {
        const int32_t x = pm->qc.lin_col[p];
        const double a = pm->qc.lin_val[p];
        const double c = pm->col_obj[x];
        const int32_t rows = pm->col_len[x];
        if (s->candidate[x] == 0) continue;
        // Substituting x adds -c/a times the product part to the objective. With c = 2 and a = 1
        // that is -2 times it, which is convex only if the part is concave; with c and a of
        // opposite sign the part itself must be convex.
        if (guard && std::fabs(c) > COST_ZERO &&
            ((c * a > 0.0 && s->concave[k] == 0) || (c * a < 0.0 && s->convex[k] == 0)))
            continue;
        const int32_t in_qcs = s->qc_lin_count[x];
        // Outside mode 3 no other quadratic constraint is rewritten, so x may occur in k alone.
        if (!(in_qcs == 1 || (s->mode == QCAGG_MODE_ALL && in_qcs >= 1))) continue;
        // The substitution divides by a. The negated form also rejects NaN.
        if (!(std::fabs(a) > 1e-9)) continue;
        const bool lo_inf = pm->col_lb[x] <= -AGG_INF, up_inf = pm->col_ub[x] >= AGG_INF;
        const bool cost_free = std::fabs(c) <= COST_ZERO;
        // A later qualifying term replaces an earlier one, so the last wins, unless a free,
        // cost-free column in no row ends the search.
        if (s->mode != QCAGG_MODE_IMPLIED || (lo_inf && up_inf)) {
            best = {p - lb, lo_inf, up_inf};
            if (lo_inf && up_inf && rows <= 0 && cost_free) break;
            continue;
        }
        // Computed at the first term that needs it and reused for the rest of k.
        if (!range.ready) row_range(pm, k, &range, work);
        bool lower = false, upper = false;
        implied_sides(pm, range, x, a, &lower, &upper);
        if (lower && upper) {
            best = {p - lb, true, true};
            if (rows <= 0 && cost_free) break;
        } else if ((lower || upper) && best.position < 0 && cost_free) {
            // A term with one implied side is a fallback: it is taken only while nothing else is
            // held, and a later fully implied term still replaces it.
            best = {p - lb, lower, upper};
        }
    }
    work_counter_charge(work, 12.0 * (le - lb));
    return best;
}

// Mode 3: a constraint whose chosen column an earlier rewrite of this call
// touched stays; otherwise its other columns become touched.
bool touch_constraint(QcAggState *s, int32_t k, int32_t position) {
    PresolveModel *pm = s->pm;
    const int32_t lb = pm->qc.lin_begin[k];
    // Touched columns can sit in pending constraints, which neither col_lists nor the row links
    // cover. Solving for such a column would leave it behind in them.
    if (s->touched[pm->qc.lin_col[lb + position]] != 0) return false;
    double units = 0.0;
    for (int32_t p = lb; p < pm->qc.lin_end[k]; p++) {
        if (p - lb == position) continue;
        s->touched[pm->qc.lin_col[p]] = 1;
        units += 1.0;
    }
    for (int32_t p = pm->qc.quad_begin[k]; p < pm->qc.quad_end[k]; p++) {
        s->touched[pm->qc.quad_col1[p]] = 1;
        s->touched[pm->qc.quad_col2[p]] = 1;
        units += 2.0;
    }
    work_counter_charge(s->work, units);
    return true;
}

int allocate_state(QcAggState *s, bool guard, int32_t max_rows) {
    Env *env = s->env;
    const int32_t n = std::max(s->pm->num_cols, 1), nq = std::max(s->pm->qc.count, 1);
    KSM_TRY(s->candidate.reserve_zeroed(env, n));
    KSM_TRY(s->qc_lin_count.reserve_zeroed(env, n));
    KSM_TRY(s->diag_work.reserve_zeroed(env, n));
    if (guard) {
        KSM_TRY(s->convex.reserve_zeroed(env, nq));
        KSM_TRY(s->concave.reserve_zeroed(env, nq));
    }
    if (max_rows >= 1) KSM_TRY(s->lists.reserve_zeroed(env, nq));
    if (s->mode == QCAGG_MODE_ALL) {
        KSM_TRY(s->touched.reserve_zeroed(env, n));
        KSM_TRY(s->col_lists.reserve_zeroed(env, n));
    }
    return 0;
}

int aggregate(QcAggState *s, int32_t convexity_guard, int32_t max_rows, int32_t outer_count) {
    PresolveModel *pm = s->pm;
    const bool guard = convexity_guard != 0 && outer_count > 0;
    KSM_TRY(allocate_state(s, convexity_guard != 0, max_rows));
    const int32_t own_cols = pm->model != nullptr && pm->model->data != nullptr
                                 ? pm->model->data->num_vars
                                 : pm->num_cols;
    // The model is still unchanged here, so there is nothing for qc_agg_finish to do.
    if (!mark_candidates(s, max_rows, own_cols)) return 0;
    if (s->mode == QCAGG_MODE_ALL) KSM_TRY(build_col_lists(s));
    s->loop_count = pm->qc.count;
    for (int32_t k = 0; k < s->loop_count; k++) {
        // This also passes over constraints that an earlier substitution of this call has emptied.
        if (pm->qc.sense[k] != '=' || pm->qc.lin_end[k] == pm->qc.lin_begin[k] ||
            pm->qc.quad_end[k] == pm->qc.quad_begin[k])
            continue;
        if (guard) KSM_TRY(curvature(s, k));
        const Choice c = choose_term(s, k, guard, s->work);
        if (c.position < 0) continue;
        if (s->mode == QCAGG_MODE_ALL && !touch_constraint(s, k, c.position)) continue;
        KSM_TRY(qc_agg_substitute(s, k, c.position, c.lower, c.upper));
    }
    return qc_agg_finish(s);
}

}  // namespace

int presolve_qconstr_aggregate(Env *env, PresolveModel *pm, int32_t convexity_guard,
                               int32_t max_rows, int32_t mode, int32_t outer_count,
                               WorkCounter *work) {
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    if (mode < QCAGG_MODE_IMPLIED || mode > QCAGG_MODE_ALL) return ERR_INVALID_ARGUMENT;
    if (pm->qc.count <= 0 || pm->num_cols <= 0) return 0;
    // Computed in double, so the sum cannot overflow; a model this large is left unchanged and
    // reported as success.
    if (3.0 * pm->qc.count + 2.0 * pm->num_cols > 2e9) return 0;
    QcAggState s{};
    s.env = env;
    s.pm = pm;
    s.work = work;
    s.mode = mode;
    const int rc = aggregate(&s, convexity_guard, max_rows, outer_count);
    qc_agg_state_release(&s);
    return rc;
}

int32_t presolve_count_eq_qconstrs(const PresolveModel *pm, WorkCounter *work) {
    int32_t count = 0;
    for (int32_t q = 0; q < pm->qc.count; q++)
        if (pm->qc.sense[q] == '=') count++;
    work_counter_charge(work, double(pm->qc.count));
    return count;
}

void qc_agg_state_release(QcAggState *s) {
    Env *env = s->env;
    if (!s->lists.empty()) {
        for (int64_t q = 0; q < s->lists.capacity(); q++) {
            // Nodes are still here when a call ended before append_pending had taken them all.
            NewQConstrNode *node = s->lists[q].head;
            while (node != nullptr) {
                NewQConstrNode *next = node->next;
                new_qconstr_node_free(env, &node);
                node = next;
            }
            s->lists[q].head = s->lists[q].tail = nullptr;
        }
    }
    if (!s->col_lists.empty()) {
        for (int64_t j = 0; j < s->col_lists.capacity(); j++) {
            ColQConstrList *l = s->col_lists[j];
            if (l == nullptr) continue;
            hash_table_free(env, &l->table);
            env_free(env, l->indices);
            env_free(env, l);
            s->col_lists[j] = nullptr;
        }
    }
    quad_expr_free(env, &s->objective);
}
