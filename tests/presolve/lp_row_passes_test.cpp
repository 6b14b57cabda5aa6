// The row passes of the LP presolve loop on small hand-made models in
// array form: empty and free rows, singleton rows turned into bounds,
// forcing rows, redundant rows and the entries too small to matter; the
// records they leave, the activity data they keep, their allocation
// failures; and the statuses and presolved forms of small decided models
// through the public interface.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/lp_solution_checker.h"
#include "presolve/lp/lp_row_passes.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "model/solution.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve_test_env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;
constexpr double TOL = 1e-6;  // FeasibilityTol of the fixture

struct Row {
    std::vector<double> coefs;  // one per column, 0 for no entry
    char sense;                 // '<' or '='
    double rhs;
};

struct SmallModel {
    std::vector<double> lb, ub;
    std::vector<Row> rows;
};

class LpRowPassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.get()->pv.FeasibilityTol = TOL;
        env.get()->pv.OptimalityTol = 1e-6;
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    // The model in array form with its change tracker and activity data.
    void build(const SmallModel &m) {
        presolve_model_free(env.get(), &pm);
        Env *e = env.get();
        pm = presolve_test::make_model(e, int32_t(m.rows.size()), int32_t(m.lb.size()));
        ASSERT_NE(pm, nullptr);
        for (size_t j = 0; j < m.lb.size(); j++) {
            pm->col_lb[j] = m.lb[j];
            pm->col_ub[j] = m.ub[j];
        }
        for (size_t i = 0; i < m.rows.size(); i++) {
            pm->row_sense[i] = m.rows[i].sense;
            pm->row_rhs[i] = m.rows[i].rhs;
            for (size_t j = 0; j < m.rows[i].coefs.size(); j++) {
                if (m.rows[i].coefs[j] == 0.0) continue;
                ASSERT_EQ(0, presolve_insert_nonzero(e, pm, int32_t(i), int32_t(j),
                                                     m.rows[i].coefs[j], nullptr));
            }
        }
        ASSERT_EQ(0, presolve_linked_to_arrays(e, pm));
        pm->arr.mode = 1;
        presolve_refresh_row_activity(pm, e, 0, nullptr);
    }

    int records_of(int32_t type) const {
        int n = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            if (r->type == type) n++;
        return n;
    }
    int records() const {
        int n = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n++;
        return n;
    }
    template <typename T>
    const T *newest(int32_t type) const {
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            if (r->type == type) return redrec_payload<T>(r);
        return nullptr;
    }

    // The live entries of row r in the row-wise arrays.
    int live_entries(int32_t r) const {
        int n = 0;
        for (int64_t p = pm->arr.row_start[r]; p < pm->arr.row_start[r] + pm->arr.row_len[r]; p++)
            if (pm->arr.row_col[p] >= 0 && pm->col_len[pm->arr.row_col[p]] >= 0) n++;
        return n;
    }

    // The activity data of every live row match a recomputation, and
    // every live row's length counts its live entries.
    void expect_consistent(const std::string &what) {
        const int32_t m = pm->num_rows;
        std::vector<double> max_gap(pm->row_max_gap, pm->row_max_gap + m);
        std::vector<double> min_gap(pm->row_min_gap, pm->row_min_gap + m);
        std::vector<int32_t> max_inf(pm->row_max_inf, pm->row_max_inf + m);
        std::vector<int32_t> min_inf(pm->row_min_inf, pm->row_min_inf + m);
        presolve_refresh_row_activity(pm, env.get(), 0, nullptr);
        for (int32_t r = 0; r < m; r++) {
            if (pm->row_len[r] < 0) continue;
            EXPECT_EQ(pm->row_len[r], live_entries(r)) << what << " row " << r;
            EXPECT_EQ(max_inf[r], pm->row_max_inf[r]) << what << " row " << r;
            EXPECT_EQ(min_inf[r], pm->row_min_inf[r]) << what << " row " << r;
            if (pm->row_max_inf[r] == 0) {
                EXPECT_NEAR(max_gap[r], pm->row_max_gap[r], 1e-9) << what << " row " << r;
            }
            if (pm->row_min_inf[r] == 0) {
                EXPECT_NEAR(min_gap[r], pm->row_min_gap[r], 1e-9) << what << " row " << r;
            }
        }
    }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

// ---- empty and free rows ----

TEST_F(LpRowPassesTest, EmptyRowsGoOrProveInfeasibility) {
    struct Case {
        const char *what;
        char sense;
        double rhs;
        int status;
    };
    const Case cases[] = {
        {"'<' a little below 0", '<', -0.5 * TOL, 0},
        {"'<' below by more than the tolerance", '<', -2.0 * TOL, KSM_INFEASIBLE},
        {"'<' above 0", '<', 5.0, 0},
        {"'=' within the tolerance", '=', 0.5 * TOL, 0},
        {"'=' above by more than the tolerance", '=', 2.0 * TOL, KSM_INFEASIBLE},
        {"'=' below by more than the tolerance", '=', -2.0 * TOL, KSM_INFEASIBLE},
    };
    for (const Case &c : cases) {
        // Row 0 is kept, row 1 the empty one, row 2 empty and feasible.
        ASSERT_NO_FATAL_FAILURE(
            build({{0}, {1}, {{{1}, '<', 1}, {{0}, c.sense, c.rhs}, {{0}, '<', 0}}}));
        EXPECT_EQ(c.status, presolve_lp_empty_free_rows(pm, env.get())) << c.what;
        EXPECT_EQ(1, pm->row_len[0]) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(-1, pm->row_len[1]) << c.what;
            EXPECT_EQ(-1, pm->row_len[2]) << c.what;
            EXPECT_EQ(2, pm->counts.rows_removed) << c.what;
        } else {
            EXPECT_EQ(1, pm->infeas.row) << c.what;
            EXPECT_EQ(0, pm->counts.rows_removed) << c.what;
        }
        EXPECT_EQ(0, records()) << c.what;
    }
}

TEST_F(LpRowPassesTest, FreeRowsLoseTheirEntries) {
    // x0 + x1 <= 1e100 is free; x0 - x1 <= 1e20 is not: only the stored
    // infinity is infinite.
    ASSERT_NO_FATAL_FAILURE(
        build({{0, 0}, {1, 1}, {{{1, 1}, '<', 1e100}, {{1, -1}, '<', 1e20}}}));
    ASSERT_EQ(0, presolve_lp_empty_free_rows(pm, env.get()));
    EXPECT_EQ(-2, pm->row_len[0]);
    EXPECT_EQ(2, pm->row_len[1]);
    EXPECT_EQ(1, pm->col_len[0]);
    EXPECT_EQ(1, pm->col_len[1]);
    EXPECT_EQ(1, pm->counts.rows_removed);
    EXPECT_EQ(0, records());
    expect_consistent("free row");
}

TEST_F(LpRowPassesTest, FreeRowLeavesRemovedColumnsAlone) {
    ASSERT_NO_FATAL_FAILURE(build({{0, 0}, {1, 1}, {{{1, 1}, '<', 1e100}}}));
    pm->col_len[1] = -2;  // removed earlier; its entry still stands in the row
    ASSERT_EQ(0, presolve_lp_empty_free_rows(pm, env.get()));
    EXPECT_EQ(-2, pm->row_len[0]);
    EXPECT_EQ(0, pm->col_len[0]);
    EXPECT_EQ(-2, pm->col_len[1]);
}

// ---- singleton rows ----

TEST_F(LpRowPassesTest, SingletonRowsBecomeBounds) {
    struct Case {
        const char *what;
        double lb, ub;
        double a;
        char sense;
        double rhs;
        double new_lb, new_ub;
        int kind;  // side code of the record; 0: no record
    };
    const Case cases[] = {
        {"2x <= 4 gives an upper bound", 0, 10, 2, '<', 4, 0, 2, 2},
        {"2x <= 4 already implied", 0, 1.9999999999, 2, '<', 4, 0, 1.9999999999, 0},
        {"-x <= -3 gives a lower bound", 0, 10, -1, '<', -3, 3, 10, 1},
        {"-x <= 1 already implied", 0, 10, -1, '<', 1, 0, 10, 0},
        {"2x <= 4 on a free column", -INF, INF, 2, '<', 4, -INF, 2, 2},
        {"an equality at both bounds goes without a bound", 1, 1, 4, '=', 4, 1, 1, 0},
        // A bound a little beyond the other bound: the column is pinned at
        // that bound (the row is off by less than the tolerance).
        {"x <= -0.5 tol pins x at 0", 0, 10, 1, '<', -0.5 * TOL, 0, 0, 2},
        {"-x <= -(10 + 0.5 tol) pins x at 10", 0, 10, -1, '<', -10 - 0.5 * TOL, 10, 10, 1},
    };
    for (const Case &c : cases) {
        // The singleton row and a second row x + y <= 20 over the column.
        ASSERT_NO_FATAL_FAILURE(build(
            {{c.lb, 0}, {c.ub, 5}, {{{c.a, 0}, c.sense, c.rhs}, {{1, 1}, '<', 20}}}));
        ASSERT_EQ(0, presolve_lp_singleton_rows(pm, env.get())) << c.what;
        EXPECT_EQ(-1, pm->row_len[0]) << c.what;
        EXPECT_EQ(1, pm->counts.rows_removed) << c.what;
        EXPECT_EQ(1, pm->col_len[0]) << c.what;
        EXPECT_DOUBLE_EQ(c.new_lb, pm->col_lb[0]) << c.what;
        EXPECT_DOUBLE_EQ(c.new_ub, pm->col_ub[0]) << c.what;
        EXPECT_EQ(c.kind != 0 ? 1 : 0, records_of(REDREC_BOUND_CHANGE)) << c.what;
        if (c.kind != 0) {
            const RedBoundChange *b = newest<RedBoundChange>(REDREC_BOUND_CHANGE);
            EXPECT_EQ(0, b->column) << c.what;
            EXPECT_EQ(0, b->row) << c.what;
            EXPECT_EQ(c.kind, b->kind) << c.what;
            EXPECT_EQ(c.a, b->coef) << c.what;
        }
        expect_consistent(c.what);
    }
}

TEST_F(LpRowPassesTest, SingletonEqualityFixesTheColumn) {
    // 3x = 3 with x in [0, 5], and x + y + z <= 4.
    ASSERT_NO_FATAL_FAILURE(
        build({{0, 0, 0}, {5, 5, 5}, {{{3, 0, 0}, '=', 3}, {{1, 1, 1}, '<', 4}}}));
    ASSERT_EQ(0, presolve_lp_singleton_rows(pm, env.get()));
    EXPECT_EQ(-1, pm->row_len[0]);
    EXPECT_EQ(-2, pm->col_len[0]);
    EXPECT_DOUBLE_EQ(1.0, pm->col_lb[0]);
    EXPECT_DOUBLE_EQ(1.0, pm->col_ub[0]);
    EXPECT_DOUBLE_EQ(3.0, pm->row_rhs[1]);  // x went into the other row
    EXPECT_EQ(2, pm->row_len[1]);
    EXPECT_EQ(1, pm->counts.cols_removed);
    // The fixing record is the newest, the bound record (both sides)
    // before it; the fixing lists the other row only.
    ASSERT_NE(pm->reductions.records, nullptr);
    ASSERT_EQ(REDREC_FIX_COL, pm->reductions.records->type);
    const RedFixCol *f = redrec_payload<RedFixCol>(pm->reductions.records);
    EXPECT_EQ(0, f->column);
    EXPECT_DOUBLE_EQ(1.0, f->value);
    ASSERT_EQ(1, f->n);
    EXPECT_EQ(1, f->rows[0]);
    ASSERT_NE(pm->reductions.records->next, nullptr);
    ASSERT_EQ(REDREC_BOUND_CHANGE, pm->reductions.records->next->type);
    const RedBoundChange *b = redrec_payload<RedBoundChange>(pm->reductions.records->next);
    EXPECT_EQ(3, b->kind);
    EXPECT_DOUBLE_EQ(1.0, b->bound);
    expect_consistent("equality singleton");
}

TEST_F(LpRowPassesTest, CrossingSingletonProvesInfeasibilityUnlessTheRowStillFits) {
    // -x <= -3 (x >= 3) with x in [0, 1]: no point of the row is feasible.
    ASSERT_NO_FATAL_FAILURE(build({{0}, {1}, {{{-1}, '<', -3}}}));
    EXPECT_EQ(KSM_INFEASIBLE, presolve_lp_singleton_rows(pm, env.get()));
    EXPECT_EQ(0, pm->infeas.row);
    EXPECT_EQ(0, pm->infeas.col);
    // 0.01 x <= 0.01 (1 - 5e-6) with x in [1, 2]: the bound misses the
    // range by 5 tol, but the row's own miss, 5e-8, is within the
    // tolerance: the row stays for the solver to judge.
    ASSERT_NO_FATAL_FAILURE(build({{1}, {2}, {{{0.01}, '<', 0.01 * (1 - 5e-6)}}}));
    EXPECT_EQ(0, presolve_lp_singleton_rows(pm, env.get()));
    EXPECT_EQ(1, pm->row_len[0]);
    EXPECT_EQ(1.0, pm->col_lb[0]);
    EXPECT_EQ(2.0, pm->col_ub[0]);
    EXPECT_EQ(0, records());
    // An equality 2x = 7 with x in [0, 3] misses by 0.5.
    ASSERT_NO_FATAL_FAILURE(build({{0}, {3}, {{{2}, '=', 7}}}));
    EXPECT_EQ(KSM_INFEASIBLE, presolve_lp_singleton_rows(pm, env.get()));
}

TEST_F(LpRowPassesTest, SingletonRowsThatStay) {
    struct Case {
        const char *what;
        double a, rhs;
        char sense;
    };
    // x in [0, 10].
    const Case cases[] = {
        {"a coefficient below 1e-8", 1e-9, 5e-9, '<'},
        // The bound would hold the column to a tolerance 100 times
        // narrower than the row's.
        {"a coefficient above 10", 100, 150, '<'},
        {"an equality of coefficient above 1 missing the range by less than tol",
         4, 40 + 2 * TOL, '='},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build({{0}, {10}, {{{c.a}, c.sense, c.rhs}}}));
        ASSERT_EQ(0, presolve_lp_singleton_rows(pm, env.get())) << c.what;
        EXPECT_EQ(1, pm->row_len[0]) << c.what;
        EXPECT_EQ(0.0, pm->col_lb[0]) << c.what;
        EXPECT_EQ(10.0, pm->col_ub[0]) << c.what;
        EXPECT_EQ(0, records()) << c.what;
    }
}

TEST_F(LpRowPassesTest, PrimalOnlyLogTakesTheBoundWithoutARecord) {
    ASSERT_NO_FATAL_FAILURE(build({{0}, {10}, {{{2}, '<', 4}}}));
    pm->load.dual_postsolve_lost = 1;
    ASSERT_EQ(0, presolve_lp_singleton_rows(pm, env.get()));
    EXPECT_EQ(2.0, pm->col_ub[0]);
    EXPECT_EQ(0, records());
}

// ---- forcing rows ----

TEST_F(LpRowPassesTest, ForcingRowsFixTheirColumns) {
    struct Case {
        const char *what;
        std::vector<double> coefs;
        char sense;
        double rhs;
        double side;
        std::vector<double> x;
    };
    // x, y in [0, 1].
    const Case cases[] = {
        {"x + y <= 0 at its smallest activity", {1, 1}, '<', 0, 1, {0, 0}},
        {"x - y <= -1 at its smallest activity", {1, -1}, '<', -1, 1, {0, 1}},
        {"x + y = 2 at its largest activity", {1, 1}, '=', 2, -1, {1, 1}},
        {"x - y = 1 at its largest activity", {1, -1}, '=', 1, -1, {1, 0}},
        {"x + y <= -0.5 tol at its smallest activity", {1, 1}, '<', -0.5 * TOL, 1, {0, 0}},
    };
    for (const Case &c : cases) {
        // The forcing row and x + 2y + z <= 10 over the columns.
        ASSERT_NO_FATAL_FAILURE(
            build({{0, 0, 0},
                   {1, 1, 5},
                   {{{c.coefs[0], c.coefs[1], 0}, c.sense, c.rhs}, {{1, 2, 1}, '<', 10}}}));
        ASSERT_EQ(0, presolve_lp_forcing_rows(pm, env.get())) << c.what;
        EXPECT_EQ(-2, pm->row_len[0]) << c.what;
        EXPECT_EQ(1, pm->counts.rows_removed) << c.what;
        EXPECT_EQ(2, pm->counts.cols_removed) << c.what;
        for (int j = 0; j < 2; j++) {
            EXPECT_EQ(-2, pm->col_len[j]) << c.what << " column " << j;
            EXPECT_EQ(c.x[size_t(j)], pm->col_lb[j]) << c.what << " column " << j;
        }
        EXPECT_DOUBLE_EQ(10.0 - c.x[0] - 2.0 * c.x[1], pm->row_rhs[1]) << c.what;
        EXPECT_EQ(1, pm->row_len[1]) << c.what;
        // One forcing record, oldest, with the row's entries; the two
        // fixings after it leave the removed row out of their lists.
        ASSERT_EQ(1, records_of(REDREC_FORCING_ROW)) << c.what;
        EXPECT_EQ(2, records_of(REDREC_FIX_COL)) << c.what;
        const RedForcingRow *f = newest<RedForcingRow>(REDREC_FORCING_ROW);
        EXPECT_EQ(c.side, f->side) << c.what;
        EXPECT_EQ(0, f->row) << c.what;
        ASSERT_EQ(2, f->n) << c.what;
        EXPECT_NE(f->columns[0], f->columns[1]) << c.what;
        for (int k = 0; k < 2; k++) {
            ASSERT_TRUE(f->columns[k] == 0 || f->columns[k] == 1) << c.what;
            EXPECT_EQ(c.coefs[size_t(f->columns[k])], f->coefs[k]) << c.what;
        }
        const RedFixCol *fix = redrec_payload<RedFixCol>(pm->reductions.records);
        ASSERT_EQ(1, fix->n) << c.what;
        EXPECT_EQ(1, fix->rows[0]) << c.what;
        expect_consistent(c.what);
    }
}

TEST_F(LpRowPassesTest, RowsThatAreNotForcingStay) {
    struct Case {
        const char *what;
        double y_ub;
        char sense;
        double rhs;
    };
    const Case cases[] = {
        {"a column of range below 100 tol", 1e-5, '<', 0},
        {"room above the smallest activity", 1, '<', 0.5},
        {"an inequality at its largest activity", 1, '<', 2},
        {"the smallest activity beyond the tolerance", 1, '<', -2 * TOL},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build({{0, 0}, {1, c.y_ub}, {{{1, 1}, c.sense, c.rhs}}}));
        ASSERT_EQ(0, presolve_lp_forcing_rows(pm, env.get())) << c.what;
        EXPECT_EQ(2, pm->row_len[0]) << c.what;
        EXPECT_EQ(0, records()) << c.what;
        EXPECT_EQ(0, pm->counts.cols_removed) << c.what;
    }
}

TEST_F(LpRowPassesTest, ForcingRowUnderAnInfiniteOtherBound) {
    // x - y <= -1 with x in [0, inf), y in (-inf, 1]: the smallest activity
    // is finite and meets the right-hand side.
    ASSERT_NO_FATAL_FAILURE(build({{0, -INF}, {INF, 1}, {{{1, -1}, '<', -1}}}));
    ASSERT_EQ(0, presolve_lp_forcing_rows(pm, env.get()));
    EXPECT_EQ(-2, pm->row_len[0]);
    EXPECT_EQ(0.0, pm->col_ub[0]);
    EXPECT_EQ(1.0, pm->col_lb[1]);
}

// ---- redundant rows and tiny entries ----

TEST_F(LpRowPassesTest, RedundantRowsGo) {
    struct Case {
        const char *what;
        std::vector<double> coefs;
        char sense;
        double rhs;
        bool removed;
    };
    // x, y in [0, 1].
    const Case cases[] = {
        {"x + y <= 3 never binds", {1, 1}, '<', 3, true},
        {"x + y <= 2 + 0.5 tol never binds", {1, 1}, '<', 2 + 0.5 * TOL, true},
        {"x + y <= 1.5 can bind", {1, 1}, '<', 1.5, false},
        {"x - y <= 1 never binds", {1, -1}, '<', 1, true},
        {"x + y = 1 can be missed", {1, 1}, '=', 1, false},
    };
    for (int mode : {0, 1}) {
        for (const Case &c : cases) {
            const std::string what = std::string(c.what) + " mode " + std::to_string(mode);
            ASSERT_NO_FATAL_FAILURE(build({{0, 0}, {1, 1}, {{c.coefs, c.sense, c.rhs}}}));
            ASSERT_EQ(0, presolve_lp_redundant_rows(pm, env.get(), mode)) << what;
            EXPECT_EQ(c.removed ? -2 : 2, pm->row_len[0]) << what;
            EXPECT_EQ(c.removed ? 0 : 1, pm->col_len[0]) << what;
            EXPECT_EQ(c.removed ? 1 : 0, pm->counts.rows_removed) << what;
            EXPECT_EQ(0, records()) << what;
        }
    }
    // An equality over fixed columns that meets its right-hand side goes.
    ASSERT_NO_FATAL_FAILURE(build({{1, 2}, {1, 2}, {{{1, 1}, '=', 3}}}));
    ASSERT_EQ(0, presolve_lp_redundant_rows(pm, env.get(), 0));
    EXPECT_EQ(-2, pm->row_len[0]);
}

TEST_F(LpRowPassesTest, EmptyRowsInTheRedundantPass) {
    ASSERT_NO_FATAL_FAILURE(build({{0}, {1}, {{{0}, '<', -0.5 * TOL}, {{0}, '<', -2 * TOL}}}));
    EXPECT_EQ(KSM_INFEASIBLE, presolve_lp_redundant_rows(pm, env.get(), 0));
    EXPECT_EQ(1, pm->infeas.row);
    EXPECT_EQ(-1, pm->row_len[0]);
    EXPECT_EQ(1, pm->counts.rows_removed);  // the rows removed before the proof count
}

TEST_F(LpRowPassesTest, TinyEntriesGoInModeOneOnly) {
    // x + 1e-9 y + z <= 1.5 with x, z in [0, 1] and y in [0.5, 1]: the
    // entry of y moves the row by 5e-10 at most.
    const SmallModel m{{0, 0.5, 0}, {1, 1, 1}, {{{1, 1e-9, 1}, '<', 1.5}}};
    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_EQ(0, presolve_lp_redundant_rows(pm, env.get(), 0));
    EXPECT_EQ(3, pm->row_len[0]);
    EXPECT_EQ(1, pm->col_len[1]);
    EXPECT_EQ(0, pm->counts.coef_changes);
    EXPECT_EQ(1.5, pm->row_rhs[0]);

    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_EQ(0, presolve_lp_redundant_rows(pm, env.get(), 1));
    EXPECT_EQ(2, pm->row_len[0]);
    EXPECT_EQ(0, pm->col_len[1]);
    EXPECT_EQ(1, pm->counts.coef_changes);
    // lb a moved into the right-hand side.
    EXPECT_DOUBLE_EQ(1.5 - 0.5 * 1e-9, pm->row_rhs[0]);
    // Gone from both copies.
    for (int64_t q = pm->arr.col_start[1]; q < pm->arr.col_start[1] + pm->arr.col_len[1]; q++)
        EXPECT_NE(0, pm->arr.col_row[q]);
    EXPECT_EQ(2, live_entries(0));
    expect_consistent("tiny entry dropped");
}

TEST_F(LpRowPassesTest, EntriesThatStayInModeOne) {
    struct Case {
        const char *what;
        double a, y_lb, y_ub;
    };
    const Case cases[] = {
        {"a range too wide", 1e-9, 0, 10},
        {"a coefficient at 0.1 OptimalityTol", 1e-7, 0, 1e-3},
        {"an infinite lower bound", 1e-12, -INF, 0},
        {"an infinite upper bound", 1e-12, 0, INF},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(
            build({{0, c.y_lb, 0}, {1, c.y_ub, 1}, {{{1, c.a, 1}, '<', 1.5}}}));
        ASSERT_EQ(0, presolve_lp_redundant_rows(pm, env.get(), 1)) << c.what;
        EXPECT_EQ(3, pm->row_len[0]) << c.what;
        EXPECT_EQ(0, pm->counts.coef_changes) << c.what;
    }
}

// ---- allocation failures ----

// Each allocation of the passes that write records fails in turn: the pass
// returns 10001, nothing leaks, and with enough memory it runs through.
TEST_F(LpRowPassesTest, AllocationFailuresAreReported) {
    struct Case {
        const char *what;
        SmallModel model;
        int (*pass)(PresolveModel *, Env *);
    };
    const Case cases[] = {
        {"singleton bound", {{0, 0}, {10, 1}, {{{2, 0}, '<', 4}, {{1, 1}, '<', 5}}},
         presolve_lp_singleton_rows},
        {"singleton fixing", {{0, 0}, {10, 1}, {{{3, 0}, '=', 3}, {{1, 1}, '<', 5}}},
         presolve_lp_singleton_rows},
        {"forcing row", {{0, 0}, {1, 1}, {{{1, 1}, '<', 0}, {{1, 2}, '<', 5}}},
         presolve_lp_forcing_rows},
    };
    for (const Case &c : cases) {
        bool succeeded = false;
        for (long budget = 0; budget < 100 && !succeeded; budget++) {
            env.never_fail();
            ASSERT_NO_FATAL_FAILURE(build(c.model));
            env.fail_after(budget);
            const int rc = c.pass(pm, env.get());
            env.never_fail();
            if (rc == 0) {
                succeeded = true;
            } else {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << c.what << " budget " << budget;
            }
        }
        EXPECT_TRUE(succeeded) << c.what;
        EXPECT_GT(records(), 0) << c.what;
    }
}

TEST_F(LpRowPassesTest, LinkedFormOnlyIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(build({{0}, {10}, {{{0}, '<', -1}, {{2}, '<', 4}}}));
    pm->arr.mode = 0;
    EXPECT_EQ(0, presolve_lp_empty_free_rows(pm, env.get()));
    EXPECT_EQ(0, presolve_lp_singleton_rows(pm, env.get()));
    EXPECT_EQ(0, presolve_lp_forcing_rows(pm, env.get()));
    EXPECT_EQ(0, presolve_lp_redundant_rows(pm, env.get(), 1));
    EXPECT_EQ(0, pm->row_len[0]);
    EXPECT_EQ(1, pm->row_len[1]);
}

// ---- small decided models through the public interface ----

struct ApiRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

struct ApiModel {
    const char *what;
    int sense;  // 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::vector<ApiRow> rows;
    int status;
    double objective;  // for status 2
};

class LpRowPassesApiTest : public QuietEnvTest {
protected:
    KSMmodel *load(const ApiModel &m) {
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMnewmodel(env, &model, "rows", int(m.obj.size()), m.obj.data(), m.lb.data(),
                              m.ub.data(), nullptr, nullptr),
                  0);
        if (model == nullptr) return nullptr;
        EXPECT_EQ(KSMsetintattr(model, "ModelSense", m.sense), 0);
        for (const ApiRow &r : m.rows)
            EXPECT_EQ(KSMaddconstr(model, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense,
                                   r.rhs, nullptr),
                      0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return model;
    }
};

TEST_F(LpRowPassesApiTest, DecidedModelsGetTheirStatus) {
    const ApiModel models[] = {
        {"x + y >= 3 with x, y in [0, 1]", 1, {1, 1}, {0, 0}, {1, 1},
         {{{0, 1}, {1, 1}, '>', 3}}, KSM_INFEASIBLE, 0},
        {"x >= 3 with x in [0, 1]", 1, {1}, {0}, {1}, {{{0}, {1}, '>', 3}}, KSM_INFEASIBLE, 0},
        {"an empty row 0 >= 1", 1, {1}, {0}, {1}, {{{}, {}, '>', 1}}, KSM_INFEASIBLE, 0},
        // The forcing row x + y >= 2 puts both at 1.
        {"a forcing row", -1, {1, 2}, {0, 0}, {1, 1},
         {{{0, 1}, {1, 1}, '>', 2}, {{0, 1}, {1, 2}, '<', 5}}, KSM_OPTIMAL, 3},
        // 2x <= 4 bounds x by 2; 3y = 3 fixes y.
        {"singleton rows", -1, {1, 1}, {0, 0}, {10, 5},
         {{{0}, {2}, '<', 4}, {{1}, {3}, '=', 3}, {{0, 1}, {1, 1}, '<', 10}}, KSM_OPTIMAL, 3},
        // A redundant row and a binding one.
        {"a redundant row", -1, {1, 1}, {0, 0}, {1, 1},
         {{{0, 1}, {1, 1}, '<', 3}, {{0, 1}, {1, 2}, '<', 2}}, KSM_OPTIMAL, 1.5},
    };
    for (const ApiModel &m : models) {
        SCOPED_TRACE(m.what);
        KSMmodel *model = load(m);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(m.status, status);
        if (m.status == KSM_OPTIMAL) {
            double objective = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
            EXPECT_NEAR(m.objective, objective, 1e-9);
            expect_lp_solution_valid(model, 1e-9, m.what);
        }
        KSMfreemodel(model);
    }
}

// The presolved form: a forcing row and a singleton equality take their
// rows and columns out, and the solve through them gives the columns
// their fixed values.
TEST_F(LpRowPassesApiTest, PresolvedFormOfRowReductions) {
    // max x + 2y + z  s.t.  x + y >= 2 (forcing: x = y = 1),
    //                       4z = 2 (singleton: z = 0.5),
    //                       x + z + w <= 4, w in [0, 3].
    const ApiModel m{"forcing and singleton", -1, {1, 2, 1, 1}, {0, 0, 0, 0}, {1, 1, 5, 3},
                     {{{0, 1}, {1, 1}, '>', 2},
                      {{2}, {4}, '=', 2},
                      {{0, 2, 3}, {1, 1, 1}, '<', 4}},
                     KSM_OPTIMAL, 6.0};
    KSMmodel *model = load(m);
    ASSERT_NE(model, nullptr);
    WorkCounter counter;
    work_counter_init(&counter, 1);
    int status = -1;
    ASSERT_EQ(presolve_lp(model, &counter, &status, 0), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(status, 0);
    ASSERT_NE(model->presolve_link.log, nullptr);
    int stat[4] = {};
    ASSERT_EQ(KSMgetintattrarray(model, "VarPreStat", 0, 4, stat), 0);
    for (int j = 0; j < 3; j++) EXPECT_EQ(-1, stat[j]) << j;
    const ReductionLog *log = model->presolve_link.log;
    EXPECT_GE(log->rows_removed, 2);
    EXPECT_GE(log->cols_removed, 3);
    KSMfreemodel(model);

    // The whole solve reaches the optimum at the fixed values (w = 2.5 on
    // the last row).
    model = load(m);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMoptimize(model), 0);
    double objective = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
    EXPECT_NEAR(6.0, objective, 1e-9);
    double x[4] = {};
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 4, x), 0);
    const double expected[4] = {1.0, 1.0, 0.5, 2.5};
    for (int j = 0; j < 4; j++) EXPECT_NEAR(expected[j], x[j], 1e-9) << j;
    expect_lp_solution_valid(model, 1e-9, "forcing and singleton");
    KSMfreemodel(model);
}

}  // namespace

namespace {

// A column of upper bound only (a singleton row gives y <= 0 to a free
// column), which the presolved model's data store negated after its
// solve: the replay takes its value and reduced cost as the presolved
// model publishes them, so that the bound record moves the reduced cost
// into the row's dual.
TEST_F(LpRowPassesApiTest, NegatedPresolvedColumnMapsBackWithItsOwnSign) {
    // min -y + w  s.t.  y <= 0 (a singleton row on the free y),
    //                   y + w >= -2, w >= 0 (no finite lower bound for y).
    // Optimum y = w = 0, with the dual -1 on the singleton row.
    const ApiModel m{"negated column", 1, {-1, 1}, {-KSM_INFINITY, 0},
                     {KSM_INFINITY, KSM_INFINITY},
                     {{{0}, {1}, '<', 0}, {{0, 1}, {1, 1}, '>', -2}},
                     KSM_OPTIMAL, 0};
    KSMmodel *model = load(m);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "DualReductions", 0), 0);
    WorkCounter counter;
    work_counter_init(&counter, 1);
    int status = -1;
    ASSERT_EQ(presolve_lp(model, &counter, &status, 0), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(status, 0);
    KSMmodel *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(pre), 0);
    ASSERT_EQ(pre->status, KSM_OPTIMAL);
    const int32_t y = model->presolve_link.log->col_map[0];
    ASSERT_GE(y, 0);
    // The case under test: the presolved data hold y negated.
    ASSERT_EQ(pre->data->cols_flipped, 1);
    ASSERT_EQ(pre->data->lin.inf_flags[y], INF_FLAG_LOWER);
    ASSERT_EQ(solution_vectors_from_simplex(pre), 0);
    const SolutionVectors *psv = pre->solution_vectors;
    const ReductionLog *log = model->presolve_link.log;
    std::vector<double> x(size_t(log->num_cols)), d(x.size());
    std::vector<double> s(size_t(log->num_rows)), pi(s.size());
    ASSERT_EQ(uncrush_lp_replay(model, model->data, pre->data, psv->x, psv->slack, psv->rc,
                                psv->pi, x.data(), s.data(), d.data(), pi.data()),
              0);
    // y rests on the bound the row gave: its reduced cost -1 becomes the
    // row's dual, and y, free in the model, has none left.
    EXPECT_NEAR(0.0, x[0], 1e-9);
    EXPECT_NEAR(0.0, d[0], 1e-9);
    EXPECT_NEAR(-1.0, pi[0], 1e-9);
    EXPECT_NEAR(0.0, pi[1], 1e-9);
    KSMfreemodel(model);
}

}  // namespace
