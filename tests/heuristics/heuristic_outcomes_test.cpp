// The outcome recorders of the large-neighbourhood strategies and the
// adaptation of the RINS fixing fraction, the improvement factor and the
// RINS work budgets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "heuristic_fixture.h"
#include "heuristics/heuristic_outcomes.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"

namespace {

constexpr double NONE = 1e100;  // objective of a run without a solution

TEST(RinsOutcome, NodeLimitStepsUpAndQuickSettledRunsStepDown) {
    // Two quick infeasible runs, then three runs stopped at the node limit.
    int32_t adjust = 0;
    const int32_t expected[] = {-1, -1, 0, 1, 1};
    const int32_t statuses[] = {KSM_INFEASIBLE, KSM_INFEASIBLE, KSM_NODE_LIMIT, KSM_NODE_LIMIT,
                                KSM_NODE_LIMIT};
    for (int i = 0; i < 5; i++) {
        record_rins_outcome(&adjust, statuses[i], i < 2 ? 1.0 : 500.0, NONE);
        EXPECT_EQ(adjust, expected[i]) << "after run " << i;
    }
}

TEST(RinsOutcome, RecordsOnlyFailuresThatSayMuch) {
    struct Case {
        int32_t start;
        int32_t status;
        double nodes;
        double objective;
        int32_t expected;
    };
    const Case cases[] = {
        {-3, KSM_NODE_LIMIT, 100.0, NONE, -2},  // up by one from a negative value
        {0, KSM_NODE_LIMIT, 100.0, NONE, 1},    // to 1 from any non-negative value
        {4, KSM_NODE_LIMIT, 100.0, NONE, 1},
        {3, KSM_INFEASIBLE, 1.0, NONE, 2},      // down by one from a positive value
        {0, KSM_OPTIMAL, 0.0, NONE, -1},        // to -1 from any non-positive value
        {-4, KSM_INF_OR_UNBD, 1.0, NONE, -1},
        {0, KSM_CUTOFF, -1.0, NONE, -1},
        {2, KSM_INFEASIBLE, 2.0, NONE, 2},      // more than one node: nothing
        {2, KSM_UNBOUNDED, 1.0, NONE, 2},       // other statuses: nothing
        {2, KSM_TIME_LIMIT, 100.0, NONE, 2},
        {2, KSM_WORK_LIMIT, 1.0, NONE, 2},
        {-2, KSM_NODE_LIMIT, 100.0, 5.0, -2},   // a solution found: nothing
        {2, KSM_INFEASIBLE, 1.0, 1e99, 2},
        {2, KSM_LOADED, 1.0, NONE, 2},          // no sub-MIP solved: nothing
        {-2, KSM_LOADED, 100.0, NONE, -2},
    };
    for (const Case &c : cases) {
        int32_t adjust = c.start;
        record_rins_outcome(&adjust, c.status, c.nodes, c.objective);
        EXPECT_EQ(adjust, c.expected) << "start " << c.start << " status " << c.status
                                      << " nodes " << c.nodes << " objective " << c.objective;
    }
    record_rins_outcome(nullptr, KSM_NODE_LIMIT, 100.0, NONE);  // no counter: no crash
}

TEST(ImprovementOutcome, EveryResultAddsTheLogarithmOfItsFactor) {
    struct Case {
        int32_t status;
        double nodes;
        double objective;
        double factor;
    };
    const Case cases[] = {
        {KSM_OPTIMAL, 1.0, 3.0, 0.95},      // solution found at the root
        {KSM_OPTIMAL, 0.0, 3.0, 0.95},
        {KSM_OPTIMAL, 40.0, 3.0, 1.0},
        {KSM_CUTOFF, 40.0, 3.0, 1.0},
        {KSM_NODE_LIMIT, 40.0, 3.0, 0.98},
        {KSM_TIME_LIMIT, 40.0, 3.0, 1.02},
        {KSM_WORK_LIMIT, 40.0, 3.0, 1.02},
        {KSM_INFEASIBLE, 40.0, 3.0, 1.0},   // any other status with a solution
        {KSM_NODE_LIMIT, 40.0, NONE, 0.95},
        {KSM_NODE_LIMIT, 1.0, NONE, 0.95},
        {KSM_WORK_LIMIT, 40.0, NONE, 1.2},  // stopped at its work limit without a solution
        {KSM_TIME_LIMIT, 1.0, NONE, 1.2},
        {0, -1.0, NONE, 0.95},              // no sub-MIP: settled at once
        {KSM_OPTIMAL, 1.0, NONE, 0.95},
        {KSM_INFEASIBLE, 0.0, NONE, 0.95},
        {KSM_INF_OR_UNBD, 1.0, NONE, 0.95},
        {KSM_CUTOFF, 1.0, NONE, 0.95},
        {KSM_UNBOUNDED, 1.0, NONE, 1.02},
        {KSM_INFEASIBLE, 7.0, NONE, 1.02},  // otherwise
        {KSM_UNBOUNDED, 7.0, NONE, 1.02},
    };
    for (const Case &c : cases) {
        int32_t runs = 2;
        double sum = 0.5;
        record_improvement_outcome(&runs, &sum, c.status, c.nodes, c.objective);
        EXPECT_EQ(runs, 3) << "status " << c.status << " nodes " << c.nodes;
        EXPECT_NEAR(sum - 0.5, std::log(c.factor), 1e-15)
            << "status " << c.status << " nodes " << c.nodes << " objective " << c.objective;
    }
    int32_t runs = 1;
    double sum = 0.25;
    record_improvement_outcome(&runs, &sum, KSM_LOADED, 0.0, 3.0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(sum, 0.25);
}

class AdaptFrequency : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        builder = std::make_unique<SearchBuilder>(env);
        search = builder->get();
        ASSERT_NE(search, nullptr);
        search->heuristics.heuristic_frequency[0] = 0.5;
        search->heuristics.heuristic_frequency[1] = 0.5;
    }
    void TearDown() override {
        builder.reset();
        QuietEnvTest::TearDown();
    }
    double &fraction() { return search->heuristics.heuristic_frequency[0]; }
    double &factor() { return search->heuristics.heuristic_frequency[1]; }

    std::unique_ptr<SearchBuilder> builder;
    MipSearch *search = nullptr;
};

TEST_F(AdaptFrequency, AdjustMovesTheFractionWithinItsRange) {
    struct Case {
        double start;
        int32_t adjust;
        double expected;
    };
    const Case cases[] = {
        {0.98, 5, 0.99}, {0.12, -5, 0.1}, {0.5, 1, 0.51}, {0.5, -3, 0.47},
        {0.5, 0, 0.5},   {0.99, 1, 0.99}, {0.1, -1, 0.1},
    };
    for (const Case &c : cases) {
        fraction() = c.start;
        factor() = 0.5;
        adapt_heuristic_frequency(search, c.adjust, 0, 0.0);
        EXPECT_NEAR(fraction(), c.expected, 1e-12) << c.start << " " << c.adjust;
        EXPECT_EQ(factor(), 0.5);
    }
}

TEST_F(AdaptFrequency, RecordedSequenceRaisesTheFractionByOneStep) {
    int32_t adjust = 0;
    record_rins_outcome(&adjust, KSM_INFEASIBLE, 1.0, NONE);
    record_rins_outcome(&adjust, KSM_INFEASIBLE, 0.0, NONE);
    for (int i = 0; i < 3; i++) record_rins_outcome(&adjust, KSM_NODE_LIMIT, 200.0, NONE);
    adapt_heuristic_frequency(search, adjust, 0, 0.0);
    EXPECT_NEAR(fraction(), 0.51, 1e-12);
}

TEST_F(AdaptFrequency, ImprovementFactorFollowsTheMeanLogarithm) {
    struct Case {
        double start;
        int32_t runs;
        double log_sum;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.5, 0, 7.0, 0.5},             // no runs: unchanged whatever the sum
        {0.5, 0, -7.0, 0.5},
        {0.5, 0, nan, 0.5},
        {0.5, 2, 2 * std::log(1.2), 0.6},
        {0.5, 4, 4 * std::log(0.95), 0.475},
        {0.9, 1, std::log(1.2), 0.99},  // capped
        {0.02, 1, std::log(0.1), 0.01},  // floored
        {0.5, 1, nan, 0.99},            // not a number: the cap
        {0.5, 1, 1e300, 0.99},
    };
    for (const Case &c : cases) {
        factor() = c.start;
        fraction() = 0.5;
        adapt_heuristic_frequency(search, 0, c.runs, c.log_sum);
        EXPECT_NEAR(factor(), c.expected, 1e-12) << c.start << " " << c.runs << " " << c.log_sum;
        EXPECT_EQ(fraction(), 0.5);
    }
}

TEST_F(AdaptFrequency, NonlinearModelsKeepBothAboveTheFloor) {
    HeuristicModel m;
    m.add_columns(3, 'I', 0.0, 4.0);
    m.quadratic.push_back({{0}, {1.0}, {1}, {2}, {1.0}, '<', 6.0});
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    MipSearch *q = s.get();
    q->heuristics.heuristic_frequency[0] = 0.85;
    q->heuristics.heuristic_frequency[1] = 0.82;
    adapt_heuristic_frequency(q, -10, 1, std::log(0.5));
    EXPECT_EQ(q->heuristics.heuristic_frequency[0], 0.8);
    EXPECT_EQ(q->heuristics.heuristic_frequency[1], 0.8);
    q->heuristics.heuristic_frequency[0] = 0.3;  // a value from before
    q->heuristics.heuristic_frequency[1] = 0.95;
    adapt_heuristic_frequency(q, 0, 0, 0.0);
    EXPECT_EQ(q->heuristics.heuristic_frequency[0], 0.8);
    EXPECT_EQ(q->heuristics.heuristic_frequency[1], 0.95);

    // A linear model keeps the values below the floor.
    fraction() = 0.3;
    factor() = 0.2;
    adapt_heuristic_frequency(search, -1, 1, 0.0);
    EXPECT_NEAR(fraction(), 0.29, 1e-12);
    EXPECT_NEAR(factor(), 0.2, 1e-12);
}

class RinsBudgets : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        HeuristicModel m;
        m.add_columns(4, 'B', 0.0, 1.0);
        m.add_row({0, 1, 2, 3}, {1, 1, 1, 1}, '<', 2.0);
        s = std::make_unique<StrategySearch>(env, m);
        search = s->get();
        ASSERT_NE(search, nullptr);
        search->timing.timer_total = 1000.0;
        search->settings.heuristic.heuristics = 0.5;
    }
    void TearDown() override {
        s.reset();
        QuietEnvTest::TearDown();
    }
    double *budgets() { return search->heuristics.rins_budgets; }

    std::unique_ptr<StrategySearch> s;
    MipSearch *search = nullptr;
};

TEST_F(RinsBudgets, FirstBudgetWaitsForNodesSinceTheBestSolution) {
    ASSERT_EQ(search->header.env->pv.RINS, -1);
    // Without a solution the best solution's node counts as 1e100.
    search->nodes.explored_nodes = 1e6;
    adapt_heuristic_frequency(search, 0, 0, 0.0);
    EXPECT_EQ(budgets()[0], 0.0);

    search->nodes.explored_nodes = 100.0;
    ASSERT_TRUE(s->incumbent({1, 1, 0, 0}, -2.0));
    const double found = mip_best_solution_node(search);
    ASSERT_GE(found, 0.0);
    search->nodes.explored_nodes = found + 12357.0;
    adapt_heuristic_frequency(search, 0, 0, 0.0);
    EXPECT_EQ(budgets()[0], 0.0);
    search->nodes.explored_nodes = found + 12358.0;
    adapt_heuristic_frequency(search, 0, 0, 0.0);
    EXPECT_NEAR(budgets()[0], 0.1 * 0.5 * 1000.0, 1e-9);
    EXPECT_EQ(budgets()[1], 0.0);

    // Once set it keeps its value while the rule does not hold.
    search->nodes.explored_nodes = found;
    search->timing.timer_total = 5000.0;
    adapt_heuristic_frequency(search, 0, 0, 0.0);
    EXPECT_NEAR(budgets()[0], 50.0, 1e-9);
}

TEST_F(RinsBudgets, RinsAskedForSetsTheFirstBudgetAtOnce) {
    // The search reads the parameters of the model it was made with.
    ASSERT_EQ(search->header.env, KSMgetenv(s->model()));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(s->model()), "RINS", 5), 0);
    adapt_heuristic_frequency(search, 0, 0, 0.0);
    EXPECT_NEAR(budgets()[0], 50.0, 1e-9);
    EXPECT_EQ(budgets()[1], 0.0);
}

TEST_F(RinsBudgets, FocusFourSetsBothBudgets) {
    // MIPFocus 4 is out of the parameter's public range; the rule is kept
    // for it all the same.
    Env *e = search->header.env;
    const int32_t focus = e->pv.MIPFocus;
    e->pv.MIPFocus = 4;
    adapt_heuristic_frequency(search, 0, 0, 0.0);
    e->pv.MIPFocus = focus;
    EXPECT_NEAR(budgets()[0], 0.8 * 0.5 * 1000.0, 1e-9);
    EXPECT_NEAR(budgets()[1], 0.1 * 0.5 * 1000.0, 1e-9);
}

}  // namespace
