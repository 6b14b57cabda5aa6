// The slam heuristic on a hand model with an LP point set by the test:
// the reference values, what twenty dives agree on, the box of the
// sub-MIP that follows, and allocation failures.
#include <gtest/gtest.h>

#include <vector>

#include "heuristic_search.h"
#include "heuristics/slam.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "test_env.h"

namespace {

TEST(SlamReference, TheLowerOfTheTwoValuesADiveMayEndAt) {
    struct Case {
        double x, lb, ub, expected;
    };
    const Case cases[] = {
        {3.0, 0, 5, 2},       // integral: the pair below it
        {3.000004, 0, 5, 2},  // integral up to 1e-5 above
        {3.0, 3, 5, 3},       // at its lower bound: the pair above
        {2.99999, 0, 5, 3},   // just below an integer: that integer
        {0.5, 0, 1, 1},       // halfway: rounds up
        {0.4, 0, 1, 0},
        {2.0, 2, 2, 2},  // fixed
        {7.3, 7, 7, 7},  // fixed, whatever the LP says
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(slam_reference_value(c.x, c.lb, c.ub), c.expected);
    }
}

// Columns: 0 binary at 0; 1 integer in [0, 5] at 3; 2 integer fixed at
// 2; 3 and 5 binaries at 0.5 tied by x3 + x5 = 1; 4 binary at 0.999999;
// 6 continuous in [0, 10].  The objective pulls every column away from
// where the dives leave it: only a box that fixes columns 0, 1, 2 and 4
// keeps the sub-MIP's optimum at those values.
TestMip slam_model() {
    TestMip m = blank_mip({0, 0, 2, 0, 0, 0, 0}, {1, 5, 2, 1, 1, 1, 10},
                          {'B', 'I', 'I', 'B', 'B', 'B', 'C'});
    m.obj = {-1, -1, 0, -1, 1, -2, -1};
    m.rows.push_back({{3, 5}, {1, 1}, '=', 1});
    m.rows.push_back({{1, 6}, {1, 0.7}, '<', 10});
    return m;
}

const std::vector<double> &slam_point() {
    static const std::vector<double> x = {0.0, 3.0, 2.0, 0.5, 0.999999, 0.5, 4.3};
    return x;
}

// The node's LP record for the test's point.
struct LpPoint {
    explicit LpPoint(HeuristicSearch &s) : s_(s), x_(slam_point()) {
        data_.x = x_.data();
        data_.status = 2;
        s_.record()->lp_data = &data_;
    }
    ~LpPoint() { s_.record()->lp_data = nullptr; }
    LpPoint(const LpPoint &) = delete;
    LpPoint &operator=(const LpPoint &) = delete;

  private:
    HeuristicSearch &s_;
    std::vector<double> x_;
    NodeLpData data_;
};

class Slam : public QuietEnvTest {};

TEST_F(Slam, TwentyDivesFixWhatTheyAllAgreeOn) {
    HeuristicSearch s(env, slam_model());
    ASSERT_TRUE(s.ok());
    LpPoint lp(s);
    const int32_t n = s.cols();
    std::vector<int32_t> low(size_t(n), -1), high(size_t(n), -1);
    ASSERT_EQ(slam_dives(s.node(), low.data(), high.data(), s.work()), 0);
    // At the reference value in every dive: the binary at 0, the fixed
    // column and the binary just below 1.
    for (int32_t j : {0, 2, 4}) {
        EXPECT_EQ(low[j], 20) << j;
        EXPECT_EQ(high[j], 0) << j;
    }
    // The integral LP value 3 is counted against the pair (2, 3).
    EXPECT_EQ(low[1], 0);
    EXPECT_EQ(high[1], 20);
    // Exactly one of columns 3 and 5 ends at 1 in each dive (their
    // reference value: 0.5 rounds to 1); the dives split between them.
    EXPECT_EQ(low[3] + low[5], 20);
    EXPECT_GT(low[3], 0);
    EXPECT_GT(low[5], 0);
    EXPECT_EQ(high[3] + high[5], 0);
    // The continuous column is never counted.
    EXPECT_EQ(low[6], 0);
    EXPECT_EQ(high[6], 0);

    // The sub-MIP over the box: columns 0, 1, 2 and 4 fixed where the
    // dives left them, 3 and 5 free (5 is the cheaper), 6 at its bound.
    ASSERT_NE(mip_incumbent_x(s.search()), nullptr);
    EXPECT_EQ(mip_incumbent_source(s.search()) & ~SOL_SRC_FLAG_MASK, SOL_SRC_PUMP);
    const double *x = mip_incumbent_x(s.search());
    const std::vector<double> point(x, x + n);
    EXPECT_EQ(point, (std::vector<double>{0, 3, 2, 0, 1, 1, 10}));
    EXPECT_TRUE(test_rows_hold(s.mip().rows, point));
}

TEST_F(Slam, TheSameSeedGivesTheSameDives) {
    std::vector<int32_t> first;
    for (int run = 0; run < 2; run++) {
        HeuristicSearch s(env, slam_model());
        ASSERT_TRUE(s.ok());
        LpPoint lp(s);
        std::vector<int32_t> low(size_t(s.cols()), -1);
        ASSERT_EQ(slam_dives(s.node(), low.data(), nullptr, s.work()), 0);
        if (run == 0) first = low;
        else EXPECT_EQ(low, first);
    }
}

// Without an LP point nothing runs.
TEST_F(Slam, NothingWithoutAnLpPoint) {
    HeuristicSearch s(env, slam_model());
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(run_slam_heuristic(s.node(), s.work()), 0);
    EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
}

// Out of memory from any allocation on, the heuristic returns 0 or 10001
// and leaves nothing allocated behind.
class SlamMemory : public StartedCountedEnvTest {};

TEST_F(SlamMemory, AnyAllocationFailureLeavesNothingBehind) {
    HeuristicSearch s(env, slam_model());
    ASSERT_TRUE(s.ok());
    LpPoint lp(s);
    ASSERT_EQ(run_slam_heuristic(s.node(), s.work()), 0);
    bool failed = false;
    int rc = -1;
    for (int k = 0; k < 20000 && rc != 0; k++) {
        const int before = blocks.live;
        blocks.fail_after = k;
        rc = run_slam_heuristic(s.node(), s.work());
        blocks.fail_after = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << k << " " << rc;
        EXPECT_EQ(blocks.live, before) << k;
        if (rc != 0) failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, 0);
}

}  // namespace
