// Envelope rows of univariate functions: tangents on the pieces where f
// has the curvature that makes them valid, secants over the pieces where it
// has the other one, and secants from an end to a tangent point where the
// curvature changes.
#include "model/nlfunc_envelope.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/nlfunc_curvature.h"
#include "model/nlfunc_poly.h"
#include "model/polynomial.h"
#include "model/univariate.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double HALF_PI = 0.5 * PI;
// line_row switches off any row whose slope magnitude falls outside [SLOPE_MIN, SLOPE_MAX], and
// univariate_safe_ranges picks the tangent range with the same SLOPE_MIN. Keep SLOPE_MAX equal to
// 1 / SLOPE_MIN, since slope_band derives its upper limit as 1 / s.
constexpr double SLOPE_MIN = 1e-6;
constexpr double SLOPE_MAX = 1e6;
constexpr double RHS_LIMIT = 1e20;
constexpr double INF_BOUND = 1e30;
// ln(1e8), the argument at which e^x reaches 1e8. Divided by the logarithm of the base it gives
// the same point for a^x, about 26.6 for base 2.
constexpr double LN_1E8 = 18.420680743952367;
constexpr int ERR_NO_TANGENT_POINT = 10014;

double fv(const EnvelopeFunc *f, double x) {
    return univariate_value(x, f->type, f->a, f->n, f->coefs);
}
double fd(const EnvelopeFunc *f, double x) {
    return univariate_deriv1(x, f->type, f->a, f->n, f->coefs);
}
double fd2(const EnvelopeFunc *f, double x) {
    return univariate_deriv2(x, f->type, f->a, f->n, f->coefs);
}

// The next slot, or -1 when the record is full (the row is dropped).
int next_slot(EnvelopeRows *rows) {
    if (rows->count >= rows->limit) return -1;
    return rows->count++;
}

// The slot stays counted in rows->count, so later rows keep their positions and the block keeps a
// harmless row in this place.
void write_off(EnvelopeRows *rows, int k) {
    relax_row_switch_off(rows->x_coef, rows->y_coef, rows->slack_coef, rows->rhs, k);
}

// Live rows are written with a literal 0 slack coefficient and switched-off ones carry -1, so the
// exact comparison is reliable. Loops that rescale or negate rows must test it first, or they
// would spoil the switched-off pattern.
bool live(const EnvelopeRows *rows, int k) { return rows->slack_coef[k] == 0.0; }

// An equality has no other side, so '=' passes through unchanged and still asks for both
// envelopes.
char flip(char sense) { return sense == '<' ? '>' : sense == '>' ? '<' : sense; }

bool upper_side(char sense) { return sense == '<' || sense == '='; }
bool lower_side(char sense) { return sense == '>' || sense == '='; }

// g(t) = f(t) + f'(t)(e - t) - f(e): the height of t's tangent above
// (e, f(e)).
double tangent_gap(const EnvelopeFunc *f, double t, double e, double fe) {
    // Zero means the tangent at t also passes through (e, f(e)), which is the condition for a
    // secant from e that touches the curve at t. For x^2 with t = 1 and e = 0 it is 1 + 2 * (0 -
    // 1) - 0 = -1, as a convex function lies above its tangents.
    return fv(f, t) + fd(f, t) * (e - t) - fe;
}

// Negates every live row written from slot `from` on (coefficients and
// right-hand side): y <= t(x) becomes y >= t(x).
void negate_rows(EnvelopeRows *rows, int from, WorkCounter *work) {
    for (int k = from; k < rows->count; k++) {
        if (!live(rows, k)) continue;
        rows->x_coef[k] = -rows->x_coef[k];
        rows->y_coef[k] = -rows->y_coef[k];
        rows->rhs[k] = -rows->rhs[k];
        work_counter_charge(work, 4.0);
    }
}

// Negates the coefficients (not the right-hand side) of the live rows from
// slot `from` on: the rows of a mirrored problem in the original columns.
void mirror_rows(EnvelopeRows *rows, int from, WorkCounter *work) {
    // With x' = -x and y' = -y, a row -m x' + y' <= q reads m x - y <= q. That is why the
    // right-hand side keeps its sign here, unlike in negate_rows.
    for (int k = from; k < rows->count; k++) {
        if (!live(rows, k)) continue;
        rows->x_coef[k] = -rows->x_coef[k];
        rows->y_coef[k] = -rows->y_coef[k];
        work_counter_charge(work, 3.0);
    }
}

// The base logarithm of EXPA and LOGA; 1 for EXP and LOG.
double base_log(const EnvelopeFunc *f) {
    if (f->type == GENCONSTR_EXPA || f->type == GENCONSTR_LOGA) return std::log(f->a);
    return 1.0;
}

// The x where |f'| lies within [s, 1/s] (unclipped); false for a type
// without such a range.
bool slope_band(const EnvelopeFunc *f, double s, double lower, double upper, double *lo,
                double *hi) {
    const double big = 1.0 / s;
    switch (f->type) {
    case GENCONSTR_EXP:
    case GENCONSTR_EXPA: {
        // |f'| = |l| a^x equals s at x = ln(s / |l|) / l. For e^x and s = 1e-6 the band is about
        // [-13.8, 13.8]. A base below 1 makes l negative and swaps the order of p and q, which the
        // min and max undo.
        const double l = base_log(f);
        const double al = std::fabs(l);
        double p = std::log(s / al) / l, q = std::log(big / al) / l;
        *lo = std::min(p, q);
        *hi = std::max(p, q);
        return true;
    }
    case GENCONSTR_LOG:
    case GENCONSTR_LOGA: {
        // The slope is 1 / (al x) in magnitude, so it runs from 1 / s down to s as x goes from s /
        // al to 1 / (s al).
        const double al = std::fabs(base_log(f));
        *lo = s / al;
        *hi = big / al;
        return true;
    }
    case GENCONSTR_POW:
        *lo = lower;
        *hi = upper;
        // pow_slope_range only narrows the range it is given and may return without touching it,
        // so lo and hi have to hold the interval before the call.
        pow_slope_range(f->a, s, lower, upper, lo, hi);
        return true;
    case GENCONSTR_TAN: {
        // c is the multiple of pi nearest to lower, the centre of its branch. The slope 1 / cos^2
        // is at least 1, so only the steep limit matters: it equals 1 / s where cos = sqrt(s),
        // about 1.5698 from c for s = 1e-6.
        const double c = PI * std::floor(lower / PI + 0.5);
        const double w = std::acos(std::sqrt(s));
        *lo = c - w;
        *hi = c + w;
        return true;
    }
    case GENCONSTR_LOGISTIC: {
        // sigma (1 - sigma) = s at |x| = ln((1 + sqrt(1 - 4s)) / (1 - sqrt(1 - 4s))).
        const double r = std::sqrt(1.0 - 4.0 * s);
        const double w = std::log((1.0 + r) / (1.0 - r));
        *lo = -w;
        *hi = w;
        return true;
    }
    case GENCONSTR_TANH: {
        // The slope is 1 / cosh^2, which falls to s where cosh x = 1 / sqrt(s). For s = 1e-6 that
        // is acosh(1000), about 7.6.
        const double w = std::acosh(1.0 / std::sqrt(s));
        *lo = -w;
        *hi = w;
        return true;
    }
    case GENCONSTR_SIGNPOW: {
        const double a = f->a;
        // The exponent 1 / (a - 1) below does not exist at a = 1, so the linear case has no band
        // and the tangent range stays the whole interval.
        if (!(a > 1.0 + 1e-10)) return false;
        const double e = 1.0 / (a - 1.0);
        // a |x|^(a-1) equals s at p and 1 / s at q; a = 2 with s = 1e-6 gives 5e-7 and 5e5. Over
        // an interval on both sides of 0 the flat stretch between -p and p cannot be cut out of a
        // single range, so the band is [-q, q] and line_row rejects slopes that are too flat.
        const double p = std::pow(s / a, e), q = std::pow(big / a, e);
        if (lower >= 0.0) {
            *lo = p;
            *hi = q;
        } else if (upper <= 0.0) {
            *lo = -q;
            *hi = -p;
        } else {
            *lo = -q;
            *hi = q;
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace

// Intersects [*lo, *hi] in place with the x where the slope of x^a has magnitude within [s, 1/s].
// Exponents near 0 or 1 leave the range as it was. The result may be empty (*lo > *hi), which the
// callers detect from its width.
void pow_slope_range(double a, double s, double lower, double upper, double *lo, double *hi) {
    if (std::fabs(a - 1.0) <= 1e-10 || std::fabs(a) <= 1e-10) return;
    double r_lo = lower, r_hi = upper;
    if (lower >= 0.0 || upper <= 0.0) {
        const double c = std::fabs(a), e = 1.0 / (a - 1.0);
        // |a| |x|^(a-1) equals s at p and 1/s at q. With a = 2 and s = 1e-6 they are 5e-7 and 5e5;
        // for a below 1 the exponent e is negative and p is the larger one, hence the min and max.
        // For an interval left of 0 the range is then reflected.
        const double p = std::pow(s / c, e), q = std::pow(1.0 / (s * c), e);
        double m_lo = std::min(p, q), m_hi = std::max(p, q);
        if (upper <= 0.0) {
            const double t = m_lo;
            m_lo = -m_hi;
            m_hi = -t;
        }
        r_lo = m_lo;
        r_hi = m_hi;
    } else {
        // Across 0 a negative exponent has a pole, so no range is derived. Otherwise the exponent
        // is rounded to an integer and only the steep limit applies: n = 3 and s = 1e-6 give |x|
        // <= sqrt(1e6 / 3), about 577.
        if (a <= 0.0) return;
        const double n = std::floor(a + 0.5);
        if (n < 2.0) return;
        const double h = std::pow(1.0 / (s * n), 1.0 / (n - 1.0));
        r_lo = -h;
        r_hi = h;
    }
    *lo = std::max(*lo, r_lo);
    *hi = std::min(*hi, r_hi);
}

// Computes three ranges. The a range bounds the interval ends between which a secant may be drawn,
// the t range holds the tangent points and is clipped to the interval, and the d range spans both
// and serves as the early exit test. The a range is not clipped and may reach past the interval,
// while the t range may come out empty.
void univariate_safe_ranges(const EnvelopeFunc *f, double lower, double upper, SafeRanges *out,
                            WorkCounter *work) {
    SafeRanges r{lower, upper, lower, upper, lower, upper};
    const int32_t type = f->type;
    const double a = f->a;
    // keep marks functions that are linear or constant and a power with its pole inside the
    // interval. For these all three ranges stay equal to the interval, and the divisions by a or
    // by ln a below are not reached.
    bool keep = false;
    if ((type == GENCONSTR_EXPA || type == GENCONSTR_LOGA || type == GENCONSTR_POW) &&
        std::fabs(a - 1.0) <= 1e-10)
        keep = true;
    if (type == GENCONSTR_POW && (std::fabs(a) <= 1e-10 || (a < 0.0 && lower < 0.0 && upper > 0.0)))
        keep = true;
    if (!keep) {
        switch (type) {
        case GENCONSTR_EXP:
        case GENCONSTR_EXPA: {
            const double l = base_log(f);
            // a^x reaches 1e8 at LN_1E8 / l. For a growing exponential that limits the right end,
            // for a base below 1 the left end: base 0.5 gives a_lo of about -26.6.
            if (l > 0.0) {
                r.a_lo = -1e8;
                r.a_hi = LN_1E8 / l;
            } else {
                r.a_lo = LN_1E8 / l;
                r.a_hi = 1e8;
            }
            break;
        }
        case GENCONSTR_LOG:
        case GENCONSTR_LOGA:
            r.a_lo = 1e-10;
            r.a_hi = 1e8;
            break;
        case GENCONSTR_POW: {
            if (lower >= 0.0) {
                if (a >= 0.0 && a <= 1.0) {
                    r.a_lo = 0.0;
                    r.a_hi = 1e8;
                } else if (a < 0.0) {
                    // For a negative exponent the value grows towards 0, so 1e8 limits how near
                    // the interval may come: a = -2 gives 1e-4. The far end is capped at 1e8
                    // directly.
                    r.a_lo = std::pow(1e8, 1.0 / a);
                    r.a_hi = 1e8;
                } else {
                    r.a_lo = 0.0;
                    r.a_hi = std::pow(1e8, 1.0 / a);
                }
            } else if (upper <= 0.0) {
                // The same limit reflected to the negative axis. For a = 3, v is about 464 and the
                // range is [-464, 0]; for a negative exponent it is [-1e8, -v].
                const double v = std::pow(1e8, 1.0 / a);
                r.a_lo = a <= 0.0 ? -1e8 : -v;
                r.a_hi = a <= 0.0 ? -v : 0.0;
            } else {
                const double n = std::floor(a + 0.5);
                const double v = n >= 1.0 ? std::pow(1e8, 1.0 / n) : 1e8;
                r.a_lo = -v;
                r.a_hi = v;
            }
            work_counter_charge(work, 2.0);
            break;
        }
        case GENCONSTR_TAN: {
            const double c = PI * std::floor(lower / PI + 0.5);
            // Holds only when the interval fits in the branch around c. The limits then stay 1e-7
            // away from the poles at c - pi/2 and c + pi/2; otherwise the a range remains the
            // interval itself.
            if (upper - lower <= PI && upper - c <= HALF_PI) {
                r.a_lo = c - 1.5707962267948965;
                r.a_hi = c + 1.5707962267948965;
            }
            break;
        }
        case GENCONSTR_LOGISTIC:
        case GENCONSTR_TANH:
            if (lower >= 0.0 || upper <= 0.0) {
                r.a_lo = -1e8;
                r.a_hi = 1e8;
            } else {
                r.a_lo = -100.0;
                r.a_hi = 100.0;
            }
            break;
        case GENCONSTR_SIGNPOW: {
            if (a > 1.0) {
                const double v = std::pow(1e8, 1.0 / a);
                r.a_lo = lower >= 0.0 ? 0.0 : -v;
                r.a_hi = upper <= 0.0 ? 0.0 : v;
            }
            break;
        }
        default: break;
        }
        double t_lo = 0.0, t_hi = 0.0;
        // The first band uses slopes in [1e-6, 1e6]. If it leaves room, the second tries [1e-3,
        // 1e3] for better scaled rows. For e^x over [-20, 5], t_lo becomes -13.8 and then -6.9,
        // while t_hi stays 5 because 6.9 lies outside the interval.
        if (slope_band(f, SLOPE_MIN, lower, upper, &t_lo, &t_hi)) {
            work_counter_charge(work, 4.0);
            r.t_lo = std::max(lower, t_lo);
            r.t_hi = std::min(upper, t_hi);
            double n_lo = 0.0, n_hi = 0.0;
            if (r.t_hi - r.t_lo > 1e-5 && slope_band(f, 1e-3, lower, upper, &n_lo, &n_hi)) {
                work_counter_charge(work, 4.0);
                // Each end moves inward to the narrower band when at least
                // 1e-5 of the range stays beside it.
                if (n_lo > r.t_lo && r.t_hi - n_lo >= 1e-5) r.t_lo = n_lo;
                // Tests against t_lo as just updated, so the two moves together still leave at
                // least 1e-5 between the ends.
                if (n_hi < r.t_hi && n_hi - r.t_lo >= 1e-5) r.t_hi = n_hi;
            }
        }
    }
    r.d_lo = std::min(r.a_lo, r.t_lo);
    r.d_hi = std::max(r.a_hi, r.t_hi);
    *out = r;
}

// ---- Single rows ----

void line_row(EnvelopeRows *rows, double p, double m, double v, double s, double sigma) {
    // Writes sigma (y - v - m (x + s - p)) <= 0, where p is a point in the shifted argument x + s
    // and the row is in the original x. sigma 1 bounds y from above, -1 from below. For x^2 at p =
    // 2 with s = 0 and sigma = -1: v = 4 and m = 4 give 4 x - y <= 4.
    const int k = next_slot(rows);
    if (k < 0) return;
    const double am = std::fabs(m);
    const double xc = -sigma * m;
    const double rhs = sigma * v + (p - s) * xc;
    // The negated comparisons also catch NaN from a slope or value that could not be computed.
    // Flat lines fall under SLOPE_MIN and are switched off here; linear_relax_rows exists for
    // those. The slot is used up either way.
    if (!(am >= SLOPE_MIN && am <= SLOPE_MAX) || !(std::fabs(rhs) <= RHS_LIMIT)) {
        write_off(rows, k);
        return;
    }
    rows->x_coef[k] = xc;
    rows->y_coef[k] = sigma;
    rows->slack_coef[k] = 0.0;
    rows->rhs[k] = rhs;
}

void tangent_row_at(EnvelopeRows *rows, const EnvelopeFunc *f, double p, double s, double sigma) {
    line_row(rows, p, fd(f, p), fv(f, p), s, sigma);
}

// Requires a < b; callers order the two points themselves. A missing width or an infinite end
// switches off the slot instead of dividing, so the caller still gets a slot for this row.
void secant_row(EnvelopeRows *rows, const EnvelopeFunc *f, double a, double b, double s,
                double sigma) {
    const double va = fv(f, a), vb = fv(f, b);
    if (!(b - a > 0.0) || !(std::fabs(a) < INF_BOUND) || !(std::fabs(b) < INF_BOUND)) {
        const int k = next_slot(rows);
        if (k >= 0) write_off(rows, k);
        return;
    }
    const double m = (vb - va) / (b - a);
    // Both ends describe the same line. Starting from the one that is smaller in argument and in
    // value keeps the terms of the right-hand side small and loses fewer digits to cancellation.
    if (std::fabs(a) > std::fabs(b) && std::fabs(va) > std::fabs(vb))
        line_row(rows, b, m, vb, s, sigma);
    else
        line_row(rows, a, m, va, s, sigma);
}

// Writes up to n tangents at points of [a, b]. Each excluded end adds one point that is then left
// out, so n = 3 with b excluded places 4 points and writes the first 3. The caller must ensure
// that f has the curvature on [a, b] that sigma needs.
void tangent_rows(EnvelopeRows *rows, const EnvelopeFunc *f, double a, double b, int32_t n,
                  double s, double sigma, int include_a, int include_b, WorkCounter *work) {
    work_counter_charge(work, 3.0);
    if (!(b >= a) || n <= 0) return;
    const double fa = fv(f, a), fb = fv(f, b);
    const double mid = 0.5 * (a + b);
    const bool poly = f->type == GENCONSTR_POLY;
    // The test compares the value at the midpoint with the chord; below 1e-6 several tangents
    // would be almost the same row.
    if (std::fabs(a) < INF_BOUND && std::fabs(b) < INF_BOUND && std::fabs(fa) < INF_BOUND &&
        std::fabs(fb) < INF_BOUND && std::fabs(fv(f, mid) - 0.5 * (fa + fb)) < 1e-6) {
        // Nearly linear: one row, slightly loosened.
        const int before = rows->count;
        if (poly || !(b - a > 0.0)) {
            tangent_row_at(rows, f, mid, s, sigma);
        } else {
            // The tangent parallel to the chord touches where f' equals the chord's slope. A point
            // that cannot be found or lies outside [a, b] falls back to the midpoint, and
            // polynomials use the midpoint directly.
            const double m = (fb - fa) / (b - a);
            double t = univariate_deriv_inverse(mid, m, f->type, f->a);
            if (t == UNIVARIATE_NONE || !(t >= a && t <= b)) t = mid;
            tangent_row_at(rows, f, t, s, sigma);
        }
        // The count check covers a full record, where no row was written. loosen carries a sign
        // because convex_rows negates the rows afterwards: it passes the opposite sign so that the
        // final right-hand side still grows.
        if (rows->count > before && live(rows, before)) rows->rhs[before] += rows->loosen * 1e-9;
        work_counter_charge(work, 7.0);
        return;
    }
    int32_t N = n + (1 - (include_a ? 1 : 0)) + (1 - (include_b ? 1 : 0));
    constexpr int32_t MAX_POINTS = 16;
    N = std::min(N, MAX_POINTS);
    double pts[MAX_POINTS];
    bool even = poly || N < 2;
    if (N < 2) N = 2;
    if (!even) {
        // Spaces the points evenly in the angle of the tangent, which places more of them where
        // the curve bends. For x^2 on [0, 1] with 4 points the angles run from 0 to 63.4 degrees
        // in steps of 21.1, giving x = 0, 0.193, 0.455 and 1.
        const double t0 = std::atan(fd(f, a)), t1 = std::atan(fd(f, b));
        const double step = (t1 - t0) / double(N - 1);
        if (std::fabs(step) < 1e-5) {
            N = 2;
        } else {
            pts[0] = a;
            pts[N - 1] = b;
            for (int32_t k = 1; k + 1 < N && !even; k++) {
                const double p = univariate_deriv_inverse(mid, std::tan(t0 + step * k), f->type,
                                                          f->a);
                work_counter_charge(work, 5.0);
                // One failed inverse discards the whole angular spacing; the loop stops and the
                // block below overwrites every point with even steps in x.
                if (p == UNIVARIATE_NONE || !(p >= a && p <= b)) even = true;
                pts[k] = p;
            }
        }
    }
    if (even || N == 2) {
        const double step = (b - a) / double(N - 1);
        if (std::fabs(step) < 1e-5) N = 2;
        // The width is recomputed because N may just have dropped to 2. The last point is set to b
        // itself, so rounding cannot push it past the interval.
        const double h = (b - a) / double(N - 1);
        for (int32_t k = 0; k < N; k++) pts[k] = k + 1 == N ? b : a + h * k;
    }
    // With N = 2 and both ends excluded, first exceeds last and no row is written.
    const int32_t first = include_a ? 0 : 1;
    const int32_t last = include_b ? N - 1 : N - 2;
    for (int32_t k = first; k <= last; k++) {
        tangent_row_at(rows, f, pts[k], s, sigma);
        work_counter_charge(work, 5.0);
    }
}

// Finds t in [lo, hi] whose tangent passes through (e, f(e)), a zero of tangent_gap. Returns 0 and
// writes *t on success; otherwise it returns an error code and leaves *t alone. t0 is only a
// starting guess and is moved into the bracket.
int tangent_point_newton(const EnvelopeFunc *f, double t0, double lo, double hi, double e,
                         double *t, WorkCounter *work) {
    if (!(std::fabs(t0) <= 1e10) || !(hi >= lo)) return ERR_NO_TANGENT_POINT;
    double shift = 0.0;
    if (f->type == GENCONSTR_SIN || f->type == GENCONSTR_COS) {
        // Moving everything by whole periods keeps the trigonometric arguments small; the shift is
        // added back to the result. Past 1e8 too few digits would remain for the tolerances below.
        shift = 2.0 * PI * std::floor(t0 / (2.0 * PI));
        if (std::fabs(shift) > 1e8) return ERR_NO_TANGENT_POINT;
    } else if (f->type == GENCONSTR_TAN) {
        shift = PI * std::floor(t0 / PI + 0.5);
        const double ae = std::fabs(e - shift);
        // An anchor this close to a pole of the tangent has a huge value, from which no usable gap
        // can be computed.
        if (std::fabs(ae - HALF_PI) <= 1e-7) return ERR_NO_TANGENT_POINT;
    }
    lo -= shift;
    hi -= shift;
    e -= shift;
    t0 -= shift;
    const double fe = fv(f, e);
    const double scale = std::max(1.0, std::fabs(fe));
    double a = lo, b = hi;
    double ga = tangent_gap(f, a, e, fe), gb = tangent_gap(f, b, e, fe);
    work_counter_charge(work, 10.0);
    if (!std::isfinite(ga) || !std::isfinite(gb)) return ERR_NO_TANGENT_POINT;
    const double tol = 1e-12 * scale;
    double root = 1e101;
    if (std::fabs(ga) <= tol) {
        root = a;
    } else if (std::fabs(gb) <= tol) {
        root = b;
    } else if ((ga < 0.0) == (gb < 0.0)) {
        return ERR_NO_TANGENT_POINT;
    } else {
        // Newton steps kept inside the bracket [a, b], bisection when a
        // step leaves it.
        double x = std::min(std::max(t0, a), b);
        for (int it = 0; it < 100; it++) {
            const double g = tangent_gap(f, x, e, fe);
            work_counter_charge(work, 6.0);
            if (std::fabs(g) <= tol || b - a <= 1e-14 * std::max(1.0, std::fabs(x))) {
                root = x;
                break;
            }
            // ga keeps the sign of the gap at a, so the zero stays between a and b whichever end
            // moves.
            if ((g < 0.0) == (ga < 0.0)) {
                a = x;
                ga = g;
            } else {
                b = x;
            }
            // The derivative of the gap in t is f''(t) (e - t), as the two f'(t) terms cancel. It
            // vanishes at an inflection point or at t = e, where a Newton step is impossible and
            // the bracket is halved.
            const double gp = fd2(f, x) * (e - x);
            double next = gp != 0.0 && std::isfinite(gp) ? x - g / gp : 0.5 * (a + b);
            if (!(next > a && next < b)) next = 0.5 * (a + b);
            x = next;
        }
        if (root == 1e101) root = 0.5 * (a + b);
    }
    *t = root + shift;
    return 0;
}

// Returns the point of [lo, hi] whose graph point is nearest to (x, y) among those tried. The
// start is the better of x itself and the argument where f takes the value y, both clipped; the
// Newton result replaces it only when it is strictly closer.
double univariate_project(const EnvelopeFunc *f, double x, double y, double lo, double hi,
                          WorkCounter *work) {
    const auto clip = [lo, hi](double v) { return v < lo ? lo : std::min(hi, v); };
    const auto dist2 = [&](double t) {
        const double dx = t - x, dy = fv(f, t) - y;
        return dx * dx + dy * dy;
    };
    double best = clip(x);
    double best_d = dist2(best);
    double cand = univariate_inverse(x, y, f->type, f->a);
    if (cand != UNIVARIATE_NONE) {
        cand = clip(cand);
        if (dist2(cand) < best_d) {
            best = cand;
            best_d = dist2(cand);
        }
    }
    // Newton steps on the orthogonality condition (t - x) + (f(t) - y) f'(t) = 0.
    double t = best;
    for (int it = 0; it < 20; it++) {
        const double v = fv(f, t), d1 = fd(f, t), d2 = fd2(f, t);
        const double h = (t - x) + (v - y) * d1;
        const double hp = 1.0 + d1 * d1 + (v - y) * d2;
        // hp is the second derivative of half the squared distance. Where it is not positive a
        // step could head for a maximum, so the iteration stops and keeps the current t.
        if (!(hp > 0.0) || !std::isfinite(h)) break;
        const double next = clip(t - h / hp);
        if (std::fabs(next - t) <= 1e-12 * std::max(1.0, std::fabs(t))) {
            t = next;
            break;
        }
        t = next;
    }
    work_counter_charge(work, 12.0);
    if (std::isfinite(t) && dist2(t) < best_d) best = t;
    return best;
}

// ---- Envelopes ----

void concave_relax_rows(EnvelopeRows *rows, const EnvelopeFunc *f, char sense, double lower,
                        double upper, double s, WorkCounter *work) {
    SafeRanges r;
    univariate_safe_ranges(f, lower, upper, &r, work);
    if (upper <= r.d_lo || lower >= r.d_hi) return;
    // Tangents of a concave function lie above it on the whole interval, so touching points may be
    // limited to the t range without losing validity.
    if (upper_side(sense) && r.t_hi - r.t_lo > 1e-7)
        tangent_rows(rows, f, r.t_lo, r.t_hi, 4, s, 1.0, 1, 1, work);
    // A secant lies below a concave function only between its own ends. It therefore has to span
    // the full interval, and when an end falls outside the a range it is omitted, not shortened.
    if (lower_side(sense) && lower >= r.a_lo && upper <= r.a_hi) {
        secant_row(rows, f, lower, upper, s, -1.0);
        work_counter_charge(work, 5.0);
    }
}

// Writes the upper envelope for an inflection at 0. Orientation 1 means concave on the left and
// convex on the right, as in x^3; -1 is the reverse, as in the logistic function. Lower envelopes
// come from calling this on the mirrored interval.
void inflection_relax_rows(EnvelopeRows *rows, const EnvelopeFunc *f, double lower, double upper,
                           double s, int orientation, double t_lo, double t_hi,
                           WorkCounter *work) {
    // The anchor is the end on the convex side, the concave part the other
    // side of the inflection at 0.
    const double e = orientation > 0 ? upper : lower;
    const double c_lo = orientation > 0 ? lower : 0.0;
    const double c_hi = orientation > 0 ? 0.0 : upper;
    const double far = orientation > 0 ? lower : upper;
    if (!(std::fabs(e) < INF_BOUND) || !(e >= t_lo - 1e-9 && e <= t_hi + 1e-9)) return;
    const double fe = fv(f, e);
    double start = orientation > 0 ? std::max(c_lo, t_lo) : std::min(c_hi, t_hi);
    if (f->type == GENCONSTR_POW && orientation > 0 && f->a > 0.0)
        start = std::max(start, (1.0 - f->a) * upper / f->a);
    // For x^3 on [-2, 1] the anchor is 1 and the search starts at -2/3. The tangent at t = -0.5
    // meets (1, 1), so the secant is y <= 0.75 x + 0.25, and further tangents cover [-2, -0.5]. On
    // [-0.3, 1] no such t exists and the secant starts at -0.3.
    double t = 0.0;
    if (tangent_point_newton(f, start, c_lo, c_hi, e, &t, work) != 0) {
        // No tangent point on the concave part: the secant to the far end
        // bounds from above when that end's tangent passes below the anchor.
        if (!(std::fabs(far) < INF_BOUND) || tangent_gap(f, far, e, fe) > 0.0) return;
        t = far;
    }
    if (orientation > 0)
        secant_row(rows, f, t, e, s, 1.0);
    else
        secant_row(rows, f, e, t, s, 1.0);
    work_counter_charge(work, 5.0);
    // Tangents on the rest of the concave part, clipped to T.
    if (orientation > 0) {
        const double lo = std::max(far, t_lo);
        // t itself is excluded because the secant is already the tangent there.
        if (t - lo > 1e-7) tangent_rows(rows, f, lo, t, 3, s, 1.0, 1, 0, work);
    } else {
        const double hi = std::min(far, t_hi);
        if (hi - t > 1e-7) tangent_rows(rows, f, t, hi, 3, s, 1.0, 0, 1, work);
    }
}

// Chooses the points for a lower line across the pole. The anchor is the end nearer to 0, and [lo,
// hi] is the search range on the other side of the pole. For a = -2 on [-1, 4], v is 100, the
// anchor -1, far 2.5 and the range [1e-10, 4]. Wide or nearly symmetric intervals return false
// with the outputs unset.
bool pole_anchor(double a, double lower, double upper, double *anchor, double *far, double *lo,
                 double *hi) {
    const double v = std::pow(1e6, 1.0 / (1.0 - a));
    if (lower < -v || upper > v || std::fabs(lower + upper) <= 1e-7) return false;
    if (lower + upper > 1e-7) {
        *anchor = lower;
        *far = std::min(upper, -2.5 * lower);
        *lo = std::min(1e-10, upper);
        *hi = upper;
    } else {
        *anchor = upper;
        *far = std::max(lower, -2.5 * upper);
        *lo = lower;
        *hi = std::max(-1e-10, lower);
    }
    return true;
}

namespace {

// The rows of a convex function: those of the flipped side, negated.
void convex_rows(EnvelopeRows *rows, const EnvelopeFunc *f, char sense, double lower,
                 double upper, double s, WorkCounter *work) {
    // Between the call and negate_rows the new rows bound y on the wrong side of f: for e^x and
    // '>' the call writes y <= tangent, and the negation turns it into y >= tangent. Only rows
    // from this index on may be touched, as earlier ones are finished.
    const int from = rows->count;
    const double loosen = rows->loosen;
    rows->loosen = -loosen;
    concave_relax_rows(rows, f, flip(sense), lower, upper, s, work);
    rows->loosen = loosen;
    negate_rows(rows, from, work);
}

// The rows of y <sense> g^-1(x) written through x = g(y) (g convex over
// [ylb, yub]): the rows of x <inv_sense> g(y), columns exchanged and y's
// coefficient scaled back to +-1.
void inverse_rows(EnvelopeRows *rows, const EnvelopeFunc *g, char inv_sense, double ylb,
                  double yub, WorkCounter *work) {
    const int from = rows->count;
    convex_rows(rows, g, inv_sense, ylb, yub, 0.0, work);
    for (int k = from; k < rows->count; k++) {
        if (!live(rows, k)) continue;
        std::swap(rows->x_coef[k], rows->y_coef[k]);
        // After the exchange this is the slope of g, which line_row kept at 1e-6 or more. Dividing
        // by it restores y's coefficient to 1 or -1 but can enlarge the right-hand side up to a
        // million times, hence the new check against RHS_LIMIT.
        const double m = std::fabs(rows->y_coef[k]);
        if (m > 1e-10) {
            rows->x_coef[k] /= m;
            rows->y_coef[k] /= m;
            rows->rhs[k] /= m;
        }
        if (!(std::fabs(rows->rhs[k]) <= RHS_LIMIT)) write_off(rows, k);
    }
}

void pole_rows(EnvelopeRows *rows, const EnvelopeFunc *f, char sense, double lower, double upper,
               WorkCounter *work) {
    const double a = f->a;
    const double n = std::floor(a + 0.5);
    // Near 0 an odd power runs to both infinities, so no line bounds it on either side. An even
    // power grows without limit upwards, which leaves only the lower side.
    if (std::fmod(std::fabs(n), 2.0) == 1.0 || !lower_side(sense)) return;
    double anchor, far, lo, hi;
    if (!pole_anchor(a, lower, upper, &anchor, &far, &lo, &hi)) return;
    const double fa = fv(f, anchor);
    double t = 0.0;
    // For a = -2 on [-1, 4] the tangent point is t = 2: the line through (-1, 1) and (2, 0.25) has
    // slope -0.25, equal to f'(2). Tangents then follow on [2, 2.5].
    if (tangent_point_newton(f, far, lo, hi, anchor, &t, work) != 0) {
        // The secant to the far end of the interval holds from below when
        // that end's tangent passes above the anchor.
        const double end = anchor == lower ? upper : lower;
        if (tangent_gap(f, end, anchor, fa) < 0.0) return;
        t = end;
    }
    if (anchor < t)
        secant_row(rows, f, anchor, t, 0.0, -1.0);
    else
        secant_row(rows, f, t, anchor, 0.0, -1.0);
    work_counter_charge(work, 5.0);
    // Tangents beyond the tangent point only: nearer ones pass above the
    // anchor.
    if (anchor < t && far - t > 1e-7) tangent_rows(rows, f, t, far, 3, 0.0, -1.0, 0, 1, work);
    if (anchor > t && t - far > 1e-7) tangent_rows(rows, f, far, t, 3, 0.0, -1.0, 1, 0, work);
}

}  // namespace

void linear_relax_rows(EnvelopeRows *rows, char sense, double slope, double intercept,
                       WorkCounter *work) {
    // y - m x <= q and -y + m x <= -q, written directly (a flat line is a
    // bound, not a tangent).
    const auto put = [&](double sigma) {
        const int k = next_slot(rows);
        if (k < 0) return;
        // Slope 0 is allowed here, so y = 1 for x^0 becomes a row with x coefficient 0. Only a
        // slope that is too steep or an intercept that is too large switches the slot off.
        if (!(std::fabs(intercept) <= RHS_LIMIT) || !(std::fabs(slope) <= SLOPE_MAX)) {
            write_off(rows, k);
            return;
        }
        rows->x_coef[k] = -sigma * slope;
        rows->y_coef[k] = sigma;
        rows->slack_coef[k] = 0.0;
        rows->rhs[k] = sigma * intercept;
        work_counter_charge(work, 4.0);
    };
    if (upper_side(sense)) put(1.0);
    if (lower_side(sense)) put(-1.0);
}

// Dispatches one constraint to the envelope that fits its curvature. Logarithms and roots go
// through their convex inverse first, and all later rows are built in the shifted argument x + s,
// with line_row translating back to x. Returning without a row is a normal outcome.
void univariate_relax_rows(EnvelopeRows *rows, const EnvelopeFunc *fin, char sense, double ylb,
                           double yub, double lower, double upper, WorkCounter *work) {
    EnvelopeFunc f = *fin;
    const int32_t type = f.type;
    if ((type == GENCONSTR_EXPA || type == GENCONSTR_LOGA) && std::fabs(f.a - 1.0) <= 1e-10)
        return;
    if (type == GENCONSTR_EXP) f.a = std::exp(1.0);
    if (type == GENCONSTR_LOG || type == GENCONSTR_LOGA) {
        const double base = type == GENCONSTR_LOG ? std::exp(1.0) : f.a;
        const EnvelopeFunc g{type == GENCONSTR_LOG ? GENCONSTR_EXP : GENCONSTR_EXPA, base, 0,
                             nullptr};
        if (!(yub - ylb > 0.0)) return;
        // For a base above 1, y <= log x means x >= base^y, so the sense flips. A base below 1
        // decreases and keeps it. The relaxation is built over the bounds of y, which is why these
        // need a positive width.
        inverse_rows(rows, &g, base > 1.0 ? flip(sense) : sense, ylb, yub, work);
        return;
    }
    const double a = f.a;
    if (type == GENCONSTR_POW && lower >= 0.0 && a > 1e-10 && a < 0.9999999999) {
        const EnvelopeFunc g{GENCONSTR_POW, 1.0 / a, 0, nullptr};
        // y = x^a with a in (0, 1) becomes x = y^(1/a), for example x = y^2 for the square root.
        // That holds for y >= 0 only, so a negative ylb is raised to 0.
        const double lo = std::max(ylb, 0.0);
        if (!(yub - lo > 0.0)) return;
        inverse_rows(rows, &g, flip(sense), lo, yub, work);
        return;
    }
    double s = 0.0;
    if (type == GENCONSTR_POW) {
        // A fractional exponent restricts x to nonnegative values. The 1e-10 inside floor keeps an
        // exponent just below an integer from being taken as fractional.
        if (a - std::floor(a + 1e-10) > 1e-10) lower = std::max(lower, 0.0);
        if (a < 0.0) {
            // For a negative exponent an end at 0 sits on the pole. It is moved by 1e-10 into the
            // interval, to the right for the lower end and to the left for the upper one.
            if (std::fabs(lower) <= 1e-10) lower = 1e-10;
            if (std::fabs(upper) <= 1e-10) upper = -1e-10;
        }
        if (!(upper > lower)) return;
    }
    // Moves the branch of the tangent that holds lower onto the one around 0. For [3, 4] the shift
    // is -pi, giving about [-0.14, 0.86]. The other types keep s = 0.
    if (type == GENCONSTR_TAN) s = -PI * std::floor(lower / PI + 0.5);
    const double L = lower + s, U = upper + s;
    int32_t cls = CURV_NONCONVEX;
    univariate_curvature(nullptr, type, a, ylb, yub, L, U, &cls, work);
    switch (cls) {
    case CURV_CONVEX: convex_rows(rows, &f, sense, L, U, s, work); break;
    case CURV_CONCAVE: concave_relax_rows(rows, &f, sense, L, U, s, work); break;
    case CURV_INFLECTION: {
        SafeRanges r;
        univariate_safe_ranges(&f, L, U, &r, work);
        if (U <= r.d_lo || L >= r.d_hi) return;
        const int orientation =
            type == GENCONSTR_LOGISTIC || type == GENCONSTR_TANH ? -1 : 1;
        if (upper_side(sense)) inflection_relax_rows(rows, &f, L, U, s, orientation, r.t_lo, r.t_hi, work);
        if (lower_side(sense)) {
            const int from = rows->count;
            if (type == GENCONSTR_LOGISTIC) {
                // The mirror of the logistic function is 1 - f: written as
                // f itself over the mirrored interval, then moved by 1.
                inflection_relax_rows(rows, &f, -U, -L, -s, orientation, -r.t_hi, -r.t_lo, work);
                mirror_rows(rows, from, work);
                for (int k = from; k < rows->count; k++)
                    if (live(rows, k) && rows->y_coef[k] == -1.0) rows->rhs[k] -= 1.0;
            } else {
                // For an odd function y >= f(x) is -y <= f(-x). The interval, the t range and the
                // shift are all negated, and mirror_rows then turns the rows back to x and y.
                inflection_relax_rows(rows, &f, -U, -L, -s, orientation, -r.t_hi, -r.t_lo, work);
                mirror_rows(rows, from, work);
            }
        }
        if (type == GENCONSTR_LOGISTIC || type == GENCONSTR_TANH) {
            // With a very distant left end, this adds the line through (L, f(L)) and (0, 1). The
            // curve is convex left of 0 and stays below 1 to the right, so the line lies above it;
            // L = -200 gives slope 0.005. The block below does the same downwards from the right
            // end.
            if (L < -100.0 - 1e-7 && sense != '>') {
                const double fl = fv(&f, L);
                line_row(rows, L, (fl - 1.0) / L, fl, s, 1.0);
                work_counter_charge(work, 5.0);
            }
            if (U > 100.0 + 1e-7 && sense != '<') {
                const double fu = fv(&f, U);
                const double at0 = type == GENCONSTR_LOGISTIC ? 0.0 : -1.0;
                line_row(rows, U, (fu - at0) / U, fu, s, -1.0);
                work_counter_charge(work, 5.0);
            }
        }
        break;
    }
    case CURV_POLE:
        if (type == GENCONSTR_POW) pole_rows(rows, &f, sense, L, U, work);
        break;
    case CURV_LINEAR:
        if ((type == GENCONSTR_POW && std::fabs(a - 1.0) <= 1e-10) || type == GENCONSTR_SIGNPOW)
            linear_relax_rows(rows, sense, 1.0, 0.0, work);
        else if (type == GENCONSTR_POW && std::fabs(a) <= 1e-10)
            linear_relax_rows(rows, sense, 0.0, 1.0, work);
        break;
    default: break;
    }
}

// ---- Sine and cosine ----

namespace {

// The first peak of sine (pi/2 + 2 pi k) at or after p.
double first_peak_at_or_after(double p) {
    // The small subtraction lets a p that lies a rounding error past a peak still count as being
    // on it, instead of jumping a full period ahead. For p = 0 the result is pi/2.
    const double k = std::ceil((p - HALF_PI) / (2.0 * PI) - 1e-10 / 4.0);
    return HALF_PI + 2.0 * PI * k;
}
// The last peak at or before p.
double last_peak_at_or_before(double p) {
    const double k = std::floor((p - HALF_PI) / (2.0 * PI) + 1e-10 / 4.0);
    return HALF_PI + 2.0 * PI * k;
}

// The secant from (lo, sin lo) tangent to the concave arc [c_lo, c_hi]
// (t on that arc), and then `tangents` tangents between t and the arc's
// end `end` (excluding t).  Nothing when no tangent point is found.
void sine_secant_to_arc(EnvelopeRows *rows, const EnvelopeFunc *f, double lo, double c_lo,
                        double c_hi, double end, int32_t tangents, double s, WorkCounter *work) {
    double t = 0.0;
    // The search starts at the arc's end. A failure writes nothing at all, as the tangents alone
    // are only placed relative to t.
    if (tangent_point_newton(f, end, c_lo, c_hi, lo, &t, work) != 0) return;
    if (lo < t)
        secant_row(rows, f, lo, t, s, 1.0);
    else
        secant_row(rows, f, t, lo, s, 1.0);
    work_counter_charge(work, 5.0);
    if (std::fabs(end - t) <= 1e-7) return;
    // Several tangents include the arc's end. A single one is placed between t and the end, since
    // the callers asking for one pass a peak, where the tangent is flat and line_row would switch
    // it off.
    if (t < end)
        tangent_rows(rows, f, t, end, tangents, s, 1.0, 0, tangents > 1 ? 1 : 0, work);
    else
        tangent_rows(rows, f, end, t, tangents, s, 1.0, tangents > 1 ? 1 : 0, 0, work);
}

}  // namespace

// Writes rows y <= line for y = sin(x + s), in the original x and with y coefficient 1. Lower
// bounds are obtained by trig_relax_rows from a shift by pi. A box that is narrow in both x and y
// yields no rows.
void sin_envelope_rows(EnvelopeRows *rows, double ylb, double yub, double lower, double upper,
                       double s, WorkCounter *work) {
    if (yub - ylb <= 1e-6 && upper - lower <= HALF_PI) return;
    if (!(std::fabs(upper) <= 1e10) || !(std::fabs(lower) <= 1e10)) return;
    const EnvelopeFunc f{GENCONSTR_SIN, 0.0, 0, nullptr};
    const bool lo_finite = lower > -INF_BOUND, hi_finite = upper < INF_BOUND;
    const double Lp = lower + s, Up = upper + s;
    // These starting values fail the one-arch test below; they are replaced only when the interval
    // is no longer than half a period.
    double g = 0.0, h = 2.0;
    if (lo_finite && hi_finite && upper - lower <= PI) {
        // Indexes of the zeros of sine around the interval; h - g = 1 means that it lies in one
        // arch. For [0.2, 3] they are 0 and 1. The 1e-9 lets an end spill slightly over a zero.
        g = std::floor(Lp / PI + 1e-9);
        h = std::ceil(Up / PI - 1e-9);
    }
    if (h - g == 1.0) {
        // One arch [g pi, (g + 1) pi].
        const bool up_arch = std::fmod(std::fabs(g), 2.0) == 0.0;
        const double smid = std::sin(0.5 * (Lp + Up));
        // True when an end's sine has the opposite sign to the middle, meaning the end spilled
        // over the zero. That end is then moved back to the zero and its tangent left out.
        const auto wrong = [&](double v) {
            return (v < -1e-13 && smid >= 0.0) || (v > 1e-13 && smid <= 0.0);
        };
        const double sl = std::sin(Lp), su = std::sin(Up);
        const bool wl = wrong(sl), wu = wrong(su);
        const double a = wl ? g * PI : Lp, b = wu ? (g + 1.0) * PI : Up;
        work_counter_charge(work, 4.0);
        if (up_arch) {
            tangent_rows(rows, &f, a, b, 4, s, 1.0, wl ? 0 : 1, wu ? 0 : 1, work);
        } else if (!wl && !wu) {
            secant_row(rows, &f, Lp, Up, s, 1.0);
            work_counter_charge(work, 5.0);
        } else if (b - a > 0.0) {
            // The line through the moved ends with the sines of the ends
            // as they are (a wrong-sign end lies just outside the arch).
            const double m = (su - sl) / (b - a);
            line_row(rows, a, m, sl, s, 1.0);
            work_counter_charge(work, 11.0);
        }
        return;
    }
    if (lo_finite && hi_finite && upper - lower <= 0.07 && std::fabs(std::sin(Lp)) <= 0.035 &&
        std::fabs(std::sin(Up)) <= 0.035) {
        // Since |sin'| <= 1, these lines lie above sine on the interval.
        if (std::sin(Up) > std::sin(Lp))
            line_row(rows, Lp, 1.0, std::sin(Lp), s, 1.0);
        else
            line_row(rows, Up, -1.0, std::sin(Up), s, 1.0);
        work_counter_charge(work, 7.0);
        return;
    }
    const double P1 = lo_finite ? first_peak_at_or_after(Lp - 1e-10 * HALF_PI) : -INF_BOUND;
    const double P2 = hi_finite ? last_peak_at_or_before(Up + 1e-10 * HALF_PI) : INF_BOUND;
    const bool peaks = !lo_finite || !hi_finite || P1 <= P2;
    if (peaks) {
        if (lo_finite) {
            // Within a quarter period before the first peak the curve is concave up to that peak.
            // Tangents there rise, so they are at least 1 from the peak on and hold over the rest
            // of the interval. Further out, a secant to the arc before the peak takes their place.
            // The right end is treated in mirror image.
            if (P1 - Lp <= HALF_PI)
                tangent_rows(rows, &f, Lp, P1, 2, s, 1.0, 1, 1, work);
            else
                sine_secant_to_arc(rows, &f, Lp, P1 - HALF_PI, P1, P1, 1, s, work);
        }
        if (hi_finite) {
            if (Up - P2 <= HALF_PI)
                tangent_rows(rows, &f, P2, Up, 2, s, 1.0, 1, 1, work);
            else
                sine_secant_to_arc(rows, &f, Up, P2, P2 + HALF_PI, P2, 1, s, work);
        }
        return;
    }
    const double sl = std::sin(Lp), su = std::sin(Up);
    // Ends of nearly equal sine would give an almost flat secant, so no row is written.
    if (std::fabs(su - sl) <= 1e-6) return;
    // No peak inside: the concave arc next to the end of larger sine.
    if (su > sl) {
        // P2 lies left of the interval here, the trough is at P2 + pi and the next zero half of pi
        // later. For [2.5, 7], P2 is pi/2 and the concave arc starts at 2 pi.
        const double arc_lo = std::max(Lp, P2 + HALF_PI + PI);  // the zero after the trough
        sine_secant_to_arc(rows, &f, Lp, std::min(arc_lo, Up), Up, Up, 3, s, work);
    } else {
        const double arc_hi = std::min(Up, P1 - HALF_PI - PI);  // the zero before the trough
        sine_secant_to_arc(rows, &f, Up, Lp, std::max(arc_hi, Lp), Lp, 3, s, work);
    }
}

namespace {

// The two sides of y <sense> sin(x + up): the upper envelope with shift
// up, and y >= sin(x + up)  <=>  -y <= sin(x + up + pi) with y's
// coefficient turned back.
void trig_relax_rows(EnvelopeRows *rows, char sense, double ylb, double yub, double lower,
                     double upper, double up, WorkCounter *work) {
    if (upper_side(sense)) sin_envelope_rows(rows, ylb, yub, lower, upper, up, work);
    if (lower_side(sense)) {
        const int from = rows->count;
        // The bounds of -y are those of y negated and exchanged. Only y's coefficient is turned
        // back, because x was shifted and not reflected.
        sin_envelope_rows(rows, -yub, -ylb, lower, upper, up + PI, work);
        for (int k = from; k < rows->count; k++) {
            if (!live(rows, k)) continue;
            rows->y_coef[k] = -rows->y_coef[k];
            work_counter_charge(work, 2.0);
        }
    }
}

}  // namespace

void sin_relax_rows(EnvelopeRows *rows, char sense, double ylb, double yub, double lower,
                    double upper, WorkCounter *work) {
    trig_relax_rows(rows, sense, ylb, yub, lower, upper, 0.0, work);
}

void cos_relax_rows(EnvelopeRows *rows, char sense, double ylb, double yub, double lower,
                    double upper, WorkCounter *work) {
    trig_relax_rows(rows, sense, ylb, yub, lower, upper, HALF_PI, work);
}

// ---- Polynomials ----

namespace {

// The degree <= 4 part c[0] + c[1] x + ... + c[4] x^4 of a polynomial of n
// coefficients r (highest power first).
void low_part(int32_t n, const double *r, double c[5]) {
    // Missing powers become 0, so r = {1, 2, 3}, which is x^2 + 2x + 3, gives c = {3, 2, 1, 0, 0}.
    // Coefficients above degree 4 are left to poly_high_terms_rows.
    for (int i = 0; i < 5; i++) c[i] = n - 1 - i >= 0 ? r[n - 1 - i] : 0.0;
}

double low_value(const double c[5], double x) {
    return (((c[4] * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0];
}

// Whether the live row k holds over [lower, upper] for y = p4(x) on its
// side: min of h(x) = rhs - x_coef x - sigma p4(x) over the interval,
// exactly from the ends and the real roots of h' (a cubic), and the sign
// of h towards an infinite end.
bool poly_row_holds(const EnvelopeRows *rows, int k, const double c[5], double lower,
                    double upper, WorkCounter *work) {
    // sigma is the side of the row, and h must stay nonnegative for the row to hold. With y =
    // p4(x), h is a polynomial of degree 4, so testing the ends and its stationary points is
    // enough.
    const double sigma = rows->y_coef[k] > 0.0 ? 1.0 : -1.0;
    const double m = rows->x_coef[k], q = rows->rhs[k];
    double h[5];
    for (int i = 0; i < 5; i++) h[i] = -sigma * c[i];
    h[0] += q;
    h[1] -= m;
    const auto value = [&](double x) { return (((h[4] * x + h[3]) * x + h[2]) * x + h[1]) * x + h[0]; };
    const auto tol = [&](double x) { return 1e-7 * std::max(1.0, std::fabs(low_value(c, x))); };
    // Towards an infinite end the leading term decides.
    int deg = 4;
    while (deg > 0 && std::fabs(h[deg]) <= 1e-13) deg--;
    const double lead = h[deg];
    // Towards minus infinity an even degree falls when the leading coefficient is negative, an odd
    // one when it is positive. Either makes h negative eventually, so the row cannot hold.
    if (lower <= -INF_BOUND && deg > 0 && ((deg % 2 == 0) ? lead < 0.0 : lead > 0.0)) return false;
    if (upper >= INF_BOUND && deg > 0 && lead < 0.0) return false;
    double pts[5];
    int np = 0;
    if (lower > -INF_BOUND) pts[np++] = lower;
    if (upper < INF_BOUND) pts[np++] = upper;
    int nr = 0;
    double roots[3];
    cubic_roots(4.0 * h[4], 3.0 * h[3], 2.0 * h[2], h[1], &nr, roots, work);
    // When only the quadratic part remains, h' is linear and its one root is taken directly,
    // whatever the cubic solver returned for the tiny leading coefficients.
    if (std::fabs(h[4]) <= 1e-13 && std::fabs(h[3]) <= 1e-13 && std::fabs(h[2]) > 1e-13) {
        nr = 1;
        roots[0] = -h[1] / (2.0 * h[2]);
    }
    for (int i = 0; i < nr; i++)
        if (roots[i] > lower && roots[i] < upper) pts[np++] = roots[i];
    for (int i = 0; i < np; i++)
        if (value(pts[i]) < -tol(pts[i])) return false;
    return true;
}

// Per side, the live rows from slot `from` on with y_coef +1 (upper) or
// -1 (lower).
int side_rows(const EnvelopeRows *rows, int from, double sigma, int *out) {
    // The exact comparison works because y's coefficient is set to 1 or -1 and never scaled in the
    // rows compared here.
    int n = 0;
    for (int k = from; k < rows->count; k++)
        if (live(rows, k) && rows->y_coef[k] == sigma) out[n++] = k;
    return n;
}

// The terms of degree 5 and more added to the rows of the degree <= 4
// part: the rows of x^k on the interval scaled by |c| (a negative c turns
// them to the other side), summed into the existing rows side by side; a
// side the term cannot bound loses its rows.
void poly_high_terms_rows(EnvelopeRows *rows, int from, int32_t n, const double *r, char sense,
                          double lower, double upper, WorkCounter *work) {
    // The coefficients run from the highest power, so the loop stops before degree 4: with n = 7
    // it visits powers 6 and 5.
    for (int32_t i = 0; i + 5 < n; i++) {
        const double c = r[i];
        const int32_t k = n - 1 - i;
        if (c == 0.0) continue;
        double tx[RELAX_BLOCK_SLOTS], ty[RELAX_BLOCK_SLOTS], tz[RELAX_BLOCK_SLOTS],
            tr[RELAX_BLOCK_SLOTS];
        int32_t exists[RELAX_BLOCK_SLOTS];
        relax_block_clear(exists, tx, ty, tz, tr);
        EnvelopeRows term{tx, ty, tz, tr, 0, RELAX_BLOCK_SLOTS, 1.0};
        const EnvelopeFunc pw{GENCONSTR_POW, double(k), 0, nullptr};
        univariate_relax_rows(&term, &pw, sense, -INF_BOUND, INF_BOUND, lower, upper, work);
        work_counter_charge(work, 8.0);
        for (int t = 0; t < term.count; t++) {
            if (!live(&term, t)) continue;
            // Only x's coefficient and the right-hand side are scaled. y's coefficient stays 1 or
            // -1, so adding a term row to a row of the lower part gives a row for the sum of the
            // two values.
            tx[t] *= std::fabs(c);
            tr[t] *= std::fabs(c);
            if (c < 0.0) ty[t] = -ty[t];
        }
        for (double sigma : {1.0, -1.0}) {
            int have[RELAX_BLOCK_SLOTS], add[RELAX_BLOCK_SLOTS];
            const int nh = side_rows(rows, from, sigma, have);
            const int na = side_rows(&term, 0, sigma, add);
            if (nh == 0) continue;
            for (int j = 0; j < nh; j++) {
                const int kk = have[j];
                if (na == 0) {
                    write_off(rows, kk);
                    continue;
                }
                // Adding any valid row of the term to any valid row on the same side gives a valid
                // sum. Equal counts are therefore paired in order, and otherwise the first term
                // row serves all.
                const int t = na == nh ? add[j] : add[0];
                rows->x_coef[kk] += tx[t];
                rows->rhs[kk] += tr[t];
                if (!(std::fabs(rows->rhs[kk]) <= RHS_LIMIT)) write_off(rows, kk);
            }
        }
    }
    for (int k = from; k < rows->count; k++)
        if (live(rows, k) && std::fabs(rows->x_coef[k]) <= 1e-13) rows->x_coef[k] = 0.0;
}

}  // namespace

// Builds rows for the degree 4 part first, tests each against that part, and only then adds the
// higher powers. Unlike the generic path it writes both sides directly through sigma, without
// negating afterwards.
void poly_relax_rows(EnvelopeRows *rows, const PolyRecord *poly, char sense, double ylb,
                     double yub, double lower, double upper, WorkCounter *work) {
    (void)ylb;
    (void)yub;
    work_counter_charge(work, 5.0);
    int32_t n = 0;
    const double *r = nullptr;
    poly_record_get(poly, &n, &r);
    if (n <= 0 || r == nullptr) return;
    if (n < 3) {
        linear_relax_rows(rows, sense, n == 2 ? r[0] : 0.0, n == 2 ? r[1] : r[0], work);
        return;
    }
    work_counter_charge(work, 10.0);
    double c[5];
    low_part(n, r, c);
    const int32_t k5 = std::min<int32_t>(n, 5);
    // Points at the last k5 coefficients inside the record without copying them, so the record has
    // to outlive p4. With n = 7 that is r + 2.
    const EnvelopeFunc p4{GENCONSTR_POLY, 0.0, k5, r + (n - k5)};
    int32_t cls = CURV_NONCONVEX;
    poly_curvature_over_interval(poly, lower, upper, &cls, 1, work);
    const int from = rows->count;
    double t_lo = lower, t_hi = upper;
    if (cls != CURV_LINEAR) {
        int d = 0;
        double cmax = 0.0;
        for (int i = 4; i >= 0; i--) {
            if (std::fabs(c[i]) <= 1e-10) continue;
            if (d == 0 && i >= 1) d = i;
            cmax = std::max(cmax, std::fabs(c[i]));
        }
        if (d >= 2) {
            // At radius R the estimate d cmax R^(d-1) of the slope reaches 1e6, so tangent points
            // stay within it. For x^2, d = 2 and cmax = 1 give R = 5e5.
            const double R = std::pow(1e6 / (d * cmax), 1.0 / (d - 1));
            t_lo = std::max(lower, -R);
            t_hi = std::min(upper, R);
        }
        work_counter_charge(work, 6.0);
        if (!(t_hi - t_lo > 1e-6)) return;
    }
    // A secant anchored at an end is used in the inflection cases below only if that end lies
    // inside the tangent range.
    const bool lo_ok = lower >= t_lo, hi_ok = upper <= t_hi;
    switch (cls) {
    case CURV_CONVEX:
        if (upper_side(sense)) secant_row(rows, &p4, lower, upper, 0.0, 1.0);
        if (lower_side(sense)) tangent_rows(rows, &p4, t_lo, t_hi, 4, 0.0, -1.0, 1, 1, work);
        break;
    case CURV_CONCAVE:
        if (upper_side(sense)) tangent_rows(rows, &p4, t_lo, t_hi, 4, 0.0, 1.0, 1, 1, work);
        if (lower_side(sense)) secant_row(rows, &p4, lower, upper, 0.0, -1.0);
        break;
    case CURV_LINEAR: linear_relax_rows(rows, sense, c[1], c[0], work); break;
    default: {
        int32_t ni = -1;
        const double *zx = nullptr, *bt = nullptr;
        const int32_t *piece = nullptr;
        poly_get_analysis(poly, nullptr, nullptr, nullptr, nullptr, &ni, &zx, &piece, &bt);
        if (ni <= 0 || zx == nullptr || piece == nullptr) break;
        const bool in1 = zx[0] > lower && zx[0] < upper;
        const bool in2 = ni == 2 && zx[1] > lower && zx[1] < upper;
        // t starts as dflt, so a call that finds nothing and leaves t alone yields the default.
        // from_right and from_left pass the opposite interval end, which makes their secant span
        // the whole interval.
        const auto tpoint = [&](double e, double lo, double hi, double dflt) {
            double t = dflt;
            poly_tangent_point(e, lo, hi, c[4], c[3], c[2], &t, work);
            return t;
        };
        // The secant from the right end to its tangent point left of z with
        // tangents on [T_lo, t], and the mirror from the left end.
        const auto from_right = [&](double z, double sigma) {
            const double t = tpoint(upper, lower, z, lower);
            secant_row(rows, &p4, t, upper, 0.0, sigma);
            if (t - t_lo > 1e-7) tangent_rows(rows, &p4, t_lo, t, 3, 0.0, sigma, 1, 0, work);
        };
        const auto from_left = [&](double z, double sigma) {
            const double t = tpoint(lower, z, upper, upper);
            secant_row(rows, &p4, lower, t, 0.0, sigma);
            if (t_hi - t > 1e-7) tangent_rows(rows, &p4, t, t_hi, 3, 0.0, sigma, 0, 1, work);
        };
        if (in1 != in2 || (ni == 1 && in1)) {
            // Selects the inflection point inside the interval; piece[zi] and piece[zi + 1] are
            // the curvatures left and right of it.
            const int zi = in2 && !in1 ? 1 : 0;
            const double z = zx[zi];
            const int32_t h = piece[zi], g = piece[zi + 1];
            // Each side anchors at the end whose piece has the wrong curvature for tangents: from
            // above that is the convex right part, from below the concave left part.
            if (h == CURV_CONCAVE && g == CURV_CONVEX) {
                if (upper_side(sense) && hi_ok) from_right(z, 1.0);
                if (lower_side(sense) && lo_ok) from_left(z, -1.0);
            } else if (h == CURV_CONVEX && g == CURV_CONCAVE) {
                if (upper_side(sense) && lo_ok) from_left(z, 1.0);
                if (lower_side(sense) && hi_ok) from_right(z, -1.0);
            }
        } else if (in1 && in2) {
            const double z1 = zx[0], z2 = zx[1];
            const bool m_shape = piece[0] == CURV_CONCAVE;
            const double sb = m_shape ? 1.0 : -1.0;  // the side the bitangent closes
            const bool b_side = m_shape ? upper_side(sense) : lower_side(sense);
            const bool o_side = m_shape ? lower_side(sense) : upper_side(sense);
            const double b1 = bt != nullptr ? bt[0] : 1e101, b2 = bt != nullptr ? bt[1] : 1e101;
            if (b_side && b1 != 1e101 && b2 != 1e101) {
                // Both touching points of the bitangent are inside, so it covers the middle and
                // tangents cover the wings, the longer wing getting two. For -x^4 + 2x^2 + x - 1
                // on [-2, 2] the touching points are -1 and 1 and the row is y <= x.
                if (lower <= b1 && b2 <= upper) {
                    secant_row(rows, &p4, b1, b2, 0.0, sb);
                    work_counter_charge(work, 5.0);
                    const double left = b1 - t_lo, right = t_hi - b2;
                    const int32_t nl = left >= right ? 2 : 1, nr = left >= right ? 1 : 2;
                    if (left > 1e-7) tangent_rows(rows, &p4, t_lo, b1, nl, 0.0, sb, 1, 0, work);
                    if (right > 1e-7) tangent_rows(rows, &p4, b2, t_hi, nr, 0.0, sb, 0, 1, work);
                } else if (b1 < lower) {
                    from_left(z2, sb);
                } else if (b2 > upper) {
                    from_right(z1, sb);
                }
            }
            if (o_side && lo_ok && hi_ok) {
                const double so = -sb;
                const double t1 = tpoint(lower, z1, z2, z2);
                const double pl = low_value(c, lower), p1 = low_value(c, t1);
                // Height at the right end of the line from the left end through t1. If it already
                // passes the function there, the two end secants would cross beyond the curve and
                // one secant over the whole interval is the envelope. t1 equal to lower would
                // divide by zero, hence the test.
                const double at_u = t1 > lower ? pl + (p1 - pl) / (t1 - lower) * (upper - lower) : pl;
                const double pu = low_value(c, upper);
                if ((so < 0.0 && at_u >= pu) || (so > 0.0 && at_u <= pu)) {
                    secant_row(rows, &p4, lower, upper, 0.0, so);
                } else {
                    const double t2 = tpoint(upper, z1, z2, z1);
                    secant_row(rows, &p4, lower, t1, 0.0, so);
                    secant_row(rows, &p4, t2, upper, 0.0, so);
                    work_counter_charge(work, 10.0);
                    // Both ends are excluded because the two secants are already the tangents at
                    // t1 and t2.
                    if (t2 - t1 > 1e-7) tangent_rows(rows, &p4, t1, t2, 2, 0.0, so, 0, 0, work);
                }
            }
        }
        break;
    }
    }
    // Every row must hold for the degree <= 4 part over the interval; a row
    // that does not (a tangent point missed in the closed forms) is
    // switched off.
    for (int k = from; k < rows->count; k++)
        if (live(rows, k) && !poly_row_holds(rows, k, c, lower, upper, work)) write_off(rows, k);
    // This has to follow the check above, which compares rows with the degree 4 part alone and
    // would reject rows that already contain the higher powers.
    if (n >= 6) poly_high_terms_rows(rows, from, n, r, sense, lower, upper, work);
}
