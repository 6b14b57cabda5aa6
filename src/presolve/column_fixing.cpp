// Fixing a column of the presolve working model at a value.
#include "presolve/column_fixing.h"

#include "presolve/presolve_model.h"
#include "presolve/presolve_worklist.h"
#include "presolve/reduction_log.h"
#include "presolve/row_activity.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Removes the entry of `column` from partner i's off-diagonal list.
void drop_q_entry(PresolveModel *pm, int32_t i, int32_t column) {
    const int32_t beg = pm->q_start[i];
    int32_t end = beg + pm->q_count[i];
    for (int32_t p = beg; p < end; p++) {
        if (pm->q_index[p] != column) continue;
        // The last live entry fills the gap, so the list loses its order but stays contiguous.
        pm->q_index[p] = pm->q_index[end - 1];
        pm->q_value[p] = pm->q_value[end - 1];
        end--;
        // Stepping back makes the loop test the entry just moved in, so duplicates of the column
        // go too.
        p--;
    }
    pm->q_count[i] = end - beg;
    // A column with a nonzero diagonal term still counts as quadratic even when its partner list
    // is empty.
    if (pm->q_count[i] == 0 && (pm->q_diag == nullptr || pm->q_diag[i] == 0.0))
        pm->col_flags[i] &= ~COLFLAG_QOBJ;
}

}  // namespace

int presolve_fix_col_with_q(Env *env, PresolveModel *pm, int32_t j, double value) {
    // Both records come before the first edit, so a failed write returns with the model intact.
    KSM_TRY(reduction_log_fix_col_q(env, pm, j, value));
    KSM_TRY(reduction_log_fix_col(env, pm, j, value));
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        const int32_t r = e->row;
        // With 2x + y <= 10 and x fixed at 3, the right-hand side becomes 4.
        pm->row_rhs[r] -= e->value * value;
        // The node stays linked and is only marked dead, so the walk can go on through it.
        e->column = -1;
        pm->row_len[r]--;
        if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
        presolve_compute_row_activity(pm, env, 1, &r);
        units += 4.0;
    }
    pm->obj_constant += pm->col_obj[j] * value;
    pm->col_obj[j] = 0.0;
    if (pm->q_diag != nullptr) {
        pm->obj_constant += 0.5 * pm->q_diag[j] * value * value;
        pm->q_diag[j] = 0.0;
    }
    if (pm->q_count != nullptr) {
        for (int32_t p = pm->q_start[j]; p < pm->q_start[j] + pm->q_count[j]; p++) {
            const int32_t i = pm->q_index[p];
            // A term 3 x_i x_j with x_j fixed at 2 adds 6 to the cost of i.
            pm->col_obj[i] += pm->q_value[p] * value;
            drop_q_entry(pm, i, j);
            units += 3.0;
        }
        // Reset only after the loop, whose bound reads this count.
        pm->q_count[j] = 0;
    }
    pm->col_flags[j] &= ~COLFLAG_QOBJ;
    pm->col_lb[j] = value;
    pm->col_ub[j] = value;
    pm->col_len[j] = -1;
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
    work_counter_charge(pm->work, units);
    return 0;
}
