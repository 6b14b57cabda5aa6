// Univariate functions of function constraints (see univariate.h).
#include "model/univariate.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"

namespace {

constexpr double HUGE_VALUE = 1e100;
constexpr double PI = 3.14159265358979323846;
constexpr double EXP_CAP = 100.0;
constexpr double LOGISTIC_SATURATION = 30.0;
// Smallest argument passed to a logarithm by the value function: tiny positive x give about
// -230.26 for LOG, while exactly 0 is handled before and gives -1e100.
constexpr double LOG_ARG_MIN = 1e-100;
// Floor under the denominators of the LOG, LOGA and TAN derivatives. It bounds the slope of LOG by
// 1e10, reached for x at or below 1e-10.
constexpr double DERIV_ARG_MIN = 1e-10;
constexpr double EXPONENT_TOL = 1e-10;
constexpr double SIGNPOW_TOL = 1e-13;
constexpr double POWER_ZERO = 1e-100;
constexpr double INVERSE_VALUE_TOL = 1e-10;
constexpr double TRIG_RANGE = 1.0000000001;
constexpr double LOGISTIC_UPPER = 0.9999999999;
// Slopes of a polynomial below this are taken a little further on.
constexpr double POLY_FLAT_SLOPE = 1e-6;
constexpr int POLY_PROJECTION_STEPS = 5;
constexpr int POLY_SECANT_STEPS = 5;
constexpr double POLY_SECANT_TOL = 1e-10;
// The peak slopes of LOGISTIC (1/4) and TANH (1), the excess accepted above
// them and the nearness that counts as the peak itself (argument 0).
constexpr double LOGISTIC_PEAK_SLOPE = 0.25;
constexpr double SLOPE_PEAK_TOL = 1e-8;
constexpr double SLOPE_AT_PEAK = 1e-13;
// Below this the combined violation keeps the distance to the graph.
constexpr double COMBINED_DISTANCE_TOL = 1e-8;
// The argument box: values up to 1e6 in magnitude, ln 1e6, logarithms from
// 1e-10, TAN up to pi/2 - 1e-6 from the centre of its branch.
constexpr double BOX_INF = 1e30;
constexpr double VALUE_CAP = 1e6;
constexpr double LOG_VALUE_CAP = 13.815510557964274;
constexpr double BOX_LOG_MIN = 1e-10;
constexpr double TAN_HALF_BRANCH = 1.5707953267948966;

// Adding the tolerance before the floor also accepts exponents just below an integer: for
// 2.99999999999 the floor is 3 and the difference is slightly negative. 2.5 leaves 0.5 and fails.
bool integral(double e) { return e - std::floor(e + EXPONENT_TOL) <= EXPONENT_TOL; }

// The guarded power x^(a - k) for the value (k 0) and the derivatives.
double guarded_power(double x, double a, int k) {
    // Subtracting the derivative order first lets one routine serve value, slope and curvature;
    // the callers multiply by a or a * (a - 1). An exponent that becomes 0 gives 1 even at x = 0,
    // so x^2 has curvature 2 * 1 * 1 = 2 there.
    const double e = a - k;
    if (std::fabs(e) <= EXPONENT_TOL) return 1.0;
    double r;
    if (integral(e)) {
        // The exponent is rounded to an exact integer because pow of a negative x with a slightly
        // fractional exponent is not a number.
        const double m = std::floor(e + 0.5);
        if (static_cast<int32_t>(m) > 0 || std::fabs(x) > POWER_ZERO) {
            r = std::pow(x, m);
        } else if (x >= 0.0) {
            r = HUGE_VALUE;
        } else {
            // Here the exponent is negative and x lies within 1e-100 of 0 on the negative side.
            // The parity gives the sign of the pole: x^-3 tends to minus infinity, x^-2 to plus
            // infinity.
            const bool odd = std::fmod(std::fabs(m), 2.0) == 1.0;
            r = odd ? -HUGE_VALUE : HUGE_VALUE;
        }
    } else if (x > 0.0) {
        r = std::pow(x, e);
    } else {
        // A fractional power has no real value left of 0, so x <= 0 is treated as the boundary 0:
        // a pole for a negative exponent, otherwise 0.
        r = e < 0.0 ? HUGE_VALUE : 0.0;
    }
    if (std::isnan(r)) return -HUGE_VALUE;
    return std::clamp(r, -HUGE_VALUE, HUGE_VALUE);
}

double logistic(double x) {
    // Beyond the saturation the result is exactly 0 or 1, which makes the derivatives s * (1 - s)
    // exactly 0 there as well.
    if (x > LOGISTIC_SATURATION) return 1.0;
    if (x < -LOGISTIC_SATURATION) return 0.0;
    return 1.0 / (1.0 + std::exp(-x));
}

double sign_of(double x) { return x < 0.0 ? -1.0 : 1.0; }

// The solution of cos x = y (is_cos) or sin x = y nearest to x_ref.
double trig_inverse(double x_ref, double y, bool is_cos) {
    if (std::fabs(y) > TRIG_RANGE) return UNIVARIATE_NONE;
    // The range test lets y exceed 1 by rounding error; the clamp then keeps acos from returning a
    // value that is not a number.
    const double r = std::acos(std::clamp(y, -1.0, 1.0));
    double b1, b2;
    if (is_cos) {
        b1 = r;
        b2 = 2.0 * PI - r;
    } else if (2.5 * PI - r < 2.0 * PI) {
        // Either branch puts both solutions of sin x = y into one period with b1 <= b2, starting
        // from sin(r + pi/2) = cos r = y. Negative y lands in (pi, 2 pi), other y in [0, pi]. The
        // shift below relies on that order.
        b1 = r + 0.5 * PI;
        b2 = 2.5 * PI - r;
    } else {
        b1 = 0.5 * PI - r;
        b2 = r + 0.5 * PI;
    }
    // The shift puts p at or below x_ref and p_next above it, less than a period away. One copy of
    // the second solution is enough: q lies between p and p_next, and its neighbours lie outside
    // them, so they cannot be closer. For cos x = 0 near 7, p is 1.571, q 4.712 and p_next 7.854,
    // which wins.
    const double k = std::ceil((b1 - x_ref) / (2.0 * PI));
    const double p = b1 - 2.0 * PI * k, p_next = p + 2.0 * PI, q = b2 - 2.0 * PI * k;
    const double c = x_ref - p > p_next - x_ref ? p_next : p;
    return std::fabs(q - x_ref) < std::fabs(c - x_ref) ? q : c;
}

double power_inverse(double x_ref, double y, double a) {
    if (std::fabs(a) <= EXPONENT_TOL) return UNIVARIATE_NONE;
    const double m = std::floor(a + 0.5);
    const bool whole = integral(a);
    const bool even = whole && std::fmod(std::fabs(m), 2.0) == 0.0;
    if (y >= 0.0) {
        // With a negative exponent the power only approaches 0, so y must be clearly positive.
        // With a positive one y = 0 is accepted and gives x = 0.
        if (!(a > 0.0 || y > INVERSE_VALUE_TOL)) return UNIVARIATE_NONE;
        const double r = std::pow(y, 1.0 / a);
        // An even power has two roots, and x_ref chooses the side: x^2 = 9 near -1 gives -3.
        return even && x_ref < 0.0 ? -r : r;
    }
    if (!whole || even) return UNIVARIATE_NONE;
    // Only odd integer exponents reach negative values: x^3 = -8 gives -(8^(1/3)) = -2. With a
    // negative odd exponent those values lie on the branch left of 0, so x_ref must be there too.
    if (a > 0.0 || (x_ref < 0.0 && y < -INVERSE_VALUE_TOL)) return -std::pow(-y, 1.0 / m);
    return UNIVARIATE_NONE;
}

// The violation of y sense f(x) of a polynomial: steps towards the curve
// from (x, y), then a secant search once the curve has been crossed.
double poly_projection(double x0, double y0, double v, double m, int32_t n, const double *p) {
    const double d = y0 - v;
    const double s0 = (n - 1) * p[0];
    const double r = 0.1 * std::sqrt(std::fabs(d));
    // The step along x to the foot of the perpendicular on a line of slope s0, for a vertical gap
    // d. Slope 1 and gap 2 give 1 * 2 / 2 = 1, which for a straight line is already the nearest
    // point.
    const double c = s0 * d / (s0 * s0 + 1.0);
    double xc = x0, vc = v;
    for (int steps = 0; steps < POLY_PROJECTION_STEPS;) {
        if (n <= 2) {
            xc += c;
        } else {
            double s = univariate_deriv1(xc, GENCONSTR_POLY, 0.0, n, p);
            // At a stationary point the step would be 0 and the search would stall, so the slope
            // is taken r further on. For x^2 at x = 0 with y = 1, r is 0.1 and the slope becomes
            // 0.2.
            if (std::fabs(s) <= POLY_FLAT_SLOPE)
                s = univariate_deriv1(xc + r, GENCONSTR_POLY, 0.0, n, p);
            xc += s * d / (s * s + 1.0);
        }
        vc = univariate_value(xc, GENCONSTR_POLY, 0.0, n, p);
        const double dist = std::hypot(vc - y0, xc - x0);
        // The walk stops at the first point that is no closer, or whose distance is not a number.
        // A relation that already holds enters with m = 0, so it stops after one step and the
        // result stays 0.
        if (!(dist < m)) break;
        m = dist;
        steps++;
    }
    // Opposite signs mean that the curve passes height y0 between x0 and the last point tried,
    // even if that point was rejected as farther away. They also make fa and fb differ, so the
    // first secant division is defined.
    if ((vc - y0) * (v - y0) < 0.0) {
        double xa = x0, fa = v, xb = xc, fb = vc;
        for (int k = 0; k < POLY_SECANT_STEPS; k++) {
            const double xn = xa + (xb - xa) * (y0 - fa) / (fb - fa);
            const double g = univariate_value(xn, GENCONSTR_POLY, 0.0, n, p);
            m = std::min(m, std::hypot(g - y0, xn - x0));
            if (std::fabs(g - y0) <= POLY_SECANT_TOL) break;
            // The new point replaces the end on its own side of y0, so the crossing stays
            // bracketed. Each point tried lies on the graph, so its distance can only improve m.
            if ((g < y0) == (fa < y0))
                xa = xn, fa = g;
            else
                xb = xn, fb = g;
        }
    }
    return m;
}

}  // namespace

bool exponent_is_integral(double a) { return integral(a); }

double univariate_value(double x, int32_t type, double a, int32_t n, const double *p) {
    switch (type) {
    case GENCONSTR_POLY: {
        if (n <= 0 || p == nullptr) return 0.0;
        double r = p[0];
        // Horner's scheme, highest power first: p = {2, -1, 5} at x = 3 runs 2, 5, 20, which is 2
        // * 9 - 3 + 5.
        for (int32_t i = 1; i < n; i++) r = r * x + p[i];
        return r;
    }
    case GENCONSTR_EXP: return std::exp(std::min(x, EXP_CAP));
    case GENCONSTR_EXPA: return std::pow(a, x);
    case GENCONSTR_LOG:
        if (x < 0.0) return std::nan("");
        if (x == 0.0) return -HUGE_VALUE;
        return std::log(std::max(x, LOG_ARG_MIN));
    case GENCONSTR_LOGA: {
        if (x < 0.0) return std::nan("");
        // A base below 1 makes the logarithm decreasing: +infinity at 0.
        if (x == 0.0) return a > 0.0 && a < 1.0 ? HUGE_VALUE : -HUGE_VALUE;
        const double xx = std::max(x, LOG_ARG_MIN);
        if (a == 2.0) return std::log2(xx);
        if (a == 10.0) return std::log10(xx);
        // Base 1 has logarithm 0, so it must return before the division below.
        if (a == 1.0) return 0.0;
        return std::log(xx) / std::log(a);
    }
    case GENCONSTR_POW: return guarded_power(x, a, 0);
    case GENCONSTR_SIN: return std::sin(x);
    case GENCONSTR_COS: return std::cos(x);
    case GENCONSTR_TAN: return std::tan(x);
    case GENCONSTR_LOGISTIC: return logistic(x);
    case GENCONSTR_TANH: return std::tanh(x);
    case GENCONSTR_SIGNPOW: {
        const double s = sign_of(x);
        // The power is taken of the magnitude and the sign put back, so a fractional exponent
        // works for negative x: -4 with a = 0.5 gives -2.
        return s * std::pow(s * x, a);
    }
    default: return 0.0;
    }
}

double univariate_deriv1(double x, int32_t type, double a, int32_t n, const double *p) {
    switch (type) {
    case GENCONSTR_POLY: {
        if (n <= 0 || p == nullptr) return 0.0;
        double r = (n - 1) * p[0];
        // Horner's scheme on the differentiated coefficients, without the constant term: p = {2,
        // -1, 5} at x = 3 runs 4, then 4 * 3 - 1 = 11.
        for (int32_t i = 1; i <= n - 2; i++) r = r * x + (n - 1 - i) * p[i];
        return r;
    }
    case GENCONSTR_EXP: return std::exp(x);
    case GENCONSTR_EXPA: return std::pow(a, x) * std::log(a);
    case GENCONSTR_LOG: return 1.0 / std::max(x, DERIV_ARG_MIN);
    case GENCONSTR_LOGA:
        return a == 1.0 ? 0.0 : 1.0 / (std::max(x, DERIV_ARG_MIN) * std::log(a));
    case GENCONSTR_POW: return a * guarded_power(x, a, 1);
    case GENCONSTR_SIN: return std::cos(x);
    case GENCONSTR_COS: return -std::sin(x);
    case GENCONSTR_TAN: {
        const double c = std::cos(x);
        return 1.0 / std::max(c * c, DERIV_ARG_MIN);
    }
    case GENCONSTR_LOGISTIC: {
        const double s = logistic(x);
        return s * (1.0 - s);
    }
    case GENCONSTR_TANH: {
        const double t = std::tanh(x);
        return 1.0 - t * t;
    }
    case GENCONSTR_SIGNPOW: return a * std::pow(std::fabs(x), a - 1.0);
    default: return 0.0;
    }
}

double univariate_deriv2(double x, int32_t type, double a, int32_t n, const double *p) {
    switch (type) {
    case GENCONSTR_POLY: {
        if (n <= 0 || p == nullptr) return 0.0;
        // The factors are converted before multiplying because their product could overflow 32
        // bits for a very long coefficient list. For a linear polynomial the factor n - 2 is 0, so
        // the result is 0.
        double r = double(n - 1) * double(n - 2) * p[0];
        for (int32_t i = 1; i <= n - 3; i++) r = r * x + double(n - 1 - i) * double(n - 2 - i) * p[i];
        return r;
    }
    case GENCONSTR_EXP: return std::exp(x);
    case GENCONSTR_EXPA: {
        const double l = std::log(a);
        return std::pow(a, x) * l * l;
    }
    case GENCONSTR_LOG: {
        const double m = std::max(x, DERIV_ARG_MIN);
        return -1.0 / (m * m);
    }
    case GENCONSTR_LOGA: {
        if (a == 1.0) return 0.0;
        const double m = std::max(x, DERIV_ARG_MIN);
        return -1.0 / (m * m * std::log(a));
    }
    case GENCONSTR_POW: return a * (a - 1.0) * guarded_power(x, a, 2);
    case GENCONSTR_SIN: return -std::sin(x);
    case GENCONSTR_COS: return -std::cos(x);
    case GENCONSTR_TAN: {
        // Near a pole the cube of the cosine is held at 1e-10 in magnitude.
        const double c = std::cos(x);
        double c3 = c * c * c;
        if (std::fabs(c3) < DERIV_ARG_MIN) c3 = c3 >= 0.0 ? DERIV_ARG_MIN : -DERIV_ARG_MIN;
        return 2.0 * std::sin(x) / c3;
    }
    case GENCONSTR_LOGISTIC: {
        const double s = logistic(x);
        return s * (1.0 - s) * (1.0 - 2.0 * s);
    }
    case GENCONSTR_TANH: {
        const double t = std::tanh(x);
        return -2.0 * t * (1.0 - t * t);
    }
    case GENCONSTR_SIGNPOW: {
        if (a - 1.0 <= SIGNPOW_TOL) return 0.0;
        // At 0 the curvature jumps from -2 to 2 for exponent 2, and 0 is returned between them.
        // Below 2 it is unbounded and the finite limit replaces the infinity of pow; above 2 the
        // general formula gives 0.
        if (x == 0.0) {
            if (std::fabs(a - 2.0) <= SIGNPOW_TOL) return 0.0;
            if (a < 2.0) return HUGE_VALUE;
        }
        return sign_of(x) * a * (a - 1.0) * std::pow(std::fabs(x), a - 2.0);
    }
    default: return 0.0;
    }
}

double univariate_inverse(double x_ref, double y, int32_t type, double a) {
    switch (type) {
    case GENCONSTR_EXP: return y > INVERSE_VALUE_TOL ? std::log(y) : UNIVARIATE_NONE;
    case GENCONSTR_EXPA:
        // Base 1 is the constant 1: every x solves y = 1, so x_ref itself is returned, and no x
        // solves another y. The division by log(a) = 0 is avoided as well.
        if (a == 1.0) return std::fabs(y - 1.0) <= INVERSE_VALUE_TOL ? x_ref : UNIVARIATE_NONE;
        return y > INVERSE_VALUE_TOL ? std::log(y) / std::log(a) : UNIVARIATE_NONE;
    case GENCONSTR_LOG: return std::exp(y);
    case GENCONSTR_LOGA: return std::pow(a, y);
    case GENCONSTR_POW: return power_inverse(x_ref, y, a);
    case GENCONSTR_SIN: return trig_inverse(x_ref, y, false);
    case GENCONSTR_COS: return trig_inverse(x_ref, y, true);
    case GENCONSTR_TAN: {
        const double e = std::atan(y);
        return e - PI * std::floor((e - x_ref) / PI);
    }
    case GENCONSTR_LOGISTIC:
        // The log-odds of y. The limits keep y away from 0 and 1, where the logarithm would be
        // infinite.
        return y > INVERSE_VALUE_TOL && y < LOGISTIC_UPPER ? std::log(y / (1.0 - y))
                                                           : UNIVARIATE_NONE;
    case GENCONSTR_TANH:
        return std::fabs(y) < LOGISTIC_UPPER ? 0.5 * std::log((1.0 + y) / (1.0 - y))
                                             : UNIVARIATE_NONE;
    case GENCONSTR_SIGNPOW: return y >= 0.0 ? std::pow(y, 1.0 / a) : -std::pow(-y, 1.0 / a);
    default: return UNIVARIATE_NONE;
    }
}

double func_constr_violation(double x, double y, int32_t type, char sense, double a, int32_t n,
                             const double *p) {
    // Outside the domain the distance to it counts, and f is taken at 0.
    double shift = 0.0;
    const bool log_type = type == GENCONSTR_LOG || type == GENCONSTR_LOGA;
    const bool fractional_pow = type == GENCONSTR_POW && !integral(a);
    // Example: LOG at x = -2 with y = 0 and sense '<' gets shift 2 and x = 0. The inverse is then
    // 1, at distance 1 from 0, so the result is 3, the distance from -2 to the graph along x.
    if ((log_type || fractional_pow) && x < 0.0) shift = -x, x = 0.0;
    const double v = univariate_value(x, type, a, n, p);
    const double d = y - v;
    // The vertical part is 0 when the relation holds, and the minimum taken below cannot raise it,
    // so only the domain shift can still count.
    double m = sense == '<' ? std::max(d, 0.0) : sense == '=' ? std::fabs(d) : std::max(-d, 0.0);
    if (type == GENCONSTR_POLY) {
        if (n <= 0 || p == nullptr) return m + shift;
        return poly_projection(x, y, v, m, n, p) + shift;
    }
    const double xi = univariate_inverse(x, y, type, a);
    if (xi != UNIVARIATE_NONE) m = std::min(m, std::fabs(xi - x));
    return m + shift;
}

double univariate_deriv_inverse(double x_ref, double s, int32_t type, double a) {
    switch (type) {
    case GENCONSTR_EXP: return s > INVERSE_VALUE_TOL ? std::log(s) : UNIVARIATE_NONE;
    case GENCONSTR_EXPA: {
        if (std::fabs(a) <= EXPONENT_TOL) return UNIVARIATE_NONE;
        // Solves a^x * ln(a) = s through a^x = s / ln(a). For a base below 1 the logarithm is
        // negative, so only negative slopes lead to an argument.
        const double g = s / std::log(a);
        if (a != 1.0) return g > INVERSE_VALUE_TOL ? std::log(g) / std::log(a) : UNIVARIATE_NONE;
        return std::fabs(g - 1.0) <= INVERSE_VALUE_TOL ? x_ref : UNIVARIATE_NONE;
    }
    case GENCONSTR_LOG: return s > INVERSE_VALUE_TOL ? 1.0 / s : UNIVARIATE_NONE;
    case GENCONSTR_LOGA:
        return s > INVERSE_VALUE_TOL ? 1.0 / (std::log(a) * s) : UNIVARIATE_NONE;
    case GENCONSTR_POW:
        // x^0 has slope 0 everywhere: no argument takes another slope.
        if (std::fabs(a) <= EXPONENT_TOL) return UNIVARIATE_NONE;
        // Solves x^(a-1) = s / a. For a = 3, s = 12 and x_ref = -1 this is x^2 = 4 on the negative
        // side, giving -2. With a = 1 the remaining exponent is 0 and there is no answer.
        return power_inverse(x_ref, s / a, a - 1.0);
    case GENCONSTR_SIN: return trig_inverse(x_ref, s, true);
    // The derivative is -sin x, so the slope s is taken where sin x = -s.
    case GENCONSTR_COS: return trig_inverse(x_ref, -s, false);
    case GENCONSTR_TAN: {
        // tan' = 1 / cos^2: the solutions of cos x = +-sqrt(1 / s).
        if (!(s >= 1.0)) return UNIVARIATE_NONE;
        const double g = std::sqrt(1.0 / s);
        if (g > TRIG_RANGE) return UNIVARIATE_NONE;
        const double c = std::min(g, 1.0);
        const double plus = trig_inverse(x_ref, c, true), minus = trig_inverse(x_ref, -c, true);
        return std::fabs(plus - x_ref) <= std::fabs(minus - x_ref) ? plus : minus;
    }
    case GENCONSTR_LOGISTIC: {
        if (!(s > INVERSE_VALUE_TOL && s - LOGISTIC_PEAK_SLOPE <= SLOPE_PEAK_TOL))
            return UNIVARIATE_NONE;
        // This must come before the root below: a slope accepted slightly above 1/4 would make 1 -
        // 4s negative.
        if (LOGISTIC_PEAK_SLOPE - s <= SLOPE_AT_PEAK) return 0.0;
        // Solves u * (1 - u) = s for the logistic value u and takes its log-odds, which is never
        // negative. For s = 0.1 it is about 2.063; the slope is even in x, so x_ref decides the
        // sign.
        const double t = std::log((std::sqrt(1.0 - 4.0 * s) + (1.0 - 2.0 * s)) / (2.0 * s));
        return x_ref > 0.0 ? t : -t;
    }
    case GENCONSTR_TANH: {
        if (!(s > INVERSE_VALUE_TOL && s - 1.0 <= SLOPE_PEAK_TOL)) return UNIVARIATE_NONE;
        if (1.0 - s <= SLOPE_AT_PEAK) return 0.0;
        // From 1 - t^2 = s the magnitude of tanh is sqrt(1 - s), and the next line inverts it: s =
        // 0.75 gives 0.5 and then about 0.549.
        const double g = std::sqrt(1.0 - s);
        const double t = 0.5 * std::log((1.0 + g) / (1.0 - g));
        return x_ref > 0.0 ? t : -t;
    }
    case GENCONSTR_SIGNPOW: {
        if (!(s >= 0.0)) return UNIVARIATE_NONE;
        // The slope is even in x: the root on the side of x_ref.
        const double r = power_inverse(std::fabs(x_ref), s / a, a - 1.0);
        // The marker must be tested before the sign is applied, since -1e101 would no longer be
        // recognised as "none".
        if (r == UNIVARIATE_NONE) return UNIVARIATE_NONE;
        return x_ref < 0.0 ? -r : r;
    }
    default: return UNIVARIATE_NONE;
    }
}

double graph_nearest_point(double x, double y, double lo, double hi, int32_t type, double a,
                           int32_t n, const double *p) {
    const auto clamp_in = [lo, hi](double v) { return v < lo ? lo : std::min(hi, v); };
    const double xc = clamp_in(x);
    double xi = univariate_inverse(x, y, type, a);
    if (xi == UNIVARIATE_NONE) return xc;
    xi = clamp_in(xi);
    // Clamping may have moved xi off the solution, so its height is evaluated again rather than
    // taken to be y. For x^2 on [0, 10] from (1, 4), xi = 2 has squared distance 1 against 9 for
    // xc = 1, so 2 is returned; ties go to xc.
    const double di = y - univariate_value(xi, type, a, n, p);
    const double dc = y - univariate_value(xc, type, a, n, p);
    return di * di + (x - xi) * (x - xi) < dc * dc + (x - xc) * (x - xc) ? xi : xc;
}

double func_constr_violation_combined(double x, double y, int32_t type, char sense, double a,
                                      int32_t n, const double *p) {
    const double e = func_constr_violation(x, y, type, sense, a, n, p);
    if (type == GENCONSTR_POLY || e <= COMBINED_DISTANCE_TOL) return e;
    // Along a steep graph the distance in x hides a large residual. For y >= exp(x) at x = 10, y =
    // 1 the distance is 10, but the reported violation is about 22025.5.
    const double r = std::fabs(y - univariate_value(x, type, a, n, p));
    return std::isnan(r) ? e : std::max(r, e);
}

void univariate_domain_box(int32_t type, double a, double x_ref, double *lo, double *hi) {
    double l = -BOX_INF, h = BOX_INF;
    switch (type) {
    case GENCONSTR_NL:
    case GENCONSTR_POLY:
    case GENCONSTR_SIN:
    case GENCONSTR_COS:
    case GENCONSTR_LOGISTIC:
    case GENCONSTR_TANH: break;
    case GENCONSTR_EXP: h = LOG_VALUE_CAP; break;
    case GENCONSTR_EXPA:
        // Base 1 is the constant 1: no limit.
        if (a > 1.0) h = LOG_VALUE_CAP / std::log(a);
        // Dividing by a negative logarithm gives a negative lower limit, as a base below 1 grows
        // to the left: a = 0.1 gives -6, where the value is 1e6.
        if (a < 1.0) l = LOG_VALUE_CAP / std::log(a);
        break;
    case GENCONSTR_LOG:
    case GENCONSTR_LOGA: l = BOX_LOG_MIN; break;
    case GENCONSTR_POW: {
        if (!integral(a)) {
            l = a > 0.0 ? 0.0 : BOX_LOG_MIN;
            break;
        }
        // An exponent in [-1e-10, 0] is the constant 1: no limit.
        if (a <= 0.0 && a >= -EXPONENT_TOL) break;
        if (a > 0.0) {
            const double r =
                std::fabs(a) <= EXPONENT_TOL ? UNIVARIATE_NONE : std::pow(VALUE_CAP, 1.0 / a);
            // The function stays within 1e6 on both sides of 0: exponent 2 gives the box [-1000,
            // 1000].
            l = -r, h = r;
        } else if (x_ref > 0.0) {
            // A negative integer exponent has a pole at 0, so the box covers only the side of
            // x_ref, with 0 itself counted as the negative side. For a = -2 it starts at 0.001 or
            // ends at -0.001.
            l = std::pow(VALUE_CAP, 1.0 / a);
        } else {
            const double m = std::floor(a + 0.5);
            const bool even = std::fmod(std::fabs(m), 2.0) == 0.0;
            h = even ? -std::pow(VALUE_CAP, 1.0 / a) : -std::pow(VALUE_CAP, 1.0 / m);
        }
        break;
    }
    case GENCONSTR_TAN: {
        // Number of the branch whose centre k * pi is nearest to x_ref: 4 gives k = 1 and a box of
        // about [1.571, 4.712].
        const double k = std::floor(x_ref / PI + 0.5);
        l = k * PI - TAN_HALF_BRANCH, h = k * PI + TAN_HALF_BRANCH;
        break;
    }
    case GENCONSTR_SIGNPOW: {
        const double r = std::pow(VALUE_CAP, 1.0 / a);
        l = -r, h = r;
        break;
    }
    default: return;
    }
    *lo = l;
    *hi = h;
}
