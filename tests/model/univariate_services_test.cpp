// The services built on the univariate functions of function constraints:
// the argument of a slope, the nearest graph point, the combined violation
// and the argument box; ranges and preimages over intervals; and the bound
// propagation of y = f(x), checked on tables of cases and on random boxes
// against sampled graph points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/func_propagate.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/univariate.h"
#include "model/univariate_range.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double E = 2.71828182845904523536;
// Marks "no such argument exists". It is compared exactly, never within a tolerance.
constexpr double NONE = UNIVARIATE_NONE;

// The tolerance is relative for expected values above 1 in size and absolute below: with rel 1e-9,
// an expected 100 allows 1e-7, while 0.01 allows 1e-9.
void expect_rel(double got, double want, double rel = 1e-9) {
    // The missing-argument mark and infinite bounds must match exactly. A relative tolerance on
    // 1e30 would accept values that are 1e21 away from infinity.
    if (want == NONE || std::fabs(want) >= 1e30) {
        EXPECT_EQ(got, want);
        return;
    }
    EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want)));
}

TEST(UnivariateServicesTest, ArgumentOfASlope) {
    // Several arguments can share a slope, so x_ref selects one of them. a is the base or the
    // exponent, and is 0 for functions that have neither.
    struct Case {
        const char *what;
        int32_t type;
        double a;
        double x_ref;
        double s;
        double x;
    };
    // The expected values follow from f'(x) = s. For the cube 3x^2 = 12 gives 2 and -2, and the
    // reference -5 selects -2. For the square 2x = 6 has the single root 3, whatever the
    // reference. The logistic slope peaks at 0.25 and the tangent slope is at least 1, so 0.3 and
    // 0.5 are out of reach.
    const Case cases[] = {
        {"logistic at its peak slope", GENCONSTR_LOGISTIC, 0, 3, 0.25, 0},
        {"logistic above its peak slope", GENCONSTR_LOGISTIC, 0, 3, 0.3, NONE},
        {"tanh at its peak slope", GENCONSTR_TANH, 0, -1, 1, 0},
        {"exp of a nonpositive slope", GENCONSTR_EXP, 0, 0, 0, NONE},
        {"exp", GENCONSTR_EXP, 0, 0, E, 1},
        {"log", GENCONSTR_LOG, 0, 0, 0.5, 2},
        {"square", GENCONSTR_POW, 2, -5, 6, 3},
        {"cube, left root", GENCONSTR_POW, 3, -5, 12, -2},
        {"constant power", GENCONSTR_POW, 0, 1, 0.5, NONE},
        {"sin: cos x = 1 nearest 7", GENCONSTR_SIN, 0, 7, 1, 2 * PI},
        {"cos: sin x = 0 nearest 3.2", GENCONSTR_COS, 0, 3.2, 0, PI},
        {"tan below slope 1", GENCONSTR_TAN, 0, 0, 0.5, NONE},
        {"tan at slope 1 nearest 3", GENCONSTR_TAN, 0, 3, 1, PI},
        {"signpow on the left", GENCONSTR_SIGNPOW, 2, -3, 4, -2},
        // x^1 has slope 1 everywhere and no other: no argument, on either side.
        {"signpow 1, left", GENCONSTR_SIGNPOW, 1, -3, 2, NONE},
        {"signpow of a negative slope", GENCONSTR_SIGNPOW, 2, 1, -1, NONE},
        {"poly", GENCONSTR_POLY, 0, 0, 1, NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_rel(univariate_deriv_inverse(c.x_ref, c.s, c.type, c.a), c.x, 1e-12);
    }
    // Wherever an argument is found, f' takes the slope there.
    std::mt19937 rng(7);
    // The draw covers [-1, 1) so that it can also serve as a signed offset for the reference point
    // below.
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    struct Fn {
        int32_t type;
        double a;
        double lo, hi;
    };
    // The drawing ranges stay inside each domain: logarithms and the root start at 0.1, and the
    // tangent stops at 1.4, short of its pole at PI / 2.
    const Fn fns[] = {{GENCONSTR_EXP, 0, -3, 3},      {GENCONSTR_EXPA, 2, -3, 3},
                      {GENCONSTR_LOG, 0, 0.1, 5},     {GENCONSTR_LOGA, 10, 0.1, 5},
                      {GENCONSTR_POW, 3, -3, 3},      {GENCONSTR_POW, 0.5, 0.1, 5},
                      {GENCONSTR_SIN, 0, -6, 6},      {GENCONSTR_COS, 0, -6, 6},
                      {GENCONSTR_TAN, 0, -1.4, 1.4},  {GENCONSTR_LOGISTIC, 0, -5, 5},
                      {GENCONSTR_TANH, 0, -3, 3},     {GENCONSTR_SIGNPOW, 2.5, -3, 3}};
    for (const Fn &f : fns) {
        SCOPED_TRACE(f.type);
        for (int k = 0; k < 20; k++) {
            // Maps the draw from [-1, 1) to [lo, hi): a draw of 0 on [0.1, 5] gives the middle,
            // 2.55.
            const double x0 = f.lo + (f.hi - f.lo) * 0.5 * (unit(rng) + 1);
            // Taking the slope from a real point makes sure that f' does reach it.
            const double s = univariate_deriv1(x0, f.type, f.a, 0, nullptr);
            // The reference is moved by up to 0.1 from x0, so the routine cannot pass by simply
            // handing its reference back.
            const double x = univariate_deriv_inverse(x0 + 0.1 * unit(rng), s, f.type, f.a);
            // The mark is no argument, and a derivative taken there would mean nothing.
            if (x == NONE) continue;
            // Slopes are compared, not arguments, because the root found may be a different one
            // from x0 with the same slope.
            EXPECT_NEAR(univariate_deriv1(x, f.type, f.a, 0, nullptr), s,
                        1e-7 * std::max(1.0, std::fabs(s)))
                << "x0 " << x0;
        }
    }
}

TEST(UnivariateServicesTest, NearestPointCombinedViolationAndArgumentBox) {
    // (0, 2) against e^x: the inverse ln 2 is nearer than (0, 1).
    EXPECT_NEAR(graph_nearest_point(0, 2, -5, 5, GENCONSTR_EXP, 0, 0, nullptr), std::log(2.0),
                1e-12);
    // ... but outside [-5, -1] both candidates are clamped to -1.
    EXPECT_EQ(graph_nearest_point(0, 2, -5, -1, GENCONSTR_EXP, 0, 0, nullptr), -1);
    // No inverse (POLY): the clamped x.
    const double square[3] = {1, 0, 0};
    // The argument 7 is cut to the upper end 2. The result value 3 plays no part, as there is no
    // inverse to apply it to.
    EXPECT_EQ(graph_nearest_point(7, 3, -2, 2, GENCONSTR_POLY, 0, 3, square), 2);

    // The vertical distance is 1 and the horizontal one ln 2, about 0.693. The expected 1 shows
    // that the smaller of the two is not what is reported.
    EXPECT_DOUBLE_EQ(func_constr_violation_combined(0, 2, GENCONSTR_EXP, '=', 0, 0, nullptr), 1);
    // A point about 1e-9 above the graph, where the combined measure has to agree with the plain
    // one.
    const double tiny = std::exp(1e-9);
    EXPECT_DOUBLE_EQ(func_constr_violation_combined(0, tiny, GENCONSTR_EXP, '=', 0, 0, nullptr),
                     func_constr_violation(0, tiny, GENCONSTR_EXP, '=', 0, 0, nullptr));
    // Without an inverse only the plain violation is left, here the distance from 1 to 0^2.
    EXPECT_DOUBLE_EQ(func_constr_violation_combined(0, 1, GENCONSTR_POLY, '=', 0, 3, square),
                     func_constr_violation(0, 1, GENCONSTR_POLY, '=', 0, 3, square));
    // LOG left of its domain: the vertical distance is not a number.
    EXPECT_DOUBLE_EQ(func_constr_violation_combined(-2, 0, GENCONSTR_LOG, '=', 0, 0, nullptr), 3);

    // x_ref matters only where the domain falls into separate pieces: it selects the branch of the
    // tangent and the side of 0 for negative integer powers.
    struct Box {
        const char *what;
        int32_t type;
        double a, x_ref;
        double lo, hi;
    };
    // The arguments at which x^2 and x^3 reach 1e6, that is 1000 and 100. They bound the square
    // and signpow boxes, and x^-2 reaches the same size at 0.001.
    const double r2 = std::pow(1e6, 0.5), r3 = std::pow(1e6, 1.0 / 3);
    const Box boxes[] = {
        {"tan on the branch of 3", GENCONSTR_TAN, 0, 3, PI - 1.5707953267948966,
         PI + 1.5707953267948966},
        {"exp", GENCONSTR_EXP, 0, 0, -1e30, 13.815510557964274},
        {"exp base 0.5", GENCONSTR_EXPA, 0.5, 0, 13.815510557964274 / std::log(0.5), 1e30},
        {"exp base 1", GENCONSTR_EXPA, 1, 0, -1e30, 1e30},
        {"log", GENCONSTR_LOGA, 2, 0, 1e-10, 1e30},
        {"root", GENCONSTR_POW, 0.5, 0, 0, 1e30},
        {"negative root", GENCONSTR_POW, -0.5, 0, 1e-10, 1e30},
        {"square", GENCONSTR_POW, 2, -7, -r2, r2},
        {"inverse square right", GENCONSTR_POW, -2, 1, std::pow(1e6, -0.5), 1e30},
        {"inverse square left", GENCONSTR_POW, -2, -1, -1e30, -std::pow(1e6, -0.5)},
        {"inverse cube left", GENCONSTR_POW, -3, -1, -1e30, -std::pow(1e6, -1.0 / 3)},
        {"constant power", GENCONSTR_POW, 0, 1, -1e30, 1e30},
        {"signpow 3", GENCONSTR_SIGNPOW, 3, 0, -r3, r3},
        {"expression", GENCONSTR_NL, 0, 0, -1e30, 1e30},
    };
    for (const Box &b : boxes) {
        SCOPED_TRACE(b.what);
        // Neither start value is an expected result, so an end that the routine failed to write
        // would show up as a mismatch.
        double lo = 123, hi = 456;
        univariate_domain_box(b.type, b.a, b.x_ref, &lo, &hi);
        expect_rel(lo, b.lo, 1e-12);
        expect_rel(hi, b.hi, 1e-12);
    }
    // For these types the routine must leave both outputs alone, so the start values have to
    // survive unchanged.
    const int32_t not_univariate[] = {GENCONSTR_ABS, GENCONSTR_INDICATOR, GENCONSTR_PWL, 21};
    for (const int32_t type : not_univariate) {
        double lo = 123, hi = 456;
        univariate_domain_box(type, 2, 0, &lo, &hi);
        EXPECT_EQ(lo, 123);
        EXPECT_EQ(hi, 456);
    }
}

TEST(UnivariateServicesTest, RangesAndPreimagesOverIntervals) {
    const double square[3] = {1, 0, 0};
    // Coefficients run from the highest power down, so this is x^4 - 2x^2. The count passed along
    // with them is the degree plus one.
    const double quartic[5] = {1, 0, -2, 0, 0};
    // 0 x^2 + x + 2: a zero leading coefficient makes it a line, unbounded
    // below on a half-line.
    const double line_with_zero_lead[3] = {0, 1, 2};
    const double cubic[4] = {1, 0, -3, 0};  // stationary at -1 (max 2) and 1 (min -2)
    // The y bounds go in and come out: the range of f over the x interval can only tighten them,
    // and an end it cannot improve keeps its value.
    struct Forward {
        const char *what;
        int32_t type;
        double a;
        int32_t n;
        const double *p;
        double xl, xu, y_lb, y_ub;  // in: x interval and y bounds
        double lo, hi;              // out: y bounds
    };
    // The cubic takes 1.125 and -1.125 at the ends of [-1.5, 1.5], so its range [-2, 2] comes from
    // the stationary points inside. The cosine over [2, 4] passes PI and drops to -1, with its
    // maximum at the end 2. The tangent over [1, 2] crosses its pole near 1.571, so the given
    // bounds [-3, 4] stay as they are.
    const Forward forward[] = {
        {"square over [-1, 2]", GENCONSTR_POLY, 0, 3, square, -1, 2, -1e30, 1e30, 0, 4},
        {"degree 4 leaves finite bounds", GENCONSTR_POLY, 0, 5, quartic, -1, 2, -7, 9, -7, 9},
        {"zero lead on a half-line", GENCONSTR_POLY, 0, 3, line_with_zero_lead, -1e30, 5, -50,
         50, -50, 7},
        {"cubic with both stationary points", GENCONSTR_POLY, 0, 4, cubic, -1.5, 1.5, -10, 10, -2,
         2},
        {"cubic to the right", GENCONSTR_POLY, 0, 4, cubic, 0, 1e30, -10, 10, -2, 10},
        {"tan across the pole", GENCONSTR_TAN, 0, 0, nullptr, 1, 2, -3, 4, -3, 4},
        {"tan on a branch", GENCONSTR_TAN, 0, 0, nullptr, 3, 4, -9, 9, std::tan(3.0),
         std::tan(4.0)},
        {"logistic, free", GENCONSTR_LOGISTIC, 0, 0, nullptr, -1e30, 1e30, -1e30, 1e30, 0, 1},
        {"tanh, free", GENCONSTR_TANH, 0, 0, nullptr, -1e30, 1e30, -1e30, 1e30, -1, 1},
        {"exp base 1", GENCONSTR_EXPA, 1, 0, nullptr, -3, 8, -1e30, 1e30, 1, 1},
        {"log base 1", GENCONSTR_LOGA, 1, 0, nullptr, 2, 8, -5, 5, -5, 5},
        {"log base 0.5", GENCONSTR_LOGA, 0.5, 0, nullptr, 2, 8, -1e30, 1e30, -3, -1},
        {"cos across a trough", GENCONSTR_COS, 0, 0, nullptr, 2, 4, -9, 9, -1, std::cos(2.0)},
        {"cos from the trough", GENCONSTR_COS, 0, 0, nullptr, 4, 7, -9, 9, std::cos(4.0), 1},
        {"negative fractional power", GENCONSTR_POW, -0.5, 0, nullptr, 0, 1e30, -5, 1e30, 1e-10,
         1e30},
        {"inverse across 0", GENCONSTR_POW, -1, 0, nullptr, -1, 2, -9, 9, -9, 9},
        {"signpow", GENCONSTR_SIGNPOW, 2, 0, nullptr, -2, 3, -1e30, 1e30, -4, 9},
    };
    for (const Forward &c : forward) {
        SCOPED_TRACE(c.what);
        // Copies are passed because the routine tightens the bounds in place.
        double lo = c.y_lb, hi = c.y_ub;
        func_forward_range(c.type, c.a, c.n, c.p, c.xl, c.xu, &lo, &hi);
        expect_rel(lo, c.lo);
        expect_rel(hi, c.hi);
    }

    // The mirror of the forward table: the x bounds go in and come out, and [yl, yu] is the fixed
    // result interval.
    struct Backward {
        const char *what;
        int32_t type;
        double a;
        double x_lb, x_ub, yl, yu;
        double lo, hi;
    };
    // cos x in [0.5, 1] holds on arcs of half-width PI / 3 around 0 and 2 PI. A lower end at 2
    // lies between two arcs and moves up to 5 PI / 3, and an upper end at 4 falls back to PI / 3.
    // The square over [4, 9] gives [-3, 3], although nothing in (-2, 2) fits, because a single
    // interval cannot express the gap.
    const Backward backward[] = {
        {"cos, arcs cover the interval", GENCONSTR_COS, 0, 0, 6, 0.5, 1, 0, 6},
        {"cos, lower end inside the first arc", GENCONSTR_COS, 0, 0.5, 6, 0.5, 1, 0.5, 6},
        {"cos, lower end to the second arc", GENCONSTR_COS, 0, 2, 6, 0.5, 1, 5 * PI / 3, 6},
        {"cos, upper end back to the first arc", GENCONSTR_COS, 0, 0, 4, 0.5, 1, 0, PI / 3},
        {"log base 1 fixes x", GENCONSTR_LOGA, 1, -5, 5, -2, 2, 1, 1},
        {"exp base 1 changes nothing", GENCONSTR_EXPA, 1, -5, 5, 1, 1, -5, 5},
        {"exp base 0.5", GENCONSTR_EXPA, 0.5, -9, 9, 0.25, 4, -2, 2},
        {"log", GENCONSTR_LOG, 0, -9, 99, 0, 1, 1, E},
        {"logistic", GENCONSTR_LOGISTIC, 0, -9, 9, 0.5, 1, 0, 9},
        {"tan on the branch of each end", GENCONSTR_TAN, 0, 2, 4, 0, 1, PI, PI + PI / 4},
        {"square, both roots", GENCONSTR_POW, 2, -10, 10, 4, 9, -3, 3},
        {"square, right root", GENCONSTR_POW, 2, 1, 10, 4, 9, 2, 3},
        {"square, left root", GENCONSTR_POW, 2, -10, -1, 4, 9, -3, -2},
        {"cube of a negative interval", GENCONSTR_POW, 3, -10, 10, -27, -8, -3, -2},
        {"signpow, negative values", GENCONSTR_SIGNPOW, 2, -10, 10, -9, -4, -3, -2},
        {"signpow across 0", GENCONSTR_SIGNPOW, 2, -10, 10, -4, 9, -2, 3},
        {"poly changes nothing", GENCONSTR_POLY, 0, -10, 10, 0, 1, -10, 10},
    };
    for (const Backward &c : backward) {
        SCOPED_TRACE(c.what);
        double lo = c.x_lb, hi = c.x_ub;
        func_backward_range(c.type, 1e-6, c.a, &lo, &hi, c.yl, c.yu);
        expect_rel(lo, c.lo);
        expect_rel(hi, c.hi);
    }
    // An infinite end of a TAN argument stays infinite.
    double lo = -1e30, hi = 1e30;
    // The tangent takes values in [-1, 1] on every branch, so an unbounded argument has no last
    // branch to stop at.
    func_backward_range(GENCONSTR_TAN, 1e-6, 0, &lo, &hi, -1, 1);
    EXPECT_EQ(lo, -1e30);
    EXPECT_EQ(hi, 1e30);

    // Infinite results are written as 1e100 here, while 1e30 is the infinity of the interval ends.
    struct Power {
        double a, l, u, min, max;
    };
    // The extremes need not lie at the ends: x^2 over [-3, 1] has its minimum 0 inside. Negative
    // powers can reverse the order, as x^-2 over [-3, -1] runs from 1/9 to 1. Exponents of 1/3 use
    // the real cube root, so -8 gives -2.
    const Power powers[] = {
        {2, -3, 1, 0, 9},         {-1, 1, 1e30, 0, 1},         {3, -2, 1, -8, 1},
        {-2, -3, -1, 1.0 / 9, 1}, {-1, -3, -1, -1, -1.0 / 3},  {1.0 / 3, -8, 27, -2, 3},
        {0.5, 4, 9, 2, 3},        {-1.0 / 3, -27, -8, -0.5, -1.0 / 3}, {1, -1e30, 4, -1e100, 4},
        {0, -5, 5, 1, 1},         {2, -1e30, 1, 0, 1e100},     {-0.5, 0, 4, 0.5, 1e100},
    };
    for (const Power &c : powers) {
        SCOPED_TRACE(testing::Message() << "x^" << c.a << " over [" << c.l << ", " << c.u << "]");
        expect_rel(pow_min_over_interval(c.a, c.l, c.u), c.min);
        expect_rel(pow_max_over_interval(c.a, c.l, c.u), c.max);
    }
    // Neither five coefficients nor none give a usable minimum, so the answer is the infinite
    // lower bound, which is valid for whatever the values are.
    EXPECT_EQ(poly_min_over_interval(5, quartic, 1, -1, 1), -1e100);
    EXPECT_EQ(poly_min_over_interval(0, quartic, 1, -1, 1), -1e100);
}

class FuncPropagateTest : public QuietEnvTest {};

TEST_F(FuncPropagateTest, TightensBoxesAndDetectsEmptyOnes) {
    const double square[3] = {1, 0, 0};
    // The expected bounds default to 0, which lets rows for empty boxes end at the flag.
    struct Case {
        const char *what;
        int32_t type;
        double a;
        int32_t n;
        const double *p;
        double xl, xu, yl, yu;
        int infeasible;
        double nxl = 0, nxu = 0, nyl = 0, nyu = 0;  // checked when feasible
    };
    const double e2 = E * E;
    // With the power -1, x in [0, 4] first gives y at least 1/4, and y at most 2 then lifts the
    // lower end of x to 0.5. The fixed argument 2 gives e^2, about 7.389, so a result fixed at 7
    // leaves the box empty. The logistic cuts the upper y bound 2 to 1, and y at least 0.5 makes x
    // nonnegative.
    const Case cases[] = {
        {"exp on [0, 1]", GENCONSTR_EXP, 0, 0, nullptr, 0, 1, -5, 5, 0, 0, 1, 1, E},
        {"exp below 0", GENCONSTR_EXP, 0, 0, nullptr, 0, 1, -5, -1, 1},
        {"exp above its range", GENCONSTR_EXP, 0, 0, nullptr, 0, 1, 3, 5, 1},
        {"log of negatives", GENCONSTR_LOG, 0, 0, nullptr, -3, -1, -1e30, 1e30, 1},
        {"square, both roots", GENCONSTR_POW, 2, 0, nullptr, -10, 10, 4, 9, 0, -3, 3, 4, 9},
        {"square, right root", GENCONSTR_POW, 2, 0, nullptr, 1, 10, 4, 9, 0, 2, 3, 4, 9},
        {"fixed argument", GENCONSTR_EXP, 0, 0, nullptr, 2, 2, -1e30, 1e30, 0, 2, 2, e2, e2},
        {"fixed and consistent", GENCONSTR_EXP, 0, 0, nullptr, 2, 2 + 1e-11, e2, e2 + 1e-11, 0,
         2 + 5e-12, 2 + 5e-12, e2 + 5e-12, e2 + 5e-12},
        {"fixed and inconsistent", GENCONSTR_EXP, 0, 0, nullptr, 2, 2, 7, 7, 1},
        {"fixed poly argument, inconsistent result", GENCONSTR_POLY, 0, 3, square, 2, 2, 5, 5, 1},
        {"fixed result of exp", GENCONSTR_EXP, 0, 0, nullptr, -10, 10, E, E, 0, 1, 1, E, E},
        {"sin on [0, 1]", GENCONSTR_SIN, 0, 0, nullptr, 0, 1, -1e30, 1e30, 0, 0, 1, 0,
         std::sin(1.0)},
        {"cos, second arc", GENCONSTR_COS, 0, 0, nullptr, 2, 6, 0.5, 1, 0, 5 * PI / 3, 6, 0.5,
         std::cos(6.0)},
        {"cos out of range", GENCONSTR_COS, 0, 0, nullptr, 0, 1, 1.5, 2, 1},
        {"logistic of free x", GENCONSTR_LOGISTIC, 0, 0, nullptr, -1e30, 1e30, 0.5, 2, 0, 0,
         1e30, 0.5, 1},
        {"inverse of a positive x", GENCONSTR_POW, -1, 0, nullptr, 0, 4, -1e30, 1e30, 0, 1e-10,
         4, 0.25, 1e30},
        {"inverse of a positive x, bounded result", GENCONSTR_POW, -1, 0, nullptr, 0, 4, -1e30,
         2, 0, 0.5, 4, 0.25, 2},
        {"crossed bounds", GENCONSTR_EXP, 0, 0, nullptr, 1, 0, -1e30, 1e30, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double xl = c.xl, xu = c.xu, yl = c.yl, yu = c.yu;
        // Must be 0 before the call, because a flag that is already set turns the call into a
        // no-op.
        int infeasible = 0;
        func_constr_propagate(env, c.type, c.a, c.n, c.p, &xl, &xu, &yl, &yu, &infeasible, 1, 1);
        EXPECT_EQ(infeasible, c.infeasible);
        // Once the box is known to be empty, its bounds carry no meaning and are not compared.
        if (c.infeasible != 0) continue;
        expect_rel(xl, c.nxl);
        expect_rel(xu, c.nxu);
        expect_rel(yl, c.nyl);
        expect_rel(yu, c.nyu);
    }

    // The direction switches: y alone, then x alone.
    double xl = 0, xu = 1, yl = -5, yu = 5;
    int infeasible = 0;
    // With the first switch off y keeps [-5, 5], although e^x over [0, 1] would tighten it to [1,
    // E].
    func_constr_propagate(env, GENCONSTR_EXP, 0, 0, nullptr, &xl, &xu, &yl, &yu, &infeasible, 0, 1);
    EXPECT_EQ(yl, -5);
    EXPECT_EQ(yu, 5);
    xl = -3, xu = 3, yl = -5, yu = 1;
    // With the second switch off x keeps its upper end 3, although y at most 1 would pull it down
    // to 0. The lower y bound still rises to e^-3, about 0.05.
    func_constr_propagate(env, GENCONSTR_EXP, 0, 0, nullptr, &xl, &xu, &yl, &yu, &infeasible, 1, 0);
    EXPECT_EQ(xl, -3);
    EXPECT_EQ(xu, 3);
    expect_rel(yl, std::exp(-3.0));
    EXPECT_EQ(yu, 1);
    // A flag already set: nothing happens.
    infeasible = 1;
    xl = 0, xu = 1, yl = -5, yu = 5;
    // The same box with a clear flag would give y the bounds [1, E], so unchanged bounds prove the
    // early return.
    func_constr_propagate(env, GENCONSTR_EXP, 0, 0, nullptr, &xl, &xu, &yl, &yu, &infeasible, 1, 1);
    EXPECT_EQ(yl, -5);
    EXPECT_EQ(yu, 5);
}

TEST_F(FuncPropagateTest, FunctionConstraintsRoundIntegralBounds) {
    NLFuncArgs args{};
    args.a = 2;
    NLFuncConstr *f = nullptr;
    // Variable 0 is the result and variable 1 the argument, so in vtypes the integer type belongs
    // to y and the continuous one to x.
    ASSERT_EQ(nlfunc_make(env, &f, 2, nullptr, GENCONSTR_POW, '=', 0, 1, &args), 0);
    const char vtypes[2] = {'I', 'C'};
    // y = x^2 with x in [sqrt 0.2, sqrt 3.7]: y's range [0.2, 3.7] rounds to [1, 3].
    double yl = -1e30, yu = 1e30, xl = std::sqrt(0.2), xu = std::sqrt(3.7);
    // Unlike func_constr_propagate, nlfunc_propagate sets the flag itself, so a leftover 7 must
    // become 0.
    int infeasible = 7;
    // The bounds are passed with y before x, the reverse of func_constr_propagate. All four are
    // doubles, so a swap would compile without complaint.
    nlfunc_propagate(env, f, vtypes, &yl, &yu, &xl, &xu, &infeasible, nullptr);
    EXPECT_EQ(infeasible, 0);
    EXPECT_EQ(yl, 1);
    EXPECT_EQ(yu, 3);
    // x is not tightened from the rounded y: y at least 1 would allow x at least 1, yet the lower
    // end stays at the root of 0.2.
    expect_rel(xl, std::sqrt(0.2));
    // Without column types the range stays fractional.
    yl = -1e30, yu = 1e30;
    // Only y has been reset. The x bounds carry over from the call above.
    nlfunc_propagate(env, f, nullptr, &yl, &yu, &xl, &xu, &infeasible, nullptr);
    expect_rel(yl, 0.2);
    expect_rel(yu, 3.7);
    // [0.2, 0.7] holds no integer.
    yl = -1e30, yu = 1e30, xl = std::sqrt(0.2), xu = std::sqrt(0.7);
    // Rounding inwards gives a lower bound of 1 and an upper bound of 0, which cross, so the box
    // is empty.
    nlfunc_propagate(env, f, vtypes, &yl, &yu, &xl, &xu, &infeasible, nullptr);
    EXPECT_EQ(infeasible, 1);
    // f has to be released here because the next nlfunc_make stores a new item in the same
    // pointer.
    nlfunc_free(env, &f);

    // An expression item changes nothing.
    const int op[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
    const double data[3] = {-1, 0, 1};
    const int parent[3] = {-1, 0, 0};
    NLFuncArgs expr{};
    expr.n = 3, expr.opcode = op, expr.data = data, expr.parent = parent;
    ASSERT_EQ(nlfunc_make(env, &f, 3, nullptr, GENCONSTR_NL, '=', 2, -1, &expr), 0);
    // The crossed y bounds 5 and 1 would count as empty for a univariate function. Here they must
    // come back untouched, with only the flag cleared.
    yl = 5, yu = 1, xl = 0, xu = 1, infeasible = 1;
    nlfunc_propagate(env, f, nullptr, &yl, &yu, &xl, &xu, &infeasible, nullptr);
    EXPECT_EQ(infeasible, 0);
    EXPECT_EQ(yl, 5);
    EXPECT_EQ(yu, 1);
    nlfunc_free(env, &f);
}

// Random boxes for every function: the range encloses the values at
// sampled arguments, the preimage keeps every sampled argument whose value
// lies in the result interval, and the propagation keeps every sampled
// graph point of the box and never reports such a box empty.
TEST_F(FuncPropagateTest, RandomBoxesKeepEverySampledGraphPoint) {
    struct Fn {
        const char *what;
        int32_t type;
        double a;
        std::vector<double> p;
        double lo, hi;  // where arguments are drawn
    };
    // The drawing ranges avoid points where a function is undefined: the tangent stays on the
    // branch between PI / 2 and 3 PI / 2, and the negative powers keep to one side of 0.
    const std::vector<Fn> fns = {
        {"poly constant", GENCONSTR_POLY, 0, {3}, -10, 10},
        {"poly line", GENCONSTR_POLY, 0, {-2, 1}, -10, 10},
        {"poly concave", GENCONSTR_POLY, 0, {-1, 2, 1}, -10, 10},
        {"poly cubic", GENCONSTR_POLY, 0, {0.5, -1, -3, 2}, -5, 5},
        {"poly zero lead", GENCONSTR_POLY, 0, {0, -1, 3, 1}, -5, 5},
        {"poly quartic", GENCONSTR_POLY, 0, {1, 0, -2, 0, 0}, -3, 3},
        {"exp", GENCONSTR_EXP, 0, {}, -5, 5},
        {"exp base 2", GENCONSTR_EXPA, 2, {}, -5, 5},
        {"exp base 0.5", GENCONSTR_EXPA, 0.5, {}, -5, 5},
        {"exp base 1", GENCONSTR_EXPA, 1, {}, -5, 5},
        {"log", GENCONSTR_LOG, 0, {}, 1e-3, 20},
        {"log base 10", GENCONSTR_LOGA, 10, {}, 1e-3, 20},
        {"log base 0.5", GENCONSTR_LOGA, 0.5, {}, 1e-3, 20},
        {"square", GENCONSTR_POW, 2, {}, -5, 5},
        {"cube", GENCONSTR_POW, 3, {}, -5, 5},
        {"inverse", GENCONSTR_POW, -1, {}, 0.05, 5},
        {"inverse, negative side", GENCONSTR_POW, -1, {}, -5, -0.05},
        {"inverse square", GENCONSTR_POW, -2, {}, -5, -0.05},
        {"root", GENCONSTR_POW, 0.5, {}, 0, 9},
        {"power 1.5", GENCONSTR_POW, 1.5, {}, 0, 9},
        {"negative root", GENCONSTR_POW, -0.5, {}, 0.05, 9},
        {"sin", GENCONSTR_SIN, 0, {}, -10, 10},
        {"cos", GENCONSTR_COS, 0, {}, -10, 10},
        {"tan", GENCONSTR_TAN, 0, {}, 1.6, 4.7},
        {"logistic", GENCONSTR_LOGISTIC, 0, {}, -8, 8},
        {"tanh", GENCONSTR_TANH, 0, {}, -4, 4},
        {"signpow 1", GENCONSTR_SIGNPOW, 1, {}, -5, 5},
        {"signpow 1.5", GENCONSTR_SIGNPOW, 1.5, {}, -5, 5},
        {"signpow 3", GENCONSTR_SIGNPOW, 3, {}, -5, 5},
    };
    const double tol = env->pv.FeasibilityTol;
    // Adds a relative part to the feasibility tolerance, since rounding grows with the value: at
    // 100 it contributes 1e-7.
    const auto slack = [tol](double v) { return tol + 1e-9 * std::fabs(v); };
    // A fixed seed keeps the sequence of random numbers the same from run to run, so a failing box
    // can be reproduced.
    std::mt19937 rng(20240603);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const Fn &fn : fns) {
        SCOPED_TRACE(fn.what);
        const int32_t n = static_cast<int32_t>(fn.p.size());
        const double *p = fn.p.empty() ? nullptr : fn.p.data();
        // Direct evaluation serves as the reference against which the interval routines are
        // checked.
        const auto f = [&](double x) { return univariate_value(x, fn.type, fn.a, n, p); };
        for (int round = 0; round < 60; round++) {
            double xl = fn.lo + (fn.hi - fn.lo) * unit(rng);
            double xu = fn.lo + (fn.hi - fn.lo) * unit(rng);
            if (xl > xu) std::swap(xl, xu);
            // In these rounds all samples fall on one point. In round 40 the box is also infinite
            // to the left, so there the samples are fixed but the box is not.
            if (round % 10 == 0) xu = xl;  // a fixed argument now and then
            // The box given to the routines, infinite on one side now and
            // then; the samples stay in [xl, xu].
            const double bxl = round % 9 == 4 ? -1e30 : xl, bxu = round % 9 == 7 ? 1e30 : xu;
            // Sampled graph points over [xl, xu].
            std::vector<double> xs;
            // Gives 41 points including both ends, where a monotone function takes its extremes.
            for (int k = 0; k <= 40; k++) xs.push_back(xl + (xu - xl) * k / 40.0);
            double vmin = 1e300, vmax = -1e300;
            for (double x : xs) vmin = std::min(vmin, f(x)), vmax = std::max(vmax, f(x));
            // The range encloses every sampled value.
            double rl = -1e30, ru = 1e30;
            // func_forward_range and func_backward_range expect the argument of SIN moved back by
            // PI / 2, since sin x = cos(x - PI / 2). An infinite end is not affected, as 1e30
            // minus 1.57 is still 1e30 in double precision.
            const double shift = fn.type == GENCONSTR_SIN ? 0.5 * PI : 0.0;
            func_forward_range(fn.type, fn.a, n, p, bxl - shift, bxu - shift, &rl, &ru);
            // Sampling can only miss extremes, so the computed range may be wider than the sampled
            // one but not narrower.
            EXPECT_LE(rl, vmin + slack(vmin)) << "[" << bxl << ", " << bxu << "]";
            EXPECT_GE(ru, vmax - slack(vmax)) << "[" << bxl << ", " << bxu << "]";
            // A result interval cutting into the sampled values.
            const double w = vmax - vmin;
            // yl falls in the part from -0.2 w to 0.4 w above vmin and yu in the part from 0.4 w
            // to 1.2 w, so they do not cross. With vmin = 0 and w = 10, yl lies in [-2, 4) and yu
            // in [4, 12).
            double yl = vmin - 0.2 * w + 0.6 * w * unit(rng);
            double yu = vmin + 0.4 * w + 0.8 * w * unit(rng);
            if (round % 7 == 3) yl = -1e30;
            if (round % 7 == 5) yu = 1e30;
            // For a fixed argument w is 0 and the interval shrinks to a single value. Taking the
            // sampled extremes in makes sure that this value is not lost.
            if (round % 10 == 0) yl = std::min(yl, vmin), yu = std::max(yu, vmax);
            std::vector<double> feasible;
            for (double x : xs)
                if (f(x) >= yl && f(x) <= yu) feasible.push_back(x);
            // The preimage keeps every sampled argument mapping into [yl, yu].
            if (fn.type != GENCONSTR_POLY) {
                // The search starts from the whole box, moved for SIN just as in the forward call,
                // and the routine narrows it in place.
                double pl = bxl - shift, pu = bxu - shift;
                func_backward_range(fn.type, tol, fn.a, &pl, &pu, yl, yu);
                for (double x : feasible) {
                    SCOPED_TRACE(testing::Message() << "x " << x << " y in [" << yl << ", " << yu
                                                    << "]");
                    // The preimage is in moved coordinates, so the sample has to be moved by the
                    // same shift before they are compared.
                    EXPECT_GE(x - shift, pl - slack(x));
                    EXPECT_LE(x - shift, pu + slack(x));
                }
            }
            // Propagation keeps every sampled graph point of the box.
            double pxl = bxl, pxu = bxu, pyl = yl, pyu = yu;
            int infeasible = 0;
            // No shift here: func_constr_propagate takes the plain argument for SIN as well.
            func_constr_propagate(env, fn.type, fn.a, n, p, &pxl, &pxu, &pyl, &pyu, &infeasible, 1,
                                  1);
            // Without a feasible sample the box may be empty or may hold graph points between the
            // samples, so neither verdict can be checked.
            if (feasible.empty()) continue;
            // Stops the test at once, because the bounds left by an empty verdict would only add
            // misleading failures below.
            ASSERT_EQ(infeasible, 0) << "[" << bxl << ", " << bxu << "] x [" << yl << ", " << yu
                                     << "]";
            for (double x : feasible) {
                // The same reference evaluation that selected the sample, so y is known to lie in
                // [yl, yu] before propagation.
                const double y = f(x);
                EXPECT_GE(x, pxl - slack(x)) << "x " << x;
                EXPECT_LE(x, pxu + slack(x)) << "x " << x;
                EXPECT_GE(y, pyl - slack(y)) << "x " << x << " y " << y;
                EXPECT_LE(y, pyu + slack(y)) << "x " << x << " y " << y;
            }
            // Bounds never widen, but for a pair crossed within the
            // tolerance, which becomes its midpoint.
            EXPECT_GE(pxl, bxl - slack(bxl));
            // The slack leaves room for such a midpoint, which can lie slightly outside the old
            // bound.
            EXPECT_LE(pxu, bxu + slack(bxu));
            EXPECT_GE(pyl, yl - slack(yl));
            EXPECT_LE(pyu, yu + slack(yu));
        }
    }
}

}  // namespace
