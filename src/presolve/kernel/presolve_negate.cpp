// Columns of the presolve working model replaced by their negation, and the
// semi-continuous columns of negative threshold that the loader turns into
// columns of positive threshold that way.
#include <algorithm>

#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolve_load_internal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

bool marked(const uint32_t *marks, int32_t j) { return marks[j] != 0; }

}  // namespace

int presolve_negate_cols(Env *env, PresolveModel *pm, const uint32_t *marks, WorkCounter *work) {
    double units = 2.0 * pm->num_cols;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (!marked(marks, j)) continue;
        KSM_TRY(reduction_log_push_col_affine(env, pm, j, 0.0, -1.0));
        units += 4.0;
        const double l = pm->col_lb[j], u = pm->col_ub[j];
        pm->col_lb[j] = -u;
        pm->col_ub[j] = -l;
        pm->col_obj[j] = -pm->col_obj[j];
        for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            if (e->column >= 0) e->value = -e->value;
        if (pm->arr.mode == 1 && pm->arr.col_start != nullptr) {
            const int64_t beg = pm->arr.col_start[j];
            for (int64_t p = beg; p < beg + pm->arr.col_len[j]; p++) {
                pm->arr.col_val[p] = -pm->arr.col_val[p];
                // The row-wise copy holds the same entries.
                const int32_t r = pm->arr.col_row[p];
                if (pm->arr.row_start == nullptr) continue;
                const int64_t rb = pm->arr.row_start[r];
                for (int64_t q = rb; q < rb + pm->arr.row_len[r]; q++)
                    if (pm->arr.row_col[q] == j) pm->arr.row_val[q] = -pm->arr.row_val[q];
            }
        }
        if (pm->pwl.count != nullptr && pm->pwl.count[j] > 0) {
            const int32_t c = pm->pwl.count[j], s = pm->pwl.start[j];
            double *slope = pm->pwl.slope + s, *intercept = pm->pwl.intercept + s;
            double *brk = pm->pwl.break_at + s;
            std::reverse(slope, slope + c);
            std::reverse(intercept, intercept + c);
            for (int32_t i = 0; i < c; i++) slope[i] = -slope[i];
            // Old right ends e_0 .. e_{c-1}: new piece i is old piece
            // c - 1 - i, which ends where old piece c - 2 - i ended, negated;
            // the last new piece ends at the new upper bound.
            std::reverse(brk, brk + c);
            for (int32_t i = 0; i + 1 < c; i++) brk[i] = -brk[i + 1];
            brk[c - 1] = pm->col_ub[j];
            units += 8.0 * c;
        }
    }
    // Quadratic objective entries between a marked and an unmarked column
    // change sign; the diagonal and entries between two marked columns stay.
    if (pm->qobj.count != nullptr) {
        for (int32_t j = 0; j < pm->num_cols; j++) {
            for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++)
                if (marked(marks, j) != marked(marks, pm->qobj.index[p])) pm->qobj.value[p] = -pm->qobj.value[p];
            units += 2.0 * pm->qobj.count[j];
        }
    }
    for (int32_t q = 0; q < pm->qc.count; q++) {
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
            if (marked(marks, pm->qc.lin_col[p])) pm->qc.lin_val[p] = -pm->qc.lin_val[p];
        for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++)
            if (marked(marks, pm->qc.quad_col1[p]) != marked(marks, pm->qc.quad_col2[p]))
                pm->qc.quad_val[p] = -pm->qc.quad_val[p];
        units += 3.0 * (pm->qc.lin_end[q] - pm->qc.lin_begin[q] + pm->qc.quad_end[q] -
                        pm->qc.quad_begin[q]);
    }
    work_counter_charge(work, units);
    return 0;
}

int presolve_load_negative_semicont(PresolveLoadState *st) {
    PresolveModel *pm = st->pm;
    if (pm->semicont.count <= 0) return 0;
    Env *env = st->env;
    bool any = false;
    for (int32_t j = 0; j < pm->num_cols; j++) pm->scratch.dim_list[j] = 0;
    for (int32_t k = 0; k < pm->semicont.count; k++) {
        const int32_t j = pm->semicont.cols[k];
        const double t = pm->semicont.threshold[j];
        if (t >= 0.0) continue;
        if (pm->col_flags[j] < COLFLAG_GENCON) {
            pm->semicont.threshold[j] = -t;
            pm->scratch.dim_list[j] = 1;
            any = true;
            continue;
        }
        // The column must keep its sign: a mirror column y = -x carries the
        // semi-continuity instead, tied to x by the row x + y = 0.
        KSM_TRY(presolve_reserve_cols(env, pm, 1));
        const int32_t y = pm->num_cols - 1;
        pm->scratch.dim_list[y] = 0;
        pm->col_lb[y] = 0.0;
        pm->col_ub[y] = -pm->col_lb[j];
        pm->semicont.threshold[y] = -t;
        if (pm->col_type != nullptr) pm->col_type[y] = pm->col_type[j];
        pm->col_flags[y] |= COLFLAG_SEMICONT;
        KSM_TRY(presolve_reserve_rows(env, pm, 1));
        const int32_t r = pm->num_rows - 1;
        pm->row_sense[r] = '=';
        pm->row_rhs[r] = 0.0;
        KSM_TRY(presolve_insert_nonzero(env, pm, r, j, 1.0, nullptr));
        KSM_TRY(presolve_insert_nonzero(env, pm, r, y, 1.0, nullptr));
        pm->col_flags[j] &= ~COLFLAG_SEMICONT;
        pm->semicont.threshold[j] = 0.0;
        pm->semicont.cols[k] = y;
    }
    if (!any) return 0;
    return presolve_negate_cols(env, pm, pm->scratch.dim_list, st->work);
}
