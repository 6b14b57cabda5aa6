// Ranges of norms over column bounds (genconstr_bounds.h).
#include "model/genconstr_bounds.h"

#include <algorithm>
#include <cmath>

#include "runtime/env.h"

namespace {

// Computes an enclosing interval for a norm from column bounds alone. Each routine reduces a
// column to a range of |x| or to a nonzero test, accumulates lower and upper ends separately, and
// limits the result to 1e30. They keep no state and expect lb <= ub.
constexpr double INF = 1e30;

double clamp_inf(double v) { return std::min(std::max(v, -INF), INF); }

// Bounds [-5, -2] give [2, 5], and [-3, 2] gives [0, 3] because the interval contains zero.
void magnitude_range(double l, double u, double *lo, double *hi) {
    if (l >= 0.0) {
        *lo = l;
        *hi = u;
    } else if (u <= 0.0) {
        *lo = -u;
        *hi = -l;
    } else {
        *lo = 0.0;
        *hi = std::max(-l, u);
    }
}

}  // namespace

void norm0_range(const Env *env, const double *lb, const double *ub, int32_t count,
                 const int32_t *ind, const double *w, double *lo, double *hi) {
    const double t = env->pv.IntFeasTol;
    double l = 0.0, h = 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = ind[k];
        // With tolerance 1e-5 and weight 2, bounds [1, 4] add 2 to both ends, while [0, 4] add 2
        // to the upper end only.
        const bool surely = lb[j] > t || ub[j] < -t;
        if (surely) l += w[k];
        if (surely || lb[j] < -t || ub[j] > t) h += w[k];
    }
    *lo = std::max(l, -INF);
    *hi = std::min(h, INF);
}

void norm1_range(const double *lb, const double *ub, int32_t count, const int32_t *ind,
                 const double *w, double *lo, double *hi) {
    double l = 0.0, h = 0.0;
    for (int32_t k = 0; k < count; k++) {
        double a = 0.0, b = 0.0;
        magnitude_range(lb[ind[k]], ub[ind[k]], &a, &b);
        l += w[k] * a;
        h += w[k] * b;
    }
    *lo = clamp_inf(l);
    *hi = clamp_inf(h);
}

void norm2_range(const double *lb, const double *ub, int32_t count, const int32_t *ind,
                 const double *w, double *lo, double *hi) {
    double l = 0.0, h = 0.0;
    for (int32_t k = 0; k < count; k++) {
        double a = 0.0, b = 0.0;
        magnitude_range(lb[ind[k]], ub[ind[k]], &a, &b);
        // The weight multiplies the square: weight 2 over [3, 4] adds 18 and 32.
        l += w[k] * a * a;
        h += w[k] * b * b;
    }
    *lo = clamp_inf(std::sqrt(std::max(l, 0.0)));
    *hi = h >= INF ? INF : std::sqrt(std::max(h, 0.0));
}

void norminf_range(const double *lb, const double *ub, int32_t count, const int32_t *ind,
                   double *lo, double *hi) {
    // Starting at 0 covers an empty list.
    double h = 0.0;
    for (int32_t k = 0; k < count; k++) {
        double a = 0.0, b = 0.0;
        magnitude_range(lb[ind[k]], ub[ind[k]], &a, &b);
        h = std::max(h, b);
    }
    *lo = 0.0;
    *hi = std::min(h, INF);
}
