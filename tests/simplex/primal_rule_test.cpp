// Tests of the primal simplex's rule keeping: the automatic review of the
// pricing rule after a factorization, and the accuracy check of the duals
// that the partial rule makes on the variable that entered last.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "simplex/primal_fixture.h"

namespace {

class PrimalRuleTest : public ::testing::Test {
protected:
    PrimalBench bench;
    void TearDown() override { bench.close(); }

    // Loads c under the automatic rule and brings it to the slack basis
    // with its values (no crash).
    void start(const LpCase &c, int partial_mode = 0) {
        bench.load(c, -1);
        KSMenv *env = KSMgetenv(bench.model);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SIMPLEXCRASH", 0), 0);
        if (partial_mode != 0) {
            ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRIMALPARTIAL", partial_mode), 0);
        }
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
        ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
        ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
    }
    PrimalPricing *pp() { return bench.sw->pricing.primal_pricing; }
};

// The review after a factorization, with h = iterations / (n + m)
// + 1.2 e / m + 0.6 (floor(shift_state / 2) + degenerate share) + 0.3
// (halved in the first pricing stage with the long-step test), e the
// average update work and D = u_size - 2 m + 3 l_size: steepest edge when
// 2 h > S / (e + 1) + 1 + 9 n / D or after numerical trouble, else devex
// from the partial rule when 1.2 h > 6 n / D + 1.  Here m = 5, n = 12,
// S = 2 and, unless a case says otherwise, e = 0 and D = 20: steepest edge
// above h = 4.2, devex above h = 3.833.
TEST_F(PrimalRuleTest, AutomaticReviewFollowsTheShapeOfTheRun) {
    start(random_case(11, 5, 12));
    SimplexWork *sw = bench.sw;
    ASSERT_EQ(sw->lp.num_rows, 5);
    ASSERT_EQ(sw->lp.num_cols, 12);
    ASSERT_EQ(sw->pricing.pricing_rule, 0);
    struct Case {
        const char *what;
        int old_rule;
        double iterations;  // h = iterations / 17 + 0.3 without other terms
        int stage = 2;
        int pw_ratio = 1;
        double degen = 0;            // degenerate pivots since the mark (at iteration 0)
        double degen_mark_iter = 0;
        int shift_state = 0;
        int trouble = 0;
        int32_t avg_update_work = 0;
        int64_t l_size = 0;
        int request = REFACTOR_LIMIT;
        int32_t superbasics = 0;
        int32_t refresh_period = 0;
        int param = -1;
        int expect = 0;
    };
    const Case cases[] = {
        {"short run", 0, 51},                                          // h 3.3
        {"devex band", 0, 62, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 2},  // h 3.95
        {"steepest band", 0, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 1},  // h 4.3
        {"halved in stage 1", 0, 68, 1, 1},                           // h 2.15
        {"stage 1 without long step", 0, 68, 1, 0, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 1},
        {"degenerate pivots", 0, 51, 2, 1, 51, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 2},  // h 3.9
        {"bound shifts", 0, 51, 2, 1, 0, 0, 2, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 2},       // h 3.9
        {"one bound shift", 0, 51, 2, 1, 0, 0, 1},                    // floor(1/2) = 0
        {"numerical trouble", 0, 51, 2, 1, 0, 0, 0, 1, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 1},
        // e = 2: h 3.78 against 2 h > 2/3 + 6.4.
        {"costly updates", 0, 51, 2, 1, 0, 0, 0, 0, 2, 0, REFACTOR_LIMIT, 0, 0, -1, 1},
        // D = 26: steepest edge above h = 3.577.
        {"denser factor", 0, 62, 2, 1, 0, 0, 0, 0, 0, 2, REFACTOR_LIMIT, 0, 0, -1, 1},
        {"recompute request", 0, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_RECOMPUTE, 0, 0, -1, 1},
        {"no iterations", 0, 0},
        {"optimality request", 0, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_OPTIMAL},
        {"partial exhausted", 0, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_PARTIAL},
        {"check request", 0, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_CHECK},
        {"superbasics left", 0, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 1},
        {"no iteration since the mark", 0, 68, 2, 1, 0, 68},
        {"spaced refreshes", 0, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 3},
        {"steepest edge stays", 1, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 1},
        {"devex stays in its band", 2, 62, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 2},
        {"devex to steepest edge", 2, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 1},
        {"quick start stays", 3, 62, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 3},
        {"quick start to steepest edge", 3, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, -1, 1},
        {"rule asked", 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 0, 0, 2, 2},
        {"rule asked, superbasics left", 0, 68, 2, 1, 0, 0, 0, 0, 0, 0, REFACTOR_LIMIT, 1, 0, 2, 0},
    };
    BasisFactorT<double> *f = sw->arrays_d.lu;
    const int N = bench.n() + bench.m();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sw->pricing.pricing_rule = c.old_rule;
        sw->stats.iterations = c.iterations;
        pp()->pricing_stage = c.stage;
        sw->ratio.pw_ratio = c.pw_ratio;
        pp()->degen_count = static_cast<int32_t>(c.degen);
        pp()->degen_mark = 0;
        pp()->degen_mark_iter = c.degen_mark_iter;
        sw->run.shift_state = c.shift_state;
        sw->factor.numeric_trouble = c.trouble;
        f->avg_update_work = c.avg_update_work;
        f->l_size = c.l_size;
        f->u_size = 30;
        pp()->size_measure = 2.0;
        sw->factor.refactor_request = c.request;
        sw->basis.superbasic_count = c.superbasics;
        pp()->refresh_period = c.refresh_period;
        pp()->pricing_param = c.param;
        for (int j = 0; j < N; j++) pp()->arrays_d.weights[j] = 7.0;
        ASSERT_EQ(primal_select_pricing<double>(nullptr, sw, &bench.wc), 0);
        EXPECT_EQ(sw->pricing.pricing_rule, c.expect);
        if (c.expect != c.old_rule) {
            // A new rule starts without the long-step test, from the
            // reference framework of the current basis.
            EXPECT_EQ(sw->ratio.pw_ratio, 0);
            for (int j = 0; j < N; j++) {
                const bool nonbasic = sw->basis.status[j] < 0;
                EXPECT_EQ(pp()->arrays_d.weights[j], nonbasic ? 1.0 : 0.0) << j;
                EXPECT_EQ(pp()->ref_frame[j], nonbasic ? 1 : 0) << j;
            }
        } else {
            EXPECT_EQ(sw->ratio.pw_ratio, c.pw_ratio);
            EXPECT_EQ(pp()->arrays_d.weights[0], 7.0);
        }
    }
    sw->basis.superbasic_count = 0;
}

// Healthy runs under the partial rule never find the duals off: the
// reduced cost of the variable that entered last, with the phase cost of
// its class, vanishes in both phases and with either list of the rule.
TEST_F(PrimalRuleTest, ExactDualsRaiseNoAlarm) {
    for (int mode : {1, 2}) {
        for (uint32_t seed = 1; seed <= 8; seed++) {
            const LpCase c = random_case(seed, 6 + static_cast<int>(seed % 3), 14 + 3 * static_cast<int>(seed));
            SCOPED_TRACE(c.name + " mode " + std::to_string(mode));
            bench.load(c, 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_PRIMALPARTIAL", mode), 0);
            ASSERT_EQ(bench.solve(), 0);
            ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
            EXPECT_EQ(bench.sw->factor.numeric_trouble, 0);
            EXPECT_LE(bench.primal_violation(), 1e-6);
        }
    }
}

// Duals made wrong after a basis change are caught by the next pricing:
// the iteration asks for a refactorization with a tighter tolerance
// instead of choosing a column by them.  The bound is big_tol relative to
// the largest basic cost, in phase 1 at least the phase-1 weight, so
// errors that are small on that scale pass.
TEST_F(PrimalRuleTest, WrongDualsAfterABasisChangeAreCaught) {
    // min -x0 - x1, x0 + 2 x1 <= 4, 3 x0 + x1 <= 6: the slack basis is
    // feasible (phase 2).  With the rows x0 >= 1 and x1 >= 1 added it is
    // not, and one basis change repairs at most one of them.
    const LpCase feasible{"feasible", {{1, 2}, {3, 1}}, {-LP_INF, -LP_INF}, {4, 6}, {-1, -1}, {0, 0},
                          {LP_INF, LP_INF}, KSM_OPTIMAL, 0};
    const LpCase infeasible{"infeasible",
                            {{1, 2}, {3, 1}, {1, 0}, {0, 1}},
                            {-LP_INF, -LP_INF, 1, 1},
                            {4, 6, LP_INF, LP_INF},
                            {-1, -1},
                            {0, 0},
                            {LP_INF, LP_INF},
                            KSM_OPTIMAL,
                            0};
    struct Case {
        const char *what;
        const LpCase *lp;
        bool phase1;
        double error;  // added to one dual on a row of the entered column
        bool alarm;
    };
    const Case cases[] = {
        {"phase 2, rounding-size error", &feasible, false, 1e-9, false},
        {"phase 2, large error", &feasible, false, 1.0, true},
        {"phase 1, small on the weight's scale", &infeasible, true, 1.0, false},
        {"phase 1, large error", &infeasible, true, 100.0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(*c.lp);
        SimplexWork *sw = bench.sw;
        ASSERT_EQ(sw->pricing.pricing_rule, 0);
        // Run to the first basis change and apply it.
        bool changed = false;
        for (int k = 0; k < 10 && !changed; k++) {
            bool decided = false;
            ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
            ASSERT_FALSE(decided);
            changed = sw->factor.refactor_request == 0 && sw->basis.leave_pos >= 0 && sw->basis.enter_var >= 0;
            ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
            ASSERT_EQ(primal_values<double>(sw, &bench.wc), 0);
        }
        ASSERT_TRUE(changed);
        ASSERT_EQ(pp()->infeas_count > 0, c.phase1);
        const int32_t q = sw->basis.enter_var;
        ASSERT_GE(sw->basis.status[q], 0);
        primal_compute_duals<double>(sw, &bench.wc);
        // Row of the entered column and its coefficient there.
        int32_t row;
        double a;
        if (q >= bench.n()) {
            row = q - bench.n();
            a = 1.0;
        } else {
            row = sw->lp.row_ind[sw->lp.col_start[q]];
            a = sw->lp.values[sw->lp.col_start[q]];
        }
        pp()->arrays_d.duals[row] += c.error;
        bool decided = false;
        ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
        EXPECT_NEAR(pp()->max_basic_dj, std::fabs(a * c.error), 1e-9 * std::max(1.0, std::fabs(c.error)));
        if (c.alarm) {
            EXPECT_EQ(sw->factor.refactor_request, REFACTOR_NUMERIC);
            EXPECT_EQ(sw->factor.numeric_trouble, 1);
            EXPECT_EQ(sw->basis.enter_var, -1);
            EXPECT_GE(sw->factor.markowitz_tol, 0.5);
        } else {
            EXPECT_NE(sw->factor.refactor_request, REFACTOR_NUMERIC);
            EXPECT_EQ(sw->factor.numeric_trouble, 0);
        }
    }
}

}  // namespace
