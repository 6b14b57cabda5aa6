// Row passes of the presolve working model's linked form: empty and free
// rows, redundant rows with the tiny entries of the others, and singleton
// rows turned into column bounds.
#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// The right-hand side of a '<' row that never binds: the infinity the
// model stores.  Any smaller one is finite, as it is to the solvers.
constexpr double FREE_ROW_RHS = 1e100;

// Whether an empty row with right-hand side b and this sense is violated.
bool empty_row_infeasible(double b, char sense, double tol) {
    // An empty row has activity 0, so a '<' row needs b >= 0 and an equality needs b = 0, both
    // within tol. b = 3 violates only the equality.
    return b < -tol || (sense == '=' && b > tol);
}

// Deletes every live entry of row r (the columns lose one entry each);
// returns the entries deleted.
int64_t delete_row_entries(PresolveModel *pm, int32_t r, bool mark_cols) {
    // The nodes stay linked with column -1 until a purge, which also corrects num_nonzeros.
    // Setting row_len is left to the caller.
    int64_t deleted = 0;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        // The purge of pending lists walks only the listed columns, so a column nobody marks can
        // keep its dead node linked until a full purge.
        if (mark_cols) presolve_mark_col(pm->worklist, j);
        pm->col_len[j]--;
        e->column = -1;
        deleted++;
    }
    return deleted;
}

// The activity data of the rows of column j, recomputed after its bounds
// changed.
void refresh_col_rows(PresolveModel *pm, Env *env, int32_t j) {
    // Deleted entries are skipped, so a row whose entry was deleted just before the call is not
    // recomputed.
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        const int32_t r = e->row;
        presolve_compute_row_activity(pm, env, 1, &r);
    }
}

}  // namespace

// Both kinds of removed row get a negative length, -1 when the row was empty and -2 when its
// entries were deleted here. A violated empty row ends the pass with 3 and its index in
// infeas.row; rows dropped before it still count.
int presolve_drop_empty_free_rows_linked(PresolveModel *pm, Env *env) {
    const double tol = env->pv.FeasibilityTol;
    int32_t removed = 0;
    double units = 0.0;
    int status = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        units += 3.0;
        const int32_t len = pm->row_len[r];
        if (len < 0) continue;
        const double b = pm->row_rhs[r];
        if (len == 0) {
            if (empty_row_infeasible(b, pm->row_sense[r], tol)) {
                pm->infeas.row = r;
                status = 3;
                break;
            }
            pm->row_len[r] = -1;
            removed++;
        } else if (pm->row_sense[r] == '<' && b >= FREE_ROW_RHS) {
            units += 3.0 * double(delete_row_entries(pm, r, true));
            pm->row_len[r] = -2;
            removed++;
        }
    }
    pm->counts.rows_removed += removed;
    work_counter_charge(pm->work, units);
    return status;
}

int presolve_redundant_rows_linked(PresolveModel *pm, Env *env) {
    const double tol = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    // In a pure LP the limit follows the optimality tolerance, since dropping coefficient a shifts
    // the column's reduced cost by a times the row's dual value.
    const double small_limit =
        pm->load.mip_presolve == 1 || pm->qc.count > 0 ? 0.001 : 0.1 * env->pv.OptimalityTol;
    int32_t n = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &n, &rows);
    // The rows that lost entries, for their fresh activity data: the row
    // scratch of the record holds them.
    int32_t *changed = pm->scratch.row;
    int32_t num_changed = 0;
    int32_t removed = 0;
    double units = 0.0;
    int status = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t r = rows[k];
        units += 9.0;
        if (pm->row_len[r] < 0) continue;
        if (pm->row_len[r] == 0) {
            if (empty_row_infeasible(pm->row_rhs[r], pm->row_sense[r], tol)) {
                pm->infeas.row = r;
                status = 3;
                break;
            }
            pm->row_len[r] = -1;
            removed++;
            continue;
        }
        if (presolve_row_redundant(env, pm, r)) {
            // The columns are marked first because the deletion overwrites the column indices in
            // the row's nodes.
            presolve_mark_row_cols(pm->worklist, pm, r);
            units += 3.0 * double(delete_row_entries(pm, r, false));
            pm->row_len[r] = -2;
            removed++;
            continue;
        }
        int32_t lost = 0;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0) continue;
            units += 6.0;
            const double a = e->value, l = pm->col_lb[j], u = pm->col_ub[j];
            // The entry's whole range moves the row by less than a hundredth
            // of the tolerance: it goes, its lower-bound part kept in the
            // right-hand side (never for a column without a finite lower
            // bound).
            if (!(std::fabs(l) < inf) || !(u < inf)) continue;
            // With tol 1e-6, ten entries in the row and a range u - l of 1, the entry goes when
            // |a| is below 1e-8 / 10 = 1e-9. row_len is the current length and shrinks with each
            // entry removed.
            if (0.01 * tol > double(pm->row_len[r]) * (u - l) * std::fabs(a) &&
                std::fabs(a) < small_limit) {
                presolve_mark_col(pm->worklist, j);
                // For a = 1e-9 and bounds [5, 6], the right-hand side falls by 5e-9 and only a (x
                // - 5), at most 1e-9, is neglected.
                pm->row_rhs[r] -= l * a;
                pm->row_len[r]--;
                pm->col_len[j]--;
                e->column = -1;
                lost++;
            }
        }
        if (lost > 0) {
            // The row may have lost its last entry; a later pass over the pending rows then judges
            // it as an empty row.
            presolve_mark_row(pm->worklist, r);
            changed[num_changed++] = r;
            pm->counts.coef_changes += lost;
        }
    }
    pm->counts.rows_removed += removed;
    // No bound changes in this pass, so a row's activity data depends only on its own entries and
    // can wait until the loop ends. This also runs after an infeasible row, for the rows already
    // changed.
    if (num_changed > 0) presolve_compute_row_activity(pm, env, num_changed, changed);
    work_counter_charge(pm->work, units);
    return status;
}

// With n = -1 the pending rows are read from the worklist. The result is 0, 3 for infeasibility,
// or the code of the log or of the fixing; *removed, when asked for, is the number of entries that
// went.
int presolve_singleton_rows_linked(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows,
                                   double *removed) {
    const double tol = env->pv.FeasibilityTol;
    const double int_tol = env->pv.IntFeasTol;
    if (n == -1) {
        int32_t *pending = nullptr;
        presolve_pending_rows(pm->worklist, &n, &pending);
        rows = pending;
    }
    int32_t rows_done = 0;
    double nz_removed = 0.0, units = 0.0;
    int rc = 0;
    for (int32_t k = 0; k < n && rc == 0; k++) {
        const int32_t r = rows[k];
        units += 11.0;
        if (pm->row_len[r] != 1) continue;
        PresolveNode *e = pm->row_head[r];
        // Deleted nodes may still precede the one live entry in the list.
        while (e != nullptr && e->column < 0) {
            units += 2.0;
            e = e->next_in_row;
        }
        if (e == nullptr) continue;
        const double a = e->value;
        if (std::fabs(a) < 1e-8) continue;
        const int32_t j = e->column;
        const double b = pm->row_rhs[r];
        const double l = pm->col_lb[j], u = pm->col_ub[j];
        // With this sign, (b + tol * sign) / a is b / a + tol / |a| for either sign of a, and the
        // minus form is b / a - tol / |a|.
        const double sign = a > 0 ? 1.0 : -1.0;
        double bound = b / a;
        // Kind: 1 a lower bound, 2 an upper bound, 3 both ('=').
        const int kind = pm->row_sense[r] == '=' ? 3 : (a > 0 ? 2 : 1);
        const bool has_lower = kind != 2, has_upper = kind != 1;

        auto delete_entry = [&]() {
            presolve_mark_col(pm->worklist, j);
            e->column = -1;
            pm->row_len[r] = -1;
            pm->col_len[j]--;
            nz_removed += 1.0;
            rows_done++;
        };
        // The column's bounds are already as tight, so they stay and no other row needs new
        // activity data. After 2x <= 10 has set u = 5, a row x <= 7 ends here.
        if ((kind == 2 && bound >= u) || (kind == 1 && bound <= l)) {
            delete_entry();
            continue;
        }
        bool infeasible = false, leave = false;
        if (has_lower && u < bound) {
            // A lower bound above u is first relaxed by the row's tolerance, though never below u.
            // For -2x <= -10 and tol 1e-6 it drops from 5 to 4.9999995: u = 4.9999998 is then
            // accepted as the bound, while u = 4 is infeasible.
            bound = std::max(u, (b - tol * sign) / a);
            if (bound > u + tol) infeasible = true;
            else if (a * u > b + tol) leave = true;
        }
        if (!infeasible && !leave && has_upper && bound < l) {
            bound = std::min(l, (b + tol * sign) / a);
            if (bound < l - tol) infeasible = true;
            else if (a * l < b - tol) leave = true;
        }
        if (infeasible) {
            // The row's activity range must also miss the right-hand side before the model is
            // declared infeasible; otherwise the row is passed over unchanged.
            const bool data_allow = pm->row_min_gap[r] < tol &&
                                    (pm->row_max_gap[r] > -tol || pm->row_sense[r] == '<');
            if (data_allow) continue;
            pm->infeas.col = j;
            pm->infeas.row = r;
            rc = 3;
            break;
        }
        if (leave) continue;

        double new_l = l, new_u = u;
        const bool integer = pm->col_type != nullptr && pm->col_type[j] != 'C';
        if (!integer) {
            // The record is written before the column or row is touched, so a failure here leaves
            // both as they were.
            if (pm->load.mip_presolve == 0 && pm->load.dual_postsolve_lost == 0) {
                rc = reduction_log_bound_change(env, pm, j, r, kind, a, bound);
                if (rc != 0) break;
            }
            // Clipping keeps new_l <= new_u when the row's bound lies slightly outside the old
            // ones.
            if (has_lower) new_l = std::min(bound, u);
            if (has_upper) new_u = std::max(bound, new_l);
        } else {
            const double lo_src = has_lower ? bound : l, hi_src = has_upper ? bound : u;
            // 2x <= 7 gives 3.5 and so hi = 3.
            double lo = std::ceil(lo_src - int_tol), hi = std::floor(hi_src + int_tol);
            // With a tiny coefficient the bound is rounded outwards instead, if that moves the row
            // by at most a tenth of tol. For |a| = 1e-7 and tol 1e-6, 2.5 becomes 2 as a lower
            // bound and 3 as an upper bound, a move of 5e-8.
            if (std::floor(lo_src) < lo && (lo_src - std::floor(lo_src)) * std::fabs(a) <= 0.1 * tol)
                lo = std::floor(lo_src);
            if (hi < std::ceil(hi_src) && (std::ceil(hi_src) - hi_src) * std::fabs(a) <= 0.1 * tol)
                hi = std::ceil(hi_src);
            // No integer is left: 2x = 7 gives lo = 4 and hi = 3.
            if (lo > hi) {
                pm->infeas.col = j;
                pm->infeas.row = r;
                rc = 3;
                break;
            }
            // A fractional bound that was rounded outwards to the old bounds tightens nothing, so
            // the row stays to carry its restriction.
            if (!(bound == std::floor(bound) || lo > l || hi < u)) continue;
            if (kind == 3) {
                // An equality must leave a single integer to fix the column. 2.5 with a tiny
                // coefficient leaves 2 and 3, so the row stays; 2.999999 leaves only 3, which
                // replaces the inexact quotient.
                if (lo < hi) continue;
                bound = lo;
            }
            new_l = lo;
            new_u = hi;
        }
        pm->col_lb[j] = new_l;
        pm->col_ub[j] = new_u;
        delete_entry();
        // Done inside the loop because the infeasibility test of later rows reads these gaps. The
        // singleton row itself is already deleted and is left out.
        refresh_col_rows(pm, env, j);
        if (kind == 3) {
            // The column's other entries are counted before the fixing takes the column out. With
            // the one counted in delete_entry, a column of four entries adds 1 + 3 = 4.
            nz_removed += pm->col_len[j] > 0 ? double(pm->col_len[j]) : 0.0;
            rc = presolve_fix_col_with_q(env, pm, j, bound, presolve_inf_bound(env), 1);
        }
    }
    pm->counts.rows_removed += rows_done;
    if (removed != nullptr) *removed = nz_removed;
    work_counter_charge(pm->work, units);
    return rc;
}
