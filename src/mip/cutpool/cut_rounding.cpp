// Rounding steps of the cut derivation (cut_row.h): the scaled rounding of
// a row's coefficients to integers, the rounding by the divisor of all
// coefficients but one, and the subset tightening of small coefficients.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_row.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

bool cut_row_has_continuous(CutRow &c) {
    if (c.has_continuous < 0) {
        c.has_continuous = 0;
        for (int32_t k = 0; k < c.n && c.has_continuous == 0; k++)
            if (!cut_row_integral_col(c, c.ind[k])) c.has_continuous = 1;
        work_counter_charge(c.work, 2.0 * double(c.n));
    }
    return c.has_continuous == 1;
}

bool cut_row_drop_zeros(CutRow &c) {
    int32_t kept = 0;
    for (int32_t k = 0; k < c.n; k++) {
        if (std::fabs(c.val[k]) <= CUT_ROW_ZERO) continue;
        c.ind[kept] = c.ind[k];
        c.val[kept] = c.val[k];
        kept++;
    }
    work_counter_charge(c.work, 3.0 * double(c.n));
    if (kept == c.n) return false;
    c.n = kept;
    cut_row_make_stale(c);
    return true;
}

// In the form sum |a| s y <= beta (y from the minimum-activity bounds) with
// q = floor(beta), f0 = beta - q: an integral entry whose fraction f is
// below the running threshold theta is rounded down, another one up, which
// raises theta by the most that rounding it up can add (range * (1 - f)).
// While theta < 1 the rounded row sum round(|a| s) y <= q is valid (its
// left side is an integer at most q + theta); and when what rounding down
// and dropping continuous entries can lose stays within f0, every point of
// the rounded row satisfies the old one.
bool cut_row_round_scaled(CutRow &c, double s, double cont_budget) {
    if (c.n < 2 || s < 1e-4 || s > 1000.0 || cont_budget * s >= 1.0) return false;
    const double beta = (c.rhs - cut_row_min_activity(c)) * s;
    if (!(beta >= c.feastol && beta <= 1e8)) return false;
    const double q = std::floor(beta + CUT_ROW_ZERO);
    const double f0 = beta - q;
    double theta = f0, loss = 0.0;
    int32_t visited = 0;
    for (int32_t k = 0; k < c.n; k++) {
        visited++;
        const int32_t j = c.ind[k];
        const double ap = std::fabs(c.val[k]) * s;
        const double r = c.ub[j] - c.lb[j];
        double term = 0.0;
        if (!cut_row_integral_col(c, j)) {
            term = r * ap;
        } else {
            const double f = cut_row_fraction(ap);
            if (f < theta + CUT_ROW_ZERO) {
                term = r * f;
            } else {
                term = r * (1.0 - f);
                theta += term;
            }
        }
        loss += term;
        if (!(loss < 1.0)) break;
    }
    work_counter_charge(c.work, 5.0 * double(visited));
    if (!(loss < 1.0)) return false;
    if (!(theta > 0.001 && theta < 0.999 && theta - loss > -std::min(s, 1.0) * c.feastol))
        return false;
    theta = f0;
    double rhs = q;
    int32_t kept = 0;
    for (int32_t k = 0; k < c.n; k++) {
        const int32_t j = c.ind[k];
        if (!cut_row_integral_col(c, j)) continue;
        const double a = c.val[k];
        const double ap = std::fabs(a) * s;
        const double f = cut_row_fraction(ap);
        double mag = std::floor(ap + CUT_ROW_ZERO);
        if (f >= theta + CUT_ROW_ZERO) {
            mag += 1.0;
            theta += (c.ub[j] - c.lb[j]) * (1.0 - f);
        }
        if (mag <= CUT_ROW_ZERO) continue;
        const double v = a > 0.0 ? mag : -mag;
        rhs += v * cut_row_min_bound(c, v, j);
        c.ind[kept] = j;
        c.val[kept] = v;
        kept++;
    }
    work_counter_charge(c.work, 11.0 * double(c.n));
    c.n = kept;
    c.rhs = rhs;
    c.has_continuous = 0;
    cut_row_make_stale(c);
    return true;
}

// A pure integral row whose coefficients but one share a divisor g > 1 is
// tried with the scaled rounding by 1/g: the shared part rounds exactly and
// only the one other coefficient moves.
int cut_row_round_divisor(Env *env, CutRow &c, int *changed) {
    *changed = 0;
    if (c.n < 3 || c.has_continuous == 1) return 0;
    const double first = std::fabs(c.val[0]);
    bool all_equal = true;
    int32_t scanned = 0;
    for (; scanned < c.n; scanned++) {
        const int32_t j = c.ind[scanned];
        const double a = std::fabs(c.val[scanned]);
        if (!cut_row_integral_col(c, j)) {
            c.has_continuous = 1;
            break;
        }
        if (a - std::floor(a + CUT_ROW_ZERO) > CUT_ROW_ZERO || a > 2e7) break;
        if (std::fabs(a - first) > CUT_ROW_ZERO) all_equal = false;
    }
    work_counter_charge(c.work, 3.0 * double(std::min(scanned + 1, c.n)));
    if (scanned < c.n || all_equal) return 0;
    c.has_continuous = 0;
    EnvArray<double> divisors;
    KSM_TRY(divisors.reserve(env, c.n));
    KSM_TRY(gcd_excluding_each(env, c.n, c.val, divisors.data(), nullptr));
    for (int32_t k = 0; k < c.n; k++) {
        work_counter_charge(c.work, 3.0);
        if (divisors[k] > 1.0) {
            if (cut_row_round_scaled(c, 1.0 / divisors[k], 0.0)) *changed = 1;
            break;
        }
    }
    return 0;
}

double subset_min_overshoot(double x, int k, const double *values) {
    if (std::fabs(x) < 1e-6) return 0.0;
    if (x < 0.0) return -x;
    if (k == 0) return 1e100;
    const double with_first = subset_min_overshoot(x - std::fabs(values[0]), k - 1, values + 1);
    if (with_first == 0.0) return 0.0;
    return std::min(subset_min_overshoot(x, k - 1, values + 1), with_first);
}

// In the form sum |a| y >= D (y from the maximum-activity bounds), an entry
// of at least T = D - FeasibilityTol covers the row alone, and so do two
// units of a general integer entry with 2 |a| > T.  One unit of a smaller
// entry k needs the others to add D - |a_k|; when the small entries can
// only overshoot that by rho, |a_k| can lose rho (never more than |a_k|,
// and for a general integer no more than keeps two units covering D).
bool cut_row_tighten_subsets(CutRow &c) {
    if (c.has_continuous == 1 || c.n == 0) return false;
    const double maxact = cut_row_max_activity(c);
    if (!(maxact < CUT_ROW_INF_BOUND)) return false;
    const double d = maxact - c.rhs;
    const double ft = c.feastol;
    const double t = d - ft;
    double small_sum = 0.0, small_min = 1e100, small_max = 0.0;
    int32_t count = 0, scanned = 0;
    for (; scanned < c.n; scanned++) {
        const int32_t j = c.ind[scanned];
        const double mag = std::fabs(c.val[scanned]);
        if (!cut_row_integral_col(c, j)) {
            c.has_continuous = 1;
            work_counter_charge(c.work, 5.0 * double(scanned + 1));
            return false;
        }
        if (c.ub[j] - c.lb[j] != 1.0 && !(c.vtype[j] == 'I' && 2.0 * mag > t)) {
            work_counter_charge(c.work, 5.0 * double(scanned + 1));
            return false;
        }
        if (mag < t) {
            small_sum += mag;
            small_min = std::min(small_min, mag);
            small_max = std::max(small_max, mag);
            count++;
        }
    }
    work_counter_charge(c.work, 5.0 * double(c.n));
    c.has_continuous = 0;
    if (count == 0) return false;
    bool changed = false;
    if (small_sum < d - 10.0 * ft) {
        // The small entries together never make up D: the row holds only
        // through a big entry, which covers D alone.
        for (int32_t k = 0; k < c.n; k++) {
            const int32_t j = c.ind[k];
            const double a = c.val[k];
            if (a == 0.0 || c.ub[j] - c.lb[j] != 1.0 || !(std::fabs(a) < d - ft)) continue;
            if (a > 0.0)
                c.rhs -= a * c.ub[j];
            else
                c.rhs -= a * c.lb[j];
            c.val[k] = 0.0;
            changed = true;
        }
        work_counter_charge(c.work, 5.0 * double(c.n));
    } else if (count <= 10 && small_sum > d + ft && small_max > small_min + ft) {
        int32_t front = 0;
        for (int32_t k = 0; k < c.n; k++) {
            if (!(std::fabs(c.val[k]) < t)) continue;
            std::swap(c.ind[k], c.ind[front]);
            std::swap(c.val[k], c.val[front]);
            front++;
        }
        work_counter_charge(c.work, 2.0 * double(c.n));
        for (int32_t k = 0; k < count; k++) {
            std::swap(c.ind[k], c.ind[0]);
            std::swap(c.val[k], c.val[0]);
            const int32_t j = c.ind[0];
            const double a = c.val[0];
            const double mag = std::fabs(a);
            const double rho = subset_min_overshoot(d - mag, count - 1, c.val + 1);
            work_counter_charge(c.work, 4.0);
            if (!(rho > ft)) continue;
            double delta = std::min(rho, mag);
            if (c.ub[j] - c.lb[j] > 1.0) delta = std::min(delta, mag - 0.5 * d);
            if (!(delta > 0.0)) continue;
            if (a > 0.0) {
                c.val[0] = a - delta;
                c.rhs -= delta * c.ub[j];
            } else {
                c.val[0] = a + delta;
                c.rhs += delta * c.lb[j];
            }
            changed = true;
        }
    }
    if (changed) cut_row_make_stale(c);
    return changed;
}

// ---- Array forms of the steps ----

void cut_row_scaled_round(double feastol, DerivedRow *row, double s, double cont_budget,
                          int *changed, WorkCounter *work) {
    CutRow c = cut_row_make(feastol, row->len, row->ind, row->val, row->rhs, row->lb, row->ub,
                            row->vtype, work);
    *changed = cut_row_round_scaled(c, s, cont_budget) ? 1 : 0;
    row->len = c.n;
    row->rhs = c.rhs;
}

int cut_row_divisor_round(Env *env, DerivedRow *row, int *changed, WorkCounter *work) {
    CutRow c = cut_row_make(env->pv.FeasibilityTol, row->len, row->ind, row->val, row->rhs,
                            row->lb, row->ub, row->vtype, work);
    const int rc = cut_row_round_divisor(env, c, changed);
    row->len = c.n;
    row->rhs = c.rhs;
    return rc;
}

void cut_row_subset_tighten(double feastol, DerivedRow *row, int *changed, WorkCounter *work) {
    CutRow c = cut_row_make(feastol, row->len, row->ind, row->val, row->rhs, row->lb, row->ub,
                            row->vtype, work);
    *changed = cut_row_tighten_subsets(c) ? 1 : 0;
    row->rhs = c.rhs;
}
