// Column edits on the linked form: affine substitution, shift and
// complement to a binary, negligible entries.
#include "presolve/kernel/presolve_col_edits.h"

#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Entries below this after a substitution are candidates for removal.
constexpr double SUBST_TINY = 1e-10;
// A coefficient at most this large is negligible.
constexpr double COEF_ZERO = 1e-13;

// Structures outside the linear rows and the linear objective that a
// substituted column may not take part in: their data still name it.
constexpr uint32_t SUBST_BLOCKING_FLAGS =
    COLFLAG_SOS1 | COLFLAG_SOS2 | COLFLAG_SEMICONT | COLFLAG_QOBJ | COLFLAG_QC_QUAD |
    COLFLAG_QC_LIN | COLFLAG_KEEP | COLFLAG_PWL | COLFLAG_GENCON | COLFLAG_GENCON_MULTI |
    COLFLAG_NL | COLFLAG_NL_OBJ | COLFLAG_SCENARIO;
// The same for a column rewritten as o + s y: everything but the linear
// rows and the quadratic objective, which the rewrite carries along.
constexpr uint32_t AFFINE_BLOCKING_FLAGS =
    COLFLAG_SOS1 | COLFLAG_SOS2 | COLFLAG_SEMICONT | COLFLAG_QC_QUAD | COLFLAG_QC_LIN |
    COLFLAG_PWL | COLFLAG_GENCON | COLFLAG_GENCON_MULTI | COLFLAG_NL | COLFLAG_NL_OBJ |
    COLFLAG_SCENARIO;

bool col_valid(const PresolveModel *pm, int32_t j) {
    return j >= 0 && j < pm->num_cols && pm->col_len[j] >= 0;
}

// Takes the first `count` nodes of column t's list, which the substitution
// has just inserted at the heads of their column and row lists, back out of
// both lists into the free list.
void undo_insertions(PresolveModel *pm, int32_t t, int32_t count) {
    for (int32_t k = 0; k < count; k++) {
        PresolveNode *node = pm->col_head[t];
        pm->col_head[t] = node->next_in_col;
        pm->row_head[node->row] = node->next_in_row;
        pm->row_len[node->row]--;
        pm->col_len[t]--;
        pm->num_nonzeros--;
        node->column = -1;
        node->row = -1;
        node->next_in_row = nullptr;
        node->next_in_col = pm->nodes.free_head;
        pm->nodes.free_head = node;
        pm->nodes.free_count++;
    }
}

void delete_entry(PresolveModel *pm, PresolveNode *e) {
    pm->row_len[e->row]--;
    pm->col_len[e->column]--;
    e->column = -1;
}

}  // namespace

int presolve_subst_col_affine_linked(PresolveModel *pm, Env *env, int32_t t, int32_t c,
                                     double a, double b, PresolveNode **scratch,
                                     int32_t *row_marks, int32_t *subst_count,
                                     int32_t *inserted_count) {
    if (scratch == nullptr || c == t || !col_valid(pm, c) || !col_valid(pm, t) ||
        (pm->col_flags[c] & SUBST_BLOCKING_FLAGS) != 0 || !std::isfinite(a) ||
        !std::isfinite(b))
        return ERR_INVALID_ARGUMENT;
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[c]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        scratch[e->row] = nullptr;
        units += 2.0;
    }
    for (PresolveNode *e = pm->col_head[t]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        scratch[e->row] = e;
        units += 2.0;
    }

    // Entries (r, t) with value 0 where t is missing.  On failure they go
    // again, so that nothing has changed.
    int32_t inserted = 0;
    for (PresolveNode *e = pm->col_head[c]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 2.0;
        if (scratch[e->row] != nullptr) continue;
        PresolveNode *node = nullptr;
        const int rc = presolve_insert_nonzero(env, pm, e->row, t, 0.0, &node);
        if (rc != 0) {
            undo_insertions(pm, t, inserted);
            work_counter_charge(pm->work, units);
            return rc;
        }
        scratch[e->row] = node;
        inserted++;
        units += 6.0;
    }
    // The record (which also tightens t's factor bounds) before the first
    // change that counts.
    const int rc = reduction_log_subst_col_single(env, pm, c, t, a, b);
    if (rc != 0) {
        undo_insertions(pm, t, inserted);
        work_counter_charge(pm->work, units);
        return rc;
    }

    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double tol = env->pv.FeasibilityTol;
    const double lt = pm->col_lb[t], ut = pm->col_ub[t];
    const bool t_bounded = lt > -inf && ut < inf;
    for (PresolveNode *e = pm->col_head[c]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        const int32_t r = e->row;
        const double v = e->value;
        PresolveNode *et = scratch[r];
        et->value += v * a;
        pm->row_rhs[r] -= v * b;
        delete_entry(pm, e);
        const double w = et->value;
        if (std::fabs(w) < SUBST_TINY) {
            // Exact cancellation goes; a tiny remainder only when the row
            // cannot tell, its lower-bound part kept in the right-hand side.
            if (w == 0.0) {
                delete_entry(pm, et);
            } else if (t_bounded &&
                       0.01 * tol > double(pm->row_len[r]) * (ut - lt) * std::fabs(w)) {
                pm->row_rhs[r] -= w * lt;
                delete_entry(pm, et);
            }
        }
        if (row_marks != nullptr)
            row_marks[r] = 1;
        else
            presolve_compute_row_activity(pm, env, 1, &r);
        if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
        units += 6.0;
    }

    pm->col_obj[t] += a * pm->col_obj[c];
    pm->obj_constant += b * pm->col_obj[c];
    pm->col_obj[c] = 0.0;
    pm->col_len[c] = -3;
    pm->counts.cols_removed++;
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, t);
    if (subst_count != nullptr) (*subst_count)++;
    if (inserted_count != nullptr) *inserted_count += inserted;
    work_counter_charge(pm->work, units);
    return 0;
}

int presolve_try_subst_col_affine(Env *env, PresolveModel *pm, int32_t c, int32_t t, double a,
                                  double b, PresolveNode **scratch, int32_t *row_marks,
                                  int32_t *subst_count, int32_t *inserted_count,
                                  int32_t test_only, int32_t *accepted) {
    *accepted = 0;
    if (!col_valid(pm, c) || !col_valid(pm, t) || c == t ||
        (pm->col_flags[c] & SUBST_BLOCKING_FLAGS) != 0)
        return 0;
    const double limit = env->pv.KEST_PAR_AGGMULTLIMIT;
    const double f = std::fabs(a);
    if (!(pm->col_subst_min_factor[c] * f >= 1.0 / limit) ||
        !(f * pm->col_subst_max_factor[c] <= limit))
        return 0;
    if (!test_only)
        KSM_TRY(presolve_subst_col_affine_linked(pm, env, t, c, a, b, scratch, row_marks,
                                                 subst_count, inserted_count));
    *accepted = 1;
    return 0;
}

int presolve_shift_or_complement_col(Env *env, PresolveModel *pm, int32_t col,
                                     int32_t complement, WorkCounter *work) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    if (!col_valid(pm, col) || (pm->col_flags[col] & AFFINE_BLOCKING_FLAGS) != 0)
        return ERR_INVALID_ARGUMENT;
    const double l = pm->col_lb[col], u = pm->col_ub[col];
    if (!(l > -inf) || !(u < inf) || !(l <= u)) return ERR_INVALID_ARGUMENT;
    const double o = complement ? u : l;
    const double s = complement ? l - u : u - l;

    if (std::fabs(o) > COEF_ZERO || std::fabs(s - 1.0) > COEF_ZERO) {
        KSM_TRY(reduction_log_push_col_affine(env, pm, col, o, s));
        double units = 0.0;
        for (PresolveNode *e = pm->col_head[col]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            pm->row_rhs[e->row] -= e->value * o;
            e->value *= s;
            units += 4.0;
        }
        work_counter_charge(work, units);
        pm->obj_constant += pm->col_obj[col] * o;
        pm->col_obj[col] *= s;
        if (pm->qobj.diag != nullptr && pm->qobj.diag[col] != 0.0) {
            const double q = pm->qobj.diag[col];
            pm->obj_constant += 0.5 * o * o * q;
            pm->col_obj[col] += s * o * q;
            pm->qobj.diag[col] = s * s * q;
        }
        if (pm->qobj.count != nullptr && pm->qobj.index != nullptr) {
            const int32_t beg = pm->qobj.start[col], end = beg + pm->qobj.count[col];
            for (int32_t p = beg; p < end; p++) {
                const int32_t k = pm->qobj.index[p];
                pm->col_obj[k] += pm->qobj.value[p] * o;
                pm->qobj.value[p] *= s;
                // The copy of the term in the partner's list.
                const int32_t kbeg = pm->qobj.start[k], kend = kbeg + pm->qobj.count[k];
                for (int32_t q = kbeg; q < kend; q++)
                    if (pm->qobj.index[q] == col) pm->qobj.value[q] *= s;
            }
        }
        pm->counts.coef_changes += pm->col_len[col];
    }

    pm->col_lb[col] = 0.0;
    pm->col_ub[col] = 1.0;
    if (pm->col_type != nullptr) pm->col_type[col] = 'B';
    pm->counts.col_transforms++;
    pm->counts.bound_changes += (l != 0.0 ? 1 : 0) + (u != 1.0 ? 1 : 0);
    // The activity data of the column's rows, afresh: right-hand sides,
    // coefficients and bounds all moved.
    for (PresolveNode *e = pm->col_head[col]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        const int32_t r = e->row;
        presolve_compute_row_activity(pm, env, 1, &r);
    }
    if (pm->worklist != nullptr) {
        presolve_mark_col_rows(pm->worklist, pm, col);
        presolve_mark_col(pm->worklist, col);
    }
    return 0;
}

double presolve_drop_tiny_coef(PresolveModel *pm, int32_t row, int32_t *entry_column,
                               int32_t column, double new_coef, double old_coef, double inf,
                               const double *lb, const double *ub) {
    if (std::fabs(new_coef) > COEF_ZERO || *entry_column < 0) return 0.0;
    presolve_activity_move_col(pm, row, old_coef, lb[column], ub[column], inf, -1);
    pm->row_len[row]--;
    pm->col_len[column]--;
    *entry_column = -1;
    return old_coef;
}
