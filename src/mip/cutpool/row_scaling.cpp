// Row scaling and small-coefficient cleaning (row_scaling.h).
#include "mip/cutpool/row_scaling.h"

#include <cmath>

#include "runtime/work.h"

namespace {

// Rewrites a sparse row in place, removing small terms against column bounds and charging the
// arithmetic to an optional counter. Normalization derives a factor and delegates to
// row_scale_and_clean.
void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

}  // namespace

int row_scale_and_clean(int32_t *cols, double *coefs, int32_t *len_inout, double *rhs_inout,
                        double factor, const double *lb, const double *ub, double threshold,
                        WorkCounter *work) {
    const int32_t n = *len_inout;
    double rhs = *rhs_inout * factor;
    *len_inout = 0;
    *rhs_inout = 0.0;
    int32_t kept = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        const double c = factor * coefs[k];
        if (std::fabs(c) < threshold) {
            // The removed term's minimum goes to the right: c = -0.001 with upper bound 5 changes
            // rhs by +0.005.
            const double bound = c > 0.0 ? lb[j] : ub[j];
            if (std::fabs(bound) >= 1e30) {
                charge(work, 2.0 * double(k + 1) + 2.0 * double(kept));
                return 0;
            }
            rhs -= c * bound;
            continue;
        }
        // kept never passes k, so compaction cannot overwrite an entry still to be read.
        cols[kept] = j;
        coefs[kept] = c;
        kept++;
    }
    charge(work, 2.0 * double(n) + 2.0 * double(kept));
    *len_inout = kept;
    *rhs_inout = rhs;
    return kept;
}

double row_normalize_and_clean(int32_t *cols, double *coefs, int32_t *len_inout,
                               double *rhs_inout, const double *lb, const double *ub,
                               double threshold, WorkCounter *work) {
    double squares = 0.0;
    for (int32_t k = 0; k < *len_inout; k++) squares += coefs[k] * coefs[k];
    charge(work, double(*len_inout));
    const double norm = std::sqrt(squares);
    // Coefficients 3 and 4 have norm 5 and get factor 0.2; norm 0.5 gives factor 1, and fmax also
    // avoids dividing by zero for an empty row.
    row_scale_and_clean(cols, coefs, len_inout, rhs_inout, 1.0 / std::fmax(1.0, norm), lb, ub,
                        threshold, work);
    return *rhs_inout;
}
