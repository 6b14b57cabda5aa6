// Cut derivation from one row (cut_derive.h): the single-row core of the
// pipeline.
//
// In what follows D is maxact - rhs, the amount by which the row can be
// violated.  An integral column's term is measured from one of its bounds:
// from the bound of its largest contribution, y = ub - x (a > 0) or
// x - lb (a < 0), the row reads  sum |a| y >= D; from the bound of its
// smallest contribution it reads  sum |a| y <= rhs - minact.  With integral
// bounds every y is a non-negative integer, which is what each rewrite
// below relies on.
#include "mip/cutpool/cut_derive.h"

#include <algorithm>
#include <cmath>

#include "runtime/env.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// An activity cache that must be recomputed.
constexpr double STALE = 1e101;
// Bounds of this magnitude are infinite (as for row_min_activity).
constexpr double INF_BOUND = 1e30;
// Coefficients and changes at most this small count as zero.
constexpr double ZERO = 1e-10;
// A bound this close to an integer counts as integral.
constexpr double INTEGRAL_BOUND_TOL = 1e-9;
constexpr int MAX_PASSES = 10;

struct CutRow {
    int32_t n;
    int32_t *ind;
    double *val;
    double rhs;
    const double *lb;
    const double *ub;
    const char *vtype;
    double feastol;
    double minact;  // STALE when it must be recomputed
    double maxact;
    int has_continuous;  // -1 unknown, 0 every entry integral, 1 a continuous entry
    WorkCounter *work;
};

bool integral_bound(double b) {
    return std::fabs(b) >= INF_BOUND || std::fabs(b - std::round(b)) <= INTEGRAL_BOUND_TOL;
}

// Integral type and integral bounds: only then is every shifted term an
// integer multiple of its coefficient.  A column of integral type with a
// fractional bound is treated as continuous.
bool integral_col(const CutRow &c, int32_t j) {
    if (c.vtype == nullptr || c.vtype[j] == 'C') return false;
    return integral_bound(c.lb[j]) && integral_bound(c.ub[j]);
}

void make_stale(CutRow &c) {
    c.minact = STALE;
    c.maxact = STALE;
}

double max_activity(CutRow &c) {
    if (c.maxact == STALE)
        c.maxact = -row_min_activity(c.n, c.ind, c.val, c.lb, c.ub, -1.0, c.work);
    return c.maxact;
}

double min_activity(CutRow &c) {
    if (c.minact == STALE)
        c.minact = row_min_activity(c.n, c.ind, c.val, c.lb, c.ub, 1.0, c.work);
    return c.minact;
}

bool redundant(CutRow &c) { return c.rhs - max_activity(c) >= -1e-13; }

// The bound at which an entry contributes its smallest term.
double min_bound(const CutRow &c, double a, int32_t j) { return a > 0.0 ? c.lb[j] : c.ub[j]; }

// Entries of fixed columns, and entries whose whole range moves the row by
// less than 0.01 FeasibilityTol over all of them, leave the row with their
// term at its smallest value moved into the right-hand side.  (A tiny
// coefficient on a column of wide range stays: dropping it without moving
// its term could cut off points the row allows.)
bool drop_fixed(CutRow &c) {
    const int32_t n0 = c.n;
    int32_t kept = 0;
    for (int32_t k = 0; k < n0; k++) {
        const int32_t j = c.ind[k];
        const double a = c.val[k];
        const double r = c.ub[j] - c.lb[j];
        if (a == 0.0) continue;
        if (r < ZERO || r * double(n0) * std::fabs(a) < 0.01 * c.feastol) {
            c.rhs -= a * min_bound(c, a, j);
            continue;
        }
        c.ind[kept] = j;
        c.val[kept] = a;
        kept++;
    }
    work_counter_charge(c.work, 4.0 * double(n0));
    if (kept == n0) return false;
    c.n = kept;
    if (c.has_continuous == 1) c.has_continuous = -1;
    make_stale(c);
    return true;
}

// Whether the row has a continuous entry, scanning when unknown.
bool has_continuous(CutRow &c) {
    if (c.has_continuous < 0) {
        c.has_continuous = 0;
        for (int32_t k = 0; k < c.n && c.has_continuous == 0; k++)
            if (!integral_col(c, c.ind[k])) c.has_continuous = 1;
        work_counter_charge(c.work, 2.0 * double(c.n));
    }
    return c.has_continuous == 1;
}

// The row is a cardinality row: integral columns, equal coefficient
// magnitudes and a right-hand side that is an integral multiple of them.
bool is_uniform(CutRow &c) {
    if (c.has_continuous == 1 || c.n == 0) return false;
    const double b = std::fabs(c.val[0]);
    int32_t scanned = 0;
    bool uniform = true;
    for (int32_t k = 0; k < c.n && uniform; k++) {
        scanned++;
        if (!integral_col(c, c.ind[k])) {
            c.has_continuous = 1;
            uniform = false;
        } else if (std::fabs(std::fabs(c.val[k]) - b) > b * c.feastol) {
            uniform = false;
        }
    }
    work_counter_charge(c.work, 2.0 * double(scanned));
    if (!uniform) return false;
    c.has_continuous = 0;
    const double q = c.rhs / b;
    return q - std::floor(q + ZERO) <= ZERO;
}

double smallest_magnitude(const CutRow &c) {
    double m = 1e100;
    for (int32_t k = 0; k < c.n; k++) m = std::min(m, std::fabs(c.val[k]));
    return c.n > 0 ? m : 0.0;
}

// Coefficient tightening against the row's maximum activity.  In the form
// sum |a| y >= D, an integral entry with |a| > D needs only D (one unit of
// y already covers D), and with every entry integral and m the smallest
// magnitude, an entry with |a| < D and |a| + m > D can shrink to
// max(D - m, D / 2): one unit of it needs another unit of some entry, two
// units cover D.  D stays the same since the right-hand side follows.
bool tighten_coefficients(CutRow &c) {
    const double d = max_activity(c) - c.rhs;
    if (d <= ZERO || (d <= 1e-4 && std::fabs(c.rhs) / d > 1e10)) return false;
    const double m = has_continuous(c) ? 0.0 : smallest_magnitude(c);
    const double ft = c.feastol;
    bool changed = false;
    for (int32_t k = 0; k < c.n; k++) {
        const int32_t j = c.ind[k];
        if (!integral_col(c, j)) continue;
        const double a = c.val[k];
        const double mag = std::fabs(a);
        double delta = 0.0;
        if (mag > d) {
            delta = mag - d;
        } else if (mag >= d - 100.0 * ft || mag + m <= d) {
            continue;
        } else {
            delta = std::min(mag + m - d, mag - 0.5 * d);
        }
        if (delta <= ZERO) continue;
        if (a > 0.0) {
            c.val[k] = a - delta;
            c.rhs -= delta * c.ub[j];
        } else {
            c.val[k] = a + delta;
            c.rhs += delta * c.lb[j];
        }
        changed = true;
    }
    work_counter_charge(c.work, 3.0 * double(c.n));
    if (changed) make_stale(c);
    return changed;
}

// A pure integral row whose coefficients share the divisor g takes the
// right-hand side down to a multiple of g.
bool round_rhs_to_divisor(CutRow &c) {
    if (c.n == 0) return false;
    double g = dbl_vector_gcd(int(c.n), c.val);
    work_counter_charge(c.work, 3.0 * double(c.n));
    if (g < 0.001) return false;
    if (g > 10000.0) {
        for (int32_t k = 0; k < c.n; k++) {
            const double v = std::fabs(c.val[k]);
            if (v - std::floor(v + ZERO) > ZERO) return false;
        }
        g = 1.0;
    }
    const double q = std::floor(c.rhs / g + 100.0 * c.feastol);
    if (!(q < c.rhs / g - c.feastol)) return false;
    c.rhs = q * g;
    make_stale(c);
    return true;
}

double fraction(double v) { return std::max(v - std::floor(v + ZERO), 0.0); }

// k-scaling of a pure integral row: in the form sum |a| y >= D, the row
// scaled by r / D (r = t + k - 1 just above the integer k - 1) with its
// coefficients rounded up says that sum ceil(|a| r / D) y >= ceil(r) = c.
// It is taken for the first k in 2 .. 10 where no rounded coefficient
// exceeds its scaled value by more than the factor c / r (so the new row
// still implies the old one) and some rounded coefficient is smaller.
bool k_scaling(CutRow &c) {
    if (c.n < 2) return false;
    for (int32_t k = 0; k < c.n; k++)
        if (c.lb[c.ind[k]] < 0.0) return false;
    const double ft = c.feastol;
    const double dp = c.rhs - max_activity(c);
    if (!(dp < 0.0)) return false;
    const double t = std::min(0.01, 1000.0 * ft);
    for (int k = 2; k <= 10; k++) {
        const double f = (t + double(k) - 1.0) / dp;
        if (f > -1e-4 || f < -1000.0) continue;
        const double r = dp * f;
        if (r < ft || r > 1e8) continue;
        const double whole = std::ceil(r);
        bool fits = true, stronger = false;
        int32_t checked = 0;
        for (int32_t q = 0; q < c.n && fits; q++) {
            checked++;
            const double v = std::fabs(c.val[q] * f);
            const double w = std::ceil(v - ZERO) * r / whole;
            if (w > v + ft) fits = false;
            if (w < v - ft) stronger = true;
        }
        work_counter_charge(c.work, double(checked));
        if (!fits || !stronger) continue;
        double maxact = 0.0;
        int32_t kept = 0;
        for (int32_t q = 0; q < c.n; q++) {
            const int32_t j = c.ind[q];
            const double mag = std::ceil(std::fabs(c.val[q] * f) - ZERO);
            if (mag <= ZERO) continue;
            const double v = c.val[q] > 0.0 ? mag : -mag;
            maxact += v * (v > 0.0 ? c.ub[j] : c.lb[j]);
            c.ind[kept] = j;
            c.val[kept] = v;
            kept++;
        }
        work_counter_charge(c.work, 3.0 * double(c.n));
        c.n = kept;
        c.rhs = maxact - whole;
        make_stale(c);
        return true;
    }
    return false;
}

// The scaled rounding (see cut_row_scaled_round in cut_derive.h).  In the
// form sum |a| s y <= beta (y from the minimum-activity bounds) with
// q = floor(beta), f0 = beta - q: an integral entry whose fraction f is
// below the running threshold theta is rounded down, another one up, which
// raises theta by the most that rounding it up can add (range * (1 - f)).
// While theta < 1 the rounded row sum round(|a| s) y <= q is valid (its
// left side is an integer at most q + theta); and when what rounding down
// and dropping continuous entries can lose stays within f0, every point of
// the rounded row satisfies the old one.
bool scaled_round(CutRow &c, double s, double cont_budget) {
    if (c.n < 2 || s < 1e-4 || s > 1000.0 || cont_budget * s >= 1.0) return false;
    const double beta = (c.rhs - min_activity(c)) * s;
    if (!(beta >= c.feastol && beta <= 1e8)) return false;
    const double q = std::floor(beta + ZERO);
    const double f0 = beta - q;
    double theta = f0, loss = 0.0;
    int32_t visited = 0;
    for (int32_t k = 0; k < c.n; k++) {
        visited++;
        const int32_t j = c.ind[k];
        const double ap = std::fabs(c.val[k]) * s;
        const double r = c.ub[j] - c.lb[j];
        double term = 0.0;
        if (!integral_col(c, j)) {
            term = r * ap;
        } else {
            const double f = fraction(ap);
            if (f < theta + ZERO) {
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
        if (!integral_col(c, j)) continue;
        const double a = c.val[k];
        const double ap = std::fabs(a) * s;
        const double f = fraction(ap);
        double mag = std::floor(ap + ZERO);
        if (f >= theta + ZERO) {
            mag += 1.0;
            theta += (c.ub[j] - c.lb[j]) * (1.0 - f);
        }
        if (mag <= ZERO) continue;
        const double v = a > 0.0 ? mag : -mag;
        rhs += v * min_bound(c, v, j);
        c.ind[kept] = j;
        c.val[kept] = v;
        kept++;
    }
    work_counter_charge(c.work, 11.0 * double(c.n));
    c.n = kept;
    c.rhs = rhs;
    c.has_continuous = 0;
    make_stale(c);
    return true;
}

// The scale factors tried while none rewrites the row: 1, then k / M and
// k / (2 m) for the largest and the smallest magnitude.
bool scaled_round_trials(CutRow &c) {
    if (std::fabs(min_activity(c)) >= 1e6) return false;
    double budget = 0.0, m = 1e100, big = 0.0;
    for (int32_t k = 0; k < c.n; k++) {
        const int32_t j = c.ind[k];
        const double mag = std::fabs(c.val[k]);
        if (!integral_col(c, j)) budget += std::fabs((c.ub[j] - c.lb[j]) * c.val[k]);
        m = std::min(m, mag);
        big = std::max(big, mag);
    }
    work_counter_charge(c.work, double(c.n));
    if (c.n == 0) return false;
    if (scaled_round(c, 1.0, budget)) return true;
    if (big > 0.0)
        for (int k = 1; k <= 5; k++)
            if (scaled_round(c, double(k) / big, budget)) return true;
    if (m > 0.0)
        for (int k = 1; k <= 10; k++)
            if (scaled_round(c, 0.5 * double(k) / m, budget)) return true;
    return false;
}

// One pass of the strengthening loop; whether it changed the row.
bool strengthen_pass(CutRow &c, int mode) {
    bool changed = tighten_coefficients(c);
    if (has_continuous(c)) {
        if (mode >= CUT_DERIVE_FULL && scaled_round_trials(c)) changed = true;
        return changed;
    }
    if (round_rhs_to_divisor(c)) changed = true;
    if (mode >= CUT_DERIVE_FULL && k_scaling(c)) changed = true;
    if (mode >= CUT_DERIVE_FULL && scaled_round_trials(c)) changed = true;
    return changed;
}

void store(const CutRow &c, int32_t *len, double *rhs) {
    *len = c.n;
    *rhs = c.rhs;
}

}  // namespace

void cut_row_scaled_round(double feastol, int32_t *len, int32_t *ind, double *val, double *rhs,
                          const double *lb, const double *ub, const char *vtype, double s,
                          double cont_budget, int *changed, WorkCounter *work) {
    CutRow c{*len, ind, val, *rhs, lb, ub, vtype, feastol, STALE, STALE, -1, work};
    *changed = scaled_round(c, s, cont_budget) ? 1 : 0;
    store(c, len, rhs);
}

int derive_cut_from_row(Env *env, int32_t *len, int32_t *ind, double *val, double *rhs,
                        const double *lb, const double *ub, const char *vtype, int prepower,
                        int mode, int *changed, WorkCounter *work) {
    // The subset tightening that prepower asks for is not built yet.
    (void)prepower;
    *changed = 0;
    CutRow c{*len, ind, val, *rhs, lb, ub, vtype, env->pv.FeasibilityTol, STALE, STALE, -1, work};
    const auto empty = [&] {
        c.n = 0;
        c.rhs = 0.0;
        *changed = 1;
        store(c, len, rhs);
        return 0;
    };
    if (redundant(c)) return empty();
    if (mode <= CUT_DERIVE_REDUNDANCY) return 0;
    if (drop_fixed(c)) *changed = 1;
    if (redundant(c)) return empty();
    store(c, len, rhs);
    if (mode == CUT_DERIVE_DROP_FIXED) return 0;

    // Nothing to strengthen without an integral entry.
    if (c.has_continuous != 0) {
        int32_t k = 0;
        while (k < c.n && !integral_col(c, c.ind[k])) k++;
        work_counter_charge(c.work, 3.0 * double(std::min(k + 1, c.n)));
        if (k == c.n) return 0;
        if (k > 0) c.has_continuous = 1;
    }
    if (c.rhs - std::floor(c.rhs + ZERO) <= ZERO && is_uniform(c)) return 0;

    for (int pass = 0; pass < MAX_PASSES && c.n >= 1; pass++) {
        if (!strengthen_pass(c, mode)) break;
        *changed = 1;
        if (mode == CUT_DERIVE_ONE_PASS) break;
    }
    if (mode >= CUT_DERIVE_FULL && *changed != 0) drop_fixed(c);

    // The final rounding by the violation itself.
    const double d = max_activity(c) - c.rhs;
    if (d > c.feastol && d < 1e10 && scaled_round(c, 1.0 / d, 0.0)) *changed = 1;
    store(c, len, rhs);
    return 0;
}
