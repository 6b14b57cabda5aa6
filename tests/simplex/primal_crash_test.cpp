// Triangular crash of the primal start-up: the columns it chooses on small
// hand-made models, and that its bases are permutations that factorize
// without repair on real models.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "netlib_data.h"
#include "simplex/primal_fixture.h"
#include "simplex/primal_pricing.h"
#include "simplex/simplex_load.h"

namespace {

constexpr double INF = LP_INF;

class PrimalCrashTest : public ::testing::Test {
protected:
    PrimalBench bench;
    void TearDown() override { bench.close(); }

    // Loads c and runs the start-up with the given SimplexCrash value.
    void start(const LpCase &c, int crash) {
        bench.load(c, 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", crash), 0);
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
    }
};

struct CrashCase {
    LpCase lp;
    std::vector<int> expect_status;  // expected var_status of each structural column
};

// Statuses: -1 at lower, -2 at upper, p >= 0 basic at position p (the
// position of the equality row whose slack it replaced).
TEST_F(PrimalCrashTest, ChoosesTheExpectedColumns) {
    const std::vector<CrashCase> cases = {
        // No equality rows: only the bound-flip pass acts.  Moving x0 to its
        // upper bound keeps the row feasible and lowers the cost.
        {{"flip_keeps_feasible", {{1, 1}}, {-INF}, {4}, {-1, 1}, {0, 0}, {2, INF}}, {-2, -1}},
        // The same move would make the row infeasible: x0 stays.
        {{"flip_would_violate", {{1, 1}}, {-INF}, {1}, {-1, 1}, {0, 0}, {2, INF}}, {-1, -1}},
        // A move that removes infeasibility is made even at a positive cost.
        {{"flip_repairs", {{1, 1}}, {3}, {INF}, {1, 1}, {0, 0}, {5, INF}}, {-2, -1}},
        // Columns without entries go to their upper bound only for a
        // negative cost; a zero cost keeps them at the lower bound.
        {{"empty_columns", {{0, 0, 0, 1}}, {-INF}, {4}, {-1, 0, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, INF}},
         {-2, -1, -1, -1}},
        // Two singletons of one equality row: x0 would be negative there, so
        // the first pass passes it over and takes x1.
        {{"singleton_sign_test", {{-1, 1}}, {3}, {3}, {1, 1}, {0, 0}, {INF, INF}}, {-1, 0}},
        // Neither passes the sign test: the second pass takes the first one
        // and the row, once taken, is never given the other.
        {{"singleton_second_pass", {{-1, -1}}, {3}, {3}, {1, 1}, {0, 0}, {INF, INF}}, {0, -1}},
        // Both pass the sign test in the same row: the first takes it, the
        // second finds it taken.
        {{"two_singletons_one_row", {{1, 1}}, {3}, {3}, {1, 1}, {0, 0}, {INF, INF}}, {0, -1}},
        // A free singleton enters without a sign test.
        {{"free_singleton", {{-1, 1}}, {3}, {3}, {1, 1}, {-INF, 0}, {INF, INF}}, {0, -1}},
        // Two columns of length 2 over the same two equality rows: the higher
        // index goes first, into its largest entry; the other row is then
        // closed and x0 stays out.
        {{"triangular_tie", {{1, 1}, {1, 2}}, {1, 2}, {1, 2}, {1, 1}, {0, 0}, {5, 5}}, {-1, 1}},
        // A column of length 9 is taken in its last sweep, at its largest
        // entry; one of length 10 never is.
        {{"length_nine",
          {{1}, {2}, {3}, {4}, {9}, {5}, {6}, {7}, {8}},
          std::vector<double>(9, 1.0),
          std::vector<double>(9, 1.0),
          {1},
          {0},
          {5}},
         {4}},
        {{"length_ten",
          {{1}, {2}, {3}, {4}, {9}, {5}, {6}, {7}, {8}, {1}},
          std::vector<double>(10, 1.0),
          std::vector<double>(10, 1.0),
          {1},
          {0},
          {5}},
         {-1}},
    };
    for (const CrashCase &cc : cases) {
        SCOPED_TRACE(cc.lp.name);
        start(cc.lp, 1);
        SimplexWork *sw = bench.sw;
        for (int j = 0; j < bench.n(); j++) EXPECT_EQ(sw->basis.status[j], cc.expect_status[j]) << "column " << j;
        EXPECT_TRUE(primal_crash_basis_is_permutation(sw));
        // Every slack that left sits at its fixed value.
        for (int i = 0; i < bench.m(); i++) {
            const int st = sw->basis.status[bench.n() + i];
            if (st < 0) {
                EXPECT_EQ(st, -4);
            }
        }
    }
}

TEST_F(PrimalCrashTest, FreeColumnMarksItsRowFree) {
    LpCase c{"free_row", {{-1, 1}}, {3}, {3}, {1, 1}, {-INF, 0}, {INF, INF}};
    start(c, 1);
    ASSERT_EQ(bench.sw->basis.status[0], 0);
    EXPECT_EQ(bench.sw->pricing.row_state[0], 'F');
}

// Without a crash, or with any value other than 1 and -1, the start-up
// keeps the slack basis; with a crash the factor is no longer fresh.
TEST_F(PrimalCrashTest, CrashParameterSelectsTheCrash) {
    const LpCase c{"param", {{1, 1}, {1, 2}}, {1, 2}, {1, 2}, {1, 1}, {0, 0}, {5, 5}};
    for (int crash : {0, 2, 1, -1}) {
        SCOPED_TRACE(crash);
        start(c, crash);
        const bool crashed = crash == 1 || crash == -1;
        EXPECT_EQ(bench.sw->basis.status[1] >= 0, crashed);
        EXPECT_EQ(bench.sw->arrays_d.lu->fresh, crashed ? 0 : 1);
        EXPECT_TRUE(primal_crash_basis_is_permutation(bench.sw));
    }
}

// Small models reach the same optimum from the crashed and the slack basis.
TEST_F(PrimalCrashTest, SameOptimumWithAndWithoutCrash) {
    const std::vector<LpCase> cases = {
        {"eq_tri", {{1, 1, 0}, {1, 2, 1}, {0, 1, 3}}, {4, 7, 6}, {4, 7, 6}, {1, 2, -1}, {0, 0, 0},
         {10, 10, 10}, KSM_OPTIMAL, 0},
        {"mixed", {{1, 1, 1}, {2, -1, 0}, {0, 1, 1}}, {-INF, 1, 2}, {6, 1, INF}, {-1, -2, 1}, {0, 0, 0},
         {INF, INF, 3}, KSM_OPTIMAL, 0},
        {"free_eq", {{1, -1}, {1, 1}}, {0, -INF}, {0, 4}, {-1, -1}, {-INF, -INF}, {INF, INF}, KSM_OPTIMAL, 0},
    };
    for (const LpCase &c : cases) {
        SCOPED_TRACE(c.name);
        double obj[2] = {0, 0};
        int st[2] = {0, 0};
        for (int crash : {0, 1}) {
            bench.load(c, -1);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", crash), 0);
            ASSERT_EQ(bench.solve(), 0);
            st[crash] = bench.sw->status;
            obj[crash] = bench.objective();
        }
        EXPECT_EQ(st[0], KSM_OPTIMAL);
        EXPECT_EQ(st[1], KSM_OPTIMAL);
        EXPECT_NEAR(obj[0], obj[1], 1e-7 * std::max(1.0, std::fabs(obj[0])));
    }
}

// ---------------------------------------------------------------------------
// Penalty crash.

class PenaltyCrashTest : public PrimalCrashTest {
protected:
    // Loads c at the slack basis and runs the penalty crash on it.
    double run(const LpCase &c, std::vector<double> *x, double *passes_work = nullptr) {
        start(c, 0);
        x->assign(bench.n(), -1.0);
        double v = -1.0;
        const double before = bench.wc.work;
        EXPECT_EQ(primal_penalty_crash<double>(bench.model->env, bench.sw, x->data(), &v, &bench.wc), 0);
        if (passes_work != nullptr) *passes_work = (bench.wc.work - before) / bench.wc.rate;
        return v;
    }
};

TEST_F(PenaltyCrashTest, ReachesAFeasiblePointAndKeepsResidualAndStatusesConsistent) {
    // x0 + x1 = 4, x0 - x1 >= 1 (stored negated), x0 in [0, 10], x1 in [0, 10].
    const LpCase c{"pc", {{1, 1}, {1, -1}}, {4, 1}, {4, INF}, {0.5, 1}, {0, 0}, {10, 10}};
    std::vector<double> x;
    const double v = run(c, &x);
    EXPECT_LT(v, 1e-6);
    SimplexWork *sw = bench.sw;
    // The residual left in xb is b - A x of the point.
    for (int i = 0; i < bench.m(); i++) {
        double ax = 0.0;
        for (int j = 0; j < bench.n(); j++)
            for (int64_t k = sw->lp.col_start[j]; k < sw->lp.col_start[j] + sw->lp.col_len[j]; k++)
                if (sw->lp.row_ind[k] == i) ax += sw->lp.values[k] * x[j];
        EXPECT_NEAR(sw->arrays_d.xb[i], sw->lp.rhs[i] - ax, 1e-9) << "row " << i;
    }
    for (int j = 0; j < bench.n(); j++) {
        const int st = sw->basis.status[j];
        if (st == NONBASIC_AT_LOWER) {
            EXPECT_EQ(x[j], sw->lp.lb[j]);
        } else if (st == NONBASIC_AT_UPPER) {
            EXPECT_EQ(x[j], sw->lp.ub[j]);
        } else if (st == NONBASIC_FREE) {
            EXPECT_GT(x[j], sw->lp.lb[j]);
            EXPECT_LT(x[j], sw->lp.ub[j]);
        }
    }
    EXPECT_NEAR(sw->run.objective, 0.5 * x[0] + x[1], 1e-12);
}

TEST_F(PenaltyCrashTest, FeasibleSlackStartEndsAfterOnePass) {
    const LpCase c{"ok", {{1, 1}}, {-INF}, {4}, {1, 1}, {0, 0}, {10, 10}};
    std::vector<double> x;
    double units = 0.0;
    EXPECT_LT(run(c, &x, &units), 1e-6);
    EXPECT_DOUBLE_EQ(units, 8.0 * bench.n() + 5.0 * static_cast<double>(bench.sw->lp.nnz));
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
}

TEST_F(PenaltyCrashTest, SnapsOntoBoundsAndLeavesFixedAndFarColumnsAlone) {
    struct Case {
        LpCase lp;
        std::vector<int> status;
        std::vector<double> x;
        double violation;
    };
    const std::vector<Case> cases = {
        // The row wants x0 = 4 + 1e-12, within 1e-10 of its upper bound 4:
        // snapped, status -2.
        {{"snap_upper", {{1}}, {4 + 1e-12}, {4 + 1e-12}, {0}, {0}, {4}}, {-2}, {4}, 1e-24},
        // Fixed column x0 never moves; x1 takes the whole row.
        {{"fixed", {{1, 1}}, {3}, {3}, {0, 0}, {1, 0}, {1, 10}}, {-4, -3}, {1, 2}, 0.0},
        // The step 2e6 exceeds 1e6: never taken, the crash runs until the
        // weight is spent and reports the violation.
        {{"far", {{1}}, {2e6}, {2e6}, {0}, {0}, {INF}}, {-1}, {0}, 4e12},
    };
    for (const Case &cc : cases) {
        SCOPED_TRACE(cc.lp.name);
        std::vector<double> x;
        const double v = run(cc.lp, &x);
        for (int j = 0; j < bench.n(); j++) {
            EXPECT_EQ(bench.sw->basis.status[j], cc.status[j]) << j;
            EXPECT_NEAR(x[j], cc.x[j], 1e-9) << j;
        }
        EXPECT_NEAR(v, cc.violation, 1e-9 * std::max(1.0, cc.violation));
    }
}

// With SimplexCrash 2 the start-up keeps the penalty point as superbasic
// variables and the run reaches the optimum of the slack start.
TEST_F(PrimalCrashTest, PenaltyStartReachesTheSameOptimum) {
    const std::vector<LpCase> cases = {
        {"eq", {{1, 1, 1}, {1, -1, 0}}, {6, 0}, {6, 0}, {1, 2, 3}, {0, 0, 0}, {10, 10, 10}},
        {"ineq", {{1, 2, 1}, {2, 1, 0}, {0, 1, 1}}, {4, 3, -INF}, {INF, INF, 5}, {3, 2, 1}, {0, 0, 0},
         {INF, 4, INF}},
    };
    for (const LpCase &c : cases) {
        SCOPED_TRACE(c.name);
        double obj[2] = {0, 0};
        for (int k = 0; k < 2; k++) {
            bench.load(c, -1);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", k == 0 ? 0 : 2), 0);
            if (k == 1) {
                ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
                EXPECT_GT(bench.sw->basis.superbasic_count, 0);
                bench.load(c, -1);
                ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", 2), 0);
            }
            ASSERT_EQ(bench.solve(), 0);
            ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
            obj[k] = bench.objective();
        }
        EXPECT_NEAR(obj[0], obj[1], 1e-7 * std::max(1.0, std::fabs(obj[0])));
    }
}

// ---------------------------------------------------------------------------
// Real models.

// The crash basis of every Netlib model is a permutation, factorizes without
// dropping any of its columns, and the run from it reaches the optimum.
TEST(PrimalCrashNetlibTest, CrashBasesAreNonsingularPermutations) {
    if (!std::filesystem::exists(netlib_folder() / "optima.tsv"))
        GTEST_SKIP() << "no Netlib data under " << netlib_folder();
    const std::set<std::string> picked = {"afiro", "adlittle", "sc50a", "sc105", "blend", "share2b",
                                          "kb2", "recipe", "scagr7", "stocfor1", "boeing2", "israel"};
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SIMPLEXCRASH", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    int tried = 0, crashed = 0;
    for (const NetlibCase &c : netlib_cases()) {
        const std::string &name = c.name;
        const double value = c.optimum;
        if (picked.count(name) == 0) continue;
        const std::filesystem::path file = netlib_folder() / (name + ".mps.gz");
        if (!std::filesystem::exists(file)) continue;
        SCOPED_TRACE(name);
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter wc{};
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 0, &wc), 0);
        SimplexWork *sw = model->simplex;
        sw->run.primdual_switch = 0;
        ASSERT_EQ(warm_start_step(model, nullptr, &wc), 0);
        EXPECT_TRUE(primal_crash_basis_is_permutation(sw));
        const int m = sw->lp.num_rows, n = sw->lp.num_cols;
        std::vector<int> basic_cols;
        for (int j = 0; j < n; j++)
            if (sw->basis.status[j] >= 0) basic_cols.push_back(j);
        if (!basic_cols.empty()) crashed++;
        tried++;
        ASSERT_EQ(refactor_step(sw, &wc), 0);
        for (int j : basic_cols) EXPECT_GE(sw->basis.status[j], 0) << "column " << j << " dropped";
        EXPECT_TRUE(primal_crash_basis_is_permutation(sw));
        (void)m;
        KSMfreemodel(model);

        // A full run with the crash reaches the known optimum.
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 0, &wc), 0);
        model->simplex->run.primdual_switch = 0;
        ASSERT_TRUE(primal_simplex_settles(model, &wc));
        EXPECT_EQ(model->simplex->status, KSM_OPTIMAL);
        EXPECT_NEAR(model->simplex->run.objective, value, 1e-6 * std::max(1.0, std::fabs(value)));
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
    if (tried == 0) GTEST_SKIP() << "none of the picked models found";
    // The picked models have equality rows with short columns.
    EXPECT_GT(crashed, 0);
}

}  // namespace
