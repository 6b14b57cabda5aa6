// Where the breakpoints of approximated function constraints go: the split
// points of each function, the fixed-spacing walks and the error-bounded
// placement, checked against the functions themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/genconstr_store.h"
#include "model/univariate.h"
#include "presolve/genconstr/genconstr_pwl.h"

namespace {

constexpr double PI = 3.14159265358979323846;

TEST(UnivariateNextBreakpoint, SplitPointsAndPolesByType) {
    struct Case {
        int32_t type;
        std::vector<double> p;
        double a, x, b;
        double expect;
        int kind;
    };
    const Case cases[] = {
        {GENCONSTR_SIN, {}, 0, 0.3, 10, PI, SPLIT_POINT},
        {GENCONSTR_SIN, {}, 0, 0.3, PI + 5e-7, PI + 5e-7, SPLIT_NONE},  // too near the end
        {GENCONSTR_COS, {}, 0, 0.3, 10, PI / 2, SPLIT_POINT},
        {GENCONSTR_TAN, {}, 0, 0.3, 3, PI / 2 - 4.99e-7, SPLIT_POLE},
        {GENCONSTR_TAN, {}, 0, 1.6, 4, PI, SPLIT_POINT},
        {GENCONSTR_LOGISTIC, {}, 0, -5, 5, 0, SPLIT_POINT},
        {GENCONSTR_LOGISTIC, {}, 0, 0, 5, 5, SPLIT_NONE},
        {GENCONSTR_EXP, {}, 0, -5, 5, 5, SPLIT_NONE},
        {GENCONSTR_POW, {}, 3, -2, 2, 0, SPLIT_POINT},
        {GENCONSTR_POW, {}, -1, -2, 2, -4.99e-7, SPLIT_POLE},
        {GENCONSTR_POW, {}, 0.5, -2, 2, 2, SPLIT_NONE},
        // x^3 - 3x^2: inflection at 1; x^4 - 6x^2: at -1 and 1.
        {GENCONSTR_POLY, {1, -3, 0, 0}, 0, -5, 5, 1, SPLIT_POINT},
        {GENCONSTR_POLY, {1, 0, -6, 0, 0}, 0, -5, 5, -1, SPLIT_POINT},
        {GENCONSTR_POLY, {1, 0, -6, 0, 0}, 0, 0, 5, 1, SPLIT_POINT},
        {GENCONSTR_POLY, {1, 0, 6, 0, 0}, 0, -5, 5, 5, SPLIT_NONE},
        // x^5 + x: odd monomial, curvature changes at 0; x^5 + x^3: unknown.
        {GENCONSTR_POLY, {1, 0, 0, 0, 1, 0}, 0, -1, 1, 0, SPLIT_POINT},
        {GENCONSTR_POLY, {1, 0, 1, 0, 0, 0}, 0, -1, 1, 1, SPLIT_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " from " << c.x);
        int kind = 99;
        const double r = univariate_next_breakpoint(c.type, int32_t(c.p.size()), c.p.data(), c.a,
                                                    c.x, c.b, &kind);
        EXPECT_NEAR(r, c.expect, 1e-12);
        EXPECT_EQ(kind, c.kind);
    }
}

struct Placed {
    std::vector<double> x, y;
};

Placed by_error(int32_t type, double a, const std::vector<double> &p, double ratio, double eps,
                int relative, double lo, double hi) {
    int64_t count = 0;
    EXPECT_EQ(pwl_place_points_by_error(nullptr, nullptr, type, a, int32_t(p.size()), p.data(),
                                        ratio, eps, relative, lo, hi, -1e30, 1e30, nullptr,
                                        nullptr, 0, &count),
              0);
    Placed out;
    out.x.resize(count);
    out.y.resize(count);
    int64_t again = 0;
    EXPECT_EQ(pwl_place_points_by_error(nullptr, nullptr, type, a, int32_t(p.size()), p.data(),
                                        ratio, eps, relative, lo, hi, -1e30, 1e30, out.x.data(),
                                        out.y.data(), count, &again),
              0);
    // Counting and placing agree.
    EXPECT_EQ(again, count);
    return out;
}

// Error-bounded placements keep the approximation within the error of f
// (below it for ratio 0 on convex pieces, above for ratio 1), cover the
// domain, and place their points in order.
TEST(PwlPlaceByError, ApproximationStaysWithinTheError) {
    struct Case {
        int32_t type;
        double a;
        std::vector<double> p;
        double lo, hi;
    };
    const Case cases[] = {
        {GENCONSTR_EXP, 0, {}, -2, 3},
        {GENCONSTR_LOG, 0, {}, 0.1, 20},
        {GENCONSTR_SIN, 0, {}, 0, 2 * PI},
        {GENCONSTR_COS, 0, {}, -1, 4},
        {GENCONSTR_LOGISTIC, 0, {}, -8, 8},
        {GENCONSTR_POW, 2, {}, -1, 1},
        {GENCONSTR_POW, 1.5, {}, 0, 4},
        {GENCONSTR_POLY, 0, {1, 0, -6, 0, 0}, -3, 3},
        {GENCONSTR_POLY, 0, {1, -3, 0, 1}, -2, 4},
        {GENCONSTR_POLY, 0, {0.2, 0, -1, 0, 1, 0}, -2, 2},
    };
    for (const Case &c : cases) {
        for (const double ratio : {-1.0, 0.0, 0.5, 1.0}) {
            for (const int relative : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "type " << c.type << " ratio " << ratio
                                                << " relative " << relative);
                const double eps = 1e-3;
                const Placed pl = by_error(c.type, c.a, c.p, ratio, eps, relative, c.lo, c.hi);
                ASSERT_GE(pl.x.size(), 2u);
                EXPECT_NEAR(pl.x.front(), c.lo, 1e-6);
                EXPECT_NEAR(pl.x.back(), c.hi, 1e-6);
                double worst = 0.0;
                for (size_t k = 0; k + 1 < pl.x.size(); k++) {
                    EXPECT_LE(pl.x[k], pl.x[k + 1]);
                    const double w = pl.x[k + 1] - pl.x[k];
                    if (w <= 1e-6) continue;
                    // A relative error is measured against the larger end.
                    const double scale = std::max(
                        {1.0,
                         std::fabs(univariate_value(pl.x[k], c.type, c.a, int32_t(c.p.size()),
                                                    c.p.data())),
                         std::fabs(univariate_value(pl.x[k + 1], c.type, c.a,
                                                    int32_t(c.p.size()), c.p.data()))});
                    for (int i = 0; i <= 16; i++) {
                        const double u = pl.x[k] + w * i / 16.0;
                        const double f = univariate_value(u, c.type, c.a, int32_t(c.p.size()),
                                                          c.p.data());
                        const double v = pl.y[k] + (pl.y[k + 1] - pl.y[k]) * i / 16.0;
                        const double allowed = relative ? eps * scale : eps;
                        worst = std::max(worst, std::fabs(v - f) / allowed);
                    }
                }
                // The bracket searches stop within 1e-6 of the error.
                EXPECT_LE(worst, 1.01);
            }
        }
    }
}

TEST(PwlPlaceByError, ConvexFunctionIsApproximatedFromBelowAtRatioZero) {
    const Placed pl = by_error(GENCONSTR_EXP, 0, {}, 0.0, 1e-3, 0, 0, 2);
    for (size_t k = 0; k + 1 < pl.x.size(); k++) {
        const double u = 0.5 * (pl.x[k] + pl.x[k + 1]);
        EXPECT_LE(0.5 * (pl.y[k] + pl.y[k + 1]), std::exp(u) + 1e-12);
        EXPECT_LE(pl.y[k], std::exp(pl.x[k]) + 1e-12);
    }
    const Placed above = by_error(GENCONSTR_EXP, 0, {}, 1.0, 1e-3, 0, 0, 2);
    for (size_t k = 0; k < above.x.size(); k++)
        EXPECT_NEAR(above.y[k], std::exp(above.x[k]), 1e-12);
}

TEST(PwlPlaceByLength, PowTwoWalksOnAcrossItsSplitPoint) {
    // The split point 0 of x^2 does not change its curvature: no second
    // point at 0, and the walk goes on to 1.
    double xs[64], ys[64];
    int64_t n = 0;
    pwl_place_points_by_length(GENCONSTR_POW, 2.0, 0, nullptr, 0.5, 0.25, -1, 1, 1e101, xs, ys,
                               64, &n);
    ASSERT_EQ(n, 9);
    for (int64_t k = 0; k < n; k++) {
        EXPECT_NEAR(xs[k], -1 + 0.25 * double(k), 1e-12);
        // Between the tangent polygon and the function.
        EXPECT_LE(ys[k], xs[k] * xs[k] + 1e-12);
    }
    EXPECT_GT(ys[4], -0.25 * 0.25 / 4);
    // SIN over one period at ratio 0: its curvature changes at pi, where
    // two points share the x.
    n = 0;
    pwl_place_points_by_length(GENCONSTR_SIN, 0, 0, nullptr, 0.0, 0.5, 0, 2 * PI, 1e101, xs, ys,
                               64, &n);
    ASSERT_LE(n, 64);
    int at_pi = 0;
    for (int64_t k = 0; k < n; k++) {
        at_pi += std::fabs(xs[k] - PI) < 1e-12;
        // Below sin on [0, pi] (concave) and on [pi, 2pi] (convex).
        if (k + 1 < n && xs[k + 1] - xs[k] > 1e-9) {
            const double u = 0.5 * (xs[k] + xs[k + 1]);
            EXPECT_LE(0.5 * (ys[k] + ys[k + 1]), std::sin(u) + 1e-12);
        }
    }
    EXPECT_EQ(at_pi, 2);
    // Counting without arrays gives the same number.
    int64_t counted = 0;
    pwl_place_points_by_length(GENCONSTR_SIN, 0, 0, nullptr, 0.0, 0.5, 0, 2 * PI, 1e101, nullptr,
                               nullptr, 0, &counted);
    EXPECT_EQ(counted, n);
}

TEST(PwlPlaceByLength, InterpolationCountsHugeSpansWithoutOverflow) {
    // 2e6 / 1e-5 = 2e11 points: counted, not written, and no int overflow.
    int64_t n = 0;
    double xs[4], ys[4];
    pwl_place_points_by_length(GENCONSTR_LOGISTIC, 0, 0, nullptr, -1.0, 1e-5, -1e6, 1e6, 1e101,
                               xs, ys, 4, &n);
    EXPECT_NEAR(double(n), 2e11, 2.0);
}

}  // namespace
