// The range of a linear form under one other linear constraint: the
// knapsack kernel on hand-derived cases and against an exhaustive vertex
// search, the preparation for a pair of rows, and the row senses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "presolve/mip/two_row_range.h"

namespace {

// INF marks a missing bound on the way in and is also passed to both routines as an argument.
// HUGE_V is what the expected results use on the way out, so 1e30 in a bound and 1e100 in a result
// are different markers.
constexpr double INF = 1e30;
constexpr double HUGE_V = 1e100;

// An unbounded side is max = 1e100 or min = -1e100. An empty range is written inverted, max =
// -1e100 with min = 1e100, so neither value may be read alone as "unbounded" without its sign.
struct Range {
    double max, min;
};

// Runs the kernel for h x over the box subject to l x >= rho and returns both ends of the range.
// The column list is the identity, so entry k of h and l belongs to entry k of lb and ub.
Range kernel(const std::vector<double> &h, const std::vector<double> &l,
             const std::vector<double> &lb, const std::vector<double> &ub, double rho) {
    const int32_t n = int32_t(h.size());
    std::vector<int32_t> cols(n);
    for (int32_t k = 0; k < n; k++) cols[k] = k;
    // Scratch longer than needed, so that the two sides' ends differ from n.
    const int32_t len = n + 3;
    // NaN makes a stale read visible: a scratch entry used before it is written would carry NaN
    // into the result, and the comparisons on it would fail.
    std::vector<double> cap(len, NAN), ratio(len, NAN);
    Range r{0.0, 0.0};
    presolve_knapsack_range(nullptr, n, rho, h.data(), l.data(), cols.data(), lb.data(),
                            ub.data(), cap.data(), ratio.data(), INF, len, &r.max, &r.min);
    return r;
}

// The 1e100 markers are compared exactly, because a relative tolerance there would be 1e91 and
// accept nearly anything. Finite values get 1e-9, scaled up by the size of the expected value once
// that exceeds 1.
void expect_value(double want, double got, const std::string &what) {
    if (std::fabs(want) >= HUGE_V) EXPECT_EQ(want, got) << what;
    else EXPECT_NEAR(want, got, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

struct KernelCase {
    std::string what;
    std::vector<double> h, l, lb, ub;
    double rho;
    double want_max, want_min;
};

TEST(KnapsackRange, HandDerivedCases) {
    // Each case lists h, l, lb, ub, rho, then the maximum and the minimum. In "partial move at the
    // breakpoint", x0 + x1 + x2 >= 1.5 is met most cheaply by x1 = 1 (cost 1) and x2 = 0.5 (cost
    // 1), so the minimum is 2; all columns at 1 meet the constraint too, so the maximum is 6.
    const std::vector<KernelCase> cases = {
        {"one column moves fully for the minimum", {1, 1}, {1, 1}, {0, 0}, {1, 1}, 1, 2, 1},
        {"constraint beyond the bounds: empty range", {1, 1}, {1, 1}, {0, 0}, {1, 1}, 3,
         -HUGE_V, HUGE_V},
        {"no upper bound on a column the minimum pushes up", {-1}, {1}, {0}, {INF}, 0, 0,
         -HUGE_V},
        {"an unlimited move away prices the surplus", {-1, 1}, {-1, 1}, {0, 0}, {INF, 5}, 0, 5,
         0},
        {"partial move at the breakpoint", {3, 1, 2}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 1.5, 6,
         2},
        {"weights differ from costs", {4, 3, 1}, {2, 3, 1}, {0, 0, 0}, {1, 1, 1}, 3, 8, 3},
        {"negative coefficients on both sides", {-2, 1}, {-1, 2}, {-1, 0}, {1, 3}, 0, 5, -1.5},
        {"the minimum's best point meets the constraint, the maximum's does not", {1, -1},
         {-1, 1}, {0, 0}, {2, 2}, -1, 1, -2},
        {"free column with the constraint", {1}, {1}, {-INF}, {INF}, 2, HUGE_V, 2},
        {"free column against the constraint", {1}, {-1}, {-INF}, {INF}, 2, -2, -HUGE_V},
        {"free column ties the price, a cheaper finite move is taken", {1, 1}, {1, 2}, {-INF, 0},
         {INF, 1}, 4, HUGE_V, 3},
        {"free column with a dearer unlimited move away: unbounded", {1, 2}, {1, 1},
         {-INF, -INF}, {INF, 0}, 0, HUGE_V, -HUGE_V},
        {"free column and an unlimited move towards at a higher ratio", {1, 2}, {1, 1},
         {-INF, 0}, {INF, INF}, 0, HUGE_V, 0},
        {"a costless column voids the constraint", {0, 1}, {1, 1}, {0, 0}, {INF, 1}, 5, 1, 0},
        {"a column outside the constraint adds its range", {1, 2}, {1, 0}, {0, -1}, {1, 1}, 1, 3,
         -1},
        {"no columns, constraint met", {}, {}, {}, {}, -1, 0, 0},
        {"no columns, constraint violated", {}, {}, {}, {}, 1, -HUGE_V, HUGE_V},
        {"equal ratios split across the breakpoint", {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0},
         {1, 1, 1, 1}, 2.5, 4, 2.5},
    };
    for (const KernelCase &c : cases) {
        const Range r = kernel(c.h, c.l, c.lb, c.ub, c.rho);
        expect_value(c.want_max, r.max, c.what + " (max)");
        expect_value(c.want_min, r.min, c.what + " (min)");
    }
}

// The minimum of h x over the box subject to l x >= rho by vertex search:
// the optimum of a one-row LP has at most one column strictly between its
// bounds.  Finite bounds only.  Returns +inf when infeasible.
double brute_min(const std::vector<double> &h, const std::vector<double> &l,
                 const std::vector<double> &lb, const std::vector<double> &ub, double rho) {
    const int n = int(h.size());
    double best = INFINITY;
    std::vector<double> x(n);
    // The pass with -1 leaves no column free and tests the pure corners of the box; the others
    // solve the constraint for one column. With six columns this is 7 passes of 64 masks. The free
    // column's own mask bit is ignored, so its points are merely visited twice.
    for (int free_col = -1; free_col < n; free_col++) {
        for (int mask = 0; mask < (1 << n); mask++) {
            double act = 0.0, cost = 0.0;
            for (int k = 0; k < n; k++) {
                if (k == free_col) continue;
                x[k] = (mask >> k) & 1 ? ub[k] : lb[k];
                act += l[k] * x[k];
                cost += h[k] * x[k];
            }
            if (free_col >= 0) {
                const int k = free_col;
                // A column with no coefficient in the constraint can't be solved for. Nothing is
                // lost, since its best value lies at a bound, which other passes cover.
                if (l[k] == 0.0) continue;
                // The value that makes the constraint hold with equality. With l = {1, 1}, rho =
                // 1.5 and the other column at 1, v is 0.5.
                const double v = (rho - act) / l[k];
                if (v < lb[k] - 1e-12 || v > ub[k] + 1e-12) continue;
                act += l[k] * v;
                cost += h[k] * v;
            }
            // The slack of 1e-9 keeps points on the constraint, whose activity may round to just
            // below rho.
            if (act >= rho - 1e-9) best = std::min(best, cost);
        }
    }
    return best;
}

TEST(KnapsackRange, MatchesVertexSearchOnRandomBoxes) {
    // The fixed seed lets a trial number from a failure message be reproduced with the same
    // standard library.
    std::mt19937 gen(12345);
    // Coefficients may be 0, so costless columns and columns outside the constraint turn up as
    // well.
    std::uniform_int_distribution<int> coef(-4, 4), len(1, 6), bound(-3, 3);
    for (int trial = 0; trial < 400; trial++) {
        const int n = len(gen);
        std::vector<double> h(n), l(n), lb(n), ub(n);
        for (int k = 0; k < n; k++) {
            h[k] = coef(gen);
            l[k] = coef(gen);
            // Equal draws give a fixed column; sorting the two keeps lb <= ub.
            const int a = bound(gen), b = bound(gen);
            lb[k] = std::min(a, b);
            ub[k] = std::max(a, b);
        }
        // A multiple of 0.5 between -5.5 and 5.5, so that with integer bounds and coefficients the
        // constraint is often met between bounds.
        const double rho = 0.5 * double(coef(gen) * 2 + bound(gen));
        const Range r = kernel(h, l, lb, ub, rho);
        const double want_min = brute_min(h, l, lb, ub, rho);
        std::vector<double> neg(n);
        for (int k = 0; k < n; k++) neg[k] = -h[k];
        // The maximum of h x is the negated minimum of -h x under the same constraint, so one
        // search serves both ends.
        const double want_max = -brute_min(neg, l, lb, ub, rho);
        const std::string what = "trial " + std::to_string(trial);
        // The search reports infeasibility as a true infinity but the kernel as 1e100, so this
        // case needs its own exact checks.
        if (want_min == INFINITY) {
            EXPECT_EQ(r.min, HUGE_V) << what;
            EXPECT_EQ(r.max, -HUGE_V) << what;
            continue;
        }
        EXPECT_NEAR(r.min, want_min, 1e-9) << what;
        EXPECT_NEAR(r.max, want_max, 1e-9) << what;
    }
}

// Row a is the form whose range is wanted; row b with sense and beta is the constraint it is taken
// under.
struct PairCase {
    std::string what;
    std::vector<double> a, b, lb, ub;
    char sense;
    double beta;
    double want_max, want_min;
};

TEST(RowRangeGivenSense, PairsOfRows) {
    // In "a column only in B takes its helpful bound", the third column at 1 leaves x + y >= 1 of
    // x + y + z >= 2, hence the range 1 to 2. In "a column only in A adds its plain range", 3z
    // adds -3 to 6 to the 0 to 1 of x + y, giving -3 to 7.
    const std::vector<PairCase> cases = {
        {"x + y under x + y <= 1", {1, 1}, {1, 1}, {0, 0}, {1, 1}, '<', 1, 1, 0},
        {"x + y under x + y >= 1", {1, 1}, {1, 1}, {0, 0}, {1, 1}, '>', 1, 2, 1},
        {"x + y under x + y = 1", {1, 1}, {1, 1}, {0, 0}, {1, 1}, '=', 1, 1, 1},
        {"a column only in B takes its helpful bound", {1, 1, 0}, {1, 1, 1}, {0, 0, 0},
         {1, 1, 1}, '>', 2, 2, 1},
        {"a column only in B without a helpful bound voids B", {1, 1, 0}, {1, 1, 1}, {0, 0, 0},
         {1, 1, INF}, '>', 5, 2, 0},
        {"a column only in A adds its plain range", {1, 1, 3}, {1, 1, 0}, {0, 0, -1},
         {1, 1, 2}, '<', 1, 7, -3},
        {"an infinite column only in A opens that side", {1, 1, 1}, {1, 1, 0}, {0, 0, 0},
         {1, 1, INF}, '<', 1, HUGE_V, 0},
        {"A and B with opposite signs", {1, -1}, {1, 1}, {0, 0}, {1, 1}, '=', 1, 1, -1},
        {"B cannot hold: the range is empty", {1, 1}, {1, 1}, {0, 0}, {1, 1}, '<', -1, -HUGE_V,
         HUGE_V},
        {"both sides of A infinite skip the kernel", {1, 1, 1}, {1, 1, 0}, {0, 0, -INF},
         {1, 1, INF}, '<', 1, HUGE_V, -HUGE_V},
        {"integral data, a fractional optimum of the relaxation", {2, 3}, {3, 2}, {0, 0},
         {5, 5}, '<', 6, 9, 0},
    };
    for (const PairCase &c : cases) {
        const int32_t n = int32_t(c.a.size());
        std::vector<int32_t> cols(n), item_cols(n);
        for (int32_t k = 0; k < n; k++) cols[k] = k;
        std::vector<double> item_h(n), item_l(n), cap(n + 1), ratio(n + 1);
        Range r{0.0, 0.0};
        presolve_row_range_given_sense(nullptr, n, cols.data(), c.a.data(), c.b.data(), c.sense,
                                       c.beta, item_h.data(), item_l.data(), item_cols.data(),
                                       c.lb.data(), c.ub.data(), cap.data(), ratio.data(), INF,
                                       n + 1, &r.max, &r.min);
        expect_value(c.want_max, r.max, c.what + " (max)");
        expect_value(c.want_min, r.min, c.what + " (min)");
    }
}

// An equality's range is the intersection of the ranges of its two sides.
TEST(RowRangeGivenSense, EqualityIntersectsBothSides) {
    // With right-hand side 1.5, '<' gives -3 to 5.25 and '>' gives -2.25 to 7, so '=' must give
    // -2.25 to 5.25: each side supplies one end.
    const std::vector<double> a = {2, -1, 1}, b = {1, 1, 2}, lb = {0, 0, -1}, ub = {3, 2, 1};
    std::vector<int32_t> cols = {0, 1, 2}, item_cols(3);
    std::vector<double> item_h(3), item_l(3), cap(3), ratio(3);
    Range le{}, ge{}, eq{};
    for (auto [sense, out] : {std::pair<char, Range *>{'<', &le}, {'>', &ge}, {'=', &eq}})
        presolve_row_range_given_sense(nullptr, 3, cols.data(), a.data(), b.data(), sense, 1.5,
                                       item_h.data(), item_l.data(), item_cols.data(), lb.data(),
                                       ub.data(), cap.data(), ratio.data(), INF, 3, &out->max,
                                       &out->min);
    EXPECT_DOUBLE_EQ(eq.max, std::min(le.max, ge.max));
    EXPECT_DOUBLE_EQ(eq.min, std::max(le.min, ge.min));
    // Guards against an equality treated as '<' alone: the width must fall, here from 8.25 to 7.5.
    EXPECT_LT(eq.max - eq.min, le.max - le.min);
}

}  // namespace
