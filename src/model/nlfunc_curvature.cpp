// Curvature classes of univariate functions over an interval and the row
// slots of relaxation blocks (see nlfunc_curvature.h).
#include "model/nlfunc_curvature.h"

#include <cmath>

#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc_poly.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double CURV_TOL = 1e-10;
// Sine and cosine count as linear over at most a quarter period when y is
// this narrow, and as nonconvex beyond this magnitude of a bound.
constexpr double SINCOS_FLAT_Y = 1e-6;
constexpr double SINCOS_HUGE = 1e10;
// Measured in half periods, not in radians.
constexpr double HALF_PERIOD_TOL = 1e-9;

// For S-shaped functions that are convex left of 0 and concave right of it: [-1, 0] is convex, [0,
// 1] concave, [-1, 1] has the inflection inside. A tiny interval around 0 meets the first test and
// counts as convex.
int32_t sigmoid_curvature(double lower, double upper, int32_t *code) {
    if (upper <= CURV_TOL)
        *code = CURV_CONVEX;
    else if (lower < -CURV_TOL)
        *code = CURV_INFLECTION;
    else
        *code = CURV_CONCAVE;
    return *code;
}

}  // namespace

int32_t pow_curvature_over_interval(double a, double lower, double upper, int32_t *code) {
    if (std::fabs(a) <= CURV_TOL || std::fabs(a - 1.0) <= CURV_TOL) return *code = CURV_LINEAR;
    const double k = std::floor(a + CURV_TOL);
    // a - k is the fractional part of the exponent. A fractional power is judged on x >= 0 even if
    // lower is negative, so a = 0.5 over [-1, 4] is concave.
    if (lower >= -CURV_TOL || (lower < 0.0 && a - k > CURV_TOL)) {
        // On x >= 0 (where a fractional exponent is taken) x^a is concave
        // exactly for 0 <= a <= 1.
        return *code = a >= 0.0 && a <= 1.0 ? CURV_CONCAVE : CURV_CONVEX;
    }
    // An integral exponent over an interval reaching below 0.
    const double n = std::floor(a + 0.5);
    // fabs is needed because fmod keeps the sign: fmod(-3, 2) is -1 and would not be recognised as
    // odd.
    const bool odd = std::fmod(std::fabs(n), 2.0) == 1.0;
    if (upper <= CURV_TOL) return *code = odd ? CURV_CONCAVE : CURV_CONVEX;
    // Here the interval has 0 inside. This must precede the parity test, which would call a = -2
    // over [-1, 1] convex across its pole.
    if (n < 0.0) return *code = CURV_POLE;
    return *code = odd ? CURV_INFLECTION : CURV_CONVEX;
}

// Cosine is handled as sine moved by shift, since cos(x) = sin(x + pi/2).
int32_t sincos_curvature_over_interval(double ylb, double yub, double lower, double upper,
                                       double shift, int32_t *code) {
    if (upper - lower <= 0.5 * PI && yub - ylb <= SINCOS_FLAT_Y) return *code = CURV_LINEAR;
    // Doubles near 1e10 lie about 2e-6 apart, too coarse for the half-period tolerance used below.
    if (std::fabs(upper) > SINCOS_HUGE || std::fabs(lower) > SINCOS_HUGE)
        return *code = CURV_NONCONVEX;
    if (upper - lower <= PI) {
        // g and h are the multiples of pi enclosing the interval, and the tolerance absorbs
        // rounding at an end that sits on one. Sine over [0, pi] gives g = 0, h = 1 and is
        // concave; [1, 4] gives h = 2, crosses pi and falls through to nonconvex.
        const double g = std::floor((lower + shift) / PI + HALF_PERIOD_TOL);
        const double h = std::ceil((upper + shift) / PI - HALF_PERIOD_TOL);
        // Within one half period [g pi, (g + 1) pi] sin is concave for even
        // g and convex for odd g.
        if (h - g == 1.0) return *code = std::fmod(g, 2.0) == 0.0 ? CURV_CONCAVE : CURV_CONVEX;
    }
    return *code = CURV_NONCONVEX;
}

int32_t tan_curvature_over_interval(double lower, double upper, int32_t *code) {
    // The centre of the branch (c - pi/2, c + pi/2) that holds lower.
    const double c = PI * std::floor(lower / PI + 0.5);
    const double d = upper - c;
    // Tangent is concave left of the branch centre and convex right of it. With c = 0, [0, 1] is
    // convex, [-1, 0] concave, [1, 2] runs past the pole at pi/2, and [-1, 1] keeps only the
    // inflection.
    if (lower - c >= -CURV_TOL && d <= 0.5 * PI) return *code = CURV_CONVEX;
    if (d <= CURV_TOL) return *code = CURV_CONCAVE;
    if (upper - lower > PI || d > 0.5 * PI) return *code = CURV_TAN_POLE;
    return *code = CURV_INFLECTION;
}

int32_t logistic_curvature_over_interval(double lower, double upper, int32_t *code) {
    return sigmoid_curvature(lower, upper, code);
}

int32_t tanh_curvature_over_interval(double lower, double upper, int32_t *code) {
    return sigmoid_curvature(lower, upper, code);
}

// The mirror image of the sigmoid case: for a > 1 the function is concave left of 0 and convex
// right of it.
int32_t signpow_curvature_over_interval(double a, double lower, double upper, int32_t *code) {
    if (std::fabs(a - 1.0) <= CURV_TOL) return *code = CURV_LINEAR;
    if (upper <= CURV_TOL) return *code = CURV_CONCAVE;
    if (lower < -CURV_TOL) return *code = CURV_INFLECTION;
    return *code = CURV_CONVEX;
}

// ylb and yub matter only for sine and cosine, and poly only for GENCONSTR_POLY.
int32_t univariate_curvature(const PolyRecord *poly, int32_t type, double a, double ylb,
                             double yub, double lower, double upper, int32_t *code,
                             WorkCounter *work) {
    switch (type) {
    case GENCONSTR_POLY: return poly_curvature_over_interval(poly, lower, upper, code, 0, work);
    case GENCONSTR_EXP:
    case GENCONSTR_EXPA: return *code = CURV_CONVEX;
    case GENCONSTR_LOG: return *code = CURV_CONCAVE;
    // log_a(x) = ln(x) / ln(a), and ln(a) is negative below base 1, which turns the concave
    // logarithm convex.
    case GENCONSTR_LOGA: return *code = a > 1.0 ? CURV_CONCAVE : CURV_CONVEX;
    case GENCONSTR_POW: return pow_curvature_over_interval(a, lower, upper, code);
    case GENCONSTR_SIN: return sincos_curvature_over_interval(ylb, yub, lower, upper, 0.0, code);
    case GENCONSTR_COS:
        return sincos_curvature_over_interval(ylb, yub, lower, upper, 0.5 * PI, code);
    case GENCONSTR_TAN: return tan_curvature_over_interval(lower, upper, code);
    case GENCONSTR_LOGISTIC: return logistic_curvature_over_interval(lower, upper, code);
    case GENCONSTR_TANH: return tanh_curvature_over_interval(lower, upper, code);
    case GENCONSTR_SIGNPOW: return signpow_curvature_over_interval(a, lower, upper, code);
    // An unlisted type leaves *code untouched and returns it, so the caller must have set it
    // beforehand.
    default: return *code;
    }
}

// The type carries no parameter: NL_OP_LOG2 and NL_OP_LOG10 both become GENCONSTR_LOGA, so the
// base has to be supplied separately. -1 means that no univariate type matches.
int32_t nl_opcode_func_type(int32_t opcode) {
    switch (opcode) {
    case NL_OP_SIN: return GENCONSTR_SIN;
    case NL_OP_COS: return GENCONSTR_COS;
    case NL_OP_TAN: return GENCONSTR_TAN;
    case NL_OP_POW: return GENCONSTR_POW;
    case NL_OP_EXP: return GENCONSTR_EXP;
    case NL_OP_LOG: return GENCONSTR_LOG;
    case NL_OP_LOG2:
    case NL_OP_LOG10: return GENCONSTR_LOGA;
    case NL_OP_LOGISTIC: return GENCONSTR_LOGISTIC;
    case NL_OP_TANH: return GENCONSTR_TANH;
    case NL_OP_SIGNPOW: return GENCONSTR_SIGNPOW;
    case NL_OP_POW_B: return GENCONSTR_POW;
    case NL_OP_POW_C: return GENCONSTR_EXPA;
    default: return -1;
    }
}

// These four values form the pattern that relax_row_is_switched_off looks for; change both
// together.
void relax_row_switch_off(double *x_coef, double *y_coef, double *slack_coef, double *rhs,
                          int k) {
    x_coef[k] = 1.0;
    y_coef[k] = 1.0;
    slack_coef[k] = -1.0;
    rhs[k] = 0.0;
}

// Each array must hold RELAX_BLOCK_SLOTS entries. Slots start out as absent and switched off.
void relax_block_clear(int32_t *slot_exists, double *x_coef, double *y_coef,
                       double *slack_coef, double *rhs) {
    for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) {
        slot_exists[k] = 0;
        relax_row_switch_off(x_coef, y_coef, slack_coef, rhs, k);
    }
}

// Exact comparison works because the values are stored as literals that doubles represent exactly.
// An active row must differ from the pattern in at least one entry.
int relax_row_is_switched_off(const double *x_coef, const double *y_coef,
                              const double *slack_coef, const double *rhs, int k) {
    return x_coef[k] == 1.0 && y_coef[k] == 1.0 && slack_coef[k] == -1.0 && rhs[k] == 0.0;
}
