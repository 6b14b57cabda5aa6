// The substitution x = E that the aggregation of an equality quadratic
// constraint k: a x + sum a_m x_m + sum q x_i x_j = rhs has chosen, with
// E = rhs/a - sum (a_m/a) x_m - sum (q/a) x_i x_j, and the rebuild of the
// constraint list at the end of a call (qc_aggregate_internal.h).
//
// Rows and constraints that take E are assembled in a QuadExpr each and
// wait, grouped by the constraint index that produced them, until the
// call ends; then they are appended after the compaction.
#include <algorithm>
#include <cmath>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/qc_aggregate.h"
#include "presolve/quadratic/qc_aggregate_internal.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "presolve/quadratic/qc_product_subst.h"
#include "presolve/quadratic/quad_expr.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

namespace {

// Carries out one chosen substitution at a time and, at the end of the call, writes the collected
// results back. qc_agg_substitute logs the definition of x, then moves its cost, rewrites the rows
// and, in mode 3, the other constraints, and changes constraint k last, because each earlier step
// reads k's terms in place. The steps share the QcAggState: products bound for the objective
// gather in objective, new constraints in lists with their number in pending, and compact records
// that emptied constraints remain. qc_agg_finish consumes these in that same order. An error on
// the way leaves the model partly rewritten.
constexpr double TERM_DROP = 1e-13;
constexpr double COST_ZERO = 1e-10;
// Keeps offsets and counts within int32_t, whose maximum is 2,147,483,647.
constexpr int64_t TERM_LIMIT = 2000000000;

void mark(const QcAggState *s, int32_t j) { qc_inline::mark_col(s->pm, j); }

// The chosen constraint as the substitution reads it.
struct Source {
    // The ranges index the live pm->qc arrays, so they hold only until k is emptied or the list is
    // compacted. a and rhs are copies, which lets keep_one_side overwrite k's own values while
    // still using them.
    int32_t k;
    int32_t x;
    int32_t position;  // of x in k's linear part
    double a;
    double rhs;
    int32_t lb, le, qb, qe;
};

Source source_of(const PresolveModel *pm, int32_t k, int32_t position) {
    Source src{};
    src.k = k;
    src.lb = pm->qc.lin_begin[k];
    src.le = pm->qc.lin_end[k];
    src.qb = pm->qc.quad_begin[k];
    src.qe = pm->qc.quad_end[k];
    src.position = position;
    src.x = pm->qc.lin_col[src.lb + position];
    src.a = pm->qc.lin_val[src.lb + position];
    src.rhs = pm->qc.rhs[k];
    return src;
}

// Step A: x = rhs/a + sum (-a_m/a) x_m + sum (-q/a) x_i x_j.
int push_record(QcAggState *s, const Source &src) {
    PresolveModel *pm = s->pm;
    Env *env = s->env;
    const int32_t nl = src.le - src.lb - 1, nb = src.qe - src.qb;
    EnvArray<int32_t> lc, c1, c2;
    EnvArray<double> lv, bv;
    KSM_TRY(lc.reserve(env, std::max(nl, 1)));
    KSM_TRY(lv.reserve(env, std::max(nl, 1)));
    KSM_TRY(c1.reserve(env, std::max(nb, 1)));
    KSM_TRY(c2.reserve(env, std::max(nb, 1)));
    KSM_TRY(bv.reserve(env, std::max(nb, 1)));
    // For 2x + 4y + 6yz = 10 the record reads x = 5 - 2y - 3yz. The arrays get at least one slot,
    // so a constraint with x as its sole linear term passes a count of 0 with allocated arrays.
    int32_t out = 0;
    for (int32_t p = src.lb; p < src.le; p++) {
        if (p - src.lb == src.position) continue;
        lc[out] = pm->qc.lin_col[p];
        lv[out++] = -pm->qc.lin_val[p] / src.a;
    }
    for (int32_t p = src.qb; p < src.qe; p++) {
        c1[p - src.qb] = pm->qc.quad_col1[p];
        c2[p - src.qb] = pm->qc.quad_col2[p];
        bv[p - src.qb] = -pm->qc.quad_val[p] / src.a;
    }
    work_counter_charge(s->work, 2.0 * (nl + nb));
    return reduction_log_subst_bilinear(env, pm, src.x, src.rhs / src.a, out, lc.data(), lv.data(),
                                        nb, c1.data(), c2.data(), bv.data());
}

// Step B: c x moves into the other columns' costs, the constant and the
// objective's quadratic part.
int move_cost(QcAggState *s, const Source &src) {
    PresolveModel *pm = s->pm;
    const double c = pm->col_obj[src.x];
    if (!(std::fabs(c) > COST_ZERO)) return 0;
    // With cost 3 on x and 2x + 4y + 6yz = 10, Z = -1.5: y gains cost -6, the constant gains 15
    // and the objective gains -9yz, which together equal 3x.
    const double Z = -c / src.a;
    for (int32_t p = src.lb; p < src.le; p++) {
        if (p - src.lb == src.position) continue;
        pm->col_obj[pm->qc.lin_col[p]] += pm->qc.lin_val[p] * Z;
        mark(s, pm->qc.lin_col[p]);
    }
    pm->obj_constant -= src.rhs * Z;
    // Created once and kept for the rest of the call, so later substitutions add to the same
    // expression. The Q arrays stay as they were until qc_agg_finish.
    if (src.qe > src.qb && s->objective == nullptr)
        KSM_TRY(presolve_qobj_to_quad_expr(s->env, pm, &s->objective, s->work));
    // The factor 2 is there because the expression stands for twice the objective's quadratic
    // part: -9yz in the objective is entered as -18.
    for (int32_t p = src.qb; p < src.qe; p++)
        KSM_TRY(quad_expr_add_bilinear(s->env, s->objective, pm->qc.quad_col1[p],
                                       pm->qc.quad_col2[p], 2.0 * Z * pm->qc.quad_val[p]));
    pm->col_obj[src.x] = 0.0;
    work_counter_charge(s->work, 3.0 * (src.le - src.lb + src.qe - src.qb));
    return 0;
}

// k's other linear terms times b (those above the drop tolerance), each
// column marked when mark_all or when added.
int add_scaled_linear(QcAggState *s, const Source &src, QuadExpr *e, double b, bool mark_all) {
    const PresolveModel *pm = s->pm;
    for (int32_t p = src.lb; p < src.le; p++) {
        if (p - src.lb == src.position) continue;
        const int32_t j = pm->qc.lin_col[p];
        const double v = pm->qc.lin_val[p] * b;
        // A coefficient this small is left out of e. With mark_all its column is still marked,
        // since the constraint being replaced did hold it.
        if (std::fabs(v) > TERM_DROP) {
            KSM_TRY(quad_expr_add_linear(s->env, e, j, v));
            mark(s, j);
        } else if (mark_all) {
            mark(s, j);
        }
    }
    return 0;
}

int add_scaled_products(QcAggState *s, const Source &src, QuadExpr *e, double b) {
    const PresolveModel *pm = s->pm;
    for (int32_t p = src.qb; p < src.qe; p++) {
        KSM_TRY(quad_expr_add_bilinear(s->env, e, pm->qc.quad_col1[p], pm->qc.quad_col2[p],
                                       pm->qc.quad_val[p] * b));
        mark(s, pm->qc.quad_col1[p]);
        mark(s, pm->qc.quad_col2[p]);
    }
    return 0;
}

// Hands a finished expression to constraint index `owner`'s list.
int queue(QcAggState *s, int32_t owner, QuadExpr **e, int32_t equality) {
    KSM_TRY(new_qconstr_list_append(s->env, &s->lists[owner], *e, equality));
    *e = nullptr;
    // Nulling the caller's pointer hands ownership to the node; the quad_expr_free that callers
    // run after success and failure alike then no longer reaches the queued expression.
    s->pending++;
    return 0;
}

// Step C: every row that holds x becomes a pending constraint
// sum_{other entries} + r E (sense) rhs_row, and is removed.
int rows_take_expression(QcAggState *s, const Source &src) {
    PresolveModel *pm = s->pm;
    if (pm->col_len[src.x] <= 0) return 0;
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[src.x]; e != nullptr; e = e->next_in_col) {
        // The walk steps on from e after its row has been removed, so presolve_remove_row_linked
        // has to leave e's next_in_col readable.
        if (e->column != src.x) continue;
        const int32_t row = e->row;
        // With 2x + 4y + 6yz = 10, the row 4x + z < 20 has b = -2 and constant -(-20 + 20) = 0,
        // and becomes z - 8y - 12yz < 0.
        const double b = -e->value / src.a;
        QuadExpr *expr = nullptr;
        KSM_TRY(quad_expr_create(s->env, &expr, pm->row_len[row] + (src.le - src.lb)));
        quad_expr_set_constant(expr, -(src.rhs * b + pm->row_rhs[row]));
        auto fill = [&]() -> int {
            KSM_TRY(add_scaled_linear(s, src, expr, b, true));
            for (const PresolveNode *f = pm->row_head[row]; f != nullptr; f = f->next_in_row) {
                const int32_t j = f->column;
                // Passes over x itself, whose place E takes, and entries whose column index or
                // column length is negative.
                if (j < 0 || j == src.x || pm->col_len[j] < 0) continue;
                const int added = quad_expr_add_linear(s->env, expr, j, f->value);
                // j now also sits in a pending constraint. The raised count keeps modes 1 and 2
                // from solving a later constraint for j, because they require a count of exactly
                // 1; in mode 3 the touched mark does this.
                s->qc_lin_count[j]++;
                if (s->mode == QCAGG_MODE_ALL) s->touched[j] = 1;
                mark(s, j);
                units += 4.0;
                KSM_TRY(added);
            }
            KSM_TRY(add_scaled_products(s, src, expr, b));
            return queue(s, src.k, &expr, pm->row_sense[row] == '=' ? 1 : 0);
        };
        // The steps run inside a lambda so that an early return from KSM_TRY still reaches the
        // free below. The row is removed only once its replacement is queued.
        const int rc = fill();
        quad_expr_free(s->env, &expr);
        KSM_TRY(rc);
        presolve_remove_row_linked(pm, row);
        units += 12.0;
    }
    work_counter_charge(s->work, units);
    return 0;
}

// Step D (mode 3): every other constraint that holds x takes E.
int qconstrs_take_expression(QcAggState *s, const Source &src) {
    PresolveModel *pm = s->pm;
    const ColQConstrList *list = s->col_lists[src.x];
    // A count of 1 means that x occurs in k alone.
    if (s->qc_lin_count[src.x] < 2 || list == nullptr) return 0;
    // The count includes repeated terms and grows when rows are rewritten, while the list holds
    // each constraint once, so the list length keeps the loop inside the array.
    const int32_t n = std::min(s->qc_lin_count[src.x], list->length);
    for (int32_t t = 0; t < n; t++) {
        const int32_t z = list->indices[t];
        if (z == src.k) continue;
        double r = 0.0;
        bool found = false;
        for (int32_t p = pm->qc.lin_begin[z]; p < pm->qc.lin_end[z]; p++) {
            if (pm->qc.lin_col[p] == src.x) {
                r = pm->qc.lin_val[p];
                found = true;
            } else {
                // The other columns of z move into a pending constraint, so a later constraint of
                // this call must not be solved for them.
                s->touched[pm->qc.lin_col[p]] = 1;
            }
        }
        // The list dates from before the main loop; a constraint emptied since then no longer
        // holds x.
        if (!found) continue;
        // With 2x + 4y + 6yz = 10, a constraint x + w < 7 has b = -0.5 and constant -(-5 + 7) =
        // -2, and becomes w - 2y - 3yz - 2 < 0, followed by its own products.
        const double b = -r / src.a;
        QuadExpr *expr = nullptr;
        KSM_TRY(quad_expr_create(s->env, &expr,
                                 pm->qc.lin_end[z] - pm->qc.lin_begin[z] + (src.le - src.lb)));
        quad_expr_set_constant(expr, -(src.rhs * b + pm->qc.rhs[z]));
        int rc = 0;
        for (int32_t p = pm->qc.lin_begin[z]; rc == 0 && p < pm->qc.lin_end[z]; p++) {
            if (pm->qc.lin_col[p] == src.x) continue;
            rc = quad_expr_add_linear(s->env, expr, pm->qc.lin_col[p], pm->qc.lin_val[p]);
            mark(s, pm->qc.lin_col[p]);
        }
        for (int32_t p = pm->qc.quad_begin[z]; rc == 0 && p < pm->qc.quad_end[z]; p++) {
            const int32_t i = pm->qc.quad_col1[p], j = pm->qc.quad_col2[p];
            rc = quad_expr_add_bilinear(s->env, expr, i, j, pm->qc.quad_val[p]);
            s->touched[i] = s->touched[j] = 1;
            mark(s, i);
            mark(s, j);
        }
        auto finish = [&]() -> int {
            // Reports a failure from the two loops above first, so that a half-filled expression
            // is never queued.
            KSM_TRY(rc);
            KSM_TRY(add_scaled_linear(s, src, expr, b, false));
            KSM_TRY(add_scaled_products(s, src, expr, b));
            // Queued under z, not k, so the rewritten constraint is ordered by the index it came
            // from. Its sense is read here, before z is emptied.
            return queue(s, z, &expr, pm->qc.sense[z] == '=' ? 1 : 0);
        };
        rc = finish();
        quad_expr_free(s->env, &expr);
        KSM_TRY(rc);
        qc_inline::empty_qc(pm, z);
        s->compact = 1;
        work_counter_charge(s->work, 4.0 * (src.le - src.lb) + 6.0 * (src.qe - src.qb));
    }
    return 0;
}

void mark_constraint(QcAggState *s, const Source &src) {
    const PresolveModel *pm = s->pm;
    for (int32_t p = src.lb; p < src.le; p++) mark(s, pm->qc.lin_col[p]);
    for (int32_t p = src.qb; p < src.qe; p++) {
        mark(s, pm->qc.quad_col1[p]);
        mark(s, pm->qc.quad_col2[p]);
    }
}

// Step E, one side settled: k states the other bound of x in '<' form.
void keep_one_side(QcAggState *s, const Source &src, bool lower_settled) {
    PresolveModel *pm = s->pm;
    const int32_t k = src.k;
    // Done before the merge, which can drop terms and so shorten the linear range.
    mark_constraint(s, src);
    // The sign makes the open side a '<'. For 2x + 4y + 6yz = 10 with only x <= 3 left to state, Z
    // = -0.5 and the rhs is -5 + 3 = -2: -2y - 3yz < -2, the same as 5 - 2y - 3yz < 3.
    const double Z = lower_settled ? -1.0 / src.a : 1.0 / src.a;
    pm->qc.rhs[k] = src.rhs * Z + (lower_settled ? pm->col_ub[src.x] : -pm->col_lb[src.x]);
    for (int32_t p = src.lb; p < src.le; p++) pm->qc.lin_val[p] *= Z;
    // Zeroing the coefficient makes the merge drop x. The merge works in place, so k keeps its
    // start and only lin_end moves.
    pm->qc.lin_val[src.lb + src.position] = 0.0;
    int count = src.le - src.lb;
    merge_sparse_terms(&count, pm->qc.lin_col + src.lb, pm->qc.lin_val + src.lb, TERM_DROP, nullptr, 0);
    pm->qc.lin_end[k] = src.lb + count;
    for (int32_t p = src.qb; p < src.qe; p++) pm->qc.quad_val[p] *= Z;
    pm->qc.sense[k] = '<';
}

// Step E, neither side settled: lower <= E <= upper as two '<'
// constraints, the lower one first.
int keep_both_sides(QcAggState *s, const Source &src) {
    PresolveModel *pm = s->pm;
    const double Z = -1.0 / src.a;
    const double l = pm->col_lb[src.x], u = pm->col_ub[src.x];
    for (int side = 0; side < 2; side++) {
        // With 2x + 4y + 6yz = 10 and x in [0, 3], side 0 gives 2y + 3yz - 5 < 0, which is E >= 0,
        // and side 1 gives -2y - 3yz + 2 < 0, which is E <= 3.
        const double f = side == 0 ? -Z : Z;
        QuadExpr *expr = nullptr;
        KSM_TRY(quad_expr_create(s->env, &expr, src.le - src.lb));
        quad_expr_set_constant(expr, side == 0 ? src.rhs * Z + l : -(src.rhs * Z + u));
        auto fill = [&]() -> int {
            KSM_TRY(add_scaled_linear(s, src, expr, f, true));
            KSM_TRY(add_scaled_products(s, src, expr, f));
            return queue(s, src.k, &expr, 0);
        };
        const int rc = fill();
        quad_expr_free(s->env, &expr);
        KSM_TRY(rc);
    }
    return 0;
}

// Step F.3: the pending constraints, in the order of the indices that made
// them, appended behind the (compacted) list.
int append_pending(QcAggState *s) {
    PresolveModel *pm = s->pm;
    Env *env = s->env;
    if (s->pending <= 0) return 0;
    if (s->pending > TERM_LIMIT) return ERR_EXCEED_2B_NONZEROS;
    int64_t lin_total = 0, quad_total = 0;
    // Runs after the compaction, so the totals cover the constraints that remain; each appended
    // one is added below.
    for (int32_t q = 0; q < pm->qc.count; q++) {
        lin_total += pm->qc.lin_end[q] - pm->qc.lin_begin[q];
        quad_total += pm->qc.quad_end[q] - pm->qc.quad_begin[q];
    }
    QcTermBuffers b;
    double units = 0.0;
    // The lists are indexed by the numbering of the main loop. After the compaction pm->qc.count
    // can be smaller and would miss lists at the end.
    for (int32_t k = 0; k < s->loop_count; k++) {
        NewQConstrList *list = &s->lists[k];
        while (list->head != nullptr) {
            NewQConstrNode *node = list->head;
            const QuadExpr *e = node->expr;
            const int32_t nl = quad_expr_num_linear(e), nb = quad_expr_num_bilinear(e);
            // Tested with the counts before small terms are dropped, so it can only err towards
            // stopping early.
            if (lin_total + nl + nb > TERM_LIMIT || quad_total + nb > TERM_LIMIT)
                return ERR_EXCEED_2B_NONZEROS;
            KSM_TRY(qc_term_buffers_grow(env, &b, nl, nb));
            int32_t ol = 0, ob = 0;
            for (int32_t t = 0; t < nl; t++) {
                int32_t j;
                double v;
                quad_expr_linear_term(e, t, &j, &v);
                if (!(std::fabs(v) > TERM_DROP)) continue;
                b.lin_col[ol] = j;
                b.lin_val[ol++] = v;
                mark(s, j);
            }
            for (int32_t t = 0; t < nb; t++) {
                int32_t i, j;
                double v;
                quad_expr_bilinear_term(e, t, &i, &j, &v);
                if (!(std::fabs(v) > TERM_DROP)) continue;
                // Product terms are stored with the smaller column index first.
                b.col1[ob] = std::min(i, j);
                b.col2[ob] = std::max(i, j);
                b.quad_val[ob++] = v;
                mark(s, i);
                mark(s, j);
            }
            // Each new constraint is the last one while its terms go in, so
            // that no constraint behind it moves.
            KSM_TRY(presolve_reserve_qconstrs(env, pm, 1));
            const int32_t next = pm->qc.count - 1;
            KSM_TRY(presolve_qconstr_add_terms(env, pm, next, ol, b.lin_col.data(),
                                               b.lin_val.data(), ob, b.col1.data(), b.col2.data(),
                                               b.quad_val.data()));
            // The expression reads sum + constant (sense) 0, so the constant changes sign on its
            // way to the right side.
            pm->qc.rhs[next] = -quad_expr_constant(e);
            pm->qc.sense[next] = node->equality == 1 ? '=' : '<';
            pm->qc.origin[next] = -1;
            lin_total += ol;
            quad_total += ob;
            units += 4.0 * ol + 6.0 * ob + 4.0;
            // The node is unlinked only after its constraint is complete. On an earlier error it
            // is still the head, and qc_agg_state_release frees it with the rest.
            list->head = node->next;
            if (list->head == nullptr) list->tail = nullptr;
            new_qconstr_node_free(env, &node);
        }
    }
    work_counter_charge(s->work, units);
    return 0;
}

}  // namespace

int qc_agg_substitute(QcAggState *s, int32_t k, int32_t position, bool lower_settled,
                      bool upper_settled) {
    PresolveModel *pm = s->pm;
    const Source src = source_of(pm, k, position);
    // Logged first, while k still has its original terms; keep_one_side rescales them and the
    // other two outcomes empty k.
    KSM_TRY(push_record(s, src));
    KSM_TRY(move_cost(s, src));
    KSM_TRY(rows_take_expression(s, src));
    if (s->mode == QCAGG_MODE_ALL) KSM_TRY(qconstrs_take_expression(s, src));
    if (lower_settled && upper_settled) {
        mark_constraint(s, src);
        qc_inline::empty_qc(pm, k);
        s->compact = 1;
    } else if (lower_settled || upper_settled) {
        keep_one_side(s, src, lower_settled);
    } else {
        KSM_TRY(keep_both_sides(s, src));
        // Both inequalities are already queued with copies of k's terms, so k itself can go.
        qc_inline::empty_qc(pm, k);
        s->compact = 1;
    }
    // The negative length marks x as removed: mark_candidates and the row walk in
    // rows_take_expression skip such columns.
    pm->col_len[src.x] = -3;
    pm->counts.cols_removed++;
    return 0;
}

int qc_agg_finish(QcAggState *s) {
    PresolveModel *pm = s->pm;
    // Emptied constraints go before new ones are appended, and the column marks are refreshed last
    // so that they reflect the final list.
    if (s->objective != nullptr) KSM_TRY(presolve_qobj_from_quad_expr(s->env, pm, s->objective, s->work));
    if (s->compact != 0) presolve_qc_compact(pm, s->work);
    KSM_TRY(append_pending(s));
    presolve_refresh_q_col_marks(pm, s->work);
    return 0;
}

int new_qconstr_list_append(Env *env, NewQConstrList *list, QuadExpr *expr, int32_t equality) {
    if (list == nullptr) return 1;
    NewQConstrNode *node = static_cast<NewQConstrNode *>(env_calloc(env, 1, sizeof(NewQConstrNode)));
    if (node == nullptr) return ERR_OUT_OF_MEMORY;
    // next is not set, because the append relies on zeroed memory for the end of the chain.
    node->expr = expr;
    node->equality = equality;
    if (list->tail == nullptr) list->head = node;
    else list->tail->next = node;
    list->tail = node;
    return 0;
}

void new_qconstr_node_free(Env *env, NewQConstrNode **node) {
    if (node == nullptr || *node == nullptr) return;
    quad_expr_free(env, &(*node)->expr);
    env_free(env, *node);
}

int presolve_qobj_to_quad_expr(Env *env, PresolveModel *pm, QuadExpr **out, WorkCounter *work) {
    KSM_TRY(quad_expr_create(env, out, 10));
    const PresolveQuadObjective &q = pm->qobj;
    int rc = 0;
    double units = 0.0;
    for (int32_t i = 0; i < pm->num_cols && rc == 0; i++) {
        // For the objective x1^2 + x1 x2, Q has diagonal entry 2 and off-diagonal entries 1 and 1;
        // the expression gets 2 x1^2 and twice 1 x1 x2, double the objective.
        if (q.diag != nullptr && q.diag[i] != 0.0) rc = quad_expr_add_bilinear(env, *out, i, i, q.diag[i]);
        if (q.start == nullptr || q.count == nullptr || q.index == nullptr) continue;
        for (int32_t p = q.start[i]; rc == 0 && p < q.start[i] + q.count[i]; p++)
            rc = quad_expr_add_bilinear(env, *out, i, q.index[p], q.value[p]);
        units += 2.0 + 3.0 * std::max(0, q.count[i]);
    }
    work_counter_charge(work, units);
    if (rc != 0) quad_expr_free(env, out);
    return rc;
}

int presolve_qobj_from_quad_expr(Env *env, PresolveModel *pm, const QuadExpr *e, WorkCounter *work) {
    const int32_t nb = quad_expr_num_bilinear(e);
    // Substitutions add products but never clear the expression, and leaving here keeps the stored
    // Q arrays as they are.
    if (nb == 0) return 0;
    const int32_t n = pm->num_cols, cap = std::max(pm->col_capacity, 1);
    PresolveQuadObjective &q = pm->qobj;
    // Everything is allocated before the objective changes.
    EnvArray<int32_t> per_col;
    KSM_TRY(per_col.reserve_zeroed(env, cap));
    int64_t pairs = 0;
    for (int32_t t = 0; t < nb; t++) {
        int32_t i, j;
        double v;
        quad_expr_bilinear_term(e, t, &i, &j, &v);
        // A pair takes one slot in the list of each of its two columns, which is why the arrays
        // are sized 2 * pairs. This test must match the one in the fill loop, or the column ranges
        // would not fit.
        if (i == j || !(std::fabs(v) > TERM_DROP)) continue;
        per_col[i]++;
        per_col[j]++;
        pairs++;
    }
    if (2 * pairs > TERM_LIMIT) return ERR_EXCEED_2B_NONZEROS;
    if (q.diag == nullptr) KSM_TRY(env_array_resize_zeroed(env, q.diag, 0, cap));
    if (pairs > 0) {
        KSM_TRY(env_array_resize(env, q.index, 2 * pairs));
        KSM_TRY(env_array_resize(env, q.value, 2 * pairs));
        if (q.start == nullptr) KSM_TRY(env_array_resize_zeroed(env, q.start, 0, int64_t(cap) + 1));
        if (q.count == nullptr) KSM_TRY(env_array_resize_zeroed(env, q.count, 0, cap));
    }
    for (int32_t j = 0; j < n; j++) {
        pm->col_flags[j] &= ~uint32_t(COLFLAG_QOBJ);
        q.diag[j] = 0.0;
    }
    if (pairs > 0) {
        int32_t at = 0;
        // Starts are running sums of the counts: pairs (0, 1) and (0, 2) give per_col 2, 1, 1 and
        // starts 0, 2, 3 with end 4. q.count restarts at 0 because the fill loop uses it as its
        // write cursor.
        for (int32_t j = 0; j < n; j++) {
            q.start[j] = at;
            q.count[j] = 0;
            at += per_col[j];
        }
        q.start[n] = at;
    } else {
        // With no pairs left the counts go to 0, so old entries still in q.index and q.value are
        // no longer read.
        for (int32_t j = 0; j < n && q.count != nullptr; j++) q.count[j] = 0;
        for (int32_t j = 0; j <= n && q.start != nullptr; j++) q.start[j] = 0;
    }
    for (int32_t t = 0; t < nb; t++) {
        int32_t i, j;
        double v;
        quad_expr_bilinear_term(e, t, &i, &j, &v);
        if (!(std::fabs(v) > TERM_DROP)) continue;
        pm->col_flags[i] |= COLFLAG_QOBJ;
        pm->col_flags[j] |= COLFLAG_QOBJ;
        if (i == j) {
            // A plain assignment, so it relies on the expression holding one term per diagonal
            // entry.
            q.diag[i] = v;
            continue;
        }
        // Both orientations are stored at half the pair's coefficient: v = 2 becomes 1 under i and
        // 1 under j, undoing the doubling in presolve_qobj_to_quad_expr.
        q.index[q.start[i] + q.count[i]] = j;
        q.value[q.start[i] + q.count[i]++] = 0.5 * v;
        q.index[q.start[j] + q.count[j]] = i;
        q.value[q.start[j] + q.count[j]++] = 0.5 * v;
    }
    work_counter_charge(work, 3.0 * nb + 2.0 * n);
    return 0;
}
