// The deletion passes of the MIP-based IIS on one thread: the size
// estimate and the guess of the IIS size, the strategy, budget and node
// limit of a pass, random group deletion and the single-element tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "optimize/iis_passes_fixture.h"

namespace {

// ---- Size estimate ----

class IisEstimateTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        // The buffer is reserved once per test. clear() only rewinds the history and resets the
        // cache, so a test can start a new phase several times without allocating again.
        ASSERT_EQ(history.entries.reserve_zeroed(env, IIS_HISTORY_CAPACITY), 0);
        clear();
    }

    void TearDown() override {
        // The buffer was reserved through env, so it goes before the base class teardown runs.
        history.entries.reset();
        QuietEnvTest::TearDown();
    }

    // An empty history and a cleared cache, as at the start of a phase.
    void clear() {
        history.last = -1;
        history.wrapped = 0;
        cache = IisEstimateCache{0, -1, -1, {-1, -1}, {0, 0}, {0, 0}};
    }

    // Hands records to the estimator as new tests. The history and the cache carry over from call
    // to call, so a later estimate builds on the earlier ones until clear() is called. The
    // starting e of -1 makes an output that was not written stand out, and the search may use at
    // most 100 likelihood evaluations.
    int32_t estimate(const std::vector<IisTestRecord> &records, int32_t min, int32_t max) {
        int32_t e = -1, evaluations = 0;
        iis_estimate_size(&history, records.data(), int32_t(records.size()), &cache, min, max,
                          100, &e, &evaluations);
        EXPECT_LE(evaluations, 100);
        return e;
    }

    IisHistory history{};
    IisEstimateCache cache{};
};

TEST_F(IisEstimateTest, SetSizeBeforeAnySuccessAndLowerBoundAfterOnlySuccesses) {
    struct Case {
        const char *name;
        std::vector<IisTestRecord> records;  // S, q, U, outcome
        int32_t min, max, expected;
    };
    // Outcome 2 is a failed test and outcome 3 a removal. With failures only, the expected size is
    // max (50); with removals only, it is min (3). In the last case two groups of 5 take S from 50
    // to 45 to 40, which is the max passed in, while U stays 3 below S for the three confirmed
    // elements.
    const Case cases[] = {
        {"groups that all failed", {{50, 5, 50, 2}, {50, 5, 50, 2}, {50, 8, 50, 2}}, 0, 50, 50},
        {"single tests that confirmed", {{50, 1, 50, 2}, {50, 1, 49, 2}}, 2, 50, 50},
        {"groups that all went", {{50, 5, 47, 3}, {45, 5, 42, 3}}, 3, 40, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        EXPECT_EQ(estimate(c.records, c.min, c.max), c.expected);
    }
}

// The tests of a set of 200 elements of which 30 are needed: groups of 1, 3,
// 5 and 7, a fixed share of them removable.
std::vector<IisTestRecord> mixed_history(int count, std::vector<int32_t> *mins,
                                         std::vector<int32_t> *maxes) {
    // Six outcomes in every ten are removals, and the pattern of sizes and outcomes repeats after
    // 20 tests. Each such round removes 48 elements and confirms 2, so 80 tests take S from 200 to
    // 8 with 8 confirmed. A larger count would push S below the confirmed number and make max
    // smaller than min.
    std::vector<IisTestRecord> out;
    int32_t S = 200, confirmed = 0;
    for (int i = 0; i < count; i++) {
        const int32_t q = 1 + 2 * (i % 4);
        const int32_t outcome = (i * 7) % 10 < 6 ? 3 : 2;
        // The record is stored before S and confirmed change, since it describes the set as the
        // test found it. The first one is {200, 1, 200, 3}, and S is 199 after it.
        out.push_back({S, q, S - confirmed, outcome});
        // A failed group only says that some member is needed, not which one, so a failure
        // confirms an element only when q is 1. Test 1 (q 3, failed) changes nothing; test 4 (q 1,
        // failed) raises confirmed to 1.
        if (outcome == 3) S -= q;
        else if (q == 1) confirmed++;
        mins->push_back(confirmed);
        maxes->push_back(S);
    }
    return out;
}

TEST_F(IisEstimateTest, FindsTheMostLikelySizeOneRecordAtATimeAndInOneBatch) {
    std::vector<int32_t> mins, maxes;
    const std::vector<IisTestRecord> all = mixed_history(80, &mins, &maxes);
    // Compares the estimate with an exhaustive search over the sizes that both the caller's range
    // and the cache's bounds allow. If these do not overlap, lo is above hi: the loop is then
    // empty and e has to equal lo.
    auto expect_most_likely = [&](int32_t e, int32_t min, int32_t max) {
        const int32_t lo = std::max(min, cache.lower), hi = std::min(max, cache.upper);
        ASSERT_GE(e, lo);
        ASSERT_LE(e, std::max(lo, hi));
        double best = -1e300;
        for (int32_t h = lo; h <= hi; h++) best = std::max(best, iis_log_likelihood(h, &history, -1, -1));
        // Likelihoods are compared rather than sizes, because neighbouring sizes may tie up to
        // rounding. The slack grows with the value: for a best of -250 it is about 2.5e-7.
        EXPECT_GE(iis_log_likelihood(e, &history, -1, -1), best - 1e-9 * (1.0 + std::fabs(best)));
    };
    // Each call adds one record to the same history, so the estimate after step i is judged
    // against all records up to i and the range valid after that test.
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(i);
        const int32_t e = estimate({all[i]}, mins[i], maxes[i]);
        expect_most_likely(e, mins[i], maxes[i]);
    }
    // Without this the batch would be added to the 80 records already there and each test would
    // count twice.
    clear();
    expect_most_likely(estimate(all, mins.back(), maxes.back()), mins.back(), maxes.back());
}

TEST_F(IisEstimateTest, WorkRingKeepsTheMeanOfTheSamplesItHolds) {
    struct Case {
        int32_t capacity;
        std::vector<double> samples;
        double mean;
    };
    // With capacity 2 the third sample pushes out the oldest, leaving 2 and 3 with mean 2.5. The
    // other rings are not full, and their mean divides by the samples held, not by the capacity:
    // one sample of 4 in a ring of 5 gives 4.
    const Case cases[] = {{2, {1, 2, 3}, 2.5}, {20, {1, 2, 3}, 2.0}, {5, {4}, 4.0}};
    for (const Case &c : cases) {
        WorkRing ring;
        work_ring_init(&ring, c.capacity);
        for (double s : c.samples) {
            const WorkSample sample{s, 1, 2};
            work_ring_add(&ring, &sample, 1);
        }
        EXPECT_DOUBLE_EQ(ring.mean_work, c.mean) << c.capacity;
    }
}

TEST(IisGuessTest, SimpleRuleAcceptsSettledRatesAndRoundsBelowMax) {
    struct Case {
        const char *name;
        int32_t tests, failures, q;
        int64_t min, max, best_max;
        int32_t previous, expected;
    };
    // A result of -1 means no guess. In the first case 23 failures in 80 tests, applied to 200
    // elements, give 57.5, reported as 60; averaged with a previous guess of 100 this comes to
    // about 79, reported as 80. In the halved case 200 is less than half of best_max 402, so the
    // old rates no longer count.
    const Case cases[] = {
        {"a rate giving 57 shows as 60", 80, 23, 1, 0, 200, 200, -1, 60},
        {"averaged with the previous guess", 80, 23, 1, 0, 200, 200, 100, 80},
        {"all failed: the whole set, not rounded at max", 20, 20, 5, 3, 197, 197, -1, 197},
        {"one success tells nothing yet", 1, 0, 8, 0, 200, 200, -1, -1},
        {"too small a set", 80, 23, 1, 0, 19, 19, -1, -1},
        {"the set halved since the reset", 80, 23, 1, 0, 200, 402, -1, -1},
        {"no tests", 0, 0, 1, 0, 200, 200, -1, -1},
    };
    for (const Case &c : cases) {
        // Slot 0 belongs to the other phase; its 7 is there to show that an update for phase 1
        // leaves it alone.
        int32_t guesses[2] = {7, c.previous};
        iis_update_guess(1, guesses, c.min, c.max, c.best_max, c.tests, c.failures, c.q);
        EXPECT_EQ(guesses[1], c.expected) << c.name;
        EXPECT_EQ(guesses[0], 7) << c.name;
    }
}

TEST(IisGuessTest, GroupSizeFromTheGuess) {
    struct Case {
        const char *name;
        int64_t pair[2];
        int32_t guess;
        int32_t expected;
        double d;
    };
    // The pair is {min, max} and their difference is the number of undecided elements. With {0,
    // 100} and a guess of 10, 90 of 100 should be removable, so d is 0.9 and the group size 9.
    // When all of them seem needed the size is 0, meaning that no group is worth testing.
    const Case cases[] = {
        {"nothing undecided", {5, 5}, -1, 0, 1.0},
        {"no guess yet: a tenth", {0, 100}, -1, 10, 1.0},
        {"nine in ten removable", {0, 100}, 10, 9, 0.9},
        {"every undecided one removable", {0, 100}, 0, 100, 1.0},
        {"every undecided one needed", {0, 100}, 100, 0, 0.0},
    };
    const int64_t other[2] = {0, 1000};
    for (const Case &c : cases) {
        // Each case runs once as either phase. The phase not under test gets the pair {0, 1000}
        // and the guess 3, so reading the wrong slot would change the results.
        for (int32_t phase : {0, 1}) {
            const int32_t guesses[2] = {phase == 0 ? c.guess : 3, phase == 1 ? c.guess : 3};
            int64_t max = -1, min = -1;
            int32_t g = 0;
            double d = -1.0;
            const int32_t k = phase == 0
                                  ? iis_guess_group_size(c.pair, other, guesses, 0, &max, &min, &g, &d)
                                  : iis_guess_group_size(other, c.pair, guesses, 1, &max, &min, &g, &d);
            EXPECT_EQ(k, c.expected) << c.name << " phase " << phase;
            EXPECT_NEAR(d, c.d, 1e-12) << c.name;
            EXPECT_EQ(min, c.pair[0]);
            EXPECT_EQ(max, c.pair[1]);
            EXPECT_EQ(g, c.guess);
        }
    }
}

// ---- Strategy, budget and node limit of a pass ----

// Every combination of the inputs that the choice reads.
std::vector<IisStrategyInputs> strategy_grid(int32_t threads, int64_t undecided) {
    // The full product gives 2880 inputs, including combinations that a real run may not reach.
    // The entries are filled by position, so their order has to follow the fields of
    // IisStrategyInputs. Sequential work is fixed at 1.0, which makes par_work a ratio to it.
    std::vector<IisStrategyInputs> grid;
    for (int32_t previous : {0, 1, 2, 3})
        for (int32_t history : {0, 45, 46, 5000})
            for (int32_t guess : {-1, 0, 10})
                for (double d : {0.0, 0.2, 0.5, 0.8, 1.0})
                    for (int32_t k : {0, 4, 5, 50})
                        for (double par_work : {0.0, 0.5, 4.0})
                            grid.push_back({previous, history, guess, d, k, threads, undecided,
                                            1.0, par_work});
    return grid;
}

TEST(IisStrategyTest, ParallelOnlyWithThreadsAndAFullBatch) {
    struct Case {
        const char *name;
        int32_t threads;
        int64_t undecided;
        bool parallel_possible;
    };
    const Case cases[] = {
        {"one thread", 1, 100000, false},
        {"fewer undecided than 4T", 4, 15, false},
        {"a full batch on four threads", 4, 16, true},
        {"two threads", 2, 1000, true},
    };
    // The results are joined by OR: a false expectation means that no input in the grid chose
    // parallel, a true one that at least one did. A full batch is four tests per thread, so four
    // threads need 16 undecided elements and 15 are too few.
    for (const Case &c : cases) {
        bool chose_parallel = false;
        for (const IisStrategyInputs &in : strategy_grid(c.threads, c.undecided))
            chose_parallel |= iis_choose_strategy(&in) == IIS_STRATEGY_PARALLEL;
        EXPECT_EQ(chose_parallel, c.parallel_possible) << c.name;
    }
}

TEST(IisStrategyTest, FirstPassOfAPhaseIsGroupDeletion) {
    // Only previous and history are filtered. The guess, the rates, the group size and the work
    // stay free, so the first choice must not depend on them.
    for (int32_t threads : {1, 4})
        for (const IisStrategyInputs &in : strategy_grid(threads, 1000))
            if (in.previous == IIS_STRATEGY_NONE && in.history == 0) {
                EXPECT_EQ(iis_choose_strategy(&in), IIS_STRATEGY_GROUP) << in.d << " " << in.guess;
            }
}

TEST(IisStrategyTest, ChoiceByExpectedYield) {
    struct Case {
        const char *name;
        IisStrategyInputs in;
        int32_t expected;
    };
    // Expected values are 0 for sequential, 1 for parallel and 2 for groups. The first four cases
    // have a short history of 10 and turn on d; the last four have 100 tests. Among those, 0.95
    // removable pays for groups at size 19 but not at size 4, and a parallel work of 0.5 against 1
    // is chosen while 2 is not.
    const Case cases[] = {
        {"after groups, mostly removable: sequential", {2, 10, 50, 0.8, 9, 4, 100, 1, 0}, 0},
        {"after groups, mostly needed: parallel", {2, 10, 50, 0.2, 0, 4, 100, 1, 0}, 1},
        {"after parallel, mostly needed: parallel", {1, 10, 50, 0.2, 0, 4, 100, 1, 0}, 1},
        {"after sequential, mostly removable: sequential", {0, 10, 50, 0.8, 9, 4, 100, 1, 0}, 0},
        {"estimate: large groups pay", {0, 100, 10, 0.95, 19, 1, 100, 1, 0}, 2},
        {"estimate: groups too small", {0, 100, 10, 0.95, 4, 1, 100, 1, 0}, 0},
        {"estimate: batches cheap enough", {0, 100, 10, 0.5, 1, 4, 100, 1, 0.5}, 1},
        {"estimate: batches too dear", {0, 100, 10, 0.5, 1, 4, 100, 1, 2}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(iis_choose_strategy(&c.in), c.expected) << c.name;
}

TEST(IisStrategyTest, BudgetNodeLimitAndFloor) {
    EXPECT_EQ(iis_pass_budget(10, 5, 4), 2000000000);
    struct BudgetCase {
        int32_t passes_left;
        int64_t undecided;
        int32_t width;
        int64_t expected;
    };
    // The budget is the undecided count shared over the passes left, rounded up to a multiple of
    // width and at least 64. 1000 over 9 passes is 111.1, which becomes 112 = 7 * 16; 100 over 9
    // is about 11, which becomes 64. Zero or negative passes count as one, so 300 becomes 304.
    const BudgetCase budgets[] = {
        {9, 1000, 16, 112}, {9, 100, 4, 64}, {1, 300, 8, 304}, {0, 300, 8, 304}, {-3, 300, 8, 304},
        {5, 0, 4, 64},
    };
    for (const BudgetCase &b : budgets)
        EXPECT_EQ(iis_pass_budget(b.passes_left, b.undecided, b.width), b.expected)
            << b.passes_left << " " << b.undecided;

    // The limit is twice the larger of the two node figures, but at least 200: 150 gives 300 and
    // 700 gives 1400. A higher floor wins, a floor of -1 means none is set, and the result is
    // capped at 1e100.
    EXPECT_EQ(iis_pass_node_limit(-1, 0, 0), 200.0);
    EXPECT_EQ(iis_pass_node_limit(-1, 150, 40), 300.0);
    EXPECT_EQ(iis_pass_node_limit(-1, 10, 700), 1400.0);
    EXPECT_EQ(iis_pass_node_limit(5000, 10, 700), 5000.0);
    EXPECT_EQ(iis_pass_node_limit(-1, 1e100, 0), 1e100);

    // A pass whose tests all ran out of nodes doubles the floor; none
    // undecided leaves it.
    EXPECT_EQ(iis_raise_floor(-1, 400, 7, 7), 800.0);
    // One undecided test of two multiplies the limit by the square root of 2, so 200 becomes 282.8
    // and is rounded up to 283.
    EXPECT_EQ(iis_raise_floor(-1, 200, 1, 2), std::ceil(std::sqrt(2.0) * 200));
    EXPECT_EQ(iis_raise_floor(-1, 400, 0, 7), -1.0);
    EXPECT_EQ(iis_raise_floor(900, 400, 0, 7), 900.0);
}

// ---- Group deletion and single-element tests ----

class IisPassesTest : public IisPassesFixture {
protected:
    // On one thread a full parallel batch is four tests, which the four-row models below fill
    // exactly.
    IisPassesTest() : IisPassesFixture(1) {}
};

// x >= 1 and x <= 0 among `extra` rows y_k <= 10 + k that nothing needs.
HandModel two_rows_among_slack(int extra) {
    // All columns are free, so no bound is a candidate and the set holds just the 2 + extra rows.
    // Every y_k can go as low as its row asks, whatever x is.
    const int n = 1 + extra;
    HandModel h;
    h.vtype.assign(size_t(n), 'I');
    h.lb.assign(size_t(n), -IIS_INF);
    h.ub.assign(size_t(n), IIS_INF);
    h.a.push_back(hand_row(n, {{0, 1.0}}));
    h.a.push_back(hand_row(n, {{0, 1.0}}));
    h.sense = "><";
    h.rhs = {1.0, 0.0};
    for (int k = 0; k < extra; k++) {
        h.a.push_back(hand_row(n, {{1 + k, 1.0}, {0, 1.0}}));
        h.sense += '<';
        h.rhs.push_back(10.0 + k);
    }
    return h;
}

// x0 + x1 >= 3 with x0, x1 <= 1 among `extra` columns in [0, 10] that
// nothing needs: of the bounds only the two upper bounds of x0 and x1 are
// in the IIS.  The bounds phase runs no split, so the group size follows
// the statistics of its tests alone.
HandModel two_bounds_among_free_columns(int extra) {
    // The two upper bounds allow a sum of at most 1 + 1 = 2, below the 3 that the row asks for. No
    // lower bound plays a part in that.
    return pair_row_among_columns(2 + extra, 'C', 1.0, 3.0);
}

TEST_F(IisPassesTest, GroupSizeDoublesAfterTwentyTestsWithMostRemoved) {
    ASSERT_NO_FATAL_FAILURE(start(two_bounds_among_free_columns(600)));
    confirmed()[n()] = 1;
    // Nine in ten of the 1204 undecided bounds seem removable: groups of 9.
    work->stats.guesses[1] = 120;
    int32_t tests = 0;
    // A budget of 22 stops right after the first group of the new size: 21 tests with 9 elements,
    // then one with 18.
    ASSERT_EQ(iis_group_deletion(work.get(), 1, 200, 22, &tests), 0);
    EXPECT_EQ(tests, 22);
    const IisHistory &h = work->stats.history;
    ASSERT_EQ(iis_history_count(&h), 22);
    int32_t removed = 0;
    for (int i = 0; i < 21; i++) {
        EXPECT_EQ(h.entries[i].q, 9) << i;
        removed += h.entries[i].outcome == 3;
    }
    EXPECT_GT(2 * removed, 21);
    EXPECT_EQ(h.entries[21].q, 18);
    // Every removal kept the set infeasible, and the two upper bounds it
    // needs are still there.
    EXPECT_NE(set()[0] & 2, 0);
    EXPECT_NE(set()[1] & 2, 0);
    EXPECT_EQ(subset_status(set(), -1), KSM_INFEASIBLE);
}

TEST_F(IisPassesTest, GroupDeletionMakesNoTestWithoutBudgetOrFiveUndecided) {
    struct Case {
        const char *name;
        int extra;
        int64_t budget;
    };
    // Each case isolates one reason to stop. The first has 102 undecided rows but no budget; the
    // second has ample budget but only 2 + 2 = 4 rows.
    const Case cases[] = {{"budget 0", 100, 0}, {"four undecided", 2, 1000}};
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(start(two_rows_among_slack(c.extra)));
        const std::vector<int32_t> before = members();
        int32_t tests = -1;
        ASSERT_EQ(iis_group_deletion(work.get(), 0, 200, c.budget, &tests), 0);
        EXPECT_EQ(tests, 0) << c.name;
        EXPECT_EQ(members(), before) << c.name;
    }
}

// Rows x >= 1, x >= 1, x - y <= 0, y <= 0: either copy of x >= 1 can go,
// but not both.
HandModel duplicate_rows() {
    // The conflict is the chain 1 <= x <= y <= 0. Both columns are free, so the four rows are the
    // only candidates, at positions n() to n() + 3.
    return {{'I', 'I'}, {-IIS_INF, -IIS_INF}, {IIS_INF, IIS_INF},
            {{1, 0}, {1, 0}, {1, -1}, {0, 1}}, ">><<", {1, 1, 0, 0}};
}

TEST_F(IisPassesTest, OfTwoRemovableElementsOfOneBatchOnlyTheFirstGoes) {
    // Scores put one copy first; the parallel batch removes that one and
    // leaves the other undecided, the sequential tests remove it and then
    // find the other needed.
    struct Case {
        const char *name;
        int first, second;  // rows by score order
        bool parallel;
    };
    const Case cases[] = {
        {"parallel, row 0 first", 0, 1, true},
        {"parallel, row 1 first", 1, 0, true},
        {"sequential, row 1 first", 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(duplicate_rows()));
        // Higher scores are tested later, so raising the second copy's score fixes which of the
        // two equal rows comes first.
        work->arrays.scores[n() + c.second] = 1.0;
        IisSingleOutcome o{};
        if (c.parallel) ASSERT_EQ(iis_parallel_tests(work.get(), 0, 1e100, 1000, &o), 0);
        else ASSERT_EQ(iis_sequential_tests(work.get(), 0, 1e100, 1000, &o), 0);
        EXPECT_EQ(o.ordered, 4);
        EXPECT_EQ(o.tests, 4);
        // This counts tests that ended without an answer. It stays 0 even in the parallel cases,
        // where the second copy is left for a later test.
        EXPECT_EQ(o.undecided, 0);
        EXPECT_EQ(set()[n() + c.first], 0);
        EXPECT_EQ(set()[n() + c.second], 1);
        // Tests of one batch all start from the same set, so both copies look removable there, and
        // the answer for the second no longer holds once the first is gone. It stays in the set
        // unconfirmed. The sequential run tests it against the reduced set and confirms it.
        EXPECT_EQ(confirmed()[n() + c.second], c.parallel ? 0 : 1);
        EXPECT_EQ(confirmed()[n() + 2], 1);
        EXPECT_EQ(confirmed()[n() + 3], 1);
        EXPECT_EQ(subset_status(set(), -1), KSM_INFEASIBLE);
    }
}

// Four equality rows over 24 binaries with pseudo-random coefficients and
// half their sums on the right: no solve decides them at the root.
HandModel split_rows() {
    const int n = 24;
    HandModel h;
    h.vtype.assign(size_t(n), 'B');
    h.lb.assign(size_t(n), 0.0);
    h.ub.assign(size_t(n), 1.0);
    // A fixed start value gives the same rows in every run. The unsigned product wraps modulo
    // 2^64, which is well defined.
    uint64_t state = 12345;
    for (int r = 0; r < 4; r++) {
        std::vector<double> row(static_cast<size_t>(n));
        double sum = 0.0;
        for (int j = 0; j < n; j++) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Coefficients lie in 1 to 99, so none is zero and every column appears in every row.
            row[size_t(j)] = double((state >> 33) % 99 + 1);
            sum += row[size_t(j)];
        }
        h.a.push_back(row);
        h.sense += '=';
        h.rhs.push_back(std::floor(sum / 2));
    }
    return h;
}

TEST_F(IisPassesTest, UndecidedTestsLeaveTheSetAsItIs) {
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "sequential");
        ASSERT_NO_FATAL_FAILURE(start(split_rows()));
        const std::vector<int32_t> before = members();
        // The node limit of 0 makes every test end without an answer. The bounds 0 and 1 of
        // binaries are no candidates, so the four rows are all there is to order.
        IisSingleOutcome o{};
        if (parallel) ASSERT_EQ(iis_parallel_tests(work.get(), 0, 0, 1000, &o), 0);
        else ASSERT_EQ(iis_sequential_tests(work.get(), 0, 0, 1000, &o), 0);
        EXPECT_EQ(o.ordered, 4);
        EXPECT_EQ(o.tests, 4);
        EXPECT_EQ(o.undecided, 4);
        EXPECT_EQ(o.numeric, 0);
        EXPECT_EQ(members(), before);
        for (int r = 0; r < 4; r++) {
            EXPECT_EQ(confirmed()[n() + r], 0) << r;
            // Tried again only after the elements with lower scores.
            EXPECT_EQ(work->arrays.scores[n() + r], 1.0) << r;
        }
    }
}

TEST_F(IisPassesTest, ParallelTestsNeedAFullBatch) {
    ASSERT_NO_FATAL_FAILURE(start(duplicate_rows()));
    const std::vector<int32_t> before = members();
    IisSingleOutcome o{};
    // A budget of 3 is below the batch of four, so nothing is tested although four rows are
    // undecided.
    ASSERT_EQ(iis_parallel_tests(work.get(), 0, 1e100, 3, &o), 0);
    EXPECT_EQ(o.tests, 0);
    EXPECT_EQ(members(), before);
    // Now the budget is ample but only three rows are undecided. They are still ordered, hence 3
    // below, but no partial batch is run.
    confirmed()[n() + 2] = 1;
    ASSERT_EQ(iis_parallel_tests(work.get(), 0, 1e100, 1000, &o), 0);
    EXPECT_EQ(o.ordered, 3);
    EXPECT_EQ(o.tests, 0);
    EXPECT_EQ(members(), before);
}

TEST_F(IisPassesTest, TestOrderPutsHigherScoresLastAndSkipsDecidedElements) {
    ASSERT_NO_FATAL_FAILURE(start(capacity_with_slack_rows(3)));
    // Bounds phase: variable 1 ran out of nodes before, variable 3's upper
    // bound is confirmed, variable 4's lower bound has left the set.
    work->arrays.scores[1] = 1.0;
    confirmed()[3] = 2;
    set()[4] = 2;
    EnvArray<int32_t> order;
    int32_t count = 0;
    ASSERT_EQ(iis_test_order(work.get(), 1, &order, &count), 0);
    std::vector<int32_t> listed(order.data(), order.data() + count);
    // Five columns have ten finite bounds; one is confirmed and one has left the set, which leaves
    // eight.
    ASSERT_EQ(count, 8);
    std::vector<int32_t> last_two(listed.end() - 2, listed.end());
    // Both bounds of variable 1 share its score, so their order is not fixed and the pair is
    // sorted before the comparison.
    std::sort(last_two.begin(), last_two.end());
    EXPECT_EQ(last_two, std::vector<int32_t>({~1, 1}));
    std::vector<int32_t> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    // A lower bound is listed as j and an upper bound as ~j, which keeps the two apart even for
    // column 0 (0 and -1). Missing are ~3, the confirmed upper bound, and 4, the lower bound that
    // left the set.
    EXPECT_EQ(sorted, std::vector<int32_t>({~4, ~2, ~1, ~0, 0, 1, 2, 3}));

    // Constraint phase: positions, a confirmed row left out.
    confirmed()[n() + 1] = 1;
    // The highest score sends the first row to the end of the order. With n() = 5 the rows are at
    // 5 to 8; 6 is confirmed, so 5, 7 and 8 remain and 5 comes last.
    work->arrays.scores[n()] = 2.0;
    ASSERT_EQ(iis_test_order(work.get(), 0, &order, &count), 0);
    listed.assign(order.data(), order.data() + count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(listed.back(), n());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, std::vector<int32_t>({int32_t(n()), int32_t(n() + 2), int32_t(n() + 3)}));
}

}  // namespace
