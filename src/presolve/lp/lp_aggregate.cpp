// The aggregation step of the LP presolve loop (presolve/lp_aggregate.h).
#include "presolve/lp/lp_aggregate.h"

#include "model/model.h"
#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/lp/proportional_pairs.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Runs at most this many aggregator calls in one step.
constexpr int LP_AGG_MAX_RUNS = 5;

// The AggFill the aggregator sees during the step: the loop resolves -1
// to a default of its own (a dual form gets more fill, its rows being the
// primal's columns).
int32_t lp_agg_fill(const PresolveModel *pm, int32_t param) {
    if (param != -1) return param;
    return pm->model != nullptr && pm->model->dual_data != nullptr ? 20 : 10;
}

// The share of the rows a run must remove for the step to run again.
double lp_agg_threshold(const PresolveModel *pm, const Env *env) {
    if (env->pv.Presolve == 2) return 0.01;
    return pm->load.structure_code == 4 ? 0.1 : 0.01;
}

// Recomputes the activities of the rows the last aggregator run changed:
// the pending rows (including those marked during the run) with the
// aggregator's change bit, and every live row of the pending columns with
// it.  *any tells whether some row or column carried the bit.  0 or 10001.
int lp_agg_refresh_rows(PresolveModel *pm, Env *env, int *any) {
    *any = 0;
    PresolveWorklist *wl = pm->worklist;
    const int32_t m = pm->num_rows;
    EnvArray<uint8_t> seen;
    EnvArray<int32_t> rows;
    KSM_TRY(seen.reserve_zeroed(env, m > 0 ? m : 1));
    KSM_TRY(rows.reserve(env, m > 0 ? m : 1));
    int32_t n = 0;
    double units = 0.0;

    int32_t count = 0;
    int32_t *list = nullptr;
    presolve_pending_rows_all(wl, &count, &list);
    units += 4.0 * double(count);
    for (int32_t k = 0; k < count; k++) {
        const int32_t r = list[k];
        if (r < 0 || r >= m || presolve_row_agg_changed(wl, r) == 0) continue;
        *any = 1;
        if (pm->row_len[r] < 0 || seen[r] != 0) continue;
        seen[r] = 1;
        rows[n++] = r;
    }
    presolve_pending_cols_all(wl, &count, &list);
    units += 2.0 * double(count);
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = list[k];
        if (j < 0 || j >= pm->num_cols || presolve_col_agg_changed(wl, j) == 0) continue;
        *any = 1;
        if (pm->col_len[j] < 0) continue;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 4.0;
            if (e->column < 0) continue;
            const int32_t r = e->row;
            if (r < 0 || r >= m || pm->row_len[r] < 0 || seen[r] != 0) continue;
            seen[r] = 1;
            rows[n++] = r;
        }
    }
    work_counter_charge(pm->work, units);
    if (n > 0) presolve_compute_row_activity(pm, env, n, rows.data());
    return 0;
}

// The runs of the aggregator on the linked form.
int lp_agg_runs(PresolveModel *pm, Env *env) {
    const double share = lp_agg_threshold(pm, env);
    for (int run = 1;; run++) {
        KSM_TRY(presolve_log_progress(env, pm));
        const int32_t rows_before = pm->counts.rows_removed;
        KSM_TRY(presolve_aggregate(pm, env, nullptr));
        pm->pass_state.arrays_current = 2;
        int any = 0;
        KSM_TRY(lp_agg_refresh_rows(pm, env, &any));
        const double removed = double(pm->counts.rows_removed) - double(rows_before);
        if (removed < share * double(pm->num_rows) || any == 0 || run >= LP_AGG_MAX_RUNS)
            return 0;
    }
}

}  // namespace

int presolve_lp_aggregate(PresolveModel *pm, Env *env) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    const bool arrays = pm->arr.mode != 0;
    if (arrays) {
        KSM_TRY(presolve_arrays_to_linked(pm, env));
        // The linked form is the matrix until the switch back succeeds.
        pm->arr.mode = 0;
    }
    presolve_touch_pending(pm->worklist, pm);

    const ParamValues &pv = env->pv;
    pm->settings.agg_fill = lp_agg_fill(pm, pv.AggFill);
    pm->settings.agg_fill_set = 1;
    const int rc = lp_agg_runs(pm, env);
    pm->settings.agg_fill_set = 0;
    KSM_TRY(rc);

    // Models with quadratic constraints: columns proportional through a
    // zero right-hand-side doubleton row are substituted, so that the
    // relation reaches the quadratic constraints.
    if (pm->qc.count > 0 && pv.KEST_PAR_PREQSUBST != 0)
        KSM_TRY(presolve_subst_proportional_pairs(env, pm));
    pm->pass_state.arrays_current = 1;
    if (arrays) {
        KSM_TRY(presolve_linked_to_arrays(env, pm));
        pm->arr.mode = 1;
    }
    return 0;
}
