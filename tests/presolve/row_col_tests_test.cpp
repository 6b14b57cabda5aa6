// The row and column tests of the presolve working model: implied column
// bounds, a row's coefficient statistics and the removal of a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <cmath>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_col_tests.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

class RowColTests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        presolve_model_free(env, &pm);
        KSMfreeenv(env);
    }

    void make_model(int n, int m) {
        ASSERT_EQ(presolve_model_create(env, nullptr, &pm), 0);
        ASSERT_EQ(presolve_reserve_cols(env, pm, n), 0);
        ASSERT_EQ(presolve_reserve_rows(env, pm, m), 0);
        ASSERT_EQ(presolve_alloc_first_block(env, pm, 64), 0);
        ASSERT_EQ(presolve_worklist_create(env, pm), 0);
        work_counter_init(&counter, 0);
        pm->work = &counter;
    }

    void add_row(int r, const std::vector<std::pair<int, double>> &entries, char sense,
                 double rhs) {
        for (const auto &[j, a] : entries) {
            PresolveNode *node = nullptr;
            ASSERT_EQ(presolve_insert_nonzero(env, pm, r, j, a, &node), 0);
        }
        pm->row_sense[r] = sense;
        pm->row_rhs[r] = rhs;
    }

    void integer_types(const char *types) {
        ASSERT_EQ(env_array_resize(env, pm->col_type, pm->col_capacity), 0);
        for (int j = 0; j < pm->num_cols; j++) pm->col_type[j] = types[j];
    }

    // The activity data of every row from the current bounds, as the
    // working model keeps them.
    void compute_activities() {
        for (int r = 0; r < pm->num_rows; r++) {
            double max_sum = 0, min_sum = 0;
            int max_inf = 0, min_inf = 0;
            for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0) continue;
                const double a = e->value, l = pm->col_lb[e->column], u = pm->col_ub[e->column];
                const double hi = a > 0 ? u : l, lo = a > 0 ? l : u;
                if (std::fabs(hi) >= INF) max_inf++;
                else max_sum += a * hi;
                if (std::fabs(lo) >= INF) min_inf++;
                else min_sum += a * lo;
            }
            pm->row_max_inf[r] = max_inf;
            pm->row_min_inf[r] = min_inf;
            pm->row_max_gap[r] = max_sum - pm->row_rhs[r];
            pm->row_min_gap[r] = min_sum - pm->row_rhs[r];
        }
    }

    bool implies(int col, int side, double min_magnitude = 0.0) {
        return presolve_row_implies_col_bound(pm, env, min_magnitude, col, side, nullptr);
    }

    KSMenv *env = nullptr;
    PresolveModel *pm = nullptr;
    WorkCounter counter;
};

// ---- Implied bounds ----

TEST_F(RowColTests, InequalityImpliesTheBoundOnTheSideItCloses) {
    // -x0 + x1 <= -2 with x1 in [0, 3]: x0 >= 2 + x1 >= 2.
    ASSERT_NO_FATAL_FAILURE(make_model(2, 1));
    add_row(0, {{0, -1.0}, {1, 1.0}}, '<', -2.0);
    pm->col_ub[1] = 3.0;
    struct Case {
        double lb, ub;
        bool lower, upper;
    };
    const Case cases[] = {
        {2.0, 10.0, true, false},   // the row gives exactly x0 >= 2
        {1.0, 10.0, true, false},   // and so anything looser
        {2.5, 10.0, false, false},  // but not x0 >= 2.5
        {-INF, INF, true, false},   // an infinite upper bound of x0 is its own infinite term
    };
    for (const Case &c : cases) {
        pm->col_lb[0] = c.lb;
        pm->col_ub[0] = c.ub;
        compute_activities();
        EXPECT_EQ(implies(0, PRESOLVE_SIDE_LOWER), c.lower) << c.lb << " " << c.ub;
        // The row never bounds x0 from above: its coefficient is negative
        // and the row is an inequality.
        EXPECT_EQ(implies(0, PRESOLVE_SIDE_UPPER), c.upper) << c.lb << " " << c.ub;
    }
}

TEST_F(RowColTests, InequalityWithAPositiveEntryNeverImpliesALowerBound) {
    // x0 + x1 <= 5 over bounded columns.
    ASSERT_NO_FATAL_FAILURE(make_model(2, 1));
    add_row(0, {{0, 1.0}, {1, 1.0}}, '<', 5.0);
    pm->col_lb[0] = -100.0;
    pm->col_ub[0] = 10.0;
    pm->col_ub[1] = 10.0;
    compute_activities();
    EXPECT_FALSE(implies(0, PRESOLVE_SIDE_LOWER));
    // As an equality it bounds x0 from below: x0 = 5 - x1 >= -5 for x1 in
    // [0, 10].
    pm->row_sense[0] = '=';
    pm->col_lb[0] = -5.0;
    compute_activities();
    EXPECT_TRUE(implies(0, PRESOLVE_SIDE_LOWER));
    // ... and from above: x0 <= 5.
    pm->col_ub[0] = 5.0;
    compute_activities();
    EXPECT_TRUE(implies(0, PRESOLVE_SIDE_UPPER));
}

TEST_F(RowColTests, TwoInfiniteContributionsImplyNothing) {
    // -x0 - x1 <= 0 with x0 and x1 free below: the minimum activity has
    // two infinite terms, one of them not x0's own.
    ASSERT_NO_FATAL_FAILURE(make_model(2, 1));
    add_row(0, {{0, -1.0}, {1, -1.0}}, '<', 0.0);
    pm->col_lb[0] = -INF;
    pm->col_ub[0] = INF;
    pm->col_ub[1] = INF;
    compute_activities();
    EXPECT_FALSE(implies(0, PRESOLVE_SIDE_LOWER));
}

TEST_F(RowColTests, ToleranceFollowsNumericFocus) {
    // -x0 <= -2 implies x0 >= 2; a bound of 2 + tol / 2 counts as implied
    // within FeasibilityTol, not within a hundredth of it.
    ASSERT_NO_FATAL_FAILURE(make_model(1, 1));
    add_row(0, {{0, -1.0}}, '<', -2.0);
    const double tol = env->pv.FeasibilityTol;
    pm->col_lb[0] = 2.0 + tol / 2;
    compute_activities();
    EXPECT_TRUE(implies(0, PRESOLVE_SIDE_LOWER));
    env->pv.NumericFocus = 1;
    EXPECT_FALSE(implies(0, PRESOLVE_SIDE_LOWER));
}

TEST_F(RowColTests, SmallAndDeletedEntriesAreSkipped) {
    ASSERT_NO_FATAL_FAILURE(make_model(2, 2));
    add_row(0, {{0, -1e-3}}, '<', -2e-3);  // x0 >= 2 through a small entry
    add_row(1, {{0, -1.0}, {1, 1.0}}, '<', -2.0);
    pm->col_lb[0] = 2.0;
    pm->col_ub[1] = 3.0;
    compute_activities();
    EXPECT_TRUE(implies(0, PRESOLVE_SIDE_LOWER, 1e-2));  // through row 1
    pm->row_head[1]->next_in_row->column = -1;  // x0's entry in row 1 is deleted
    EXPECT_FALSE(implies(0, PRESOLVE_SIDE_LOWER, 1e-2));
    EXPECT_TRUE(implies(0, PRESOLVE_SIDE_LOWER, 1e-4));  // row 0 counts again
    WorkCounter before = counter;
    presolve_row_implies_col_bound(pm, env, 0.0, 0, PRESOLVE_SIDE_LOWER, &counter);
    EXPECT_GT(counter.work, before.work);
}

// ---- Coefficient statistics ----

struct Stats {
    double largest_factor = 0, smallest_factor = 0, largest_mag = 0, smallest_mag = 0,
           divisor = 0;
    int32_t marked = 0;
};

class RowCoefStats : public RowColTests {
protected:
    Stats stats(int row, double scale_limit = 1e4) {
        std::vector<double> lf(pm->num_rows), sf(pm->num_rows), lm(pm->num_rows),
            sm(pm->num_rows), dv(pm->num_rows);
        std::vector<int32_t> mk(pm->num_rows);
        presolve_row_coef_stats(pm, scale_limit, row, lf.data(), sf.data(), lm.data(), sm.data(),
                                dv.data(), mk.data());
        return Stats{lf[row], sf[row], lm[row], sm[row], dv[row], mk[row]};
    }
};

TEST_F(RowCoefStats, CommonDivisorOfAnIntegerRow) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 3));
    add_row(0, {{0, 2.0}, {1, 4.0}}, '<', 6.0);   // 2x + 4y <= 6
    add_row(1, {{0, 2.0}, {1, 4.0}}, '<', 5.0);   // the side is no multiple of 2
    add_row(2, {{0, 2.0}, {2, 4.0}}, '<', 6.0);   // over a continuous column
    ASSERT_NO_FATAL_FAILURE(integer_types("IBC"));
    const Stats s0 = stats(0);
    EXPECT_EQ(s0.divisor, 2.0);
    EXPECT_EQ(s0.largest_mag, 4.0);
    EXPECT_EQ(s0.smallest_mag, 2.0);
    EXPECT_EQ(s0.largest_factor, 1.0);
    EXPECT_EQ(s0.smallest_factor, 1.0);
    EXPECT_EQ(s0.marked, 0);
    EXPECT_EQ(stats(1).divisor, -1.0);
    EXPECT_EQ(stats(2).divisor, -1.0);
}

TEST_F(RowCoefStats, FactorsBeyondTheScaleLimitPutTheRowOutOfRange) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 1));
    add_row(0, {{0, 1.0}, {1, -3.0}, {2, 0.5}}, '=', 1.0);
    ASSERT_NO_FATAL_FAILURE(integer_types("III"));
    pm->col_flags[2] = COLFLAG_QC_LIN;
    pm->col_subst_max_factor[1] = 50.0;
    pm->col_subst_min_factor[2] = 0.01;
    const Stats in = stats(0, 1000.0);
    EXPECT_EQ(in.largest_factor, 50.0);
    EXPECT_EQ(in.smallest_factor, 0.01);
    EXPECT_EQ(in.largest_mag, 3.0);
    EXPECT_EQ(in.smallest_mag, 0.5);
    EXPECT_EQ(in.marked, 1);
    const Stats out = stats(0, 10.0);
    EXPECT_EQ(out.largest_factor, 20.0);
    EXPECT_EQ(out.smallest_factor, 0.05);
    EXPECT_EQ(out.divisor, -1.0);
    EXPECT_EQ(out.marked, 1);
}

TEST_F(RowCoefStats, OptionalOutputsMayBeLeftOut) {
    ASSERT_NO_FATAL_FAILURE(make_model(1, 1));
    add_row(0, {{0, 3.0}}, '<', 3.0);
    double lf = 0, sf = 0, lm = 0, sm = 0;
    presolve_row_coef_stats(pm, 1e4, 0, &lf, &sf, &lm, &sm, nullptr, nullptr);
    EXPECT_EQ(lm, 3.0);
    EXPECT_EQ(sm, 3.0);
}

// ---- Dropping a row ----

TEST_F(RowColTests, DroppingARowDeletesItsEntriesOnce) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 2));
    add_row(0, {{0, 1.0}, {1, 2.0}}, '<', 4.0);
    add_row(1, {{1, 1.0}, {2, 1.0}}, '=', 1.0);
    // An armed, empty round of set 2, so that the drop's marks show at its
    // next reset.
    presolve_worklist_set_current(pm->worklist, PRESOLVE_SET_INNER);
    presolve_reset_pending(pm->worklist, pm);
    presolve_reset_pending(pm->worklist, pm);
    presolve_drop_row_linked(pm, 0);
    EXPECT_EQ(pm->row_len[0], -1);
    EXPECT_EQ(pm->counts.rows_removed, 1);
    EXPECT_EQ(pm->col_len[0], 0);
    EXPECT_EQ(pm->col_len[1], 1);
    EXPECT_EQ(pm->col_len[2], 1);
    for (PresolveNode *e = pm->row_head[0]; e != nullptr; e = e->next_in_row)
        EXPECT_EQ(e->column, -1);
    presolve_reset_pending(pm->worklist, pm);
    int32_t n = 0;
    int32_t *cols = nullptr;
    presolve_pending_cols(pm->worklist, &n, &cols);
    std::vector<int32_t> marked(cols, cols + n);
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, (std::vector<int32_t>{0, 1}));
    // A second drop changes nothing.
    presolve_drop_row_linked(pm, 0);
    EXPECT_EQ(pm->counts.rows_removed, 1);
    EXPECT_EQ(pm->col_len[1], 1);
    EXPECT_EQ(pm->row_len[1], 2);
}

}  // namespace
