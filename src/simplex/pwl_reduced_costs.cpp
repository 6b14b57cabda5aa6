// Reduced costs of the piecewise-linear primal simplex with breakpoint
// switching of nonbasic piecewise-linear columns.
#include "simplex/pwl_reduced_costs.h"

#include <cmath>

#include "model/simplex_codes.h"
#include "runtime/work.h"
#include "simplex/pwl_primal_breakpoints.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_work.h"

void pwl_reduced_costs(SimplexWork *work, const double *duals, double tol, double *dj,
                       int32_t *count, double *sum, WorkCounter *counter) {
    const int32_t n = work->lp.num_cols;
    const int32_t total = n + work->lp.num_rows;
    int32_t *status = work->basis.status;
    int32_t c = 0;
    double s = 0.0;
    for (int32_t j = 0; j < total; j++) {
        const int32_t st = status[j];
        if (st != NONBASIC_AT_LOWER && st != NONBASIC_AT_UPPER && st != NONBASIC_FREE) {
            dj[j] = 0.0;
            continue;
        }
        double d;
        if (j >= n) {
            d = -duals[j - n];
        } else {
            d = work->lp.obj[j];
            const int64_t b = work->lp.col_start[j];
            const int64_t e = b + work->lp.col_len[j];
            for (int64_t k = b; k < e; k++) d -= work->lp.values[k] * duals[work->lp.row_ind[k]];
        }
        dj[j] = d;
        if (st == NONBASIC_FREE || (st == NONBASIC_AT_LOWER && d < -tol) ||
            (st == NONBASIC_AT_UPPER && d > tol)) {
            c++;
            s += std::fabs(d);
            continue;
        }
        // On a breakpoint whose neighbouring piece is attractive the
        // column moves there; it is then dual infeasible on its new piece.
        if (j < n && pwl_primal_price_switch<double>(work, j, true, tol, &d)) {
            dj[j] = d;
            c++;
            s += std::fabs(d);
        }
    }
    work_counter_charge(counter, 3.0 * double(work->lp.nnz + total));
    *count = c;
    *sum = s;
}
