// The ordering driver's threaded batches: for 1, 2, 4 and 8 threads (and
// with the thread count capped by KEST_PAR_BARMAXORDERTHREADS or by the
// fill of the factor) the order kept is the one predicted by running the
// same orderings one by one with the documented random states and taking
// the first of the fewest operations in batch and index order, the work is
// that of the longest thread of each batch, and a second call gives the same
// order; orders of equal cost keep the first ordering's; nothing is leaked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/ordering_driver.h"
#include "factor_test_env.h"
#include "graph_builders.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "ordering_test_helpers.h"
#include "runtime/env.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "sanitizer_build.h"

namespace {

using namespace graph_test;
using namespace ordering_test;
using factor_test::HookedEnv;

struct Prediction {
    OneRun best;
    double work = 0.0;
};

// The first ordering and `batches` batches of `threads` orderings, run one
// by one: record i of batch b on Seed + (b threads + i) x step, from a copy
// of the counter at the batch's start; the counter then takes the largest
// work of the batch.
Prediction predict(HookedEnv &h, CholeskyFactor *f, int32_t n, uint64_t seed, uint64_t model_state,
                   int32_t threads, int32_t batches, double rate) {
    Prediction p;
    WorkCounter counter = counter_at_rate(rate);
    p.best = run_one(h.model(), nullptr, f, ORDERING_KIND_FIRST, model_state, -1, &counter, n);
    EXPECT_EQ(p.best.rc, 0);
    for (int32_t b = 0; b < batches; b++) {
        double most = counter.work;
        for (int32_t i = 0; i < threads; i++) {
            WorkCounter copy = counter;
            const uint64_t state = seed + (uint64_t(b) * uint64_t(threads) + uint64_t(i)) * STATE_STEP;
            const OneRun r = run_one(h.model(), nullptr, f, ORDERING_KIND_FULL, state, b, &copy, n);
            EXPECT_EQ(r.rc, 0);
            if (copy.work > most) most = copy.work;
            if (r.ops < p.best.ops) p.best = r;
        }
        counter.work = most;
    }
    p.work = counter.work;
    return p;
}

struct ThreadCase {
    const char *name;
    int32_t factor_threads;
    int32_t max_order_threads;  // KEST_PAR_BARMAXORDERTHREADS
    int32_t threads;            // orderings per batch expected
};

class OrderingDriverThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(OrderingDriverThreads, SameOrderAsTheOrderingsOneByOne) {
    const ThreadCase &tc = GetParam();
    HookedEnv h(tc.factor_threads);
    h.env()->pv.Seed = 11;
    h.env()->pv.BarOrder = 1;
    h.env()->pv.KEST_PAR_BARMAXORDERTHREADS = tc.max_order_threads;
    // At least 1000 nodes, so that the batches may use threads.
    const Graph g = mesh_graph(SANITIZER_BUILD ? 10 : 12);
    CholeskyFactor *f = explicit_factor(h.env(), g, tc.factor_threads);
    ASSERT_NE(f, nullptr);
    const uint64_t model_state = 4242;
    const Prediction p = predict(h, f, g.n, 11, model_state, tc.threads, 5, 1e-12);
    // The fill ratio must not be what limits the threads here.
    const int64_t adjacency = f->mat_colptr[g.n];
    ASSERT_GE(2 * p.best.nnz / adjacency, 8);

    thread_pool_stop_idle(h.env());
    const long before = h.live();
    for (int call = 0; call < 2; call++) {
        SCOPED_TRACE("call " + std::to_string(call));
        h.model()->run.seed = int64_t(model_state);
        WorkCounter counter = counter_at_rate(1e-12);
        const Computed c = compute(h.model(), nullptr, f, 1, &counter);
        ASSERT_EQ(c.rc, 0);
        EXPECT_EQ(h.model()->status, KSM_LOADED);
        EXPECT_EQ(c.perm, p.best.order);
        EXPECT_EQ(c.nnz, p.best.nnz);
        EXPECT_EQ(c.ops, p.best.ops);
        EXPECT_EQ(c.work, p.work);
    }
    env_free_clear(h.env(), f->perm);
    thread_pool_stop_idle(h.env());
    EXPECT_EQ(h.live(), before - 1);  // the perm freed here
    cholesky_factor_free(h.env(), f);
}

INSTANTIATE_TEST_SUITE_P(Counts, OrderingDriverThreads,
                         ::testing::Values(ThreadCase{"one", 1, 0, 1}, ThreadCase{"two", 2, 0, 2},
                                           ThreadCase{"four", 4, 0, 4}, ThreadCase{"eight", 8, 0, 8},
                                           ThreadCase{"capped_by_parameter", 8, 3, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// A cycle: every order has the same counts, and its factor has fewer than
// 1.5 times the entries of its graph, which allows two threads of eight.
// The first ordering's order stays.
TEST(OrderingDriverThreadsTies, EqualCountsKeepTheFirstOrder) {
    HookedEnv h(8);
    h.env()->pv.Seed = 6;
    h.env()->pv.BarOrder = 1;
    const Graph g = cycle_graph(1200);
    CholeskyFactor *f = explicit_factor(h.env(), g, 8);
    ASSERT_NE(f, nullptr);
    const Prediction p = predict(h, f, g.n, 6, 0, 2, 5, 1e-12);
    WorkCounter counter = counter_at_rate(1e-12);
    const Computed c = compute(h.model(), nullptr, f, 0, &counter);
    ASSERT_EQ(c.rc, 0);
    const OneRun first = run_one(h.model(), nullptr, f, ORDERING_KIND_FIRST, 0, -1, nullptr, g.n);
    EXPECT_EQ(c.perm, first.order);
    EXPECT_EQ(c.perm, p.best.order);
    // Two orderings a batch: the work predicted for two threads.
    EXPECT_EQ(c.work, p.work);
    thread_pool_stop_idle(h.env());
    cholesky_factor_free(h.env(), f);
}

}  // namespace
