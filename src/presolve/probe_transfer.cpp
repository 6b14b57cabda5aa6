// The transfer of probing results to the working model: bounds and
// fixings, rows proven to be equalities, and conflict pairs from the
// literal records (probe_driver_internal.h).
#include <cmath>

#include "kestrum_c.h"
#include "presolve/column_fixing.h"
#include "presolve/presolve_model.h"
#include "presolve/presolve_worklist.h"
#include "presolve/probe_driver_internal.h"
#include "presolve/probe_workspace.h"
#include "presolve/row_activity.h"
#include "runtime/env.h"

// Takes over only bounds tighter than the model's by more than 1e-6, and stops at the first
// crossed column; columns before it keep their new bounds.
int probe_transfer_bounds(Env *env, PresolveModel *pm, const ProbeWorkspace *ws,
                          WorkCounter *counter) {
    const double itol = env->pv.IntFeasTol;
    const double ftol = env->pv.FeasibilityTol;
    const int32_t n = ws->n_cols < pm->num_cols ? ws->n_cols : pm->num_cols;
    bool changed = false;
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] < 0) continue;
        work_counter_charge(counter, 5.0);
        const bool integer = pm->col_type != nullptr && pm->col_type[j] != 'C';
        if (ws->lb[j] > pm->col_lb[j] + 1e-6) {
            // The tolerance comes off before rounding up, so noise does not cost a unit: with itol
            // 1e-5, 2.000004 gives 2 and 2.3 gives 3.
            pm->col_lb[j] = integer ? std::ceil(ws->lb[j] - itol) : ws->lb[j];
            presolve_mark_col(pm->worklist, j);
            pm->bound_changes++;
            changed = true;
        }
        if (ws->ub[j] < pm->col_ub[j] - 1e-6) {
            pm->col_ub[j] = integer ? std::floor(ws->ub[j] + itol) : ws->ub[j];
            presolve_mark_col(pm->worklist, j);
            pm->bound_changes++;
            changed = true;
        }
        if (pm->col_lb[j] > pm->col_ub[j] + 1e-6) {
            pm->infeas_col = j;
            return KSM_INFEASIBLE;
        }
        // Crossings up to 1e-6 got past the check above, so bounds 1.0000005 and 1 are fixed here
        // rather than reported infeasible.
        if (pm->col_lb[j] > pm->col_ub[j] - 1e-10)
            KSM_TRY(presolve_fix_near_fixed_col(env, pm, j, ftol));
    }
    // The loop writes bounds without adjusting the row activities, so they are recomputed once
    // here.
    if (changed) presolve_compute_row_activity(pm, env, 0, nullptr);
    return 0;
}

void probe_transfer_equalities(PresolveModel *pm, const ProbeWorkspace *ws,
                               const int32_t *sel_rows) {
    for (int32_t i = 0; i < ws->n_sel_rows; i++) {
        const int32_t r = sel_rows[i];
        // The workspace sense goes by position i in the selection, the model's by row r. Skipping
        // existing equalities keeps the count to real conversions.
        if (ws->row_sense[i] != '=' || pm->row_len[r] < 0 || pm->row_sense[r] == '=') continue;
        pm->row_sense[r] = '=';
        pm->ineqs_to_eqs++;
        presolve_mark_row(pm->worklist, r);
    }
}
