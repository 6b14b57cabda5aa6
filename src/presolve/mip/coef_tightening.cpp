// Coefficient tightening and row strengthening of the inequality rows of
// the main presolve loop (coef_tightening.h).
#include "presolve/mip/coef_tightening.h"

#include <cmath>

#include "model/derived_row.h"
#include "model/model_hooks.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Coefficients beyond this magnitude are tightened only on columns whose
// bound in the row is 0, and their rows' activities are then recomputed.
constexpr double COEF_HUGE = 1e10;
// A value moved by more than this marks its column.
constexpr double MOVED = 1e-10;
// The cut derivation's mode for presolve.
constexpr int DERIVE_MODE_PRESOLVE = 2;

// A row emptied by an earlier reduction has length 0 and is skipped here. Both passes treat
// whatever remains as a '<=' row, and their formulas hold only for that sense.
bool live_inequality(const PresolveModel *pm, int32_t r) {
    return r >= 0 && r < pm->num_rows && pm->row_len[r] > 0 && pm->row_sense[r] != '=';
}

// The tightening needs the column to move in whole steps from the bound
// of its largest term: that bound must be integral.
bool integral_bound(double b) { return std::fabs(b - std::round(b)) <= 1e-9; }

}  // namespace

// With no type array there are no integral columns, so the call returns before it takes the
// pending list. Otherwise each row is rewritten in one walk over its entries, while the changes to
// its right-hand side and smallest activity are summed and applied once at the end.
int32_t presolve_tighten_coefs(PresolveModel *pm, Env *env) {
    if (pm->col_type == nullptr) return 0;
    const double ft = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    int32_t count = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &count, &rows);
    double units = 8.0 * double(count);
    int32_t changes = 0;
    for (int32_t i = 0; i < count; i++) {
        const int32_t r = rows[i];
        if (!live_inequality(pm, r) || pm->row_max_inf[r] != 0) continue;
        // One d serves the whole walk: each change lowers the largest activity and the right-hand
        // side equally, so their difference stays d for the next entry.
        const double d = pm->row_max_gap[r];
        if (!(d >= ft)) continue;
        double rhs_change = 0.0, min_change = 0.0;
        int32_t row_changes = 0;
        bool huge = false;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0) continue;
            units += 7.0;
            const double lb = pm->col_lb[j], ub = pm->col_ub[j];
            if (pm->col_type[j] == 'C' || ub - lb < 0.5) continue;
            const double a = e->value;
            // Example: 5x + y <= 6 with x binary and y in [0, 3] has largest activity 8, so d = 2.
            // The excess is 3, and the row becomes 2x + y <= 3. Both forms give y <= 1 at x = 1
            // and do not restrict y at x = 0.
            if (a > 0.0) {
                const double excess = a - d;
                if (!(excess > ft) || (a > COEF_HUGE && ub != 0.0) || !integral_bound(ub))
                    continue;
                e->value = d;
                rhs_change -= excess * ub;
                // With an infinite lb the column adds no finite term to the smallest activity, so
                // only the shift of the right-hand side counts.
                min_change += excess * (lb > -inf ? ub - lb : ub);
            } else {
                // Mirror case, with the largest term at lb: -5x + y <= 1 over the same bounds has
                // d = 2 and becomes -2x + y <= 1.
                const double excess = -a - d;
                if (!(excess > ft) || (a < -COEF_HUGE && lb != 0.0) || !integral_bound(lb))
                    continue;
                e->value = -d;
                rhs_change += excess * lb;
                min_change += ub < inf ? excess * (ub - lb) : -excess * lb;
            }
            // Tests the old coefficient, since the entry already holds the new one.
            if (std::fabs(a) > COEF_HUGE) huge = true;
            presolve_mark_col(pm->worklist, j);
            row_changes++;
        }
        if (row_changes == 0) continue;
        presolve_mark_row(pm->worklist, r);
        pm->row_rhs[r] += rhs_change;
        // The largest activity exceeds the new right-hand side by the same
        // d, so only the smallest one moves.
        if (huge)
            presolve_compute_row_activity(pm, env, 1, &r);
        else
            pm->row_min_gap[r] = presolve_sum_down(pm->row_min_gap[r], min_change);
        changes += row_changes;
    }
    work_counter_charge(pm->work, units);
    pm->counts.coef_changes += changes;
    return count;
}

int presolve_strengthen_rows(PresolveModel *pm, Env *env) {
    const auto derive = model_hooks()->cuts.derive_cut_from_row;
    if (derive == nullptr || pm->col_type == nullptr) return 0;
    const int prepower = env->pv.KEST_PAR_PREPOWER;
    // Everything that lives until cleanup is declared before the first jump there, because C++
    // forbids a goto past an initialisation.
    int rc = 0;
    int32_t count = 0, n_changed = 0;
    int32_t *rows = nullptr;
    PresolveTick tick = presolve_tick_start(pm);
    EnvArray<int32_t> cols, changed_rows;
    EnvArray<double> vals, scatter;
    presolve_take_pending_rows(pm->worklist, pm, &count, &rows);
    if (count == 0) return 0;
    // Room for every pending row up front, so recording a changed row later cannot fail.
    KSM_TRY_GOTO(changed_rows.grow(env, count));
    KSM_TRY_GOTO(scatter.reserve_zeroed(env, pm->num_cols));
    for (int32_t i = 0; i < count && !tick.spent; i++) {
        const int32_t r = rows[i];
        if (!live_inequality(pm, r)) continue;
        KSM_TRY_GOTO(presolve_tick(env, pm, &tick));
        KSM_TRY_GOTO(cols.grow(env, pm->row_len[r]));
        KSM_TRY_GOTO(vals.grow(env, pm->row_len[r]));
        int32_t len = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            cols[len] = e->column;
            vals[len] = e->value;
            len++;
        }
        work_counter_charge(pm->work, 5.0 * double(len));
        double rhs = pm->row_rhs[r];
        int changed = 0;
        DerivedRow derived{.len = len, .ind = cols.data(), .val = vals.data(), .rhs = rhs,
                           .lb = pm->col_lb, .ub = pm->col_ub, .vtype = pm->col_type};
        KSM_TRY_GOTO(derive(env, &derived, prepower, DERIVE_MODE_PRESOLVE, &changed, pm->work));
        len = derived.len;
        rhs = derived.rhs;
        if (changed == 0) continue;
        // Recorded before the row is touched, and nothing from here to the end of the rewrite can
        // jump to cleanup, so no row is left half rewritten.
        changed_rows[n_changed++] = r;
        presolve_mark_row(pm->worklist, r);
        pm->row_rhs[r] = rhs;
        double *s = scatter.data();
        // The scatter array is all zero between rows. The derived row may use only columns of row
        // r, because the walk below clears just those.
        for (int32_t k = 0; k < len; k++) s[cols[k]] = vals[k];
        double units = 3.0 * double(len);
        int32_t live = 0;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0) continue;
            units += 4.0;
            // A column the derivation dropped reads 0 here, which removes its entry below.
            const double v = s[j];
            s[j] = 0.0;
            if (std::fabs(v - e->value) > MOVED) presolve_mark_col(pm->worklist, j);
            if (v != 0.0) {
                e->value = v;
                live++;
                continue;
            }
            // The node stays linked and is only flagged, so this walk can go on through it; other
            // walks skip negative columns.
            e->column = -1;
            pm->col_len[j]--;
            pm->num_nonzeros--;
        }
        pm->row_len[r] = live;
        work_counter_charge(pm->work, units);
    }
    pm->counts.coef_changes += n_changed;
    // One batch is enough, since the loop above never reads activity data.
    if (n_changed > 0) presolve_compute_row_activity(pm, env, n_changed, changed_rows.data());
    return 0;
cleanup:
    // The rows rewritten so far stay; their activity data must be right.
    pm->counts.coef_changes += n_changed;
    if (n_changed > 0) presolve_compute_row_activity(pm, env, n_changed, changed_rows.data());
    return rc;
}
