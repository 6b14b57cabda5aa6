// The aggregator's substitution of a column through an equality row:
// x_j = (b_r - sum_{k != j} a_rk x_k) / a_rj.  The record, the objective,
// the right-hand sides and activity data of the column's other rows, and
// the merge of row r into each of them, row by row or column by column,
// whichever walks fewer entries.  Both orders give the same entries in
// the same list order.
#include <algorithm>
#include <cmath>

#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

void clear_row_caches(AggregateCall *call, int32_t r) {
    call->row_scale_max[r] = 0.0;
    call->row_select_max[r] = 0.0;
    if (call->has_divisor) call->row_divisor[r] = 0.0;
}

// Adds change to the entry (i, k): `existing` is its node, or null when
// there is none; then a new entry takes *reuse (the substituted column's
// old node of row i, which stays in row i's list) when it is still free,
// else a node of the free list.  The activity data of row i follow.
int merge_one(AggregateCall *call, int32_t i, int32_t k, PresolveNode *existing, double change,
              PresolveNode **reuse) {
    PresolveModel *pm = call->pm;
    const double lb = pm->col_lb[k], ub = pm->col_ub[k];
    if (existing != nullptr) {
        const double old = existing->value;
        presolve_activity_move_col(pm, i, old, lb, ub, call->inf, -1);
        const double value = old + change;
        if (std::fabs(value) <= std::max(1.0, 10.0 * std::fabs(change)) * call->zero) {
            existing->column = -1;
            pm->row_len[i]--;
            pm->col_len[k]--;
            return 0;
        }
        existing->value = value;
        presolve_activity_move_col(pm, i, value, lb, ub, call->inf, 1);
        return 0;
    }
    if (std::fabs(change) < call->zero) return 0;
    if (*reuse != nullptr) {
        PresolveNode *node = *reuse;
        *reuse = nullptr;
        node->column = k;
        node->value = change;
        node->next_in_col = pm->col_head[k];
        pm->col_head[k] = node;
        pm->col_len[k]++;
    } else {
        KSM_TRY(presolve_insert_nonzero(call->env, pm, i, k, change, nullptr));
    }
    presolve_activity_move_col(pm, i, change, lb, ub, call->inf, 1);
    return 0;
}

// Row r merged into each row of the column, one row at a time: row i's
// entries scattered by column, then r's entries walked.
int merge_by_rows(AggregateCall *call, int32_t r, double a, int32_t count) {
    PresolveModel *pm = call->pm;
    PresolveNode **scatter = call->scatter.data();
    double units = 0.0;
    for (int32_t p = 0; p < count; p++) {
        const int32_t i = call->sub_rows[p];
        const double factor = -call->sub_vals[p] / a;
        if (presolve_row_needs_prune(pm->worklist, i))
            presolve_prune_row_list(pm->row_head, pm->work, i);
        for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            units += 2.0;
            if (e->column >= 0 && e != call->sub_nodes[p]) scatter[e->column] = e;
        }
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            units += 16.0;
            KSM_TRY(merge_one(call, i, e->column, scatter[e->column], e->value * factor,
                              &call->sub_nodes[p]));
        }
        for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            units += 2.0;
            if (e->column >= 0) scatter[e->column] = nullptr;
        }
        // Entries of r whose node in row i was deleted by cancellation.
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) scatter[e->column] = nullptr;
        units += 5.0;
    }
    work_counter_charge(pm->work, units);
    return 0;
}

// The same one column of row r at a time: the column's entries scattered
// by row, then one change per row of the substituted column.
int merge_by_cols(AggregateCall *call, int32_t r, double a, int32_t count) {
    PresolveModel *pm = call->pm;
    PresolveNode **scatter = call->scatter.data();
    double units = 0.0;
    for (PresolveNode *er = pm->row_head[r]; er != nullptr; er = er->next_in_row) {
        const int32_t k = er->column;
        if (k < 0) continue;
        if (presolve_col_needs_prune(pm->worklist, k)) presolve_prune_col_list(pm, k);
        for (PresolveNode *e = pm->col_head[k]; e != nullptr; e = e->next_in_col) {
            units += 2.0;
            if (e->column >= 0) scatter[e->row] = e;
        }
        for (int32_t p = 0; p < count; p++) {
            units += 16.0;
            const int32_t i = call->sub_rows[p];
            KSM_TRY(merge_one(call, i, k, scatter[i], er->value * (-call->sub_vals[p] / a),
                              &call->sub_nodes[p]));
        }
        for (PresolveNode *e = pm->col_head[k]; e != nullptr; e = e->next_in_col) {
            units += 2.0;
            scatter[e->row] = nullptr;
        }
        units += 5.0;
    }
    work_counter_charge(pm->work, units);
    return 0;
}

}  // namespace

int presolve_agg_substitute(AggregateCall *call, int32_t r, int32_t j, double a) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    PresolveWorklist *wl = pm->worklist;
    // The scratch first, so that nothing changes when it cannot be had.
    int32_t count = 0;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0) count++;
    KSM_TRY(call->sub_rows.grow(env, std::max(1, count)));
    KSM_TRY(call->sub_vals.grow(env, std::max(1, count)));
    KSM_TRY(call->sub_nodes.grow(env, std::max(1, count)));

    const double rhs_r = pm->row_rhs[r];
    const double constant = rhs_r / a;
    KSM_TRY(reduction_log_subst_col(env, pm, 0, j, r, constant, a, pm->row_head[r],
                                    pm->row_len[r]));

    // The objective: c_j x_j = c_j (constant - sum a_rk / a x_k).
    clear_row_caches(call, r);
    const double cj = pm->col_obj[j];
    pm->obj_constant += constant * cj;
    int64_t sum_cols = 0;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        units += 4.0;
        const int32_t k = e->column;
        if (k < 0) continue;
        pm->col_obj[k] = presolve_cost_minus(env, pm->col_obj[k], e->value * cj / a);
        pm->col_len[k]--;
        sum_cols += pm->col_len[k];
    }
    presolve_touch_row_cols(wl, pm, r);
    presolve_touch_col_rows(wl, pm, j);

    // The other rows of j: right-hand sides and activity data without x_j.
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    int64_t sum_rows = 0;
    int32_t p = 0;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        units += 5.0;
        if (e->column < 0) continue;
        const int32_t i = e->row;
        const double delta = rhs_r * e->value / a;
        pm->row_rhs[i] -= delta;
        clear_row_caches(call, i);
        presolve_activity_move_col(pm, i, e->value, lb, ub, call->inf, -1);
        // The activity parts are held relative to the right-hand side.
        pm->row_max_gap[i] = presolve_sum_up(pm->row_max_gap[i], delta);
        pm->row_min_gap[i] = presolve_sum_down(pm->row_min_gap[i], delta);
        sum_rows += pm->row_len[i];
        call->sub_rows[p] = i;
        call->sub_vals[p] = e->value;
        call->sub_nodes[p] = e;
        p++;
    }
    units += 6.0 * double(count);
    pm->col_obj[j] = 0.0;
    pm->row_len[r] = -3;
    pm->col_len[j] = -3 - r;
    pm->col_head[j] = nullptr;
    work_counter_charge(pm->work, units);

    if (sum_rows < sum_cols)
        KSM_TRY(merge_by_rows(call, r, a, count));
    else
        KSM_TRY(merge_by_cols(call, r, a, count));

    // The old nodes of j that no fill-in took.
    units = 0.0;
    for (int32_t q = 0; q < count; q++) {
        PresolveNode *node = call->sub_nodes[q];
        if (node == nullptr) continue;
        units += 3.0;
        pm->row_len[node->row]--;
        node->column = -1;
        node->next_in_col = pm->nodes.deferred_head;
        pm->nodes.deferred_head = node;
        pm->nodes.deferred_count++;
        pm->num_nonzeros--;
    }
    work_counter_charge(pm->work, units);
    if (pm->counts.cols_removed % 10000 == 0) KSM_TRY(presolve_log_progress(env, pm));
    return 0;
}
