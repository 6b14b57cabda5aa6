// The root-bound sub-MIP heuristic on a small knapsack: the conditional
// objective bounds narrow the sub-model, a solution at the root bound is
// offered, and the gates (root node only, some bound above the node's,
// no second try after an infeasible sub-model at the same root bound).
#include <gtest/gtest.h>

#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/root_bound_submip.h"
#include "kestrum_c.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// min -5 x0 - 4 x1 - 3 x2 over binaries with 2 x0 + 3 x1 + x2 <= 4: the
// optimum -8 takes x0 and x2.
HeuristicModel small_knapsack() {
    HeuristicModel m;
    m.add_column('B', 0, 1, -5);
    m.add_column('B', 0, 1, -4);
    m.add_column('B', 0, 1, -3);
    m.add_row({0, 1, 2}, {2, 3, 1}, '<', 4);
    return m;
}

struct ConditionalBound {
    int column;
    char sense;
    double value;
};

class RootBoundSubmipTest : public QuietEnvTest {
  protected:
    // Makes node the search's root node at bound l with the conditional
    // bounds given, each holding below objective l + 0.5, and no other:
    // those the search recorded at its creation are cleared.
    static void prepare(StrategySearch &s, HeuristicNode &node, double l,
                        const std::vector<ConditionalBound> &bounds) {
        MipSearch *search = s.get();
        search->root.root_node = node.get();
        search->root.root_bound = l;
        node.record()->lower_bound = l;
        ImplicationStore *store = search->parts.implications->store;
        for (int32_t e = 0; e < store->ncols + store->nrows; e++) store->cond_bound[e] = -1e100;
        for (const ConditionalBound &b : bounds) {
            store->cond_bound[b.column] = l + 0.5;
            store->cond_sense[b.column] = b.sense;
            store->cond_value[b.column] = b.value;
        }
    }
};

// With x1 bounded to 0 below the root bound the sub-model finds x0 = x2 = 1
// at -8, which goes into the pool.
TEST_F(RootBoundSubmipTest, FindsTheSolutionAtTheRootBound) {
    StrategySearch s(env, small_knapsack());
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s);
    prepare(s, node, -8.0, {{1, '<', 0.0}});
    double result = 0.0;
    ASSERT_EQ(run_root_bound_submip_heuristic(node.get(), nullptr, 1e9, &result, s.work()), 0);
    EXPECT_DOUBLE_EQ(result, -8.0);
    ASSERT_EQ(mip_solution_count(s.get()), 1);
    EXPECT_DOUBLE_EQ(mip_pool_best_obj(s.get()), -8.0);
    const double *x = mip_incumbent_x(s.get());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{1, 0, 1}));
}

// Nothing runs away from the root node, without a conditional bound above
// the node's bound, or with the node's bound away from the root bound.
TEST_F(RootBoundSubmipTest, GatesKeepItFromRunning) {
    struct Case {
        const char *name;
        bool root_node;
        std::vector<ConditionalBound> bounds;
        double root_bound;
    };
    const std::vector<Case> cases = {
        {"not the root node", false, {{1, '<', 0.0}}, -8.0},
        {"no conditional bound", true, {}, -8.0},
        {"node bound below the root bound", true, {{1, '<', 0.0}}, -7.9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StrategySearch s(env, small_knapsack());
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s);
        prepare(s, node, -8.0, c.bounds);
        s.get()->root.root_bound = c.root_bound;
        if (!c.root_node) s.get()->root.root_node = nullptr;
        double result = 0.0;
        ASSERT_EQ(run_root_bound_submip_heuristic(node.get(), nullptr, 1e9, &result, s.work()),
                  0);
        EXPECT_EQ(result, 1e100);
        EXPECT_EQ(mip_solution_count(s.get()), 0);
    }
}

// Bounds that leave no solution make the sub-model infeasible: the root
// bound is recorded, and a second call at the same root bound does no
// work at all.
TEST_F(RootBoundSubmipTest, InfeasibleSubModelIsNotTriedTwice) {
    StrategySearch s(env, small_knapsack());
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s);
    prepare(s, node, -8.0, {{0, '>', 1.0}, {1, '>', 1.0}});
    double result = 0.0;
    ASSERT_EQ(run_root_bound_submip_heuristic(node.get(), nullptr, 1e9, &result, s.work()), 0);
    EXPECT_EQ(result, 1e100);
    EXPECT_EQ(s.get()->root.root_bound_submip_infeasible, -8.0);
    const double before = s.work()->work;
    ASSERT_EQ(run_root_bound_submip_heuristic(node.get(), nullptr, 1e9, &result, s.work()), 0);
    EXPECT_EQ(s.work()->work, before);
    EXPECT_EQ(mip_solution_count(s.get()), 0);
}

class RootBoundSubmipMemory : public StartedCountedEnvTest {};

// Every allocation failure of a run, its sub-model included, returns
// 10001 with nothing pooled, unless the sub-model's solve recovers from it
// (then the run goes on to its solution); every block comes back either
// way.  Each run starts from a fresh search, made while no allocation
// fails.
TEST_F(RootBoundSubmipMemory, AllocationFailuresAreClean) {
    int errors = 0;
    bool finished = false;
    for (int k = 0; k < 3000 && !finished; k++) {
        SCOPED_TRACE(k);
        const int before = blocks.live;
        int rc = -1, pooled = -1;
        {
            StrategySearch s(env, small_knapsack());
            ASSERT_NE(s.get(), nullptr);
            HeuristicNode node(s);
            MipSearch *search = s.get();
            search->root.root_node = node.get();
            search->root.root_bound = -8.0;
            node.record()->lower_bound = -8.0;
            ImplicationStore *store = search->parts.implications->store;
            store->cond_bound[1] = -7.5;
            store->cond_sense[1] = '<';
            store->cond_value[1] = 0.0;
            double result = 0.0;
            blocks.fail_once = true;
            blocks.fail_after = k;
            rc = run_root_bound_submip_heuristic(node.get(), nullptr, 1e9, &result, s.work());
            finished = blocks.fail_after != -1;
            blocks.fail_after = -1;
            blocks.fail_once = false;
            pooled = mip_solution_count(search);
        }
        EXPECT_EQ(blocks.live, before);
        if (rc == 10001) {
            errors++;
            EXPECT_EQ(pooled, 0);
        } else {
            EXPECT_EQ(rc, 0);
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(errors, 0);
}

}  // namespace
