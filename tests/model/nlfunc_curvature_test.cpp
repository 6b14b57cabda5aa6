// Curvature classes of univariate functions over intervals, the function
// types of expression opcodes, and the switched-off form of relaxation row
// slots.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc_curvature.h"
#include "model/nlfunc_poly.h"
#include "model/polynomial.h"
#include "model/univariate.h"
#include "test_env.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// One function over [lower, upper] with the expected class in code. The bounds ylb and yub on the
// function value come last, so that most cases can leave them out and get +-1e30.
struct CurvCase {
    const char *what;
    int32_t type;
    double a;
    double lower, upper;
    int32_t code;
    double ylb = -1e30, yub = 1e30;
};

TEST(NlFuncCurvatureTest, ClassesOfEveryType) {
    // The class holds for the part of the interval where the function is defined: x^0.5 on [-1, 4]
    // is judged on [0, 4]. A log base below 1 flips the sign of the logarithm, so log base 0.5 is
    // convex. A value range only 1e-7 wide makes sin linear on [0, 1.5], but narrow value bounds
    // do not help on [0, 4], which is longer than half a period.
    const CurvCase cases[] = {
        {"exp", GENCONSTR_EXP, 0, -50, 50, CURV_CONVEX},
        {"exp base 0.5", GENCONSTR_EXPA, 0.5, -3, 3, CURV_CONVEX},
        {"log", GENCONSTR_LOG, 0, 1e-3, 1e3, CURV_CONCAVE},
        {"log base 0.5", GENCONSTR_LOGA, 0.5, 1, 2, CURV_CONVEX},
        {"log base 10", GENCONSTR_LOGA, 10, 1, 2, CURV_CONCAVE},
        {"pow 0.5 taken on x >= 0", GENCONSTR_POW, 0.5, -1, 4, CURV_CONCAVE},
        {"pow -0.5 on x >= 0", GENCONSTR_POW, -0.5, 0, 4, CURV_CONVEX},
        {"pow 3 across 0", GENCONSTR_POW, 3, -2, 2, CURV_INFLECTION},
        {"pow 3 below 0", GENCONSTR_POW, 3, -2, -1, CURV_CONCAVE},
        {"pow 2 across 0", GENCONSTR_POW, 2, -2, 2, CURV_CONVEX},
        {"pow -1 across 0", GENCONSTR_POW, -1, -1, 1, CURV_POLE},
        {"pow -1 below 0", GENCONSTR_POW, -1, -3, -1, CURV_CONCAVE},
        {"pow -2 below 0", GENCONSTR_POW, -2, -3, -1, CURV_CONVEX},
        {"pow 1", GENCONSTR_POW, 1, -3, 3, CURV_LINEAR},
        {"pow 0", GENCONSTR_POW, 0, -3, 3, CURV_LINEAR},
        {"sin in the first half period", GENCONSTR_SIN, 0, 0.1, 3, CURV_CONCAVE},
        {"sin in the second half period", GENCONSTR_SIN, 0, 3.2, 6, CURV_CONVEX},
        {"sin across pi", GENCONSTR_SIN, 0, 0, 4, CURV_NONCONVEX},
        {"sin below 0", GENCONSTR_SIN, 0, -3, -0.1, CURV_CONVEX},
        {"sin over more than pi", GENCONSTR_SIN, 0, 0.1, 3.3, CURV_NONCONVEX},
        {"sin with a huge bound", GENCONSTR_SIN, 0, 2e10, 2e10 + 1, CURV_NONCONVEX},
        {"sin narrow in x and y", GENCONSTR_SIN, 0, 0, 4, CURV_NONCONVEX, 0.2, 0.2},
        {"sin narrow in x and y", GENCONSTR_SIN, 0, 0, 1.5, CURV_LINEAR, 0.2, 0.2 + 1e-7},
        {"cos around pi", GENCONSTR_COS, 0, PI / 2 + 0.1, 3 * PI / 2 - 0.1, CURV_CONVEX},
        {"cos around 0", GENCONSTR_COS, 0, -1, 1, CURV_CONCAVE},
        {"cos across pi/2", GENCONSTR_COS, 0, 1, 2, CURV_NONCONVEX},
        {"tan right of 0", GENCONSTR_TAN, 0, 0, 1.5, CURV_CONVEX},
        {"tan left of 0", GENCONSTR_TAN, 0, -1.5, 0, CURV_CONCAVE},
        {"tan across 0", GENCONSTR_TAN, 0, -1, 1, CURV_INFLECTION},
        {"tan across a pole", GENCONSTR_TAN, 0, 0, 2, CURV_TAN_POLE},
        {"tan over more than pi", GENCONSTR_TAN, 0, -1.5, 2, CURV_TAN_POLE},
        {"tan on the next branch", GENCONSTR_TAN, 0, PI + 0.1, PI + 1.5, CURV_CONVEX},
        {"logistic below 0", GENCONSTR_LOGISTIC, 0, -5, 0, CURV_CONVEX},
        {"logistic above 0", GENCONSTR_LOGISTIC, 0, 0, 5, CURV_CONCAVE},
        {"logistic across 0", GENCONSTR_LOGISTIC, 0, -1, 5, CURV_INFLECTION},
        {"tanh below 0", GENCONSTR_TANH, 0, -5, -1, CURV_CONVEX},
        {"tanh across 0", GENCONSTR_TANH, 0, -1, 1, CURV_INFLECTION},
        {"signpow 1", GENCONSTR_SIGNPOW, 1, -2, 2, CURV_LINEAR},
        {"signpow 2 below 0", GENCONSTR_SIGNPOW, 2, -2, 0, CURV_CONCAVE},
        {"signpow 2 above 0", GENCONSTR_SIGNPOW, 2, 0, 2, CURV_CONVEX},
        {"signpow 3 across 0", GENCONSTR_SIGNPOW, 3, -2, 2, CURV_INFLECTION},
    };
    for (const CurvCase &c : cases) {
        SCOPED_TRACE(c.what);
        // No class is expected to be -7, so a call that leaves code alone is caught by the second
        // check.
        int32_t code = -7;
        EXPECT_EQ(univariate_curvature(nullptr, c.type, c.a, c.ylb, c.yub, c.lower, c.upper, &code,
                                       nullptr),
                  c.code);
        EXPECT_EQ(code, c.code);
    }
}

// The per-type entry points give the classes of univariate_curvature.
TEST(NlFuncCurvatureTest, EntryPointsWriteAndReturnTheClass) {
    int32_t code = -7;
    EXPECT_EQ(pow_curvature_over_interval(3, -2, -1, &code), CURV_CONCAVE);
    EXPECT_EQ(code, CURV_CONCAVE);
    // The arguments are the value bounds, the interval and then a phase. Phase 0 is sin, and phase
    // pi/2 in the later call is cos, because sin(x + pi/2) = cos(x).
    EXPECT_EQ(sincos_curvature_over_interval(-1, 1, 0, 4, 0, &code), CURV_NONCONVEX);
    EXPECT_EQ(code, CURV_NONCONVEX);
    EXPECT_EQ(sincos_curvature_over_interval(-1, 1, -1, 1, PI / 2, &code), CURV_CONCAVE);
    EXPECT_EQ(tan_curvature_over_interval(0, 2, &code), CURV_TAN_POLE);
    EXPECT_EQ(code, CURV_TAN_POLE);
    EXPECT_EQ(logistic_curvature_over_interval(-1, 1, &code), CURV_INFLECTION);
    EXPECT_EQ(tanh_curvature_over_interval(0, 1, &code), CURV_CONCAVE);
    EXPECT_EQ(code, CURV_CONCAVE);
    EXPECT_EQ(signpow_curvature_over_interval(1.5, -1, -0.5, &code), CURV_CONCAVE);
}

TEST(NlFuncCurvatureTest, PolynomialsAndOtherTypes) {
    KSMenv *env = nullptr;
    // A fatal failure inside the helper would only return from the helper; the macro ends this
    // test as well, before env is used.
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    // Coefficients run from the highest power down: w is x^4 - 2x^2 and six is x^6 + x.
    const double w[5] = {1, 0, -2, 0, 0};
    const double six[7] = {1, 0, 0, 0, 0, 1, 0};
    PolyRecord *pw = nullptr, *p6 = nullptr;
    ASSERT_EQ(poly_record_new(env, &pw, 5, w), 0);
    ASSERT_EQ(poly_record_new(env, &p6, 7, six), 0);
    ASSERT_EQ(poly_prepare(env, pw, nullptr), 0);
    ASSERT_EQ(poly_prepare(env, p6, nullptr), 0);
    int32_t code = -7;
    // The second derivative 12x^2 - 4 is at least 44 on [2, 3], hence convex. On [-0.5, 0.5] it is
    // at most 12 * 0.25 - 4 = -1, hence concave.
    EXPECT_EQ(univariate_curvature(pw, GENCONSTR_POLY, 0, -1e30, 1e30, 2, 3, &code, nullptr),
              CURV_CONVEX);
    EXPECT_EQ(univariate_curvature(pw, GENCONSTR_POLY, 0, -1e30, 1e30, -0.5, 0.5, &code, nullptr),
              CURV_CONCAVE);
    // Degree 6 is nonconvex under the degree limit, though its low part is
    // linear.
    EXPECT_EQ(univariate_curvature(p6, GENCONSTR_POLY, 0, -1e30, 1e30, -2, 2, &code, nullptr),
              CURV_NONCONVEX);
    // Types outside 9 to 20 leave the class as it was.
    for (int32_t type : {int32_t(GENCONSTR_NL), int32_t(GENCONSTR_PWL), int32_t(21)}) {
        code = 77;
        // The return value is what the caller had put into code, so code must be set before the
        // call whenever the type may be outside the range.
        EXPECT_EQ(univariate_curvature(nullptr, type, 0, -1, 1, -1, 1, &code, nullptr), 77);
        EXPECT_EQ(code, 77);
    }
    poly_record_free(env, &pw);
    poly_record_free(env, &p6);
    KSMfreeenv(env);
}

// Random functions over random intervals: where the class says convex or
// concave, sampled second derivatives have that sign.
TEST(NlFuncCurvatureTest, ClaimedCurvatureAgreesWithSampledSecondDerivatives) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    // A fixed seed repeats the same functions and intervals, so a failure can be reproduced.
    std::mt19937 rng(35124);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double bases[] = {0.3, 0.5, 2, 10};
    const double exponents[] = {-3, -2, -1, -0.5, 0.3, 0.5, 1.5, 2, 2.5, 3, 4, 5};
    const double signpow_exponents[] = {1.5, 2, 3, 4.5};
    int claims = 0;
    for (int trial = 0; trial < 4000; trial++) {
        // The remainder walks through the twelve function types in turn, about 333 trials for
        // each.
        const int32_t type = GENCONSTR_POLY + trial % 12;
        double a = 0;
        if (type == GENCONSTR_EXPA || type == GENCONSTR_LOGA) a = bases[rng() % 4];
        if (type == GENCONSTR_POW) a = exponents[rng() % 12];
        if (type == GENCONSTR_SIGNPOW) a = signpow_exponents[rng() % 4];
        double lower = -8 + 16 * unit(rng);
        // The product of two random factors favours short intervals, 1.5 wide on average. These
        // more often lie within one curvature class than wide ones do.
        double upper = lower + 6 * unit(rng) * unit(rng);
        std::vector<double> coefs;
        PolyRecord *poly = nullptr;
        if (type == GENCONSTR_POLY) {
            // Three to six coefficients mean degree 5 at most, which stays below the degree 6 that
            // is always classed as nonconvex above. About one coefficient in five is zero, so the
            // leading one can vanish too.
            coefs.resize(3 + rng() % 4);
            for (double &c : coefs) c = unit(rng) < 0.2 ? 0.0 : -3 + 6 * unit(rng);
            ASSERT_EQ(poly_record_new(env, &poly, int32_t(coefs.size()), coefs.data()), 0);
            ASSERT_EQ(poly_prepare(env, poly, nullptr), 0);
        }
        int32_t code = -7;
        univariate_curvature(poly, type, a, -1e30, 1e30, lower, upper, &code, nullptr);
        // The record is freed before the first continue, so skipped trials do not leak it. The
        // samples below need only coefs.
        poly_record_free(env, &poly);
        // The other classes promise no single sign of the second derivative, so there is nothing
        // to sample.
        if (code != CURV_CONVEX && code != CURV_CONCAVE) continue;
        // Where a function is defined only for x >= 0 (or x > 0), its class
        // is about that part of the interval.
        const bool positive_only = type == GENCONSTR_LOG || type == GENCONSTR_LOGA ||
                                   (type == GENCONSTR_POW && a != std::floor(a));
        // Starting at 1e-3 keeps the samples away from 0, where the logarithm and the negative
        // powers are unbounded.
        if (positive_only) lower = std::max(lower, 1e-3);
        // An interval that lies wholly below 1e-3 is empty after the cut and does not count as a
        // claim.
        if (lower > upper) continue;
        claims++;
        const int32_t n = int32_t(coefs.size());
        // The 51 samples include both ends of the interval, where a class that reaches slightly
        // too far would show first.
        for (int k = 0; k <= 50; k++) {
            const double x = lower + (upper - lower) * k / 50.0;
            const double second = univariate_deriv2(x, type, a, n, coefs.data());
            // The allowance for rounding grows with the size of the function value, as large
            // values carry larger absolute errors.
            const double scale = 1e-9 * (1 + std::fabs(univariate_value(x, type, a, n, coefs.data())));
            if (code == CURV_CONVEX)
                EXPECT_GE(second, -scale) << "type " << type << " a " << a << " on [" << lower
                                          << ", " << upper << "] at " << x;
            else
                EXPECT_LE(second, scale) << "type " << type << " a " << a << " on [" << lower
                                         << ", " << upper << "] at " << x;
        }
    }
    // Without this lower limit the test would also pass if hardly any interval were classed as
    // convex or concave.
    EXPECT_GT(claims, 1000);
    KSMfreeenv(env);
}

TEST(NlFuncCurvatureTest, OpcodeFunctionTypes) {
    // Indexed by opcode, with -1 where the opcode maps to no univariate function type. The mapping
    // is not one to one: two opcodes share the power type and two share the logarithm with a base.
    const int32_t expected[NL_NUM_OPCODES] = {
        -1, -1, -1, -1, -1, -1, -1, -1, -1,  // constant .. square root
        GENCONSTR_SIN, GENCONSTR_COS, GENCONSTR_TAN, GENCONSTR_POW, GENCONSTR_EXP,
        GENCONSTR_LOG, GENCONSTR_LOGA, GENCONSTR_LOGA, GENCONSTR_LOGISTIC, GENCONSTR_TANH,
        GENCONSTR_SIGNPOW, GENCONSTR_POW, GENCONSTR_EXPA};
    for (int32_t op = 0; op < NL_NUM_OPCODES; op++)
        EXPECT_EQ(nl_opcode_func_type(op), expected[op]) << NL_OPCODE_TABLE[op].name;
}

// Cleared blocks hold only switched-off slots, which are rows that never
// bind: x + y - z <= 0 holds for any x, y with z = max(0, x + y).
TEST(NlFuncCurvatureTest, ClearedBlockHoldsSwitchedOffSlots) {
    int32_t exists[RELAX_BLOCK_SLOTS];
    double xc[RELAX_BLOCK_SLOTS], yc[RELAX_BLOCK_SLOTS], zc[RELAX_BLOCK_SLOTS],
        rhs[RELAX_BLOCK_SLOTS];
    // Each array is filled with values that differ from the cleared form, so a clear that missed
    // one of them or stopped early would be noticed.
    for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) {
        exists[k] = 1;
        xc[k] = 2, yc[k] = -1, zc[k] = 0, rhs[k] = 5;
    }
    relax_block_clear(exists, xc, yc, zc, rhs);
    for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) {
        EXPECT_EQ(exists[k], 0);
        // The predicate and the coefficients are checked separately, so that a predicate that is
        // too lenient cannot hide wrong numbers.
        EXPECT_TRUE(relax_row_is_switched_off(xc, yc, zc, rhs, k));
        EXPECT_EQ(xc[k], 1.0);
        EXPECT_EQ(yc[k], 1.0);
        EXPECT_EQ(zc[k], -1.0);
        EXPECT_EQ(rhs[k], 0.0);
    }
    // A live row (slack coefficient 0) is not switched off; switching it
    // off writes the form again.
    xc[3] = -2, yc[3] = 1, zc[3] = 0, rhs[3] = 4;
    EXPECT_FALSE(relax_row_is_switched_off(xc, yc, zc, rhs, 3));
    // Only slot 3 is rewritten from its live form; the exists flags are not passed, so keeping
    // them in step is left to the caller.
    relax_row_switch_off(xc, yc, zc, rhs, 3);
    EXPECT_TRUE(relax_row_is_switched_off(xc, yc, zc, rhs, 3));
}

}  // namespace
