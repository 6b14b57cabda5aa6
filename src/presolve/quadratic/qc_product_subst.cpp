// Columns defined by a quadratic constraint with one linear and one
// product term substituted away (qc_product_subst.h).
//
// A constraint a x + q y z (sense) rhs defines x when x is continuous,
// occurs nowhere else in the quadratic parts, has bounds the constraint
// implies, and, for an inequality, may move toward the constraint's side in
// every row and in the objective (so that some optimal point makes it
// tight).  Then x = rhs/a - (q/a) y z holds at an optimal point, and the
// rows and the objective take that expression in place of x.
#include "presolve/quadratic/qc_product_subst.h"

#include <algorithm>
#include <cmath>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/qc_aggregate_internal.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "presolve/quadratic/quad_expr.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

constexpr double SUBST_INF = 1e30;
constexpr double COST_ZERO = 1e-10;
constexpr double TERM_DROP = 1e-13;
// Bits a defined column may carry: in a constraint's linear part, and the
// branching-priority mark.  Every other use (objective Q terms, products,
// a piecewise-linear cost, SOS, semi-continuity, general or nonlinear
// constraints) keeps the column.
constexpr uint32_t DEFINABLE_BITS = COLFLAG_QC_LIN | COLFLAG_KEEP;

// The one linear and the one product term of a defining constraint.
struct Definition {
    int32_t x;
    double a;
    int32_t y, z;
    double q;
    double rhs;
};

Definition definition_of(const PresolveModel *pm, int32_t j) {
    const int32_t l = pm->qc.lin_begin[j], p = pm->qc.quad_begin[j];
    return {pm->qc.lin_col[l], pm->qc.lin_val[l], pm->qc.quad_col1[p], pm->qc.quad_col2[p],
            pm->qc.quad_val[p], pm->qc.rhs[j]};
}

bool one_and_one(const PresolveModel *pm, int32_t j) {
    return pm->qc.lin_end[j] - pm->qc.lin_begin[j] == 1 &&
           pm->qc.quad_end[j] - pm->qc.quad_begin[j] == 1;
}

double product_min(const PresolveModel *pm, int32_t y, int32_t z, double c) {
    return y == z ? square_min_activity(y, c, pm->col_lb, pm->col_ub, SUBST_INF)
                  : bilinear_min_activity(y, z, c, pm->col_lb, pm->col_ub, SUBST_INF);
}

// Whether constraint j (one linear, one product term) may define its
// column.
bool defines(const PresolveModel *pm, int32_t j, double *units) {
    const Definition d = definition_of(pm, j);
    const int32_t x = d.x;
    if (pm->col_len[x] < 0 || (pm->col_flags[x] & ~DEFINABLE_BITS) != 0) return false;
    // Only a continuous column takes the value of a product.
    if (pm->col_type != nullptr && pm->col_type[x] != 'C') return false;
    if (qc_inline::is_binary(pm, d.y) || qc_inline::is_binary(pm, d.z)) return false;
    if (!(std::fabs(d.a) > 1e-9)) return false;
    // The range of rhs/a - (q/a) y z over the bounds of y and z.
    double t = product_min(pm, d.y, d.z, -d.q / d.a);
    if (t > -SUBST_INF) t += d.rhs / d.a;
    double u = product_min(pm, d.y, d.z, d.q / d.a);
    u = u > -SUBST_INF ? d.rhs / d.a - u : -u;
    const double lb = pm->col_lb[x], ub = pm->col_ub[x];
    if (lb > -SUBST_INF && lb > t + 1e-6) return false;
    if (ub < SUBST_INF && ub < u - 1e-6) return false;
    if (pm->qc.sense[j] == '=') return true;
    const double c = pm->col_obj[x];
    bool grow = c <= COST_ZERO, shrink = c >= -COST_ZERO;
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr && (grow || shrink); e = e->next_in_col) {
        *units += 2.0;
        if (e->column != x) continue;
        if (pm->row_sense[e->row] == '=') {
            grow = shrink = false;
        } else if (e->value > 0.0) {
            grow = false;
        } else {
            shrink = false;
        }
    }
    return (d.a > 0.0 && grow) || (d.a < 0.0 && shrink);
}

bool row_has_defined(const PresolveModel *pm, const int32_t *def, int32_t r) {
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0 && def[e->column] >= 0) return true;
    return false;
}

// Row r as a new quadratic constraint (appended), then removed.
int row_to_qconstr(Env *env, PresolveModel *pm, const int32_t *def, int32_t r, QcTermBuffers *b,
                   double *units) {
    KSM_TRY(qc_term_buffers_grow(env, b, pm->row_len[r], pm->row_len[r]));
    int32_t nl = 0, nq = 0;
    double rhs = pm->row_rhs[r];
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        *units += 9.0;
        const int32_t c = def[e->column];
        if (c < 0) {
            b->lin_col[nl] = e->column;
            b->lin_val[nl++] = e->value;
            continue;
        }
        const Definition d = definition_of(pm, c);
        const double f = -e->value / d.a;
        b->col1[nq] = std::min(d.y, d.z);
        b->col2[nq] = std::max(d.y, d.z);
        b->quad_val[nq++] = d.q * f;
        rhs += d.rhs * f;
    }
    int kept = nq;
    merge_sparse_triples(&kept, b->col1.data(), b->col2.data(), b->quad_val.data(), TERM_DROP,
                         nullptr);
    KSM_TRY(presolve_reserve_qconstrs(env, pm, 1));
    const int32_t k = pm->qc.count - 1;
    KSM_TRY(presolve_qconstr_add_terms(env, pm, k, nl, b->lin_col.data(), b->lin_val.data(), kept,
                                       b->col1.data(), b->col2.data(), b->quad_val.data()));
    pm->qc.sense[k] = pm->row_sense[r];
    pm->qc.rhs[k] = rhs;
    pm->qc.origin[k] = -1;
    presolve_remove_row_linked(pm, r);
    return 0;
}

// The objective: c x becomes c rhs/a + P q y z with P = -c/a for every
// defined column of non-zero cost.
int move_costs(Env *env, PresolveModel *pm, const int32_t *def, double *units) {
    QuadExpr *expr = nullptr;
    int rc = 0;
    for (int32_t x = 0; x < pm->num_cols; x++) {
        if (def[x] < 0 || !(std::fabs(pm->col_obj[x]) > COST_ZERO)) continue;
        if (expr == nullptr) KSM_TRY_GOTO(presolve_qobj_to_quad_expr(env, pm, &expr, pm->work));
        const Definition d = definition_of(pm, def[x]);
        const double P = -pm->col_obj[x] / d.a;
        pm->obj_constant -= d.rhs * P;
        // The expression holds Q_yy for a square and 2 Q_yz for a pair:
        // both gain 2 P q.
        KSM_TRY_GOTO(quad_expr_add_bilinear(env, expr, d.y, d.z, 2.0 * P * d.q));
        pm->col_obj[x] = 0.0;
        *units += 16.0;
    }
    if (expr != nullptr) rc = presolve_qobj_from_quad_expr(env, pm, expr, pm->work);
cleanup:
    quad_expr_free(env, &expr);
    return rc;
}

}  // namespace

int presolve_qconstr_product_subst(Env *env, PresolveModel *pm, WorkCounter *work) {
    const int32_t n = pm->num_cols, nq = pm->qc.count;
    if (nq <= 0 || n <= 0) return 0;
    EnvArray<int32_t> def;
    KSM_TRY(def.reserve(env, n));
    for (int32_t x = 0; x < n; x++) def[x] = -1;
    double units = double(n);
    int32_t found = 0;
    for (int32_t j = 0; j < nq; j++) {
        units += 4.0;
        if (!one_and_one(pm, j) || !defines(pm, j, &units)) continue;
        def[definition_of(pm, j).x] = j;
        found++;
    }
    if (found == 0) {
        work_counter_charge(work, units);
        return 0;
    }
    // A defined column occurs in the linear part of its own constraint only.
    for (int32_t j = 0; j < nq; j++) {
        for (int32_t p = pm->qc.lin_begin[j]; p < pm->qc.lin_end[j]; p++) {
            const int32_t c = pm->qc.lin_col[p];
            if (def[c] >= 0 && def[c] != j) def[c] = -1;
        }
        units += double(pm->qc.lin_end[j] - pm->qc.lin_begin[j]);
    }

    // Rows that hold a defined column become quadratic constraints.
    QcTermBuffers buffers;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] <= 0 || !row_has_defined(pm, def.data(), r)) continue;
        KSM_TRY(row_to_qconstr(env, pm, def.data(), r, &buffers, &units));
    }
    KSM_TRY(move_costs(env, pm, def.data(), &units));

    // Records, and the defining constraints and columns leave the model.
    for (int32_t l = 0; l < nq; l++) {
        if (pm->qc.lin_end[l] - pm->qc.lin_begin[l] != 1) continue;
        const int32_t x = pm->qc.lin_col[pm->qc.lin_begin[l]];
        if (def[x] != l) continue;
        const Definition d = definition_of(pm, l);
        KSM_TRY(reduction_log_subst_product(env, pm, x, d.y, d.z, -d.q / d.a, d.rhs / d.a));
        qc_inline::empty_qc(pm, l);
        pm->col_len[x] = -3;
        pm->counts.cols_removed++;
        units += 6.0;
    }
    work_counter_charge(work, units);
    presolve_qc_compact(pm, work);
    presolve_refresh_q_col_marks(pm, work);
    return 0;
}

void presolve_refresh_q_col_marks(PresolveModel *pm, WorkCounter *work) {
    const int32_t n = pm->num_cols;
    if (pm->qobj.diag != nullptr || pm->qobj.count != nullptr) {
        for (int32_t j = 0; j < n; j++) {
            const bool terms = (pm->qobj.diag != nullptr && pm->qobj.diag[j] != 0.0) ||
                               (pm->qobj.count != nullptr && pm->qobj.count[j] > 0);
            if (terms) pm->col_flags[j] |= COLFLAG_QOBJ;
            else pm->col_flags[j] &= ~uint32_t(COLFLAG_QOBJ);
        }
        work_counter_charge(work, 2.0 * n);
    }
    presolve_clear_qc_col_marks(pm, work);
    presolve_mark_qc_cols(pm, work);
}
