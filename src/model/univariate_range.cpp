// Ranges and preimages of univariate functions over intervals (see
// univariate_range.h).
#include "model/univariate_range.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/univariate.h"
#include "runtime/term_activity.h"

namespace {

// Interval arithmetic for univariate functions in two directions: func_forward_range narrows
// result bounds from an argument interval, func_backward_range narrows argument bounds from a
// result interval. Each picks candidate ends by function type, mostly from monotonicity, and
// intersects them with the bounds passed in. The power case runs on pow_min_over_interval and
// pow_max_over_interval both ways, the inverse being the same power with exponent 1/a. Inputs
// count as infinite from 1e30, while 1e100 marks an unbounded result, so the two magnitudes must
// not be mixed. An empty intersection is not reported: the lower bound simply ends up above the
// upper one.
constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2.0 * PI;
constexpr double INF_BOUND = 1e30;
constexpr double HUGE_VALUE = 1e100;
constexpr double LOG_ARG_MIN = 1e-100;
// Exponents this close to 0 are handled as the constant 1, and this close to 1 as the identity.
// The first rule also keeps 1/a from being formed for a near 0.
constexpr double EXPONENT_TOL = 1e-10;
// An interval of cos narrower than this is a point.
constexpr double POINT_WIDTH = 1e-10;
// Ends of a reciprocal power closer to 0 than this count as 0.
constexpr double POWER_ZERO_END = 1e-9;
// Stands in for the open end at 0 of negative fractional powers, which grow without bound there.
constexpr double POSITIVE_MIN = 1e-10;
// tan is unbounded over a shifted interval reaching this close to a pole.
constexpr double TAN_POLE_ABOVE = 1.5707963266948965;
constexpr double TAN_POLE_BELOW = -1.5707963268948966;
// Past this magnitude the logistic value is replaced by its limit; exp(-30) is about 1e-13, so
// little is lost.
constexpr double LOGISTIC_SATURATION = 30.0;
// Result ends must lie strictly between these two limits before the logistic is inverted, since
// log(y / (1 - y)) diverges at 0 and 1. The upper limit serves tanh too.
constexpr double LOGISTIC_LOWER = 1e-10;
constexpr double LOGISTIC_UPPER = 0.9999999999;

bool lower_infinite(double l) { return l <= -INF_BOUND; }
bool upper_infinite(double u) { return u >= INF_BOUND; }

bool is_odd(double m) { return std::fmod(std::fabs(m), 2.0) == 1.0; }

// A non-integral exponent whose reciprocal is an odd integer (x^(1/3)):
// defined for negative x as well.
bool odd_root(double a) {
    // With a = 1/3 the reciprocal is 3, so the root extends to negative x; with a = 2/3 it is 1.5
    // and the power stays limited to x >= 0.
    if (exponent_is_integral(a)) return false;
    const double r = 1.0 / a;
    return exponent_is_integral(r) && is_odd(std::floor(r + 0.5));
}

double poly_at(double x, int32_t n, const double *p) {
    return univariate_value(x, GENCONSTR_POLY, 0.0, n, p);
}

// The logarithm as an end of a range: -1e100 at or below 0, 1e100 at
// infinity.
double log_lower_end(double l) { return l < LOG_ARG_MIN ? -HUGE_VALUE : std::log(l); }
double log_upper_end(double u, double infinity) {
    if (u <= 0.0) return -HUGE_VALUE;
    if (u >= infinity) return HUGE_VALUE;
    return std::log(u);
}

// Division of a logarithmic end by |ln a|, leaving the unbounded marks.
double over_log_base(double v, double a) {
    // Dividing by the absolute value keeps the order of the ends. For a base below 1 the logarithm
    // is decreasing, so callers negate and swap the ends before they come here.
    return std::fabs(v) < HUGE_VALUE ? v / std::fabs(std::log(a)) : v;
}

double logistic_end(double x) {
    if (x > LOGISTIC_SATURATION) return 1.0;
    if (x < -LOGISTIC_SATURATION) return 0.0;
    return 1.0 / (1.0 + std::exp(-x));
}

double signed_power(double x, double a) {
    return x < 0.0 ? -std::pow(-x, a) : std::pow(x, a);
}

// The minimum of cos over [l, u] (u below l is read as l).
double cos_min(double l, double u) {
    // The period containing l is shifted to start at 0, where cos falls up to pi and rises up to 2
    // pi.
    u = std::max(u, l);
    if (u - l <= POINT_WIDTH) return std::cos(l);
    if (u - l >= TWO_PI) return -1.0;
    const double z = TWO_PI * std::floor(l / TWO_PI);
    const double lp = l - z, up = u - z;
    if (lp < PI) return up < PI ? std::cos(up) : -1.0;
    if (up < TWO_PI) return std::cos(lp);
    // The interval spans the peak at 2 pi but no trough, so the end farther from the peak has the
    // smaller cosine. For [4, 8] the distances are 2.28 and 1.72, which gives cos(4), about -0.65.
    if (up < 3.0 * PI) return TWO_PI - lp <= up - TWO_PI ? std::cos(up) : std::cos(lp);
    return -1.0;
}

void tan_range(double xl, double xu, double *lo, double *hi) {
    *lo = -HUGE_VALUE;
    *hi = HUGE_VALUE;
    if (xu - xl >= PI) return;
    // Moves xl to the branch around 0 and xu by the same amount, so an upper end beyond that
    // branch shows up as reaching the pole. For [3, 4], k is 1 and the shifted ends are about
    // -0.14 and 0.86, giving the range -0.14 to 1.16.
    const double k = std::round(xl / PI);
    const double l = xl - k * PI, u = xu - k * PI;
    if (u >= TAN_POLE_ABOVE || l <= TAN_POLE_BELOW) return;
    *lo = std::tan(l);
    *hi = std::tan(u);
}

// The preimage of [yl, yu] under x^a, intersected into the x bounds.
void pow_backward(double a, double *x_lb, double *x_ub, double yl, double yu) {
    if (std::fabs(a) <= EXPONENT_TOL) return;
    // The ends of y^(1/a), that is, of the root. With a = 2 and y in [4, 9] they are 2 and 3: x in
    // [-5, 5] becomes [-3, 3], as one interval cannot leave out the gap between the roots, while x
    // in [-5, -1] becomes [-3, -2].
    const double j = pow_min_over_interval(1.0 / a, yl, yu);
    const double s = pow_max_over_interval(1.0 / a, yl, yu);
    const bool even = exponent_is_integral(a) && !is_odd(std::floor(a + 0.5));
    if (*x_lb >= 0.0 || !even) {
        *x_lb = std::max(*x_lb, j);
        *x_ub = std::min(*x_ub, s);
        return;
    }
    // An even power on an interval reaching below 0: both roots count.
    *x_lb = std::max(*x_lb, -s);
    *x_ub = *x_ub <= 0.0 ? std::min(*x_ub, -j) : std::min(*x_ub, s);
}

void signpow_backward(double a, double *x_lb, double *x_ub, double yl, double yu) {
    if (yl >= 0.0) {
        pow_backward(a, x_lb, x_ub, yl, yu);
        return;
    }
    const bool usable = std::fabs(a) > EXPONENT_TOL;
    // Here o and q bound -x from below and above. With a = 2 and y in [-9, -4], the negated
    // results [4, 9] give o = 2 and q = 3, so x lies in [-3, -2]. An exponent near 0 still leaves
    // the sign restriction x <= 0.
    if (yu <= 0.0) {
        // The mirror image of the nonnegative case.
        double o = *x_ub < 0.0 ? -*x_ub : 0.0;
        double q = *x_lb < 0.0 ? -*x_lb : 0.0;
        if (usable) {
            o = std::max(o, pow_min_over_interval(1.0 / a, -yu, -yl));
            q = std::min(q, pow_max_over_interval(1.0 / a, -yu, -yl));
        }
        *x_lb = -q;
        *x_ub = -o;
        return;
    }
    // The result interval has 0 inside, so each sign of x is bounded by its own side: with a = 2
    // and y in [-9, 4], x lies in [-3, 2].
    if (!usable) return;
    *x_ub = std::min(*x_ub, pow_max_over_interval(1.0 / a, 0.0, yu));
    *x_lb = -std::min(-*x_lb, pow_max_over_interval(1.0 / a, 0.0, -yl));
}

// The arguments of cos in [yl, yu]: within a period the arcs [Y, R] and
// [2 pi - R, 2 pi - Y], R = acos of the lower and Y of the upper value.
void cos_backward(double tol, double *x_lb, double *x_ub, double yl, double yu) {
    // Clamps both ends into [-1, 1], the domain of acos, and snaps ends within tol of -1 or 1 onto
    // them.
    double lo = std::min(yl, 1.0 - tol);
    if (lo <= tol - 1.0) lo = -1.0;
    double up = std::max(yu, tol - 1.0);
    if (up >= 1.0 - tol) up = 1.0;
    if (lo == -1.0 && up == 1.0) return;
    // acos is decreasing, so y <= r. For values in [0, 0.5] the arcs are about [1.05, 1.57] and
    // [4.71, 5.24].
    const double r = std::acos(lo), y = std::acos(up);
    if (*x_lb > -INF_BOUND) {
        const double z = TWO_PI * std::floor(*x_lb / TWO_PI);
        double v = *x_lb - z;
        // A lower end in the gap after the first arc moves to the start of the second: with the
        // arcs above, 2 becomes 4.71. One beyond the second arc stays put, which is valid though
        // not tight.
        if (v < PI)
            v = v > r + tol ? TWO_PI - r : std::max(v, y);
        else
            v = std::max(v, TWO_PI - r);
        *x_lb = v + z;
    }
    if (*x_ub < INF_BOUND) {
        const double z = TWO_PI * std::floor(*x_ub / TWO_PI);
        double v = *x_ub - z;
        // Mirror of the lower end: a value in the gap between the arcs drops back to the end of
        // the first one, so 4 becomes 1.57.
        if (v >= PI)
            v = v < TWO_PI - (r + tol) ? r : std::min(v, TWO_PI - y);
        else
            v = std::min(v, r);
        *x_ub = v + z;
    }
}

// The arguments of tan in [yl, yu] on the branches of the two ends.  An
// infinite end stays infinite: the branch of 1e30 is not meaningful.
void tan_backward(double *x_lb, double *x_ub, double yl, double yu) {
    if (*x_lb > -INF_BOUND) {
        // k is the branch nearest the bound, and atan(yl) + k pi is where that branch reaches yl.
        // With a lower bound of 3 and yl = 1, k is 1 and the bound rises to about 3.93. The bound
        // is moved only inward.
        const double k = std::floor(*x_lb / PI + 0.5);
        const double e = std::atan(yl);
        if (e > *x_lb - k * PI) *x_lb = e + k * PI;
    }
    if (*x_ub < INF_BOUND) {
        const double k = std::floor(*x_ub / PI + 0.5);
        const double e = std::atan(yu);
        if (e < *x_ub - k * PI) *x_ub = e + k * PI;
    }
}

void intersect(double *lower, double *upper, double l, double u) {
    *lower = std::max(*lower, l);
    *upper = std::min(*upper, u);
}

}  // namespace

void func_forward_range(int32_t type, double a, int32_t n, const double *p, double xl, double xu,
                        double *y_lb, double *y_ub) {
    const bool xl_inf = lower_infinite(xl), xu_inf = upper_infinite(xu);
    // Candidates start unbounded, so an end that a case leaves alone does not narrow the caller's
    // bound.
    double lo = -HUGE_VALUE, hi = HUGE_VALUE;
    switch (type) {
    case GENCONSTR_POLY:
        lo = poly_min_over_interval(n, p, 1.0, xl, xu);
        // The maximum of f is the negated minimum of -f. The -1e100 returned for unsupported
        // degrees thus turns into 1e100 here.
        hi = -poly_min_over_interval(n, p, -1.0, xl, xu);
        break;
    case GENCONSTR_EXP:
        lo = xl_inf ? -HUGE_VALUE : std::exp(xl);
        hi = xu_inf ? HUGE_VALUE : std::exp(xu);
        break;
    case GENCONSTR_EXPA:
        if (a == 1.0) {
            lo = hi = 1.0;
        } else if (a < 1.0) {
            // A base below 1 makes the function decreasing, so the ends swap: 0.5^x over [1, 3]
            // ranges from 0.125 to 0.5.
            lo = xu_inf ? 0.0 : std::pow(a, xu);
            hi = xl_inf ? HUGE_VALUE : std::pow(a, xl);
        } else {
            lo = xl_inf ? 0.0 : std::pow(a, xl);
            hi = xu_inf ? HUGE_VALUE : std::pow(a, xu);
        }
        break;
    case GENCONSTR_LOG:
        lo = log_lower_end(xl);
        hi = log_upper_end(xu, INF_BOUND);
        break;
    case GENCONSTR_LOGA:
        // ln 1 is 0, so the division by the base's logarithm has to be avoided; the bounds stay as
        // they are.
        if (a == 1.0) return;
        if (a > 1.0) {
            lo = over_log_base(log_lower_end(xl), a);
            hi = over_log_base(log_upper_end(xu, INF_BOUND), a);
        } else {
            // With a = 0.5 and x in [2, 8], the larger argument gives the lower end: the range is
            // [-3, -1].
            lo = over_log_base(-log_upper_end(xu, INF_BOUND), a);
            hi = over_log_base(xl < LOG_ARG_MIN ? HUGE_VALUE : -std::log(xl), a);
        }
        break;
    case GENCONSTR_POW:
        // This case intersects by itself because the positive floor below applies to the lower
        // bound after the intersection.
        hi = pow_max_over_interval(a, xl, xu);
        *y_lb = std::max(*y_lb, pow_min_over_interval(a, xl, xu));
        *y_ub = std::min(*y_ub, hi);
        // A negative fractional power is positive on its domain.
        if (a < 0.0 && !exponent_is_integral(a) && *y_lb < POSITIVE_MIN) *y_lb = POSITIVE_MIN;
        return;
    case GENCONSTR_SIN:
    case GENCONSTR_COS:
        lo = cos_min(xl, xu);
        // cos(x + pi) = -cos(x), so the maximum comes from the minimum over the interval shifted
        // by pi.
        hi = -cos_min(xl + PI, xu + PI);
        break;
    case GENCONSTR_TAN: tan_range(xl, xu, &lo, &hi); break;
    case GENCONSTR_LOGISTIC:
        lo = xl_inf ? 0.0 : logistic_end(xl);
        hi = logistic_end(xu);
        break;
    case GENCONSTR_TANH:
        lo = xl_inf ? -1.0 : std::tanh(xl);
        hi = xu_inf ? 1.0 : std::tanh(xu);
        break;
    case GENCONSTR_SIGNPOW:
        lo = xl_inf ? -HUGE_VALUE : signed_power(xl, a);
        hi = xu_inf ? HUGE_VALUE : signed_power(xu, a);
        break;
    default: return;
    }
    intersect(y_lb, y_ub, lo, hi);
}

void func_backward_range(int32_t type, double tol, double a, double *x_lb, double *x_ub,
                         double yl, double yu) {
    const bool yl_inf = lower_infinite(yl), yu_inf = upper_infinite(yu);
    switch (type) {
    case GENCONSTR_EXP:
        intersect(x_lb, x_ub, log_lower_end(yl), log_upper_end(yu, INF_BOUND));
        return;
    case GENCONSTR_EXPA:
        // 1^x is 1 for every x, so the result says nothing about the argument.
        if (a == 1.0) return;
        if (a > 1.0) {
            intersect(x_lb, x_ub, over_log_base(log_lower_end(yl), a),
                      over_log_base(log_upper_end(yu, INF_BOUND), a));
        } else {
            // The inverse is a logarithm to a base below 1, again decreasing: 0.5^x in [2, 8]
            // means x in [-3, -1].
            intersect(x_lb, x_ub, over_log_base(-log_upper_end(yu, INF_BOUND), a),
                      over_log_base(yl < LOG_ARG_MIN ? HUGE_VALUE : -std::log(yl), a));
        }
        return;
    case GENCONSTR_LOG:
        intersect(x_lb, x_ub, yl_inf ? -HUGE_VALUE : std::exp(yl),
                  yu_inf ? HUGE_VALUE : std::exp(yu));
        return;
    case GENCONSTR_LOGA:
        // x = a^y is 1 for every y when the base is 1, so the argument is pinned to 1.
        if (a == 1.0)
            intersect(x_lb, x_ub, 1.0, 1.0);
        else if (a < 1.0)
            intersect(x_lb, x_ub, yu_inf ? 0.0 : std::pow(a, yu),
                      yl_inf ? HUGE_VALUE : std::pow(a, yl));
        else
            intersect(x_lb, x_ub, yl_inf ? 0.0 : std::pow(a, yl),
                      yu_inf ? HUGE_VALUE : std::pow(a, yu));
        return;
    case GENCONSTR_POW: pow_backward(a, x_lb, x_ub, yl, yu); return;
    case GENCONSTR_SIN:
    case GENCONSTR_COS: cos_backward(tol, x_lb, x_ub, yl, yu); return;
    case GENCONSTR_TAN: tan_backward(x_lb, x_ub, yl, yu); return;
    case GENCONSTR_LOGISTIC:
        // The inverse is log(y / (1 - y)): yl = 0.75 gives x >= log 3, about 1.10. An end outside
        // the limits leaves its bound unchanged, so neither the division nor the logarithm meets a
        // zero.
        if (yl > LOGISTIC_LOWER && yl < LOGISTIC_UPPER)
            *x_lb = std::max(*x_lb, std::log(yl / (1.0 - yl)));
        if (yu > LOGISTIC_LOWER && yu < LOGISTIC_UPPER)
            *x_ub = std::min(*x_ub, std::log(yu / (1.0 - yu)));
        return;
    case GENCONSTR_TANH:
        // The logarithmic form of atanh; the guard keeps 1 + y and 1 - y both positive. yl = 0.5
        // gives about 0.55.
        if (std::fabs(yl) < LOGISTIC_UPPER)
            *x_lb = std::max(*x_lb, 0.5 * std::log((1.0 + yl) / (1.0 - yl)));
        if (std::fabs(yu) < LOGISTIC_UPPER)
            *x_ub = std::min(*x_ub, 0.5 * std::log((1.0 + yu) / (1.0 - yu)));
        return;
    case GENCONSTR_SIGNPOW: signpow_backward(a, x_lb, x_ub, yl, yu); return;
    default: return;
    }
}

double poly_min_over_interval(int32_t n, const double *p, double s, double lower, double upper) {
    // -1e100 is the "nothing known" answer for a minimum, so callers need no separate error path.
    if (n <= 0 || p == nullptr) return -HUGE_VALUE;
    // A zero leading coefficient lowers the degree; the end rules below
    // read the sign of the leading one.
    while (n > 1 && p[0] == 0.0) p++, n--;
    const bool l_inf = lower_infinite(lower), u_inf = upper_infinite(upper);
    switch (n) {
    case 1: return s * p[0];
    case 2: return term_min_activity(0, s * p[0], &lower, &upper, INF_BOUND) + s * p[1];
    case 3: {
        const double lead = s * p[0];
        // Concave: an infinite end is unbounded below; convex: it is no
        // candidate, and the vertex is.
        const double inf_end = lead < 0.0 ? -HUGE_VALUE : HUGE_VALUE;
        double m = std::min(l_inf ? inf_end : s * poly_at(lower, n, p),
                            u_inf ? inf_end : s * poly_at(upper, n, p));
        // Only a convex parabola can have its minimum at the vertex. The sign s cancels in t,
        // hence the plain coefficients. For x^2 - 4x + 5 over [0, 5] the ends give 5 and 10, and
        // the vertex t = 2 gives the minimum 1.
        if (lead > 0.0) {
            const double t = -p[1] / (2.0 * p[0]);
            if (lower <= t && t <= upper) m = std::min(m, s * poly_at(t, n, p));
        }
        return m;
    }
    case 4: {
        const double lead = s * p[0];
        // A cubic tends to opposite infinities, so one infinite end makes the minimum unbounded
        // and the other is no candidate.
        double m = std::min(l_inf ? (lead > 0.0 ? -HUGE_VALUE : HUGE_VALUE)
                                  : s * poly_at(lower, n, p),
                            u_inf ? (lead < 0.0 ? -HUGE_VALUE : HUGE_VALUE)
                                  : s * poly_at(upper, n, p));
        // Dividing the derivative by 3 p[0] gives t^2 + w t + c p[2] = 0, with v its reduced
        // discriminant. For x^3 - 3x, w is 0 and v is 1, so the stationary points are -1 and 1;
        // over [0, 2] the point 1 gives the minimum -2.
        const double c = 1.0 / (3.0 * p[0]);
        const double w = 2.0 * c * p[1];
        const double v = 0.25 * w * w - c * p[2];
        // A negative v means the cubic is monotone and the ends suffice. Otherwise both points are
        // tried: a local maximum cannot spoil the minimum.
        if (v >= 0.0) {
            const double r = std::sqrt(v);
            for (const double t : {-0.5 * w - r, -0.5 * w + r})
                if (lower <= t && t <= upper) m = std::min(m, s * poly_at(t, n, p));
        }
        return m;
    }
    default: return -HUGE_VALUE;
    }
}

double pow_min_over_interval(double a, double lower, double upper) {
    const double l = lower, u = upper, top = std::max(u, l);
    if (std::fabs(a) <= EXPONENT_TOL) return 1.0;
    if (std::fabs(a - 1.0) <= EXPONENT_TOL) return lower_infinite(l) ? -HUGE_VALUE : l;
    // The rounded exponent goes to std::pow in the integral case, since a negative base with a
    // slightly non-integral exponent would yield NaN.
    const double m = std::floor(a + 0.5);
    double r;
    if (exponent_is_integral(a)) {
        const bool odd = is_odd(m);
        // An even power is smallest at the point nearest 0: over [-3, -2] with m = 2 that is the
        // upper end, giving 4.
        if (m > 0.0 && !odd) {
            if (l <= 0.0 && 0.0 <= top)
                r = 0.0;
            else
                r = top < 0.0 ? std::pow(top, m) : std::pow(l, m);
        } else if (m > 0.0) {
            r = lower_infinite(l) ? -HUGE_VALUE : std::pow(l, m);
        } else if (!odd) {
            // A negative even power shrinks with distance from 0, so the larger magnitude counts:
            // over [-4, 2] with m = -2 the minimum is 1/16.
            r = std::pow(std::max(-l, top), m);
        } else if (l <= 0.0 && 0.0 <= top) {
            r = -HUGE_VALUE;
        } else {
            // Without 0 in the interval a negative odd power is decreasing, so the upper end gives
            // the minimum: 1/4 for 1/x over [2, 4].
            r = upper_infinite(top) ? 0.0 : std::pow(top, m);
        }
    } else if (odd_root(a)) {
        // std::pow rejects a negative base with a fractional exponent, so the root is taken of the
        // magnitude and the sign put back: -8 with a = 1/3 gives -2.
        if (a > 0.0) {
            if (lower_infinite(l))
                r = -HUGE_VALUE;
            else
                r = l < 0.0 ? -std::pow(-l, a) : std::pow(l, a);
        } else if (top < 0.0) {
            r = -std::pow(-top, a);
        } else if (l < 0.0) {
            r = -HUGE_VALUE;
        } else {
            r = upper_infinite(top) ? 0.0 : std::pow(top, a);
        }
    } else if (a > 0.0) {
        // Other fractional powers exist only for x >= 0, so a negative lower end is raised to 0.
        r = std::pow(std::max(l, 0.0), a);
    } else {
        const double e = std::max(u, std::max(l, POSITIVE_MIN));
        r = upper_infinite(e) ? 0.0 : std::pow(e, a);
    }
    return std::max(r, -HUGE_VALUE);
}

double pow_max_over_interval(double a, double lower, double upper) {
    const double l = lower, u = upper, top = std::max(u, l);
    if (std::fabs(a) <= EXPONENT_TOL) return 1.0;
    if (std::fabs(a - 1.0) <= EXPONENT_TOL) return upper_infinite(u) ? HUGE_VALUE : u;
    const double m = std::floor(a + 0.5);
    double r;
    if (exponent_is_integral(a)) {
        const bool odd = is_odd(m);
        if (m > 0.0 && !odd) {
            // The end farther from 0 wins for an even power: over [-3, 2] with m = 2 the maximum
            // is 9.
            const double e = std::max(-l, top);
            r = upper_infinite(e) ? HUGE_VALUE : std::pow(e, m);
        } else if (m > 0.0) {
            r = upper_infinite(top) ? HUGE_VALUE : std::pow(top, m);
        } else if (l > POWER_ZERO_END) {
            // On the positive side a negative power is decreasing, so the lower end gives the
            // maximum.
            r = std::pow(l, m);
        } else if (top < -POWER_ZERO_END) {
            // Left of 0 an even negative power rises towards 0 and peaks at top, while an odd one
            // falls and peaks at l: over [-4, -2] the maxima are 1/4 for m = -2 and -1/4 for m =
            // -1.
            if (!odd)
                r = std::pow(top, m);
            else
                r = lower_infinite(l) ? 0.0 : std::pow(l, m);
        } else {
            r = HUGE_VALUE;
        }
    } else if (odd_root(a)) {
        if (a > 0.0) {
            if (upper_infinite(top))
                r = HUGE_VALUE;
            else
                r = top >= 0.0 ? std::pow(top, a) : -std::pow(-top, a);
        } else if (l > POWER_ZERO_END) {
            r = std::pow(l, a);
        } else if (top <= 0.0) {
            r = lower_infinite(l) ? 0.0 : -std::pow(-l, a);
        } else {
            r = HUGE_VALUE;
        }
    } else if (a > 0.0) {
        const double e = std::max(u, std::max(l, 0.0));
        r = upper_infinite(e) ? HUGE_VALUE : std::pow(e, a);
    } else {
        // The power is decreasing on its positive domain and grows without bound towards 0, so a
        // lower end at or near 0 gives 1e100.
        r = l <= POSITIVE_MIN ? HUGE_VALUE : std::pow(l, a);
    }
    return std::min(r, HUGE_VALUE);
}
