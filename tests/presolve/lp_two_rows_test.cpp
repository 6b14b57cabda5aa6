// Two-row redundancy of the LP presolve loop: the one-row bound over a box
// under a linear restriction, rows made redundant by a reference row, pairs
// of rows that cannot hold together, the limits on which pairs are looked
// at, and the behaviour when memory runs out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/lp/lp_two_rows.h"
#include "presolve/mip/two_row_range.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

// Exercises the two-row pass at three levels: the range of one row under a second one, the pass on
// tiny hand-built models, and whole solves through the public interface. The range test calls the
// kernel on plain arrays and needs no loaded model. The pass tests describe a model as an Lp,
// which the fixture turns into a working model through load; they then run presolve_lp_two_rows
// and read row lengths, counters and the infeasibility record. The Netlib tests switch the pass on
// by parameter and judge the final answer.
constexpr double INF = 1e30;

// Rows are dense, with one coefficient per column. load takes the sizes from lb and rows alone, so
// ub, sense, rhs and the inner vectors must match them.
struct Lp {
    std::vector<double> lb, ub;
    std::vector<std::vector<double>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
};

// The LP as the LP loop holds it: the array form current, the activity
// data computed, every row and column pending.
PresolveModel *load(Env *env, const Lp &lp) {
    const int32_t n = int32_t(lp.lb.size()), m = int32_t(lp.rows.size());
    PresolveModel *pm = presolve_test::make_model(env, m, n);
    if (pm == nullptr) return nullptr;
    for (int32_t j = 0; j < n; j++) {
        pm->col_lb[j] = lp.lb[j];
        pm->col_ub[j] = lp.ub[j];
    }
    for (int32_t i = 0; i < m; i++) {
        pm->row_sense[i] = lp.sense[i];
        pm->row_rhs[i] = lp.rhs[i];
        for (int32_t j = 0; j < n; j++) {
            // Zeros are left out so that row_len counts real entries: {1, 1, 0} gives length 2,
            // which the expected lengths rely on.
            if (lp.rows[i][j] == 0.0) continue;
            // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
            // returning a pointer cannot do.
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, i, j, lp.rows[i][j], nullptr));
        }
    }
    // Runs after the last insertion, because the array form is made from the linked entries.
    EXPECT_EQ(0, presolve_linked_to_arrays(env, pm));
    // The pass acts only on a model marked this way; with mode 0 it returns 0 and removes nothing.
    pm->arr.mode = 1;
    // Comes last, since activities depend on the bounds and coefficients set above.
    presolve_refresh_row_activity(pm, env, 0, nullptr);
    return pm;
}

class LpTwoRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.get()->pv.FeasibilityTol = 1e-6;
        env.get()->pv.OptimalityTol = 1e-6;
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    PresolveModel *make(const Lp &lp) {
        // The fixture owns one model at a time. Freeing the old one first lets a test call make
        // once per table row or budget.
        presolve_model_free(env.get(), &pm);
        pm = load(env.get(), lp);
        return pm;
    }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

// The range of c·x is taken over the box under d·x >= beta. A <= restriction is therefore entered
// negated: x + 2y <= 2 becomes d = {-1, -2}, beta = -2, and 2x + y then peaks at x = 2, y = 0 with
// value 4.
struct BoundCase {
    std::string what;
    std::vector<double> c, d, lb, ub;
    double beta;
    double max, min;  // expected
};

TEST_F(LpTwoRowsTest, OneRowBoundsMatchTheSmallLps) {
    // Marks a missing bound in the results, unlike INF, which marks one in the input. When the box
    // cannot meet the restriction, the range comes back inverted: maximum -H, minimum H.
    const double H = 1e100;
    const std::vector<BoundCase> cases = {
        {"x + y under x + y <= 1", {1, 1}, {-1, -1}, {0, 0}, {1, 1}, -1, 1, 0},
        {"x + y under x + y >= 1", {1, 1}, {1, 1}, {0, 0}, {1, 1}, 1, 2, 1},
        {"x - y under x + y <= 1", {1, -1}, {-1, -1}, {0, 0}, {1, 1}, -1, 1, -1},
        {"2x + y under x + 2y <= 2", {2, 1}, {-1, -2}, {0, 0}, {5, 5}, -2, 4, 0},
        {"no restriction at beta -inf-like", {1, 2}, {1, 1}, {0, 0}, {3, 4}, -100, 11, 0},
        {"an unbounded column that the row bounds", {1, 1}, {-1, -1}, {0, 0}, {INF, INF}, -3,
         3, 0},
        {"an unbounded column the row does not bound", {1, 1}, {-1, 0}, {0, 0}, {INF, INF},
         -3, H, 0},
        {"a free column bounded from both sides by nothing", {1}, {1}, {-INF}, {INF}, 0, H, 0},
        {"a restriction the box cannot meet", {1, 1}, {1, 1}, {0, 0}, {1, 1}, 3, -H, H},
        {"breakpoints tied between columns", {1, 1, 1}, {-1, -1, -2}, {0, 0, 0}, {1, 1, 1}, -2,
         2, 0},
    };
    for (const BoundCase &c : cases) {
        const int32_t n = int32_t(c.c.size());
        std::vector<int32_t> cols(static_cast<size_t>(n));
        // The identity map, as the case's bounds are already in the order of its coefficients.
        for (int32_t k = 0; k < n; k++) cols[size_t(k)] = k;
        std::vector<double> cap(static_cast<size_t>(n) + 1), ratio(static_cast<size_t>(n) + 1);
        double mx = 0, mn = 0;
        PresolveModel dummy{};
        presolve_knapsack_range(&dummy, n, c.beta, c.c.data(), c.d.data(), cols.data(),
                                c.lb.data(), c.ub.data(), cap.data(), ratio.data(), INF, n + 1,
                                &mx, &mn);
        // The tolerance grows with the expected value, so that results of size 1e100 can be
        // compared too.
        EXPECT_NEAR(mx, c.max, 1e-9 * std::max(1.0, std::fabs(c.max))) << c.what;
        EXPECT_NEAR(mn, c.min, 1e-9 * std::max(1.0, std::fabs(c.min))) << c.what;
        // The bounds are safe: never inside the true range.
        EXPECT_GE(mx, c.max) << c.what;
        // Both one-sided checks are exact: rounding may only widen the range. A maximum slightly
        // too small could remove a row that still cuts something off.
        EXPECT_LE(mn, c.min) << c.what;
    }
}

struct PassCase {
    std::string what;
    Lp lp;
    // A removed row has length -2; a kept row keeps its entry count.
    std::vector<int32_t> row_len;  // expected after the pass
    int status;
};

TEST_F(LpTwoRowsTest, RowsMadeRedundantByAnotherRowGo) {
    // The two cases about skipped pairs use rows that really are redundant, so a lost limit shows
    // up. With x + y + z <= 0.5, x is at most 0.5, and the four-entry row reaches at most 0.5 + 3
    // = 3.5, its right-hand side. With the 1e-7 coefficient, x <= 0.5 and z <= 1 give 1.5 in the
    // same way.
    const std::vector<PassCase> cases = {
        {"x + y <= 1 bounds the shared part of x + y + z <= 2",
         {{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {1, 1, 1}}, {'<', '<'}, {1, 2}},
         {2, -2},
         0},
        {"x + y + z <= 1.5 stays: its maximum is 2",
         {{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {1, 1, 1}}, {'<', '<'}, {1, 1.5}},
         {2, 3},
         0},
        {"an equality bounds from below: -x - y - z <= -1 under x + y = 1",
         {{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {-1, -1, -1}}, {'=', '<'}, {1, -1}},
         {2, -2},
         0},
        {"x + y = 2 and x + y <= 1 cannot hold together",
         {{0, 0}, {2, 2}, {{1, 1}, {1, 1}}, {'=', '<'}, {2, 1}},
         {2, 2},
         KSM_INFEASIBLE},
        {"a reference coefficient of 1e-7 makes the row unusable",
         {{0, 0, 0}, {1, 1, 1}, {{1, 1e-7, 0}, {1, 0, 1}}, {'<', '<'}, {0.5, 1.5}},
         {2, 2},
         0},
        {"a candidate sharing one of four entries with a three-entry row is not looked at",
         {{0, 0, 0, 0, 0, 0},
          {1, 1, 1, 1, 1, 1},
          {{1, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 1, 1}},
          {'<', '<'},
          {0.5, 3.5}},
         {3, 4},
         0},
        {"two equal rows: the second goes, the first stays",
         {{0, 0}, {1, 1}, {{1, 1}, {1, 1}}, {'<', '<'}, {1, 1}},
         {2, -2},
         0},
        {"an unbounded column that the reference row bounds",
         {{0, 0, 0}, {INF, INF, 1}, {{1, 1, 0}, {1, 1, 1}}, {'<', '<'}, {4, 5}},
         {2, -2},
         0},
    };
    for (const PassCase &c : cases) {
        ASSERT_NE(make(c.lp), nullptr) << c.what;
        EXPECT_EQ(presolve_lp_two_rows(pm, env.get(), 1), c.status) << c.what;
        int32_t removed = 0;
        for (int32_t i = 0; i < pm->num_rows; i++) {
            EXPECT_EQ(pm->row_len[i], c.row_len[size_t(i)]) << c.what << " row " << i;
            // Any negative length counts as removed, and the total must agree with the pass's own
            // counter.
            removed += pm->row_len[i] < 0;
        }
        if (c.status == 0) {
            EXPECT_EQ(pm->counts.rows_removed, removed) << c.what;
        }
        // The record must name two different rows, since neither row of the pair is infeasible
        // alone.
        if (c.status == KSM_INFEASIBLE) {
            EXPECT_GE(pm->infeas.row, 0) << c.what;
            EXPECT_GE(pm->infeas.aux[0], 0) << c.what;
            EXPECT_NE(pm->infeas.row, pm->infeas.aux[0]) << c.what;
        }
    }
}

TEST_F(LpTwoRowsTest, ARemovedRowLeavesItsColumnsConsistent) {
    ASSERT_NE(make({{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {1, 1, 1}}, {'<', '<'}, {1, 2}}), nullptr);
    ASSERT_EQ(presolve_lp_two_rows(pm, env.get(), 1), 0);
    ASSERT_EQ(pm->row_len[1], -2);
    // Columns 0 and 1 were in both rows and keep the entry in row 0. Column 2 was only in the
    // removed row, so it ends up empty but is not itself removed.
    EXPECT_EQ(pm->col_len[0], 1);
    EXPECT_EQ(pm->col_len[1], 1);
    EXPECT_EQ(pm->col_len[2], 0);
    // The row-wise copy holds no live entry of the removed row.
    for (int64_t p = pm->arr.row_start[1]; p < pm->arr.row_start[1] + pm->arr.row_len[1]; p++)
        EXPECT_EQ(pm->arr.row_col[p], -1);
}

TEST_F(LpTwoRowsTest, WithoutTheArrayFormNothingChanges) {
    ASSERT_NE(make({{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {1, 1, 1}}, {'<', '<'}, {1, 2}}), nullptr);
    pm->arr.mode = 0;
    EXPECT_EQ(presolve_lp_two_rows(pm, env.get(), 1), 0);
    EXPECT_EQ(pm->row_len[1], 3);
}

TEST_F(LpTwoRowsTest, FailsCleanlyWhenMemoryRunsOut) {
    const Lp lp = {{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {1, 1, 1}}, {'<', '<'}, {1, 2}};
    // Raises the allocation budget by one until the pass succeeds, so failure is tried at
    // successive allocations.
    for (long budget = 0;; budget++) {
        // The model is built before the budget is set, so that only the pass's own allocations can
        // fail.
        ASSERT_NE(make(lp), nullptr);
        env.fail_after(budget);
        const int rc = presolve_lp_two_rows(pm, env.get(), 1);
        // Lifted at once, because the next round has to build a model again.
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(pm->row_len[1], -2);
            break;
        }
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
        // A failed pass must leave the model as it was, with no row removed or counted.
        EXPECT_EQ(pm->counts.rows_removed, 0) << budget;
        EXPECT_EQ(pm->row_len[1], 3) << budget;
        // Stops the loop if the pass never succeeds.
        ASSERT_LT(budget, 100);
    }
}

// Netlib models solved through presolve with the pass on in both modes:
// the postsolved point reaches the known optimum and is feasible in the
// original model.
class LpTwoRowsNetlibTest : public ::testing::TestWithParam<std::string> {
protected:
    // A fatal failure inside the helper only leaves the helper; this wrapper makes SetUp stop as
    // well.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        // The model was read into env, so it goes first.
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_P(LpTwoRowsNetlibTest, PresolvedWithThePassReachesTheOptimum) {
    const std::string name = GetParam();
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    const double optimum = netlib_optimum(name);
    ASSERT_FALSE(std::isnan(optimum)) << name;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    // The parameter is set on the model's own environment, not on the one it was read with.
    KSMenv *menv = KSMgetenv(model);
    for (const int mode : {1, 2}) {
        const std::string what = name + " mode " + std::to_string(mode);
        // Both modes share one model, so it is reset before each solve.
        ASSERT_EQ(KSMreset(model, 1), 0);
        menv->pv.KEST_PAR_PRETWOROWS = mode;
        ASSERT_EQ(KSMoptimize(model), 0) << what << ": " << KSMgetmerrormsg(model);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL) << what;
        double objective = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
        // Relative for large optima, absolute below 1: an optimum of 500 allows a gap of 5e-4.
        EXPECT_LE(std::fabs(objective - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
            << what << ": " << objective << " vs " << optimum;
        expect_lp_solution_valid(model, 1e-6, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Netlib, LpTwoRowsNetlibTest,
                         ::testing::Values("afiro", "adlittle", "blend", "sc50a", "sc105",
                                           "share2b", "israel", "boeing2", "bore3d", "e226",
                                           "scagr7", "stocfor1"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             // Names each test after its model instead of an index. Test names
                             // allow only letters, digits and underscores, so a model name with
                             // other characters would need converting.
                             return info.param;
                         });

}  // namespace
