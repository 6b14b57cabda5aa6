// The univariate functions of function constraints: guarded values and
// derivatives, the inverse near a reference point, and the violation of y sense f(x) as a
// distance to the graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/genconstr_store.h"
#include "model/univariate.h"

namespace {

// The double nearest to pi, so PI / 2 lies a little below the pole of tan and its cosine is about
// 6e-17 rather than 0. The finite slopes and curvatures expected at the pole therefore come from a
// guard, not from catching a division by zero.
constexpr double PI = 3.14159265358979323846;

TEST(UnivariateTest, GuardedValuesAndDerivatives) {
    // Polynomial coefficients run from the highest power down: {1, 0, 0} is x^2, with value 9 and
    // slope 6 at x = 3.
    const double square[3] = {1, 0, 0};
    const double constant[1] = {4};
    struct Case {
        const char *what;
        int32_t type;
        double a;
        int32_t n;
        const double *p;
        double x;
        double value;
        double deriv;
    };
    // Value and slope are guarded separately. For log at 1e-200 the value uses 1e-100 as the
    // argument, while the slope uses 1e-10 and gives 1e10; for exp at 1000 the value stops at
    // e^100 but the slope overflows to infinity. Powers are limited to 1e100 in size before the
    // exponent multiplies them: for x^-2 at -1e-120 the slope is 2 * 1e100. An exponent within a
    // tiny distance of an integer counts as that integer, so -2 to the 3.00000000005 is -8 where
    // std::pow would return NaN.
    const Case cases[] = {
        {"log at 0", GENCONSTR_LOG, 0, 0, nullptr, 0, -1e100, 1e10},
        {"log near 0", GENCONSTR_LOG, 0, 0, nullptr, 1e-200, std::log(1e-100), 1e10},
        {"log10 near 0", GENCONSTR_LOGA, 10, 0, nullptr, 1e-200, -100,
         1 / (1e-10 * std::log(10.0))},
        {"log base 1", GENCONSTR_LOGA, 1, 0, nullptr, 3, 0, 0},
        {"log base 1 at 0", GENCONSTR_LOGA, 1, 0, nullptr, 0, -1e100, 0},
        // A base below 1 makes the logarithm decreasing: +infinity at 0.
        {"log base 0.5 at 0", GENCONSTR_LOGA, 0.5, 0, nullptr, 0, 1e100,
         1 / (1e-10 * std::log(0.5))},
        {"exp capped", GENCONSTR_EXP, 0, 0, nullptr, 1000, std::exp(100.0), HUGE_VAL},
        {"logistic above", GENCONSTR_LOGISTIC, 0, 0, nullptr, 31, 1, 0},
        {"logistic below", GENCONSTR_LOGISTIC, 0, 0, nullptr, -31, 0, 0},
        {"pow of tiny exponent", GENCONSTR_POW, 1e-11, 0, nullptr, -7, 1, -1e-11 / 7},
        {"root of negative", GENCONSTR_POW, 0.5, 0, nullptr, -4, 0, 0.5 * 1e100},
        {"negative root at 0", GENCONSTR_POW, -0.5, 0, nullptr, 0, 1e100, -0.5 * 1e100},
        {"reciprocal at 0", GENCONSTR_POW, -1, 0, nullptr, 0, 1e100, -1e100},
        {"reciprocal at -0", GENCONSTR_POW, -1, 0, nullptr, -0.0, 1e100, -1e100},
        {"reciprocal below 0", GENCONSTR_POW, -1, 0, nullptr, -1e-120, -1e100, -1e100},
        {"inverse square below 0", GENCONSTR_POW, -2, 0, nullptr, -1e-120, 1e100, 2e100},
        {"almost integral cube", GENCONSTR_POW, 3.00000000005, 0, nullptr, -2, -8,
         3.00000000005 * 4},
        {"square", GENCONSTR_POW, 2, 0, nullptr, 3, 9, 6},
        {"poly constant", GENCONSTR_POLY, 0, 1, constant, 5, 4, 0},
        {"poly square", GENCONSTR_POLY, 0, 3, square, 3, 9, 6},
        {"not a function", GENCONSTR_PWL, 2, 3, square, 3, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double v = univariate_value(c.x, c.type, c.a, c.n, c.p);
        const double d = univariate_deriv1(c.x, c.type, c.a, c.n, c.p);
        // Agreement within 4 units in the last place is tight enough to tell the exact 1 expected
        // of the logistic at x = 31 from the true value, about 1 - 3.4e-14.
        EXPECT_DOUBLE_EQ(v, c.value);
        // An infinite expectation needs its own check: the relative tolerance below would be
        // infinite too, and a finite derivative would pass.
        if (std::isinf(c.deriv))
            EXPECT_TRUE(std::isinf(d)) << d;
        else
            EXPECT_NEAR(d, c.deriv, 1e-9 * std::max(1.0, std::fabs(c.deriv)));
    }
    // Left of 0 the logarithm yields NaN, unlike at 0 itself. NaN compares unequal to everything,
    // so these cases cannot go through the table's equality check.
    EXPECT_TRUE(std::isnan(univariate_value(-1, GENCONSTR_LOG, 0, 0, nullptr)));
    EXPECT_TRUE(std::isnan(univariate_value(-1, GENCONSTR_LOGA, 10, 0, nullptr)));
}

// The second derivative, with the guards near poles and at 0.
TEST(UnivariateTest, SecondDerivatives) {
    const double square[3] = {1, 0, 0};
    const double cube[4] = {1, 0, 0, 0};
    const double constant[1] = {4};
    // Close enough to 3 to count as a cube. At x = -2 the second derivative is then a * (a - 1) *
    // x, about -12, although x is negative.
    const double a3 = 3.00000000005;
    struct Case {
        const char *what;
        int32_t type;
        double a;
        int32_t n;
        const double *p;
        double x;
        double deriv2;
    };
    // At the poles of tan the result is 2e10 with the sign of the sine. Signed powers at 0 depend
    // on the exponent: for 1.5 the curvature grows without bound and is given as 1e100, while for
    // 2 it jumps from -2 to 2 and is given as 0. Log at 0 uses 1e-10 as its argument, hence -1 /
    // (1e-10)^2 = -1e20. Types without a univariate function give 0.
    const Case cases[] = {
        {"tan at the pole", GENCONSTR_TAN, 0, 0, nullptr, PI / 2, 2e10},
        {"tan below the pole", GENCONSTR_TAN, 0, 0, nullptr, -PI / 2, -2e10},
        {"tan at 1", GENCONSTR_TAN, 0, 0, nullptr, 1, 2 * std::sin(1.0) / std::pow(std::cos(1.0), 3)},
        {"square", GENCONSTR_POW, 2, 0, nullptr, 3, 2},
        {"almost integral cube", GENCONSTR_POW, a3, 0, nullptr, -2, a3 * (a3 - 1) * -2},
        {"root", GENCONSTR_POW, 0.5, 0, nullptr, 4, -0.25 * std::pow(4.0, -1.5)},
        {"signpow 1", GENCONSTR_SIGNPOW, 1, 0, nullptr, 5, 0},
        {"signpow 1.5 at 0", GENCONSTR_SIGNPOW, 1.5, 0, nullptr, 0, 1e100},
        {"signpow 2 at 0", GENCONSTR_SIGNPOW, 2, 0, nullptr, 0, 0},
        {"signpow 3 below 0", GENCONSTR_SIGNPOW, 3, 0, nullptr, -2, -12},
        {"poly constant", GENCONSTR_POLY, 0, 1, constant, 5, 0},
        {"poly square", GENCONSTR_POLY, 0, 3, square, 5, 2},
        {"poly cube", GENCONSTR_POLY, 0, 4, cube, 2, 12},
        {"exp overflows", GENCONSTR_EXP, 0, 0, nullptr, 1000, HUGE_VAL},
        {"exp base 2", GENCONSTR_EXPA, 2, 0, nullptr, 1, 2 * std::log(2.0) * std::log(2.0)},
        {"log at 0", GENCONSTR_LOG, 0, 0, nullptr, 0, -1e20},
        {"log at 2", GENCONSTR_LOG, 0, 0, nullptr, 2, -0.25},
        {"log base 1", GENCONSTR_LOGA, 1, 0, nullptr, 2, 0},
        {"log10 at 1", GENCONSTR_LOGA, 10, 0, nullptr, 1, -1 / std::log(10.0)},
        {"sin", GENCONSTR_SIN, 0, 0, nullptr, PI / 2, -1},
        {"cos", GENCONSTR_COS, 0, 0, nullptr, 0, -1},
        {"logistic above", GENCONSTR_LOGISTIC, 0, 0, nullptr, 31, 0},
        {"logistic at 1", GENCONSTR_LOGISTIC, 0, 0, nullptr, 1,
         [] {
             // With s the logistic value, the slope is s * (1 - s), and differentiating once more
             // gives the product below. At x = 1, s is about 0.731 and the result about -0.0909.
             const double s = 1 / (1 + std::exp(-1.0));
             return s * (1 - s) * (1 - 2 * s);
         }()},
        {"tanh at 1", GENCONSTR_TANH, 0, 0, nullptr, 1,
         -2 * std::tanh(1.0) * (1 - std::tanh(1.0) * std::tanh(1.0))},
        {"and", GENCONSTR_AND, 2, 3, square, 3, 0},
        {"code 21", 21, 2, 3, square, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double d = univariate_deriv2(c.x, c.type, c.a, c.n, c.p);
        if (std::isinf(c.deriv2))
            EXPECT_TRUE(std::isinf(d)) << d;
        else
            EXPECT_NEAR(d, c.deriv2, 1e-9 * std::max(1.0, std::fabs(c.deriv2)));
    }
    // Without the guard the slope 1 / cos^2 would be about 2.7e32 here.
    EXPECT_DOUBLE_EQ(univariate_deriv1(PI / 2, GENCONSTR_TAN, 0, 0, nullptr), 1e10);
}

TEST(UnivariateTest, InverseNearTheReference) {
    struct Case {
        const char *what;
        int32_t type;
        double a;
        double x_ref;
        double y;
        double x;
    };
    // The reference picks among several solutions. For cos x = 1 near 7 it is 2 pi, about 6.28;
    // for x^2 = 4 the sign of the reference selects 2 or -2. A cube has a single real root, so -8
    // gives -2 even from 5. Values the function never takes have no inverse, such as 1 for the
    // logistic, which only approaches it, or -1 for a square root.
    const Case cases[] = {
        {"cos nearest", GENCONSTR_COS, 0, 7, 1, 2 * PI},
        {"sin nearest", GENCONSTR_SIN, 0, 3.2, 0, PI},
        {"sin out of range", GENCONSTR_SIN, 0, 0, 1.01, UNIVARIATE_NONE},
        {"square root, right side", GENCONSTR_POW, 2, 1, 4, 2},
        {"square root, left side", GENCONSTR_POW, 2, -1, 4, -2},
        {"cube root of negative", GENCONSTR_POW, 3, 5, -8, -2},
        {"square of negative", GENCONSTR_POW, 0.5, 1, -1, UNIVARIATE_NONE},
        {"logistic at 1", GENCONSTR_LOGISTIC, 0, 0, 1, UNIVARIATE_NONE},
        {"logistic", GENCONSTR_LOGISTIC, 0, 0, 0.5, 0},
        {"exp", GENCONSTR_EXP, 0, 0, std::exp(2.0), 2},
        {"exp of nonpositive", GENCONSTR_EXP, 0, 0, 0, UNIVARIATE_NONE},
        {"log", GENCONSTR_LOG, 0, 0, 0, 1},
        {"log base 2", GENCONSTR_LOGA, 2, 0, 3, 8},
        {"tan to the right", GENCONSTR_TAN, 0, 2, 0, PI},
        {"poly", GENCONSTR_POLY, 0, 0, 1, UNIVARIATE_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double x = univariate_inverse(c.x_ref, c.y, c.type, c.a);
        // The marker for no solution is compared exactly; the tolerance is only for computed
        // solutions.
        if (c.x == UNIVARIATE_NONE)
            EXPECT_EQ(x, UNIVARIATE_NONE);
        else
            EXPECT_NEAR(x, c.x, 1e-12);
    }
}

TEST(UnivariateTest, ViolationIsADistanceToTheGraph) {
    const double square[3] = {1, 0, 0};
    // LOG at (-2, 0): 2 to its domain, then 1 along x from 0 to e^0.
    EXPECT_NEAR(func_constr_violation(-2, 0, GENCONSTR_LOG, '=', 0, 0, nullptr), 3, 1e-12);
    // EXP at (0, 2): vertical 1, horizontal ln 2.
    EXPECT_NEAR(func_constr_violation(0, 2, GENCONSTR_EXP, '=', 0, 0, nullptr), std::log(2.0),
                1e-12);
    // A point below the graph satisfies y <= f(x) for every type.
    for (int32_t type = GENCONSTR_POLY; type <= GENCONSTR_LOGISTIC; type++) {
        SCOPED_TRACE(type);
        // One parameter has to suit every type in the loop: 2 works both as a base and as an
        // exponent. The loop also relies on the type codes from POLY to LOGISTIC being
        // consecutive.
        const double a = type == GENCONSTR_POLY ? 0 : 2;
        // Positive, so that the logarithms are defined here.
        const double x = 0.5;
        const double f = univariate_value(x, type, a, 3, square);
        EXPECT_EQ(func_constr_violation(x, f - 0.25, type, '<', a, 3, square), 0.0);
        EXPECT_EQ(func_constr_violation(x, f + 0.25, type, '>', a, 3, square), 0.0);
        // Only the sign is checked, because the distance depends on how steep each function is at
        // x.
        EXPECT_GT(func_constr_violation(x, f + 0.25, type, '<', a, 3, square), 0.0);
    }
    // x^2 at (0, 1): nearer to the curve than the vertical distance 1, and
    // no nearer than the true distance sqrt(3) / 2.
    const double v = func_constr_violation(0, 1, GENCONSTR_POLY, '=', 0, 3, square);
    // Moving only along x also costs 1, to the points (-1, 1) and (1, 1), so a result below 1 must
    // combine both directions.
    EXPECT_LT(v, 1.0);
    // The squared distance x^2 + (x^2 - 1)^2 is smallest at x^2 = 0.5, where it is 0.75. A smaller
    // result would understate the violation.
    EXPECT_GE(v, std::sqrt(3.0) / 2 - 1e-12);
    // A point on the curve.
    EXPECT_EQ(func_constr_violation(3, 9, GENCONSTR_POLY, '=', 0, 3, square), 0.0);
    // y >= log_0.5(x) holds at x = 0 for no y: the distance is the one
    // along x to the graph point (0.5^5, 5).
    EXPECT_NEAR(func_constr_violation(0, 5, GENCONSTR_LOGA, '>', 0.5, 0, nullptr), 0.03125, 1e-12);
    // With a base below 1 the logarithm tends to +infinity at 0, so every finite y satisfies y <=
    // f(x) there.
    EXPECT_EQ(func_constr_violation(0, -5, GENCONSTR_LOGA, '<', 0.5, 0, nullptr), 0.0);
}

}  // namespace
