// Fixing a column of the presolve working model at a value, in the array
// and the linked form.
#include "presolve/kernel/column_fixing.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Flags a removed column may carry: the objective terms the fixing takes
// along.
constexpr uint32_t REMOVABLE_FLAGS = COLFLAG_QOBJ | COLFLAG_PWL;
// A slope at or beyond this is a vertical piece.
constexpr double PWL_VERTICAL = 1e30;
// Distance within which x sits on a breakpoint or a vertical piece's foot.
constexpr double PWL_ON_POINT = 1e-6;

bool removable(const PresolveModel *pm, int32_t j, int remove) {
    return remove != 0 && (pm->col_flags[j] & ~REMOVABLE_FLAGS) == 0;
}

bool has_pwl(const PresolveModel *pm, int32_t j) {
    return (pm->col_flags[j] & COLFLAG_PWL) != 0 && pm->pwl.count != nullptr &&
           pm->pwl.count[j] > 0;
}

// The piece of column j's function that holds x: the first whose right end
// lies beyond x (x on a breakpoint takes the piece to its right), else the
// last.
int32_t pwl_piece_at(PresolveModel *pm, int32_t j, double x) {
    const int32_t first = pm->pwl.start[j], last = first + pm->pwl.count[j] - 1;
    int32_t p = first;
    while (p < last && !(x < pm->pwl.break_at[p])) p++;
    work_counter_charge(pm->work, double(p - first + 1) + 3.0);
    return p;
}

// The value of piece p at x; a vertical piece has its value only at its
// foot (left end), PWL_VERTICAL elsewhere.
double piece_value(const PresolveModel *pm, int32_t j, int32_t p, double x) {
    if (pm->pwl.slope[p] >= PWL_VERTICAL) {
        const double left = p == pm->pwl.start[j] ? pm->col_lb[j] : pm->pwl.break_at[p - 1];
        return std::fabs(x - left) <= PWL_ON_POINT ? pm->pwl.intercept[p] : PWL_VERTICAL;
    }
    return pm->pwl.slope[p] * x + pm->pwl.intercept[p];
}

// The function's value at x for the main presolve: the piece holding x,
// or the smaller of two adjacent pieces when x sits on their breakpoint.
double pwl_value_at(PresolveModel *pm, int32_t j, double x) {
    const int32_t first = pm->pwl.start[j], last = first + pm->pwl.count[j] - 1;
    const int32_t p = pwl_piece_at(pm, j, x);
    double v = piece_value(pm, j, p, x);
    if (p > first && std::fabs(x - pm->pwl.break_at[p - 1]) <= PWL_ON_POINT &&
        pm->pwl.slope[p - 1] < PWL_VERTICAL)
        v = std::min(v, pm->pwl.slope[p - 1] * x + pm->pwl.intercept[p - 1]);
    if (p < last && std::fabs(x - pm->pwl.break_at[p]) < PWL_ON_POINT) {
        const double next = pm->pwl.slope[p + 1] >= PWL_VERTICAL
                                ? pm->pwl.intercept[p + 1]
                                : pm->pwl.slope[p + 1] * x + pm->pwl.intercept[p + 1];
        v = std::min(v, next);
    }
    return v;
}

// The column's objective parts that a failed record write must restore.
struct ObjectiveState {
    double obj, constant;
    int32_t pwl_count, num_pwl_cols;
    uint32_t flags;
};

ObjectiveState save_objective(const PresolveModel *pm, int32_t j) {
    return {pm->col_obj[j], pm->obj_constant, pm->pwl.count != nullptr ? pm->pwl.count[j] : 0,
            pm->pwl.num_cols, pm->col_flags[j]};
}

void restore_objective(PresolveModel *pm, int32_t j, const ObjectiveState &s) {
    pm->col_obj[j] = s.obj;
    pm->obj_constant = s.constant;
    if (pm->pwl.count != nullptr) pm->pwl.count[j] = s.pwl_count;
    pm->pwl.num_cols = s.num_pwl_cols;
    pm->col_flags[j] = s.flags;
}

void drop_pwl(PresolveModel *pm, int32_t j) {
    pm->pwl.count[j] = 0;
    pm->pwl.num_cols--;
    pm->col_flags[j] &= ~COLFLAG_PWL;
}

// Replaces the piecewise-linear objective by the piece holding x: its
// slope joins the cost (which the objective step then moves into the
// constant at x), its intercept goes into the constant.
void linearize_pwl_at(PresolveModel *pm, int32_t j, double x) {
    const int32_t p = pwl_piece_at(pm, j, x);
    pm->col_obj[j] += pm->pwl.slope[p];
    pm->obj_constant += pm->pwl.intercept[p];
    drop_pwl(pm, j);
}

// Writes the fixing records of a removed column (quadratic terms first),
// taking the first back off the list when the second cannot be written.
int write_fix_records(Env *env, PresolveModel *pm, int32_t j, double x, bool arrays) {
    ReductionRecord *const before = pm->reductions.records;
    const int32_t removed_before = pm->counts.cols_removed;
    KSM_TRY(reduction_log_fix_col_q(env, pm, j, x));
    const int rc = arrays ? reduction_log_fix_col_arrays(env, pm, j, x)
                          : reduction_log_fix_col(env, pm, j, x);
    if (rc != 0) {
        pm->reductions.records = before;
        pm->counts.cols_removed = removed_before;
    }
    return rc;
}

// Removes the entry of `column` from partner i's off-diagonal list, keeping
// the order of the others; the partner loses COLFLAG_QOBJ when no
// quadratic term is left.
void drop_q_entry(PresolveModel *pm, int32_t i, int32_t column) {
    const int32_t beg = pm->qobj.start[i];
    const int32_t end = beg + pm->qobj.count[i];
    int32_t out = beg;
    for (int32_t p = beg; p < end; p++) {
        if (pm->qobj.index[p] == column) continue;
        pm->qobj.index[out] = pm->qobj.index[p];
        pm->qobj.value[out] = pm->qobj.value[p];
        out++;
    }
    work_counter_charge(pm->work, 2.0 * double(end - beg));
    pm->qobj.count[i] = out - beg;
    if (pm->qobj.count[i] == 0 && (pm->qobj.diag == nullptr || pm->qobj.diag[i] == 0.0))
        pm->col_flags[i] &= ~COLFLAG_QOBJ;
}

// Moves the column's cost and quadratic terms at x into the objective
// constant and its partners' costs.
void fold_objective(PresolveModel *pm, int32_t j, double x) {
    pm->obj_constant += pm->col_obj[j] * x;
    pm->col_obj[j] = 0.0;
    if (pm->qobj.diag != nullptr && pm->qobj.diag[j] != 0.0) {
        pm->obj_constant += 0.5 * x * x * pm->qobj.diag[j];
        pm->qobj.diag[j] = 0.0;
    }
    if (pm->qobj.count != nullptr && pm->qobj.index != nullptr) {
        const int32_t beg = pm->qobj.start[j], end = beg + pm->qobj.count[j];
        for (int32_t p = beg; p < end; p++) {
            const int32_t k = pm->qobj.index[p];
            if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, k);
            pm->col_obj[k] += pm->qobj.value[p] * x;
            drop_q_entry(pm, k, j);
        }
        pm->qobj.count[j] = 0;
    }
    pm->col_flags[j] &= ~COLFLAG_QOBJ;
}

// The activity data of row r once the column (coefficient a, bounds lb and
// ub) is fixed at x and its entry a x has moved into the right-hand side.
void fix_entry_activity(PresolveModel *pm, int32_t r, double a, double x, double lb, double ub,
                        double inf) {
    pm->row_rhs[r] -= a * x;
    presolve_activity_move_col(pm, r, a, lb, ub, inf, -1);
    pm->row_max_gap[r] = presolve_sum_up(pm->row_max_gap[r], a * x);
    pm->row_min_gap[r] = presolve_sum_down(pm->row_min_gap[r], a * x);
}

void mark_rows_of(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col_rows(pm->worklist, pm, j);
}

void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

}  // namespace

int presolve_fix_col(Env *env, PresolveModel *pm, int32_t j, double x, double inf, int remove) {
    const bool removed = removable(pm, j, remove);
    if (removed) {
        const ObjectiveState saved = save_objective(pm, j);
        // The piece first, so that the record carries the cost the column
        // had at x.
        if (has_pwl(pm, j)) linearize_pwl_at(pm, j, x);
        const int rc = write_fix_records(env, pm, j, x, true);
        if (rc != 0) {
            restore_objective(pm, j, saved);
            return rc;
        }
        pm->col_flags[j] = 0;
    }
    fold_objective(pm, j, x);
    mark_rows_of(pm, j);

    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const int64_t begin = pm->arr.col_start[j];
    const int64_t end = begin + (pm->arr.col_len[j] > 0 ? pm->arr.col_len[j] : 0);
    double units = 0.0;
    for (int64_t p = begin; p < end; p++) {
        const int32_t r = pm->arr.col_row[p];
        units += 10.0;
        if (r < 0 || pm->row_len[r] < 0) continue;
        pm->arr.col_row[p] = -1;
        pm->row_len[r]--;
        if (!removed) {
            // A column that stays must leave its rows' lists too; a removed
            // one is skipped by its negative length.
            const int64_t rb = pm->arr.row_start[r];
            const int64_t re = rb + (pm->arr.row_len[r] > 0 ? pm->arr.row_len[r] : 0);
            for (int64_t q = rb; q < re; q++) {
                units += 2.0;
                if (pm->arr.row_col[q] == j) pm->arr.row_col[q] = -1;
            }
        }
        fix_entry_activity(pm, r, pm->arr.col_val[p], x, lb, ub, inf);
    }
    work_counter_charge(pm->work, units);

    if (removed) {
        pm->arr.col_len[j] = -1;
        pm->col_len[j] = -2;
    } else {
        pm->arr.col_len[j] = 0;
        if (pm->col_len[j] > 0) {
            pm->col_len[j] = 0;
            mark_col(pm, j);
        }
    }
    pm->col_lb[j] = x;
    pm->col_ub[j] = x;
    return 0;
}

int presolve_fix_col_with_q(Env *env, PresolveModel *pm, int32_t j, double x, double inf,
                            int remove) {
    const bool removed = removable(pm, j, remove);
    const bool pwl = has_pwl(pm, j);
    double pwl_value = 0.0;
    if (pwl && pm->load.mip_presolve != 0) {
        pwl_value = pwl_value_at(pm, j, x);
        if (pwl_value >= PWL_VERTICAL) {
            pm->infeas.col = j;
            return 3;
        }
    }
    const ObjectiveState saved = save_objective(pm, j);
    // The piecewise-linear objective first: in the main presolve its value
    // at x goes into the constant; in the LP presolve the piece's slope
    // joins the cost, which the objective step moves into the constant.
    if (pwl) {
        if (pm->load.mip_presolve != 0) {
            pm->obj_constant += pwl_value;
            drop_pwl(pm, j);
        } else {
            linearize_pwl_at(pm, j, x);
        }
    }
    if (removed) {
        const int rc = write_fix_records(env, pm, j, x, false);
        if (rc != 0) {
            restore_objective(pm, j, saved);
            return rc;
        }
        pm->col_flags[j] = 0;
    }
    fold_objective(pm, j, x);

    if (pm->col_len[j] > 0) {
        mark_rows_of(pm, j);
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        double units = 0.0;
        for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            const int32_t r = e->row;
            e->column = -1;
            if (pm->row_len[r] < 0) continue;
            pm->row_len[r]--;
            fix_entry_activity(pm, r, e->value, x, lb, ub, inf);
            units += 7.0;
        }
        work_counter_charge(pm->work, units);
    }
    if (removed) {
        pm->col_len[j] = -2;
    } else if (pm->col_len[j] > 0) {
        pm->col_len[j] = 0;
        mark_col(pm, j);
    }
    pm->col_lb[j] = x;
    pm->col_ub[j] = x;
    return 0;
}

int presolve_fix_near_fixed_col(Env *env, PresolveModel *pm, int32_t j, double tol) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const double d = ub - lb;
    if (-d > 2.0 * tol) {
        pm->infeas.col = j;
        return 3;
    }
    if (d > 1e-13) {
        double largest = 0.0, units = 0.0;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 3.0;
            if (e->column >= 0) largest = std::max(largest, std::fabs(e->value));
        }
        work_counter_charge(pm->work, units);
        if (tol < largest * d) return 0;
    }
    const double c = pm->col_obj[j];
    double v;
    if (0.01 * tol > std::fabs(d * c))
        v = lb <= 0.0 && 0.0 <= ub ? 0.0 : 0.5 * (lb + ub);
    else
        v = c > 0.0 ? lb : ub;

    uint32_t allowed = REMOVABLE_FLAGS;
    if (pm->load.has_mip_search != 0 && lb < 0.5) allowed |= COLFLAG_SCENARIO;
    const bool removed = (pm->col_flags[j] & ~allowed) == 0;
    if (removed) {
        const ObjectiveState saved = save_objective(pm, j);
        if (has_pwl(pm, j)) linearize_pwl_at(pm, j, v);
        const int rc = write_fix_records(env, pm, j, v, false);
        if (rc != 0) {
            restore_objective(pm, j, saved);
            return rc;
        }
        pm->col_flags[j] = 0;
    }
    fold_objective(pm, j, v);

    mark_rows_of(pm, j);
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        pm->row_rhs[e->row] -= e->value * v;
        pm->row_len[e->row]--;
        e->column = -1;
        units += 6.0;
    }
    work_counter_charge(pm->work, units);
    pm->col_len[j] = pm->col_flags[j] == 0 ? -2 : 0;
    return 0;
}
