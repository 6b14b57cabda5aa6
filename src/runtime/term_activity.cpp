// Minima of single terms over boxes.  A product c x_i x_j is linear in each
// factor, so over a box its infimum is taken at a corner; a corner with an
// infinite coordinate counts only where the other factor is 0 there (the
// term is 0 along that edge), and the term is unbounded below exactly when
// an infinite edge runs downhill.
#include "runtime/term_activity.h"

#include <algorithm>
#include <cmath>

#include "runtime/work.h"

double term_min_activity(int32_t j, double c, const double *lb, const double *ub,
                         double infinity) {
    if (c > 0.0) return lb[j] <= -infinity ? TERM_UNBOUNDED : c * lb[j];
    if (c < 0.0) return ub[j] >= infinity ? TERM_UNBOUNDED : c * ub[j];
    return 0.0;
}

double square_min_activity(int32_t j, double c, const double *lb, const double *ub,
                           double infinity) {
    const double l = lb[j], u = ub[j];
    if (c > 0.0) {
        if (l <= 0.0 && u >= 0.0) return 0.0;
        return l > 0.0 ? c * l * l : c * u * u;
    }
    if (c < 0.0) {
        if (l <= -infinity || u >= infinity) return TERM_UNBOUNDED;
        return c * std::max(l * l, u * u);
    }
    return 0.0;
}

double bilinear_min_activity(int32_t i, int32_t j, double c, const double *lb, const double *ub,
                             double infinity) {
    if (i == j) return square_min_activity(j, c, lb, ub, infinity);
    if (c == 0.0) return 0.0;
    const double li = lb[i], ui = ub[i], lj = lb[j], uj = ub[j];
    const bool li_inf = li <= -infinity, ui_inf = ui >= infinity;
    const bool lj_inf = lj <= -infinity, uj_inf = uj >= infinity;
    // Some value of one factor gives the other a negative (positive)
    // slope c x.
    auto has_negative_slope = [&](double l, double u) { return c > 0.0 ? l < 0.0 : u > 0.0; };
    auto has_positive_slope = [&](double l, double u) { return c > 0.0 ? u > 0.0 : l < 0.0; };
    if ((uj_inf && has_negative_slope(li, ui)) || (lj_inf && has_positive_slope(li, ui)) ||
        (ui_inf && has_negative_slope(lj, uj)) || (li_inf && has_positive_slope(lj, uj)))
        return TERM_UNBOUNDED;

    double best = 0.0;
    bool any = false;
    const double xi[2] = {li, ui}, xj[2] = {lj, uj};
    const bool xi_inf[2] = {li_inf, ui_inf}, xj_inf[2] = {lj_inf, uj_inf};
    for (int a = 0; a < 2; a++) {
        for (int b = 0; b < 2; b++) {
            double v;
            if (xi_inf[a] || xj_inf[b]) {
                const bool other_zero = (xi_inf[a] && !xj_inf[b] && xj[b] == 0.0) ||
                                        (xj_inf[b] && !xi_inf[a] && xi[a] == 0.0);
                if (!other_zero) continue;
                v = 0.0;
            } else {
                v = c * xi[a] * xj[b];
            }
            if (!any || v < best) best = v;
            any = true;
        }
    }
    return any ? best : 0.0;
}

namespace {

// a + b rounded toward -infinity (one unit down when the sum is inexact).
double add_down(double a, double b) {
    const double s = a + b;
    const double big = std::fabs(a) > std::fabs(b) ? a : b;
    const double small = big == a ? b : a;
    const double err = small - (s - big);  // exact error of the sum
    return err < 0.0 ? std::nextafter(s, -HUGE_VAL) : s;
}

}  // namespace

double qrow_min_activity(int32_t qcount, const int32_t *rows, const int32_t *cols,
                         const double *vals, int32_t lcount, const int32_t *lin_ind,
                         const double *lin_val, const double *lb, const double *ub, double scale,
                         WorkCounter *counter) {
    constexpr double inf = 1e30;
    work_counter_charge(counter, 7.0 * std::max(qcount, 0) + 3.0 * std::max(lcount, 0));
    double sum = 0.0;
    for (int32_t k = 0; k < qcount; k++) {
        const double v = bilinear_min_activity(rows[k], cols[k], scale * vals[k], lb, ub, inf);
        if (v <= -1e20) return TERM_UNBOUNDED;
        sum = add_down(sum, v);
    }
    for (int32_t k = 0; k < lcount; k++) {
        const double v = term_min_activity(lin_ind[k], scale * lin_val[k], lb, ub, inf);
        if (v <= -1e20) return TERM_UNBOUNDED;
        sum = add_down(sum, v);
    }
    return sum;
}

double qrow_min_activity_partial(int32_t qcount, const int32_t *rows, const int32_t *cols,
                                 const double *vals, int32_t lcount, const int32_t *lin_ind,
                                 const double *lin_val, const double *lb, const double *ub,
                                 double scale, double infinity, int32_t *unbounded_count,
                                 WorkCounter *counter) {
    work_counter_charge(counter, 7.0 * std::max(qcount, 0) + 3.0 * std::max(lcount, 0));
    double sum = 0.0;
    int32_t unbounded = 0;
    for (int32_t k = 0; k < qcount; k++) {
        const double v =
            bilinear_min_activity(rows[k], cols[k], scale * vals[k], lb, ub, infinity);
        if (v <= -1e20) unbounded++;
        else sum = add_down(sum, v);
    }
    for (int32_t k = 0; k < lcount; k++) {
        const double v = term_min_activity(lin_ind[k], scale * lin_val[k], lb, ub, infinity);
        if (v == TERM_UNBOUNDED) unbounded++;
        else sum = add_down(sum, v);
    }
    *unbounded_count = unbounded;
    return sum;
}
