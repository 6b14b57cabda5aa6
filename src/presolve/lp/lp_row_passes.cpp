// Row passes of the LP presolve loop on the array form of the working
// model (lp_row_passes.h).
#include "presolve/lp/lp_row_passes.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The right-hand side of a '<' row that never binds: the infinity the
// model stores.  Any smaller one is finite, as it is to the solvers.
constexpr double FREE_ROW_RHS = 1e100;
// A singleton coefficient below this gives no trustworthy bound.
constexpr double SINGLETON_MIN_COEF = 1e-8;
// An inequality singleton of a larger coefficient magnitude stays a row.
constexpr double SINGLETON_MAX_BOUND_COEF = 10.0;
// Distance within which a bound the row gives equals the column's own.
constexpr double SAME_BOUND = 1e-10;
// Slack within which a row's extreme activity meets its right-hand side
// from the near side.
constexpr double MEETS_RHS = 1e-10;

// Side codes of a singleton row (REDREC_BOUND_CHANGE kinds).
constexpr int SIDE_LOWER = 1;
constexpr int SIDE_UPPER = 2;
constexpr int SIDE_BOTH = SIDE_LOWER | SIDE_UPPER;

// Removal codes of row_len.
constexpr int32_t ROW_GONE_EMPTY = -1;  // empty, or turned into a bound
constexpr int32_t ROW_GONE_ENTRIES = -2;  // removed with its entries

bool has_arrays(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.row_len != nullptr &&
           pm->arr.col_start != nullptr && pm->arr.col_len != nullptr;
}


// An entry of the row-wise arrays is live when its column index is set and
// its column is not removed.
bool entry_live(const PresolveModel *pm, int32_t j) { return j >= 0 && pm->col_len[j] >= 0; }

void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}

// The rows a pass visits: the current set's pending rows (taken: live and
// widened; else as listed), or every row without a change tracker.
void rows_to_visit(PresolveModel *pm, bool take, int32_t *n, const int32_t **rows) {
    if (pm->worklist == nullptr) {
        *n = pm->num_rows;
        *rows = nullptr;
        return;
    }
    int32_t *list = nullptr;
    if (take)
        presolve_take_pending_rows(pm->worklist, pm, n, &list);
    else
        presolve_pending_rows(pm->worklist, n, &list);
    *rows = list;
}

int32_t row_at(const int32_t *rows, int32_t k) { return rows == nullptr ? k : rows[k]; }

// Whether an empty row with right-hand side b and this sense is violated.
bool empty_row_infeasible(double b, char sense, double tol) {
    return b < -tol || (sense == '=' && b > tol);
}

// Deletes every live entry of row r from the row-wise arrays (the columns
// lose one entry each, and are marked when asked); returns the stored
// entries walked.
int64_t kill_row_entries(PresolveModel *pm, int32_t r, bool mark_cols) {
    const int64_t begin = presolve_arr_row_begin(pm, r), end = presolve_arr_row_end(pm, r);
    for (int64_t p = begin; p < end; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (!entry_live(pm, j)) continue;
        if (mark_cols) mark_col(pm, j);
        pm->col_len[j]--;
        pm->arr.row_col[p] = -1;
    }
    return end - begin;
}

// Deletes row r's entry from column j's column-wise arrays; returns the
// stored entries walked.
int64_t kill_col_entry(PresolveModel *pm, int32_t j, int32_t r) {
    const int64_t begin = pm->arr.col_start[j];
    const int64_t end = begin + (pm->arr.col_len[j] > 0 ? pm->arr.col_len[j] : 0);
    for (int64_t q = begin; q < end; q++) {
        if (pm->arr.col_row[q] == r) {
            pm->arr.col_row[q] = -1;
            return q - begin + 1;
        }
    }
    return end - begin;
}

// Whether the activity data say that row r can still be satisfied: its
// smallest activity reaches down to the right-hand side within tol, and
// for an equality its largest reaches up to it.
bool activity_satisfiable(const PresolveModel *pm, int32_t r, double tol) {
    const bool low_ok = pm->row_min_inf[r] > 0 || pm->row_min_gap[r] < tol;
    const bool high_ok =
        pm->row_sense[r] != '=' || pm->row_max_inf[r] > 0 || pm->row_max_gap[r] > -tol;
    return low_ok && high_ok;
}

// What a singleton row a x (sense) rhs does to its column.
enum SingletonAction {
    SINGLETON_LEAVE,  // the row stays as it is
    SINGLETON_DROP,  // the row goes, the bounds stay
    SINGLETON_BOUND,  // the row goes and gives a bound (side code and value)
    SINGLETON_CROSS,  // the bound crosses the column's other bound
};

struct SingletonOutcome {
    SingletonAction action;
    int side;  // SIDE_... for SINGLETON_BOUND
    double value;  // the bound for SINGLETON_BOUND
};

SingletonOutcome judge_singleton(char sense, double a, double rhs, double lb, double ub,
                                 double tol) {
    const double abs_a = std::fabs(a);
    double u = rhs / a;
    // t moves the row's right-hand side by the tolerance towards making
    // the row looser: (rhs + t) / a lies inside the bound u gives.
    const double t = a > 0 ? -tol : tol;
    int side = 0;
    if (sense == '=') {
        if (lb - tol > u || u > ub + tol) return {SINGLETON_CROSS, 0, u};
        if (lb - tol / abs_a > u || u > ub + tol / abs_a) return {SINGLETON_LEAVE, 0, u};
        if (u > lb + SAME_BOUND) side |= SIDE_LOWER;
        if (u < ub - SAME_BOUND) side |= SIDE_UPPER;
        if ((side & SIDE_LOWER) != 0 && u > ub) u = std::max((rhs + t) / a, ub);
        if (side == 0) return {SINGLETON_DROP, 0, u};
    } else if (a > 0) {
        // An upper bound u.
        if (u >= ub - SAME_BOUND) return {SINGLETON_DROP, 0, u};
        if (lb - tol > u) return {SINGLETON_CROSS, 0, u};
        if (lb - 10.0 * tol / abs_a > u) return {SINGLETON_LEAVE, 0, u};
        side = SIDE_UPPER;
    } else {
        // A lower bound u.
        if (u <= lb + SAME_BOUND) return {SINGLETON_DROP, 0, u};
        if (ub + tol < u) return {SINGLETON_CROSS, 0, u};
        if (u > ub + 10.0 * tol / abs_a) return {SINGLETON_LEAVE, 0, u};
        side = SIDE_LOWER;
        if (u > ub) u = std::max((rhs + t) / a, ub);
    }
    double v = u;
    // An upper bound below the lower one (within the tolerance) is taken
    // no lower than the lower bound allows.
    if (side != SIDE_LOWER && u < lb) v = std::min((rhs - t) / a, lb);
    return {SINGLETON_BOUND, side, v};
}

}  // namespace

int presolve_lp_empty_free_rows(PresolveModel *pm, Env *env) {
    if (!has_arrays(pm)) return 0;
    const double tol = env->pv.FeasibilityTol;
    int32_t removed = 0;
    double units = 0.0;
    int status = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        units += 5.0;
        const int32_t len = pm->row_len[r];
        if (len < 0) continue;
        const double b = pm->row_rhs[r];
        if (len == 0) {
            if (empty_row_infeasible(b, pm->row_sense[r], tol)) {
                pm->infeas.row = r;
                status = KSM_INFEASIBLE;
                break;
            }
            pm->row_len[r] = ROW_GONE_EMPTY;
            removed++;
        } else if (pm->row_sense[r] == '<' && b >= FREE_ROW_RHS) {
            units += 3.0 * double(kill_row_entries(pm, r, false));
            pm->row_len[r] = ROW_GONE_ENTRIES;
            removed++;
        }
    }
    pm->counts.rows_removed += removed;
    work_counter_charge(pm->work, units);
    return status;
}

int presolve_lp_singleton_rows(PresolveModel *pm, Env *env) {
    if (!has_arrays(pm)) return 0;
    const double tol = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const bool record = reduction_log_primal_only(pm) == 0;
    int32_t n = 0;
    const int32_t *rows = nullptr;
    rows_to_visit(pm, false, &n, &rows);
    int32_t removed = 0;
    double units = 0.0;
    int rc = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t r = row_at(rows, k);
        if (pm->row_len[r] != 1) continue;
        int64_t p = presolve_arr_row_begin(pm, r);
        const int64_t end = presolve_arr_row_end(pm, r);
        while (p < end && !entry_live(pm, pm->arr.row_col[p])) p++;
        units += 2.0 * double(std::min(p + 1, end) - presolve_arr_row_begin(pm, r));
        if (p >= end) continue;
        const int32_t j = pm->arr.row_col[p];
        const double a = pm->arr.row_val[p];
        if (std::fabs(a) < SINGLETON_MIN_COEF) continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        const SingletonOutcome out =
            judge_singleton(pm->row_sense[r], a, pm->row_rhs[r], lb, ub, tol);
        if (out.action == SINGLETON_LEAVE) continue;
        // A bound the solver may miss by its tolerance leaves the row |a|
        // times as far off: an inequality of a large coefficient stays a
        // row.  (An equality pins the column at one value: the solver
        // cannot miss it.)
        if (out.action == SINGLETON_BOUND && pm->row_sense[r] != '=' &&
            std::fabs(a) > SINGLETON_MAX_BOUND_COEF)
            continue;
        if (out.action == SINGLETON_CROSS) {
            // The stored activities may still see the row as satisfiable
            // (a small coefficient turns a wide bound miss into a small row
            // miss): then the row stays for the solver to judge.
            if (activity_satisfiable(pm, r, tol)) continue;
            pm->infeas.row = r;
            pm->infeas.col = j;
            rc = KSM_INFEASIBLE;
            break;
        }
        const double v = out.value;
        if (out.action == SINGLETON_BOUND) {
            if (record) {
                rc = reduction_log_bound_change(env, pm, j, r, out.side, a, v);
                if (rc != 0) break;
            }
            double nl = lb, nu = ub;
            if (out.side == SIDE_LOWER) {
                nl = std::min(v, ub);
            } else if (out.side == SIDE_UPPER) {
                nu = std::max(v, lb);
            } else {
                nl = std::min(v, ub);
                nu = std::max(v, nl);
            }
            presolve_update_row_activity(pm, j, lb, ub, nl, nu, inf);
            pm->col_lb[j] = nl;
            pm->col_ub[j] = nu;
        }
        mark_col(pm, j);
        pm->row_len[r] = ROW_GONE_EMPTY;
        pm->arr.row_col[p] = -1;
        pm->col_len[j]--;
        removed++;
        if (out.action == SINGLETON_BOUND && out.side == SIDE_BOTH) {
            rc = presolve_fix_col(env, pm, j, v, inf, 1);
            if (rc != 0) break;
        }
    }
    pm->counts.rows_removed += removed;
    work_counter_charge(pm->work, units);
    return rc;
}

int presolve_lp_forcing_rows(PresolveModel *pm, Env *env) {
    if (!has_arrays(pm)) return 0;
    const double tol = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double min_range = 100.0 * tol;
    int32_t n = 0;
    const int32_t *rows = nullptr;
    rows_to_visit(pm, true, &n, &rows);
    double units = 0.0;
    int rc = 0;
    for (int32_t k = 0; k < n && rc == 0; k++) {
        const int32_t r = row_at(rows, k);
        if (pm->row_len[r] < 2) continue;
        double side = 0.0;
        const double min_gap = pm->row_min_gap[r], max_gap = pm->row_max_gap[r];
        if (pm->row_min_inf[r] == 0 && min_gap > -MEETS_RHS && min_gap < tol)
            side = 1.0;
        else if (pm->row_sense[r] == '=' && pm->row_max_inf[r] == 0 && max_gap > -tol &&
                 max_gap < MEETS_RHS)
            side = -1.0;
        if (side == 0.0) continue;
        const int64_t begin = presolve_arr_row_begin(pm, r), end = presolve_arr_row_end(pm, r);
        // A column of tiny range would be fixed at a bound the solver could
        // as well leave it off: such rows stay.
        bool wide = true;
        for (int64_t p = begin; p < end && wide; p++) {
            units += 5.0;
            const int32_t j = pm->arr.row_col[p];
            if (!entry_live(pm, j)) continue;
            if (std::fabs((pm->col_ub[j] - pm->col_lb[j]) * pm->arr.row_val[p]) < min_range)
                wide = false;
        }
        if (!wide) continue;
        rc = reduction_log_forcing_row_arrays(env, pm, r, side);
        if (rc != 0) break;
        // The row goes first, so that the fixings below leave it alone:
        // its dual comes from the record, not from the fixed columns'.
        pm->row_len[r] = ROW_GONE_ENTRIES;
        for (int64_t p = begin; p < end; p++) {
            const int32_t j = pm->arr.row_col[p];
            if (!entry_live(pm, j)) continue;
            units += 6.0;
            const double a = pm->arr.row_val[p];
            pm->arr.row_col[p] = -1;
            pm->col_len[j]--;
            const double x = a * side > 0 ? pm->col_lb[j] : pm->col_ub[j];
            rc = presolve_fix_col(env, pm, j, x, inf, 1);
            if (rc != 0) break;
        }
    }
    work_counter_charge(pm->work, units);
    return rc;
}

int presolve_lp_redundant_rows(PresolveModel *pm, Env *env, int drop_coefs) {
    if (!has_arrays(pm)) return 0;
    const double tol = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    // Entries that may go: in an LP only those too small to count against
    // the reduced costs; in a model of another kind any small enough range.
    const double coef_limit =
        pm->load.mip_presolve != 0 || pm->qc.count > 0 ? 1e100 : 0.1 * env->pv.OptimalityTol;
    int32_t n = 0;
    const int32_t *rows = nullptr;
    rows_to_visit(pm, true, &n, &rows);
    // The rows that lost entries, for their fresh activity data.
    int32_t *changed = pm->scratch.row;
    int32_t num_changed = 0;
    int32_t removed = 0;
    double units = 0.0;
    int status = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t r = row_at(rows, k);
        const int32_t len = pm->row_len[r];
        if (len < 0) continue;
        if (len == 0) {
            if (empty_row_infeasible(pm->row_rhs[r], pm->row_sense[r], tol)) {
                pm->infeas.row = r;
                status = KSM_INFEASIBLE;
                break;
            }
            pm->row_len[r] = ROW_GONE_EMPTY;
            removed++;
            continue;
        }
        const bool never_above = pm->row_max_inf[r] == 0 && pm->row_max_gap[r] < tol;
        const bool never_below = pm->row_sense[r] == '<' ||
                                 (pm->row_min_inf[r] == 0 && pm->row_min_gap[r] > -tol);
        if (never_above && never_below) {
            if (pm->worklist != nullptr) presolve_mark_row_cols(pm->worklist, pm, r);
            units += 4.0 * double(kill_row_entries(pm, r, false));
            pm->row_len[r] = ROW_GONE_ENTRIES;
            removed++;
            continue;
        }
        if (drop_coefs == 0 || changed == nullptr) continue;
        int32_t lost = 0;
        const int64_t begin = presolve_arr_row_begin(pm, r), end = presolve_arr_row_end(pm, r);
        for (int64_t p = begin; p < end; p++) {
            units += 9.0;
            const int32_t j = pm->arr.row_col[p];
            if (!entry_live(pm, j)) continue;
            const double a = pm->arr.row_val[p];
            const double l = pm->col_lb[j], u = pm->col_ub[j];
            // The lower bound's part moves into the right-hand side: it
            // must be finite, and so must the range that is neglected.
            if (!(l > -inf) || !(u < inf)) continue;
            if (!(0.01 * tol > double(pm->row_len[r]) * (u - l) * std::fabs(a)) ||
                !(std::fabs(a) < coef_limit))
                continue;
            mark_col(pm, j);
            pm->row_rhs[r] -= l * a;
            pm->row_len[r]--;
            pm->col_len[j]--;
            pm->arr.row_col[p] = -1;
            units += double(kill_col_entry(pm, j, r));
            lost++;
        }
        if (lost > 0) {
            mark_row(pm, r);
            changed[num_changed++] = r;
            pm->counts.coef_changes += lost;
        }
    }
    pm->counts.rows_removed += removed;
    if (num_changed > 0) presolve_refresh_row_activity(pm, env, num_changed, changed);
    work_counter_charge(pm->work, units);
    return status;
}
