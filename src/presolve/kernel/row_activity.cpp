// Row activity bounds of the presolve working model in both matrix forms:
// computing them, keeping them right through bound changes, and the
// redundancy test of a row.
#include "presolve/kernel/row_activity.h"

#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// One relative step of the double format.
constexpr double ULP_STEP = 0x1p-52;

// Whether x + y was computed exactly: with the larger-magnitude operand a
// and the other b, the rounded sum s is exact when s - a equals b.
bool sum_exact(double s, double x, double y) {
    // The order by magnitude is what makes the test valid. For 1 + 2^-60 the sum rounds to 1, and
    // 1 - 1 = 0 differs from 2^-60, so the loss is seen. With the operands swapped, 1 - 2^-60
    // would round back to 1 and the sum would pass as exact.
    const bool x_larger = std::fabs(x) >= std::fabs(y);
    const double a = x_larger ? x : y, b = x_larger ? y : x;
    return s - a == b;
}

// Adds one contribution to a sum, or counts it as infinite when its bound
// is infinite or the product overflows.
void add_contribution(bool bound_infinite, double a, double bound, bool upwards, double *sum,
                      int32_t *inf_count) {
    // Infinite contributions are counted apart so that the sum stays finite. A reader can then
    // still use the finite part when exactly one contribution is infinite, as
    // presolve_row_implies_col_bound does.
    if (bound_infinite) {
        (*inf_count)++;
        return;
    }
    // Two finite factors can still overflow, for instance 1e300 * 1e10, hence the second test on
    // the product.
    const double p = a * bound;
    if (!std::isfinite(p)) {
        (*inf_count)++;
        return;
    }
    *sum = upwards ? presolve_sum_up(*sum, p) : presolve_sum_down(*sum, p);
}

}  // namespace

// The factor depends on the sign of the sum: a positive one grows when multiplied by more than 1,
// a negative one rises when its magnitude shrinks. So 1 + 2^-60 gives 1 + 2^-52, while 1 + 2 is
// exact and stays 3.
double presolve_sum_up(double x, double y) {
    const double s = x + y;
    if (sum_exact(s, x, y)) return s;
    return s > 0 ? s * (1.0 + ULP_STEP) : s * (1.0 - ULP_STEP);
}

// Mirror of presolve_sum_up with the two factors exchanged: 1 + 2^-60 gives 1 - 2^-52 here, just
// below the true sum.
double presolve_sum_down(double x, double y) {
    const double s = x + y;
    if (sum_exact(s, x, y)) return s;
    return s < 0 ? s * (1.0 + ULP_STEP) : s * (1.0 - ULP_STEP);
}

// Gathers everything in locals and writes the four results at the end. It leaves the model's gaps
// alone; presolve_compute_row_activity derives them from the sums.
void presolve_row_activity_one(PresolveModel *pm, double infinity, int32_t row, int32_t *min_inf,
                               double *min_sum, int32_t *max_inf, double *max_sum,
                               WorkCounter *work) {
    int32_t lo_inf = 0, hi_inf = 0;
    double lo = 0.0, hi = 0.0;
    int64_t walked = 0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        walked++;
        const int32_t j = e->column;
        const double a = e->value;
        // A zero coefficient contributes nothing, whatever the bounds.
        if (j < 0 || a == 0.0) continue;
        // The column index is used only after the check above, since a deleted node carries a
        // negative one.
        const double l = pm->col_lb[j], u = pm->col_ub[j];
        const bool l_inf = l <= -infinity, u_inf = u >= infinity;
        // A positive coefficient reaches its largest contribution at the upper bound, a negative
        // one at the lower bound. With x in [1, 3], 2x adds 6 to hi and 2 to lo, whereas -2x adds
        // -2 to hi and -6 to lo.
        if (a > 0) {
            add_contribution(u_inf, a, u, true, &hi, &hi_inf);
            add_contribution(l_inf, a, l, false, &lo, &lo_inf);
        } else {
            add_contribution(l_inf, a, l, true, &hi, &hi_inf);
            add_contribution(u_inf, a, u, false, &lo, &lo_inf);
        }
    }
    // Deleted nodes are charged too, because the walk has to step over them.
    work_counter_charge(work, 7.0 * double(walked));
    *min_inf = lo_inf;
    *min_sum = lo;
    *max_inf = hi_inf;
    *max_sum = hi;
}

void presolve_compute_row_activity(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows) {
    const double infinity = env->pv.KEST_PAR_INFBOUND;
    // With rows null, n is ignored and the loop index itself is the row.
    const int32_t count = rows == nullptr ? pm->num_rows : n;
    int64_t processed = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t r = rows == nullptr ? k : rows[k];
        // A negative length marks a removed row; its old activity data stay as they are.
        if (pm->row_len[r] < 0) continue;
        processed++;
        double lo = 0.0, hi = 0.0;
        presolve_row_activity_one(pm, infinity, r, &pm->row_min_inf[r], &lo, &pm->row_max_inf[r],
                                  &hi, pm->work);
        const double b = pm->row_rhs[r];
        // Subtracting the right-hand side rounds outwards as well, so both gaps remain valid
        // bounds. For hi = 6 and b = 10 the largest gap is -4.
        double max_gap = presolve_sum_up(hi, -b);
        double min_gap = presolve_sum_down(lo, -b);
        // A bound that misses the right-hand side only by rounding noise
        // meets it.
        const double noise = std::fabs(b) * 1e-13;
        // Both snaps loosen the gap: the smallest moves down to 0, the largest up to 0. For b =
        // 1000 the noise is 1e-10, so a min_gap of 5e-11 becomes 0 and no longer looks like a
        // violation. With b = 0 nothing is snapped.
        if (min_gap > 0.0 && min_gap < noise) min_gap = 0.0;
        if (max_gap < 0.0 && max_gap > -noise) max_gap = 0.0;
        pm->row_max_gap[r] = max_gap;
        pm->row_min_gap[r] = min_gap;
    }
    work_counter_charge(pm->work, 8.0 * double(processed));
}

void presolve_refresh_row_activity(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const int32_t count = rows == nullptr ? pm->num_rows : n;
    double units = 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t r = rows == nullptr ? k : rows[k];
        if (pm->row_len[r] < 0) continue;
        // Both gaps start at minus the right-hand side and the counts at zero, so the
        // contributions can be moved in one by one without a final subtraction. All four must be
        // reset before the loop, which only adds to them.
        pm->row_max_gap[r] = -pm->row_rhs[r];
        pm->row_min_gap[r] = -pm->row_rhs[r];
        pm->row_max_inf[r] = 0;
        pm->row_min_inf[r] = 0;
        const int64_t begin = pm->arr.row_start[r];
        // A negative length is read as an empty range.
        const int64_t end = begin + (pm->arr.row_len[r] > 0 ? pm->arr.row_len[r] : 0);
        for (int64_t p = begin; p < end; p++) {
            const int32_t j = pm->arr.row_col[p];
            if (j < 0 || pm->col_len[j] < 0) continue;
            presolve_activity_move_col(pm, r, pm->arr.row_val[p], pm->col_lb[j], pm->col_ub[j],
                                       inf, +1);
        }
        units += 6.0 * double(end - begin);
    }
    work_counter_charge(pm->work, units);
}

void presolve_activity_move_bound(PresolveModel *pm, int32_t row, double a, double bound,
                                  bool upper, double inf, int sign) {
    if (a == 0.0) return;
    // The two conditions agree when the bound belongs to the largest activity: an upper bound with
    // a > 0, or a lower bound with a < 0. For a = -2 and a lower bound, false == false sends the
    // product to the maximum.
    const bool to_max = upper == (a > 0);
    const bool infinite = upper ? bound >= inf : bound <= -inf;
    double *gap = to_max ? &pm->row_max_gap[row] : &pm->row_min_gap[row];
    int32_t *inf_count = to_max ? &pm->row_max_inf[row] : &pm->row_min_inf[row];
    const double p = a * bound;
    // The same test decides on the way in and on the way out. A removal must therefore pass the
    // coefficient, bound and inf of the addition, or it would lower a count that was never raised,
    // or leave one standing.
    if (infinite || !std::isfinite(p)) {
        *inf_count += sign;
        return;
    }
    // A removal adds the negated product but keeps the rounding direction. A largest gap of 2^-60
    // becomes 1 + 2^-52 when 1 goes in and 2^-52 when it comes out again: wider, yet still an
    // upper bound.
    const double d = sign > 0 ? p : -p;
    *gap = to_max ? presolve_sum_up(*gap, d) : presolve_sum_down(*gap, d);
}

void presolve_activity_move_col(PresolveModel *pm, int32_t row, double a, double lb, double ub,
                                double inf, int sign) {
    presolve_activity_move_bound(pm, row, a, ub, true, inf, sign);
    presolve_activity_move_bound(pm, row, a, lb, false, inf, sign);
}

void presolve_entry_activity_add(PresolveModel *pm, Env *env, const PresolveNode *entry) {
    const int32_t j = entry->column;
    if (j < 0 || entry->value == 0.0) return;
    // The column's bounds are read at the time of the call, so a later removal cancels this only
    // while the entry's value and those bounds are unchanged.
    presolve_activity_move_col(pm, entry->row, entry->value, pm->col_lb[j], pm->col_ub[j],
                               env->pv.KEST_PAR_INFBOUND, +1);
}

void presolve_entry_activity_remove(PresolveModel *pm, Env *env, const PresolveNode *entry) {
    const int32_t j = entry->column;
    if (j < 0 || entry->value == 0.0) return;
    presolve_activity_move_col(pm, entry->row, entry->value, pm->col_lb[j], pm->col_ub[j],
                               env->pv.KEST_PAR_INFBOUND, -1);
}

namespace {

// A bound counts as changed unless old and new compare equal (so NaN is a
// change).
bool bound_changed(double old_value, double new_value) { return !(old_value == new_value); }

// The bound change of one entry (row, a) in the order old upper out, old
// lower out, new upper in, new lower in.
void update_entry(PresolveModel *pm, int32_t row, double a, double lo, double uo, double ln,
                  double un, bool lower_changed, bool upper_changed, double inf) {
    // An unchanged side is skipped, which also spares its gap two needless outward roundings. With
    // a = 2 and the upper bound going from 5 to 4, the largest gap loses 10 and gains 8. From
    // infinite to 4, the infinite count drops by one and the gap gains 8.
    if (upper_changed) presolve_activity_move_bound(pm, row, a, uo, true, inf, -1);
    if (lower_changed) presolve_activity_move_bound(pm, row, a, lo, false, inf, -1);
    if (upper_changed) presolve_activity_move_bound(pm, row, a, un, true, inf, +1);
    if (lower_changed) presolve_activity_move_bound(pm, row, a, ln, false, inf, +1);
}

}  // namespace

void presolve_update_row_activity(PresolveModel *pm, int32_t column, double old_lb,
                                  double old_ub, double new_lb, double new_ub, double inf) {
    const bool lower_changed = bound_changed(old_lb, new_lb);
    const bool upper_changed = bound_changed(old_ub, new_ub);
    if (!lower_changed && !upper_changed) return;
    const int64_t begin = pm->arr.col_start[column];
    const int64_t end = begin + (pm->arr.col_len[column] > 0 ? pm->arr.col_len[column] : 0);
    for (int64_t p = begin; p < end; p++) {
        const int32_t r = pm->arr.col_row[p];
        // Removed rows are passed over, but the charge below still covers the whole stored range.
        if (r < 0 || pm->row_len[r] < 0) continue;
        update_entry(pm, r, pm->arr.col_val[p], old_lb, old_ub, new_lb, new_ub, lower_changed,
                     upper_changed, inf);
    }
    work_counter_charge(pm->work, 7.0 * double(end - begin));
}

void presolve_update_activity_linked(PresolveModel *pm, int32_t column, double old_lb,
                                     double old_ub, double new_lb, double new_ub, double inf) {
    const bool lower_changed = bound_changed(old_lb, new_lb);
    const bool upper_changed = bound_changed(old_ub, new_ub);
    if (!lower_changed && !upper_changed) return;
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        // Charged before the skip, so deleted nodes and nodes of removed rows count as work.
        units += 6.0;
        // Removed rows keep no activity data worth updating.
        if (e->column < 0 || pm->row_len[e->row] < 0) continue;
        update_entry(pm, e->row, e->value, old_lb, old_ub, new_lb, new_ub, lower_changed,
                     upper_changed, inf);
    }
    work_counter_charge(pm->work, units);
}

bool presolve_row_redundant(Env *env, const PresolveModel *pm, int32_t row) {
    const double tol = env->pv.FeasibilityTol;
    // The negated comparison makes a NaN gap count as not redundant. The test is strict: a gap
    // equal to the tolerance keeps the row.
    if (pm->row_max_inf[row] != 0 || !(pm->row_max_gap[row] < tol)) return false;
    if (pm->row_sense[row] != '=') return true;
    // An equality can also be violated from below, so its smallest activity has to be finite and
    // within the tolerance of the right-hand side too.
    return pm->row_min_inf[row] == 0 && pm->row_min_gap[row] > -tol;
}
