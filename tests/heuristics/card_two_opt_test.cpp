// Cardinality two-opt improvement: swaps in rows whose coefficients share
// one absolute value, with other rows repaired through their owner
// columns; the wrapper's gates around the incumbent.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../mip/counted_env.h"
#include "../mip/mip_run_figures.h"
#include "../mip/mip_test_models.h"
#include "heuristic_fixture.h"
#include "heuristics/card_two_opt.h"
#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Binaries x0, x1, x2 with the given costs in two identical rows
// x0 + x1 + x2 <= 1 (no owner columns).
HeuristicModel twin_rows(double c0, double c1, double c2) {
    HeuristicModel m;
    m.add_column('B', 0, 1, c0);
    m.add_column('B', 0, 1, c1);
    m.add_column('B', 0, 1, c2);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 1);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 1);
    return m;
}

// Binaries x0, x1, x2 of costs 5, 3, 4 in the equality x0 + x1 + x2 = 1,
// and the row 4 x0 + x1 + 2 x2 - s = 0 whose owner s (cost 1, in
// [s_lower, 10]) takes up the activity.
HeuristicModel owned_rows(double s_lower) {
    HeuristicModel m;
    m.add_column('B', 0, 1, 5);
    m.add_column('B', 0, 1, 3);
    m.add_column('B', 0, 1, 4);
    m.add_column('C', s_lower, 10, 1);
    m.add_row({0, 1, 2}, {1, 1, 1}, '=', 1);
    m.add_row({0, 1, 2, 3}, {4, 1, 2, -1}, '=', 0);
    return m;
}

class CardTwoOptTest : public QuietEnvTest {};

// The kernel on hand-made points: each result is feasible in the model
// as built, its objective is the one returned and never above the start.
TEST_F(CardTwoOptTest, SwapsLowerTheObjectiveAndKeepThePointFeasible) {
    struct Case {
        const char *name;
        HeuristicModel model;
        std::vector<double> x;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"swap to the cheaper column", twin_rows(5, 3, 4), {1, 0, 0}, {0, 1, 0}},
        {"no swap gains", twin_rows(3, 3, 3), {1, 0, 0}, {1, 0, 0}},
        {"above the domain bound", twin_rows(5, 3, 4), {1 + 2e-6, 0, 0}, {1 + 2e-6, 0, 0}},
        {"owner absorbs the change", owned_rows(0), {1, 0, 0, 4}, {0, 1, 0, 1}},
        {"owner at its bound", owned_rows(4), {1, 0, 0, 4}, {1, 0, 0, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StrategySearch s(env, c.model);
        ASSERT_NE(s.get(), nullptr);
        std::vector<double> x = c.x;
        double objective = c.model.linear_objective(x);
        const double start = objective;
        ASSERT_EQ(card_two_opt(s.get(), nullptr, &objective, x.data(), 1e100, 0, s.work()), 0);
        EXPECT_EQ(x, c.expected);
        EXPECT_NEAR(objective, c.model.linear_objective(x), 1e-9);
        EXPECT_LE(objective, start);
        if (c.x == c.expected) {
            EXPECT_EQ(objective, start);
        } else {
            EXPECT_TRUE(c.model.linear_point_fits(x));
        }
    }
}

// The wrapper improves the incumbent once and submits the better point;
// a second call with the same pool best does nothing, and with the
// parameter at 0 it returns at once.
TEST_F(CardTwoOptTest, WrapperRunsOncePerPoolBest) {
    const HeuristicModel m = twin_rows(5, 3, 4);
    for (int setting : {0, 2}) {
        SCOPED_TRACE(setting);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        s.get()->header.env->pv.KEST_PAR_CARDTWOOPT = setting;
        ASSERT_TRUE(s.incumbent({1, 0, 0}, 5.0));
        MipWorker *worker = &s.get()->header.workers[0];
        HeuristicNode node(s);
        std::vector<Timer> timers(MIP_HEURISTIC_TIMERS);
        for (Timer &t : timers) timer_init(&t, 0);
        double best = 0.0;
        ASSERT_EQ(run_card_two_opt_heuristic(node.get(), worker, timers.data(), nullptr, 1e100,
                                             &best, s.work()),
                  0);
        EXPECT_EQ(best, setting == 0 ? 1e100 : 3.0);
        EXPECT_EQ(mip_pool_best_obj(s.get()), setting == 0 ? 5.0 : 3.0);
        if (setting == 0) continue;
        // The pool's best is what the heuristic saw last: no second run.
        worker->heuristics.two_opt_best = mip_pool_best_obj(s.get());
        const double work_before = s.work()->work;
        ASSERT_EQ(run_card_two_opt_heuristic(node.get(), worker, timers.data(), nullptr, 1e100,
                                             &best, s.work()),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(s.work()->work, work_before);
    }
}

// A generalised assignment model: jobs to agents, each job once (an
// equality row of unit coefficients), agents' capacities in rows of
// different weights.  Column i * agents + a assigns job i to agent a.
TestMip generated_assignment(int jobs, int agents, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    TestMip m;
    std::vector<TestRow> capacity(agents);
    std::vector<double> load(agents, 0.0);
    for (int i = 0; i < jobs; i++) {
        TestRow once{{}, {}, '=', 1.0};
        for (int a = 0; a < agents; a++) {
            const int col = i * agents + a;
            m.obj.push_back(1.0 + next(20));
            m.lb.push_back(0);
            m.ub.push_back(1);
            m.types.push_back('B');
            once.ind.push_back(col);
            once.val.push_back(1.0);
            const double w = 1.0 + next(10);
            capacity[a].ind.push_back(col);
            capacity[a].val.push_back(w);
            load[a] += w;
        }
        m.rows.push_back(once);
    }
    for (int a = 0; a < agents; a++) {
        capacity[a].sense = '<';
        capacity[a].rhs = std::floor(0.4 * load[a]);
        m.rows.push_back(capacity[a]);
    }
    return m;
}

// Whole solves with the two-opt improvement off and at its unlimited
// setting give the same optimum, a feasible point and the bound below it;
// two runs with it on repeat their figures.
TEST_F(CardTwoOptTest, SolvesKeepTheOptimumWithTheImprovementOn) {
    for (uint32_t seed : {5u, 17u, 23u}) {
        SCOPED_TRACE(seed);
        TestMip m = generated_assignment(30, 5, seed);
        MipRunFigures off, on, again;
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_CARDTWOOPT", 0), 0);
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &off));
        ASSERT_EQ(off.status, KSM_OPTIMAL);
        m.expected = off.obj_val;
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_CARDTWOOPT", 2), 0);
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &on));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, on));
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &again));
        expect_same_run(on, again);
    }
}

class CardTwoOptMemory : public StartedCountedEnvTest {};

// Every allocation failure of the kernel returns 10001 and gives every
// block back.
TEST_F(CardTwoOptMemory, AllocationFailuresAreClean) {
    const HeuristicModel m = owned_rows(0);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    auto live = [&] { return blocks.live; };
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        std::vector<double> x = {1, 0, 0, 4};
        double objective = 9.0;
        return card_two_opt(s.get(), nullptr, &objective, x.data(), 1e100, 0, s.work());
    });
}

}  // namespace
