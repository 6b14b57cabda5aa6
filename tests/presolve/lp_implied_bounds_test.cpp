// Implied bounds of the LP presolve loop: a row's activity over bound
// copies, the tightening of the copies, the removal of rows the copies
// show redundant, and the bound propagation of the closing sequence with
// the bounds it writes into the model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/lp/lp_implied_bounds.h"
#include "presolve_test_env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

using Lp = presolve_test::DenseLp;

void set_defaults(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.OptimalityTol = 1e-6;
    env->pv.KEST_PAR_PREBOUND = 1;
    env->pv.SolutionTarget = -1;
    env->pv.Method = -1;
    env->pv.DualReductions = 1;
}

PresolveModel *load(Env *env, const Lp &lp) { return presolve_test::load_dense_lp(env, lp); }

class LpImpliedBoundsTest : public ::testing::Test {
protected:
    void SetUp() override { set_defaults(env.get()); }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    PresolveModel *make(const Lp &lp) {
        presolve_model_free(env.get(), &pm);
        pm = load(env.get(), lp);
        return pm;
    }
    std::vector<int32_t> all_rows() const {
        std::vector<int32_t> r(size_t(pm->num_rows));
        for (int32_t i = 0; i < pm->num_rows; i++) r[size_t(i)] = i;
        return r;
    }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

TEST_F(LpImpliedBoundsTest, RowActivityOverCopiesCountsInfiniteSidesApart) {
    // 2x - 3y <= 4 with x in [0, 5], y in [-1, inf).
    ASSERT_NE(make({{0, -1}, {5, INF}, {}, {{2, -3}}, {'<'}, {4}}), nullptr);
    int32_t imax = -1, imin = -1;
    double S = 0, s = 0;
    EXPECT_EQ(2, presolve_row_activity_with_bounds(pm, 0, 4.0, pm->col_lb, pm->col_ub, &imax,
                                                   &imin, &S, &s, INF));
    EXPECT_EQ(imax, 0);
    EXPECT_DOUBLE_EQ(S, 10.0 + 3.0 - 4.0);
    EXPECT_EQ(imin, 1);
    EXPECT_DOUBLE_EQ(s, 0.0 - 4.0);
    // Over other bounds: y in [-1, 2] closes the minimum.
    std::vector<double> lo = {0, -1}, up = {5, 2};
    presolve_row_activity_with_bounds(pm, 0, 4.0, lo.data(), up.data(), &imax, &imin, &S, &s, INF);
    EXPECT_EQ(imin, 0);
    EXPECT_DOUBLE_EQ(s, -6.0 - 4.0);
}

struct TightenCase {
    std::string what;
    Lp lp;
    std::vector<double> lower, upper;  // expected copies
    int32_t changes;
};

TEST_F(LpImpliedBoundsTest, TighteningMovesOnlyTheCopies) {
    const std::vector<TightenCase> cases = {
        {"x + y <= 10 bounds both copies", {{0, 0}, {INF, INF}, {}, {{1, 1}}, {'<'}, {10}},
         {0, 0}, {10, 10}, 2},
        {"a huge range tightens nothing", {{0, 0}, {1e14, INF}, {}, {{1, 1}}, {'<'}, {10}},
         {0, 0}, {1e14, INF}, 0},
        {"a range below the limit still tightens",
         {{0, 0}, {1e12, INF}, {}, {{1, 1}}, {'<'}, {10}}, {0, 0}, {10, 10}, 2},
        {"the one infinite contribution gets the bound",
         {{-INF, 0}, {INF, 3}, {}, {{1, -1}}, {'<'}, {0}}, {-INF, 0}, {3, 3}, 1},
        {"an equality bounds from both sides",
         {{0, 0}, {20, 1}, {}, {{1, 1}}, {'='}, {10}}, {9, 0}, {10, 1}, 2},
        {"a change within 100 tol is not taken",
         {{0, 0}, {10.00005, INF}, {}, {{1, 1}}, {'<'}, {10}}, {0, 0}, {10.00005, 10}, 1},
    };
    for (const TightenCase &c : cases) {
        ASSERT_NE(make(c.lp), nullptr) << c.what;
        std::vector<double> lo(size_t(pm->num_cols), -7.0), up(size_t(pm->num_cols), 7.0);
        const std::vector<int32_t> rows = all_rows();
        int32_t changes = -1;
        ASSERT_EQ(0, presolve_tighten_implied_bounds(pm, env.get(), rows.data(),
                                                     int32_t(rows.size()), lo.data(), up.data(),
                                                     &changes))
            << c.what;
        EXPECT_EQ(changes, c.changes) << c.what;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            EXPECT_DOUBLE_EQ(lo[size_t(j)], c.lower[size_t(j)]) << c.what << " column " << j;
            EXPECT_DOUBLE_EQ(up[size_t(j)], c.upper[size_t(j)]) << c.what << " column " << j;
            EXPECT_EQ(pm->col_lb[j], c.lp.lb[size_t(j)]) << c.what;
            EXPECT_EQ(pm->col_ub[j], c.lp.ub[size_t(j)]) << c.what;
        }
    }
}

TEST_F(LpImpliedBoundsTest, WithoutBoundPresolveTheCopiesOnlyTakeTheModelBounds) {
    env.get()->pv.KEST_PAR_PREBOUND = 0;
    ASSERT_NE(make({{0, 0}, {INF, INF}, {}, {{1, 1}}, {'<'}, {10}}), nullptr);
    std::vector<double> lo(2, 5.0), up(2, 5.0);
    const int32_t row = 0;
    int32_t changes = -1;
    ASSERT_EQ(0, presolve_tighten_implied_bounds(pm, env.get(), &row, 1, lo.data(), up.data(),
                                                 &changes));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(lo, (std::vector<double>{0, 0}));
    EXPECT_EQ(up, (std::vector<double>{INF, INF}));
}

TEST_F(LpImpliedBoundsTest, RedundantRowsGoAndTheModelBoundsStayUnlessTheTargetIsLocal) {
    // x + y <= 10 bounds both copies by 10, which makes x + y <= 30 redundant.
    const Lp lp = {{0, 0}, {INF, INF}, {}, {{1, 1}, {1, 1}}, {'<', '<'}, {10, 30}};
    for (const int target : {-1, 1, 2}) {
        env.get()->pv.SolutionTarget = target;
        ASSERT_NE(make(lp), nullptr);
        ASSERT_EQ(0, presolve_lp_implied_redundant_rows(pm, env.get()));
        EXPECT_EQ(pm->scratch.dim_values[0], 10.0);
        EXPECT_EQ(pm->scratch.dim_values[1], 10.0);
        EXPECT_EQ(pm->row_len[0], 2) << target;
        EXPECT_EQ(pm->row_len[1], -2) << target;
        EXPECT_EQ(pm->counts.rows_removed, 1) << target;
        EXPECT_EQ(pm->col_len[0], 1) << target;
        const double ub = target == 2 ? 10.0 : INF;
        EXPECT_EQ(pm->col_ub[0], ub) << target;
        EXPECT_EQ(pm->col_ub[1], ub) << target;
        // The kept row's activity data follow the model's bounds.
        EXPECT_EQ(pm->row_max_inf[0], target == 2 ? 0 : 2) << target;
    }
}

TEST_F(LpImpliedBoundsTest, ALocalTargetWithFewPendingRowsKeepsTheOtherColumnsBounds) {
    // Many rows but few entries: the copies' refresh takes only the columns
    // of the pending row, and the column z outside it must keep its bounds
    // when the copies go into the model.
    Lp lp = {{0, 0, 0}, {INF, INF, 5}, {}, {}, {}, {}};
    for (int i = 0; i < 30; i++) {
        lp.rows.push_back(i == 0 ? std::vector<double>{1, 1, 0} : std::vector<double>{0, 0, 0});
        lp.sense.push_back('<');
        lp.rhs.push_back(i == 0 ? 10 : 1);
    }
    env.get()->pv.SolutionTarget = 2;
    ASSERT_NE(make(lp), nullptr);
    // Only row 0 pending in the inner set.
    presolve_worklist_set_current(pm->worklist, PRESOLVE_SET_INNER);
    presolve_reset_pending(pm->worklist, pm);
    presolve_mark_row(pm->worklist, 0);
    presolve_reset_pending(pm->worklist, pm);
    for (int32_t j = 0; j < pm->num_cols; j++) pm->scratch.dim_f64[j] = pm->scratch.dim_values[j] = 77.0;
    ASSERT_EQ(0, presolve_lp_implied_redundant_rows(pm, env.get()));
    EXPECT_EQ(pm->col_ub[0], 10.0);
    EXPECT_EQ(pm->col_ub[1], 10.0);
    EXPECT_EQ(pm->col_lb[2], 0.0);
    EXPECT_EQ(pm->col_ub[2], 5.0);
}

TEST_F(LpImpliedBoundsTest, EmptyAndUnsatisfiableRowsAreFound) {
    struct Case {
        std::string what;
        Lp lp;
        int rc;
        int32_t bad_row;
        int32_t status;  // of row 0 when rc is 0
    };
    const double tol = 1e-6;
    const std::vector<Case> cases = {
        {"empty row within tol", {{0}, {1}, {}, {{0}}, {'<'}, {-0.5 * tol}}, 0, -1, -1},
        {"empty row beyond tol", {{0}, {1}, {}, {{0}}, {'<'}, {-2 * tol}}, 3, 0, 0},
        {"empty equality beyond tol", {{0}, {1}, {}, {{0}}, {'='}, {2 * tol}}, 3, 0, 0},
        {"minimum above the rhs", {{0, 0}, {INF, INF}, {}, {{1, 1}}, {'<'}, {-1}}, 3, 0, 2},
        {"equality maximum below the rhs", {{0, 0}, {1, 1}, {}, {{1, 1}}, {'='}, {3}}, 3, 0, 2},
        {"a tight row stays", {{0, 0}, {5, 5}, {}, {{1, 1}}, {'<'}, {10}}, 0, -1, 2},
        {"a slack row goes", {{0, 0}, {4, 5}, {}, {{1, 1}}, {'<'}, {10}}, 0, -1, -2},
    };
    for (const Case &c : cases) {
        ASSERT_NE(make(c.lp), nullptr) << c.what;
        EXPECT_EQ(presolve_lp_implied_redundant_rows(pm, env.get()), c.rc) << c.what;
        EXPECT_EQ(pm->infeas.row, c.bad_row) << c.what;
        EXPECT_EQ(pm->row_len[0], c.status) << c.what;
    }
}

struct PropagateCase {
    std::string what;
    Lp lp;
    int method;
    std::vector<double> lb, ub;  // expected model bounds
    std::vector<int32_t> row_status;
};

TEST_F(LpImpliedBoundsTest, PropagationWritesImpliedBoundsWithAMargin) {
    const std::vector<PropagateCase> cases = {
        {"a free column's implied bound 4 under Method 2",
         {{-INF, 0}, {INF, 10}, {}, {{1, 1}}, {'<'}, {4}}, 2, {-INF, 0}, {4.005, 10}, {2}},
        {"a free column stays free otherwise",
         {{-INF, 0}, {INF, 10}, {}, {{1, 1}}, {'<'}, {4}}, -1, {-INF, 0}, {INF, 10}, {2}},
        {"a bounded column's implied bound 50",
         {{0, 0}, {100, 100}, {}, {{1, 1}}, {'<'}, {50}}, -1, {0, 0}, {50.051, 50.051}, {2}},
        {"Method 2 leaves bounded columns alone",
         {{0, 0}, {100, 100}, {}, {{1, 1}}, {'<'}, {50}}, 2, {0, 0}, {100, 100}, {2}},
        // x - y <= 0, y <= 3, x + y <= 10 with x, y free: the propagation
        // finds y <= 3 and x <= 3, which makes the third row redundant;
        // the model keeps both columns free.
        {"propagated bounds remove a row and stay out of the model",
         {{-INF, -INF}, {INF, INF}, {}, {{1, -1}, {0, 1}, {1, 1}}, {'<', '<', '<'}, {0, 3, 10}},
         -1, {-INF, -INF}, {INF, INF}, {2, 1, -2}},
    };
    for (const PropagateCase &c : cases) {
        env.get()->pv.Method = c.method;
        ASSERT_NE(make(c.lp), nullptr) << c.what;
        ASSERT_EQ(presolve_lp_propagate_bounds(pm, env.get()), 0) << c.what;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            EXPECT_NEAR(pm->col_lb[j], c.lb[size_t(j)], 1e-12) << c.what << " column " << j;
            EXPECT_NEAR(pm->col_ub[j], c.ub[size_t(j)], 1e-12) << c.what << " column " << j;
        }
        int32_t removed = 0;
        for (int32_t i = 0; i < pm->num_rows; i++) {
            EXPECT_EQ(pm->row_len[i], c.row_status[size_t(i)]) << c.what << " row " << i;
            removed += pm->row_len[i] < 0;
        }
        EXPECT_EQ(pm->counts.rows_removed, removed) << c.what;
        // The kept rows' activity data follow the new bounds.
        for (int32_t i = 0; i < pm->num_rows; i++) {
            if (pm->row_len[i] < 0) continue;
            const double max_gap = pm->row_max_gap[i];
            const int32_t max_inf = pm->row_max_inf[i];
            presolve_refresh_row_activity(pm, env.get(), 1, &i);
            EXPECT_EQ(pm->row_max_gap[i], max_gap) << c.what << " row " << i;
            EXPECT_EQ(pm->row_max_inf[i], max_inf) << c.what << " row " << i;
        }
    }
}

TEST_F(LpImpliedBoundsTest, PropagationCountsItsBoundChanges) {
    ASSERT_NE(make({{0, 0}, {100, 100}, {}, {{1, 1}}, {'<'}, {50}}), nullptr);
    ASSERT_EQ(presolve_lp_propagate_bounds(pm, env.get()), 0);
    EXPECT_EQ(pm->counts.bound_changes, 2);
}

TEST_F(LpImpliedBoundsTest, PropagationFindsARowThatCannotHold) {
    // x + z <= -5 with x in [0, 1] and z free gives z <= -5, which -z <= 0
    // cannot meet.
    ASSERT_NE(make({{0, -INF}, {1, INF}, {}, {{1, 1}, {0, -1}}, {'<', '<'}, {-5, 0}}), nullptr);
    EXPECT_EQ(presolve_lp_propagate_bounds(pm, env.get()), 3);
    EXPECT_TRUE(pm->infeas.row == 1 || pm->infeas.col == 1)
        << pm->infeas.row << " " << pm->infeas.col;
}

TEST(LpPropagationStopTest, ALimitMetDuringTheSweepsEndsThePassWithItsCode) {
    // A real environment whose work limit is spent at once, and a counter
    // whose every unit is large, so that the first processed row has moved
    // it past the step at which the sweeps test the limits.
    KSMenv *kenv = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&kenv));
    Env *env = kenv;
    set_defaults(env);
    env->pv.WorkLimit = 0.0;
    const Lp lp = {{-INF, -INF}, {INF, INF}, {}, {{1, -1}, {0, 1}, {1, 1}}, {'<', '<', '<'},
                   {0, 3, 10}};
    PresolveModel *pm = load(env, lp);
    ASSERT_NE(pm, nullptr);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.rate = 1e7;
    pm->work = &counter;
    EXPECT_EQ(presolve_lp_propagate_bounds(pm, env), KSM_WORK_LIMIT);
    // Nothing of the model changed.
    EXPECT_EQ(pm->row_len[2], 2);
    EXPECT_EQ(pm->counts.rows_removed, 0);
    EXPECT_EQ(pm->col_ub[0], INF);
    pm->work = nullptr;
    presolve_model_free(env, &pm);
    KSMfreeenv(kenv);
}

TEST_F(LpImpliedBoundsTest, ModelsWithoutEntriesAreLeftAlone) {
    ASSERT_NE(make({{-INF}, {INF}, {}, {{0}}, {'<'}, {1}}), nullptr);
    EXPECT_EQ(presolve_lp_propagate_bounds(pm, env.get()), 0);
    EXPECT_EQ(pm->row_len[0], 0);
    EXPECT_EQ(pm->col_ub[0], INF);
}

TEST_F(LpImpliedBoundsTest, PropagationFailsCleanlyWhenMemoryRunsOut) {
    const Lp lp = {{-INF, -INF}, {INF, INF}, {}, {{1, -1}, {0, 1}, {1, 1}}, {'<', '<', '<'},
                   {0, 3, 10}};
    for (long budget = 0;; budget++) {
        ASSERT_NE(make(lp), nullptr);
        env.fail_after(budget);
        const int rc = presolve_lp_propagate_bounds(pm, env.get());
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(pm->row_len[2], -2);
            break;
        }
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
        // Nothing of the model changed before the failure.
        EXPECT_EQ(pm->counts.rows_removed, 0) << budget;
        EXPECT_EQ(pm->row_len[2], 2) << budget;
        ASSERT_LT(budget, 100);
    }
}

}  // namespace

namespace {

// Adds the quadratic equality x_j^2 + h x_j = g to the working model.
void add_univariate_equality(Env *env, PresolveModel *pm, int32_t j, double h, double g) {
    ASSERT_EQ(0, presolve_reserve_qconstrs(env, pm, 1));
    const int32_t lc[1] = {j}, qa[1] = {j}, qb[1] = {j};
    const double lv[1] = {h}, qv[1] = {1.0};
    ASSERT_EQ(0, presolve_qconstr_add_terms(env, pm, 0, 1, lc, lv, 1, qa, qb, qv));
    pm->qc.sense[0] = '=';
    pm->qc.rhs[0] = g;
}

}  // namespace

TEST_F(LpImpliedBoundsTest, TheRoundReadsValidBoundsForColumnsOutsideTheListedRows) {
    // Many rows but few entries, so that without quadratic constraints the
    // refresh would take only the listed row's columns.  The quadratic
    // equality on y, outside row 0, gives y in [1, 2]; the copies held a
    // tighter, invalid upper bound for y from an earlier use.
    Lp lp = {{0, 0, 0}, {10, 10, 5}, {}, {}, {}, {}};
    for (int i = 0; i < 30; i++) {
        lp.rows.push_back(i == 0 ? std::vector<double>{1, 0, 1} : std::vector<double>{0, 0, 0});
        lp.sense.push_back('<');
        lp.rhs.push_back(i == 0 ? 4 : 1);
    }
    ASSERT_NE(make(lp), nullptr);
    add_univariate_equality(env.get(), pm, 1, -3.0, -2.0);
    std::vector<double> lo(3, 0.0), up(3, 0.5);
    const int32_t row = 0;
    int32_t changes = -1;
    ASSERT_EQ(0, presolve_tighten_implied_bounds(pm, env.get(), &row, 1, lo.data(), up.data(),
                                                 &changes));
    // y = 1 stays feasible: no copy and no model bound cuts it off.
    EXPECT_LE(lo[1], 1.0);
    EXPECT_GE(up[1], 2.0 - 1e-9);
    EXPECT_LE(pm->col_lb[1], 1.0);
    EXPECT_GE(pm->col_ub[1], 2.0 - 1e-9);
    EXPECT_EQ(up[0], 4.0);
}
