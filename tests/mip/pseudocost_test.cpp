// Pseudocost tables: observations, the averages and estimates branching
// reads, the strong-branching cache, priors carried over a restart, copies,
// change tracking and the merge of worker copies in worker order, the
// strong-branching iteration setting, and the release of every block, also
// after a failed allocation.
#include "mip/branching/pseudocost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The gain per unit of change a table keeps for one observation.
double per_unit(double gain, double change) {
    return std::max(gain, 1e-10) / (std::fabs(change) + 0.001);
}

class PseudocostTest : public CountedEnvTest {
  protected:
    void SetUp() override {
        CountedEnvTest::SetUp();
        ASSERT_EQ(mip_search_new(env, &search), 0);
    }
    void TearDown() override {
        for (PseudocostTable *&t : tables) pseudocost_table_free(env, &t);
        mip_free_search(env, &search);
        CountedEnvTest::TearDown();
    }
    // A table of cols columns and rows row entries, freed by the fixture.
    PseudocostTable *make(int32_t cols, int32_t rows) {
        PseudocostTable *t = nullptr;
        EXPECT_EQ(pseudocost_table_alloc(env, search, cols, rows, &t), 0);
        tables.push_back(t);
        return t;
    }
    PseudocostTable *clone(const PseudocostTable *from) {
        PseudocostTable *t = nullptr;
        EXPECT_EQ(pseudocost_table_clone(search, from, &t), 0);
        tables.push_back(t);
        return t;
    }

    MipSearch *search = nullptr;
    std::vector<PseudocostTable *> tables;
};

TEST_F(PseudocostTest, ObservationsAreGainsPerUnitChange) {
    PseudocostTable *t = make(3, 1);
    EXPECT_EQ(t->num_entries, 4);
    EXPECT_EQ(t->reliability, 1);
    EXPECT_EQ(t->sb_mode, 0);
    EXPECT_EQ(t->is_copy, 0);
    // A change of 0, and changes or gains that are not finite, add nothing.
    struct Ignored {
        double change, gain;
    } ignored[] = {{0.0, 5.0}, {-0.0, 5.0}, {kNaN, 1.0}, {kInf, 1.0}, {-kInf, 1.0},
                   {0.5, kInf}, {-0.5, -kInf}, {0.5, kNaN}};
    for (const Ignored &c : ignored) update_pseudocost(t, 0, c.change, c.gain);
    EXPECT_EQ(t->count_down[0], 0);
    EXPECT_EQ(t->count_up[0], 0);
    EXPECT_EQ(t->sum_down[0], 0.0);
    EXPECT_EQ(t->sum_up[0], 0.0);
    EXPECT_EQ(pseudocost_observed_both(t, 0), 0);

    // Up and down go to their own direction; a gain of 0 or below is
    // floored at 1e-10 before the division.
    update_pseudocost(t, 1, 0.25, 2.0);
    update_pseudocost(t, 1, 0.5, 3.0);
    update_pseudocost(t, 1, -0.75, 0.0);
    update_pseudocost(t, 1, -0.5, -4.0);
    EXPECT_EQ(t->count_up[1], 2);
    EXPECT_DOUBLE_EQ(t->sum_up[1], per_unit(2.0, 0.25) + per_unit(3.0, 0.5));
    EXPECT_EQ(t->count_down[1], 2);
    EXPECT_DOUBLE_EQ(t->sum_down[1], 1e-10 / 0.751 + 1e-10 / 0.501);
    EXPECT_EQ(pseudocost_observed_both(t, 1), 1);
    // Row entries take observations like columns.
    update_pseudocost(t, 3, 1.0, 1.0);
    EXPECT_EQ(t->count_up[3], 1);
    // Nothing else moved.
    EXPECT_EQ(t->count_up[2] + t->count_down[2] + t->count_up[0], 0);
}

TEST_F(PseudocostTest, PriorIsKeptWhenLargerThanTheFirstObservation) {
    PseudocostTable *t = make(2, 0);
    t->sum_down[0] = 50.0;  // a prior, count 0
    update_pseudocost(t, 0, -0.5, 1.0);
    EXPECT_EQ(t->count_down[0], 1);
    EXPECT_EQ(t->sum_down[0], 50.0);
    update_pseudocost(t, 0, -0.5, 1.0);
    EXPECT_EQ(t->count_down[0], 2);
    EXPECT_DOUBLE_EQ(t->sum_down[0], 50.0 + per_unit(1.0, -0.5));
    // A prior smaller than the first observation gives way to it.
    t->sum_up[1] = 1e-3;
    update_pseudocost(t, 1, 0.5, 1.0);
    EXPECT_DOUBLE_EQ(t->sum_up[1], per_unit(1.0, 0.5));
}

TEST_F(PseudocostTest, AveragesAndEstimates) {
    PseudocostTable *t = make(3, 0);
    PseudocostTable *rc = make(3, 0);
    double down = -1.0, up = -1.0;
    // No observations: average 0, estimates from the 1e-6 floor.
    EXPECT_EQ(pseudocost_average(nullptr, t, nullptr, 0, 2.25, 0), 0.0);
    EXPECT_EQ(pseudocost_average(nullptr, t, rc, 0, 2.25, 1), 0.0);
    pseudocost_estimate(nullptr, t, nullptr, 0, 2.25, &down, &up);
    EXPECT_DOUBLE_EQ(down, 1e-6 * 0.25);
    EXPECT_DOUBLE_EQ(up, 1e-6 * 0.75);

    update_pseudocost(t, 0, -0.5, 0.5);
    update_pseudocost(t, 0, -0.5, 1.5);
    update_pseudocost(t, 0, 0.5, 3.0);
    const double m_down = (per_unit(0.5, -0.5) + per_unit(1.5, -0.5)) / 2.0;
    const double m_up = per_unit(3.0, 0.5);
    EXPECT_DOUBLE_EQ(pseudocost_average(nullptr, t, nullptr, 0, 0.0, 0), m_down);
    EXPECT_DOUBLE_EQ(pseudocost_average(nullptr, t, nullptr, 0, 0.0, 1), m_up);
    pseudocost_estimate(nullptr, t, nullptr, 0, -1.75, &down, &up);
    EXPECT_DOUBLE_EQ(down, m_down * 0.25);
    EXPECT_DOUBLE_EQ(up, m_up * 0.75);
    // An integral value: nothing to gain down, the whole unit up.
    pseudocost_estimate(nullptr, t, nullptr, 0, 3.0, &down, &up);
    EXPECT_EQ(down, 0.0);
    EXPECT_DOUBLE_EQ(up, m_up);
    // An infinite value has no fractional part either, and gives no NaN.
    pseudocost_estimate(nullptr, t, nullptr, 0, kInf, &down, &up);
    EXPECT_EQ(down, 0.0);
    EXPECT_DOUBLE_EQ(up, m_up);

    // A second table pools with the first: sums over counts of both.
    update_pseudocost(rc, 0, 0.5, 9.0);
    EXPECT_DOUBLE_EQ(pseudocost_average(nullptr, t, rc, 0, 0.0, 1), (m_up + per_unit(9.0, 0.5)) / 2);
    EXPECT_DOUBLE_EQ(pseudocost_average(nullptr, t, rc, 0, 0.0, 0), m_down);
    // Observed only in the second table.
    update_pseudocost(rc, 1, -1.0, 2.0);
    EXPECT_DOUBLE_EQ(pseudocost_average(nullptr, t, rc, 1, 0.5, 0), per_unit(2.0, -1.0));
    EXPECT_EQ(pseudocost_average(nullptr, t, nullptr, 1, 0.5, 0), 0.0);
}

TEST_F(PseudocostTest, CacheHoldsAtTheSameNodeNearTheSameValue) {
    PseudocostTable *t = make(4, 2);
    MipWorker worker;
    worker.progress.node_seq = 7;
    worker.progress.lp_iterations = 1000.0;
    EXPECT_EQ(pseudocost_sb_cached(&worker, t, 1, 0.5), 0);  // no cache yet
    ASSERT_EQ(pseudocost_sb_store(env, &worker, t, 1, 0.5, -0.5, 2.0, 0.5, -1.0), 0);
    EXPECT_EQ(pseudocost_sb_cached(&worker, t, 1, 0.5), 1);
    EXPECT_EQ(pseudocost_sb_cached(&worker, t, 0, 0.5), 0);  // another column
    EXPECT_EQ(pseudocost_sb_cached(nullptr, t, 1, 0.5), 0);

    // The cached gains replace the table's averages while the test holds.
    update_pseudocost(t, 1, -0.5, 100.0);
    EXPECT_DOUBLE_EQ(pseudocost_average(&worker, t, nullptr, 1, 0.505, 0), per_unit(2.0, -0.5));
    EXPECT_DOUBLE_EQ(pseudocost_average(&worker, t, nullptr, 1, 0.505, 1), 1e-10 / 0.501);
    double down = 0.0, up = 0.0;
    pseudocost_estimate(&worker, t, nullptr, 1, 0.5, &down, &up);
    EXPECT_DOUBLE_EQ(down, per_unit(2.0, -0.5) * 0.5);
    EXPECT_DOUBLE_EQ(up, 1e-6 * 0.5);

    // Each condition of the test on its own breaks it.
    struct Case {
        const char *what;
        int32_t node_seq;
        double iterations;
        double x;
        int expected;
    } cases[] = {
        {"same node, 100 iterations later, moved by less than 0.01", 7, 1100.0, 0.5078125, 1},
        {"moved by more than 0.01", 7, 1000.0, 0.52, 0},
        {"more than 100 iterations later", 7, 1100.5, 0.5, 0},
        {"at another node", 8, 1000.0, 0.5, 0},
    };
    for (const Case &c : cases) {
        MipWorker w;
        w.progress.node_seq = c.node_seq;
        w.progress.lp_iterations = c.iterations;
        EXPECT_EQ(pseudocost_sb_cached(&w, t, 1, c.x), c.expected) << c.what;
        if (c.expected == 0) {
            EXPECT_DOUBLE_EQ(pseudocost_average(&w, t, nullptr, 1, c.x, 0), per_unit(100.0, -0.5))
                << c.what;
        }
    }
}

TEST_F(PseudocostTest, CloneIsAnIndependentCopyWithoutCacheOrChanges) {
    PseudocostTable *t = make(3, 1);
    update_pseudocost(t, 0, -0.5, 1.0);
    update_pseudocost(t, 3, 0.5, 2.0);
    t->sum_up[1] = 7.0;
    pseudocost_set_reliability(t, -10);
    t->sb_mode = 5;
    t->sb_iterations = 42.0;
    MipWorker worker;
    ASSERT_EQ(pseudocost_sb_store(env, &worker, t, 2, 0.5, 1, 1, 1, 1), 0);
    ASSERT_EQ(pseudocost_reset_changes(search, t), 0);
    update_pseudocost(t, 2, 0.5, 1.0);

    PseudocostTable *c = clone(t);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->is_copy, 1);
    EXPECT_EQ(c->reliability, -10);
    EXPECT_EQ(c->sb_mode, 5);
    EXPECT_EQ(c->sb_iterations, 42.0);
    EXPECT_EQ(c->search, t->search);
    EXPECT_TRUE(c->cache.sb_seq.empty());
    EXPECT_TRUE(c->changes.changed_list.empty());
    EXPECT_EQ(c->changes.changed_count, 0);
    for (int32_t e = 0; e < 4; e++) {
        EXPECT_EQ(c->count_down[e], t->count_down[e]) << e;
        EXPECT_EQ(c->count_up[e], t->count_up[e]) << e;
        EXPECT_EQ(c->sum_down[e], t->sum_down[e]) << e;
        EXPECT_EQ(c->sum_up[e], t->sum_up[e]) << e;
    }
    // Observations in one reach not the other.
    update_pseudocost(c, 0, -0.5, 5.0);
    update_pseudocost(t, 3, 0.5, 5.0);
    EXPECT_EQ(c->count_down[0], 2);
    EXPECT_EQ(t->count_down[0], 1);
    EXPECT_EQ(t->count_up[3], 2);
    EXPECT_EQ(c->count_up[3], 1);
}

TEST_F(PseudocostTest, ChangeTrackingListsEntriesInOrderOfFirstChange) {
    PseudocostTable *t = make(4, 1);
    update_pseudocost(t, 2, 1.0, 1.0);  // tracking is off
    EXPECT_EQ(t->changes.changed_count, 0);
    ASSERT_EQ(pseudocost_reset_changes(search, t), 0);
    update_pseudocost(t, 4, 1.0, 1.0);
    update_pseudocost(t, 1, -1.0, 1.0);
    update_pseudocost(t, 4, -1.0, 1.0);
    update_pseudocost(t, 0, 0.0, 1.0);  // no observation, no change
    ASSERT_EQ(t->changes.changed_count, 2);
    EXPECT_EQ(t->changes.changed_list[0], 4);
    EXPECT_EQ(t->changes.changed_list[1], 1);
    for (int32_t e = 0; e < 5; e++)
        EXPECT_EQ(t->changes.changed_pos[e], e == 4 ? 0 : e == 1 ? 1 : -1) << e;
    // A reset empties the list; the same entries can come on again.
    ASSERT_EQ(pseudocost_reset_changes(search, t), 0);
    EXPECT_EQ(t->changes.changed_count, 0);
    for (int32_t e = 0; e < 5; e++) EXPECT_EQ(t->changes.changed_pos[e], -1) << e;
    update_pseudocost(t, 1, 1.0, 1.0);
    ASSERT_EQ(t->changes.changed_count, 1);
    EXPECT_EQ(t->changes.changed_list[0], 1);
    // Stopped: freed, and nothing is recorded any more.
    pseudocost_stop_tracking(env, t);
    EXPECT_TRUE(t->changes.changed_list.empty());
    EXPECT_EQ(t->changes.changed_count, 0);
    update_pseudocost(t, 3, 1.0, 1.0);
    EXPECT_EQ(t->changes.changed_count, 0);
    EXPECT_EQ(t->count_up[3], 1);
    // An empty table tracks nothing and holds nothing.
    PseudocostTable *empty = make(0, 0);
    ASSERT_EQ(pseudocost_reset_changes(search, empty), 0);
    EXPECT_TRUE(empty->changes.changed_list.empty());
}

// One deterministic phase: the search table, its base snapshot and two
// worker copies, each worker's observations applied in the order given.
struct Observation {
    int32_t entry;
    double change, gain;
};

class PseudocostPhase : public PseudocostTest {
  protected:
    // Runs the phase on a fresh search table of 4 entries with the same
    // history and returns it (freed by the fixture).
    // With second_first the second worker's copy is filled first.
    PseudocostTable *run_phase(const std::vector<Observation> &first,
                               const std::vector<Observation> &second, bool second_first = false) {
        PseudocostTable *shared = make(4, 0);
        update_pseudocost(shared, 0, -0.5, 1.0);
        update_pseudocost(shared, 1, 0.5, 2.0);
        shared->sum_up[2] = 3.0;  // priors
        shared->sum_down[3] = 2.5;
        shared->sb_iterations = 10.0;
        PseudocostTable *base = clone(shared);
        PseudocostTable *workers[2] = {clone(shared), clone(shared)};
        const std::vector<Observation> *obs[2] = {&first, &second};
        for (int k = 0; k < 2; k++) {
            const int w = second_first ? 1 - k : k;
            EXPECT_EQ(pseudocost_reset_changes(search, workers[w]), 0);
            for (const Observation &o : *obs[w]) update_pseudocost(workers[w], o.entry, o.change, o.gain);
            workers[w]->sb_iterations += 5.0 * (w + 1);
        }
        EXPECT_EQ(pseudocost_reset_changes(search, shared), 0);
        for (int w = 0; w < 2; w++) pseudocost_merge(shared, base, workers[w]);
        pseudocost_copy_changes(base, shared);
        // The base now equals the merged table.
        for (int32_t e = 0; e < 4; e++) {
            EXPECT_EQ(base->count_down[e], shared->count_down[e]) << e;
            EXPECT_EQ(base->count_up[e], shared->count_up[e]) << e;
            EXPECT_EQ(base->sum_down[e], shared->sum_down[e]) << e;
            EXPECT_EQ(base->sum_up[e], shared->sum_up[e]) << e;
        }
        EXPECT_EQ(base->sb_iterations, shared->sb_iterations);
        return shared;
    }
};

TEST_F(PseudocostPhase, MergeAddsEachWorkersNewObservations) {
    const std::vector<Observation> first = {{0, -0.5, 4.0}, {2, 0.5, 1.0}, {3, -1.0, 2.0}};
    const std::vector<Observation> second = {{0, -0.5, 6.0}, {1, 0.5, 8.0}};
    PseudocostTable *t = run_phase(first, second);
    EXPECT_EQ(t->sb_iterations, 10.0 + 5.0 + 10.0);
    EXPECT_EQ(t->count_down[0], 3);
    EXPECT_DOUBLE_EQ(t->sum_down[0], per_unit(1.0, -0.5) + per_unit(4.0, -0.5) + per_unit(6.0, -0.5));
    EXPECT_EQ(t->count_up[1], 2);
    EXPECT_DOUBLE_EQ(t->sum_up[1], per_unit(2.0, 0.5) + per_unit(8.0, 0.5));
    // The base had no observation of entry 2 up or entry 3 down: the
    // worker's whole sum, the prior it kept included, takes the place of
    // the table's prior, which it holds once.
    EXPECT_EQ(t->count_up[2], 1);
    EXPECT_DOUBLE_EQ(t->sum_up[2], 3.0);
    EXPECT_EQ(t->count_down[3], 1);
    EXPECT_DOUBLE_EQ(t->sum_down[3], 2.5);
    // The merged entries are on the table's changed list.
    EXPECT_EQ(t->changes.changed_count, 4);
}

TEST_F(PseudocostPhase, MergedTableDoesNotDependOnTheOrderWorkersObserved) {
    const std::vector<Observation> first = {{0, -0.5, 4.0}, {2, 0.5, 1.0}, {0, 0.25, 1.0},
                                            {3, -1.0, 2.0}, {0, -0.5, 0.5}};
    const std::vector<Observation> second = {{1, 0.5, 8.0}, {3, -1.0, 7.0}, {1, -0.1, 0.3}};
    PseudocostTable *a = run_phase(first, second);
    const std::vector<Observation> first_rev(first.rbegin(), first.rend());
    const std::vector<Observation> second_rev(second.rbegin(), second.rend());
    PseudocostTable *b = run_phase(first_rev, second_rev, true);
    for (int32_t e = 0; e < 4; e++) {
        EXPECT_EQ(a->count_down[e], b->count_down[e]) << e;
        EXPECT_EQ(a->count_up[e], b->count_up[e]) << e;
        EXPECT_DOUBLE_EQ(a->sum_down[e], b->sum_down[e]) << e;
        EXPECT_DOUBLE_EQ(a->sum_up[e], b->sum_up[e]) << e;
    }
}

// An entry that holds only a prior (count 0), in both directions: the
// merged table reads as if the observations had been made on it one after
// the other in worker order, the prior counted once, whichever of the two
// workers observes it and whether a worker's first observation lies below
// or above the prior (a second worker's first observation below it takes
// the prior's place in that worker's copy, which the merge must not add
// again).
TEST_F(PseudocostTest, MergeCountsAPriorOnce) {
    struct Case {
        const char *what;
        std::vector<double> first, second;  // gains of a change of 1
    };
    const double prior = 3.0;
    const Case cases[] = {
        {"one worker, below the prior", {1.0}, {}},
        {"one worker, above the prior", {5.0, 1.0}, {}},
        {"the second worker only", {}, {2.0, 7.0}},
        {"both workers, the second above the prior", {1.0, 2.0}, {4.0}},
        {"both workers, both above the prior", {6.0}, {8.0, 0.5}},
        {"both workers, the second below the prior", {4.0}, {1.0, 6.0}},
        {"both workers, both below the prior", {0.5}, {2.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PseudocostTable *shared = make(1, 0);
        shared->sum_up[0] = prior;
        shared->sum_down[0] = prior;
        PseudocostTable *sequential = clone(shared);
        PseudocostTable *base = clone(shared);
        PseudocostTable *workers[2] = {clone(shared), clone(shared)};
        const std::vector<double> *gains[2] = {&c.first, &c.second};
        for (int w = 0; w < 2; w++) {
            ASSERT_EQ(pseudocost_reset_changes(search, workers[w]), 0);
            for (double g : *gains[w])
                for (double change : {1.0, -1.0}) {
                    update_pseudocost(workers[w], 0, change, g);
                    update_pseudocost(sequential, 0, change, g);
                }
        }
        ASSERT_EQ(pseudocost_reset_changes(search, shared), 0);
        for (int w = 0; w < 2; w++) pseudocost_merge(shared, base, workers[w]);
        EXPECT_EQ(shared->count_up[0], sequential->count_up[0]);
        EXPECT_DOUBLE_EQ(shared->sum_up[0], sequential->sum_up[0]);
        EXPECT_EQ(shared->count_down[0], sequential->count_down[0]);
        EXPECT_DOUBLE_EQ(shared->sum_down[0], sequential->sum_down[0]);
    }
}

TEST_F(PseudocostTest, EntriesWhoseCountDidNotGrowAreNotMerged) {
    PseudocostTable *shared = make(2, 0);
    update_pseudocost(shared, 0, 1.0, 1.0);
    PseudocostTable *base = clone(shared);
    PseudocostTable *worker = clone(shared);
    ASSERT_EQ(pseudocost_reset_changes(search, worker), 0);
    ASSERT_EQ(pseudocost_reset_changes(search, shared), 0);
    // On the worker's list with a changed sum but no new observation.
    update_pseudocost(worker, 0, -1.0, 1.0);
    worker->sum_up[0] = 1e6;
    const double sum_up = shared->sum_up[0];
    pseudocost_merge(shared, base, worker);
    EXPECT_EQ(shared->count_up[0], 1);
    EXPECT_EQ(shared->sum_up[0], sum_up);
    EXPECT_EQ(shared->count_down[0], 1);  // the direction that grew is merged
}

TEST_F(PseudocostTest, StrongBranchingIterationSetting) {
    PseudocostTable *t = make(1, 0);
    MipSearch *root = search;
    struct Case {
        int32_t setting, tree_restarts, focus;
        double explored;
        bool nested;
        int32_t a, b, c;
        int32_t expected;
    } cases[] = {
        {0, 0, 0, 0.0, false, 0, 0, 0, 1},
        {-5, 0, 0, 0.0, false, 0, 0, 0, -1},
        {-2, 0, 0, 0.0, false, 0, 0, 0, -1},
        {7, 3, 0, 0.0, false, 0, 0, 0, 7},
        {-1, 0, 0, 0.0, false, 100, 100, 300, 1},    // automatic before a tree restart
        {-1, 1, 0, 0.0, false, 100, 100, 2000, 1},   // many candidates
        {-1, 1, 0, 0.0, false, 100, 100, 50, -1},    // few candidates
        {-1, 1, 0, 0.0, false, 100, 100, -1, -1},    // no count (unbounded relaxation)
        {-1, 1, 0, 0.0, false, 3000, 100, 200, 15},  // (3000 + 10 + 10) / 201
        {-1, 1, 0, 0.0, true, 3000, 100, 200, -1},   // nested: 9020 / 201 = 44
        {-1, 1, 0, 0.0, false, 500, 100, 200, 1},    // r = 2
        {-1, 1, 0, 0.0, false, 3000, 100, 600, 1},   // r = 5, many candidates
        {-1, 1, 2, 0.0, false, 3000, 100, 600, 15},  // c / 3 = 200
        {-1, 1, 0, 20000.0, false, 3000, 100, 600, 15},
        {-1, 1, 3, 0.0, false, 3000, 100, 2000, 15},  // c / 10 = 200
        {-1, 1, 0, 200000.0, false, 3000, 100, 2000, 15},
    };
    MipSearch *parent = nullptr;
    ASSERT_EQ(mip_search_new(env, &parent), 0);
    for (const Case &c : cases) {
        search->settings.strategy.sb_max_iters = c.setting;
        search->settings.strategy.mip_focus = c.focus;
        root->restarts.tree_restarts = c.tree_restarts;
        root->nodes.explored_nodes = c.explored;
        search->links.parent = c.nested ? parent : nullptr;
        t->sb_mode = 99;
        pseudocost_set_sb_mode(search, t, c.a, c.b, c.c);
        EXPECT_EQ(t->sb_mode, c.expected)
            << c.setting << " " << c.a << " " << c.b << " " << c.c << " " << c.nested;
    }
    search->links.parent = nullptr;
    mip_free_search(env, &parent);
}

TEST_F(PseudocostTest, FailedAllocationsLeaveNothingAllocated) {
    // Every allocation of the table, its copy, its change list and its
    // cache in turn fails; each failure gives back what was taken.
    PseudocostTable *source = make(5, 3);
    update_pseudocost(source, 4, 1.0, 1.0);
    const int live_before = live_blocks();
    MipWorker worker;
    bool finished = false;
    for (int budget = 0; budget < 100 && !finished; budget++) {
        blocks.fail_after = budget;
        PseudocostTable *t = nullptr;
        int rc = pseudocost_table_alloc(env, search, 5, 3, &t);
        PseudocostTable *c = nullptr;
        if (rc == 0) rc = pseudocost_table_clone(search, t, &c);
        if (rc == 0) rc = pseudocost_reset_changes(search, c);
        if (rc == 0) rc = pseudocost_sb_store(env, &worker, c, 2, 0.5, 1, 1, 1, 1);
        if (rc == 0) {
            finished = true;
            EXPECT_EQ(pseudocost_sb_cached(&worker, c, 2, 0.5), 1);
        } else {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
            if (t == nullptr) {
                EXPECT_EQ(live_blocks(), live_before) << budget;
            }
            // A failed store or reset leaves the copy as it was.
            if (c != nullptr) {
                EXPECT_TRUE(c->cache.sb_seq.empty()) << budget;
                EXPECT_EQ(pseudocost_sb_cached(&worker, c, 2, 0.5), 0) << budget;
            }
        }
        blocks.fail_after = -1;
        pseudocost_table_free(env, &c);
        pseudocost_table_free(env, &t);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(live_blocks(), live_before) << budget;
    }
    EXPECT_TRUE(finished);
    // The free routine accepts null.
    pseudocost_table_free(env, nullptr);
    PseudocostTable *none = nullptr;
    pseudocost_table_free(env, &none);
}

TEST_F(PseudocostTest, ReliabilityAtTheRootWithTheCacheAndByCounts) {
    PseudocostTable *t = make(3, 0);
    MipNode *root = reinterpret_cast<MipNode *>(&search->root);  // only compared
    MipNode *other = reinterpret_cast<MipNode *>(&search->log);
    search->root.root_node = root;
    pseudocost_set_reliability(t, 2);
    update_pseudocost(t, 0, -1.0, 1.0);
    update_pseudocost(t, 0, 1.0, 1.0);
    // Observed once each way: reliable at the root only.
    EXPECT_EQ(pseudocost_unreliable(nullptr, root, nullptr, t, 0), 0);
    EXPECT_EQ(pseudocost_unreliable(nullptr, other, nullptr, t, 0), 1);
    EXPECT_EQ(pseudocost_unreliable(nullptr, root, nullptr, t, 1), 1);  // never observed
    update_pseudocost(t, 0, -1.0, 1.0);
    EXPECT_EQ(pseudocost_unreliable(nullptr, other, nullptr, t, 0), 1);  // up once only
    update_pseudocost(t, 0, 1.0, 1.0);
    EXPECT_EQ(pseudocost_unreliable(nullptr, other, nullptr, t, 0), 0);
    // A valid cached result at the node's value makes a column reliable.
    MipWorker worker;
    worker.progress.node_seq = 3;
    const double x[3] = {0.0, 0.5, 2.5};
    ASSERT_EQ(pseudocost_sb_store(env, &worker, t, 2, 2.5, -0.5, 1.0, 0.5, 1.0), 0);
    EXPECT_EQ(pseudocost_unreliable(&worker, other, x, t, 2), 0);
    EXPECT_EQ(pseudocost_unreliable(&worker, other, nullptr, t, 2), 1);  // no primal values
    EXPECT_EQ(pseudocost_unreliable(nullptr, other, x, t, 2), 1);
    const double moved[3] = {0.0, 0.5, 2.6};
    EXPECT_EQ(pseudocost_unreliable(&worker, other, moved, t, 2), 1);
    // A negative (automatic) threshold makes every column reliable.
    pseudocost_set_reliability(t, -10);
    EXPECT_EQ(pseudocost_unreliable(nullptr, other, nullptr, t, 1), 0);
}

TEST_F(PseudocostTest, DecayLowersUnboundBranchingsByHalvingShares) {
    const int32_t cols = 12;
    PseudocostTable *t = make(cols, 0);
    for (int32_t j = 0; j < cols; j++) {
        t->count_down[j] = 3;
        t->sum_down[j] = 8.0;
        t->count_up[j] = 1;
        t->sum_up[j] = 8.0;
    }
    ASSERT_EQ(pseudocost_reset_changes(search, t), 0);
    // The proof vector: column 1 binds a down branching (v < 0 after the
    // sign), column 2 binds an up branching (v > 0); column 3 has a value
    // within the tolerance and is decayed.
    std::vector<double> v(cols, 0.0);
    v[1] = -1.0;
    v[2] = 1.0;
    v[3] = -1e-11;
    std::vector<PseudocostBranching> path = {{0, '<'}, {1, '<'}, {2, '>'}, {3, '<'}, {-1, '<'},
                                             {4, '>'}};
    for (int32_t j = 5; j < cols; j++) path.push_back({j, '<'});
    pseudocost_decay_branchings(t, v.data(), 1.0, 0.5, path.data(),
                                static_cast<int32_t>(path.size()));
    double share = 0.5;
    std::vector<double> expect_down(cols, 8.0), expect_up(cols, 8.0);
    for (size_t k = 0; k < path.size(); k++) {
        share *= 0.5;
        const PseudocostBranching &p = path[k];
        if (p.col >= 0 && p.col != 1 && p.col != 2) {
            if (p.dir == '<') {
                expect_down[p.col] *= 1.0 - share / 4.0;
            } else {
                expect_up[p.col] *= 1.0 - share / 2.0;
            }
        }
        if (share <= 0.001) break;
    }
    for (int32_t j = 0; j < cols; j++) {
        EXPECT_DOUBLE_EQ(t->sum_down[j], expect_down[j]) << j;
        EXPECT_DOUBLE_EQ(t->sum_up[j], expect_up[j]) << j;
        EXPECT_EQ(t->count_down[j], 3) << j;
    }
    EXPECT_EQ(t->sum_down[1], 8.0);
    EXPECT_EQ(t->sum_up[2], 8.0);
    EXPECT_LT(t->sum_down[3], 8.0);
    // The walk ended before the top of the long path.
    EXPECT_EQ(t->sum_down[cols - 1], 8.0);
    EXPECT_LT(t->sum_down[5], 8.0);
    EXPECT_EQ(t->changes.changed_pos[1], -1);
    EXPECT_GE(t->changes.changed_pos[0], 0);
    // A negative factor turns the signs round: column 1 is now decayed.
    pseudocost_decay_branchings(t, v.data(), -1.0, 1.0, path.data(), 2);
    EXPECT_LT(t->sum_down[1], 8.0);
    // No vector, no change.
    const double before = t->sum_down[0];
    pseudocost_decay_branchings(t, nullptr, 1.0, 0.5, path.data(), 1);
    EXPECT_EQ(t->sum_down[0], before);
}

// The decay over a retired node's path reads the branchings of its
// ancestors (parent first) and the vector of its relaxation result: the
// reduced costs after a solved relaxation, the proof after a cut-off one,
// nothing without a primal solution.
TEST_F(PseudocostTest, DecayPathWalksTheAncestorsBranchings) {
    struct Case {
        const char *what;
        int32_t status;
        bool primal;
        double expect_down0;  // column 0 was branched down two levels up
    };
    // Column 1 was branched up at the parent; its value 1 in the vector
    // binds that bound (the sign turns for '>'), so its sum stays.
    const double decayed = 8.0 * (1.0 - 0.125 / 4.0);
    const std::vector<Case> cases = {
        {"reduced costs of a solved relaxation", 2, true, decayed},
        {"no primal solution", 2, false, 8.0},
        {"proof of a cut-off relaxation", 6, false, decayed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PseudocostTable *t = make(3, 0);
        for (int32_t j = 0; j < 3; j++) {
            t->count_down[j] = t->count_up[j] = 3;
            t->sum_down[j] = t->sum_up[j] = 8.0;
        }
        MipNodeRecord top_rec, a_rec, b_rec, n_rec;
        a_rec.branch_column = 0;
        a_rec.branch_sense = '<';
        b_rec.branch_column = 1;
        b_rec.branch_sense = '>';
        MipNode top, a, b, n;
        top.record = &top_rec;
        a.record = &a_rec;
        a.parent = &top;
        b.record = &b_rec;
        b.parent = &a;
        n.record = &n_rec;
        n.parent = &b;
        NodeLpData lp;
        double x[3] = {0, 0, 0}, v[3] = {1.0, 1.0, 0.0};
        lp.status = c.status;
        lp.x = c.primal ? x : nullptr;
        lp.reduced_costs = v;
        if (c.status == 6) {
            ASSERT_EQ(lp.proof_values.reserve(env, 3), 0);
            for (int k = 0; k < 3; k++) lp.proof_values[k] = v[k];
        }
        n_rec.lp_data = &lp;
        pseudocost_decay_path(&n, t);
        EXPECT_DOUBLE_EQ(t->sum_down[0], c.expect_down0);
        EXPECT_EQ(t->sum_up[1], 8.0);
        EXPECT_EQ(t->sum_down[1], 8.0);
        n_rec.lp_data = nullptr;
        lp.proof_values.reset();
    }
}

TEST_F(PseudocostTest, OrbitsTakeTheBestAverageOfTheirColumns) {
    PseudocostTable *t = make(6, 1);
    // Orbits {0, 2, 4} and {1, 3}; column 5 in none.
    const int32_t orbit_of[6] = {0, 1, 0, 1, 0, -1};
    t->count_down[0] = 2, t->sum_down[0] = 6.0;  // average 3
    t->count_down[2] = 1, t->sum_down[2] = 3.0;  // average 3: the first keeps the place
    t->count_down[4] = 4, t->sum_down[4] = 4.0;
    t->count_up[3] = 2, t->sum_up[3] = 5.0;
    t->sum_up[1] = 100.0;  // a prior without observations does not lead
    t->count_up[5] = 7, t->sum_up[5] = 70.0;
    ASSERT_EQ(pseudocost_table_share_orbits(env, t, orbit_of), 0);
    for (int32_t j : {0, 2, 4}) {
        EXPECT_EQ(t->count_down[j], 2) << j;
        EXPECT_EQ(t->sum_down[j], 6.0) << j;
        EXPECT_EQ(t->count_up[j], 0) << j;  // the orbit has no up observation
    }
    for (int32_t j : {1, 3}) {
        EXPECT_EQ(t->count_up[j], 2) << j;
        EXPECT_EQ(t->sum_up[j], 5.0) << j;
        EXPECT_EQ(t->count_down[j], 0) << j;
    }
    EXPECT_EQ(t->count_up[5], 7);
    EXPECT_EQ(t->sum_up[0], 0.0);
    // The scratch arrays are given back; a failed allocation leaves the
    // table as it was.
    const int live = live_blocks();
    t->count_down[1] = 1, t->sum_down[1] = 9.0;
    blocks.fail_after = 0;
    EXPECT_EQ(pseudocost_table_share_orbits(env, t, orbit_of), ERR_OUT_OF_MEMORY);
    blocks.fail_after = 1;
    EXPECT_EQ(pseudocost_table_share_orbits(env, t, orbit_of), ERR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    EXPECT_EQ(t->count_down[3], 0);
    EXPECT_EQ(live_blocks(), live);
}

TEST_F(PseudocostTest, ExportAndImportKeepTheColumnLayout) {
    PseudocostTable *t = make(3, 2);
    update_pseudocost(t, 0, -1.0, 1.0);
    update_pseudocost(t, 2, 1.0, 4.0);
    update_pseudocost(t, 2, 1.0, 2.0);
    update_pseudocost(t, 4, 1.0, 9.0);  // a row entry: not exchanged
    pseudocost_set_reliability(t, 4);
    t->sb_mode = 12;
    t->sb_iterations = 77.0;
    int32_t rel = 0, mode = 0;
    double iterations = 0.0;
    int32_t counts[6] = {};
    double sums[6] = {};
    pseudocost_export_table(t, &rel, &mode, &iterations, counts, sums);
    EXPECT_EQ(rel, 4);
    EXPECT_EQ(mode, 12);
    EXPECT_EQ(iterations, 77.0);
    const int32_t expect_counts[6] = {1, 0, 0, 0, 0, 2};
    for (int k = 0; k < 6; k++) EXPECT_EQ(counts[k], expect_counts[k]) << k;
    EXPECT_DOUBLE_EQ(sums[0], per_unit(1.0, -1.0));
    EXPECT_DOUBLE_EQ(sums[5], per_unit(4.0, 1.0) + per_unit(2.0, 1.0));

    PseudocostTable *u = make(3, 2);
    EXPECT_EQ(pseudocost_import_table(u, 4, rel, mode, iterations, counts, sums),
              ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(u->reliability, 1);
    EXPECT_EQ(u->count_down[0], 0);
    ASSERT_EQ(pseudocost_import_table(u, 3, rel, mode, iterations, counts, sums), 0);
    EXPECT_EQ(u->reliability, 4);
    EXPECT_EQ(u->sb_mode, 12);
    EXPECT_EQ(u->sb_iterations, 77.0);
    for (int32_t j = 0; j < 3; j++) {
        EXPECT_EQ(u->count_down[j], t->count_down[j]) << j;
        EXPECT_EQ(u->count_up[j], t->count_up[j]) << j;
        EXPECT_EQ(u->sum_down[j], t->sum_down[j]) << j;
        EXPECT_EQ(u->sum_up[j], t->sum_up[j]) << j;
    }
    EXPECT_EQ(u->count_up[4], 0);
}

// Priors over a restart, on a search over a model of four columns.
class PseudocostPriors : public QuietEnvTest {};

TEST_F(PseudocostPriors, MapCarriesAveragesUntilItsFirstNegativeEntry) {
    ASSERT_EQ(KSMnewmodel(env, &model, "priors", 4, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    MipSearch *search = nullptr;
    ASSERT_EQ(mip_search_new(model->env, &search), 0);
    search->header.model = model;
    PseudocostTable *old = nullptr;
    ASSERT_EQ(pseudocost_table_create(search, nullptr, nullptr, &old), 0);
    ASSERT_EQ(old->num_entries, 4);
    EXPECT_EQ(old->search, search);
    for (int32_t e = 0; e < 4; e++) {
        update_pseudocost(old, e, -1.0, 2.0 * (e + 1));
        update_pseudocost(old, e, -1.0, 4.0 * (e + 1));
    }
    update_pseudocost(old, 3, 1.0, 1.0);
    const int32_t map[] = {3, 1, -1, 0, -1};

    PseudocostTable *fresh = nullptr;
    ASSERT_EQ(pseudocost_table_create(search, old, map, &fresh), 0);
    EXPECT_DOUBLE_EQ(fresh->sum_down[0], old->sum_down[3] / 2);
    EXPECT_DOUBLE_EQ(fresh->sum_up[0], old->sum_up[3]);
    EXPECT_DOUBLE_EQ(fresh->sum_down[1], old->sum_down[1] / 2);
    EXPECT_EQ(fresh->sum_up[1], 0.0);  // no up observation of old column 1
    for (int32_t e = 0; e < 4; e++) {
        EXPECT_EQ(fresh->count_down[e], 0) << e;
        EXPECT_EQ(fresh->count_up[e], 0) << e;
    }
    EXPECT_EQ(fresh->sum_down[2], 0.0);
    EXPECT_EQ(fresh->sum_down[3], 0.0);  // after the first negative entry
    // The prior is an average of 0 until observed, and kept when larger.
    EXPECT_EQ(pseudocost_average(nullptr, fresh, nullptr, 0, 0.5, 0), 0.0);
    update_pseudocost(fresh, 0, -1.0, 1e-3);
    EXPECT_DOUBLE_EQ(fresh->sum_down[0], old->sum_down[3] / 2);
    pseudocost_table_free(model->env, &fresh);

    // After a submodel restart no priors are carried, and the flag clears.
    search->restarts.submodel_restart = 1;
    ASSERT_EQ(pseudocost_table_create(search, old, map, &fresh), 0);
    EXPECT_EQ(search->restarts.submodel_restart, 0);
    for (int32_t e = 0; e < 4; e++) EXPECT_EQ(fresh->sum_down[e], 0.0) << e;
    pseudocost_table_free(model->env, &fresh);
    pseudocost_table_free(model->env, &old);
    search->header.model = nullptr;
    mip_free_search(model->env, &search);
}

// The table of the search kept on a model: exported and imported through
// the model, 10005 while no search is kept; the search's orbits are
// shared only when it has some.
class PseudocostOfASearch : public QuietEnvTest {};

TEST_F(PseudocostOfASearch, ExchangeThroughTheModelAndOrbitsOfTheSearch) {
    PresolvedMip mip(env, 4, 3);
    int32_t rel = 0, mode = 0;
    double iterations = 0.0;
    int32_t counts[8] = {};
    double sums[8] = {};
    EXPECT_EQ(pseudocost_export(mip.model(), &rel, &mode, &iterations, counts, sums),
              ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(pseudocost_import(mip.model(), 4, 1, 0, 0.0, counts, sums), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(pseudocost_export(nullptr, &rel, &mode, &iterations, counts, sums),
              ERR_DATA_NOT_AVAILABLE);

    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    PseudocostTable *t = search->parts.pseudocosts[0];
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->num_cols, 4);
    mip.presolved()->mip_search = search;
    for (int k = 0; k < 8; k++) {
        counts[k] = k;
        sums[k] = 2.0 * k;
    }
    EXPECT_EQ(pseudocost_import(mip.model(), 5, 3, 2, 9.0, counts, sums), ERR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(pseudocost_import(mip.model(), 4, 3, 2, 9.0, counts, sums), 0);
    EXPECT_EQ(t->count_up[1], 5);
    EXPECT_EQ(t->sum_down[2], 4.0);
    int32_t back_counts[8] = {};
    double back_sums[8] = {};
    ASSERT_EQ(pseudocost_export(mip.model(), &rel, &mode, &iterations, back_counts, back_sums), 0);
    EXPECT_EQ(rel, 3);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(iterations, 9.0);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(back_counts[k], counts[k]) << k;
        EXPECT_EQ(back_sums[k], sums[k]) << k;
    }
    mip.presolved()->mip_search = nullptr;

    // Without symmetry there are no orbits to share over.
    EXPECT_EQ(pseudocost_share_orbits(search->header.env, search, t), 0);
    EXPECT_EQ(t->count_down[0], 0);
    EXPECT_EQ(t->count_down[3], 3);
    EXPECT_EQ(pseudocost_share_orbits(search->header.env, nullptr, t), ERR_NULL_ARGUMENT);
}

}  // namespace
