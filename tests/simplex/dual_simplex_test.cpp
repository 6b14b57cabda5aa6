// The dual simplex on small LPs with known optima: every run is checked
// against the LP itself (primal feasibility, dual feasibility with
// complementarity, objective), and the infeasible and unbounded verdicts
// are checked on models whose status is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "simplex/basis_install.h"
#include "simplex/dual_fixture.h"
#include "simplex/simplex_load.h"

namespace {

const double INF = LP_INF;

struct LpCase {
    const char *name;
    TestLp lp;
    double optimum;
};

std::vector<LpCase> optimal_cases() {
    std::vector<LpCase> cases;
    // min -x - y, x + y <= 4, x + 3y <= 6, 0 <= x <= 3, y >= 0.
    cases.push_back({"inequalities", make_lp({-1, -1}, {0, 0}, {3, INF}, {{1, 1}, {1, 3}},
                                             {-INF, -INF}, {4, 6}),
                     -4.0});
    // min x + 2y + 3z, x + y + z = 6, x - y >= -2 (rows of both kinds).
    cases.push_back({"equality and greater-equal",
                     make_lp({1, 2, 3}, {0, 0, 0}, {INF, INF, INF}, {{1, 1, 1}, {1, -1, 0}},
                             {6, -2}, {6, INF}),
                     6.0});
    // Ranged row 2 <= x + y <= 5 with costs pulling both ways.
    cases.push_back({"ranged row", make_lp({1, 1}, {0, 0}, {INF, INF}, {{1, 1}, {1, -1}},
                                           {2, -1}, {5, 1}),
                     2.0});
    // Free column: min x with x free, x + y >= 1, x - y >= -3, y <= 10.
    cases.push_back({"free column", make_lp({1, 0}, {-INF, 0}, {INF, 10}, {{1, 1}, {1, -1}},
                                            {1, -3}, {INF, INF}),
                     -1.0});
    // Fixed column (x = 2) and a boxed one.
    cases.push_back({"fixed column", make_lp({3, -1}, {2, 0}, {2, 5}, {{1, 1}}, {-INF}, {6}),
                     2.0});
    // Maximisation: max 3x + 2y, x + y <= 4, x + 3y <= 6, x <= 3.
    {
        TestLp lp = make_lp({3, 2}, {0, 0}, {3, INF}, {{1, 1}, {1, 3}}, {-INF, -INF}, {4, 6});
        lp.sense = -1.0;
        cases.push_back({"maximisation", lp, 11.0});
    }
    // Column unbounded above with a negative cost but bounded by the rows.
    cases.push_back({"artificial bound", make_lp({-1, -2}, {0, 0}, {INF, INF}, {{1, 2}, {3, 1}},
                                                 {-INF, -INF}, {8, 9}),
                     -8.0});
    // Degenerate vertex: several rows through the optimum.
    cases.push_back({"degenerate",
                     make_lp({-1, -1}, {0, 0}, {INF, INF}, {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}},
                             {-INF, -INF, -INF, -INF, -INF}, {1, 1, 2, 3, 3}),
                     -2.0});
    // Beale's cycling example (cycles under the textbook rule).
    cases.push_back({"cycling-prone",
                     make_lp({-0.75, 150, -0.02, 6}, {0, 0, 0, 0}, {INF, INF, INF, INF},
                             {{0.25, -60, -0.04, 9}, {0.5, -90, -0.02, 3}, {0, 0, 1, 0}},
                             {-INF, -INF, -INF}, {0, 0, 1}),
                     -0.05});
    // Boxed columns: the ratio test passes breakpoints by bound flips.
    cases.push_back({"bound flips",
                     make_lp({-1, -2, -3, -4, -5}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
                             {{1, 1, 1, 1, 1}}, {-INF}, {2.5}),
                     -10.5});
    return cases;
}

class DualSimplexTest : public ::testing::Test {
protected:
    DualBench b;
    void SetUp() override { b.open(); }
    void TearDown() override { b.close(); }

    // Solves case c on a fresh bench and checks its optimum.
    void solve_to_optimum(const LpCase &c) {
        b.close();
        b.open();
        b.load(c.lp);
        ASSERT_EQ(b.solve(), 0);
        b.expect_optimal(c.optimum);
    }
};

TEST_F(DualSimplexTest, SolvesSmallModelsToProvenOptima) {
    for (const LpCase &c : optimal_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(solve_to_optimum(c));
    }
}

}  // namespace

namespace {

// x + y <= 1 and x + y >= 3 cannot both hold.
TestLp infeasible_lp() {
    return make_lp({1, 1}, {0, 0}, {INF, INF}, {{1, 1}, {1, 1}}, {-INF, 3}, {1, INF});
}

TEST_F(DualSimplexTest, ReportsInfeasibleModel) {
    b.load(infeasible_lp());
    ASSERT_EQ(b.solve(), 0);
    EXPECT_EQ(b.sw->status, KSM_INFEASIBLE);
}

TEST_F(DualSimplexTest, ReportsUnboundedModel) {
    // min -x with x - y <= 1: x and y grow together without limit.
    b.load(make_lp({-1, 0}, {0, 0}, {INF, INF}, {{1, -1}}, {-INF}, {1}));
    ASSERT_EQ(b.solve(), 0);
    EXPECT_EQ(b.sw->status, KSM_UNBOUNDED);
}

TEST_F(DualSimplexTest, CrossedBoundsAreInfeasible) {
    b.load(make_lp({1, 1}, {2, 0}, {1, 5}, {{1, 1}}, {-INF}, {10}));
    ASSERT_EQ(b.solve(), 0);
    EXPECT_EQ(b.sw->status, KSM_INFEASIBLE);
    EXPECT_EQ(b.sw->lp.bad_bound_var, 0);
}

// A free column that no row can take into the basis while its reduced
// cost is not zero only shows that the model may be infeasible or
// unbounded (on an ill-conditioned basis its pivots may merely fall below
// the tolerance): the run asks for the switch to the primal simplex, whose
// first phase decides, whatever InfUnbdInfo and DualReductions say.
TEST_F(DualSimplexTest, FreeColumnThatCannotEnterSwitchesToThePrimal) {
    struct Case {
        const char *name;
        TestLp lp;
    };
    // Column 2 is free, has a cost and no entries.
    std::vector<Case> cases = {
        {"feasible rows", make_lp({1, 1, -1}, {0, 0, -INF}, {INF, INF, INF}, {{1, 1, 0}},
                                  {-INF}, {4})},
        {"infeasible rows", make_lp({1, 1, -1}, {0, 0, -INF}, {INF, INF, INF},
                                    {{1, 1, 0}, {1, 1, 0}}, {-INF, 3}, {1, INF})},
    };
    struct Setting {
        int dual_reductions;
        int inf_unbd_info;
    };
    const Setting settings[] = {{1, 0}, {0, 0}, {1, 1}, {1, 2}};
    for (const Case &c : cases) {
        for (const Setting &s : settings) {
            SCOPED_TRACE(testing::Message() << c.name << " DualReductions " << s.dual_reductions
                                            << " InfUnbdInfo " << s.inf_unbd_info);
            b.close();
            b.open();
            b.load(c.lp);
            b.model->env->pv.DualReductions = s.dual_reductions;
            b.model->env->pv.InfUnbdInfo = s.inf_unbd_info;
            ASSERT_EQ(b.solve(), 0);
            EXPECT_EQ(b.sw->status, SIMPLEX_STATUS_SWITCH_METHOD);
        }
    }
}

TEST_F(DualSimplexTest, FreeColumnPushRestoresRelaxedSlackBounds) {
    // Row 0 has a right-hand side beyond 1e20: its slack is made free while
    // free columns are pushed and must get its lower bound back.
    b.load(make_lp({1, 0}, {-INF, 0}, {INF, 10}, {{1, 1}, {1, -1}, {1, 0}}, {1, -3, -INF},
                   {INF, INF, 2e20}));
    ASSERT_EQ(b.solve(), 0);
    b.expect_optimal(-1.0);
    for (int i = 0; i < b.sw->lp.num_rows; i++)
        EXPECT_EQ(b.sw->lp.lb[b.sw->lp.num_cols + i], 0.0) << "row " << i;
}

// A feasible LP cut from the subsystem of scsd1 that an IIS search asked
// about: 29 equations and one row <= 2.145, no costs, most columns free.
// The dual simplex meets a rejected row, retried, whose entries are all
// tiny; tiny entries on free columns prove nothing, so the row must not be
// taken for a proof of infeasibility: the run ends optimal, or hands over
// to the primal simplex.
TestLp tiny_row_lp() {
    struct Entry {
        int row, col;
        double value;
    };
    const Entry entries[] = {
        {17, 0, 0.25}, {0, 0, -1}, {2, 0, 1}, {17, 1, 0.35355339}, {0, 1, -0.70710678},
        {1, 1, 0.70710678}, {6, 1, 0.70710678}, {7, 1, -0.70710678}, {17, 2, 0.559016995},
        {0, 2, -0.89442719}, {1, 2, 0.4472136}, {8, 2, 0.89442719}, {17, 3, 0.75}, {2, 3, 1},
        {17, 4, 0.25}, {3, 4, 1}, {7, 4, -1}, {17, 5, 0.35355339}, {2, 5, -0.70710678},
        {3, 5, 0.70710678}, {8, 5, 0.70710678}, {17, 6, 0.5}, {4, 6, 1}, {17, 7, 0.559016995},
        {4, 7, 0.4472136}, {5, 7, -0.89442719}, {11, 7, -0.4472136}, {12, 7, 0.89442719},
        {17, 8, 0.25}, {6, 8, -1}, {8, 8, 1}, {17, 9, 0.35355339}, {6, 9, -0.70710678},
        {7, 9, 0.70710678}, {9, 9, 0.70710678}, {10, 9, -0.70710678}, {17, 10, 0.25}, {10, 10, 1},
        {17, 11, 0.25}, {9, 11, -1}, {11, 11, 1}, {17, 12, 0.35355339}, {11, 12, 0.70710678},
        {12, 12, 0.70710678}, {15, 12, -0.70710678}, {16, 12, -0.70710678}, {17, 13, 1.2298373875},
        {11, 13, 0.4472136}, {12, 13, -0.89442719}, {24, 13, -0.4472136}, {17, 14, 0.25},
        {13, 14, -1}, {15, 14, 1}, {17, 15, 0.25}, {14, 15, -1}, {19, 15, 1}, {17, 16, 0.35355339},
        {13, 16, -0.70710678}, {14, 16, 0.70710678}, {20, 16, 0.70710678}, {21, 16, -0.70710678},
        {17, 17, 0.5533985875}, {13, 17, -0.9486833}, {14, 17, 0.31622777}, {24, 17, 0.9486833},
        {17, 18, 0.25}, {16, 18, -1}, {21, 18, 1}, {17, 19, 0.75}, {18, 19, -1}, {24, 19, 1},
        {17, 20, 0.790569415}, {18, 20, -0.31622777}, {19, 20, -0.9486833}, {17, 21, 0.25},
        {20, 21, 1}, {22, 21, -1}, {17, 22, 0.5}, {20, 22, -1}, {24, 22, 1}, {17, 23, 0.25},
        {21, 23, -1}, {27, 23, 1}, {17, 24, 0.35355339}, {20, 24, 0.70710678},
        {21, 24, -0.70710678}, {28, 24, -0.70710678}, {29, 24, 0.70710678}, {17, 25, 0.25},
        {23, 25, -1}, {29, 25, 1}, {17, 26, 1.106797185}, {22, 26, 0.31622777},
        {23, 26, -0.9486833}, {17, 27, 0.5533985875}, {24, 27, -0.9486833}, {25, 27, 0.9486833},
        {17, 28, 0.894427195}, {24, 28, 0.89442719}, {26, 28, -0.89442719}, {27, 28, -0.4472136},
        {17, 29, 0.25}, {25, 29, -1}, {26, 29, 1}, {17, 30, 0.5}, {25, 30, -1}, {28, 30, 1},
    };
    const int m = 30, n = 31;
    std::vector<std::vector<double>> a(m, std::vector<double>(n, 0.0));
    for (const Entry &e : entries) a[e.row][e.col] = e.value;
    std::vector<double> lo(m, 0.0), up(m, 0.0), l(n, 0.0), u(n, INF);
    lo[5] = up[5] = -1.0;
    lo[17] = -INF;
    up[17] = 2.14500000188925;
    for (int j : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 22, 23,
                  24, 25, 26, 28, 29})
        l[j] = -INF;
    return make_lp(std::vector<double>(n, 0.0), l, u, a, lo, up);
}

TEST_F(DualSimplexTest, RowOfTinyEntriesOnFreeColumnsIsNoProofOfInfeasibility) {
    b.load(tiny_row_lp());
    ASSERT_EQ(b.solve(), 0);
    EXPECT_NE(b.sw->status, KSM_INFEASIBLE);
    if (b.sw->status == KSM_OPTIMAL) b.expect_optimal(0.0);
}

TEST_F(DualSimplexTest, EqualityWithHugeRightHandSideIsReported) {
    b.load(make_lp({1, 0}, {-INF, 0}, {INF, INF}, {{1, 1}, {0, 1}}, {1, 2e20}, {INF, 2e20}));
    b.solve();
    EXPECT_NE(b.log.find("Warning: equalities with rhs larger than 1e+20\n"), std::string::npos);
    for (int i = 0; i < b.sw->lp.num_rows; i++)
        EXPECT_EQ(b.sw->lp.lb[b.sw->lp.num_cols + i], 0.0) << "row " << i;
}

TEST_F(DualSimplexTest, PerturbationAtAGivenIterationIsReproducible) {
    const TestLp lp = optimal_cases()[8].lp;  // the cycling-prone model
    double iterations[2] = {0, 0};
    for (double &it : iterations) {
        b.close();
        b.open();
        ASSERT_EQ(KSMsetintparam(KSMgetenv(b.model), "KEST_PAR_PERTURBITER", 1), 0);
        b.load(lp);
        ASSERT_EQ(b.solve(), 0);
        b.expect_optimal(-0.05);
        it = b.sw->stats.iterations;
    }
    EXPECT_EQ(iterations[0], iterations[1]);
}

TEST_F(DualSimplexTest, PricingRulesAllReachTheOptimum) {
    for (int rule : {0, 1, 2, 3}) {
        for (const LpCase &c : optimal_cases()) {
            SCOPED_TRACE(std::string(c.name) + " rule " + std::to_string(rule));
            b.close();
            b.open();
            ASSERT_EQ(KSMsetintparam(KSMgetenv(b.model), "SimplexPricing", rule), 0);
            b.load(c.lp);
            ASSERT_EQ(b.solve(), 0);
            b.expect_optimal(c.optimum);
        }
    }
}

TEST_F(DualSimplexTest, ColdStartPlacesColumnsByCostSign) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(b.model), "KEST_PAR_SIMPLEXCRASH", 0), 0);
    b.load(make_lp({2, -3, 1}, {0, 0, 4}, {5, 6, 4}, {{1, 1, 1}}, {-INF}, {20}));
    int32_t moved = 1;
    ASSERT_EQ(dual_cold_start<double>(b.sw, &moved, &b.wc), 0);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(b.sw->basis.status[0], NONBASIC_AT_LOWER);  // cost >= 0: lower bound
    EXPECT_EQ(b.sw->basis.status[1], NONBASIC_AT_UPPER);  // cost < 0: upper bound
    EXPECT_EQ(b.sw->basis.status[2], NONBASIC_WIDE_LOWER);  // fixed
    EXPECT_EQ(b.sw->basis.status[3], 0);   // the slack is basic
    EXPECT_EQ(b.sw->arrays_d.lu->head[0], 3);
}

TEST(DualPricingBucket, MapsRatiosToBuckets) {
    struct Case {
        double ratio, sign;
        int32_t expected;
    } cases[] = {
        {17179500000.0, 1.0, 1}, {17179500000.0, -1.0, 99}, {3.0e-5, 1.0, 50},
        {3.0e-5, -1.0, 50},      {1.0, 1.0, 34},            {1.0, -1.0, 66},
        {0.75, 0.0, 35},         {1024.0, 1.0, 24},         {1024.0, -1.0, 76},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pricing_bucket(c.ratio, c.sign, 0, 0, nullptr), c.expected)
            << c.ratio << " " << c.sign;
    // A count divides the ratio first: 8 / (3 + 0.01) lies in [2, 4).
    const int32_t counts[] = {3};
    EXPECT_EQ(pricing_bucket(8.0, 1.0, 0, 1, counts), 33);
    EXPECT_EQ(pricing_bucket(8.0, 1.0, 1, 1, counts), 31);  // index beyond count: no division
}

// The escalation layer and end tests on a started workspace.
class DualEscalationTest : public DualSimplexTest {
protected:
    void SetUp() override {
        DualSimplexTest::SetUp();
        b.load(make_lp({1, 1}, {0, 0}, {10, 10}, {{1, 1}, {1, -1}}, {1, -INF}, {INF, 3}));
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        ASSERT_EQ(dual_start_dispatch(b.model, nullptr, &b.wc, &outcome, &final_status), 0);
        ASSERT_EQ(outcome, SIMPLEX_RUN_NONE);
        sw = b.sw;
    }
    SimplexWork *sw = nullptr;
};

TEST_F(DualEscalationTest, PivotCheckLadder) {
    struct Case {
        const char *name;
        double max_val, from_col, markowitz;
        int32_t rejected_best, recovery_count;
        int32_t expected_enter;  // -1: dropped
        double expected_markowitz;
        int32_t expected_request;
        int32_t expected_status;
        int quad = -1;
    } cases[] = {
        {"values agree", 2.0, 2.0, 1.0 / 128, -1, 0, 0, 1.0 / 128, 0, 1},
        {"opposite signs", 2.0, -2.0, 1.0 / 128, -1, 0, -1, 0.5, REFACTOR_NUMERIC, 1},
        {"large discrepancy", 2.0, 1.0, 1.0 / 128, -1, 0, -1, 0.5, REFACTOR_NUMERIC, 1},
        {"tightened: row rejected", 2.0, -2.0, 0.5, -1, 0, -1, 0.5, 0, 1},
        // Quad automatic: the run goes on in the extended build.
        {"rejected row exists: extended build", 2.0, -2.0, 0.5, 1, 0, -1, 0.5, 0,
         SIMPLEX_STATUS_EXTENDED},
        {"recoveries spent: extended build", 2.0, -2.0, 0.9, 1, 6, -1, 0.9, 0,
         SIMPLEX_STATUS_EXTENDED},
        // Quad 0: basis recovery instead.
        {"rejected row exists: basis recovery", 2.0, -2.0, 0.5, 1, 0, -1, 0.5, 0,
         SIMPLEX_STATUS_RESTORE, 0},
        // Recoveries spent and the signs still disagree: the run ends.
        {"recoveries spent: the run ends", 2.0, -2.0, 0.9, 1, 6, -1, 0.9, 0,
         SIMPLEX_STATUS_NUMERIC_END, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.model->env->pv.Quad = c.quad;
        sw->ratio.pivot_elem = c.max_val;
        sw->factor.pivot_from_col = c.from_col;
        sw->factor.markowitz_tol = c.markowitz;
        sw->ratio.rejected_best = c.rejected_best;
        sw->factor.recovery_count = c.recovery_count;
        sw->ratio.rejected_count = 0;
        sw->factor.refactor_request = 0;
        sw->status = 1;
        sw->basis.enter_var = 0;
        sw->basis.leave_pos = 0;
        sw->arrays_d.dual_pricing->mode = DUAL_PRICING_FULL;
        dual_pivot_numerics(sw, 0);
        EXPECT_EQ(sw->basis.enter_var, c.expected_enter);
        EXPECT_EQ(sw->factor.markowitz_tol, c.expected_markowitz);
        EXPECT_EQ(sw->factor.refactor_request, c.expected_request);
        EXPECT_EQ(sw->status, c.expected_status);
    }
}

TEST_F(DualEscalationTest, RejectedRowIsRecordedWithAThousandthOfItsPivot) {
    sw->ratio.pivot_elem = 2.0;
    sw->factor.pivot_from_col = -2.0;
    sw->factor.markowitz_tol = 0.5;
    sw->ratio.rejected_best = -1;
    sw->basis.enter_var = 0;
    sw->basis.leave_pos = 1;
    sw->arrays_d.dual_pricing->mode = DUAL_PRICING_FULL;
    dual_pivot_numerics(sw, 0);
    EXPECT_EQ(sw->ratio.rejected_count, 1);
    EXPECT_EQ(sw->ratio.rejected_rows[0], 1);
    EXPECT_EQ(sw->ratio.rejected_best, 1);
    EXPECT_DOUBLE_EQ(sw->ratio.rejected_best_val, -0.002);
    EXPECT_EQ(sw->pricing.row_state[1], DUAL_ROW_REJECTED);
    EXPECT_EQ(sw->basis.leave_pos, -1);
    dual_release_rejected(sw, 0);
    EXPECT_EQ(sw->ratio.rejected_count, 0);
    EXPECT_EQ(sw->ratio.rejected_best, -2);
    EXPECT_NE(sw->pricing.row_state[1], DUAL_ROW_REJECTED);
}

TEST_F(DualEscalationTest, NoLeavingRowDecidesOrCleansUp) {
    // Costs unshifted, fresh factor: optimal.
    sw->run.shift_state = 0;
    sw->pricing.dual_infeas_count = 0;
    sw->run.clean_pass = 0;
    sw->status = 1;
    dual_no_leaving_row(sw);
    EXPECT_EQ(sw->status, KSM_OPTIMAL);

    // Shifted costs: a clean-up pass first.
    sw->status = 1;
    sw->run.shift_state = 2;
    sw->run.primdual_switch = 0;
    sw->factor.markowitz_tol = 1.0 / 128;
    sw->factor.endfac = 0;
    dual_no_leaving_row(sw);
    EXPECT_EQ(sw->status, 1);
    EXPECT_EQ(sw->run.clean_pass, 1);

    // Artificial-bound phase with a positive reduced cost at an infinite
    // upper bound: unbounded.
    sw->run.clean_pass = 0;
    sw->run.shift_state = 0;
    sw->pricing.dual_infeas_count = 1;
    sw->lp.ub[0] = LP_INF;
    sw->basis.status[0] = NONBASIC_AT_UPPER;
    sw->arrays_d.dj[0] = 1.0;
    dual_no_leaving_row(sw);
    EXPECT_EQ(sw->status, KSM_UNBOUNDED);

    // The same without the ray: the variable returns to its lower bound.
    sw->status = 1;
    sw->arrays_d.dj[0] = 0.0;
    dual_no_leaving_row(sw);
    EXPECT_EQ(sw->status, 1);
    EXPECT_EQ(sw->basis.status[0], NONBASIC_AT_LOWER);
    EXPECT_EQ(sw->pricing.dual_infeas_count, 0);
    EXPECT_EQ(sw->run.clean_pass, 1);
}

// The ray at the end of the artificial-bound phase: with every basic value
// inside its bounds the model is unbounded; with one outside by more than
// the feasibility tolerance it is only infeasible or unbounded, and the
// primal simplex is asked to decide when a definite answer is wanted.
TEST_F(DualEscalationTest, RayWithAnInfeasibleRowIsNotUnbounded) {
    struct Case {
        const char *name;
        double violation;  // of basis position 0 below its lower bound
        int dual_reductions, inf_unbd_info;
        int status;
    };
    const Case cases[] = {
        {"rows feasible", 0.0, 1, 0, KSM_UNBOUNDED},
        {"within the tolerance", 1e-9, 1, 0, KSM_UNBOUNDED},
        {"row infeasible", 2.0, 1, 0, KSM_INF_OR_UNBD},
        {"row infeasible, DualReductions 0", 2.0, 0, 0, SIMPLEX_STATUS_SWITCH_METHOD},
        {"row infeasible, InfUnbdInfo 1", 2.0, 1, 1, SIMPLEX_STATUS_SWITCH_METHOD},
    };
    const int32_t m = sw->lp.num_rows;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sw->status = 1;
        sw->run.clean_pass = 0;
        sw->run.shift_state = 0;
        sw->pricing.dual_infeas_count = 1;
        sw->lp.ub[0] = LP_INF;
        sw->basis.status[0] = NONBASIC_AT_UPPER;
        sw->arrays_d.dj[0] = 1.0;
        for (int32_t p = 0; p < m; p++) {
            const int32_t j = sw->arrays_d.lu->head[p];
            sw->arrays_d.xb[p] = sw->lp.lb[j];
        }
        const int32_t j0 = sw->arrays_d.lu->head[0];
        sw->arrays_d.xb[0] = sw->lp.lb[j0] - c.violation;
        b.model->env->pv.DualReductions = c.dual_reductions;
        b.model->env->pv.InfUnbdInfo = c.inf_unbd_info;
        dual_no_leaving_row(sw);
        EXPECT_EQ(sw->status, c.status);
        EXPECT_EQ(sw->basis.enter_var, -1);
    }
}

TEST_F(DualEscalationTest, CutoffTest) {
    struct Case {
        const char *name;
        double x;
        int tracked;
        double markowitz;
        int32_t expected_status;
        int32_t expected_request;
    } cases[] = {
        {"below the cutoff", 4.0, 1, 1.0 / 128, 1, 0},
        {"beyond, tracked objective", 6.0, 1, 1.0 / 128, KSM_CUTOFF, 0},
        {"beyond, untracked objective: verify", 6.0, 0, 1.0 / 128, 1, REFACTOR_LIMIT},
        {"beyond, tightened threshold", 6.0, 1, 0.5, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sw->run.cutoff = 5.0;
        sw->run.cutoff_since = 0;
        sw->status = 1;
        sw->factor.refactor_request = 0;
        sw->run.objective_tracked = c.tracked;
        sw->factor.markowitz_tol = c.markowitz;
        sw->pricing.dual_infeas_count = 0;
        sw->basis.push_count = 0;
        sw->run.shift_state = 0;
        dual_check_cutoff(sw, c.x);
        EXPECT_EQ(sw->status, c.expected_status);
        EXPECT_EQ(sw->factor.refactor_request, c.expected_request);
        if (c.expected_status == KSM_CUTOFF) {
            EXPECT_EQ(sw->run.obj_bound, c.x);
        }
    }
    EXPECT_EQ(markowitz_at_default(sw), 0);
    sw->factor.markowitz_tol = 0.0078125;
    EXPECT_EQ(markowitz_at_default(sw), 1);
}

TEST_F(DualEscalationTest, MarksSuperbasicsFromTheStartPoint) {
    std::vector<double> x0 = {3.0, 10.0, 0.5, 0.0};  // columns 0, 1; slacks 2, 3
    sw->basis.start_point = x0.data();
    sw->basis.status[0] = NONBASIC_AT_LOWER;  // inside its bounds at x0: marked
    sw->basis.status[1] = NONBASIC_AT_UPPER;  // at its upper bound: kept
    sw->basis.status[2] = NONBASIC_AT_LOWER;  // slack above 0: marked
    sw->basis.status[3] = NONBASIC_AT_LOWER;
    ASSERT_EQ(dual_mark_superbasics(b.e(), sw), 0);
    sw->basis.start_point = nullptr;
    ASSERT_EQ(sw->basis.superbasic_count, 2);
    EXPECT_EQ(sw->basis.superbasic_idx[0], 0);
    EXPECT_EQ(sw->basis.superbasic_val[0], 3.0);
    EXPECT_EQ(sw->basis.superbasic_idx[1], 2);
    EXPECT_EQ(sw->basis.status[0], NONBASIC_FREE);
    EXPECT_EQ(sw->basis.status[1], NONBASIC_AT_UPPER);
    EXPECT_EQ(sw->basis.status[2], NONBASIC_FREE);
}

}  // namespace

namespace {

TEST_F(DualSimplexTest, BoundFlipsAreCountedForTheProgressLine) {
    b.load(optimal_cases().back().lp);
    ASSERT_EQ(b.solve(), 0);
    b.expect_optimal(-10.5);
    EXPECT_GT(b.sw->run.sdisp_iterations, b.sw->stats.iterations);
}

TEST_F(DualSimplexTest, WarmRestartFromTheOptimalBasisNeedsNoIteration) {
    b.load(optimal_cases()[1].lp);
    ASSERT_EQ(b.solve(), 0);
    b.expect_optimal(6.0);
    b.sw->stats.prior_iterations += b.sw->stats.iterations;
    b.sw->stats.iterations = 0;
    b.sw->status = 1;
    ASSERT_EQ(b.sw->arrays_d.lu->fresh, 0);
    ASSERT_EQ(b.solve(), 0);
    b.expect_optimal(6.0);
    EXPECT_EQ(b.sw->stats.iterations, 0);
}

// The primal hands its basis over on a fresh factor, whose positions are
// in its pivot order; the dual's start numbers them in index order, so
// that factor would solve for the wrong positions and must not be reused.
// Each optimal basis is factorized afresh and the dual restarts from it;
// the cases whose pivot order is not the index order show it.
TEST_F(DualSimplexTest, WarmRestartFromAFactorInPivotOrder) {
    int reordered = 0;
    for (const LpCase &c : optimal_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(solve_to_optimum(c));
        SimplexWork *sw = b.sw;
        sw->factor.refactor_request = REFACTOR_FIRST;
        sw->basis.start_basis_intact = 0;
        int32_t outcome = -1;
        ASSERT_EQ(basis_install_repeat<double>(sw, &b.wc, &outcome), 0);
        ASSERT_EQ(outcome, BASIS_INSTALL_DONE);
        ASSERT_EQ(sw->arrays_d.lu->updates, 0);
        if (std::is_sorted(sw->arrays_d.lu->head, sw->arrays_d.lu->head + sw->lp.num_rows))
            continue;
        reordered++;
        sw->stats.prior_iterations += sw->stats.iterations;
        sw->stats.iterations = 0;
        sw->status = 1;
        ASSERT_EQ(b.solve(), 0);
        b.expect_optimal(c.optimum);
        EXPECT_EQ(sw->stats.iterations, 0);
    }
    EXPECT_GT(reordered, 0) << "no case factorizes out of index order";
}

TEST_F(DualEscalationTest, RefactorizationTest) {
    struct Case {
        const char *name;
        int32_t updates, limit;
        int64_t update_work;
        int32_t expected;
    } cases[] = {
        {"update limit reached", 10, 10, 0, REFACTOR_LIMIT},
        {"few updates", 0, 10, 1000000, 0},
        {"updates cost more than a factorization", 5, 100, 1000000, REFACTOR_CHEAPER},
        {"cheap updates", 5, 100, 0, 0},
    };
    BasisFactorT<double> *f = sw->arrays_d.lu;
    sw->factor.refactor_min_updates = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f->updates = c.updates;
        f->update_limit = c.limit;
        f->update_work = c.update_work;
        f->eta_nnz = 0;
        sw->factor.refactor_request = 0;
        dual_check_refactor<double>(sw, &b.wc);
        EXPECT_EQ(sw->factor.refactor_request, c.expected);
    }
    f->updates = 0;
}

TEST_F(DualEscalationTest, ReducedCostFixingFixesIntegerColumnsBeyondTheCutoff) {
    std::vector<char> types = {'I', 'C'};
    std::vector<double> up(2, 0.0), down(2, 0.0);
    sw->lp.col_type = types.data();
    sw->run.rc_bound_up = up.data();
    sw->run.rc_bound_down = down.data();
    sw->run.objective = 10.0;
    sw->basis.status[0] = NONBASIC_AT_LOWER;
    sw->basis.status[1] = NONBASIC_AT_LOWER;
    sw->arrays_d.dj[0] = 5.0;
    sw->arrays_d.dj[1] = 5.0;
    sw->run.rc_fixing = -1;

    // Without a cutoff nothing is fixed, but the bounds are recorded.
    sw->run.cutoff_bound = 1e100;
    dual_reduced_cost_fixing(sw, -1, nullptr, &b.wc);
    EXPECT_EQ(sw->run.rc_fixing, 1);
    EXPECT_EQ(sw->run.rc_fixed_count, 0);
    EXPECT_NEAR(up[0], 15.0, 1e-5);
    EXPECT_EQ(down[0], 10.0);

    // With a cutoff below 10 + 5 the integer column is fixed at its lower
    // bound; the continuous one is left alone.
    sw->run.cutoff_bound = 12.0;
    dual_reduced_cost_fixing(sw, -1, nullptr, &b.wc);
    EXPECT_EQ(sw->run.rc_fixed_count, 1);
    EXPECT_EQ(sw->basis.status[0], NONBASIC_WIDE_LOWER);
    EXPECT_EQ(sw->lp.ub[0], sw->lp.lb[0]);
    EXPECT_EQ(sw->basis.status[1], NONBASIC_AT_LOWER);
    sw->lp.col_type = nullptr;
    sw->run.rc_bound_up = sw->run.rc_bound_down = nullptr;
}

// Each load decides the run's reduced-cost fixing afresh: on (with the
// records of every column at -1e100, so nothing an earlier LP recorded is
// kept) only when the caller lent column types, KEST_PAR_RCFIX is above 1
// and a cutoff is set; off otherwise, with the count of fixings cleared.
TEST_F(DualEscalationTest, LoadDecidesReducedCostFixing) {
    struct Case {
        const char *name;
        bool types;
        int rcfix;
        double cutoff;
        int32_t expected;
    } cases[] = {
        {"types, RCFIX 3, cutoff", true, 3, 5.0, 3},
        {"types, RCFIX 2, cutoff", true, 2, 5.0, 2},
        {"RCFIX 1", true, 1, 5.0, 0},
        {"no cutoff", true, 3, 1e100, 0},
        {"no types", false, 3, 5.0, 0},
    };
    std::vector<char> types = {'I', 'C'};
    Env *env = b.model->env;
    const int saved_rcfix = env->pv.KEST_PAR_RCFIX;
    const double saved_cutoff = env->pv.Cutoff;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        env->pv.KEST_PAR_RCFIX = c.rcfix;
        env->pv.Cutoff = c.cutoff;
        sw->run.rc_col_type = c.types ? types.data() : nullptr;
        sw->run.rc_fixing = 7;
        sw->run.rc_fixed_count = 4;
        if (sw->run.rc_bound_up != nullptr) sw->run.rc_bound_up[0] = 99.0;
        ASSERT_EQ(simplex_work_continue(b.model, 1, nullptr, &b.wc), 0);
        EXPECT_EQ(sw->run.rc_fixing, c.expected);
        EXPECT_EQ(sw->run.rc_fixed_count, 0);
        if (c.expected != 0) {
            ASSERT_NE(sw->run.rc_bound_up, nullptr);
            ASSERT_NE(sw->run.rc_bound_down, nullptr);
            for (int32_t j = 0; j < sw->lp.num_cols; j++) {
                EXPECT_EQ(sw->run.rc_bound_up[j], -1e100);
                EXPECT_EQ(sw->run.rc_bound_down[j], -1e100);
            }
        }
    }
    sw->run.rc_col_type = nullptr;
    env->pv.KEST_PAR_RCFIX = saved_rcfix;
    env->pv.Cutoff = saved_cutoff;
}

}  // namespace

namespace {

// 120 columns unbounded below (x_j <= 10, cost 1) and 100 rows
// x_i + x_{100 + i mod 20} >= 1: most columns are free below, which is
// what the free-column crash is for.  Optimum: x_k = 10 for the 20 shared
// columns, x_i = -9 for the others, objective 100 * -9 + 20 * 10 = -700.
TestLp free_below_lp() {
    const int m = 100, n = 120;
    std::vector<std::vector<double>> a(size_t(m), std::vector<double>(size_t(n), 0.0));
    for (int i = 0; i < m; i++) {
        a[size_t(i)][size_t(i)] = 1.0;
        a[size_t(i)][size_t(100 + i % 20)] = 1.0;
    }
    return make_lp(std::vector<double>(size_t(n), 1.0), std::vector<double>(size_t(n), -INF),
                   std::vector<double>(size_t(n), 10.0), a, std::vector<double>(size_t(m), 1.0),
                   std::vector<double>(size_t(m), INF));
}

// Every allocation of a dual run failing in turn: the run ends with 10001,
// and running it again on the same workspace once memory is back reaches
// the optimum; nothing leaks.
TEST(DualSimplexAllocation, RunAfterAFailedRunOnTheSameWorkspace) {
    const LpCase c = optimal_cases()[1];  // rows of two kinds, optimum 6
    bool solved = false;
    int failures = 0;
    for (long budget = 0; !solved; budget++) {
        SCOPED_TRACE(testing::Message() << "budget " << budget);
        CountingHeap heap;
        {
            DualBench b;
            ASSERT_NO_FATAL_FAILURE(b.open(&heap));
            ASSERT_NO_FATAL_FAILURE(b.load(c.lp));
            heap.budget = budget;
            const int rc = b.solve();
            heap.budget = -1;
            if (rc == 0) {
                solved = true;
            } else {
                failures++;
                ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
                b.sw->status = 1;
                b.outcome = SIMPLEX_RUN_NONE;
                ASSERT_EQ(b.solve(), 0);
            }
            b.expect_optimal(c.optimum);
            b.close();
        }
        EXPECT_EQ(heap.live, 0);
    }
    EXPECT_GT(failures, 0);
}

TEST_F(DualSimplexTest, FreeColumnCrashBuildsAStartingBasis) {
    b.load(free_below_lp());
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(dual_start_dispatch(b.model, nullptr, &b.wc, &outcome, &final_status), 0);
    ASSERT_EQ(outcome, SIMPLEX_RUN_NONE);
    int32_t structural_basics = 0;
    for (int j = 0; j < b.sw->lp.num_cols; j++)
        if (b.sw->basis.status[j] >= 0) structural_basics++;
    EXPECT_GT(structural_basics, 0);
    EXPECT_EQ(b.sw->arrays_d.lu->fresh, 0);

    b.close();
    b.open();
    b.load(free_below_lp());
    ASSERT_EQ(b.solve(), 0);
    b.expect_optimal(-700.0);

    // The same model without crashes.
    b.close();
    b.open();
    ASSERT_EQ(KSMsetintparam(KSMgetenv(b.model), "KEST_PAR_SIMPLEXCRASH", 0), 0);
    b.load(free_below_lp());
    ASSERT_EQ(b.solve(), 0);
    b.expect_optimal(-700.0);
}

}  // namespace
