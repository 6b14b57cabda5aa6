// The LP neighbourhood dive on a small knapsack whose LP point is known:
// which neighbourhoods it reaches from different incumbents, what it
// leaves alone, what it hands on in a deterministic phase, and that the
// search's model is the same afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "heuristic_search.h"
#include "heuristics/rins_dive.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "test_env.h"

namespace {

// min -(5 x0 + 4 x1 + 3 x2 + 2.5 x3) over binaries with
// 2 x0 + 2 x1 + 3 x2 + 3 x3 <= 5.  The LP point is (1, 1, 1/3, 0); the
// optimum -9 at (1, 1, 0, 0).
TestMip knapsack() {
    TestMip m = blank_mip({0, 0, 0, 0}, {1, 1, 1, 1}, {'B', 'B', 'B', 'B'});
    m.obj = {-5, -4, -3, -2.5};
    m.rows.push_back({{0, 1, 2, 3}, {2, 2, 3, 3}, '<', 5});
    return m;
}

// What the dive must leave as it was: the data of the search's model.
struct ModelSnapshot {
    std::vector<double> obj, lb, ub, rhs, coef;
    std::vector<char> sense, types;
};

ModelSnapshot snapshot(const MipSearch *search) {
    const ModelData *d = search->header.model->data;
    ModelSnapshot s;
    s.obj.assign(d->lin.obj, d->lin.obj + d->num_vars);
    s.lb.assign(d->lin.lb, d->lin.lb + d->num_vars);
    s.ub.assign(d->lin.ub, d->lin.ub + d->num_vars);
    s.types.assign(d->lin.vtype, d->lin.vtype + d->num_vars);
    s.rhs.assign(d->lin.rhs, d->lin.rhs + d->num_constrs);
    s.sense.assign(d->lin.sense, d->lin.sense + d->num_constrs);
    s.coef.assign(d->matrix.coef, d->matrix.coef + d->num_nzs);
    return s;
}

void expect_same(const ModelSnapshot &a, const ModelSnapshot &b) {
    EXPECT_EQ(a.obj, b.obj);
    EXPECT_EQ(a.lb, b.lb);
    EXPECT_EQ(a.ub, b.ub);
    EXPECT_EQ(a.types, b.types);
    EXPECT_EQ(a.rhs, b.rhs);
    EXPECT_EQ(a.sense, b.sense);
    EXPECT_EQ(a.coef, b.coef);
}

class RinsDive : public QuietEnvTest {};

// The incumbent decides the neighbourhood: the columns on which it agrees
// with the LP point are fixed there, then the least fractional column at
// its nearest integer, until the LP is integral.
TEST_F(RinsDive, TheNeighbourhoodFollowsTheAgreementWithTheIncumbent) {
    struct Case {
        const char *name;
        std::vector<double> incumbent;
        double expected;  // best objective the dive submits (1e100 none)
    };
    const Case cases[] = {
        // Agreement on x0 = 1 and x3 = 0; x2 goes to 0 as the least
        // fractional column; x1, where LP and incumbent differ, stays
        // free and the sub-MIP takes it to 1.
        {"agrees_on_two", {1, 0, 1, 0}, -9.0},
        // No agreement at all: x2, then x3, are fixed as least fractional
        // columns and the sub-MIP finds the optimum over x0 and x1.
        {"agrees_nowhere", {0, 0, 0, 1}, -9.0},
        // The incumbent is the LP point rounded: every column ends fixed
        // at the incumbent's values, a box with nothing new in it.
        {"agrees_everywhere", {1, 1, 0, 0}, 1e100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, knapsack());
        ASSERT_TRUE(s.ok());
        ASSERT_NO_FATAL_FAILURE(s.set_incumbent(c.incumbent));
        const ModelSnapshot before = snapshot(s.search());
        double best = 0.0;
        ASSERT_EQ(run_rins_dive(s.node(), nullptr, 1e12, &best, s.work()), 0);
        EXPECT_EQ(best, c.expected);
        expect_same(before, snapshot(s.search()));
        const double *x = mip_incumbent_x(s.search());
        ASSERT_NE(x, nullptr);
        if (c.expected < 1e100) {
            EXPECT_EQ(mip_incumbent_source(s.search()) & ~SOL_SRC_FLAG_MASK, SOL_SRC_RINS_DIVE);
            EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{1, 1, 0, 0}));
            EXPECT_TRUE(test_rows_hold(s.mip().rows, std::vector<double>(x, x + 4)));
        } else {
            EXPECT_EQ(std::vector<double>(x, x + 4), c.incumbent);
        }
    }
}

// Nothing runs under node method 6, or without a point to agree with.
TEST_F(RinsDive, NothingWithoutABasisMethodOrAReferencePoint) {
    {
        HeuristicSearch s(env, knapsack());
        ASSERT_TRUE(s.ok());
        ASSERT_NO_FATAL_FAILURE(s.set_incumbent({1, 0, 1, 0}));
        ASSERT_EQ(KSMsetintparam(s.search_env(), "NodeMethod", 6), 0);
        double best = 0.0;
        ASSERT_EQ(run_rins_dive(s.node(), nullptr, 1e12, &best, s.work()), 0);
        EXPECT_EQ(best, 1e100);
        const double *x = mip_incumbent_x(s.search());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{1, 0, 1, 0}));
    }
    {
        HeuristicSearch s(env, knapsack());
        ASSERT_TRUE(s.ok());
        double best = 0.0;
        ASSERT_EQ(run_rins_dive(s.node(), nullptr, 1e12, &best, s.work()), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
    }
}

// In a deterministic phase the sub-MIP's point is queued, and it is queued
// on the calling node (the dive's own node is gone when it returns), with
// the pool left as it was.
TEST_F(RinsDive, InAParallelPhaseThePointIsQueuedOnTheCallingNode) {
    HeuristicSearch s(env, knapsack());
    ASSERT_TRUE(s.ok());
    ASSERT_NO_FATAL_FAILURE(s.set_incumbent({1, 0, 1, 0}));
    s.search()->header.in_parallel_phase = 1;
    double best = 0.0;
    const int rc = run_rins_dive(s.node(), nullptr, 1e12, &best, s.work());
    s.search()->header.in_parallel_phase = 0;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(best, -9.0);
    EXPECT_NEAR(mip_pool_best_obj(s.search()), -8.0, 1e-9);
    NodeDeferredBuffer *buffer = s.record()->deferred;
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->sol_count, 1);
    const PoolEntry &entry = buffer->sols[0];
    EXPECT_EQ(entry.obj, -9.0);
    ASSERT_NE(entry.solution, nullptr);
    EXPECT_EQ(entry.solution->source, SOL_SRC_RINS_DIVE);
    ASSERT_NE(entry.solution->x, nullptr);
    EXPECT_EQ(std::vector<double>(entry.solution->x, entry.solution->x + 4),
              (std::vector<double>{1, 1, 0, 0}));
    node_deferred_buffer_free(s.search_env(), &s.record()->deferred);
}

// Out of memory at any allocation from some point on, a dive returns 0
// or 10001 and leaves nothing allocated behind; the allocations that fail
// inside its LP and sub-MIP solves may end those quietly.
class RinsDiveMemory : public StartedCountedEnvTest {};

TEST_F(RinsDiveMemory, AnyAllocationFailureLeavesNothingBehind) {
    HeuristicSearch s(env, knapsack());
    ASSERT_TRUE(s.ok());
    ASSERT_NO_FATAL_FAILURE(s.set_incumbent({1, 0, 1, 0}));
    // A first dive finds the optimum and makes what the search keeps
    // between calls; the dives after it find nothing new.
    double best = 0.0;
    ASSERT_EQ(run_rins_dive(s.node(), nullptr, 1e12, &best, s.work()), 0);
    ASSERT_EQ(best, -9.0);
    bool failed = false;
    int rc = -1;
    for (int k = 0; k < 20000 && rc != 0; k++) {
        const int before = blocks.live;
        blocks.fail_after = k;
        rc = run_rins_dive(s.node(), nullptr, 1e12, &best, s.work());
        blocks.fail_after = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << k << " " << rc;
        EXPECT_EQ(blocks.live, before) << k;
        if (rc != 0) failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, 0);
}

}  // namespace
