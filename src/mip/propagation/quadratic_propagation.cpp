// Propagation of quadratic rows (see quadratic_propagation.h).
#include "mip/propagation/quadratic_propagation.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Coefficient interval ends at or beyond this magnitude are unbounded.
constexpr double COEF_INF = 1e100;
// A term whose minimum lies at or below this is unbounded below.
constexpr double TERM_UNBOUNDED_AT = -1e20;
// A square coefficient at or below this magnitude makes the linear case.
constexpr double QUAD_ZERO = 1e-13;
// Bounds must gain more than this; an interval empty by more is infeasible.
constexpr double GAIN_TOL = 1e-6;
// Derived bounds beyond these magnitudes are not taken.
constexpr double BOUND_FAR = 1e8;
constexpr double BOUND_HUGE = 1e12;
// A column within this of fixed counts as fixed.
constexpr double FIXED_TOL = 1e-13;
// Coefficient tightening needs a side slack by at least this.
constexpr double TIGHTEN_MIN_SLACK = 1e-3;
// Linear coefficients at or below this magnitude are dropped.
constexpr double DROP_COEF = 1e-13;
// A side whose maximum exceeds its right-hand side by at most this is
// redundant.
constexpr double REDUNDANT_TOL = 1e-6;

// A product or square term is unbounded below when its minimum is at or
// below -1e20; a linear term only when the bound it needs is missing.
inline bool is_unbounded(double term_min) { return term_min <= TERM_UNBOUNDED_AT; }

// a + b, moved one relative unit down (up) when the addition was inexact.
inline double add_down(double a, double b) {
    const double s = a + b;
    const bool exact = std::fabs(a) >= std::fabs(b) ? (s - a) == b : (s - b) == a;
    if (exact) return s;
    return s < 0 ? s * (1.0 + 0x1p-52) : s * (1.0 - 0x1p-52);
}
inline double add_up(double a, double b) {
    const double s = a + b;
    const bool exact = std::fabs(a) >= std::fabs(b) ? (s - a) == b : (s - b) == a;
    if (exact) return s;
    return s > 0 ? s * (1.0 + 0x1p-52) : s * (1.0 - 0x1p-52);
}

// Interval ends that stay unbounded once they are.
inline double add_lo(double x, double d) {
    if (x <= -COEF_INF || d <= -COEF_INF) return -COEF_INF;
    return add_down(x, d);
}
inline double add_hi(double x, double d) {
    if (x >= COEF_INF || d >= COEF_INF) return COEF_INF;
    return add_up(x, d);
}

// The range [lo, hi] of h * x_j over the bounds of x_j.
void scaled_range(const QuadRowDomain *dom, int32_t j, double h, double *lo, double *hi) {
    const double l = dom->lb[j], u = dom->ub[j];
    const bool l_inf = l <= -dom->inf, u_inf = u >= dom->inf;
    if (h > 0) {
        *lo = l_inf ? -COEF_INF : h * l;
        *hi = u_inf ? COEF_INF : h * u;
    } else if (h < 0) {
        *lo = u_inf ? -COEF_INF : h * u;
        *hi = l_inf ? COEF_INF : h * l;
    } else {
        *lo = *hi = 0.0;
    }
}

inline bool integral(const QuadRowDomain *dom, int32_t j) {
    return dom->types != nullptr && dom->types[j] != 'C';
}
inline double round_lower(const QuadRowDomain *dom, int32_t j, double x) {
    if (!integral(dom, j) || std::fabs(x) >= dom->inf) return x;
    return std::ceil(x - dom->int_tol);
}
inline double round_upper(const QuadRowDomain *dom, int32_t j, double x) {
    if (!integral(dom, j) || std::fabs(x) >= dom->inf) return x;
    return std::floor(x + dom->int_tol);
}

// The minimum of one product term (square when the columns are equal).
inline double product_min(const QuadRowDomain *dom, int32_t i, int32_t k, double h) {
    return bilinear_min_activity(i, k, h, dom->lb, dom->ub, dom->inf);
}

// The minimum of one linear term; TERM_UNBOUNDED when the bound it needs is
// missing.
inline double linear_min(const QuadRowDomain *dom, int32_t j, double a) {
    return term_min_activity(j, a, dom->lb, dom->ub, dom->inf);
}

// One term of the plain propagation, with e the rest of the row at its
// minimum minus the right-hand side.  Returns 1 on infeasibility.
int product_term(const QuadRowDomain *dom, int32_t i, int32_t k, double h, double e,
                 QuadRowImplied *out) {
    if (i == k) {
        propagate_univariate_quadratic(dom, i, h, 0.0, 0.0, e, out);
        return out->infeasible;
    }
    double lo = 0.0, hi = 0.0;
    scaled_range(dom, i, h, &lo, &hi);
    propagate_univariate_quadratic(dom, k, 0.0, lo, hi, e, out);
    if (out->infeasible) return 1;
    scaled_range(dom, k, h, &lo, &hi);
    propagate_univariate_quadratic(dom, i, 0.0, lo, hi, e, out);
    return out->infeasible;
}

}  // namespace

double propagate_univariate_quadratic(const QuadRowDomain *dom, int32_t j, double q, double cmin,
                                      double cmax, double e, QuadRowImplied *out) {
    const double inf = dom->inf;
    const double L = dom->lb[j], U = dom->ub[j];
    double nl = -inf, nu = inf;
    out->infeasible = 0;
    if (cmax < cmin) cmax = cmin;

    if (std::fabs(q) <= QUAD_ZERO) {
        if (cmin > GAIN_TOL) {
            if (e < 0) nu = -e / cmin;
            else nu = cmax >= COEF_INF ? 0.0 : -e / cmax;
            nu = round_upper(dom, j, nu);
        } else if (cmax < -GAIN_TOL) {
            if (e < 0) nl = -e / cmax;
            else nl = cmin <= -COEF_INF ? 0.0 : -e / cmin;
            nl = round_lower(dom, j, nl);
        } else if (e > GAIN_TOL) {
            // c may be zero: the column must lie at or below left or at
            // or above right.  Any positive (negative) end of the interval
            // leaves a piece, however far out: a tiny coefficient times a
            // wide column can still meet the residual.
            double left = -inf, right = inf;
            if (cmax >= COEF_INF) left = 0.0;
            else if (cmax > 0.0) left = -e / cmax;
            if (cmin <= -COEF_INF) right = 0.0;
            else if (cmin < 0.0) right = -e / cmin;
            left = round_upper(dom, j, left);
            right = round_lower(dom, j, right);
            if (left <= -inf || L - left > GAIN_TOL) nl = right;
            if (right >= inf || U - right < -GAIN_TOL) nu = left;
        }
    } else {
        bool derive = true;
        if (e * q > 0) {
            const double s = 2.0 * std::sqrt(e * q);
            // Some c in the interval satisfies the inequality everywhere.
            if (q < 0 && cmin < s && cmax > -s) derive = false;
            if (derive) {
                // The coefficients strictly between -s and s give no real
                // root: take them out of the interval.
                if (cmin > -s + GAIN_TOL) cmin = std::max(cmin, s);
                if (cmax < s - GAIN_TOL) cmax = std::min(cmax, -s);
                if (cmax - cmin < -GAIN_TOL) {
                    if (q > 0) {
                        out->infeasible = 1;
                        return L;
                    }
                    derive = false;
                } else {
                    cmax = std::max(cmax, cmin);
                }
            }
        }
        if (derive) {
            // The coefficients that bound the feasible set: ch for the
            // smaller root, cl for the larger one.
            double ch = cmax, cl = cmin;
            if (q > 0 && e > 0) {
                ch = cmax >= 0 ? cmax : cmin;
                cl = cmin <= 0 ? cmin : cmax;
            } else if (q < 0 && e < 0) {
                ch = cmax < 0 ? cmax : cmin;
                cl = cmin > 0 ? cmin : cmax;
            }
            double A, B;
            if (ch <= -COEF_INF) A = q > 0 ? 0.0 : -inf;
            else if (ch >= COEF_INF) A = q > 0 ? -inf : 0.0;
            else {
                const double h = ch / (2.0 * q);
                A = -(std::sqrt(std::max(0.0, h * h - e / q)) + h);
            }
            if (cl <= -COEF_INF) B = q > 0 ? inf : 0.0;
            else if (cl >= COEF_INF) B = q > 0 ? 0.0 : inf;
            else {
                const double h = cl / (2.0 * q);
                B = std::sqrt(std::max(0.0, h * h - e / q)) - h;
            }
            if (q > 0) {
                // Feasible between the roots.
                nl = round_lower(dom, j, A);
                nu = round_upper(dom, j, B);
            } else if (!(L <= -inf && U >= inf)) {
                // Feasible outside the roots: at or below A, at or above B.
                A = round_upper(dom, j, A);
                B = round_lower(dom, j, B);
                if (A <= -inf || L - A > GAIN_TOL) nl = B;
                if (B >= inf || U - B < -GAIN_TOL) nu = A;
            }
        }
    }

    nl = std::max(L, nl);
    nu = std::min(U, nu);
    if (nu - nl < -GAIN_TOL) {
        out->infeasible = 1;
        return nl;
    }
    if (!(std::fabs(nl) < BOUND_HUGE && nl > -BOUND_FAR && nl > L &&
          (nu - nl <= FIXED_TOL || nl > L + GAIN_TOL)))
        nl = L;
    if (!(std::fabs(nu) < BOUND_HUGE && nu < BOUND_FAR && nu < U &&
          (nu - nl <= FIXED_TOL || nu < U - GAIN_TOL)))
        nu = U;
    if (nl > L + GAIN_TOL || nu < U - GAIN_TOL) {
        const int32_t at = out->count++;
        out->cols[at] = j;
        out->lbs[at] = nl;
        out->ubs[at] = nu;
    }
    return nl;
}

void propagate_quadratic_row(const QuadRowDomain *dom, const QuadRowTerms *row, double side,
                             QuadRowImplied *out, WorkCounter *counter) {
    out->count = 0;
    out->infeasible = 0;
    const double g = side;
    // The finite part of the minimum of g * row, and the terms unbounded
    // below, with the same infinity as the terms' own deductions below, so
    // that e never holds an unbounded term.
    int32_t k = 0;
    double v = qrow_min_activity_partial(row->n_prod, row->prod_col1, row->prod_col2,
                                         row->prod_coefs, row->n_lin, row->lin_cols,
                                         row->lin_coefs, dom->lb, dom->ub, g, dom->inf, &k,
                                         counter);
    v = add_down(v, -g * row->rhs);
    if (k >= 2) return;

    if (k == 0) {
        for (int32_t t = 0; t < row->n_prod; t++) {
            const int32_t i = row->prod_col1[t], c2 = row->prod_col2[t];
            const double h = g * row->prod_coefs[t];
            const double e = add_down(v, -product_min(dom, i, c2, h));
            if (product_term(dom, i, c2, h, e, out)) {
                work_counter_charge(counter, 7.0 * (t + 1));
                return;
            }
        }
        work_counter_charge(counter, 7.0 * row->n_prod);
        for (int32_t t = 0; t < row->n_lin; t++) {
            const int32_t j = row->lin_cols[t];
            const double a = g * row->lin_coefs[t];
            const double e = add_down(v, -linear_min(dom, j, a));
            propagate_univariate_quadratic(dom, j, 0.0, a, a, e, out);
            if (out->infeasible) {
                work_counter_charge(counter, 4.0 * (t + 1));
                return;
            }
        }
        work_counter_charge(counter, 4.0 * row->n_lin);
        return;
    }

    // Exactly one term is unbounded below: the others bound it alone.
    for (int32_t t = 0; t < row->n_prod; t++) {
        const int32_t i = row->prod_col1[t], c2 = row->prod_col2[t];
        const double h = g * row->prod_coefs[t];
        if (!is_unbounded(product_min(dom, i, c2, h))) continue;
        work_counter_charge(counter, 7.0 * t);
        product_term(dom, i, c2, h, v, out);
        return;
    }
    work_counter_charge(counter, 7.0 * row->n_prod);
    for (int32_t t = 0; t < row->n_lin; t++) {
        const int32_t j = row->lin_cols[t];
        const double a = g * row->lin_coefs[t];
        if (linear_min(dom, j, a) != TERM_UNBOUNDED) continue;
        work_counter_charge(counter, 4.0 * t);
        propagate_univariate_quadratic(dom, j, 0.0, a, a, v, out);
        return;
    }
}

namespace {

// What one pass over a quadratic constraint row collects beyond the
// per-column work entries.
struct QconstrSums {
    int32_t n_list = 0;
    int32_t n_unbounded = 0;
    // The bounded terms' minima minus mult * rhs, rounded down.
    double H = 0.0;
    // The maximum side, kept for coefficient tightening: the terms' maxima
    // minus mult * rhs, rounded up.
    bool max_side = false;
    double I = 0.0;
};

// The maximum side's per-column work entries (null when not kept).
struct QconstrMaxWork {
    double *max_part;
    int32_t *lin_pos;
};

// Collects, for every column of the row, its square coefficients (summed),
// the interval of its effective linear coefficient, its share of the
// minimum activity and the number of unbounded terms it takes part in;
// with mw also its share of the maximum activity and its position in the
// linear part.  A column's share of a minimum is rounded up and its share
// of a maximum down, so that the rest of the row computed from the total
// stays a safe bound.
void qconstr_collect(const QuadRowDomain *dom, const QuadRowTerms *row, double g,
                     QuadRowWork *work, const QconstrMaxWork *mw, QconstrSums *sums,
                     WorkCounter *counter) {
    int32_t *list = work->var_list;
    int32_t *pos = work->var_pos;
    int32_t *inf_count = work->inf_count;
    double *sq = work->sq_coef;
    double *lo = work->coef_lo;
    double *hi = work->coef_hi;
    double *part = work->min_part;

    auto clear = [&](int32_t j) {
        pos[j] = -1;
        inf_count[j] = 0;
        sq[j] = lo[j] = hi[j] = part[j] = 0.0;
        if (mw != nullptr) {
            mw->max_part[j] = 0.0;
            mw->lin_pos[j] = -1;
        }
    };
    for (int32_t t = 0; t < row->n_prod; t++) {
        clear(row->prod_col1[t]);
        clear(row->prod_col2[t]);
    }
    for (int32_t t = 0; t < row->n_lin; t++) clear(row->lin_cols[t]);
    if (mw != nullptr)
        for (int32_t t = 0; t < row->n_lin; t++) mw->lin_pos[row->lin_cols[t]] = t;
    work_counter_charge(counter, 8.0 * row->n_prod + 4.0 * row->n_lin);

    int32_t n_list = 0;
    auto list_col = [&](int32_t j) {
        if (pos[j] < 0) {
            pos[j] = n_list;
            list[n_list++] = j;
        }
    };
    bool max_side = mw != nullptr;
    double total = 0.0, total_max = 0.0;
    int32_t n_unbounded = 0;
    // The largest value of the term whose negation has minimum m_neg.
    auto add_max = [&](double m_neg, int32_t i, int32_t k) {
        if (!max_side) return;
        if (is_unbounded(m_neg)) {
            max_side = false;
            return;
        }
        total_max = add_up(total_max, -m_neg);
        mw->max_part[i] = add_down(mw->max_part[i], -m_neg);
        if (k != i) mw->max_part[k] = add_down(mw->max_part[k], -m_neg);
    };
    for (int32_t t = 0; t < row->n_prod; t++) {
        const int32_t i = row->prod_col1[t], k = row->prod_col2[t];
        const double c = g * row->prod_coefs[t];
        list_col(i);
        list_col(k);
        const double m = product_min(dom, i, k, c);
        if (i == k) {
            // Square entries of one column add up.
            sq[i] += c;
        } else {
            double rlo = 0.0, rhi = 0.0;
            scaled_range(dom, k, c, &rlo, &rhi);
            lo[i] = add_lo(lo[i], rlo);
            hi[i] = add_hi(hi[i], rhi);
            scaled_range(dom, i, c, &rlo, &rhi);
            lo[k] = add_lo(lo[k], rlo);
            hi[k] = add_hi(hi[k], rhi);
        }
        if (is_unbounded(m)) {
            n_unbounded++;
            inf_count[i]++;
            if (k != i) inf_count[k]++;
        } else {
            total = add_down(total, m);
            part[i] = add_up(part[i], m);
            if (k != i) part[k] = add_up(part[k], m);
        }
        add_max(product_min(dom, i, k, -c), i, k);
    }
    for (int32_t t = 0; t < row->n_lin; t++) {
        const int32_t j = row->lin_cols[t];
        const double c = g * row->lin_coefs[t];
        list_col(j);
        lo[j] = add_lo(lo[j], c);
        hi[j] = add_hi(hi[j], c);
        const double m = linear_min(dom, j, c);
        if (m == TERM_UNBOUNDED) {
            n_unbounded++;
            inf_count[j]++;
        } else {
            total = add_down(total, m);
            part[j] = add_up(part[j], m);
        }
        add_max(linear_min(dom, j, -c), j, j);
    }
    work_counter_charge(counter, 13.0 * row->n_prod + 5.0 * row->n_lin);

    sums->n_list = n_list;
    sums->n_unbounded = n_unbounded;
    sums->H = add_down(total, -g * row->rhs);
    sums->max_side = max_side;
    sums->I = max_side ? add_up(total_max, -g * row->rhs) : COEF_INF;
}

// Bounds every column of the collected row from its own terms against the
// rest of the row at its minimum.  With terms unbounded below, only a
// column that occurs in every such term can be bounded, and only when it
// takes part in one itself.
void qconstr_bounds(const QuadRowDomain *dom, const QuadRowWork *work, const QconstrSums *sums,
                    QuadRowImplied *out, WorkCounter *counter) {
    int32_t handled = 0;
    for (int32_t p = 0; p < sums->n_list; p++) {
        const int32_t v = work->var_list[p];
        const double lo = work->coef_lo[v], hi = work->coef_hi[v];
        if (sums->n_unbounded > 0) {
            if (work->inf_count[v] != sums->n_unbounded) continue;
            const bool takes_part = dom->lb[v] <= -dom->inf || dom->ub[v] >= dom->inf ||
                                    lo <= -COEF_INF || hi >= COEF_INF;
            if (!takes_part) continue;
        }
        handled++;
        const double e = add_down(sums->H, -work->min_part[v]);
        propagate_univariate_quadratic(dom, v, work->sq_coef[v], lo, hi, e, out);
        if (out->infeasible) break;
    }
    work_counter_charge(counter, 10.0 * handled);
}

// Coefficient tightening of the binary columns of an inequality: where the
// side mult * row <= mult * rhs is slack by at least 0.001 whenever a
// binary column is 0 (or 1), its linear coefficient (and for 0 the
// right-hand side) moves so that the row stays the same on every point
// with that column at 0 or 1 and gets tighter elsewhere.  Returns the
// number of coefficients changed.
int32_t qconstr_tighten_binaries(const QuadRowDomain *dom, QconstrRow *row, double g,
                                 const QuadRowWork *work, const QconstrMaxWork *mw,
                                 QconstrSums *sums, WorkCounter *counter) {
    double I = sums->I;
    int32_t changed = 0;
    for (int32_t p = 0; p < sums->n_list; p++) {
        const int32_t v = work->var_list[p];
        if (dom->types[v] != 'B') continue;
        // The largest value of the rest of the side above its right-hand
        // side: what the side comes to with v at 0.
        const double K = add_up(I, -mw->max_part[v]);
        double d_coef = 0.0, d_rhs = 0.0;
        if (K <= -TIGHTEN_MIN_SLACK) {
            d_coef = d_rhs = K;
        } else if (work->coef_hi[v] < COEF_INF) {
            // What the side comes to with v at 1.
            const double K1 = add_up(add_up(work->sq_coef[v], work->coef_hi[v]), K);
            if (K1 > -TIGHTEN_MIN_SLACK) continue;
            d_coef = -K1;
        } else {
            continue;
        }
        int32_t at = mw->lin_pos[v];
        if (at < 0) {
            if (row->lin_count >= row->capacity) continue;
            at = row->lin_count++;
            row->lin_cols[at] = v;
            row->lin_coefs[at] = 0.0;
            mw->lin_pos[v] = at;
        }
        const double a = g * row->lin_coefs[at];
        const double old_max = -linear_min(dom, v, -a);
        const double new_max = -linear_min(dom, v, -(a + d_coef));
        row->lin_coefs[at] = g * (a + d_coef);
        row->rhs += g * d_rhs;
        I = add_up(add_up(add_up(I, new_max), -old_max), -d_rhs);
        changed++;
    }
    work_counter_charge(counter, 10.0 * sums->n_list);
    if (changed > 0) {
        int32_t kept = 0;
        for (int32_t t = 0; t < row->lin_count; t++) {
            if (std::fabs(row->lin_coefs[t]) <= DROP_COEF) continue;
            row->lin_cols[kept] = row->lin_cols[t];
            row->lin_coefs[kept] = row->lin_coefs[t];
            kept++;
        }
        work_counter_charge(counter, 2.0 * row->lin_count);
        row->lin_count = kept;
    }
    sums->I = I;
    return changed;
}

// Whether mult * row <= mult * rhs holds (within 1e-6) on the whole box.
bool qconstr_side_redundant(const QuadRowDomain *dom, const QuadRowTerms *row, double g,
                            WorkCounter *counter) {
    int32_t unbounded = 0;
    const double neg_max = qrow_min_activity_partial(
        row->n_prod, row->prod_col1, row->prod_col2, row->prod_coefs, row->n_lin, row->lin_cols,
        row->lin_coefs, dom->lb, dom->ub, -g, dom->inf, &unbounded, counter);
    return unbounded == 0 && add_down(g * row->rhs, neg_max) >= -REDUNDANT_TOL;
}

void qconstr_propagate(const QuadRowDomain *dom, const QuadRowTerms *terms, QconstrRow *edit,
                       double mult, const QconstrRowOptions *opts, QuadRowWork *work,
                       QuadRowImplied *out, QconstrRowResult *result, WorkCounter *counter) {
    out->count = 0;
    out->infeasible = 0;
    QconstrRowResult res{};
    if (opts != nullptr && opts->redundancy_test &&
        qconstr_side_redundant(dom, terms, mult, counter)) {
        res.redundant = 1;
        if (result != nullptr) *result = res;
        return;
    }
    bool binary_pass = edit != nullptr && opts != nullptr && opts->binary_pass &&
                       opts->max_part != nullptr && opts->lin_pos != nullptr &&
                       dom->types != nullptr;
    if (binary_pass) {
        binary_pass = false;
        for (int32_t t = 0; t < terms->n_prod && !binary_pass; t++)
            binary_pass = dom->types[terms->prod_col1[t]] == 'B' ||
                          dom->types[terms->prod_col2[t]] == 'B';
        for (int32_t t = 0; t < terms->n_lin && !binary_pass; t++)
            binary_pass = dom->types[terms->lin_cols[t]] == 'B';
    }
    const QconstrMaxWork mw{binary_pass ? opts->max_part : nullptr,
                            binary_pass ? opts->lin_pos : nullptr};
    QconstrSums sums;
    qconstr_collect(dom, terms, mult, work, binary_pass ? &mw : nullptr, &sums, counter);
    qconstr_bounds(dom, work, &sums, out, counter);
    if (sums.max_side && !out->infeasible)
        res.tightened = qconstr_tighten_binaries(dom, edit, mult, work, &mw, &sums, counter);
    if (result != nullptr) *result = res;
}

}  // namespace

void propagate_qconstr_row(const QuadRowDomain *dom, QconstrRow *row, double mult,
                           const QconstrRowOptions *opts, QuadRowWork *work, QuadRowImplied *out,
                           QconstrRowResult *result, WorkCounter *counter) {
    const QuadRowTerms terms{row->lin_count,  row->lin_cols,   row->lin_coefs,
                             row->quad_count, row->quad_cols1, row->quad_cols2,
                             row->quad_coefs, row->rhs};
    qconstr_propagate(dom, &terms, row, mult, opts, work, out, result, counter);
}

void propagate_qconstr_single_row(const QuadRowDomain *dom, const QuadRowTerms *row, double mult,
                                  QuadRowWork *work, QuadRowImplied *out, int *redundant,
                                  WorkCounter *counter) {
    const QconstrRowOptions opts{redundant != nullptr ? 1 : 0, 0, nullptr, nullptr};
    QconstrRowResult result{};
    qconstr_propagate(dom, row, nullptr, mult, &opts, work, out, &result, counter);
    if (redundant != nullptr) *redundant = result.redundant;
}

void propagate_quadratic_row_grouped(const QuadRowDomain *dom, const QuadRowTerms *row,
                                     double side, QuadRowWork *work, QuadRowImplied *out,
                                     WorkCounter *counter) {
    propagate_qconstr_single_row(dom, row, side, work, out, nullptr, counter);
}

double qconstr_max_var_range(const QuadRowDomain *dom, const QuadRowTerms *row, QuadRowWork *work,
                             WorkCounter *counter) {
    const double *lb = dom->lb;
    const double *ub = dom->ub;
    const double inf = dom->inf;
    double *t = work->sq_coef;
    double *lo = work->coef_lo;
    double *hi = work->coef_hi;
    double *done = work->min_part;
    auto unbounded = [&](int32_t j) { return lb[j] <= -inf || ub[j] >= inf; };
    auto fixed_zero = [&](int32_t j) { return lb[j] == 0.0 && ub[j] == 0.0; };
    auto clear = [&](int32_t j) { t[j] = lo[j] = hi[j] = done[j] = 0.0; };

    for (int32_t p = 0; p < row->n_prod; p++) {
        const int32_t x = row->prod_col1[p], y = row->prod_col2[p];
        clear(x);
        clear(y);
        if ((unbounded(x) && !fixed_zero(y)) || (unbounded(y) && !fixed_zero(x))) {
            work_counter_charge(counter, 14.0 * (p + 1));
            return COEF_INF;
        }
    }
    work_counter_charge(counter, 14.0 * row->n_prod);
    for (int32_t p = 0; p < row->n_lin; p++) {
        const int32_t j = row->lin_cols[p];
        clear(j);
        if (unbounded(j)) {
            work_counter_charge(counter, 7.0 * (p + 1));
            return COEF_INF;
        }
    }
    work_counter_charge(counter, 7.0 * row->n_lin);

    for (int32_t p = 0; p < row->n_prod; p++) {
        const int32_t x = row->prod_col1[p], y = row->prod_col2[p];
        const double c = row->prod_coefs[p];
        if (std::fabs(c) <= QUAD_ZERO) continue;
        if (x == y) {
            t[x] += c;
            continue;
        }
        // The partner fixed at 0 makes the term vanish whatever the other
        // factor does.
        if (fixed_zero(x) || fixed_zero(y)) continue;
        const bool pos = c > 0;
        lo[x] += c * (pos ? lb[y] : ub[y]);
        hi[x] += c * (pos ? ub[y] : lb[y]);
        lo[y] += c * (pos ? lb[x] : ub[x]);
        hi[y] += c * (pos ? ub[x] : lb[x]);
    }
    work_counter_charge(counter, 13.0 * row->n_prod);
    for (int32_t p = 0; p < row->n_lin; p++) {
        const int32_t j = row->lin_cols[p];
        lo[j] += row->lin_coefs[p];
        hi[j] += row->lin_coefs[p];
    }
    work_counter_charge(counter, 6.0 * row->n_lin);

    // The range of t x^2 + b x over x in [lb, ub] and b in [lo, hi]: for
    // fixed x it is linear in b, for fixed b a parabola in x.
    auto value = [](double tx, double b, double x) {
        const double sq = x == 0.0 ? 0.0 : tx * x * x;
        const double lin = (b == 0.0 || x == 0.0) ? 0.0 : b * x;
        return std::clamp(sq + lin, -COEF_INF, COEF_INF);
    };
    double widest = 0.0;
    auto column_range = [&](int32_t x) {
        if (done[x] != 0.0) return;
        done[x] = 1.0;
        const double l = lb[x], u = ub[x];
        double E = COEF_INF, F = -COEF_INF;
        const double xs[2] = {l, u}, bs[2] = {lo[x], hi[x]};
        for (double xv : xs)
            for (double b : bs) {
                const double f = value(t[x], b, xv);
                E = std::min(E, f);
                F = std::max(F, f);
            }
        if (std::fabs(t[x]) > QUAD_ZERO) {
            for (double b : bs) {
                const double xv = -b / (2.0 * t[x]);
                if (xv > l && xv < u) {
                    const double f = value(t[x], b, xv);
                    E = std::min(E, f);
                    F = std::max(F, f);
                }
            }
        }
        widest = std::max(widest, F - E);
    };
    for (int32_t p = 0; p < row->n_prod; p++) {
        column_range(row->prod_col1[p]);
        column_range(row->prod_col2[p]);
    }
    work_counter_charge(counter, 12.0 * row->n_prod);
    for (int32_t p = 0; p < row->n_lin; p++) {
        const int32_t j = row->lin_cols[p];
        if (done[j] != 0.0) continue;
        done[j] = 1.0;
        widest = std::max(widest, (ub[j] - lb[j]) * std::fabs(lo[j]));
    }
    work_counter_charge(counter, 5.0 * row->n_lin);
    return std::min(widest, COEF_INF);
}

QuadRowTerms quad_model_row_terms(const ModelData *data, int32_t k) {
    const QuadraticParts &q = data->quad;
    QuadRowTerms t{};
    if (k < data->num_qconstrs) {
        t.n_lin = q.qc_lbeg[k + 1] - q.qc_lbeg[k];
        t.lin_cols = q.qc_lind + q.qc_lbeg[k];
        t.lin_coefs = q.qc_lval + q.qc_lbeg[k];
        t.n_prod = q.qc_qbeg[k + 1] - q.qc_qbeg[k];
        t.prod_col1 = q.qc_qrow + q.qc_qbeg[k];
        t.prod_col2 = q.qc_qcol + q.qc_qbeg[k];
        t.prod_coefs = q.qc_qval + q.qc_qbeg[k];
        t.rhs = q.qc_rhs[k];
    } else {
        const int32_t b = k - data->num_qconstrs;
        t.n_lin = q.bl_beg[b + 1] - q.bl_beg[b];
        t.lin_cols = q.bl_ind + q.bl_beg[b];
        t.lin_coefs = q.bl_val + q.bl_beg[b];
        t.n_prod = 1;
        t.prod_col1 = q.bl_factor + 2 * b;
        t.prod_col2 = q.bl_factor + 2 * b + 1;
        t.prod_coefs = q.bl_coef + b;
        t.rhs = q.bl_rhs[b];
    }
    return t;
}

int quad_row_scratch_reserve(Env *env, QuadRowScratch *s, int64_t columns, int64_t implied) {
    KSM_TRY(s->var_list.reserve(env, columns));
    KSM_TRY(s->var_pos.reserve(env, columns));
    KSM_TRY(s->inf_count.reserve(env, columns));
    KSM_TRY(s->sq_coef.reserve(env, columns));
    KSM_TRY(s->coef_lo.reserve(env, columns));
    KSM_TRY(s->coef_hi.reserve(env, columns));
    KSM_TRY(s->min_part.reserve(env, columns));
    KSM_TRY(s->implied_cols.reserve(env, implied));
    KSM_TRY(s->implied_lower.reserve(env, implied));
    KSM_TRY(s->implied_upper.reserve(env, implied));
    return 0;
}

QuadRowWork quad_row_scratch_work(QuadRowScratch *s) {
    return QuadRowWork{s->var_list.data(), s->var_pos.data(), s->inf_count.data(),
                       s->sq_coef.data(),  s->coef_lo.data(), s->coef_hi.data(),
                       s->min_part.data()};
}

QuadRowImplied quad_row_scratch_implied(QuadRowScratch *s) {
    return QuadRowImplied{0, s->implied_cols.data(), s->implied_lower.data(),
                          s->implied_upper.data(), 0};
}
