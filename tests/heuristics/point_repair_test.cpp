// Repair of outside points: clipping and rounding into the search domain
// before submission, the source flag of the submitted point, and the box
// of the repair sub-MIP (which constraints count as violated, which
// bounds come back).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../mip/hand_node.h"
#include "../mip/counted_env.h"
#include "../mip/model_search_fixture.h"
#include "heuristic_fixture.h"
#include "heuristics/point_repair.h"
#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/work.h"

namespace {

class PointRepairTest : public ModelSearchTest {
  protected:
    void SetUp() override {
        ModelSearchTest::SetUp();
        work_counter_init(&work, 0);
    }
    void build_mip(const TestMip &m) {
        mip = m;
        build(m.obj, m.lb, m.ub, std::string(m.types.begin(), m.types.end()), m.rows);
    }
    int pooled() { return mip_solution_count(search()); }
    const PoolSolution *best() { return search()->parts.solution_pool->entries[0].solution; }

    TestMip mip;
    WorkCounter work{};
};

// min x0 + x1 + y over integers x0, x1 in [0, 20] and y in [0, 5]
// continuous, with x0 + x1 + y <= 30.  A point that already fits the
// domain and integrality goes nowhere; one that clipping and rounding
// make feasible goes in once, with the source flagged as found around a
// given point.
TEST_F(PointRepairTest, ClipsRoundsAndSubmitsUnderTheFlaggedSource) {
    struct Case {
        const char *name;
        std::vector<double> point;
        int32_t source;
        std::vector<double> submitted;  // empty: nothing submitted
    };
    const std::vector<Case> cases = {
        {"already fitting", {2, 3, 1.5}, 20, {}},
        {"fractional integer", {2.4, 3, 1.5}, 20, {2, 3, 1.5}},
        {"nearly integral", {2.000001, 3, 1.5}, 20, {}},
        {"beyond a bound", {25, 3, 1.5}, 4, {20, 3, 1.5}},
        {"continuous beyond its bound", {2, 3, 5.5}, 20, {2, 3, 5}},
        {"undefined value", {2, 3, 1e101}, 20, {2, 3, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build_mip(sum_row_mip({20, 20, 5}, "IIC", 30));
        ASSERT_EQ(solution_pool_create_for_search(search()), 0);
        HandNode node(model->env, search(), 1.0, false);
        const std::vector<double> given = c.point;
        ASSERT_EQ(repair_and_submit_point(model, search(), node.get(), given.data(), c.source,
                                          &work),
                  0);
        EXPECT_EQ(given, c.point) << "the caller's point is left alone";
        if (c.submitted.empty()) {
            EXPECT_EQ(pooled(), 0);
            continue;
        }
        ASSERT_EQ(pooled(), 1);
        EXPECT_EQ(best()->source, c.source | SOL_SRC_AROUND_SOLUTION);
        std::vector<double> x(3, -1.0);
        int found = 0;
        solution_pool_get_x(search()->parts.solution_pool, 3, 0, x.data(), &found);
        ASSERT_EQ(found, 1);
        EXPECT_EQ(x, c.submitted);
        EXPECT_TRUE(test_point_fits(mip, x));
        EXPECT_DOUBLE_EQ(search()->parts.solution_pool->entries[0].obj,
                         test_mip_objective(mip, c.submitted));
    }
}

// A point from source 20 is submitted as 8212.
TEST_F(PointRepairTest, SourceTwentyBecomes8212) {
    build_mip(sum_row_mip({20, 20, 5}, "IIC", 30));
    ASSERT_EQ(solution_pool_create_for_search(search()), 0);
    HandNode node(model->env, search(), 1.0, false);
    const std::vector<double> point = {1.6, 0, 0};
    ASSERT_EQ(repair_and_submit_point(model, search(), node.get(), point.data(), 20, &work), 0);
    ASSERT_EQ(pooled(), 1);
    EXPECT_EQ(best()->source, 8212);
}

// Neither a fractional integer column nor a violated quadratic
// constraint is the repair's business: nothing is collected, the result
// is 1e101 and the point stays as it was.
TEST_F(PointRepairTest, IntegralityAndQuadraticViolationsAreNotRepaired) {
    for (int quadratic = 0; quadratic < 2; quadratic++) {
        SCOPED_TRACE(quadratic ? "quadratic row" : "fractional column");
        build_mip(sum_row_mip({20, 20, 5}, "IIC", 30));
        std::vector<double> point = {2.5, 3, 1};
        if (quadratic) {
            const int qi[1] = {0};
            const double qv[1] = {1.0};
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, qi, qi, qv, '<', 1.0, nullptr),
                      0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
            point = {2, 3, 1};  // x0^2 = 4 > 1
        }
        std::vector<double> lower(3, -7.0), upper(3, -7.0);
        PointRepairViolations found;
        found.rows = 9;
        ASSERT_EQ(point_repair_box(search(), point.data(), lower.data(), upper.data(), &found,
                                   &work),
                  0);
        EXPECT_EQ(found.rows, 0);
        EXPECT_EQ(found.sos, 0);
        EXPECT_EQ(found.bilinear, 0);
        EXPECT_EQ(lower, point);
        EXPECT_EQ(upper, point);
        const std::vector<double> before = point;
        double result = 0.0;
        ASSERT_EQ(repair_point_by_submip(search(), point.data(), 6.0, &result, &work), 0);
        EXPECT_EQ(result, 1e101);
        EXPECT_EQ(point, before);
    }
}

// Violated rows give back the bounds that let their violation shrink: an
// equality row both, a '<' row the lower bound of a positive and the
// upper bound of a negative coefficient, a '>' row the other way round;
// columns of satisfied rows keep exactly their values.
TEST_F(PointRepairTest, ViolatedRowsReleaseTheHelpfulBounds) {
    TestMip m;
    m.obj = {1, 1, 1, 1, 1, 1, 1, 1};
    m.lb = {0, 0, 0, 0, 0, 0, 0, -2};
    m.ub = {4, 4, 4, 4, 4, 4, 4, 6};
    m.types = {'I', 'I', 'I', 'C', 'C', 'C', 'I', 'C'};
    m.rows = {{{0, 1, 6}, {1, 1, -1}, '<', 2},    // 2 + 2 - 1 > 2
              {{2, 3}, {1, -1}, '=', 1},          // 3 - 1 != 1
              {{4, 5}, {1, 1}, '<', 10},          // satisfied
              {{6, 7}, {2, -1}, '>', 5}};         // 2 - 1 < 5
    build_mip(m);
    const std::vector<double> point = {2, 2, 3, 1, 1.5, 2.5, 1, 1};
    std::vector<double> lower(8), upper(8);
    PointRepairViolations found;
    ASSERT_EQ(point_repair_box(search(), point.data(), lower.data(), upper.data(), &found, &work),
              0);
    EXPECT_EQ(found.rows, 3);
    EXPECT_EQ(found.sos, 0);
    // x0, x1: lower released; x6: in the '<' row with -1 (upper) and in the
    // '>' row with +2 (upper): lower stays; x7: '>' row with -1: lower.
    EXPECT_EQ(lower, (std::vector<double>{0, 0, 0, 0, 1.5, 2.5, 1, -2}));
    EXPECT_EQ(upper, (std::vector<double>{2, 2, 4, 4, 1.5, 2.5, 4, 1}));
}

// A violated SOS gives its nonzero members back the domain bound beyond
// zero, so that they may reach zero; members at zero stay fixed there, and
// so do members of satisfied SOS.
TEST_F(PointRepairTest, ViolatedSosMembersGetTheirBoundBeyondZero) {
    TestMip m;
    m.obj = {1, 1, 1, 1, 1};
    m.lb = {-3, 0, 0, 0, 0};
    m.ub = {3, 3, 3, 3, 3};
    m.types = {'C', 'C', 'C', 'C', 'C'};
    m.rows = {{{0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 20}};
    build_mip(m);
    const int types[2] = {1, 1};
    const int beg[2] = {0, 3};
    const int ind[5] = {0, 1, 2, 3, 4};
    const double weight[5] = {1, 2, 3, 1, 2};
    ASSERT_EQ(KSMaddsos(model, 2, 5, types, beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    struct Case {
        const char *name;
        std::vector<double> point;
        int violated;
        std::vector<double> lower, upper;
    };
    const std::vector<Case> cases = {
        {"two positive members", {2, 1.5, 0, 0, 1}, 1, {-3, 0, 0, 0, 1}, {2, 1.5, 0, 0, 1}},
        {"a negative member", {-2, 1.5, 0, 0, 1}, 1, {-2, 0, 0, 0, 1}, {3, 1.5, 0, 0, 1}},
        {"second set violated", {0, 0, 1, 2, 1}, 1, {0, 0, 1, 0, 0}, {0, 0, 1, 2, 1}},
        {"both satisfied", {0, 0, 1, 2, 0}, 0, {0, 0, 1, 2, 0}, {0, 0, 1, 2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> lower(5), upper(5);
        PointRepairViolations found;
        ASSERT_EQ(point_repair_box(search(), c.point.data(), lower.data(), upper.data(), &found,
                                   &work),
                  0);
        EXPECT_EQ(found.sos, c.violated);
        EXPECT_EQ(found.rows, 0);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    }
}

// A point without a value for every column collects nothing: no column
// can be kept at its value.
TEST_F(PointRepairTest, UndefinedValuesCollectNothing) {
    build_mip(sum_row_mip({20, 20, 5}, "IIC", 30));
    const std::vector<double> point = {20, 20, 1e101};
    std::vector<double> lower(3), upper(3);
    PointRepairViolations found;
    ASSERT_EQ(point_repair_box(search(), point.data(), lower.data(), upper.data(), &found, &work),
              0);
    EXPECT_EQ(found.rows + found.sos + found.bilinear, 0);
    double result = 0.0;
    std::vector<double> copy = point;
    ASSERT_EQ(repair_point_by_submip(search(), copy.data(), 0.0, &result, &work), 0);
    EXPECT_EQ(result, 1e101);
    EXPECT_EQ(copy, point);
}

}  // namespace

namespace {

// min x0 + 2 x1 + x2 over integers in [0, 20] with x0 + x1 >= 7 and
// x2 >= 1.  The points violate the first row only: the sub-MIP over x0
// and x1 (each free to rise from its value) finds the cheapest repair,
// and x2, in no violated row, keeps exactly its value.
TEST_F(PointRepairTest, SubMipRepairsTheViolatedRowsOnly) {
    struct Case {
        std::vector<double> point;
        std::vector<double> repaired;
    };
    const std::vector<Case> cases = {{{2, 1, 4}, {6, 1, 4}}, {{0, 3, 1}, {4, 3, 1}}};
    for (const Case &c : cases) {
        TestMip m;
        m.obj = {1, 2, 1};
        m.lb = {0, 0, 0};
        m.ub = {20, 20, 20};
        m.types = {'I', 'I', 'I'};
        m.rows = {{{0, 1}, {1, 1}, '>', 7}, {{2}, {1}, '>', 1}};
        build_mip(m);
        std::vector<double> point = c.point;
        double result = 0.0;
        ASSERT_EQ(repair_point_by_submip(search(), point.data(), 0.0, &result, &work), 0);
        EXPECT_EQ(point, c.repaired);
        EXPECT_TRUE(test_point_fits(m, point));
        EXPECT_DOUBLE_EQ(result, c.repaired[0] + 2 * c.repaired[1] + c.repaired[2]);
    }
}

}  // namespace

namespace {

class PointRepairMemory : public StartedCountedEnvTest {};

// Every allocation failure of the repair, its sub-model included, returns
// 10001 with the point unchanged, unless the sub-model's solve recovers
// from it (then the repair goes on to its result); every block comes back
// either way.
TEST_F(PointRepairMemory, AllocationFailuresLeaveThePointUnchanged) {
    HeuristicModel m;
    for (int j = 0; j < 3; j++) m.add_column('I', 0, 20, j == 1 ? 2.0 : 1.0);
    m.add_row({0, 1}, {1, 1}, '>', 7);
    m.add_row({2}, {1}, '>', 1);
    int errors = 0;
    bool finished = false;
    for (int k = 0; k < 3000 && !finished; k++) {
        SCOPED_TRACE(k);
        const int before = blocks.live;
        int rc = -1;
        std::vector<double> point = {2, 1, 4};
        double result = 0.0;
        {
            StrategySearch s(env, m);
            ASSERT_NE(s.get(), nullptr);
            blocks.fail_once = true;
            blocks.fail_after = k;
            rc = repair_point_by_submip(s.get(), point.data(), 0.0, &result, s.work());
            finished = blocks.fail_after != -1;
            blocks.fail_after = -1;
            blocks.fail_once = false;
        }
        EXPECT_EQ(blocks.live, before);
        if (rc == 10001) {
            errors++;
            EXPECT_EQ(point, (std::vector<double>{2, 1, 4}));
            EXPECT_EQ(result, 1e101);
        } else {
            EXPECT_EQ(rc, 0);
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(errors, 0);
}

}  // namespace
