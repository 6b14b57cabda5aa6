// The searches of all-binary models: the assignment trail against row
// activities recomputed from its values, the binary local search on small
// generated models, the set-partitioning enumeration with its per-worker
// state and the way an exhausted enumeration closes nodes, and allocation
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "heuristic_fixture.h"
#include "heuristic_search.h"
#include "heuristics/binary_local_search.h"
#include "heuristics/binary_trail.h"
#include "heuristics/set_partition_search.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "test_env.h"

namespace {

TestMip binary_mip(int n, const std::vector<TestRow> &rows, std::vector<double> obj = {}) {
    TestMip m = blank_mip(std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
                          std::vector<char>(n, 'B'));
    if (!obj.empty()) m.obj = obj;
    m.rows = rows;
    return m;
}

// A random binary model: knapsack-like '<' and '>' rows with coefficients
// of both signs and exactly-one '=' rows.
TestMip random_binary_mip(unsigned seed) {
    std::mt19937 rng(seed);
    const int n = 8 + static_cast<int>(rng() % 5);
    std::uniform_int_distribution<int> coef(-3, 4), col(0, n - 1);
    std::vector<TestRow> rows;
    const int m = 4 + static_cast<int>(rng() % 4);
    for (int r = 0; r < m; r++) {
        TestRow row;
        const int kind = static_cast<int>(rng() % 3);
        std::vector<int> cols;
        for (int j = 0; j < n; j++)
            if (rng() % 3 == 0) cols.push_back(j);
        if (cols.size() < 2) cols = {col(rng), (col(rng) + 1) % n};
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
        for (int j : cols) {
            double v = kind == 2 ? 1.0 : coef(rng);
            if (v == 0.0) v = 2.0;
            row.ind.push_back(j);
            row.val.push_back(v);
        }
        row.sense = kind == 0 ? '<' : (kind == 1 ? '>' : '=');
        row.rhs = kind == 2 ? 1.0 : static_cast<double>(coef(rng));
        rows.push_back(row);
    }
    std::vector<double> obj(n);
    for (double &c : obj) c = coef(rng);
    return binary_mip(n, rows, obj);
}

// The reachable activities of a row from the values (1, 0, -1 unassigned),
// in the '<' form the trail keeps: lo and hi minus the right-hand side.
void recompute_row(const TestRow &r, const int32_t *value, double *lo, double *hi) {
    const double s = r.sense == '>' ? -1.0 : 1.0;
    *lo = *hi = -s * r.rhs;
    for (size_t k = 0; k < r.ind.size(); k++) {
        const double c = s * r.val[k];
        const int32_t v = value[r.ind[k]];
        if (v == 1) {
            *lo += c;
            *hi += c;
        } else if (v == -1) {
            (c > 0.0 ? *hi : *lo) += c;
        }
    }
}

// The trail's activities, assigned count and list against its values; a
// trail without conflict leaves no row impossible.
void expect_trail_consistent(const BinaryTrail &t, const TestMip &m) {
    const int n = static_cast<int>(m.lb.size());
    int assigned = 0;
    std::vector<int> on_trail(n, 0);
    for (int32_t p = 0; p < t.levels.assigned; p++) on_trail[t.levels.trail[p]]++;
    for (int j = 0; j < n; j++) {
        if (t.value[j] != -1) assigned++;
        EXPECT_EQ(on_trail[j], t.value[j] != -1 ? 1 : 0) << "column " << j;
    }
    EXPECT_EQ(t.levels.assigned, assigned);
    for (size_t i = 0; i < m.rows.size(); i++) {
        double lo = 0.0, hi = 0.0;
        recompute_row(m.rows[i], t.value.data(), &lo, &hi);
        EXPECT_NEAR(t.rows.lo[i], lo, 1e-9) << "row " << i;
        EXPECT_NEAR(t.rows.hi[i], hi, 1e-9) << "row " << i;
        if (t.conflict == 0) {
            EXPECT_LE(lo, 1e-4) << "row " << i << " impossible without a conflict";
            if (m.rows[i].sense == '=') {
                EXPECT_GE(hi, -1e-4) << "row " << i;
            }
        }
    }
}

// Every row holds at x (binary) within 1e-6.
void expect_feasible(const TestMip &m, const double *x) {
    std::vector<double> v(x, x + m.lb.size());
    for (double xj : v) EXPECT_TRUE(xj == 0.0 || xj == 1.0) << xj;
    for (size_t j = 0; j < v.size(); j++) {
        EXPECT_GE(v[j], m.lb[j]);
        EXPECT_LE(v[j], m.ub[j]);
    }
    EXPECT_TRUE(test_rows_hold(m.rows, v));
}

// The node reads the bounds given instead of the search domain's.
struct OwnBounds {
    std::vector<double> lower, upper;
    void attach(MipNodeRecord *record) {
        record->own_bounds = 1;
        record->lower = lower.data();
        record->upper = upper.data();
    }
};

class BinaryTrailTest : public QuietEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(QuietEnvTest::SetUp());
        // The trail starts at the model's bounds, which the search domain
        // keeps: its rows propagated at creation would fix binaries first.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
};

TEST_F(BinaryTrailTest, AssignAndUndoFollowTheRecomputedActivities) {
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const TestMip m = random_binary_mip(seed);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        BinaryTrail t;
        ASSERT_EQ(binary_trail_init(&t, s.node(), s.work()), 0);
        expect_trail_consistent(t, m);
        const bool starts_in_conflict = t.conflict != 0;
        const std::vector<double> lo0(t.rows.lo.data(), t.rows.lo.data() + m.rows.size());
        const std::vector<double> hi0(t.rows.hi.data(), t.rows.hi.data() + m.rows.size());
        std::mt19937 rng(seed * 7919u);
        const int n = s.cols();
        for (int step = 0; step < 40; step++) {
            std::vector<int> free_cols;
            for (int j = 0; j < n; j++)
                if (t.value[j] == -1) free_cols.push_back(j);
            if (!free_cols.empty() && (t.levels.level == 0 || rng() % 10 < 7)) {
                const int j = free_cols[rng() % free_cols.size()];
                const int32_t level = t.levels.level;
                const int32_t q = binary_trail_implied_value(&t, j);
                binary_trail_assign(&t, j, static_cast<int32_t>(rng() % 2), -1, s.work());
                // Without an implied value (or at level 0) a level opens.
                EXPECT_EQ(t.levels.level, q == -1 || level == 0 ? level + 1 : level);
                if (q != -1 && level > 0) {
                    EXPECT_EQ(t.value[j], q);
                }
            } else {
                binary_trail_undo(&t);
            }
            expect_trail_consistent(t, m);
            // The walk goes on past a conflict by undoing its level, unless
            // the model's own bounds already leave a row impossible.
            if (t.conflict != 0 && !starts_in_conflict) {
                binary_trail_undo(&t);
                t.conflict = 0;
                expect_trail_consistent(t, m);
            }
        }
        while (t.levels.level > 0) binary_trail_undo(&t);
        EXPECT_EQ(t.levels.assigned, 0);
        for (size_t i = 0; i < m.rows.size(); i++) {
            EXPECT_NEAR(t.rows.lo[i], lo0[i], 1e-9);
            EXPECT_NEAR(t.rows.hi[i], hi0[i], 1e-9);
        }
        binary_trail_free(&t);
    }
}

TEST_F(BinaryTrailTest, EdgeCases) {
    // Bounds that already make x0 + x1 <= 1 impossible.
    {
        const TestMip m = binary_mip(3, {{{0, 1}, {1, 1}, '<', 1}});
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        OwnBounds b{{1, 1, 0}, {1, 1, 1}};
        b.attach(s.record());
        BinaryTrail t;
        ASSERT_EQ(binary_trail_init(&t, s.node(), s.work()), 0);
        EXPECT_EQ(t.conflict, 1);
        EXPECT_EQ(t.levels.assigned, 2);
        expect_trail_consistent(t, m);
        binary_trail_free(&t);
    }
    // Implied values: x2 only in rows that want it at 0, x3 in no row
    // (its cost decides), x0 in an equality row (none).
    {
        const TestMip m = binary_mip(5, {{{0, 1}, {1, 1}, '=', 1}, {{1, 2}, {1, 2}, '<', 1}},
                                     {0, 0, 0, 3, -1});
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        BinaryTrail t;
        ASSERT_EQ(binary_trail_init(&t, s.node(), s.work()), 0);
        EXPECT_EQ(binary_trail_implied_value(&t, 0), -1);
        EXPECT_EQ(binary_trail_implied_value(&t, 2), 0);
        EXPECT_EQ(binary_trail_implied_value(&t, 3), 0);
        EXPECT_EQ(binary_trail_implied_value(&t, 4), 1);
        // At level 0 the asked value is taken and a level opens; x0 = 1
        // forces x1 to 0 through the equality row.
        binary_trail_assign(&t, 0, 1, -1, s.work());
        EXPECT_EQ(t.levels.level, 1);
        EXPECT_EQ(t.value[1], 0);
        // Above level 0 an implied value wins over the asked one and opens
        // no level.
        binary_trail_assign(&t, 2, 1, -1, s.work());
        EXPECT_EQ(t.value[2], 0);
        EXPECT_EQ(t.levels.level, 1);
        expect_trail_consistent(t, m);
        // One undo takes back the level with everything joined to it.
        binary_trail_undo(&t);
        EXPECT_EQ(t.levels.level, 0);
        EXPECT_EQ(t.levels.assigned, 0);
        expect_trail_consistent(t, m);
        binary_trail_free(&t);
    }
    // Propagation scans in row order and stops at the first unassigned
    // entry too small to be forced.
    struct Case {
        std::vector<double> val;
        std::vector<int32_t> after;  // values of x1, x2 after x0 = 1
    };
    const Case cases[] = {
        {{3, 1, 4}, {-1, -1}},  // x1 (1) stops the scan before x2 (4)
        {{3, 4, 1}, {0, -1}},   // x1 (4) is forced to 0, x2 stops it
        {{3, 4, 4}, {0, 0}},
    };
    for (const Case &c : cases) {
        const TestMip m = binary_mip(3, {{{0, 1, 2}, c.val, '<', 5}});
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        BinaryTrail t;
        ASSERT_EQ(binary_trail_init(&t, s.node(), s.work()), 0);
        binary_trail_assign(&t, 0, 1, -1, s.work());
        EXPECT_EQ(t.value[1], c.after[0]);
        EXPECT_EQ(t.value[2], c.after[1]);
        EXPECT_EQ(t.conflict, 0);
        expect_trail_consistent(t, m);
        binary_trail_free(&t);
    }
}

// Generated feasible binary models: an assignment of k workers to k tasks
// with costs and a budget row, and multi-knapsacks with a covering row.
TestMip assignment_mip(int k, unsigned seed) {
    std::mt19937 rng(seed);
    const int n = k * k;
    std::vector<TestRow> rows;
    for (int i = 0; i < k; i++) {
        TestRow a, b;
        for (int t = 0; t < k; t++) {
            a.ind.push_back(i * k + t);
            a.val.push_back(1);
            b.ind.push_back(t * k + i);
            b.val.push_back(1);
        }
        a.sense = b.sense = '=';
        a.rhs = b.rhs = 1;
        rows.push_back(a);
        rows.push_back(b);
    }
    std::vector<double> obj(n);
    for (double &c : obj) c = 1 + static_cast<double>(rng() % 9);
    return binary_mip(n, rows, obj);
}

TestMip knapsacks_mip(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<TestRow> rows;
    for (int r = 0; r < 3; r++) {
        TestRow row;
        double total = 0.0;
        for (int j = 0; j < n; j++) {
            row.ind.push_back(j);
            row.val.push_back(1 + static_cast<double>(rng() % 7));
            total += row.val.back();
        }
        row.sense = '<';
        row.rhs = std::floor(total / 2);
        rows.push_back(row);
    }
    TestRow cover;
    for (int j = 0; j < n; j++) {
        cover.ind.push_back(j);
        cover.val.push_back(1);
    }
    cover.sense = '>';
    cover.rhs = 2;
    rows.push_back(cover);
    std::vector<double> obj(n);
    for (double &c : obj) c = -1.0 - static_cast<double>(rng() % 5);
    return binary_mip(n, rows, obj);
}

// Three columns, at most one of each pair at 1 and each column at most 1:
// six rows.
TestMip pairs_mip() {
    return binary_mip(3,
                      {{{0, 1}, {1, 1}, '<', 1}, {{0, 2}, {1, 1}, '<', 1}, {{1, 2}, {1, 1}, '<', 1},
                       {{0}, {1}, '<', 1}, {{1}, {1}, '<', 1}, {{2}, {1}, '<', 1}},
                      {-1, -2, -3});
}

class BinaryLocalSearch : public QuietEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(QuietEnvTest::SetUp());
        // The searches start at the model's bounds, which the search domain
        // keeps: its rows propagated at creation would fix binaries first.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
};

TEST_F(BinaryLocalSearch, FindsFeasiblePointsOnGeneratedModels) {
    struct Case {
        std::string name;
        TestMip mip;
    };
    const Case cases[] = {{"assignment4", assignment_mip(4, 1)},
                          {"assignment6", assignment_mip(6, 2)},
                          {"knapsacks10", knapsacks_mip(10, 3)},
                          {"knapsacks14", knapsacks_mip(14, 4)}};
    for (const Case &c : cases)
        for (int32_t mode : {2, 3}) {
            SCOPED_TRACE(c.name + " mode " + std::to_string(mode));
            HeuristicSearch s(env, c.mip);
            ASSERT_TRUE(s.ok());
            double best = 0.0;
            ASSERT_EQ(run_binary_local_search(s.node(), &s.search()->header.workers[0], mode,
                                              &best, s.work()),
                      0);
            ASSERT_LT(best, 1e100);
            const double *x = mip_incumbent_x(s.search());
            ASSERT_NE(x, nullptr);
            expect_feasible(c.mip, x);
            std::vector<double> v(x, x + s.cols());
            EXPECT_NEAR(test_mip_objective(c.mip, v), best, 1e-9);
            EXPECT_EQ(s.record()->state, NODE_PENDING);
        }
}

TEST_F(BinaryLocalSearch, EqualRunsRepeatAndOnlyLowModesAdvanceTheModelStream) {
    for (int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        double work[2] = {0.0, 0.0};
        std::vector<double> points[2];
        for (int run = 0; run < 2; run++) {
            // Mode 1 wants twice as many rows as columns.
            HeuristicSearch s(env, mode == 1 ? pairs_mip() : knapsacks_mip(12, 5));
            ASSERT_TRUE(s.ok());
            Model *model = s.search()->header.model;
            const int64_t seed = model->run.seed;
            double best = 0.0;
            ASSERT_EQ(run_binary_local_search(s.node(), nullptr, mode, &best, s.work()), 0);
            ASSERT_LT(best, 1e100);
            if (mode == 1) {
                EXPECT_NE(model->run.seed, seed);
            } else {
                EXPECT_EQ(model->run.seed, seed);
            }
            work[run] = s.work()->work;
            points[run].assign(mip_incumbent_x(s.search()), mip_incumbent_x(s.search()) + s.cols());
        }
        EXPECT_EQ(work[0], work[1]);
        EXPECT_EQ(points[0], points[1]);
    }
}

TEST_F(BinaryLocalSearch, LeavesModelsItDoesNotServeAlone) {
    // An integer column; mode 1 with fewer rows than twice the columns.
    TestMip with_integer = knapsacks_mip(6, 9);
    with_integer.types[2] = 'I';
    with_integer.ub[2] = 3;
    const struct {
        const char *name;
        TestMip mip;
        int32_t mode;
    } cases[] = {{"integer column", with_integer, 2}, {"mode 1, few rows", knapsacks_mip(6, 9), 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, c.mip);
        ASSERT_TRUE(s.ok());
        const double before = s.work()->work;
        double best = 0.0;
        ASSERT_EQ(run_binary_local_search(s.node(), nullptr, c.mode, &best, s.work()), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(s.work()->work, before);
        EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
    }
}

TEST_F(BinaryLocalSearch, FixedNodesAndImpossibleRows) {
    // Every column fixed by the node's bounds at a feasible point: it is
    // submitted as it is.
    {
        const TestMip m = assignment_mip(2, 3);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        const std::vector<double> fixed = {1, 0, 0, 1};
        double *lb = mip_domain_lb(s.search());
        double *ub = mip_domain_ub(s.search());
        ASSERT_NE(lb, nullptr);
        for (int j = 0; j < 4; j++) lb[j] = ub[j] = fixed[j];
        double best = 0.0;
        ASSERT_EQ(run_binary_local_search(s.node(), nullptr, 2, &best, s.work()), 0);
        ASSERT_NE(mip_incumbent_x(s.search()), nullptr);
        EXPECT_EQ(std::vector<double>(mip_incumbent_x(s.search()), mip_incumbent_x(s.search()) + 4),
                  fixed);
        EXPECT_EQ(s.record()->state, NODE_PENDING);
    }
    // x + y = 1 with x + y <= 0: the search exhausts its decisions and the
    // node is infeasible; nothing is submitted.
    {
        const TestMip m = binary_mip(3, {{{0, 1}, {1, 1}, '=', 1}, {{0, 1}, {1, 1}, '<', 0}});
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        double best = 0.0;
        ASSERT_EQ(run_binary_local_search(s.node(), nullptr, 2, &best, s.work()), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(s.record()->state, NODE_INFEASIBLE);
        EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
    }
}

// Set partitioning: rows over the columns' cover sets.
TestMip partition_mip(int m, const std::vector<std::vector<int>> &columns,
                      std::vector<double> obj = {}) {
    const int n = static_cast<int>(columns.size());
    std::vector<TestRow> rows(m);
    for (int r = 0; r < m; r++) {
        rows[r].sense = '=';
        rows[r].rhs = 1;
    }
    for (int j = 0; j < n; j++)
        for (int r : columns[j]) {
            rows[r].ind.push_back(j);
            rows[r].val.push_back(1);
        }
    return binary_mip(n, rows, obj);
}

// Six rows; covers {0, 3, 5}, {1, 4} and others.
TestMip small_partition() {
    return partition_mip(6, {{0, 1}, {2, 3}, {4, 5}, {0, 2}, {1, 3}, {0}, {1, 2, 3}, {4}, {5},
                             {0, 4}, {1, 5}, {2}, {3, 4}});
}

class SetPartitionSearch : public QuietEnvTest {};

TEST_F(SetPartitionSearch, StartFractionsOfTheWorkers) {
    const double expected[] = {0.5, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875, 0.0625};
    for (int32_t k = 0; k < 8; k++) EXPECT_EQ(set_partition_start_fraction(k), expected[k]) << k;
}

TEST_F(SetPartitionSearch, FindsACoverInOneCallOrInManyAndFreesItsState) {
    const TestMip m = small_partition();
    for (int32_t index : {0, 1}) {
        SCOPED_TRACE("worker " + std::to_string(index));
        std::vector<double> covers[2];
        for (int stepwise = 0; stepwise < 2; stepwise++) {
            HeuristicSearch s(env, m);
            ASSERT_TRUE(s.ok());
            MipWorker *worker = &s.search()->header.workers[0];
            worker->thread.index = index;
            double best = 1e100;
            int calls = 0;
            while (best >= 1e100 && calls < 1000) {
                // A small limit stops a call after a few steps; the state
                // keeps the enumeration for the next call.
                ASSERT_EQ(run_set_partition_search(s.node(), worker, stepwise ? 20.0 : 1e100,
                                                   &best, s.work()),
                          0);
                calls++;
                if (best >= 1e100) {
                    EXPECT_NE(worker->heuristics.set_partition, nullptr);
                }
            }
            if (stepwise != 0) {
                EXPECT_GT(calls, 1);
            }
            ASSERT_LT(best, 1e100);
            EXPECT_EQ(worker->heuristics.set_partition, nullptr);
            const double *x = mip_incumbent_x(s.search());
            ASSERT_NE(x, nullptr);
            expect_feasible(m, x);
            covers[stepwise].assign(x, x + s.cols());
            worker->thread.index = 0;
        }
        EXPECT_EQ(covers[0], covers[1]);
    }
}

TEST_F(SetPartitionSearch, ACoverInTheBoundsIsSubmittedAtOnce) {
    const TestMip m = small_partition();
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    // Columns {0, 1}, {2, 3} and {4, 5} at 1 cover every row.
    double *lb = mip_domain_lb(s.search());
    ASSERT_NE(lb, nullptr);
    lb[0] = lb[1] = lb[2] = 1.0;
    double best = 1e100;
    ASSERT_EQ(run_set_partition_search(s.node(), &s.search()->header.workers[0], 1e100, &best,
                                       s.work()),
              0);
    ASSERT_LT(best, 1e100);
    const double *x = mip_incumbent_x(s.search());
    ASSERT_NE(x, nullptr);
    for (int j = 0; j < s.cols(); j++) EXPECT_EQ(x[j], j < 3 ? 1.0 : 0.0) << j;
}

// An exhausted enumeration closes the node it ran at and nothing beyond:
// as infeasible when the bounds it was built from are the model's own, as
// cut off when they hold a fixing below an incumbent; at the root only
// the clean case settles the search.  The global bounds stay as they
// were.
TEST_F(SetPartitionSearch, ExhaustionClosesOnlyWhatItProves) {
    // Rows x0 + x1 = 1 and x1 + x2 = 1: the covers are {x1} and {x0, x2}.
    const TestMip m = partition_mip(2, {{0}, {0, 1}, {1}});
    struct Case {
        std::string name;
        bool root;
        bool incumbent;  // the cover {x1} is the incumbent and x1 is fixed at 0 below it
        int32_t state;
        int32_t status;
    };
    const Case cases[] = {
        {"node, clean bounds", false, false, NODE_INFEASIBLE, 1},
        {"node, bounds below an incumbent", false, true, NODE_CUTOFF, 1},
        {"root, clean bounds", true, false, NODE_INFEASIBLE, KSM_INFEASIBLE},
        {"root, bounds below an incumbent", true, true, NODE_PENDING, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        double *lb = mip_domain_lb(s.search());
        double *ub = mip_domain_ub(s.search());
        ASSERT_NE(ub, nullptr);
        if (c.incumbent) {
            ASSERT_NO_FATAL_FAILURE(s.set_incumbent({0, 1, 0}));
        }
        // No cover is left: x1 at 0 and x0 at 0.
        ub[0] = 0.0;
        ub[1] = 0.0;
        if (c.root) {
            s.record()->depth = 0;
            s.search()->root.root_node = s.node();
        }
        MipWorker *worker = &s.search()->header.workers[0];
        double best = 0.0;
        ASSERT_EQ(run_set_partition_search(s.node(), worker, 1e100, &best, s.work()), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(s.record()->state, c.state);
        EXPECT_EQ(s.search()->header.status, c.status);
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(lb[j], 0.0) << j;
            EXPECT_EQ(ub[j], j == 2 ? 1.0 : 0.0) << j;
        }
        if (c.root) s.search()->root.root_node = nullptr;
    }
}

TEST_F(SetPartitionSearch, ModelsThatAreNotSetPartitioningAreLeftAlone) {
    const TestMip m = binary_mip(3, {{{0, 1, 2}, {1, 1, 1}, '<', 1}});
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    MipWorker *worker = &s.search()->header.workers[0];
    double best = 0.0;
    ASSERT_EQ(run_set_partition_search(s.node(), worker, 1e100, &best, s.work()), 0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(worker->heuristics.set_partition, nullptr);
    EXPECT_EQ(s.record()->state, NODE_PENDING);
}

class BinarySearchMemory : public StartedCountedEnvTest {};

TEST_F(BinarySearchMemory, EveryRoutineFailsCleanly) {
    auto live = [&] { return blocks.live; };
    {
        HeuristicSearch s(env, random_binary_mip(3));
        ASSERT_TRUE(s.ok());
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            BinaryTrail t;
            const int rc = binary_trail_init(&t, s.node(), s.work());
            binary_trail_free(&t);
            return rc;
        });
    }
    // Models the searches exhaust, so that no run stores a point and each
    // starts from the same search.
    {
        const TestMip m = binary_mip(
            6, {{{0, 1}, {1, 1}, '=', 1},
                {{0, 1}, {1, 1}, '<', 0},
                {{2, 3, 4, 5}, {1, 2, 3, 1}, '<', 4}});
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            double best = 0.0;
            s.record()->state = NODE_PENDING;
            const int rc = run_binary_local_search(s.node(), nullptr, 2, &best, s.work());
            EXPECT_EQ(best, 1e100);
            return rc;
        });
    }
    {
        // An odd cycle of pairs has no exact cover.
        const TestMip m = partition_mip(3, {{0, 1}, {1, 2}, {0, 2}});
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        MipWorker *worker = &s.search()->header.workers[0];
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            double best = 0.0;
            s.record()->state = NODE_PENDING;
            const int rc = run_set_partition_search(s.node(), worker, 1e100, &best, s.work());
            if (rc != 0) {
                EXPECT_EQ(worker->heuristics.set_partition, nullptr);
            } else {
                EXPECT_EQ(s.record()->state, NODE_INFEASIBLE);
            }
            set_partition_state_free(s.search_env(), &worker->heuristics.set_partition);
            return rc;
        });
    }
}

TEST_F(BinarySearchMemory, FreeingTheWorkerFreesItsState) {
    HeuristicSearch s(env, small_partition());
    ASSERT_TRUE(s.ok());
    MipWorker *worker = &s.search()->header.workers[0];
    const int before = blocks.live;
    double best = 0.0;
    ASSERT_EQ(run_set_partition_search(s.node(), worker, 20.0, &best, s.work()), 0);
    ASSERT_NE(worker->heuristics.set_partition, nullptr);
    EXPECT_GT(blocks.live, before);
    // The worker's own arrays go too; the state is among what it frees.
    mip_worker_free(worker);
    EXPECT_EQ(worker->heuristics.set_partition, nullptr);
    EXPECT_LT(blocks.live, before);
}

}  // namespace

