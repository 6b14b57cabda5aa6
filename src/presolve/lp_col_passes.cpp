// The column passes of the LP presolve loop on the array form.
#include "presolve/lp_col_passes.h"

#include "presolve/implied_bounds.h"
#include "presolve/presolve_model.h"
#include "runtime/work.h"

int32_t presolve_col_implied_bounds_arr(PresolveModel *pm, int32_t j, double inf, double *lower,
                                        double *upper) {
    // Starting from infinity rather than from lb and ub keeps the result to what the rows alone
    // imply.
    double lo = -inf, hi = inf;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const int64_t begin = pm->arr_col_start[j];
    // A removed column has a negative length; it scans nothing and yields -inf and inf.
    const int64_t end = begin + (pm->arr_col_len[j] > 0 ? pm->arr_col_len[j] : 0);
    for (int64_t p = begin; p < end; p++) {
        const int32_t r = pm->arr_col_row[p];
        // Slots of deleted entries and of removed rows are still in the range.
        if (r < 0 || pm->row_len[r] < 0) continue;
        presolve_row_implied_col_bounds(pm->row_max_inf, pm->row_min_inf, pm->row_max_gap,
                                        pm->row_min_gap, pm->row_sense, r, pm->arr_col_val[p],
                                        inf, lb, ub, &lo, &hi);
    }
    work_counter_charge(pm->work, 8.0 * double(end - begin));
    *lower = lo;
    *upper = hi;
    return pm->col_len[j];
}
