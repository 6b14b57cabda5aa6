// Row and column tests on the linked form of the presolve working model.
#include "presolve/kernel/row_col_tests.h"

#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/env.h"
#include "runtime/work.h"

// Looks for one row that alone forces the bound, using the stored gaps and infinite counts, which
// must be up to date for the column's rows. The walk stops at the first such row.
bool presolve_row_implies_col_bound(PresolveModel *pm, Env *env, double min_magnitude,
                                    int32_t col, int32_t side, WorkCounter *counter) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    // The upper bound is the lower bound of the negated column.
    const double sign = side == PRESOLVE_SIDE_LOWER ? 1.0 : -1.0;
    const double bound = side == PRESOLVE_SIDE_LOWER ? pm->col_lb[col] : -pm->col_ub[col];
    const double other = side == PRESOLVE_SIDE_LOWER ? pm->col_ub[col] : -pm->col_lb[col];
    // The gap contains the column's own contribution at its opposite bound, and subtracting gap /
    // a from that bound cancels it. If the opposite bound is infinite, the contribution sits in
    // the infinite count instead, so the start is 0 and exactly one infinite entry, the column's
    // own, is allowed.
    const double opposite = other < inf ? other : 0.0;
    const int32_t allowed_inf = other < inf ? 0 : 1;
    const double tol =
        env->pv.NumericFocus != 0 ? 0.01 * env->pv.FeasibilityTol : env->pv.FeasibilityTol;
    int64_t walked = 0;
    bool implied = false;
    for (const PresolveNode *node = pm->col_head[col]; node != nullptr && !implied;
         node = node->next_in_col) {
        walked++;
        // Dropped rows are skipped here as well, since presolve_drop_row_linked sets the column of
        // their nodes to -1.
        if (node->column < 0) continue;
        const double a = sign * node->value;
        // A zero coefficient bounds nothing (and would divide by zero).
        if (a == 0.0 || std::fabs(a) < min_magnitude) continue;
        const int32_t row = node->row;
        double gap;
        int32_t num_inf;
        if (a > 0.0) {
            // Only an equality row bounds the column from below through a
            // positive entry: through its largest activity.
            if (pm->row_sense[row] != '=') continue;
            gap = pm->row_max_gap[row];
            num_inf = pm->row_max_inf[row];
        } else {
            gap = pm->row_min_gap[row];
            num_inf = pm->row_min_inf[row];
        }
        // For -2x + y <= -4 with x in [0, 10] and y >= 0, the smallest gap is -20 + 4 = -16 and 10
        // - (-16 / -2) = 2, so the lower bound 0 is implied. With x unbounded above, the gap is 4,
        // the count 1, and 0 - 4 / -2 gives 2 again.
        implied = num_inf == allowed_inf && bound - tol <= opposite - gap / a;
    }
    if (counter != nullptr) work_counter_charge(counter, 8.0 * double(walked));
    return implied;
}

void presolve_row_coef_stats(PresolveModel *pm, double scale_limit, int32_t row,
                             double *largest_factor, double *smallest_factor,
                             double *largest_magnitude, double *smallest_magnitude,
                             double *common_divisor, int32_t *marked_count) {
    // A row without live entries keeps these values: largest magnitude 0, smallest 1e101, both
    // factors 1.
    double max_mag = 0.0, min_mag = 1e101;
    double min_factor = 1.0, max_factor = 1.0;
    int32_t marked = 0;
    bool integral = true;
    bool in_range = true;
    int64_t walked = 0;
    int32_t live = 0;
    for (const PresolveNode *node = pm->row_head[row]; node != nullptr; node = node->next_in_row) {
        walked++;
        const int32_t j = node->column;
        if (j < 0) continue;
        live++;
        const double mag = std::fabs(node->value);
        if (mag > max_mag) max_mag = mag;
        if (mag < min_mag) min_mag = mag;
        const double lo = pm->col_subst_min_factor[j];
        if (lo < min_factor) {
            // One column beyond the limit settles the result, so the walk ends early and the
            // magnitudes then cover only the entries seen so far.
            if (lo < 1.0 / scale_limit) {
                in_range = false;
                break;
            }
            min_factor = lo;
        }
        const double hi = pm->col_subst_max_factor[j];
        if (hi > max_factor) {
            if (hi > scale_limit) {
                in_range = false;
                break;
            }
            max_factor = hi;
        }
        if (pm->col_flags[j] & (COLFLAG_QC_QUAD | COLFLAG_QC_LIN)) marked++;
        // Without a type array every column is taken as continuous, which rules out a divisor.
        if (pm->col_type == nullptr || pm->col_type[j] == 'C') integral = false;
    }
    if (pm->work != nullptr) work_counter_charge(pm->work, 4.0 * double(walked));
    largest_magnitude[row] = max_mag;
    smallest_magnitude[row] = min_mag;
    if (!in_range) {
        // Both factors are put outside the permitted range: a limit of 1000 gives 2000 and 0.0005.
        largest_factor[row] = 2.0 * scale_limit;
        smallest_factor[row] = 0.5 / scale_limit;
        if (common_divisor != nullptr) common_divisor[row] = -1.0;
        if (marked_count != nullptr) marked_count[row] = 1;
        return;
    }
    largest_factor[row] = max_factor;
    smallest_factor[row] = min_factor;
    if (marked_count != nullptr) marked_count[row] = marked;
    if (common_divisor == nullptr) return;
    // The smallest magnitude divides the row when the right-hand side and
    // every coefficient are integral multiples of it; a row over a
    // continuous column, or without entries, has no divisor.
    double divisor = -1.0;
    // Only the smallest magnitude is tried: 4x + 8y = 12 yields 4, but 4x + 6y = 8 yields -1
    // although 2 divides it. A stored zero makes min_mag 0 and is excluded before the divisions.
    if (integral && live > 0 && min_mag > 0.0) {
        // Accepts values within about 1e-10 of an integer on either side; adding 1e-10 before the
        // floor lets one just below 3 round to 3.
        auto integer = [](double v) { return v - std::floor(v + 1e-10) <= 1e-10; };
        bool divides = integer(pm->row_rhs[row] / min_mag);
        int64_t tested = 0;
        for (const PresolveNode *node = pm->row_head[row]; node != nullptr && divides;
             node = node->next_in_row) {
            tested++;
            if (node->column >= 0) divides = integer(node->value / min_mag);
        }
        if (pm->work != nullptr) work_counter_charge(pm->work, 3.0 * double(tested));
        if (divides) divisor = min_mag;
    }
    common_divisor[row] = divisor;
}

void presolve_drop_row_linked(PresolveModel *pm, int32_t row) {
    // A second call must not reach the loop's bookkeeping again, or rows_removed would count the
    // row twice.
    if (pm->row_len[row] < 0) return;
    int64_t walked = 0;
    for (PresolveNode *node = pm->row_head[row]; node != nullptr; node = node->next_in_row) {
        walked++;
        const int32_t j = node->column;
        if (j < 0) continue;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
        pm->col_len[j]--;
        // The node stays linked in both lists and is only flagged, so the walk can go on through
        // next_in_row and walkers of the column must test for a negative index.
        node->column = -1;
    }
    // The mark is -1 rather than 0, because 0 is the length of a live but empty row.
    pm->row_len[row] = -1;
    pm->counts.rows_removed++;
    if (pm->work != nullptr) work_counter_charge(pm->work, 7.0 * double(walked));
}

// An infinite bound is answered without walking the column or charging the counter. The tolerance
// doubles as the smallest coefficient magnitude accepted, since dividing by a tiny one would
// magnify errors in the gap.
int presolve_col_lb_free(PresolveModel *pm, Env *env, int32_t j, WorkCounter *counter) {
    if (pm->col_lb[j] <= -env->pv.KEST_PAR_INFBOUND) return 1;
    return presolve_row_implies_col_bound(pm, env, env->pv.FeasibilityTol, j, PRESOLVE_SIDE_LOWER,
                                          counter)
               ? 1
               : 0;
}

// For 2x + y <= 6 with x in [0, 5] and y >= 0, the negated column has a = -2, bound -5 and
// opposite 0. The gap -6 gives 0 - (-6 / -2) = -3, which is at least -5: the row keeps x <= 3, so
// the result is 1.
int presolve_col_ub_free(PresolveModel *pm, Env *env, int32_t j, WorkCounter *counter) {
    if (pm->col_ub[j] >= env->pv.KEST_PAR_INFBOUND) return 1;
    return presolve_row_implies_col_bound(pm, env, env->pv.FeasibilityTol, j, PRESOLVE_SIDE_UPPER,
                                          counter)
               ? 1
               : 0;
}
