// Stand-in for the shared row violation test until the cut row utilities
// are built; the same rule, to be removed when they land.
#include <cmath>

#include "mip/cutpool/cut_row_utils.h"

int row_violation_test(int32_t n, const int32_t *ind, const double *val, char sense, double rhs,
                       const double *ub, const double *lb, const double *point, double b,
                       double c) {
    double activity = 0.0;
    for (int32_t e = 0; e < n; e++) activity += val[e] * point[ind[e]];
    double v = activity - rhs;
    if (sense == '=') v = std::fabs(v);
    int32_t outside = 0;
    double largest = 0.0;
    for (int32_t e = 0; e < n; e++) {
        const double a = val[e];
        const double p = point[ind[e]];
        if ((a > 0.0 && p > ub[ind[e]] + 1e-6) || (a < 0.0 && p < lb[ind[e]] - 1e-6)) {
            outside++;
            largest = std::fmax(largest, std::fabs(a));
        }
    }
    return b * largest <= v && c * largest * outside <= v ? 1 : 0;
}
