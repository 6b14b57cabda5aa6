// The ordering driver on one thread: which orderings run (BarOrder, the
// cost of the first ordering against its factor) and which order is kept,
// checked against the same orderings run one by one with the documented
// random states; equal counts keep the earlier order; components at or
// below the size threshold are left to minimum degree and larger ones split
// by the partitioner's separator; dense-column nodes of the normal-matrix
// graph take the last positions; the augmented row-column graph of the
// trial; the memory test; limits; the log lines; bad input and allocation
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/graph_partition.h"
#include "barrier/normal_graph.h"
#include "barrier/normal_matrix.h"
#include "barrier/ordering_counts.h"
#include "barrier/ordering_driver.h"
#include "barrier/ordering_min_degree.h"
#include "factor_test_env.h"
#include "logged_test_env.h"
#include "graph_builders.h"
#include "ordering_test_helpers.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using namespace graph_test;
using namespace ordering_test;
using factor_test::HookedEnv;
using factor_test::StartedEnv;

// ---- which orderings run and which order is kept -------------------------

struct BatchCase {
    const char *name;
    int32_t bar_order;
    double rate;      // of the caller's counter: the cost of the orderings
    int32_t batches;  // batches expected (one ordering each: fewer than 1000 nodes)
};

class OrderingDriverBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(OrderingDriverBatches, KeepsTheBestOfTheOrderingsRun) {
    const BatchCase &bc = GetParam();
    HookedEnv h(1);
    h.env()->pv.Seed = 3;
    h.env()->pv.BarOrder = bc.bar_order;
    h.model()->run.seed = 977;
    // Above the component threshold, so that every ordering dissects; the
    // factor's four threads are not used below 1000 nodes.
    const Graph g = grid_graph(25, 30);
    CholeskyFactor *f = explicit_factor(h.env(), g, 4);
    ASSERT_NE(f, nullptr);

    // The orderings one by one on one counter: the first on the model's
    // state, batch b on Seed + b x step.
    WorkCounter expect_counter = counter_at_rate(bc.rate);
    const OneRun first = run_one(h.model(), nullptr, f, ORDERING_KIND_FIRST, 977, -1, &expect_counter, g.n);
    ASSERT_EQ(first.rc, 0);
    OneRun best = first;
    std::set<std::vector<int32_t>> distinct = {first.order};
    for (int32_t b = 0; b < bc.batches; b++) {
        const OneRun r = run_one(h.model(), nullptr, f, ORDERING_KIND_FULL, 3 + uint64_t(b) * STATE_STEP, b,
                              &expect_counter, g.n);
        ASSERT_EQ(r.rc, 0);
        distinct.insert(r.order);
        if (r.ops < best.ops) best = r;
    }

    WorkCounter counter = counter_at_rate(bc.rate);
    const Computed c = compute(h.model(), nullptr, f, 0, &counter);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(h.model()->status, KSM_LOADED);
    EXPECT_EQ(c.perm, best.order);
    EXPECT_EQ(c.nnz, best.nnz);
    EXPECT_EQ(c.ops, best.ops);
    // The work of exactly these orderings, one after the other.
    EXPECT_EQ(c.work, expect_counter.work);
    // The model's state moved on as the first ordering moved it.
    EXPECT_EQ(uint64_t(h.model()->run.seed), first.state);
    if (bc.batches > 0) {
        EXPECT_GT(distinct.size(), 1u) << "the orderings should differ";
    }
    cholesky_factor_free(h.env(), f);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, OrderingDriverBatches,
    ::testing::Values(BatchCase{"bar_order_0_one_ordering", 0, 1e-12, 0},
                      BatchCase{"bar_order_1_all_batches_when_cheap", 1, 1e-12, 5},
                      BatchCase{"bar_order_1_stops_after_a_costly_batch", 1, 1e6, 1},
                      BatchCase{"automatic_cheap_first_ordering", -1, 1e-12, 5},
                      BatchCase{"automatic_costly_first_ordering", -1, 1e6, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Every order of a cycle has the same counts: the first ordering stays.
TEST(OrderingDriver, EqualCountsKeepTheFirstOrder) {
    HookedEnv h(1);
    h.env()->pv.Seed = 5;
    h.env()->pv.BarOrder = 1;
    const Graph g = cycle_graph(700);
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    WorkCounter scratch = counter_at_rate(1e-12);
    const OneRun first = run_one(h.model(), nullptr, f, ORDERING_KIND_FIRST, 0, -1, &scratch, g.n);
    bool other_order = false;
    for (int32_t b = 0; b < 5; b++) {
        const OneRun r = run_one(h.model(), nullptr, f, ORDERING_KIND_FULL, 5 + uint64_t(b) * STATE_STEP, b,
                              &scratch, g.n);
        EXPECT_EQ(r.ops, first.ops);
        other_order = other_order || r.order != first.order;
    }
    ASSERT_TRUE(other_order) << "the batches should find other orders of equal cost";
    WorkCounter counter = counter_at_rate(1e-12);
    const Computed c = compute(h.model(), nullptr, f, 0, &counter);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.perm, first.order);
    EXPECT_EQ(c.ops, 9.0 * (g.n - 2) + 5.0);
    cholesky_factor_free(h.env(), f);
}

// ---- one ordering -----------------------------------------------------------

// Components of at most max(600, n / 100) nodes are ordered by minimum
// degree alone, whatever the kind.
TEST(OrderingRun, SmallComponentsAreNotSplit) {
    HookedEnv h(1);
    h.env()->pv.Seed = 2;
    const Graph g = disjoint_copies(grid_graph(20, 20), 3);  // 1200 nodes, threshold 600
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    for (int32_t kind : {ORDERING_KIND_FULL, ORDERING_KIND_FIRST}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const OneRun r = run_one(h.model(), nullptr, f, kind, 41, 0, nullptr, g.n);
        ASSERT_EQ(r.rc, 0);
        std::vector<int32_t> order(size_t(g.n), -1), scratch(size_t(g.n));
        int64_t nnz = 0;
        double ops = 0;
        uint64_t state = 41;
        int32_t status = 1;
        ASSERT_EQ(ordering_min_degree(h.env(), h.model(), g.n, f->mat_colptr, f->mat_rowidx, scratch.data(),
                                      order.data(), &nnz, &ops, &status, &state, 0, 1e100, nullptr, nullptr,
                                      nullptr),
                  0);
        EXPECT_EQ(r.order, order);
        EXPECT_EQ(r.state, state);
        int64_t exact_nnz = 0;
        double exact_ops = 0;
        ASSERT_EQ(ordering_exact_counts(h.env(), g.n, f->mat_colptr, f->mat_rowidx, order.data(), &exact_nnz,
                                        &exact_ops),
                  0);
        EXPECT_EQ(r.nnz, exact_nnz);
        EXPECT_EQ(r.ops, exact_ops);
    }
    cholesky_factor_free(h.env(), f);
}

// A larger component is split: the partitioner's separator (same state,
// same batch) takes the last positions.
TEST(OrderingRun, LargeComponentSeparatorGoesLast) {
    HookedEnv h(1);
    const Graph g = grid_graph(30, 30);
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    const OneRun r = run_one(h.model(), nullptr, f, ORDERING_KIND_FIRST, 8, -1, nullptr, g.n);
    ASSERT_EQ(r.rc, 0);
    ASSERT_TRUE(is_permutation(r.order));
    std::vector<int32_t> part(size_t(g.n));
    uint64_t state = 8;
    ASSERT_EQ(graph_partition(h.env(), g.n, f->mat_colptr, f->mat_rowidx, part.data(), -1, &state, nullptr), 0);
    const int32_t s = int32_t(std::count(part.begin(), part.end(), PARTITION_SEPARATOR));
    ASSERT_GT(s, 0);
    ASSERT_LT(s, g.n / 4);
    for (int32_t v = 0; v < g.n; v++)
        EXPECT_EQ(r.order[size_t(v)] >= g.n - s, part[size_t(v)] == PARTITION_SEPARATOR) << "node " << v;
    int64_t nnz = 0;
    double ops = 0;
    ASSERT_EQ(ordering_exact_counts(h.env(), g.n, f->mat_colptr, f->mat_rowidx, r.order.data(), &nnz, &ops), 0);
    EXPECT_EQ(r.nnz, nnz);
    EXPECT_EQ(r.ops, ops);
    cholesky_factor_free(h.env(), f);
}

// The normal-matrix graph: its dense-column nodes (after the rows) always
// take the last positions.
TEST(OrderingDriver, DenseColumnNodesTakeTheLastPositions) {
    HookedEnv h(1);
    h.env()->pv.BarOrder = 1;
    const int32_t m = 700, k = 3;
    Graph g = grid_graph(28, 25);
    Graph full(m + k);
    for (int32_t i = 0; i < m; i++) full.nbrs[size_t(i)] = g.nbrs[size_t(i)];
    for (int32_t t = 0; t < k; t++)
        for (int32_t i = t; i < m; i += 2 + t) full.edge(i, m + t);
    const Lists l = lists_of(full);
    NormalGraph graph{};
    graph.rows = m;
    graph.nodes = m + k;
    graph.beg = const_cast<int64_t *>(l.start.data());
    graph.adj = const_cast<int32_t *>(l.adj.data());
    graph.len = l.start[size_t(m + k)];
    int32_t dense_sep = -1;
    const OrderingNormal normal{&graph, nullptr, &dense_sep};
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, m + k, &f), 0);
    WorkCounter counter = counter_at_rate(1e-12);
    const Computed c = compute(h.model(), &normal, f, 1, &counter);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(h.model()->status, KSM_LOADED);
    ASSERT_TRUE(is_permutation(c.perm));
    for (int32_t t = 0; t < k; t++) EXPECT_GE(c.perm[size_t(m + t)], m) << "dense column " << t;
    int64_t nnz = 0;
    double ops = 0;
    ASSERT_EQ(ordering_exact_counts(h.env(), m + k, l.start.data(), l.adj.data(), c.perm.data(), &nnz, &ops), 0);
    EXPECT_EQ(c.nnz, nnz);
    EXPECT_EQ(c.ops, ops);
    EXPECT_EQ(dense_sep, -1);  // no trial on one thread
    // A graph that is not the factor's size is refused; perm is freed.
    graph.nodes = m;
    EXPECT_EQ(compute(h.model(), &normal, f, 1, &counter).rc, ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f->perm, nullptr);
    cholesky_factor_free(h.env(), f);
}

// The augmented graph of the trial on a model read from file: columns, one
// node per cone column, rows; its counts are those of minimum degree and
// the exact counts on the same graph built here.
TEST(OrderingRun, AugmentedGraphOfTheModel) {
    const std::string missing = netlib_missing("afiro");
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file("afiro").c_str(), &model), 0);
    const ModelData *d = model->data;
    const int32_t nv = d->num_vars, mr = d->num_constrs;
    // One cone over rows 0, 3 and 5 (row 3 listed twice: counted once).
    const std::vector<int64_t> cone_beg = {0, 4};
    const std::vector<int32_t> cone_rows = {0, 3, 3, 5};
    NormalCones cone_set{};
    const OrderingNormal normal{nullptr, &cone_set, nullptr};
    for (int32_t cones : {0, 1}) {
        SCOPED_TRACE("cones " + std::to_string(cones));
        cone_set.count = cones;
        cone_set.row_begin = cone_beg.data();
        cone_set.rows = cone_rows.data();
        const int32_t n = nv + cones + mr, row0 = nv + cones;
        Graph g(n);
        for (int32_t j = 0; j < nv; j++)
            for (int32_t p = 0; p < d->matrix.col_len[j]; p++) {
                const int32_t r = d->matrix.row_ind[d->matrix.col_beg[j] + p];
                g.nbrs[size_t(j)].push_back(row0 + r);
            }
        for (int32_t j = 0; j < nv; j++)
            for (int32_t p = 0; p < d->matrix.col_len[j]; p++)
                g.nbrs[size_t(row0 + d->matrix.row_ind[d->matrix.col_beg[j] + p])].push_back(j);
        if (cones == 1)
            for (int32_t r : {0, 3, 5}) {
                g.nbrs[size_t(nv)].push_back(row0 + r);
                g.nbrs[size_t(row0 + r)].push_back(nv);
            }
        const Lists l = lists_of(g);
        std::vector<int32_t> order(static_cast<size_t>(n), -1), scratch(static_cast<size_t>(n));
        int64_t nnz = 0;
        double ops = 0;
        uint64_t state = 6;
        int32_t status = 1;
        ASSERT_EQ(ordering_min_degree(env, model, n, l.start.data(), l.adj.data(), scratch.data(), order.data(),
                                      &nnz, &ops, &status, &state, 1, 1e100, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(ordering_exact_counts(env, n, l.start.data(), l.adj.data(), order.data(), &nnz, &ops), 0);

        CholeskyFactor *f = nullptr;
        ASSERT_EQ(cholesky_factor_create(env, 0, 0, &f), 0);
        std::vector<int32_t> untouched = {-5};
        OneRun r;
        r.state = 6;
        double progress = 1e100;
        r.rc = ordering_run(model, &normal, f, ORDERING_KIND_AUGMENTED, &r.state, untouched.data(), &r.nnz, &r.ops,
                            &r.status, nullptr, 1, 0, 1e100, nullptr, &progress);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.nnz, nnz);
        EXPECT_EQ(r.ops, ops);
        EXPECT_EQ(untouched[0], -5);
        // The operation limit gives up early.
        r.rc = ordering_run(model, &normal, f, ORDERING_KIND_AUGMENTED, &r.state, nullptr, &r.nnz, &r.ops, &r.status,
                            nullptr, 1, 0, 0.1 * ops, nullptr, &progress);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.ops, -1.0);
        // Without the normal matrix's side there is no augmented graph.
        EXPECT_EQ(ordering_run(model, nullptr, f, ORDERING_KIND_AUGMENTED, &r.state, nullptr, &r.nnz, &r.ops,
                               &r.status, nullptr, 1, 0, 1e100, nullptr, &progress),
                  ERR_INVALID_ARGUMENT);
        cholesky_factor_free(env, f);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// ---- memory test, limits, log lines ----------------------------------------

struct MemoryCase {
    const char *name;
    int memory_test;
    double bar_mem_limit;   // KEST_PAR_BARMEMLIMIT (gigabytes)
    double soft_mem_limit;  // SoftMemLimit (gigabytes)
    int32_t status;
};

class OrderingDriverMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OrderingDriverMemory, StatusSeventeenOnlyWhenAsked) {
    const MemoryCase &mc = GetParam();
    HookedEnv h(1);
    h.env()->pv.BarOrder = 0;
    h.env()->pv.KEST_PAR_BARMEMLIMIT = mc.bar_mem_limit;
    h.env()->pv.SoftMemLimit = mc.soft_mem_limit;
    const Graph g = mesh_graph(6);
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    WorkCounter counter = counter_at_rate(1.0);
    const Computed c = compute(h.model(), nullptr, f, mc.memory_test, &counter);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(h.model()->status, mc.status);
    // The order is there either way: the caller reads the status.
    EXPECT_FALSE(c.perm_null);
    // The soft limit may stop the ordering itself; the barrier's is only
    // tested once the order is complete.
    if (mc.soft_mem_limit >= 1e100) {
        EXPECT_TRUE(is_permutation(c.perm));
    }
    limits_begin_optimization(h.env());
    cholesky_factor_free(h.env(), f);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OrderingDriverMemory,
    ::testing::Values(MemoryCase{"within_limits", 1, 1e100, 1e100, KSM_LOADED},
                      // 8 nnz bytes are far above a millionth of a gigabyte (1 kB).
                      MemoryCase{"barrier_limit_tested", 1, 1e-6, 1e100, KSM_MEM_LIMIT},
                      MemoryCase{"barrier_limit_not_asked", 0, 1e-6, 1e100, KSM_LOADED},
                      MemoryCase{"soft_limit_tested", 1, 1e100, 1e-6, KSM_MEM_LIMIT}),
    [](const auto &info) { return std::string(info.param.name); });

// MemLimit would be passed by the factor: 10001 and no order, although every
// allocation of the ordering fits (the same limit without the test passes).
TEST(OrderingDriver, HardMemoryLimitOfTheFactorIsAnError) {
    StartedEnv h;
    h.env()->pv.BarOrder = 0;
    const Graph g = mesh_graph(14);
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    WorkCounter counter = counter_at_rate(1.0);
    ASSERT_EQ(compute(h.model(), nullptr, f, 0, &counter).rc, 0);
    const double factor_bytes = 8.0 * double(f->nnz);
    // The memory in use as the limit test sees it from this thread: the
    // shared count and this thread's pending difference (negative when
    // blocks made before the count began were freed).
    const Env *master = h.env()->shared.master;
    const double in_use = double(master->owner.mem_in_use + master->owner.main_worker.pending_mem);
    h.env()->pv.MemLimit = (in_use + 0.5 * factor_bytes) / 1e9;
    const Computed without = compute(h.model(), nullptr, f, 0, &counter);
    ASSERT_EQ(without.rc, 0) << "the ordering's own memory should fit";
    const Computed with = compute(h.model(), nullptr, f, 1, &counter);
    EXPECT_EQ(with.rc, ERR_OUT_OF_MEMORY);
    EXPECT_TRUE(with.perm_null);
    h.env()->pv.MemLimit = 1e100;
    cholesky_factor_free(h.env(), f);
}

// A limit during the first ordering goes to the status word; one reached
// in the batches keeps the order found before it.
TEST(OrderingDriver, LimitsGoToTheStatusWord) {
    HookedEnv h(1);
    h.env()->pv.BarOrder = 1;
    h.env()->pv.Seed = 4;
    const Graph g = grid_graph(25, 30);
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    WorkCounter first_counter = counter_at_rate(1.0);
    const OneRun first = run_one(h.model(), nullptr, f, ORDERING_KIND_FIRST, 0, -1, &first_counter, g.n);
    ASSERT_EQ(first.rc, 0);

    // Passed before the call.
    h.env()->pv.WorkLimit = 1.0;
    WorkCounter counter = counter_at_rate(1.0);
    counter.work = 1e12;
    Computed c = compute(h.model(), nullptr, f, 1, &counter);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(h.model()->status, KSM_WORK_LIMIT);
    EXPECT_FALSE(c.perm_null);

    // Passed in the first batch: its ordering is not taken.
    h.model()->status = KSM_LOADED;
    h.model()->run.seed = 0;
    h.env()->pv.WorkLimit = 1.5 * first_counter.work / 1e9;
    counter = counter_at_rate(1.0);
    c = compute(h.model(), nullptr, f, 1, &counter);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(h.model()->status, KSM_WORK_LIMIT);
    EXPECT_EQ(c.perm, first.order);
    EXPECT_EQ(c.ops, first.ops);
    h.env()->pv.WorkLimit = 1e100;
    cholesky_factor_free(h.env(), f);
}

// The progress line: once per DisplayInterval seconds of the timer, never
// with a progress time of 1e100 or without a timer.
TEST(OrderingProgress, OncePerDisplayInterval) {
    StartedEnv h;
    std::string &log = h.log;
    Env *env = h.env();
    env->pv.DisplayInterval = 5;
    WorkCounter counter = counter_at_rate(1.0);
    const double t0 = 2e6;
    wall_clock_hold(t0);
    Timer timer;
    timer_init(&timer, 1);
    timer_start(&timer, &counter);
    struct Step {
        double seconds;
        const char *line;  // expected, or empty
    };
    double progress = 0.0;
    for (const Step &s : {Step{3.0, ""}, Step{5.2, "Elapsed ordering time = 5s\n"}, Step{9.9, ""},
                          Step{10.4, "Elapsed ordering time = 10s\n"}, Step{10.6, ""},
                          Step{27.0, "Elapsed ordering time = 27s\n"}}) {
        SCOPED_TRACE(s.seconds);
        log.clear();
        wall_clock_hold(t0 + s.seconds);
        ordering_progress(env, &timer, &progress, &counter);
        EXPECT_EQ(log, s.line);
    }
    double never = 1e100;
    wall_clock_hold(t0 + 100.0);
    log.clear();
    ordering_progress(env, &timer, &never, &counter);
    ordering_progress(env, nullptr, &progress, &counter);
    EXPECT_EQ(log, "");
    EXPECT_EQ(never, 1e100);
    wall_clock_hold(0);
}

// "Ordering time" with the seconds of the caller's timer, on every way out,
// errors included; the timer is left stopped and inactive.
TEST(OrderingDriver, LogsTheOrderingTime) {
    StartedEnv h;
    std::string &log = h.log;
    Env *env = h.env();
    env->pv.BarOrder = 0;
    wall_clock_hold(3e6);
    const Graph g = grid_graph(10, 10);
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    WorkCounter counter = counter_at_rate(1.0);
    Timer timer;
    timer_init(&timer, 1);
    timer.seconds = 2.5;  // from an earlier ordering of the same run
    EXPECT_EQ(compute(h.model(), nullptr, f, 0, &counter, &timer).rc, 0);
    EXPECT_EQ(log, "Ordering time: 2.50s\n");
    EXPECT_EQ(timer.running, 0);
    EXPECT_EQ(timer.active, 0);
    // A list that names its own node.
    log.clear();
    const int32_t saved = f->mat_rowidx[0];
    f->mat_rowidx[0] = 0;
    EXPECT_EQ(compute(h.model(), nullptr, f, 0, &counter, &timer).rc, ERR_INVALID_ARGUMENT);
    EXPECT_EQ(log, "Ordering time: 2.50s\n");
    EXPECT_EQ(f->perm, nullptr);
    f->mat_rowidx[0] = saved;
    wall_clock_hold(0);
    cholesky_factor_free(h.env(), f);
}

TEST(OrderingDriver, BadInputAndEmptyGraphs) {
    HookedEnv h(1);
    const Graph g = path_graph(5);
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    int64_t nnz = 0;
    double ops = 0;
    EXPECT_EQ(ordering_compute(nullptr, nullptr, f, 0, &nnz, &ops, nullptr, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(ordering_compute(h.model(), nullptr, nullptr, 0, &nnz, &ops, nullptr, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(ordering_compute(h.model(), nullptr, f, 0, nullptr, &ops, nullptr, nullptr), ERR_NULL_ARGUMENT);
    uint64_t state = 0;
    int32_t status = 1;
    std::vector<int32_t> order(5);
    EXPECT_EQ(ordering_run(h.model(), nullptr, f, 7, &state, order.data(), &nnz, &ops, &status, nullptr, 0, 0,
                           1e100, nullptr, nullptr),
              ERR_INVALID_ARGUMENT);
    cholesky_factor_free(h.env(), f);

    // No nodes: no order, zero counts.
    CholeskyFactor *empty = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 0, &empty), 0);
    h.env()->pv.BarOrder = 1;
    WorkCounter counter = counter_at_rate(1.0);
    const Computed c = compute(h.model(), nullptr, empty, 1, &counter);
    EXPECT_EQ(c.rc, 0);
    EXPECT_TRUE(c.perm_null);
    EXPECT_EQ(c.nnz, 0);
    EXPECT_EQ(c.ops, 0.0);
    EXPECT_EQ(h.model()->status, KSM_LOADED);
    cholesky_factor_free(h.env(), empty);
}

// Every allocation of the first ordering and the batches failing in turn:
// 10001, no order left, nothing leaked, the status untouched.
TEST(OrderingDriverAllocation, FailureSweep) {
    HookedEnv h(1);
    h.env()->pv.BarOrder = 1;
    h.env()->pv.Seed = 9;
    const Graph g = grid_graph(25, 30);
    CholeskyFactor *f = explicit_factor(h.env(), g);
    ASSERT_NE(f, nullptr);
    WorkCounter counter = counter_at_rate(1e-12);
    const Computed want = compute(h.model(), nullptr, f, 1, &counter);
    ASSERT_EQ(want.rc, 0);
    env_free_clear(h.env(), f->perm);
    const long before = h.live();
    bool done = false;
    for (long budget = 0; budget < 5000 && !done; budget++) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        counter = counter_at_rate(1e-12);
        h.fail_after(budget);
        const int rc = ordering_compute(h.model(), nullptr, f, 1, &f->nnz, &f->ops, nullptr, &counter);
        h.never_fail();
        if (rc == 0) {
            done = true;
            ASSERT_NE(f->perm, nullptr);
            EXPECT_EQ(std::vector<int32_t>(f->perm, f->perm + g.n), want.perm);
            EXPECT_EQ(f->ops, want.ops);
            env_free_clear(h.env(), f->perm);
        } else {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(f->perm, nullptr);
        }
        EXPECT_EQ(h.live(), before);
        EXPECT_EQ(h.model()->status, KSM_LOADED);
    }
    EXPECT_TRUE(done);
    cholesky_factor_free(h.env(), f);
}

}  // namespace
