// The analysis of POLY polynomials: inflection and stationary points,
// bitangent, curvature over an interval, ranges with the terms of degree
// 5 and more, tangent points and cubic roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/genconstr_store.h"
#include "model/model_edit_fixture.h"
#include "model/nlfunc.h"
#include "model/nlfunc_curvature.h"
#include "model/nlfunc_poly.h"
#include "model/polynomial.h"
#include "model/univariate.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Works on bare polynomial records without a model around them. The records vector owns what the
// tests create, and TearDown frees it before the environment.
class NlFuncPolyTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        for (PolyRecord *&r : records) poly_record_free(env, &r);
        KSMfreeenv(env);
    }
    // A prepared record of the coefficients (highest power first).
    PolyRecord *prepared(const std::vector<double> &coefs) {
        PolyRecord *r = nullptr;
        EXPECT_EQ(poly_record_new(env, &r, int32_t(coefs.size()), coefs.data()), 0);
        // Stored before the preparation, so the record is freed at the end even if poly_prepare
        // fails.
        records.push_back(r);
        EXPECT_EQ(poly_prepare(env, r, nullptr), 0);
        return r;
    }
    KSMenv *env = nullptr;
    std::vector<PolyRecord *> records;
};

struct Stationary {
    double x, value;
    // -1 for a minimum, 1 for a maximum, 0 for a stationary point that is neither, such as x = 0
    // of x^3.
    int32_t kind;
};

TEST_F(NlFuncPolyTest, AnalysisOfTheLowPart) {
    const double s3 = 1.0 / std::sqrt(3.0);
    struct Case {
        const char *what;
        std::vector<double> coefs;
        std::vector<double> inflections;
        // Curvature between neighbouring inflection points, from left to right, so there is one
        // more piece than there are inflections.
        std::vector<int32_t> pieces;
        std::vector<Stationary> stationary;
        // The two places where one line touches the polynomial; 1e101 marks a polynomial without
        // such a line.
        double bitangent[2];
    };
    const Case cases[] = {
        {"W shape x^4 - 2x^2",
         {1, 0, -2, 0, 0},
         {-s3, s3},
         {CURV_CONVEX, CURV_CONCAVE, CURV_CONVEX},
         {{-1, -1, -1}, {0, 0, 1}, {1, -1, -1}},
         {-1, 1}},
        {"x^3", {1, 0, 0, 0}, {0}, {CURV_CONCAVE, CURV_CONVEX}, {{0, 0, 0}}, {1e101, 1e101}},
        {"x^3 - 3x", {1, 0, -3, 0}, {0}, {CURV_CONCAVE, CURV_CONVEX},
         {{-1, 2, 1}, {1, -2, -1}}, {1e101, 1e101}},
        {"x^4: double root of p''", {1, 0, 0, 0, 0}, {0}, {CURV_CONVEX, CURV_CONVEX},
         {{0, 0, -1}}, {1e101, 1e101}},
        {"x^4 + x^2: no real inflection", {1, 0, 1, 0, 0}, {}, {CURV_CONVEX}, {{0, 0, -1}},
         {1e101, 1e101}},
        {"-x^4 + 4x^3: a double root of p' and a simple one", {-1, 4, 0, 0, 0}, {0, 2},
         {CURV_CONCAVE, CURV_CONVEX, CURV_CONCAVE}, {{0, 0, 0}, {3, 27, 1}},
         {1 - std::sqrt(3.0), 1 + std::sqrt(3.0)}},
        {"(x-1)(x-2)(x-3) integrated: three distinct stationary points",
         {0.25, -2, 5.5, -6, 0},
         {2 - 1 / std::sqrt(3.0), 2 + 1 / std::sqrt(3.0)},
         {CURV_CONVEX, CURV_CONCAVE, CURV_CONVEX},
         {{1, -2.25, -1}, {2, -2, 1}, {3, -2.25, -1}},
         {1, 3}},
        {"concave quadratic", {-1, 2, 0}, {}, {CURV_CONCAVE}, {{1, 1, 1}}, {1e101, 1e101}},
        {"zero leading terms: linear", {0, 0, 0, 3, 1}, {}, {CURV_LINEAR}, {}, {1e101, 1e101}},
        {"degree 6: only the last five coefficients", {5, 0, 0, 0, 1, 0, 0}, {}, {CURV_CONVEX},
         {{0, 0, -1}}, {1e101, 1e101}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PolyRecord *r = prepared(c.coefs);
        int32_t ns = 0, ni = 0;
        const double *sx, *sv, *ix, *bt;
        const int32_t *sk, *pc;
        poly_get_analysis(r, &ns, &sx, &sv, &sk, &ni, &ix, &pc, &bt);
        ASSERT_EQ(ni, int32_t(c.inflections.size()));
        // An entry need not be a change of bend: x^4 lists its double root of p'' at 0 although
        // the pieces on both sides are convex.
        for (int32_t i = 0; i < ni; i++) EXPECT_NEAR(ix[i], c.inflections[i], 1e-12);
        for (int32_t i = 0; i <= ni; i++) EXPECT_EQ(pc[i], c.pieces[i]) << i;
        ASSERT_EQ(ns, int32_t(c.stationary.size()));
        for (int32_t i = 0; i < ns; i++) {
            // The position gets a looser tolerance than the value because the polynomial is flat
            // there: an error of 1e-7 in x moves the value only by something of the order of
            // 1e-14.
            EXPECT_NEAR(sx[i], c.stationary[i].x, 1e-7) << i;
            EXPECT_NEAR(sv[i], c.stationary[i].value, 1e-9) << i;
            EXPECT_EQ(sk[i], c.stationary[i].kind) << i;
        }
        if (ni == 2) {
            for (int k = 0; k < 2; k++) EXPECT_NEAR(bt[k], c.bitangent[k], 1e-9) << k;
        }
        int32_t np = -1;
        const double *points = nullptr;
        // The special points are the inflection points themselves, equal to the last bit.
        poly_special_points(r, &np, &points);
        ASSERT_EQ(np, ni);
        for (int32_t i = 0; i < np; i++) EXPECT_EQ(points[i], ix[i]);
    }
}

// Random quartics: every stationary point is a root of p' whose kind
// agrees with the values around it; the bitangent touches p twice with one
// line that stays on one side of it.
TEST_F(NlFuncPolyTest, RandomQuarticsHaveConsistentAnalyses) {
    // A fixed seed keeps the draws the same from run to run, so a failing trial number can be
    // looked up again.
    std::mt19937 rng(103);
    std::uniform_real_distribution<double> coef(-3.0, 3.0);
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        std::vector<double> c(5);
        for (double &v : c) v = coef(rng);
        // Keeps the polynomial a true quartic. With a leading coefficient near 0 the roots of p'
        // could lie far out, where the tolerances below no longer fit.
        if (std::fabs(c[0]) < 0.1) c[0] = 0.5;
        const PolyRecord *r = prepared(c);
        const int n = 5;
        for (int32_t i = 0; i < r->stationary_count; i++) {
            const double x = r->stationary_x[i];
            if (i > 0) {
                // Strictly ascending, so a multiple root of p' may appear only once.
                EXPECT_LT(r->stationary_x[i - 1], x);
            }
            const double slope = univariate_deriv1(x, GENCONSTR_POLY, 0, n, c.data());
            // The derivative is a cubic, so its rounding error grows with the cube of x and the
            // tolerance grows with it.
            EXPECT_NEAR(slope, 0.0, 1e-7 * (1 + std::fabs(x) * std::fabs(x) * std::fabs(x)));
            const double v = univariate_value(x, GENCONSTR_POLY, 0, n, c.data());
            EXPECT_NEAR(r->stationary_value[i], v, 1e-9 * (1 + std::fabs(v)));
            const double h = 1e-3;
            const double left = univariate_value(x - h, GENCONSTR_POLY, 0, n, c.data()) - v;
            const double right = univariate_value(x + h, GENCONSTR_POLY, 0, n, c.data()) - v;
            const int32_t kind = r->stationary_kind[i];
            // Each line reads as an implication: if the point is called a minimum, neither
            // neighbour may lie lower. Kind 0 promises nothing and is not tested here.
            EXPECT_TRUE(kind != -1 || (left >= -1e-9 && right >= -1e-9)) << left << " " << right;
            EXPECT_TRUE(kind != 1 || (left <= 1e-9 && right <= 1e-9)) << left << " " << right;
        }
        // Two inflections are needed for a bitangent, and 1e101 in the second entry says that none
        // was recorded.
        if (r->inflection_count == 2 && r->bitangent_x[1] != 1e101) {
            const double a = r->bitangent_x[0], b = r->bitangent_x[1];
            const double fa = univariate_value(a, GENCONSTR_POLY, 0, n, c.data());
            const double fb = univariate_value(b, GENCONSTR_POLY, 0, n, c.data());
            // Slope of the chord through both touching points. The chord is tangent at both ends
            // exactly when p' has this value at a and at b.
            const double m = (fb - fa) / (b - a);
            EXPECT_NEAR(univariate_deriv1(a, GENCONSTR_POLY, 0, n, c.data()), m,
                        1e-7 * (1 + std::fabs(m)));
            EXPECT_NEAR(univariate_deriv1(b, GENCONSTR_POLY, 0, n, c.data()), m,
                        1e-7 * (1 + std::fabs(m)));
            for (double t = a - 2; t <= b + 2; t += 0.05) {
                const double gap = univariate_value(t, GENCONSTR_POLY, 0, n, c.data()) -
                                   (fa + m * (t - a));
                // With tangency at a and b, p minus the line is c[0] (t - a)^2 (t - b)^2, so the
                // gap has the sign of the leading coefficient everywhere.
                EXPECT_GE(c[0] > 0 ? gap : -gap, -1e-9 * (1 + std::fabs(fa))) << t;
            }
        }
    }
}

TEST_F(NlFuncPolyTest, CurvatureOverIntervals) {
    const PolyRecord *w = prepared({1, 0, -2, 0, 0});
    const PolyRecord *cube = prepared({1, 0, 0, 0});
    const PolyRecord *six = prepared({1, 0, 0, 0, 0, 1, 0});
    const PolyRecord *line = prepared({3, 1});
    // Created but deliberately not passed to poly_prepare, for the last case of the table; it goes
    // into records so that TearDown frees it.
    PolyRecord *unprepared = nullptr;
    const double quartic[5] = {1, 0, 0, 0, 1};
    ASSERT_EQ(poly_record_new(env, &unprepared, 5, quartic), 0);
    records.push_back(unprepared);
    struct Case {
        const char *what;
        const PolyRecord *poly;
        double lower, upper;
        // With 0 a polynomial of degree above 4 gets no claim; with 1 only its last five
        // coefficients are judged.
        int low_part_only;
        int32_t code;
    };
    // An inflection point may be an end of the interval without spoiling the answer, as in [-2, 0]
    // for the cube. CURV_NONCONVEX also means that nothing is claimed: x^6 + x is convex, yet it
    // gets that code because of its degree. Its last five coefficients leave just x, which is
    // linear.
    const Case cases[] = {
        {"W left piece", w, -3, -1, 0, CURV_CONVEX},
        {"W middle piece", w, -0.5, 0.5, 0, CURV_CONCAVE},
        {"W right piece", w, 0.6, 9, 0, CURV_CONVEX},
        {"W across an inflection", w, -1, 0, 0, CURV_NONCONVEX},
        {"W middle piece up to an inflection", w, w->inflection_x[0], 0, 0, CURV_CONCAVE},
        {"cube left", cube, -2, 0, 0, CURV_CONCAVE},
        {"cube right", cube, 0, 2, 0, CURV_CONVEX},
        {"cube across", cube, -1, 1, 0, CURV_NONCONVEX},
        {"degree 6 with the degree limit", six, -2, 2, 0, CURV_NONCONVEX},
        {"degree 6, low part only", six, -2, 2, 1, CURV_LINEAR},
        {"two coefficients", line, -5, 5, 0, CURV_LINEAR},
        {"not prepared", unprepared, 0, 1, 0, CURV_NONCONVEX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t code = -7;
        // The class is both returned and stored, and the two must agree.
        EXPECT_EQ(poly_curvature_over_interval(c.poly, c.lower, c.upper, &code, c.low_part_only,
                                               nullptr),
                  c.code);
        EXPECT_EQ(code, c.code);
    }
}

// A leading coefficient that the analysis counts as zero still bends the
// polynomial over a wide interval: 1e-11 x^4 - x^2 turns convex beyond
// |x| = 1.3e5, and 1e-11 x^4 + x^2 stays convex.  Near the origin the
// tiny term changes nothing.
TEST_F(NlFuncPolyTest, CurvatureKeepsCoefficientsTheAnalysisDropped) {
    struct Case {
        const char *what;
        std::vector<double> coefs;
        double lower, upper;
        int low_part_only;
        int32_t code;
    };
    // In 1e-11 x^4 - x^2 the second derivative is 1.2e-10 x^2 - 2: at x = 10 it is still about -2,
    // at x = 1e6 it is 118. The cubic 1e-11 x^3 - x^2 turns at 3.3e10, inside the interval. A tiny
    // square on a line bends it by a constant 2e-11 that no width can enlarge, so that case stays
    // linear.
    const Case cases[] = {
        {"tiny quartic term over a wide interval", {1e-11, 0, -1, 0, 0}, -1e6, 1e6, 0,
         CURV_NONCONVEX},
        {"tiny quartic term far out", {1e-11, 0, -1, 0, 0}, 1e6, 2e6, 0, CURV_CONVEX},
        {"tiny quartic term near the origin", {1e-11, 0, -1, 0, 0}, -10, 10, 0, CURV_CONCAVE},
        {"tiny quartic term agreeing", {1e-11, 0, 1, 0, 0}, -1e6, 1e6, 0, CURV_CONVEX},
        {"tiny cubic term over a wide interval", {1e-11, -1, 0, 0}, -1e12, 1e12, 0,
         CURV_NONCONVEX},
        {"tiny quartic and cubic terms on a line", {1e-11, 1e-11, 0, 1, 0}, 0, 1e6, 0,
         CURV_CONVEX},
        {"tiny quadratic term on a line", {1e-11, 1, 0}, -1e6, 1e6, 0, CURV_LINEAR},
        {"degree 6, tiny quartic term in the low part", {1, 0, 1e-11, 0, -1, 0, 0}, -1e6, 1e6,
         1, CURV_NONCONVEX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t code = -7;
        EXPECT_EQ(poly_curvature_over_interval(prepared(c.coefs), c.lower, c.upper, &code,
                                               c.low_part_only, nullptr),
                  c.code);
        EXPECT_EQ(code, c.code);
    }
}

// Random polynomials, some with coefficients the analysis counts as zero,
// over narrow and wide intervals: every class claimed holds for the sampled
// second derivative of the part of degree at most 4, dropped terms included.
TEST_F(NlFuncPolyTest, RandomCurvatureClaimsHoldForSampledSecondDerivatives) {
    std::mt19937 rng(1032);
    std::uniform_real_distribution<double> coef(-2.0, 2.0), unit(0.0, 1.0);
    for (int trial = 0; trial < 600; trial++) {
        SCOPED_TRACE(trial);
        // Three to seven coefficients, thus degrees 2 to 6.
        const int n = 3 + trial % 5;
        std::vector<double> c(n);
        for (double &v : c) {
            const double u = unit(rng);
            // A fifth of the coefficients are exactly zero, three tenths are at most 1e-10 in
            // size, and the rest are of ordinary size.
            v = u < 0.2 ? 0.0 : u < 0.5 ? coef(rng) * 5e-11 : coef(rng);
        }
        const PolyRecord *r = prepared(c);
        // Widths run from 0.01 to 1e8 on a logarithmic scale, so that the tiny coefficients matter
        // in some trials and not in others.
        const double width = std::pow(10.0, -2 + 10 * unit(rng));
        const double lower = width * (2 * unit(rng) - 1.5), upper = lower + width * unit(rng);
        // The flag changes every five trials while n runs through its five values, so each length
        // meets both settings.
        const int low_part_only = int(trial / 5 % 2);
        int32_t code = -7;
        poly_curvature_over_interval(r, lower, upper, &code, low_part_only, nullptr);
        // This code claims nothing, so there is nothing to refute.
        if (code == CURV_NONCONVEX) continue;
        const int m = std::min(n, 5);
        // The coefficients run from the highest power down, so the part of degree at most 4 is the
        // tail of the array.
        const double *low = c.data() + (n - m);
        for (int k = 0; k <= 200; k++) {
            const double x = lower + (upper - lower) * k / 200.0;
            const double second = univariate_deriv2(x, GENCONSTR_POLY, 0, m, low);
            double scale = 0;
            for (int j = 2; j < m; j++)
                scale += j * (j - 1) * std::fabs(low[m - 1 - j]) * std::pow(std::fabs(x), j - 2);
            // The constant part admits a dropped square: a coefficient of 1e-10 gives a second
            // derivative of 2e-10. The scaled part sums the sizes of the terms, because rounding
            // follows them and not their possibly cancelled total.
            const double tol = 2e-10 + 1e-12 * scale;
            // A linear claim has to pass both this test and the next one, which pins the second
            // derivative to zero within the tolerance.
            if (code == CURV_CONVEX || code == CURV_LINEAR) {
                EXPECT_GE(second, -tol) << x;
            }
            if (code == CURV_CONCAVE || code == CURV_LINEAR) {
                EXPECT_LE(second, tol) << x;
            }
        }
    }
}

TEST_F(NlFuncPolyTest, RangesOverIntervals) {
    struct Case {
        const char *what;
        std::vector<double> coefs;
        double lower, upper;
        double y_lo, y_hi;  // expected after tightening [-1e30, 1e30]
        double tol = 1e-12;  // relative
    };
    // The range encloses but need not be tight: for x^6 + x on [-2, 2] the ranges [0, 64] and [-2,
    // 2] are added to [-2, 66]. The cases with tolerance 0 must be exact, since the default 1e-12
    // could not tell a minimum of 0 from one of 4e-14. Where the argument is unbounded or a term
    // passes 1e30, the starting bounds remain.
    const Case cases[] = {
        {"W across two minima", {1, 0, -2, 0, 0}, -2, 0.5, -1, 8},
        {"W inside the bump", {1, 0, -2, 0, 0}, -0.5, 0.5, -0.4375, 0},
        {"x^6 + x: even term across 0", {1, 0, 0, 0, 0, 1, 0}, -2, 2, -2, 66},
        {"x^5: odd term", {1, 0, 0, 0, 0, 0}, -1, 2, -1, 32},
        {"-x^6 on one side", {-1, 0, 0, 0, 0, 0, 0}, 1, 2, -64, -1},
        {"stationary point 5e-8 outside counts", {1, 0, 0}, 5e-8, 1, 0, 1, 0},
        {"stationary point 2e-7 outside does not", {1, 0, 0}, 2e-7, 1, 2e-7 * 2e-7, 1, 0},
        {"two coefficients: never prepared", {3, 1}, -1, 1, -1e30, 1e30},
        {"unbounded argument", {1, 0, 0}, -1e30, 1e30, -1e30, 1e30},
        {"high term beyond 1e30", {1, 0, 0, 0, 0, 0, 0}, 0, 1e6, -1e30, 1e30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PolyRecord *r = prepared(c.coefs);
        double lo = -1e30, hi = 1e30;
        poly_range(r, &lo, &hi, c.lower, c.upper, nullptr);
        EXPECT_NEAR(lo, c.y_lo, c.tol * (1 + std::fabs(c.y_lo)));
        EXPECT_NEAR(hi, c.y_hi, c.tol * (1 + std::fabs(c.y_hi)));
        // Tighter given bounds stay; the x bounds are not written.
        double ylb = c.y_lo + 0.5, yub = c.y_hi - 0.5, xlb = c.lower, xub = c.upper;
        // The given bounds lie 0.5 inside the range on either side. For the bump they even cross,
        // 0.0625 above -0.5, and still must come back unchanged.
        poly_tighten_bounds(r, &ylb, &yub, &xlb, &xub, nullptr);
        EXPECT_EQ(ylb, c.y_lo + 0.5);
        EXPECT_EQ(yub, c.y_hi - 0.5);
        EXPECT_EQ(xlb, c.lower);
        EXPECT_EQ(xub, c.upper);
    }
}

// A leading coefficient that the analysis counts as zero still bounds the
// range: 1e-11 x^4 - x^2 falls to -2.5e10 near |x| = 2.2e5, far below the
// values at the ends of [-1e6, 1e6].
TEST_F(NlFuncPolyTest, RangeKeepsCoefficientsTheAnalysisDropped) {
    const std::vector<double> c = {1e-11, 0, -1, 0, 0};
    const PolyRecord *r = prepared(c);
    double lo = -1e30, hi = 1e30;
    poly_range(r, &lo, &hi, -1e6, 1e6, nullptr);
    // The derivative 4e-11 x^3 - 2x vanishes at x^2 = 5e10, where the value is 2.5e10 - 5e10. The
    // checks are inequalities because a wider range is acceptable.
    const double x = std::sqrt(0.5e11);
    EXPECT_LE(lo, univariate_value(x, GENCONSTR_POLY, 0, 5, c.data()));
    EXPECT_GE(hi, univariate_value(1e6, GENCONSTR_POLY, 0, 5, c.data()));
}

// Random polynomials up to degree 7 over random intervals: sampled values
// never leave the range.
TEST_F(NlFuncPolyTest, RandomRangesEncloseSampledValues) {
    std::mt19937 rng(1031);
    std::uniform_real_distribution<double> coef(-2.0, 2.0), unit(0.0, 1.0);
    for (int trial = 0; trial < 400; trial++) {
        SCOPED_TRACE(trial);
        // Three to eight coefficients, so the terms of degree 5 to 7 take part as well.
        const int n = 3 + trial % 6;
        std::vector<double> c(n);
        for (double &v : c) v = unit(rng) < 0.25 ? 0.0 : coef(rng);
        const PolyRecord *r = prepared(c);
        const double lower = -4 + 6 * unit(rng), upper = lower + 4 * unit(rng);
        double lo = -1e30, hi = 1e30;
        poly_range(r, &lo, &hi, lower, upper, nullptr);
        for (int k = 0; k <= 200; k++) {
            const double x = lower + (upper - lower) * k / 200.0;
            const double v = univariate_value(x, GENCONSTR_POLY, 0, n, c.data());
            // Only enclosure is tested: a range that is too wide passes, one that cuts off a
            // sampled value fails.
            EXPECT_GE(v, lo - 1e-9 * (1 + std::fabs(v))) << x;
            EXPECT_LE(v, hi + 1e-9 * (1 + std::fabs(v))) << x;
        }
    }
}

TEST(NlFuncPolyRootsTest, CubicRoots) {
    struct Case {
        const char *what;
        double a, b, c, d;
        std::vector<double> roots;
    };
    // Roots come out ascending and a multiple root once: x^3 - 3x + 2 = (x + 2)(x - 1)^2 gives -2
    // and 1. A zero leading coefficient is allowed and lowers the degree.
    const Case cases[] = {
        {"x^3 - x: zero constant adds the root 0 in order", 1, 0, -1, 0, {-1, 0, 1}},
        {"x^3 - 2x^2: 0 is a double root, taken once", 1, -2, 0, 0, {0, 2}},
        {"three distinct", 1, -6, 11, -6, {1, 2, 3}},
        {"one real root", 1, 0, 1, 2, {-1}},
        {"double and simple", 1, 0, -3, 2, {-2, 1}},
        {"triple", 1, -3, 3, -1, {1}},
        {"negative leading coefficient", -2, 12, -22, 12, {1, 2, 3}},
        {"leading 0: a quadratic", 0, 1, -3, 2, {1, 2}},
        {"leading 0 and no square: a line", 0, 0, 2, -1, {0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int count = -1;
        double roots[3] = {7, 7, 7};
        WorkCounter work{};
        work.rate = 1;
        cubic_roots(c.a, c.b, c.c, c.d, &count, roots, &work);
        ASSERT_EQ(count, int(c.roots.size()));
        // Multiple roots are badly conditioned: near a double root, rounding of 1e-16 in the cubic
        // shifts the root by about 1e-8.
        for (int i = 0; i < count; i++) EXPECT_NEAR(roots[i], c.roots[i], 1e-6) << i;
        EXPECT_TRUE(c.a == 0 || work.work > 0);
    }
}

TEST(NlFuncPolyRootsTest, TangentPoints) {
    // x^4 - 2x^2 from the anchor 0: the tangents at +-sqrt(2/3) pass
    // through (0, 0).
    const double r = std::sqrt(2.0 / 3.0);
    struct Case {
        const char *what;
        double e, lo, hi, c4, c3, c2;
        int roots;
        double t;
    };
    // A tangent at t passes through the anchor e when p(t) + p'(t)(e - t) = p(e). For the W from 0
    // this is -3t^4 + 2t^2 = 0, with roots 0 and +-sqrt(2/3). The returned count covers all
    // distinct roots, the anchor included and regardless of the interval; t is written only when
    // one lies inside. For x^3 from 1 the equation becomes (t - 1)^2 (2t + 1) = 0, hence -0.5.
    const Case cases[] = {
        {"W from 0, right", 0, 0.1, 5, 1, 0, -2, 3, r},
        {"W from 0, left", 0, -5, -0.1, 1, 0, -2, 3, -r},
        {"none inside keeps t", 0, 2, 3, 1, 0, -2, 3, 7},
        {"the anchor is a root", 0, -0.1, 0.1, 1, 0, -2, 3, 0},
        {"cubic from 1", 1, -5, 0.9, 0, 1, 0, 2, -0.5},
        {"quadratic: only the anchor", 1, -5, 0.9, 0, 0, 1, 1, 7},
        {"convex quartic: no other root", 1, -5, 5, 1, 0, 1, 1, 1},
        // 1e-11 x^4 - x^2 from 0: the tangents touch at +-(1/3e-11)^(1/2).
        {"tiny quartic term from 0", 0, 1, 1e6, 1e-11, 0, -1, 3, std::sqrt(1 / 3e-11)},
        // 1e-11 x^3 - x^2 from 0: the tangent touches at 5e10.
        {"tiny cubic term from 0", 0, 1, 1e11, 0, 1e-11, -1, 2, 5e10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No case has a tangent point at 7, so this value afterwards means that t was not written.
        double t = 7;
        EXPECT_EQ(poly_tangent_point(c.e, c.lo, c.hi, c.c4, c.c3, c.c2, &t, nullptr), c.roots);
        EXPECT_NEAR(t, c.t, 1e-12 * (1 + std::fabs(c.t)));
        if (t != 7) {
            // The linear and constant terms can be zero here because adding a line to p shifts
            // both sides of the tangent equation equally.
            const double p[5] = {c.c4, c.c3, c.c2, 0, 0};
            const double value = univariate_value(t, GENCONSTR_POLY, 0, 5, p);
            const double lhs = value + univariate_deriv1(t, GENCONSTR_POLY, 0, 5, p) * (c.e - t);
            EXPECT_NEAR(lhs, univariate_value(c.e, GENCONSTR_POLY, 0, 5, p),
                        1e-12 * (1 + std::fabs(value)));
        }
    }
}

// Every allocation of the preparation may fail: 10001 with nothing
// prepared, and once memory suffices the same analysis as ever.
TEST(NlFuncPolyMemoryTest, FailedPreparationLeavesNothingPrepared) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    const double w[5] = {1, 0, -2, 0, 0};
    PolyRecord *r = nullptr;
    ASSERT_EQ(poly_record_new(env, &r, 5, w), 0);
    int rc = -1;
    // Raises the countdown by one per pass, so that the failure strikes a later allocation each
    // time, until the preparation gets through. The limit of 100 ends the test if it never does.
    for (long k = 0; rc != 0; k++) {
        SCOPED_TRACE(k);
        ASSERT_LT(k, 100);
        heap.countdown = k;
        rc = poly_prepare(env, r, nullptr);
        // Switched off right away, so that nothing after the preparation runs into the simulated
        // failure.
        heap.countdown = -1;
        if (rc != 0) {
            EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
            // A count of -1 marks a record as not prepared. Since a failed call leaves it in that
            // state, the next pass can use the same record.
            EXPECT_EQ(r->stationary_count, -1);
            EXPECT_EQ(r->inflection_count, -1);
            EXPECT_EQ(r->stationary_x, nullptr);
            EXPECT_EQ(r->inflection_x, nullptr);
            EXPECT_EQ(r->piece_curvature, nullptr);
        }
    }
    EXPECT_EQ(r->stationary_count, 3);
    EXPECT_EQ(r->inflection_count, 2);
    poly_record_free(env, &r);
    KSMfreeenv(env);
}

// The model's POLY items are prepared (not those of two coefficients);
// preparing again gives the same analysis; a copy of the model's list
// item carries it.
class NlFuncPolyModelTest : public ModelEditTest {};

TEST_F(NlFuncPolyModelTest, PreparePolysOfTheModel) {
    NLFuncArgs w{};
    const double wc[5] = {1, 0, -2, 0, 0};
    w.n = 5;
    w.coefs = wc;
    NLFuncArgs line{};
    const double lc[2] = {3, 1};
    line.n = 2;
    line.coefs = lc;
    NLFuncArgs none{};
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_POLY, '=', 0, 1, &w), 0);
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_EXP, '=', 2, 1, &none), 0);
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_POLY, '<', 3, 1, &line), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    WorkCounter work{};
    work.rate = 1;
    ASSERT_EQ(nlfunc_prepare_polys(model, &work), 0);
    EXPECT_GE(work.work, 3);
    // The records keep the order in which they were added: the quartic is item 0, EXP item 1 and
    // the line item 2.
    NLFuncConstr *const *items = model->data->nl.nlfunc->items;
    const PolyRecord *p = nlfunc_poly(items[0]);
    EXPECT_EQ(p->stationary_count, 3);
    EXPECT_EQ(p->inflection_count, 2);
    // Two coefficients have nothing to analyse; the record keeps the mark of an unprepared one and
    // the call still succeeds.
    EXPECT_EQ(nlfunc_poly(items[2])->stationary_count, -1);
    // The second run goes without a work counter, which is optional, and p must still lead to a
    // valid analysis afterwards.
    ASSERT_EQ(nlfunc_prepare_polys(model, nullptr), 0);
    EXPECT_EQ(p->inflection_count, 2);
    NLFuncConstr *copy = nullptr;
    ASSERT_EQ(nlfunc_copy(model->env, &copy, items[0]), 0);
    // The copy was not prepared itself, so these values can only come from the original: the right
    // touching point 1 and the concave middle piece of x^4 - 2x^2.
    EXPECT_EQ(nlfunc_poly(copy)->bitangent_x[1], 1.0);
    EXPECT_EQ(nlfunc_poly(copy)->piece_curvature[1], CURV_CONCAVE);
    // The copy never enters the model's list, so the test has to free it.
    nlfunc_free(model->env, &copy);
}

}  // namespace
