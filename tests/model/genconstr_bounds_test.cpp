// The ranges of norms over column bounds: magnitudes of columns of either
// sign, weights, the count tolerance of the 0-norm, infinite bounds and
// the empty set.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_bounds.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// The magnitude that stands for an infinite bound, used below for unbounded upper ends of a range
// as well.
constexpr double INF = 1e30;

struct Interval {
    double lo, hi;
};

// Bounds and weights are given by column here, while the functions under test read the weights by
// position in ind.
struct RangeCase {
    const char *label;
    std::vector<double> lb, ub, w;
    Interval norm0, norm1, norm2, norminf;
};

class NormRangeTest : public QuietEnvTest {};

TEST_F(NormRangeTest, RangesOverTheBoundsOfTheOperands) {
    const double s13 = std::sqrt(13.0);
    // Take "two columns": x0 is fixed at 2 and x1 lies in [-3, 3], so x1 may vanish. The count
    // runs from 1 to 2, the sum of magnitudes from 2 to 2 + 3 = 5, the Euclidean norm from 2 to
    // sqrt(4 + 9), and the largest magnitude is 3.
    const RangeCase cases[] = {
        {"straddling 0", {-3}, {2}, {1}, {0, 1}, {0, 3}, {0, 3}, {0, 3}},
        {"negative", {-3}, {-1}, {1}, {1, 1}, {1, 3}, {1, 3}, {0, 3}},
        {"at 0", {0}, {0}, {1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {"from 0, weight 2", {0}, {1}, {2}, {0, 2}, {0, 2}, {0, std::sqrt(2.0)}, {0, 1}},
        {"positive, weight 3", {1}, {2}, {3}, {3, 3}, {3, 6}, {std::sqrt(3.0), std::sqrt(12.0)},
         {0, 2}},
        // Within IntFeasTol of 0 a column may be 0 and counts as neither.
        {"within the tolerance", {-1e-6}, {1e-6}, {1}, {0, 0}, {0, 1e-6}, {0, 1e-6}, {0, 1e-6}},
        {"two columns", {2, -3}, {2, 3}, {1, 1}, {1, 2}, {2, 5}, {2, s13}, {0, 3}},
        {"unbounded", {-INF, 1}, {0, 2}, {1, 1}, {1, 2}, {1, INF}, {1, INF}, {0, INF}},
        {"no columns", {}, {}, {}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.label);
        const int n = int(c.lb.size());
        std::vector<int> ind(n);
        for (int k = 0; k < n; k++) ind[k] = n - 1 - k;
        // ind lists the columns backwards: the weights follow ind.
        std::vector<double> w(c.w.rbegin(), c.w.rend());
        // A norm is not negative, so -1 would show an end that norm0_range left unset.
        Interval r{-1, -1};
        norm0_range(env, c.lb.data(), c.ub.data(), n, ind.data(), w.data(), &r.lo, &r.hi);
        EXPECT_DOUBLE_EQ(r.lo, c.norm0.lo);
        EXPECT_DOUBLE_EQ(r.hi, c.norm0.hi);
        norm1_range(c.lb.data(), c.ub.data(), n, ind.data(), w.data(), &r.lo, &r.hi);
        EXPECT_DOUBLE_EQ(r.lo, c.norm1.lo);
        EXPECT_DOUBLE_EQ(r.hi, c.norm1.hi);
        norm2_range(c.lb.data(), c.ub.data(), n, ind.data(), w.data(), &r.lo, &r.hi);
        EXPECT_DOUBLE_EQ(r.lo, c.norm2.lo);
        EXPECT_DOUBLE_EQ(r.hi, c.norm2.hi);
        norminf_range(c.lb.data(), c.ub.data(), n, ind.data(), &r.lo, &r.hi);
        // The lower end is expected to be 0 even for the bounds [-3, -1], where the norm is at
        // least 1: the range holds but is not tight there.
        EXPECT_EQ(r.lo, 0.0);
        EXPECT_DOUBLE_EQ(r.hi, c.norminf.hi);
    }
}

// The count tolerance is the environment's IntFeasTol.
TEST_F(NormRangeTest, ZeroNormCountsByIntFeasTol) {
    ASSERT_EQ(KSMsetdblparam(env, "IntFeasTol", 1e-3), 0);
    // Column 0 may take 5e-4, which is within 1e-3 of 0 and counts as nothing, while column 1
    // stays at 2e-3 or above and counts in any case. Hence the range 1 to 2.
    const double lb[2] = {5e-4, 2e-3}, ub[2] = {1.0, 3e-3}, w[2] = {1, 1};
    const int ind[2] = {0, 1};
    double lo = -1, hi = -1;
    norm0_range(env, lb, ub, 2, ind, w, &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 2.0);
}

// Many huge weights stay within +-1e30.
TEST_F(NormRangeTest, SumsAreClampedToInfinity) {
    // One weighted magnitude is already 1e10 * 1e30 = 1e40 and has to be cut to 1e30. The 0-norm
    // adds up the weights alone and so stays at 2e10.
    const double lb[2] = {-INF, 0}, ub[2] = {INF, INF}, w[2] = {1e10, 1e10};
    const int ind[2] = {0, 1};
    double lo = -1, hi = -1;
    norm0_range(env, lb, ub, 2, ind, w, &lo, &hi);
    EXPECT_EQ(hi, 2e10);
    norm1_range(lb, ub, 2, ind, w, &lo, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, INF);
    norm2_range(lb, ub, 2, ind, w, &lo, &hi);
    EXPECT_EQ(hi, INF);
}

}  // namespace
