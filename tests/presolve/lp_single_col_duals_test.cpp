// Dual arguments on single columns of the LP presolve loop: dominated
// column singletons of a row fixed, rows made equalities where a column's
// cost pushes it against them, and rows (or a zero-cost column with all its
// rows) removed where a column's cost decides where it sits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/lp/lp_single_col_duals.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

using Lp = presolve_test::DenseLp;

PresolveModel *load(Env *env, const Lp &lp) { return presolve_test::load_dense_lp(env, lp); }

class LpSingleColDualsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Env *e = env.get();
        e->pv.FeasibilityTol = 1e-6;
        e->pv.OptimalityTol = 1e-6;
        e->pv.KEST_PAR_PREBOUND = 1;
        e->pv.KEST_PAR_INTBASIS = -1;
        e->pv.SolutionTarget = -1;
        e->pv.Method = -1;
        e->pv.DualReductions = 1;
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    PresolveModel *make(const Lp &lp) {
        presolve_model_free(env.get(), &pm);
        pm = load(env.get(), lp);
        return pm;
    }
    // The kept rows' activity data against a recomputation.
    void expect_activity_current(const std::string &what) {
        for (int32_t i = 0; i < pm->num_rows; i++) {
            if (pm->row_len[i] < 0) continue;
            const double max_gap = pm->row_max_gap[i], min_gap = pm->row_min_gap[i];
            const int32_t max_inf = pm->row_max_inf[i], min_inf = pm->row_min_inf[i];
            presolve_refresh_row_activity(pm, env.get(), 1, &i);
            EXPECT_DOUBLE_EQ(pm->row_max_gap[i], max_gap) << what << " row " << i;
            EXPECT_DOUBLE_EQ(pm->row_min_gap[i], min_gap) << what << " row " << i;
            EXPECT_EQ(pm->row_max_inf[i], max_inf) << what << " row " << i;
            EXPECT_EQ(pm->row_min_inf[i], min_inf) << what << " row " << i;
        }
    }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

// ---- Dominated singletons ----

struct SingletonCase {
    std::string what;
    Lp lp;
    std::vector<int32_t> col_status;  // expected col_len
    std::vector<double> value;        // expected bound of a fixed column (lb = ub)
};

// Columns x1, x2 (singletons of row 0), y (also in row 1), z.
TEST_F(LpSingleColDualsTest, DominatedSingletonsAreFixedWhileTheOthersCanFillTheRow) {
    const std::vector<SingletonCase> cases = {
        {"x1 (gain 1) gives way to x2 (gain 3)",
         {{0, 0, 0, 0}, {10, 10, 10, 10}, {-1, -3, 0, 0},
          {{1, 1, 1, 0}, {0, 0, 1, -1}}, {'<', '<'}, {10, 3}},
         {-2, 1, 2, 1}, {0, 0, 0, 0}},
        {"one singleton fixes nothing",
         {{0, 0, 0, 0}, {10, 10, 10, 10}, {-1, -3, 0, 0},
          {{1, 0, 1, 0}, {0, 0, 1, -1}}, {'<', '<'}, {10, 3}},
         {1, 0, 2, 1}, {}},
        {"a row of singletons only fixes nothing",
         {{0, 0, 0, 0}, {10, 10, 10, 10}, {-1, -3, 0, 0},
          {{1, 1, 0, 0}, {0, 0, 1, -1}}, {'<', '<'}, {10, 3}},
         {1, 1, 1, 1}, {}},
        {"the better singleton alone cannot fill the row",
         {{0, 0, 0, 0}, {10, 5, 10, 10}, {-1, -3, 0, 0},
          {{1, 1, 1, 0}, {0, 0, 1, -1}}, {'<', '<'}, {10, 3}},
         {1, 1, 2, 1}, {}},
        // x1 + x2 + y = 10 with costs 1 and 3: the cheap x1 sits at its
        // upper bound, x2 fills the rest.
        {"an equality taken the other way",
         {{0, 0, 0, 0}, {5, 5, 2, 10}, {1, 3, 0, 0},
          {{1, 1, 1, 0}, {0, 0, 1, -1}}, {'=', '<'}, {10, 1}},
         {-2, 1, 2, 1}, {5, 0, 0, 0}},
    };
    for (const SingletonCase &c : cases) {
        ASSERT_NE(make(c.lp), nullptr) << c.what;
        ASSERT_EQ(presolve_lp_dominated_singletons(pm, env.get()), 0) << c.what;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            EXPECT_EQ(pm->col_len[j], c.col_status[size_t(j)]) << c.what << " column " << j;
            if (pm->col_len[j] < 0) {
                EXPECT_EQ(pm->col_lb[j], c.value[size_t(j)]) << c.what << " column " << j;
                EXPECT_EQ(pm->col_ub[j], c.value[size_t(j)]) << c.what << " column " << j;
            }
        }
        expect_activity_current(c.what);
    }
}

TEST_F(LpSingleColDualsTest, DominatedSingletonsNeedDualReductions) {
    const Lp lp = {{0, 0, 0, 0}, {10, 10, 10, 10}, {-1, -3, 0, 0},
                   {{1, 1, 1, 0}, {0, 0, 1, -1}}, {'<', '<'}, {10, 3}};
    for (int setting = 0; setting < 2; setting++) {
        ASSERT_NE(make(lp), nullptr);
        if (setting == 0) {
            env.get()->pv.DualReductions = 0;
            pm->settings.dual_reductions = 0;  // as a model made now takes it
        } else {
            pm->load.lp_conservative = 1;
        }
        ASSERT_EQ(presolve_lp_dominated_singletons(pm, env.get()), 0);
        EXPECT_EQ(pm->col_len[0], 1) << setting;
        env.get()->pv.DualReductions = 1;
    }
}

// ---- Rows made equalities ----

struct EqualityCase {
    std::string what;
    Lp lp;
    std::vector<char> sense;     // expected senses
    std::vector<double> lb, ub;  // expected bounds
};

TEST_F(LpSingleColDualsTest, RowsThatACostPushesAgainstBecomeEqualities) {
    const std::vector<EqualityCase> cases = {
        {"cost -1, one positive entry, no upper bound",
         {{0, 0, 0}, {INF, 10, 10}, {-1, 0, 1}, {{1, 1, 0}, {0, 1, -1}}, {'<', '<'}, {4, 2}},
         {'=', '<'}, {0, 0, 0}, {INF, 10, 10}},
        {"an equality row keeps the column out",
         {{0, 0, 0}, {INF, 10, 10}, {-1, 1, 1}, {{1, 1, 0}, {1, 0, -1}}, {'<', '='}, {4, 2}},
         {'<', '='}, {0, 0, 0}, {INF, 10, 10}},
        {"an implied upper bound is relaxed",
         {{0, 0}, {3, 1}, {-1, 1}, {{1, 1}}, {'<'}, {3}}, {'='}, {0, 0}, {3.004, 1}},
        {"an upper bound the row does not imply keeps the row",
         {{0, 0}, {2, 1}, {-1, 1}, {{1, 1}}, {'<'}, {3}}, {'<'}, {0, 0}, {2, 1}},
        {"two rows against the cost keep both",
         {{0, 0}, {INF, 1}, {-1, 1}, {{1, 1}, {1, 0}}, {'<', '<'}, {3, 5}}, {'<', '<'}, {0, 0},
         {INF, 1}},
        // A free column of cost 0 between a row of three entries and one of
        // two: the shorter becomes the equality.
        {"the shorter row wins",
         {{-INF, 0, 0}, {INF, 1, 1}, {0, 1, 1}, {{1, 1, 1}, {-1, 1, 0}}, {'<', '<'}, {5, 1}},
         {'<', '='}, {-INF, 0, 0}, {INF, 1, 1}},
    };
    for (const EqualityCase &c : cases) {
        ASSERT_NE(make(c.lp), nullptr) << c.what;
        ASSERT_EQ(presolve_lp_rows_to_equalities(pm, env.get()), 0) << c.what;
        int32_t made = 0;
        for (int32_t i = 0; i < pm->num_rows; i++) {
            EXPECT_EQ(pm->row_sense[i], c.sense[size_t(i)]) << c.what << " row " << i;
            made += pm->row_sense[i] != c.lp.sense[size_t(i)];
        }
        EXPECT_EQ(pm->counts.ineqs_to_eqs, made) << c.what;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            EXPECT_NEAR(pm->col_lb[j], c.lb[size_t(j)], 1e-12) << c.what << " column " << j;
            EXPECT_NEAR(pm->col_ub[j], c.ub[size_t(j)], 1e-12) << c.what << " column " << j;
        }
        expect_activity_current(c.what);
    }
}

// ---- Rows removed by the implied dual argument ----

struct ImpliedDualCase {
    std::string what;
    Lp lp;
    std::vector<int32_t> row_status;  // expected row_len
    int32_t col0_status;              // expected col_len of column 0
};

TEST_F(LpSingleColDualsTest, RowsThatHoldWhereTheCostPutsTheColumnGo) {
    const std::vector<ImpliedDualCase> cases = {
        // x wants to be small; -x + y <= 0 holds for x >= 2, and there
        // x + z <= 8 holds too.
        {"cost > 0 removes a row with a positive entry",
         {{0, 0, 0}, {10, 2, 5}, {1, 0, 0}, {{-1, 1, 0}, {1, 0, 1}}, {'<', '<'}, {0, 8}},
         {2, -2}, 1},
        // x wants to be large; x + y <= 10 holds for x <= 8, and there
        // -x + z <= 5 holds too.
        {"cost < 0 removes a row with a negative entry",
         {{0, 0, 0}, {10, 2, 10}, {-1, 0, 0}, {{1, 1, 0}, {-1, 0, 1}}, {'<', '<'}, {10, 5}},
         {2, -2}, 1},
        {"an equality row keeps the column out",
         {{0, 0, 0}, {10, 2, 5}, {1, 0, 0}, {{-1, 1, 0}, {1, 0, 1}}, {'=', '<'}, {0, 8}},
         {2, 2}, 2},
        {"a row that x at its smallest value does not satisfy stays",
         {{0, 0, 0}, {10, 2, 5}, {1, 0, 0}, {{-1, 1, 0}, {1, 0, 1}}, {'<', '<'}, {0, 6}},
         {2, 2}, 2},
        // Cost 0: every x in [2, 7] makes both rows redundant.
        {"a zero-cost column goes with its rows",
         {{0, 0, 0}, {10, 2, 5}, {0, 0, 0}, {{-1, 1, 0}, {1, 0, 1}}, {'<', '<'}, {0, 12}},
         {-1, -1}, -2},
    };
    for (const ImpliedDualCase &c : cases) {
        ASSERT_NE(make(c.lp), nullptr) << c.what;
        ASSERT_EQ(presolve_lp_implied_dual(env.get(), pm), 0) << c.what;
        int32_t removed = 0;
        for (int32_t i = 0; i < pm->num_rows; i++) {
            EXPECT_EQ(pm->row_len[i], c.row_status[size_t(i)]) << c.what << " row " << i;
            removed += pm->row_len[i] < 0;
        }
        EXPECT_EQ(pm->counts.rows_removed, removed) << c.what;
        EXPECT_EQ(pm->col_len[0], c.col0_status) << c.what;
        // The other columns' counts follow the removed rows.
        for (int32_t j = 1; j < pm->num_cols; j++) {
            int32_t live = 0;
            for (int32_t i = 0; i < pm->num_rows; i++)
                live += pm->row_len[i] >= 0 && c.lp.rows[size_t(i)][size_t(j)] != 0.0;
            EXPECT_EQ(pm->col_len[j], live) << c.what << " column " << j;
        }
    }
}

TEST_F(LpSingleColDualsTest, AZeroCostColumnIsRecomputedFromItsRowsInPostsolve) {
    ASSERT_NE(make({{0, 0, 0}, {10, 2, 5}, {0, 0, 0}, {{-1, 1, 0}, {1, 0, 1}}, {'<', '<'},
                    {0, 12}}),
              nullptr);
    ASSERT_EQ(presolve_lp_implied_dual(env.get(), pm), 0);
    ASSERT_NE(pm->reductions.records, nullptr);
    ASSERT_EQ(pm->reductions.records->type, REDREC_COL_FROM_ROWS);
    EXPECT_EQ(pm->counts.cols_removed, 1);
    const auto *r = redrec_payload<RedGroups>(pm->reductions.records);
    EXPECT_EQ(r->column, 0);
    ASSERT_EQ(r->n, 1);
    EXPECT_EQ(r->group_rows[0], 1);
    // Whatever the others' values within their bounds, the value replayed
    // satisfies both rows and the column's bounds.
    for (const double y : {0.0, 2.0})
        for (const double z : {0.0, 2.5, 5.0}) {
            std::vector<double> x = {-99.0, y, z}, s(2, 0.0), d(3, 0.0), dual(2, 0.0);
            LpReplayVectors v{};
            v.n = 3;
            v.m = 2;
            v.x = x.data();
            v.s = s.data();
            v.d = d.data();
            v.y = dual.data();
            v.inf_bound = INF;
            uncrush_lp_record(pm->reductions.records, &v);
            EXPECT_GE(x[0], 0.0) << y << " " << z;
            EXPECT_LE(x[0], 10.0) << y << " " << z;
            EXPECT_LE(-x[0] + y, 1e-12) << y << " " << z;
            EXPECT_LE(x[0] + z, 12.0 + 1e-12) << y << " " << z;
        }
}

TEST_F(LpSingleColDualsTest, TheImpliedDualPassFailsCleanlyWhenMemoryRunsOut) {
    const Lp lp = {{0, 0, 0}, {10, 2, 5}, {0, 0, 0}, {{-1, 1, 0}, {1, 0, 1}}, {'<', '<'}, {0, 12}};
    for (long budget = 0;; budget++) {
        ASSERT_NE(make(lp), nullptr);
        env.fail_after(budget);
        const int rc = presolve_lp_implied_dual(env.get(), pm);
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(pm->col_len[0], -2);
            break;
        }
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
        // Nothing of the model changed before the failure.
        EXPECT_EQ(pm->col_len[0], 2) << budget;
        EXPECT_EQ(pm->row_len[0], 2) << budget;
        EXPECT_EQ(pm->row_len[1], 2) << budget;
        EXPECT_EQ(pm->counts.rows_removed, 0) << budget;
        EXPECT_EQ(pm->reductions.records, nullptr) << budget;
        ASSERT_LT(budget, 100);
    }
}

}  // namespace
