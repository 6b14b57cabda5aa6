// Tests of the primal simplex's rule keeping: the accuracy check of the
// duals that the partial rule makes on the variable that entered last.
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
        pp()->duals[row] += c.error;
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
