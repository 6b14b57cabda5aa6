// Dual fixing of one column of the presolve working model, in the array
// and the linked form.
#include "presolve/kernel/dual_fixing.h"

#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A cost within this of 0 does not push the column either way.
constexpr double COST_ZERO = 1e-10;

// Columns flagged with nothing but these and COLFLAG_KEEP move only in the direction that
// pass_state.dual_fix_dir gives.
constexpr uint32_t QC_FLAGS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;

void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// The directions the rows leave open: an equality row closes both (false
// returned), a positive coefficient in a '<' row closes up, a coefficient
// of at most 0 closes down.
template <typename Entries>
bool rows_allow(PresolveModel *pm, Entries entries, bool *up, bool *down, double per_entry) {
    double units = 0.0;
    bool open = true;
    // The flags are only ever cleared here, so a direction the caller ruled out by cost stays
    // closed. In a '<' row a coefficient of -2 leaves up open, because raising the column lowers
    // the row's left side, while a coefficient of 3 leaves down open. Any visited entry closes at
    // least one direction, so both survive only for a column with no live entries.
    entries([&](int32_t r, double a) {
        units += per_entry;
        // This return leaves the visitor, not the walk: entries after an equality row are still
        // charged.
        if (!open) return;
        if (pm->row_sense[r] == '=') {
            open = false;
            return;
        }
        if (a > 0.0)
            *up = false;
        else
            *down = false;
    });
    work_counter_charge(pm->work, units);
    return open;
}

// Removes column j with its rows from the array form after its record.
int remove_with_rows_arrays(Env *env, PresolveModel *pm, int32_t j, double bound, int direction) {
    // The record is written before anything is edited, so a failed write returns with the model
    // unchanged.
    KSM_TRY(reduction_log_col_from_rows_arrays(env, pm, j, bound, direction));
    const int64_t begin = pm->arr.col_start[j];
    // A negative stored length counts as no entries.
    const int64_t end = begin + (pm->arr.col_len[j] > 0 ? pm->arr.col_len[j] : 0);
    double units = 4.0 * double(end - begin);
    for (int64_t p = begin; p < end; p++) {
        const int32_t r = pm->arr.col_row[p];
        if (r < 0 || pm->row_len[r] < 0) continue;
        // Set before the row is walked, so a second entry of j in the same row would be skipped by
        // the test above. Entries that other columns still hold for this row in col_row are not
        // blanked; the negative row length is what makes later walks pass over them.
        pm->row_len[r] = -1;
        const int64_t rb = pm->arr.row_start[r];
        const int64_t re = rb + (pm->arr.row_len[r] > 0 ? pm->arr.row_len[r] : 0);
        for (int64_t q = rb; q < re; q++) {
            const int32_t k = pm->arr.row_col[q];
            units += 4.0;
            // Removed columns keep their placeholders and their length.
            if (k < 0 || pm->col_len[k] < 0) continue;
            mark_col(pm, k);
            // Column j meets itself here and is counted down too, which does no harm since its
            // length is overwritten at the end.
            pm->col_len[k]--;
            pm->arr.row_col[q] = -1;
        }
        pm->arr.col_row[p] = -1;
    }
    work_counter_charge(pm->work, units);
    pm->arr.col_len[j] = -1;
    pm->col_len[j] = -2;
    return 0;
}

// Removes column j with its rows from the linked form after its record.
int remove_with_rows_linked(Env *env, PresolveModel *pm, int32_t j, double bound, int direction) {
    KSM_TRY(reduction_log_col_from_rows(env, pm, j, bound, direction));
    double units = 0.0;
    // Blanking a row also blanks column j's own node in it, but the links stay intact, so the walk
    // down the column can go on.
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        units += 5.0;
        if (e->column < 0) continue;
        const int32_t r = e->row;
        pm->row_len[r] = -2;
        for (PresolveNode *f = pm->row_head[r]; f != nullptr; f = f->next_in_row) {
            units += 3.0;
            const int32_t k = f->column;
            if (k < 0) continue;
            mark_col(pm, k);
            pm->col_len[k]--;
            f->column = -1;
        }
    }
    work_counter_charge(pm->work, units);
    pm->col_len[j] = -2;
    return 0;
}

// Moves one bound of column j to value (the activity data follow) and
// marks it.
void move_bound_linked(PresolveModel *pm, int32_t j, bool upper, double value, double inf) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const double nl = upper ? lb : value, nu = upper ? value : ub;
    // The activity update needs the old and the new bounds together, so it runs before they are
    // stored.
    presolve_update_activity_linked(pm, j, lb, ub, nl, nu, inf);
    pm->col_lb[j] = nl;
    pm->col_ub[j] = nu;
    mark_col(pm, j);
}

}  // namespace

// Tells whether lowering column j towards its lower bound can neither raise its quadratic
// objective terms nor break a condition its flags stand for. Everything rests on the column being
// nonnegative (to 1e-10); a flag outside the allowed set gives 0.
int presolve_q_col_decreasable(PresolveModel *pm, int32_t j) {
    const uint32_t w = pm->col_flags[j];
    const double lb = pm->col_lb[j];
    constexpr uint32_t allowed = COLFLAG_SOS1 | COLFLAG_SOS2 | COLFLAG_SEMICONT | COLFLAG_QOBJ |
                                 COLFLAG_KEEP;
    if (lb < -1e-10 || (w & ~allowed) != 0) return 0;
    if ((w & COLFLAG_SEMICONT) != 0 && lb > 1e-13) return 0;
    if ((w & COLFLAG_QOBJ) == 0) return 1;
    // For x >= 0 a nonnegative diagonal makes 0.5 d x^2 grow with x: with d = 2, going from 3 to 1
    // takes the term from 9 to 1. A negative diagonal would reward going up instead.
    if (pm->qobj.diag != nullptr && pm->qobj.diag[j] < 0.0) return 0;
    if (pm->qobj.count == nullptr || pm->qobj.index == nullptr) return 1;
    const int32_t beg = pm->qobj.start[j], end = beg + pm->qobj.count[j];
    double units = 0.0;
    int ok = 1;
    for (int32_t p = beg; p < end && ok; p++) {
        units += 3.0;
        // A product q x_j x_k falls along with x_j only if q >= 0 and the partner cannot be
        // negative; one term that fails settles the answer.
        if (pm->qobj.value[p] < 0.0 || pm->col_lb[pm->qobj.index[p]] < -1e-10) ok = 0;
    }
    work_counter_charge(pm->work, units);
    return ok;
}

// Fixes column j at the bound its cost prefers when no row resists that move. Returns 0 both when
// nothing was done and when the column was dealt with, 5 with infeas.col set when the cost
// improves without limit, or the error code of a failed record write.
int presolve_lp_dual_fix_col(Env *env, PresolveModel *pm, int32_t j, double inf, double opt_tol) {
    const double c = pm->col_obj[j];
    bool up, down;
    if ((pm->col_flags[j] & ~COLFLAG_KEEP) != 0) {
        // Any flag besides COLFLAG_KEEP rules out going up; going down then needs the extra test
        // on signs and quadratic terms.
        up = false;
        down = c > -COST_ZERO && presolve_q_col_decreasable(pm, j) != 0;
    } else {
        down = c > -COST_ZERO;
        // A cost within 1e-10 of 0 opens both directions, and the rows decide.
        up = c < COST_ZERO;
    }
    if (!up && !down) return 0;
    const int64_t begin = pm->arr.col_start[j];
    const int64_t end = begin + (pm->arr.col_len[j] > 0 ? pm->arr.col_len[j] : 0);
    const bool open = rows_allow(
        pm,
        [&](auto visit) {
            for (int64_t p = begin; p < end; p++) {
                const int32_t r = pm->arr.col_row[p];
                if (r >= 0 && pm->row_len[r] >= 0) visit(r, pm->arr.col_val[p]);
            }
        },
        &up, &down, 4.0);
    if (!open || (!up && !down)) return 0;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    // Up is tried first, so a column open both ways goes to its upper bound if that is finite.
    if (up) {
        if (ub < inf) return presolve_fix_col(env, pm, j, ub, inf, 1);
        if (pm->settings.precrush != 0) return 0;
        if (c < -opt_tol) {
            pm->infeas.col = j;
            return 5;
        }
        // The cost is 0 within opt_tol here and the column has no upper limit, so it can grow
        // until each of its '<' rows holds. The rows therefore restrict nothing else and leave
        // with it; the record gets the lower bound and direction 1.
        return remove_with_rows_arrays(env, pm, j, lb, 1);
    }
    if (lb > -inf) return presolve_fix_col(env, pm, j, lb, inf, 1);
    if (pm->settings.precrush != 0) return 0;
    if (c > opt_tol) {
        pm->infeas.col = j;
        return 5;
    }
    return remove_with_rows_arrays(env, pm, j, ub, 0);
}

int presolve_dual_fix_col(Env *env, PresolveModel *pm, int32_t j, double inf, double opt_tol) {
    const double c = pm->col_obj[j];
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const uint32_t w = pm->col_flags[j];

    // An empty column that nothing pushes sits at 0 in the main presolve.
    constexpr uint32_t empty_ok = COLFLAG_SOS1 | COLFLAG_SOS2 | COLFLAG_QOBJ | COLFLAG_KEEP;
    if (pm->load.mip_presolve != 0 && pm->col_len[j] == 0 && std::fabs(c) <= COST_ZERO &&
        lb <= 0.0 && 0.0 <= ub && (w & ~empty_ok) == 0) {
        // Zero is the best value only if the diagonal is not negative and no product with a
        // partner is left, since such a product could favour another value.
        const bool q_ok = (w & COLFLAG_QOBJ) == 0 ||
                          ((pm->qobj.diag == nullptr || pm->qobj.diag[j] >= 0.0) &&
                           (pm->qobj.count == nullptr || pm->qobj.count[j] == 0));
        if (q_ok) return presolve_fix_col_with_q(env, pm, j, 0.0, inf, 1);
    }

    // A finite bound of magnitude 1e8 or more is not used as a target, while an infinite one still
    // counts as open: with inf at 1e20, a lower bound of -1e9 closes down but -1e20 does not.
    bool down = c >= -COST_ZERO && (lb > -1e8 || lb <= -inf);
    bool up = c <= COST_ZERO && (ub < 1e8 || ub >= inf);
    const bool plain = w == 0 || w == COLFLAG_KEEP;
    const bool qc_col = !plain && (w & ~(QC_FLAGS | COLFLAG_KEEP)) == 0;
    const bool semicont_up = (w & ~(COLFLAG_SEMICONT | COLFLAG_KEEP)) == 0 &&
                             pm->semicont.threshold != nullptr &&
                             ub >= pm->semicont.threshold[j] - 1e-10;
    // The linear entries walked below do not settle the direction for these columns, so pass_state
    // must name it: 1 keeps down, 2 keeps up, and any other value leaves the column alone.
    if (qc_col) {
        if (pm->pass_state.dual_fix_dir == 1)
            up = false;
        else if (pm->pass_state.dual_fix_dir == 2)
            down = false;
        else
            return 0;
    } else if (!plain) {
        // Among flagged columns, only a semicontinuous one whose upper bound reaches its threshold
        // (to 1e-10) may go up.
        up = up && semicont_up;
        down = down && presolve_q_col_decreasable(pm, j) != 0;
    }
    if (!up && !down) return 0;
    const bool open = rows_allow(
        pm,
        [&](auto visit) {
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
                if (e->column >= 0 && pm->row_len[e->row] >= 0) visit(e->row, e->value);
        },
        &up, &down, 5.0);
    if (!open || (!up && !down)) return 0;

    if (up) {
        if (ub < inf) return presolve_fix_col_with_q(env, pm, j, ub, inf, 1);
        if (pm->settings.precrush != 0) return 0;
        if (c < -opt_tol) {
            pm->infeas.col = j;
            return 5;
        }
        if (qc_col) {
            // Only ever a tightening: the caller's bound below the current
            // one would widen the column.
            if (pm->pass_state.dual_fix_bound > lb) move_bound_linked(pm, j, false, pm->pass_state.dual_fix_bound, inf);
            return 0;
        }
        if (!plain) {
            const double t = pm->semicont.threshold != nullptr ? pm->semicont.threshold[j] : 0.0;
            // With no finite upper bound to fix at, the lower bound rises to the threshold: bounds
            // [0, inf) with threshold 5 become [5, inf). The column and its rows stay.
            if ((w & COLFLAG_SEMICONT) != 0 && t > 0.0 && lb < t)
                move_bound_linked(pm, j, false, t, inf);
            return 0;
        }
        return remove_with_rows_linked(env, pm, j, lb, 1);
    }
    if (lb > -inf) return presolve_fix_col_with_q(env, pm, j, lb, inf, 1);
    if (pm->settings.precrush != 0) return 0;
    if (c > opt_tol) {
        pm->infeas.col = j;
        return 5;
    }
    if (qc_col) {
        // The mirror case, again only a tightening: an upper bound of 100 drops to a
        // dual_fix_bound of 10, but a dual_fix_bound of 200 changes nothing.
        if (pm->pass_state.dual_fix_bound < ub) move_bound_linked(pm, j, true, pm->pass_state.dual_fix_bound, inf);
        return 0;
    }
    // Taking the rows out along with the column is reserved for columns with no flag but
    // COLFLAG_KEEP.
    if (!plain) return 0;
    return remove_with_rows_linked(env, pm, j, ub, 0);
}
