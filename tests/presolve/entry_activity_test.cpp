// One entry's contribution moved into and out of its row's activity data:
// both coefficient signs with finite, infinite and exactly-infinite bounds,
// agreement with a fresh computation, the round trip, and the entries that
// contribute nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"

namespace {

constexpr double INF = 1e30;

struct Activity {
    int32_t min_inf, max_inf;
    double min_gap, max_gap;
};

Activity activity(const PresolveModel *pm, int32_t r) {
    return {pm->row_min_inf[r], pm->row_max_inf[r], pm->row_min_gap[r], pm->row_max_gap[r]};
}

class EntryActivity : public ::testing::Test {
protected:
    void SetUp() override {
        pm = presolve_test::make_model(env.get(), 1, 2);
        ASSERT_NE(pm, nullptr);
        pm->row_sense[0] = '<';
        pm->row_rhs[0] = 3.0;
        // A second column keeps the row from being empty.
        pm->col_lb[1] = -2.0;
        pm->col_ub[1] = 7.0;
        ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, 0, 1, 1.5, nullptr));
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    presolve_test::BudgetEnv env;
    PresolveModel *pm = nullptr;
};

TEST_F(EntryActivity, AddAgreesWithAFreshComputationAndRemoveUndoesIt) {
    struct Case {
        const char *what;
        double a, lb, ub;
        int32_t min_inf, max_inf;  // counts the entry adds
    };
    const Case cases[] = {
        {"positive, finite bounds", 2.0, -1.0, 4.0, 0, 0},
        {"negative, finite bounds", -3.0, 0.5, 2.0, 0, 0},
        {"positive, infinite upper bound", 2.0, 1.0, INF, 0, 1},
        {"negative, infinite upper bound", -2.0, 1.0, INF, 1, 0},
        {"positive, infinite lower bound", 0.5, -INF, 1.0, 1, 0},
        {"negative, infinite lower bound", -0.5, -INF, 1.0, 0, 1},
        {"free column", 4.0, -INF, INF, 1, 1},
        {"bounds beyond the infinity", 1.0, -2e30, 3e30, 1, 1},
        {"inexact sums", 0.1, 0.3, 0.7, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pm->col_lb[0] = c.lb;
        pm->col_ub[0] = c.ub;
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        const Activity before = activity(pm, 0);
        PresolveNode *e = nullptr;
        ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, 0, 0, c.a, &e));
        ASSERT_NE(e, nullptr);
        presolve_entry_activity_add(pm, env.get(), e);
        const Activity added = activity(pm, 0);
        EXPECT_EQ(added.min_inf, before.min_inf + c.min_inf);
        EXPECT_EQ(added.max_inf, before.max_inf + c.max_inf);
        // The same as a fresh computation of the row with the entry, never
        // narrower.
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        const Activity fresh = activity(pm, 0);
        EXPECT_EQ(added.min_inf, fresh.min_inf);
        EXPECT_EQ(added.max_inf, fresh.max_inf);
        EXPECT_LE(added.min_gap, fresh.min_gap);
        EXPECT_GE(added.max_gap, fresh.max_gap);
        EXPECT_NEAR(added.min_gap, fresh.min_gap, 1e-12);
        EXPECT_NEAR(added.max_gap, fresh.max_gap, 1e-12);
        // A free column changes only the counts.
        if (c.min_inf == 1 && c.max_inf == 1) {
            EXPECT_EQ(added.min_gap, before.min_gap);
            EXPECT_EQ(added.max_gap, before.max_gap);
        }
        // Out again: the counts exactly, the finite parts outwards at most.
        presolve_entry_activity_remove(pm, env.get(), e);
        const Activity removed = activity(pm, 0);
        EXPECT_EQ(removed.min_inf, before.min_inf);
        EXPECT_EQ(removed.max_inf, before.max_inf);
        EXPECT_LE(removed.min_gap, before.min_gap);
        EXPECT_GE(removed.max_gap, before.max_gap);
        EXPECT_NEAR(removed.min_gap, before.min_gap, 1e-12);
        EXPECT_NEAR(removed.max_gap, before.max_gap, 1e-12);
        // Delete the entry for the next case.
        e->column = -1;
        pm->row_len[0]--;
        pm->col_len[0]--;
    }
}

TEST_F(EntryActivity, DeletedAndZeroEntriesContributeNothing) {
    pm->col_lb[0] = -INF;
    pm->col_ub[0] = 5.0;
    presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    PresolveNode *e = nullptr;
    ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, 0, 0, 0.0, &e));
    const Activity before = activity(pm, 0);
    presolve_entry_activity_add(pm, env.get(), e);
    presolve_entry_activity_remove(pm, env.get(), e);
    presolve_entry_activity_remove(pm, env.get(), e);
    e->value = 3.0;
    e->column = -1;
    presolve_entry_activity_add(pm, env.get(), e);
    const Activity after = activity(pm, 0);
    EXPECT_EQ(after.min_inf, before.min_inf);
    EXPECT_EQ(after.max_inf, before.max_inf);
    EXPECT_EQ(after.min_gap, before.min_gap);
    EXPECT_EQ(after.max_gap, before.max_gap);
}

}  // namespace
