// The statistics of the deletion passes of the MIP-based IIS: the size
// estimate and the guess of the IIS size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "optimize/iis/iis_work.h"
#include "test_env.h"

namespace {

// ---- Size estimate ----

class IisEstimateTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(history.entries.reserve_zeroed(env, IIS_HISTORY_CAPACITY), 0);
        clear();
    }

    void TearDown() override {
        history.entries.reset();
        QuietEnvTest::TearDown();
    }

    // An empty history and a cleared cache, as at the start of a phase.
    void clear() {
        history.last = -1;
        history.wrapped = 0;
        cache = IisEstimateCache{0, -1, -1, {-1, -1}, {0, 0}, {0, 0}};
    }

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
    std::vector<IisTestRecord> out;
    int32_t S = 200, confirmed = 0;
    for (int i = 0; i < count; i++) {
        const int32_t q = 1 + 2 * (i % 4);
        const int32_t outcome = (i * 7) % 10 < 6 ? 3 : 2;
        out.push_back({S, q, S - confirmed, outcome});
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
    auto expect_most_likely = [&](int32_t e, int32_t min, int32_t max) {
        const int32_t lo = std::max(min, cache.lower), hi = std::min(max, cache.upper);
        ASSERT_GE(e, lo);
        ASSERT_LE(e, std::max(lo, hi));
        double best = -1e300;
        for (int32_t h = lo; h <= hi; h++) best = std::max(best, iis_log_likelihood(h, &history, -1, -1));
        EXPECT_GE(iis_log_likelihood(e, &history, -1, -1), best - 1e-9 * (1.0 + std::fabs(best)));
    };
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(i);
        const int32_t e = estimate({all[i]}, mins[i], maxes[i]);
        expect_most_likely(e, mins[i], maxes[i]);
    }
    clear();
    expect_most_likely(estimate(all, mins.back(), maxes.back()), mins.back(), maxes.back());
}

TEST_F(IisEstimateTest, WorkRingKeepsTheMeanOfTheSamplesItHolds) {
    struct Case {
        int32_t capacity;
        std::vector<double> samples;
        double mean;
    };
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
    const Case cases[] = {
        {"nothing undecided", {5, 5}, -1, 0, 1.0},
        {"no guess yet: a tenth", {0, 100}, -1, 10, 1.0},
        {"nine in ten removable", {0, 100}, 10, 9, 0.9},
        {"every undecided one removable", {0, 100}, 0, 100, 1.0},
        {"every undecided one needed", {0, 100}, 100, 0, 0.0},
    };
    const int64_t other[2] = {0, 1000};
    for (const Case &c : cases) {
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

}  // namespace
