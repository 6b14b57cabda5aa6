// The termination tests of the MIP search: the gap tolerances and the
// cutoff derived from them, the soft limits, the completion mode, the
// special-row test and the product-term test.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"

namespace {

using MipTermination = CountedEnvTest;

struct GapCase {
    const char *what;
    double gap;
    double gap_abs;
    double a;
    double b;
    int expected;
};

TEST_F(MipTermination, GapToleranceTable) {
    const GapCase cases[] = {
        {"no tolerance: equal objective and bound do not stop", 0.0, 0.0, 5.0, 5.0, 0},
        {"default absolute tolerance stops at equality", 0.0, 1e-10, 5.0, 5.0, 1},
        {"relative test is strict", 0.1, 0.0, 10.0, 9.0, 0},
        {"relative gap below the tolerance", 0.1, 0.0, 10.0, 9.5, 1},
        {"absolute test is strict", 0.0, 1.0, 10.0, 9.0, 0},
        {"absolute gap below the tolerance", 0.0, 1.0, 10.0, 9.5, 1},
        {"zero objective measured against 1e-6", 0.2, 0.0, 0.0, -1e-7, 1},
        {"zero objective with a wide gap", 0.2, 0.0, 0.0, -1e-6, 0},
        {"negative objective of a maximization uses |a|", 0.1, 0.0, -10.0, -10.5, 1},
        {"negative objective, gap too wide", 0.1, 0.0, -10.0, -12.0, 0},
        {"no incumbent never meets the relative test", 1e-4, 0.0, 1e100, 1e100, 0},
        {"infinite bound never meets the tolerances", 1e-4, 1e-10, 5.0, -1e100, 0},
        {"either test suffices", 1e-6, 1.0, 10.0, 9.5, 1},
    };
    for (const GapCase &c : cases) {
        env->pv.MIPGap = c.gap;
        env->pv.MIPGapAbs = c.gap_abs;
        EXPECT_EQ(mip_gap_reached(env, c.a, c.b), c.expected) << c.what;
    }
}

TEST_F(MipTermination, GapCutoffValues) {
    env->pv.MIPGap = 0.1;
    env->pv.MIPGapAbs = 0.0;
    EXPECT_EQ(mip_gap_cutoff_from(env, 1e100), 1e100);
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 100.0), 90.0 + 1e-10 + 9e-5);
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, -100.0), -110.0 + 1e-10 + 1.1e-4);
    // A zero objective is measured against 1e-6.
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 0.0), -1e-7 + 1e-10 + 1e-13);

    env->pv.MIPGap = 0.0;
    env->pv.MIPGapAbs = 1.0;
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 100.0), 99.0 + 1e-10 + 99e-6);

    // With both, the lower of the two.
    env->pv.MIPGap = 0.1;
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 100.0), 90.0 + 1e-10 + 9e-5);
    env->pv.MIPGap = 1e-4;
    EXPECT_DOUBLE_EQ(mip_gap_cutoff_from(env, 100.0), 99.0 + 1e-10 + 99e-6);

    // Without a tolerance every node matters.
    env->pv.MIPGap = 0.0;
    env->pv.MIPGapAbs = 0.0;
    EXPECT_EQ(mip_gap_cutoff_from(env, 100.0), 1e100);
}

// Pruning at the cutoff is safe: a node whose bound reaches it meets the
// gap tolerances against the incumbent, while a node well below it does
// not; for minimization and maximization signs alike.
TEST_F(MipTermination, GapCutoffAgreesWithGapTest) {
    const double tolerances[][2] = {{1e-4, 1e-10}, {0.05, 0.0}, {0.0, 0.5}, {0.01, 2.0}};
    const double objectives[] = {1234.5, -1234.5, 3.0, -0.25, 0.0};
    for (const auto &t : tolerances) {
        env->pv.MIPGap = t[0];
        env->pv.MIPGapAbs = t[1];
        for (double x : objectives) {
            const double cut = mip_gap_cutoff_from(env, x);
            EXPECT_EQ(mip_gap_reached(env, x, cut), 1) << t[0] << " " << t[1] << " " << x;
            const double far_below = x - 2.0 * (x - cut) - 1e-6;
            EXPECT_EQ(mip_gap_reached(env, x, far_below), 0) << t[0] << " " << t[1] << " " << x;
        }
    }
}

TEST_F(MipTermination, SoftLimits) {
    SearchBuilder search(env);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    counter.work = 500.0;

    // Defaults: no soft limit.
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), 1);

    env->pv.KEST_PAR_VTIMESOFTLIMIT = 1000.0;
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), 1);
    counter.work = 1000.0;  // reaching the limit is not exceeding it
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), 1);
    counter.work = 1000.5;
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), KSM_TIME_LIMIT);

    // A status already set wins over the limits.
    search.status(KSM_NODE_LIMIT);
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), KSM_NODE_LIMIT);
    search.status(1);

    // The time limit counts from the counter's clock start; a counter
    // without one has used no time.
    env->pv.KEST_PAR_VTIMESOFTLIMIT = 1e100;
    env->pv.KEST_PAR_TIMESOFTLIMIT = 10.0;
    counter.start_time = -1.0;
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), 1);
    counter.start_time = wall_clock() - 1e6;
    EXPECT_EQ(mip_check_soft_limits(search.get(), &counter), KSM_TIME_LIMIT);
}

TEST_F(MipTermination, CompletionMode) {
    SearchBuilder search(env);
    EXPECT_EQ(mip_completion_mode(search.get()), 0);
    search.scenarios(1);
    EXPECT_EQ(mip_completion_mode(search.get()), 0);
    search.pool_search_mode(2);
    EXPECT_EQ(mip_completion_mode(search.get()), 1);
    search.scenarios(3);
    EXPECT_EQ(mip_completion_mode(search.get()), 3);
    search.pool_search_mode(0);
    EXPECT_EQ(mip_completion_mode(search.get()), 2);
}

TEST_F(MipTermination, SpecialRowsByClass) {
    const int32_t special[] = {0, 2, 3, 6, 8, 9, 11, 12, 13, 14};
    for (int32_t k = 0; k < MIP_ROW_CLASS_COUNTS; k++) {
        SearchBuilder search(env);
        EXPECT_EQ(mip_has_special_rows(search.get()), 0);
        search.row_class_count(k, 4);
        int expected = 0;
        for (int32_t s : special) expected |= (s == k);
        EXPECT_EQ(mip_has_special_rows(search.get()), expected) << "class " << k;
    }
}

struct ProductCase {
    const char *what;
    std::vector<int32_t> linear;
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    int32_t expected;
};

TEST_F(MipTermination, ProductsDisjoint) {
    const ProductCase cases[] = {
        {"disjoint terms and a square", {0, 1}, {2, 4}, {3, 4}, 1},
        {"no terms", {0, 1}, {}, {}, 1},
        {"term on a linear column", {0, 1}, {2, 1}, {3, 5}, 0},
        {"two terms share a column", {0}, {2, 3}, {3, 5}, 0},
        {"repeated term", {}, {2, 2}, {3, 3}, 0},
    };
    std::vector<int32_t> marks(8, 0);
    for (const ProductCase &c : cases) {
        int32_t flags = -7;
        products_disjoint(static_cast<int32_t>(c.linear.size()), c.linear.data(),
                          static_cast<int32_t>(c.first.size()), c.first.data(), c.second.data(),
                          marks.data(), &flags, nullptr);
        EXPECT_EQ(flags, c.expected) << c.what;
        for (int32_t m : marks) EXPECT_EQ(m, 0) << c.what;
    }

    // Work: 2 units per linear column and 3 per term looked at, twice.
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    const double before = counter.work;
    const int32_t linear[] = {0, 1};
    const int32_t first[] = {2, 1, 6};
    const int32_t second[] = {3, 5, 7};
    int32_t flags = 0;
    products_disjoint(2, linear, 3, first, second, marks.data(), &flags, &counter);
    EXPECT_EQ(flags, 0);
    EXPECT_DOUBLE_EQ((counter.work - before) / counter.rate, 2.0 * (2 * 2 + 3 * 2));
}

}  // namespace
