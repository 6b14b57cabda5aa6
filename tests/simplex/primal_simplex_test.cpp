// Tests of the primal simplex: small LPs with known optima under every
// pricing rule (objective, primal and dual feasibility and complementarity
// computed here), random LPs certified by the optimality conditions, warm
// starts, refused starts, and the ratio-test, value and shift kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "model/solution.h"
#include "netlib_data.h"
#include "simplex/primal_fixture.h"
#include "simplex/simplex_load.h"

namespace {

const double INF = LP_INF;

std::vector<LpCase> optima_cases() {
    std::vector<LpCase> c;
    // max 3x + 5y: x <= 4, 2y <= 12, 3x + 2y <= 18.
    c.push_back({"textbook", {{1, 0}, {0, 2}, {3, 2}}, {-INF, -INF, -INF}, {4, 12, 18}, {-3, -5},
                 {0, 0}, {INF, INF}, KSM_OPTIMAL, -36});
    // Phase 1 through a >= row and an equality.
    c.push_back({"equality_and_ge", {{1, 1}, {1, -1}}, {2, 0}, {INF, 0}, {1, 1}, {0, 0},
                 {INF, INF}, KSM_OPTIMAL, 2});
    // Ranged row 1 <= x + 2y <= 4 with x <= 3.
    c.push_back({"ranged_row", {{1, 2}}, {1}, {4}, {-1, -1}, {0, 0}, {3, INF}, KSM_OPTIMAL, -3.5});
    // Free column x.
    c.push_back({"free_column", {{1, 1}, {1, -1}}, {1, -INF}, {INF, 3}, {1, 2}, {-INF, 0},
                 {INF, 10}, KSM_OPTIMAL, 1});
    // Fixed column x = 2.
    c.push_back({"fixed_column", {{1, 1}}, {-INF}, {5}, {0, -1}, {2, 0}, {2, INF}, KSM_OPTIMAL, -3});
    // Beale's cycling example (degenerate).
    c.push_back({"beale_degenerate",
                 {{0.25, -8, -1, 9}, {0.5, -12, -0.5, 3}, {0, 0, 1, 0}},
                 {-INF, -INF, -INF},
                 {0, 0, 1},
                 {-0.75, 20, -0.5, 6},
                 {0, 0, 0, 0},
                 {INF, INF, INF, INF},
                 KSM_OPTIMAL,
                 -1.25});
    // Bound flips: three columns in [0, 2] under a loose row.
    c.push_back({"bound_flips", {{1, 1, 1}}, {-INF}, {10}, {-1, -1, -1}, {0, 0, 0}, {2, 2, 2},
                 KSM_OPTIMAL, -6});
    // Column with an infinite lower bound and finite upper bound.
    c.push_back({"upper_only_column", {{1, -1}}, {-INF}, {2}, {-1, 0}, {-INF, 0}, {3, 5},
                 KSM_OPTIMAL, -3});
    // Negative lower bounds and an equality with a negative right-hand side.
    c.push_back({"negative_bounds", {{1, 1}, {1, -2}}, {-3, -INF}, {-3, 1}, {2, 1}, {-5, -5},
                 {5, 5}, KSM_OPTIMAL, -8.0});
    c.push_back({"infeasible", {{1, 1}, {1, 1}}, {-INF, 3}, {1, INF}, {1, 1}, {0, 0}, {INF, INF},
                 KSM_INFEASIBLE, 0});
    c.push_back({"unbounded", {{1, -1}}, {-INF}, {1}, {-1, -1}, {0, 0}, {INF, INF},
                 KSM_UNBOUNDED, 0});
    c.push_back({"crossed_bounds", {{1, 1}}, {-INF}, {1}, {1, 1}, {2, 0}, {1, INF},
                 KSM_INFEASIBLE, 0});
    return c;
}

class PrimalSimplexTest : public ::testing::Test {
protected:
    PrimalBench bench;
    void TearDown() override { bench.close(); }
    void expect_kkt(const char *label) { bench.expect_kkt(label); }
};

TEST_F(PrimalSimplexTest, KnownOptimaUnderEveryPricingRule) {
    for (const LpCase &c : optima_cases()) {
        for (int rule : {-1, 0, 1, 2, 3}) {
            SCOPED_TRACE(c.name + " rule " + std::to_string(rule));
            bench.load(c, rule);
            ASSERT_EQ(bench.solve(), 0);
            ASSERT_EQ(bench.sw->status, c.expect_status);
            if (c.expect_status != KSM_OPTIMAL) continue;
            EXPECT_NEAR(bench.objective(), c.expect_obj, 1e-7);
            EXPECT_NEAR(bench.sw->run.objective, c.expect_obj, 1e-7);
            expect_kkt(c.name.c_str());
        }
    }
}

TEST_F(PrimalSimplexTest, RandomLpsSatisfyOptimalityConditions) {
    for (uint32_t seed = 1; seed <= 12; seed++) {
        const LpCase c = random_case(seed, 6 + static_cast<int>(seed % 5) * 3, 10 + static_cast<int>(seed % 4) * 4);
        for (int rule : {0, 1, 2}) {
            SCOPED_TRACE(c.name + " rule " + std::to_string(rule));
            bench.load(c, rule);
            ASSERT_EQ(bench.solve(), 0);
            ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
            expect_kkt(c.name.c_str());
        }
    }
}

TEST_F(PrimalSimplexTest, OptimalSlackBasisEndsWithoutIterations) {
    // min x + y with x, y >= 0 under a <= row: the slack basis is optimal.
    LpCase c{"slack_optimal", {{1, 1}}, {-INF}, {4}, {1, 1}, {0, 0}, {INF, INF}, KSM_OPTIMAL, 0};
    bench.load(c);
    ASSERT_EQ(bench.solve(), 0);
    EXPECT_EQ(bench.sw->status, KSM_OPTIMAL);
    EXPECT_EQ(bench.sw->stats.iterations, 0.0);
}

TEST_F(PrimalSimplexTest, WarmStartFromOptimalBasisNeedsFewerIterations) {
    const LpCase c = random_case(77, 14, 20);
    bench.load(c, 0);
    ASSERT_EQ(bench.solve(), 0);
    ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
    const double cold = bench.sw->stats.iterations;
    const double cold_obj = bench.objective();
    ASSERT_GT(cold, 0.0);
    std::vector<int32_t> basis(bench.sw->basis.status, bench.sw->basis.status + bench.n() + bench.m());

    // Same LP from the optimal statuses.
    bench.load(c, 0);
    ASSERT_EQ(warm_start_step(bench.model, basis.data(), &bench.wc), 0);
    bench.sw->arrays_d.lu->fresh = 0;
    ASSERT_EQ(bench.solve(), 0);
    ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
    EXPECT_LT(bench.sw->stats.iterations, cold);
    EXPECT_NEAR(bench.objective(), cold_obj, 1e-7);

    // A changed objective: the old optimal basis is still primal feasible
    // and a better start than the slack basis.
    LpCase d = c;
    for (size_t j = 0; j < d.obj.size(); j += 3) d.obj[j] *= 1.05;
    bench.load(d, 0);
    ASSERT_EQ(bench.solve(), 0);
    ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
    const double cold_d = bench.sw->stats.iterations;
    const double obj_d = bench.objective();
    bench.load(d, 0);
    std::copy(basis.begin(), basis.end(), bench.sw->basis.status);
    bench.sw->arrays_d.lu->fresh = 0;
    ASSERT_EQ(bench.solve(), 0);
    ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
    EXPECT_LT(bench.sw->stats.iterations, cold_d);
    EXPECT_NEAR(bench.objective(), obj_d, 1e-7);
    expect_kkt("warm changed objective");
}

TEST_F(PrimalSimplexTest, StartStatusesThatCannotBeABasisAreRefused) {
    const LpCase c = optima_cases()[0];
    struct Bad {
        const char *what;
        std::vector<int32_t> status;  // n = 2 columns, m = 3 rows
    };
    const std::vector<Bad> bad = {
        {"more basic variables than rows", {0, 1, 2, 3, -1}},
        {"position out of range", {0, 1, 7, -1, -1}},
        {"position named twice", {0, 0, 2, -1, -1}},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        bench.load(c);
        EXPECT_EQ(warm_start_step(bench.model, b.status.data(), &bench.wc),
                  KSM_ERROR_INVALID_ARGUMENT);
        // The workspace's own statuses fed back by the driver are checked too.
        bench.load(c);
        std::copy(b.status.begin(), b.status.end(), bench.sw->basis.status);
        bench.sw->arrays_d.lu->fresh = 0;
        EXPECT_EQ(bench.solve(), KSM_ERROR_INVALID_ARGUMENT);
    }
    // Fewer basic variables than rows: ignored, the slack basis is used.
    bench.load(c);
    std::vector<int32_t> few = {0, -1, -1, -1, -1};
    std::copy(few.begin(), few.end(), bench.sw->basis.status);
    bench.sw->arrays_d.lu->fresh = 0;
    ASSERT_EQ(bench.solve(), 0);
    EXPECT_EQ(bench.sw->status, KSM_OPTIMAL);
    EXPECT_NEAR(bench.objective(), -36.0, 1e-7);
}

TEST_F(PrimalSimplexTest, SuperbasicStartIsPushedToABasis) {
    const LpCase c = optima_cases()[0];
    bench.load(c, 0);
    // Start point strictly inside: x = 1, y = 1 (slacks from the rows).
    std::vector<double> x = {1.0, 1.0, 3.0, 10.0, 13.0};
    ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
    ASSERT_EQ(collect_superbasics<double>(bench.model->env, bench.sw, x.data(), 1e-5), 0);
    EXPECT_EQ(bench.sw->basis.superbasic_count, 2);
    EXPECT_EQ(bench.sw->basis.status[0], NONBASIC_FREE);
    bench.sw->arrays_d.lu->fresh = 1;
    ASSERT_EQ(bench.solve(), 0);
    EXPECT_EQ(bench.sw->status, KSM_OPTIMAL);
    EXPECT_EQ(bench.sw->basis.superbasic_count, 0);
    EXPECT_NEAR(bench.objective(), -36.0, 1e-7);
}

TEST_F(PrimalSimplexTest, CollectSuperbasicsCountsOnlyValuesAwayFromTheirBound) {
    LpCase c{"box", {{1, 1, 1}}, {-INF}, {10}, {1, 1, 1}, {0, -INF, 0}, {2, INF, 5},
             KSM_OPTIMAL, 0};
    bench.load(c);
    ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
    // Column 0 at its lower bound within tol, column 1 free near 0, column
    // 2 inside; the slack (basic) never counts.
    std::vector<double> x = {5e-6, 5e-6, 3.0, 7.0};
    ASSERT_EQ(collect_superbasics<double>(bench.model->env, bench.sw, x.data(), 1e-5), 0);
    ASSERT_EQ(bench.sw->basis.superbasic_count, 1);
    EXPECT_EQ(bench.sw->basis.superbasic_idx[0], 2);
    EXPECT_EQ(bench.sw->basis.superbasic_val[0], 3.0);
    // A free column away from 0 counts.
    x[1] = 0.5;
    ASSERT_EQ(collect_superbasics<double>(bench.model->env, bench.sw, x.data(), 1e-5), 0);
    EXPECT_EQ(bench.sw->basis.superbasic_count, 2);
}

TEST_F(PrimalSimplexTest, EmptyFreeColumnIsParkedNotUnbounded) {
    // Column 1 is free, has no entries and no cost.
    LpCase c{"empty_free", {{1, 0}}, {1}, {INF}, {1, 0}, {0, -INF}, {INF, INF}, KSM_OPTIMAL, 1};
    for (int rule : {0, 2}) {
        bench.load(c, rule);
        ASSERT_EQ(bench.solve(), 0);
        EXPECT_EQ(bench.sw->status, KSM_OPTIMAL);
        EXPECT_EQ(bench.sw->basis.status[1], NONBASIC_WIDE_FREE);
        EXPECT_NEAR(bench.objective(), 1.0, 1e-9);
    }
}

TEST_F(PrimalSimplexTest, RayOfShiftedProblemRemovesShiftsInsteadOfUnbounded) {
    const LpCase c = optima_cases()[10];  // unbounded
    bench.load(c, 0);
    ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
    ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
    ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
    ASSERT_EQ(bench.sw->pricing.primal_pricing->infeas_count, 0);
    // Pretend an earlier pivot shifted a bound.
    bench.sw->run.shift_state = 1;
    bench.sw->pricing.primal_pricing->arrays_d.shift_vec[0] = 1e-7;
    bench.sw->run.shift_offset = 2e-7;
    int rc = 0;
    bool decided = false;
    for (int k = 0; k < 5 && bench.sw->factor.refactor_request == 0 && bench.sw->status == 1; k++)
        rc = iterate_step(bench.sw, &bench.wc, &decided);
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(decided);
    EXPECT_EQ(bench.sw->status, 1);
    EXPECT_EQ(bench.sw->run.shift_state, 0);
    EXPECT_EQ(bench.sw->pricing.primal_pricing->arrays_d.shift_vec[0], 0.0);
    EXPECT_EQ(bench.sw->run.shift_offset, 0.0);
    EXPECT_NE(bench.sw->factor.refactor_request, 0);
    // The run then ends as unbounded from the true bounds.
    bench.load(c, 0);
    ASSERT_EQ(bench.solve(), 0);
    EXPECT_EQ(bench.sw->status, KSM_UNBOUNDED);
    EXPECT_EQ(bench.sw->run.shift_state, 0);
}

TEST_F(PrimalSimplexTest, UpperOnlyColumnLeftUnnegatedIsNeverReportedOptimal) {
    // x <= 3 without lower bound, x + y = 10 with y in [0, 5]: infeasible.
    // Handed over without the negation the LP driver applies, the basic x
    // is never checked against its upper bound; the run must not end
    // optimal with x above 3.
    LpCase c{"upper_only_raw", {{1, 1}}, {10}, {10}, {-1, 0}, {-INF, 0}, {3, 5},
             KSM_INFEASIBLE, 0};
    bench.negate_upper_only = false;
    for (int rule : {0, 2}) {
        bench.load(c, rule);
        ASSERT_EQ(bench.solve(), 0);
        EXPECT_NE(bench.sw->status, KSM_OPTIMAL);
    }
    bench.negate_upper_only = true;
    bench.load(c, 0);
    ASSERT_EQ(bench.solve(), 0);
    EXPECT_EQ(bench.sw->status, KSM_INFEASIBLE);
}

TEST_F(PrimalSimplexTest, IterationLimitStopsTheRun) {
    const LpCase c = random_case(5, 12, 16);
    bench.load(c, 0);
    bench.sw->run.iteration_limit = 2;
    ASSERT_EQ(bench.solve(), 0);
    EXPECT_EQ(bench.sw->status, KSM_ITERATION_LIMIT);
    EXPECT_LE(bench.sw->stats.iterations, 3.0);
}

// ---------------------------------------------------------------------------
// Pricing.

class PrimalPricingTest : public PrimalSimplexTest {
protected:
    // Loads c and brings it to the slack basis with values and duals.
    void start(const LpCase &c, int rule) {
        bench.load(c, rule);
        // No crash: these tests follow the iterations from the slack basis.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", 0), 0);
        // Partial pricing over the cyclic list (the bucket lists have
        // their own tests in primal_pricing_test.cpp).
        ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_PRIMALPARTIAL", 1), 0);
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
        ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
        ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
        primal_compute_duals<double>(bench.sw, &bench.wc);
    }
};

TEST_F(PrimalPricingTest, CarriedDualsMatchARecomputationAfterEachStep) {
    // Under the partial rule the duals of the old basis (state 2 after a
    // pivot, 1 after a bound flip) are brought to the new one by the BTRAN
    // of the change of the basic costs (the entering position and the
    // phase-1 costs of rows that changed their violation class).  After
    // every such step they must equal the duals computed from scratch on
    // the updated factor.
    // The random LPs start infeasible (equality rows), so phase-1 class
    // changes are carried too; the textbook LPs run in phase 2.
    std::vector<LpCase> cases = {random_case(11, 8, 12), random_case(12, 12, 18),
                                 random_case(13, 15, 10), random_case(14, 20, 30)};
    for (const LpCase &c : optima_cases())
        if (c.expect_status == KSM_OPTIMAL) cases.push_back(c);
    int carried = 0;
    for (const LpCase &c : cases) {
        SCOPED_TRACE(c.name);
        start(c, 0);
        SimplexWork *sw = bench.sw;
        PrimalPricing *pp = sw->pricing.primal_pricing;
        const int m = sw->lp.num_rows;
        for (int k = 0; k < 300 && sw->status == 1; k++) {
            bool decided = false;
            ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
            if (decided || sw->status != 1) break;
            const bool stepped = sw->factor.refactor_request == 0 && sw->basis.enter_var >= 0 &&
                                 sw->basis.leave_pos >= -1;
            // The pricing of this iteration made the duals current for the
            // basis before the pivot: that is state 2, whoever marks it.
            if (stepped && sw->basis.leave_pos >= 0 && sw->pwl_work == nullptr) pp->duals_state = 2;
            const int32_t factors = sw->factor.factor_count;
            ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
            if (sw->status != 1) break;
            ASSERT_EQ(primal_values<double>(sw, &bench.wc), 0);
            if (!stepped || sw->factor.factor_count != factors || pp->duals_state != 1) continue;
            const std::vector<double> kept(pp->arrays_d.duals, pp->arrays_d.duals + m);
            pp->duals_state = 0;
            primal_compute_duals<double>(sw, &bench.wc);
            double scale = 1.0;
            for (int i = 0; i < m; i++) scale = std::max(scale, std::fabs(pp->arrays_d.duals[i]));
            for (int i = 0; i < m; i++)
                ASSERT_NEAR(kept[i], pp->arrays_d.duals[i], 1e-9 * scale) << "row " << i << " step " << k;
            carried++;
        }
    }
    EXPECT_GT(carried, 0);
}

TEST_F(PrimalPricingTest, FreeVariableIsChosenBeforeAnyBoundVariable) {
    // Column 0 has reduced cost -100 at its lower bound, column 2 is free
    // with reduced cost 0.
    LpCase c{"free_first", {{1, 1, 1}}, {-INF}, {10}, {-100, -1, 0}, {0, 0, -INF}, {INF, INF, INF},
             KSM_OPTIMAL, 0};
    start(c, 0);
    double d = 0.0;
    EXPECT_EQ(primal_price_partial<double>(bench.sw, &d, &bench.wc), 2);
    EXPECT_EQ(d, 0.0);
    primal_recompute_reduced_costs<double>(bench.sw, 1, bench.sw->basis.status, 1e-6, bench.sw->arrays_d.dj,
                                   bench.sw->pricing.primal_pricing->arrays_d.duals, &bench.sw->pricing.dual_infeas_count,
                                   &bench.sw->pricing.dual_infeas_sum,
                                   &bench.sw->pricing.primal_pricing->dual_infeas_max, &bench.wc);
    EXPECT_EQ(bench.sw->pricing.dual_infeas_count, 3);  // the free one counts as well
    EXPECT_EQ(bench.sw->pricing.primal_pricing->dual_infeas_max, 100.0);
    EXPECT_GT(primal_choose_entering<double>(bench.sw, &bench.wc), 0);
    EXPECT_EQ(bench.sw->pricing.primal_pricing->best_cand, 2);
    // Without the free column the largest score wins.
    bench.sw->basis.status[2] = NONBASIC_WIDE_FREE;
    primal_choose_entering<double>(bench.sw, &bench.wc);
    EXPECT_EQ(bench.sw->pricing.primal_pricing->best_cand, 0);
    bench.sw->basis.status[2] = NONBASIC_FREE;
}

TEST_F(PrimalPricingTest, NoCandidateWhenAllReducedCostsAreWithinTolerance) {
    LpCase c{"none", {{1, 1}}, {-INF}, {10}, {1, 5e-7}, {0, 0}, {INF, INF}, KSM_OPTIMAL, 0};
    start(c, 0);
    double d = 1.0;
    EXPECT_EQ(primal_price_partial<double>(bench.sw, &d, &bench.wc), -1);
    bench.sw->pricing.pricing_rule = 2;
    primal_reset_weights<double>(bench.sw);
    primal_recompute_reduced_costs<double>(bench.sw, 1, bench.sw->basis.status, 1e-6, bench.sw->arrays_d.dj,
                                   bench.sw->pricing.primal_pricing->arrays_d.duals, &bench.sw->pricing.dual_infeas_count,
                                   &bench.sw->pricing.dual_infeas_sum,
                                   &bench.sw->pricing.primal_pricing->dual_infeas_max, &bench.wc);
    EXPECT_EQ(bench.sw->pricing.dual_infeas_count, 0);
    EXPECT_EQ(primal_choose_entering<double>(bench.sw, &bench.wc), 0);
    EXPECT_EQ(bench.sw->pricing.primal_pricing->best_cand, -1);
}

TEST_F(PrimalPricingTest, PivotRowCountsEachColumnOnceWhenSumsCancel) {
    // With rho = (1, 1, 1) column 0 sums to 1 - 1 (exactly 0) and then 2;
    // column 1 cancels to 0 and is dropped.
    LpCase c{"cancel", {{1, 1}, {-1, -1}, {2, 0}}, {-INF, -INF, -INF}, {1, 1, 1}, {1, 1}, {0, 0},
             {INF, INF}, KSM_OPTIMAL, 0};
    start(c, 2);
    std::vector<double> rho = {1.0, 1.0, 1.0};
    SparseVectorT<double> v{-1, nullptr, rho.data()};
    bench.sw->basis.enter_var = -1;
    primal_pivot_row<double>(bench.sw, &v, &bench.wc);
    PrimalPricing *pp = bench.sw->pricing.primal_pricing;
    ASSERT_EQ(pp->prow_count, 1);
    EXPECT_EQ(pp->prow_idx[0], 0);
    EXPECT_EQ(pp->arrays_d.prow_val[0], 2.0);
    EXPECT_EQ(pp->arrays_d.prow_val[1], 0.0);
    for (int j = 0; j < 5; j++) EXPECT_EQ(bench.sw->marks[j], 0) << j;
}

TEST_F(PrimalPricingTest, SteepestEdgeWeightsMatchTheirDefinitionAfterPivots) {
    // Weight of nonbasic j: (j in the framework) + sum over basic framework
    // variables of the squared entries of B^-1 a_j.
    const LpCase c = random_case(31, 5, 7);
    start(c, 1);
    SimplexWork *sw = bench.sw;
    ASSERT_EQ(sw->pricing.pricing_rule, 1);
    const int m = sw->lp.num_rows, n = sw->lp.num_cols;
    int pivots = 0;
    for (int k = 0; k < 12 && pivots < 3 && sw->status == 1; k++) {
        bool decided = true;
        ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
        ASSERT_FALSE(decided);
        const bool pivoted = sw->factor.refactor_request == 0 && sw->basis.leave_pos >= 0;
        ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
        ASSERT_EQ(primal_values_weighted<double>(sw, &bench.wc), 0);
        if (!pivoted) continue;
        pivots++;
        const PrimalPricing *pp = sw->pricing.primal_pricing;
        for (int j = 0; j < n + m; j++) {
            if (sw->basis.status[j] >= 0 || sw->basis.status[j] < NONBASIC_FREE) continue;
            std::vector<double> a(m, 0.0);
            if (j >= n)
                a[j - n] = 1.0;
            else
                for (int64_t e = sw->lp.col_start[j]; e < sw->lp.col_start[j] + sw->lp.col_len[j];
                     e++)
                    a[sw->lp.row_ind[e]] = sw->lp.values[e];
            const std::vector<double> z = basis_solve(sw, a);
            double w = pp->ref_frame[j] ? 1.0 : 0.0;
            for (int p = 0; p < m; p++)
                if (pp->ref_frame[sw->arrays_d.lu->head[p]]) w += z[p] * z[p];
            EXPECT_NEAR(pp->arrays_d.weights[j], w, 1e-8 * std::max(1.0, w)) << "pivot " << pivots << " var " << j;
        }
    }
    EXPECT_GT(pivots, 0);
}

TEST_F(PrimalPricingTest, DevexWeightsResetWhenTheirRatioGrows) {
    LpCase c{"devex", {{1, 1}}, {-INF}, {10}, {-1, -1}, {0, 0}, {INF, INF}, KSM_OPTIMAL, 0};
    start(c, 2);
    SimplexWork *sw = bench.sw;
    PrimalPricing *pp = sw->pricing.primal_pricing;
    sw->pricing.pricing_rule = 2;
    pp->arrays_d.weights[0] = 50.0;
    pp->arrays_d.weights[1] = 7.0;
    pp->prow_count = 0;
    sw->basis.enter_var = -1;
    sw->basis.leave_var = -1;
    sw->pricing.devex_ratio_sum = 2.5;
    sw->pricing.devex_ratio_count = 1;
    primal_update_reduced_costs<double>(sw, 0.0, &bench.wc);
    EXPECT_EQ(pp->arrays_d.weights[0], 50.0);  // mean ratio 2.5: kept
    sw->pricing.devex_ratio_sum = 10.0;
    sw->pricing.devex_ratio_count = 2;
    primal_update_reduced_costs<double>(sw, 0.0, &bench.wc);
    EXPECT_EQ(pp->arrays_d.weights[0], 1.0);
    EXPECT_EQ(pp->arrays_d.weights[1], 1.0);
    EXPECT_EQ(pp->arrays_d.weights[2], 0.0);  // the basic slack
    EXPECT_EQ(pp->ref_frame[2], 0);
    EXPECT_EQ(sw->pricing.devex_ratio_count, 1);
}

TEST_F(PrimalSimplexTest, CrushedStartBasisIsDiscarded) {
    // Column 0 in [0, 1] has a tiny entry: a basis holding it has a basic
    // value of 1e36, an infeasibility above 1e30.  Coming from a crash
    // (weight_init 1) that basis is thrown away for the slack basis; from
    // given statuses it stays.
    LpCase c{"crushed", {{1e-35, 1}}, {-INF}, {10}, {-1, -1}, {0, 0}, {1, INF}, KSM_OPTIMAL, 0};
    for (int crash : {1, 0}) {
        SCOPED_TRACE(crash);
        bench.load(c, 0);
        // The cyclic list: the values are computed in full after every
        // factorization, as the calls below expect.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_PRIMALPARTIAL", 1), 0);
        std::vector<int32_t> st = {0, -1, -1};
        ASSERT_EQ(warm_start_step(bench.model, st.data(), &bench.wc), 0);
        ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
        bench.sw->pricing.weight_init = crash;
        ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
        if (crash) {
            EXPECT_EQ(bench.sw->basis.status[0], NONBASIC_AT_LOWER);
            EXPECT_EQ(bench.sw->basis.status[2], 0);
            EXPECT_EQ(bench.sw->arrays_d.lu->head[0], 2);
            EXPECT_EQ(bench.sw->factor.refactor_request, REFACTOR_FIRST);
            EXPECT_GE(bench.sw->factor.markowitz_tol, 0.5);
        } else {
            EXPECT_EQ(bench.sw->basis.status[0], 0);
            EXPECT_GT(bench.sw->arrays_d.xb[0], 1e35);
        }
        EXPECT_EQ(bench.sw->pricing.weight_init, 0);
    }
}

// The Markowitz threshold rises on a recompute that finds the basis
// infeasible only when the recompute before it, in the same run, found it
// feasible: losing feasibility is numerical trouble, starting infeasible
// is not.  Solves from infeasible starts keep the threshold at its default
// under every pricing rule.
TEST_F(PrimalSimplexTest, MarkowitzThresholdRisesOnlyWhenFeasibilityIsLost) {
    const double untouched = 1.0 / 128;
    for (const LpCase &c : optima_cases()) {
        if (c.name != "equality_and_ge" && c.name != "negative_bounds" && c.name != "ranged_row")
            continue;
        for (int rule : {0, 1, 2, 3}) {
            SCOPED_TRACE(c.name + " rule " + std::to_string(rule));
            bench.load(c, rule);
            ASSERT_EQ(bench.sw->factor.markowitz_tol, untouched);
            ASSERT_EQ(bench.solve(), 0);
            ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
            EXPECT_NEAR(bench.objective(), c.expect_obj, 1e-7);
            EXPECT_EQ(bench.sw->factor.markowitz_tol, untouched);
        }
    }
    struct Case {
        const char *what;
        // Of the row x + y <= b with x and y at their lower bounds -5 and
        // the slack b + 10 basic.
        double first_rhs;
        double second_rhs;
        double markowitz;
    };
    const Case cases[] = {
        {"infeasible from the first recompute", -13, -13, untouched},
        {"feasible, then infeasible by 3", 4, -13, 0.5},
        {"feasible, then infeasible by 0.05", 4, -10.05, 0.125},
        {"feasible throughout", 4, 2, untouched},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        LpCase c{"one_row", {{1, 1}}, {-INF}, {k.first_rhs}, {1, 1}, {-5, -5}, {5, 5},
                 KSM_OPTIMAL, 0};
        bench.load(c, 0);
        // The cyclic list: the values are computed in full after every
        // factorization, as the calls below expect.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_PRIMALPARTIAL", 1), 0);
        std::vector<int32_t> st = {NONBASIC_AT_LOWER, NONBASIC_AT_LOWER, 0};
        ASSERT_EQ(warm_start_step(bench.model, st.data(), &bench.wc), 0);
        ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
        ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
        bench.sw->lp.rhs[0] = k.second_rhs;
        ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
        ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
        EXPECT_EQ(bench.sw->factor.markowitz_tol, k.markowitz);
    }
}

// ---------------------------------------------------------------------------
// Ratio tests.

struct RatioInput {
    std::vector<double> alpha, xb, ranges;
    std::string classes;
};

class PrimalRatioTest : public ::testing::Test {
protected:
    PrimalBench bench;
    void SetUp() override {
        LpCase c{"four", {{1, 1, 1, 1}}, {-INF}, {1}, {1, 1, 1, 1}, {0, 0, 0, 0},
                 {INF, INF, INF, INF}, KSM_OPTIMAL, 0};
        bench.load(c);
    }
    void TearDown() override { bench.close(); }

    // Runs a kernel (0 phase 2, 1 first breakpoint, 2 long step) on a dense
    // alpha; returns the row or -1.
    int run(int kernel, const RatioInput &in, double t, double *theta, double *pivot,
            double p = 1e-9, int col_bound = 0, const std::vector<int32_t> &head = {},
            const std::vector<int32_t> &col_len = {}) {
        const int m = static_cast<int>(in.alpha.size());
        std::vector<int32_t> idx(2 * m + 2);
        std::vector<double> val(2 * m + 2);
        std::vector<int32_t> h = head;
        if (h.empty())
            for (int i = 0; i < m; i++) h.push_back(1000 + i);
        SparseVectorT<double> a{-1, nullptr, const_cast<double *>(in.alpha.data())};
        const uint8_t *cls = reinterpret_cast<const uint8_t *>(in.classes.data());
        if (kernel == 0)
            return primal_ratio_phase2<double>(bench.sw, m, col_bound, col_len.data(), h.data(), &a,
                                               in.xb.data(), in.ranges.data(), cls, 1e-6, p, INF, t,
                                               idx.data(), val.data(), theta, pivot, &bench.wc);
        if (kernel == 1)
            return primal_ratio_phase1<double>(bench.sw, m, &a, in.xb.data(), in.ranges.data(), cls,
                                               1e-6, p, INF, t, idx.data(), val.data(), theta,
                                               pivot, &bench.wc);
        return primal_ratio_long_step<double>(bench.sw, m, &a, in.xb.data(), in.ranges.data(), cls,
                                              1e-6, p, INF, t, theta, pivot, idx.data(), val.data(),
                                              &bench.wc);
    }
};

TEST_F(PrimalRatioTest, KernelsAgreeOnBasicCases) {
    struct Case {
        const char *what;
        int kernel;
        RatioInput in;
        double t;
        int row;
        double theta;
    };
    const std::vector<Case> cases = {
        {"phase2 nearest lower bound", 0, {{1, 2, -1}, {4, 2, 1}, {INF, INF, INF}, "NNN"}, INF, 1,
         1.0},
        {"phase2 upper bound of a range", 0, {{-1, 1}, {1, 10}, {3, INF}, "NN"}, INF, 0, 2.0},
        {"phase2 bound flip first", 0, {{1}, {5}, {INF}, "N"}, 2.0, -1, 2.0},
        {"phase2 no blocking row", 0, {{-1, 1e-12}, {1, 1}, {INF, INF}, "NN"}, INF, -1, INF},
        {"phase2 free row never blocks", 0, {{1}, {1}, {INF}, "F"}, INF, -1, INF},
        {"phase1 below row becomes feasible", 1, {{-2, 1}, {-4, 10}, {INF, INF}, "BN"}, INF, 0, 2.0},
        {"phase1 above row meets its upper bound", 1, {{1}, {5}, {3}, "A"}, INF, 0, 2.0},
        {"phase1 bound flip", 1, {{1}, {5}, {INF}, "N"}, 1.0, -1, 1.0},
        {"long step stops where the slope turns", 2,
         {{1, -1, 1}, {5, -1, 8}, {3, INF, INF}, "ABN"}, INF, 0, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double theta = -1, pivot = -1;
        const int r = run(c.kernel, c.in, c.t, &theta, &pivot);
        EXPECT_EQ(r, c.row);
        EXPECT_DOUBLE_EQ(theta, c.theta);
        if (r < 0) {
            EXPECT_EQ(pivot, 0.0);
        }
    }
}

TEST_F(PrimalRatioTest, PhaseTwoPrefersLongerColumnsOnTies) {
    // Rows 0 and 1 reach their bound at the same ratio; the basic variable
    // of row 1 is a structural column with 12 entries.
    RatioInput in{{1, 1}, {1, 1}, {INF, INF}, "NN"};
    double theta, pivot;
    EXPECT_EQ(run(0, in, INF, &theta, &pivot, 1e-9, 10, {1000, 3}, {1, 1, 1, 12}), 1);
    // Without the preference the first recorded wins.
    EXPECT_EQ(run(0, in, INF, &theta, &pivot, 1e-9, 0, {1000, 3}, {1, 1, 1, 12}), 0);
    // Phase 1 takes the larger |alpha| on ties.
    RatioInput p1{{1, 2}, {1, 2}, {INF, INF}, "NN"};
    EXPECT_EQ(run(1, p1, INF, &theta, &pivot), 1);
}

TEST_F(PrimalRatioTest, SmallPivotAgainstLargeColumnRaisesTheTolerance) {
    // The nearest row has |alpha| = 1e-3 while the column holds 1e5: below
    // 0.001 * p * 1e5 with p = 1e-4 the guard raises p to 1e-2 and the
    // rerun picks the row with the large entry.
    RatioInput in{{1e-3, 1e5}, {0.0, 1e6}, {INF, INF}, "NN"};
    double theta, pivot;
    EXPECT_EQ(run(0, in, INF, &theta, &pivot, 1e-4), 1);
    EXPECT_DOUBLE_EQ(theta, 10.0);
    // With a small p the small pivot stands.
    EXPECT_EQ(run(0, in, INF, &theta, &pivot, 1e-9), 0);
    int once = 1;
    SparseVectorT<double> a{-1, nullptr, in.alpha.data()};
    double p = 1e-4;
    EXPECT_EQ(ratio_pivot_guard<double>(&a, 2, 1e-3, &p, &once), 1);
    EXPECT_DOUBLE_EQ(p, 1e-4 * 1e5 * 0.001);
    EXPECT_EQ(ratio_pivot_guard<double>(&a, 2, 1e-3, &p, &once), 0);  // runs once
}

TEST_F(PrimalRatioTest, LongStepPassesTheFirstBreakpointOfAnAboveRow) {
    // Row 0 is above its range [0, 1] and falls with alpha 1: it becomes
    // feasible at 4 and leaves below at 5.  Row 1 is below its bound and
    // rises at rate 0.5 until 6.  The slope is -1.5, then -0.5 after 4,
    // then +0.5 after 5: the step ends at 5 with row 0 leaving at its lower
    // bound, not at the first breakpoint.
    RatioInput in{{1, -0.5}, {5, -3}, {1, INF}, "AB"};
    double theta, pivot;
    const int r = run(2, in, INF, &theta, &pivot);
    EXPECT_EQ(r, 0);
    EXPECT_DOUBLE_EQ(theta, 5.0);
    // The first-breakpoint test stops at 4.
    EXPECT_EQ(run(1, in, INF, &theta, &pivot), 0);
    EXPECT_DOUBLE_EQ(theta, 4.0);
}

// The step of the long-step test worked out the plain way: every
// breakpoint recorded, all sorted, walked until the slope turns.
double long_step_by_sorting(const RatioInput &in, double p) {
    double S = 0.0;
    std::vector<std::pair<double, double>> bp;  // (ratio, |alpha|)
    for (size_t i = 0; i < in.alpha.size(); i++) {
        const double a = in.alpha[i], x = in.xb[i], R = in.ranges[i];
        const char c = in.classes[i];
        if (a > p) {
            if (c == 'A') {
                S -= a;
                bp.push_back({(x - R) / a, a});
                bp.push_back({x / a, a});
            } else if (c == 'B' || c == 'L' || c == 'X') {
                S += a;
            } else if (c == 'N' || c == 'U') {
                bp.push_back({x / a, a});
            }
        } else if (a < -p) {
            if (c == 'A' || c == 'U' || c == 'X') {
                S -= a;
            } else if (c == 'B') {
                S += a;
                bp.push_back({x / a, -a});
                if (R < INF) bp.push_back({(x - R) / a, -a});
            } else if ((c == 'L' || c == 'N') && R < INF) {
                bp.push_back({(x - R) / a, -a});
            }
        }
    }
    if (S >= 0.0 || bp.empty()) return -1.0;  // no step to compare
    std::sort(bp.begin(), bp.end());
    for (const auto &b : bp) {
        S += b.second;
        if (S >= 0.0) return b.first;
    }
    return bp.back().first;
}

// A column over m rows in random classes with values that fit them.
RatioInput random_long_step_input(uint32_t seed, int m) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const char *letters = "ABLNUX";
    RatioInput in;
    for (int i = 0; i < m; i++) {
        const char c = letters[rng() % 6];
        double R = 1.0 + 9.0 * u(rng), x = 0.0;
        if (c == 'A') x = R + 10.0 * u(rng) + 1e-3;
        if (c == 'B') x = -10.0 * u(rng) - 1e-3;
        if (c == 'N') x = R * (0.05 + 0.9 * u(rng));
        if (c == 'U') x = R;
        if (c == 'X') R = 0.0;
        if (c == 'N' && rng() % 4 == 0) R = INF;
        double a = (0.1 + u(rng)) * (rng() % 2 ? 1.0 : -1.0);
        // Rows that lower the infeasibility at once make the slope negative.
        if (c == 'A') a = std::fabs(a);
        if (c == 'B') a = -std::fabs(a);
        in.alpha.push_back(a);
        in.xb.push_back(x);
        in.ranges.push_back(R);
        in.classes.push_back(c);
    }
    return in;
}

TEST_F(PrimalRatioTest, LongStepEndsWhereTheSortedWalkEnds) {
    // Columns from a few rows (the breakpoints are sorted directly) to
    // hundreds (they are partitioned first); the step must be the ratio at
    // which the slope of the sum of infeasibilities turns, as found by
    // sorting every breakpoint.
    struct Case {
        uint32_t seed;
        int m;
    };
    const std::vector<Case> cases = {{1, 3}, {2, 8}, {3, 20}, {4, 60}, {5, 150}, {6, 400}, {7, 900}};
    int compared = 0;
    for (const Case &c : cases) {
        for (uint32_t k = 0; k < 6; k++) {
            SCOPED_TRACE("seed " + std::to_string(c.seed * 100 + k) + " rows " + std::to_string(c.m));
            const RatioInput in = random_long_step_input(c.seed * 100 + k, c.m);
            const double o = long_step_by_sorting(in, 1e-9);
            if (o < 0.0) continue;
            double theta = -1, pivot = -1;
            const int r = run(2, in, INF, &theta, &pivot);
            ASSERT_GE(r, 0);
            EXPECT_NEAR(theta, o, 1e-5 * (1.0 + o));
            EXPECT_GT(pivot, 0.0);
            compared++;
        }
    }
    EXPECT_GT(compared, 0);
}

TEST_F(PrimalRatioTest, LongStepWithManyEqualRatios) {
    // Sixty rows reach a bound at the same ratio 2 and forty at 3; each
    // passed breakpoint adds 1 to the slope.  A slope of -50 turns within
    // the group at 2, -70 within the group at 3, and -120 only among the
    // rows above their range, which become feasible at 1000.
    for (const double slope : {50.0, 70.0, 120.0}) {
        SCOPED_TRACE("slope " + std::to_string(slope));
        RatioInput in;
        for (int i = 0; i < 100; i++) {
            in.alpha.push_back(1.0);
            in.xb.push_back(i < 60 ? 2.0 : 3.0);
            in.ranges.push_back(INF);
            in.classes.push_back('N');
        }
        // Rows above their range [0, 1] that fall into it at 1000 make the
        // slope.
        for (int i = 0; i < static_cast<int>(slope); i++) {
            in.alpha.push_back(1.0);
            in.xb.push_back(1000.0 + 1.0);
            in.ranges.push_back(1.0);
            in.classes.push_back('A');
        }
        const double o = long_step_by_sorting(in, 1e-9);
        double theta = -1, pivot = -1;
        const int r = run(2, in, INF, &theta, &pivot);
        ASSERT_GE(r, 0);
        EXPECT_DOUBLE_EQ(theta, o);
        EXPECT_DOUBLE_EQ(theta, slope == 50.0 ? 2.0 : (slope == 70.0 ? 3.0 : 1000.0));
    }
}

// ---------------------------------------------------------------------------
// Values, classes, shifts and small checks.

TEST(PrimalClassifyTest, ClassesByValueAndRange) {
    struct Case {
        double x, R;
        char c;
    };
    const std::vector<Case> cases = {{-1e-3, 5, 'B'}, {1e-7, 5, 'L'}, {0, 0, 'X'}, {2, 5, 'N'},
                                     {5 + 1e-7, 5, 'U'}, {6, 5, 'A'}, {1e40, INF, 'N'}};
    for (const Case &c : cases) EXPECT_EQ(primal_classify(c.x, c.R, 1e-6, INF), c.c) << c.x;
}

TEST(PrimalCountTest, DistinctNonzeros) {
    const std::vector<double> a = {0, 2, 2, 0, 3};
    EXPECT_EQ(count_distinct_nonzeros(5, a.data()), 2);
    const std::vector<double> zeros = {0, 0, 0};
    EXPECT_EQ(count_distinct_nonzeros(3, zeros.data()), 0);
    const std::vector<double> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(count_distinct_nonzeros(9, nine.data()), 8);
    const std::vector<double> seven = {1, 2, 1, 3, 4, 5, 6, 7, 7, 2};
    EXPECT_EQ(count_distinct_nonzeros(10, seven.data()), 7);
}

class PrimalShiftTest : public PrimalSimplexTest {
protected:
    // Loads the textbook LP and brings it to the slack basis with values.
    void start() {
        bench.load(optima_cases()[0], 0);
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
        ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
        ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
    }
};

TEST_F(PrimalShiftTest, PerturbationMovesBoundPositionsInsideAndKeepsRowsConsistent) {
    start();
    SimplexWork *sw = bench.sw;
    PrimalPricing *pp = sw->pricing.primal_pricing;
    // Put every slack at its lower bound (value 0) as a degenerate basis.
    for (int i = 0; i < 3; i++) {
        sw->arrays_d.xb[i] = 0.0;
        sw->pricing.row_state[i] = 'L';
    }
    pp->arrays_d.ranges[1] = 1e-5;  // too narrow for the shift
    pp->perturb_value = 1e-3;
    pp->perturb_base = 1e-3;
    perturb_degenerate_basics<double>(sw);
    EXPECT_EQ(sw->run.shift_state, 2);
    EXPECT_EQ(sw->pricing.row_state[1], 'L');
    EXPECT_EQ(sw->arrays_d.xb[1], 0.0);
    for (int i : {0, 2}) {
        EXPECT_EQ(sw->pricing.row_state[i], 'N');
        EXPECT_GE(sw->arrays_d.xb[i], 1e-3);
        EXPECT_LT(sw->arrays_d.xb[i], 2e-3);
        // The slack's shift appears in its own row of the shift vector.
        EXPECT_DOUBLE_EQ(pp->arrays_d.shift_vec[i], sw->arrays_d.xb[i]);
    }
    EXPECT_DOUBLE_EQ(pp->perturb_value, 3e-3);
    EXPECT_EQ(pp->perturb_iter, -1.0);
    // Grows no further once at 1e6 times the base value.
    pp->perturb_value = 1e3;
    perturb_degenerate_basics<double>(sw);
    EXPECT_DOUBLE_EQ(pp->perturb_value, 1e3);
}

TEST_F(PrimalShiftTest, SameIterationCountGivesTheSameShifts) {
    std::vector<double> first;
    for (int round = 0; round < 2; round++) {
        start();
        SimplexWork *sw = bench.sw;
        for (int i = 0; i < 3; i++) {
            sw->arrays_d.xb[i] = 0.0;
            sw->pricing.row_state[i] = 'L';
        }
        sw->pricing.primal_pricing->perturb_value = 1e-3;
        sw->stats.iterations = 17;
        perturb_degenerate_basics<double>(sw);
        std::vector<double> now(sw->arrays_d.xb, sw->arrays_d.xb + 3);
        if (round == 0)
            first = now;
        else
            EXPECT_EQ(now, first);
    }
}

TEST_F(PrimalShiftTest, InfeasibleBasicsAreShiftedJustInside) {
    start();
    SimplexWork *sw = bench.sw;
    PrimalPricing *pp = sw->pricing.primal_pricing;
    sw->arrays_d.xb[0] = -2.0;
    sw->pricing.row_state[0] = 'B';
    pp->arrays_d.ranges[0] = 0.0;
    sw->arrays_d.xb[1] = 9.0;
    sw->pricing.row_state[1] = 'A';
    pp->arrays_d.ranges[1] = 4.0;
    pp->perturb_value = 1e-3;
    shift_infeasible_basics<double>(sw);
    EXPECT_EQ(sw->pricing.row_state[0], 'X');
    EXPECT_EQ(sw->arrays_d.xb[0], 0.0);
    EXPECT_LE(sw->arrays_d.xb[1], 4.0);
    EXPECT_GE(sw->arrays_d.xb[1], 4.0 - 1e-3);
    EXPECT_DOUBLE_EQ(pp->arrays_d.shift_vec[0], 2.0);
    EXPECT_DOUBLE_EQ(pp->arrays_d.shift_vec[1], sw->arrays_d.xb[1] - 9.0);
}

TEST_F(PrimalShiftTest, UpdatedValuesMatchARecomputation) {
    start();
    SimplexWork *sw = bench.sw;
    // Iterations with incremental value updates, then a recomputation from
    // scratch must give the same point.
    for (int k = 0; k < 2 && sw->status == 1; k++) {
        bool decided = true;
        ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
        ASSERT_FALSE(decided);
        ASSERT_EQ(sw->factor.refactor_request, 0);
        ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
        ASSERT_EQ(primal_values<double>(sw, &bench.wc), 0);
    }
    ASSERT_EQ(sw->stats.iterations, 2.0);
    std::vector<double> updated(5);
    for (int j = 0; j < 5; j++) updated[j] = primal_var_value<double>(sw, j);
    sw->factor.refactor_request = REFACTOR_RECOMPUTE;
    ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
    ASSERT_EQ(primal_values<double>(sw, &bench.wc), 0);
    for (int j = 0; j < 5; j++) EXPECT_NEAR(primal_var_value<double>(sw, j), updated[j], 1e-12) << j;
    EXPECT_LE(bench.primal_violation(), 1e-9);
}

}  // namespace

// ---------------------------------------------------------------------------
// Netlib models solved by the primal simplex alone: the workspace is loaded
// straight from the model (no presolve, no scaling, no hand-over to the
// dual) and the run must end optimal at the known objective.

namespace {

TEST(PrimalNetlibTest, ModelsReachTheirKnownOptima) {
    if (!std::filesystem::exists(netlib_folder() / "optima.tsv"))
        GTEST_SKIP() << "no Netlib data under " << netlib_folder();
    const std::vector<NetlibCase> cases = netlib_cases();
    const char *only = std::getenv("KSM_PRIMAL_NETLIB_ONLY");
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    int tried = 0;
    for (const NetlibCase &c : cases) {
        if (only != nullptr && c.name != only) continue;
        if (netlib_optimised_build_only(c.name)) continue;
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = netlib_folder() / (c.name + ".mps.gz");
        if (!std::filesystem::exists(file)) continue;
        tried++;
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter wc{};
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 0, &wc), 0);
        model->simplex->run.primdual_switch = 0;
        ASSERT_TRUE(primal_simplex_settles(model, &wc));
        EXPECT_EQ(model->simplex->status, KSM_OPTIMAL);
        EXPECT_NEAR(model->simplex->run.objective, c.optimum, 1e-6 * std::max(1.0, std::fabs(c.optimum)));
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
    if (tried == 0) GTEST_SKIP() << "no listed model file under " << netlib_folder();
}

// A primal start vector from the stored basis record becomes the
// superbasic list of the start-up, the record is consumed, and the run
// pushes every superbasic variable to a basis at the optimum.
TEST(PrimalNetlibTest, PrimalStartVectorBecomesSuperbasicList) {
    const std::filesystem::path file = netlib_folder() / "afiro.mps.gz";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no Netlib data under " << netlib_folder();
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    // The cold run starts from the crash alone (no auxiliary presolved
    // start), so that its optimum is the vertex the primal reaches there.
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    auto run = [&](const std::vector<double> *start, std::vector<double> *x_out, double *iters,
                   int *superbasics) {
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        if (start != nullptr) {
            ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, n, const_cast<double *>(start->data())), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter wc{};
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 0, &wc), 0);
        SimplexWork *sw = model->simplex;
        sw->run.primdual_switch = 0;
        ASSERT_EQ(warm_start_step(model, nullptr, &wc), 0);
        *superbasics = sw->basis.superbasic_count;
        if (start != nullptr) {
            EXPECT_EQ(model->basis->start_state, 0);
        }
        sw->arrays_d.lu->fresh = 1;
        ASSERT_TRUE(primal_simplex_settles(model, &wc));
        EXPECT_EQ(sw->status, KSM_OPTIMAL);
        EXPECT_NEAR(sw->run.objective, -464.7531428571, 1e-6);
        *iters = sw->stats.iterations;
        x_out->assign(n, 0.0);
        for (int j = 0; j < n; j++) (*x_out)[j] = primal_var_value<double>(sw, j);
        KSMfreemodel(model);
    };
    std::vector<double> x, x2;
    double cold = 0, warm = 0;
    int sb_cold = 0, sb_warm = 0;
    run(nullptr, &x, &cold, &sb_cold);
    run(&x, &x2, &warm, &sb_warm);
    EXPECT_EQ(sb_cold, 0);
    EXPECT_GT(sb_warm, 0);
    EXPECT_GE(warm, sb_warm);  // every superbasic variable took an iteration
    (void)cold;
    KSMfreeenv(env);
}

}  // namespace
