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

#include "mip/cutpool/cut_row.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

constexpr int MAX_PASSES = 10;

bool redundant(CutRow &c) { return c.rhs - cut_row_max_activity(c) >= -1e-13; }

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
        if (r < CUT_ROW_ZERO || r * double(n0) * std::fabs(a) < 0.01 * c.feastol) {
            c.rhs -= a * cut_row_min_bound(c, a, j);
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
    cut_row_make_stale(c);
    return true;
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
        if (!cut_row_integral_col(c, c.ind[k])) {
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
    return q - std::floor(q + CUT_ROW_ZERO) <= CUT_ROW_ZERO;
}

double smallest_magnitude(const CutRow &c) {
    double m = 1e100;
    for (int32_t k = 0; k < c.n; k++) m = std::min(m, std::fabs(c.val[k]));
    return c.n > 0 ? m : 0.0;
}

// The smallest magnitude when every entry is integral, 0 when the row has a
// continuous entry.
double integral_smallest_magnitude(CutRow &c) {
    return cut_row_has_continuous(c) ? 0.0 : smallest_magnitude(c);
}

// Coefficient tightening against the row's maximum activity.  In the form
// sum |a| y >= D, an integral entry with |a| > D needs only D (one unit of
// y already covers D), and with every entry integral and m the smallest
// magnitude, an entry with |a| < D and |a| + m > D can shrink to
// max(D - m, D / 2): one unit of it needs another unit of some entry, two
// units cover D.  D stays the same since the right-hand side follows.
bool tighten_coefficients(CutRow &c) {
    const double d = cut_row_max_activity(c) - c.rhs;
    if (d <= CUT_ROW_ZERO || (d <= 1e-4 && std::fabs(c.rhs) / d > 1e10)) return false;
    const double m = integral_smallest_magnitude(c);
    const double ft = c.feastol;
    bool changed = false;
    for (int32_t k = 0; k < c.n; k++) {
        const int32_t j = c.ind[k];
        if (!cut_row_integral_col(c, j)) continue;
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
        if (delta <= CUT_ROW_ZERO) continue;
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
    if (changed) cut_row_make_stale(c);
    return changed;
}

// Changes the magnitude of entry k by delta (> 0 grows it) with the
// right-hand side following at the entry's minimum-activity bound, so that
// the slack at minimum activity stays the same.
void grow_at_min_bound(CutRow &c, int32_t k, double delta) {
    const int32_t j = c.ind[k];
    if (c.val[k] > 0.0) {
        c.val[k] += delta;
        c.rhs += delta * c.lb[j];
    } else {
        c.val[k] -= delta;
        c.rhs -= delta * c.ub[j];
    }
}

// Normalisation of big coefficients.  In the form sum |a| y <= S (y from
// the minimum-activity bounds), an integral entry above S never moves off
// its bound; one whose single unit leaves no room for another integral
// unit can grow to S; and one whose unit leaves room for at most one unit
// of the smallest magnitude m can grow to S - m.  When everything else
// together spans only C < S, the row says no more than: big entries stay
// at their bounds, and one unit of an entry near S excludes every other
// movement; it is rewritten with right-hand side C, C for the entries near
// S and 2 C for the big ones.
bool normalise_big_coefficients(CutRow &c) {
    if (c.n < 3) return false;
    const double ft = c.feastol;
    const double minact = cut_row_min_activity(c);
    if (minact < -1e10) return false;
    const double slack = c.rhs - minact;
    if (!(slack >= 1000.0 * ft && slack <= 1e10)) return false;
    const double m = integral_smallest_magnitude(c);
    if (m > 0.0 && m < 1000.0 * ft) return false;
    double m2 = 0.0;
    if (m > 0.0) {
        m2 = 2.0 * m;
        for (int32_t k = 0; k < c.n; k++) {
            const double mag = std::fabs(c.val[k]);
            if (mag > m + ft) m2 = std::min(m2, mag);
        }
    }
    double spread = 0.0;
    bool blocked = false, changed = false;
    for (int32_t k = 0; k < c.n; k++) {
        const int32_t j = c.ind[k];
        const double range = c.ub[j] - c.lb[j];
        const double mag = std::fabs(c.val[k]);
        if (!cut_row_integral_col(c, j)) {
            spread += range * mag;
        } else if (mag > slack - ft) {
            if (mag > slack + ft && mag < slack + 1000.0 * ft) blocked = true;
        } else if (mag + m > slack + 100.0 * ft) {
            grow_at_min_bound(c, k, slack - mag);
            changed = true;
        } else {
            if (mag + m2 > slack + 100.0 * ft && mag + m < slack - 100.0 * ft && mag > m2 + ft) {
                grow_at_min_bound(c, k, slack - m - mag);
                changed = true;
            }
            spread += range * std::fabs(c.val[k]);
        }
    }
    work_counter_charge(c.work, 5.0 * double(c.n));
    if (!blocked && spread > 10000.0 * ft && spread < slack - 10.0 * ft) {
        double rhs = spread;
        for (int32_t k = 0; k < c.n; k++) {
            const int32_t j = c.ind[k];
            const double a = c.val[k];
            const double mag = std::fabs(a);
            if (cut_row_integral_col(c, j)) {
                double to = mag;
                if (mag > slack + 10.0 * ft)
                    to = 2.0 * spread;
                else if (mag > slack - ft)
                    to = spread;
                if (to != mag) {
                    c.val[k] = a > 0.0 ? to : -to;
                    changed = true;
                }
            }
            rhs += c.val[k] * cut_row_min_bound(c, c.val[k], j);
        }
        c.rhs = rhs;
    }
    if (changed) cut_row_make_stale(c);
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
            if (v - std::floor(v + CUT_ROW_ZERO) > CUT_ROW_ZERO) return false;
        }
        g = 1.0;
    }
    const double q = std::floor(c.rhs / g + 100.0 * c.feastol);
    if (!(q < c.rhs / g - c.feastol)) return false;
    c.rhs = q * g;
    cut_row_make_stale(c);
    return true;
}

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
    const double dp = c.rhs - cut_row_max_activity(c);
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
            const double w = std::ceil(v - CUT_ROW_ZERO) * r / whole;
            if (w > v + ft) fits = false;
            if (w < v - ft) stronger = true;
        }
        work_counter_charge(c.work, double(checked));
        if (!fits || !stronger) continue;
        double maxact = 0.0;
        int32_t kept = 0;
        for (int32_t q = 0; q < c.n; q++) {
            const int32_t j = c.ind[q];
            const double mag = std::ceil(std::fabs(c.val[q] * f) - CUT_ROW_ZERO);
            if (mag <= CUT_ROW_ZERO) continue;
            const double v = c.val[q] > 0.0 ? mag : -mag;
            maxact += v * (v > 0.0 ? c.ub[j] : c.lb[j]);
            c.ind[kept] = j;
            c.val[kept] = v;
            kept++;
        }
        work_counter_charge(c.work, 3.0 * double(c.n));
        c.n = kept;
        c.rhs = maxact - whole;
        cut_row_make_stale(c);
        return true;
    }
    return false;
}

// The scale factors tried while none rewrites the row: 1, then k / M and
// k / (2 m) for the largest and the smallest magnitude.
bool scaled_round_trials(CutRow &c) {
    if (std::fabs(cut_row_min_activity(c)) >= 1e6) return false;
    double budget = 0.0, m = 1e100, big = 0.0;
    for (int32_t k = 0; k < c.n; k++) {
        const int32_t j = c.ind[k];
        const double mag = std::fabs(c.val[k]);
        if (!cut_row_integral_col(c, j)) budget += std::fabs((c.ub[j] - c.lb[j]) * c.val[k]);
        m = std::min(m, mag);
        big = std::max(big, mag);
    }
    work_counter_charge(c.work, double(c.n));
    if (c.n == 0) return false;
    if (cut_row_round_scaled(c, 1.0, budget)) return true;
    if (big > 0.0)
        for (int k = 1; k <= 5; k++)
            if (cut_row_round_scaled(c, double(k) / big, budget)) return true;
    if (m > 0.0)
        for (int k = 1; k <= 10; k++)
            if (cut_row_round_scaled(c, 0.5 * double(k) / m, budget)) return true;
    return false;
}

// One pass of the strengthening loop; whether it changed the row.
bool strengthen_pass(CutRow &c, int mode) {
    bool changed = tighten_coefficients(c);
    if (normalise_big_coefficients(c)) changed = true;
    if (cut_row_has_continuous(c)) {
        if (mode >= CUT_DERIVE_FULL && scaled_round_trials(c)) changed = true;
        return changed;
    }
    if (round_rhs_to_divisor(c)) changed = true;
    if (mode >= CUT_DERIVE_FULL && k_scaling(c)) changed = true;
    if (mode >= CUT_DERIVE_FULL && scaled_round_trials(c)) changed = true;
    return changed;
}

void store(const CutRow &c, DerivedRow *row) {
    row->len = c.n;
    row->rhs = c.rhs;
}

}  // namespace

int derive_cut_from_row(Env *env, DerivedRow *row, int prepower, int mode, int *changed,
                        WorkCounter *work) {
    *changed = 0;
    CutRow c = cut_row_make(env->pv.FeasibilityTol, row->len, row->ind, row->val, row->rhs,
                            row->lb, row->ub, row->vtype, work);
    const auto empty = [&] {
        c.n = 0;
        c.rhs = 0.0;
        *changed = 1;
        store(c, row);
        return 0;
    };
    if (redundant(c)) return empty();
    if (mode <= CUT_DERIVE_REDUNDANCY) return 0;
    if (drop_fixed(c)) *changed = 1;
    if (redundant(c)) return empty();
    store(c, row);
    if (mode == CUT_DERIVE_DROP_FIXED) return 0;

    // Nothing to strengthen without an integral entry.
    if (c.has_continuous != 0) {
        int32_t k = 0;
        while (k < c.n && !cut_row_integral_col(c, c.ind[k])) k++;
        work_counter_charge(c.work, 3.0 * double(std::min(k + 1, c.n)));
        if (k == c.n) return 0;
        if (k > 0) c.has_continuous = 1;
    }
    if (c.rhs - std::floor(c.rhs + CUT_ROW_ZERO) <= CUT_ROW_ZERO && is_uniform(c)) return 0;

    int step_changed = 0;
    if (mode >= CUT_DERIVE_FULL) {
        int final_row = 0;
        const int rc = cut_row_strengthen_knapsack(env, c, mode, &step_changed, &final_row);
        if (step_changed != 0) *changed = 1;
        store(c, row);
        if (rc != 0 || final_row != 0) return rc;
    }

    for (int pass = 0; pass < MAX_PASSES && c.n >= 1; pass++) {
        if (!strengthen_pass(c, mode)) break;
        *changed = 1;
        if (mode == CUT_DERIVE_ONE_PASS) break;
    }
    if (mode >= CUT_DERIVE_FULL) {
        const int rc = cut_row_round_divisor(env, c, &step_changed);
        if (step_changed != 0) *changed = 1;
        store(c, row);
        if (rc != 0) return rc;
        if (prepower != 0 && cut_row_tighten_subsets(c)) *changed = 1;
        if (*changed != 0) drop_fixed(c);
    }

    // The final rounding by the violation itself.
    const double d = cut_row_max_activity(c) - c.rhs;
    if (d > c.feastol && d < 1e10 && cut_row_round_scaled(c, 1.0 / d, 0.0)) *changed = 1;
    store(c, row);
    return 0;
}
