// Row tests that separators share before they add a cut.
#include "mip/cutpool/cut_row_utils.h"

#include <algorithm>
#include <cmath>

int row_violation_test(int32_t n, const int32_t *ind, const double *val, char sense, double rhs,
                       const double *ub, const double *lb, const double *point, double b,
                       double c) {
    double activity = 0.0;
    for (int32_t k = 0; k < n; k++) activity += val[k] * point[ind[k]];
    const double violation = sense == '=' ? std::fabs(activity - rhs) : activity - rhs;
    // Entries whose column lies outside its bounds on the side that raises
    // the activity: part of the violation may be theirs alone.
    int32_t outside = 0;
    double largest = 0.0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = ind[k];
        const double a = val[k];
        const bool out = (a > 0.0 && point[j] > ub[j] + 1e-6) || (a < 0.0 && point[j] < lb[j] - 1e-6);
        if (!out) continue;
        outside++;
        largest = std::max(largest, std::fabs(a));
    }
    return b * largest <= violation && c * largest * double(outside) <= violation ? 1 : 0;
}
