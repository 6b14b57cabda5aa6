// Minima of single terms over boxes: finite boxes against a sampled
// minimum (corners and interior points), and the boxes with infinite
// bounds where a term is bounded below or not; the least activity of a
// whole quadratic row, a lower bound of every sampled value of the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Passed as the infinity argument of the term functions, so a bound of this size counts as no
// bound at all.
constexpr double INF = 1e30;

// Points of [l, u]: a grid, and 0 when it lies inside (where a square is
// smallest).
std::vector<double> points(double l, double u) {
    std::vector<double> p;
    // Nine evenly spaced points. a = 0 gives l and a = 8 gives u, so the corners of a box are
    // always sampled. A bilinear term has its minimum over a box at a corner, which makes the
    // sampled minimum exact up to rounding.
    for (int a = 0; a <= 8; a++) p.push_back(l + (u - l) * a / 8.0);
    // The grid can step over 0: on [-2, 3] the step is 0.625 and the nearest point is -0.125,
    // whose square is 0.015625 instead of the true minimum 0.
    if (l <= 0.0 && u >= 0.0) p.push_back(0.0);
    return p;
}

// With square set, y takes only the value of x, so the product is c * x * x and lj and uj are
// ignored. Otherwise x and y range independently over their boxes.
double sampled_min(double c, double li, double ui, double lj, double uj, bool square) {
    double best = 1e300;
    for (double x : points(li, ui))
        for (double y : square ? std::vector<double>{x} : points(lj, uj))
            best = std::min(best, c * x * y);
    return best;
}

TEST(TermActivity, FiniteBoxesMatchASampledMinimum) {
    const std::vector<double> coefs{2.5, -1.5, 0.0};
    const std::vector<std::pair<double, double>> boxes{
        {0, 1}, {-2, 3}, {-4, -1}, {1.5, 2}, {0, 0}, {-1, 0}};
    for (double c : coefs) {
        for (auto [li, ui] : boxes) {
            const double lb_i[] = {li}, ub_i[] = {ui};
            // A linear term is least at the lower bound for a positive coefficient and at the
            // upper bound otherwise: -1.5 on [-2, 3] gives -4.5.
            EXPECT_DOUBLE_EQ(c * (c > 0 ? li : ui) + 0.0, term_min_activity(0, c, lb_i, ub_i, INF));
            EXPECT_NEAR(sampled_min(c, li, ui, li, ui, true),
                        square_min_activity(0, c, lb_i, ub_i, INF), 1e-12)
                << c << " [" << li << ", " << ui << "]";
            for (auto [lj, uj] : boxes) {
                const double lb[] = {li, lj}, ub[] = {ui, uj};
                EXPECT_NEAR(sampled_min(c, li, ui, lj, uj, false),
                            bilinear_min_activity(0, 1, c, lb, ub, INF), 1e-12)
                    << c << " [" << li << ", " << ui << "] x [" << lj << ", " << uj << "]";
            }
        }
    }
}

TEST(TermActivity, InfiniteBounds) {
    struct Case {
        const char *what;
        double c, li, ui, lj, uj;
        double expected;
    };
    // Where both factors stay on one side of 0, the finite ends decide: x <= -1 and y <= -2 give
    // at least (-1) * (-2) = 2. Once y can be 1 while x falls without limit, no finite bound
    // exists.
    const std::vector<Case> cases{
        {"both from 0 upwards", 1, 0, INF, 0, INF, 0},
        {"both from 1 upwards", 2, 1, INF, 1, INF, 2},
        {"negative coefficient, unbounded", -1, 0, INF, 1, 2, TERM_UNBOUNDED},
        {"a free factor times a fixed 0", 3, -INF, INF, 0, 0, 0},
        {"a free factor times a fixed 1", 3, -INF, INF, 1, 1, TERM_UNBOUNDED},
        {"both non-positive", 1, -INF, -1, -INF, -2, 2},
        {"mixed signs, one unbounded", 1, -INF, -1, 0, 1, TERM_UNBOUNDED},
        {"up to 0 times non-negative, negative c", -1, -INF, 0, 0, 5, 0},
    };
    for (const Case &t : cases) {
        const double lb[] = {t.li, t.lj}, ub[] = {t.ui, t.uj};
        EXPECT_EQ(t.expected, bilinear_min_activity(0, 1, t.c, lb, ub, INF)) << t.what;
        // Exchanging the factors must not change the result, whichever of the two has the infinite
        // bound.
        EXPECT_EQ(t.expected, bilinear_min_activity(1, 0, t.c, lb, ub, INF)) << t.what;
    }
    // Variable 0 is free and variable 1 is [2, inf), so its square is at least 4 and only a
    // negative coefficient makes it unbounded.
    const double lb[] = {-INF, 2}, ub[] = {INF, INF};
    EXPECT_EQ(TERM_UNBOUNDED, term_min_activity(0, 1, lb, ub, INF));
    EXPECT_EQ(TERM_UNBOUNDED, term_min_activity(1, -1, lb, ub, INF));
    EXPECT_EQ(2.0, term_min_activity(1, 1, lb, ub, INF));
    EXPECT_EQ(0.0, square_min_activity(0, 1, lb, ub, INF));
    EXPECT_EQ(TERM_UNBOUNDED, square_min_activity(0, -1, lb, ub, INF));
    EXPECT_EQ(4.0, square_min_activity(1, 1, lb, ub, INF));
    EXPECT_EQ(TERM_UNBOUNDED, square_min_activity(1, -1, lb, ub, INF));
    EXPECT_EQ(8.0, bilinear_min_activity(1, 1, 2, lb, ub, INF));
}

TEST(TermActivity, QuadraticRowMinimumIsALowerBound) {
    // 0.3 x^2 - 0.7 x y + 0.1 y^2 + 0.3 x - 1.1 z over x in [-1, 2],
    // y in [0.5, 3], z in [0, 0.9], times scale.
    const int32_t rows[] = {0, 0, 1}, cols[] = {0, 1, 1};
    const double vals[] = {0.3, -0.7, 0.1};
    const int32_t lin[] = {0, 2};
    const double lval[] = {0.3, -1.1};
    const double lb[] = {-1, 0.5, 0}, ub[] = {2, 3, 0.9};
    // The negative scale flips the sign of each coefficient, so the bounds that give the least
    // value change too.
    for (double scale : {1.0, -2.0}) {
        WorkCounter counter;
        work_counter_init(&counter, 0);
        const double m = qrow_min_activity(3, rows, cols, vals, 2, lin, lval, lb, ub, scale,
                                           &counter);
        double sum = 0.0;
        // The expected minimum adds up the terms, each minimized alone. For scale 1 the product
        // term gives -0.7 * 2 * 3 = -4.2 and the linear terms give -0.3 and -0.99.
        for (int k = 0; k < 3; k++)
            sum += bilinear_min_activity(rows[k], cols[k], scale * vals[k], lb, ub, INF);
        for (int k = 0; k < 2; k++) sum += term_min_activity(lin[k], scale * lval[k], lb, ub, INF);
        // Together the two checks let m lie up to 1e-14 below the sum but not above it, so
        // rounding can only loosen the bound.
        EXPECT_LE(m, sum);
        EXPECT_NEAR(m, sum, 1e-14);
        for (double x : points(-1, 2))
            for (double y : points(0.5, 3))
                for (double z : points(0, 0.9)) {
                    const double v = scale * (0.3 * x * x - 0.7 * x * y + 0.1 * y * y +
                                              0.3 * x - 1.1 * z);
                    // Terms share x and y but are minimized separately, so the row may never reach
                    // m. Only the inequality can be tested.
                    EXPECT_LE(m, v);
                }
    }
    // A term unbounded below makes the row unbounded.
    const double free_lb[] = {-INF, 0.5, 0};
    // With x free, both -0.7 x y and 0.3 x fall without limit. The call also shows that a null
    // work counter is accepted.
    EXPECT_EQ(TERM_UNBOUNDED,
              qrow_min_activity(3, rows, cols, vals, 2, lin, lval, free_lb, ub, 1.0, nullptr));
}

}  // namespace
