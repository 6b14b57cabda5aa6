// The dual simplex on small LPs with piecewise-linear objective terms, run
// directly on the loaded workspace: the optimum matches the same model
// written with one column per piece, and the point is feasible.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/precision_dispatch.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_load.h"
#include "simplex/pwl_lp_fixture.h"
#include "simplex/simplex_work.h"

namespace {

class PwlDualSolveTest : public QuietEnvTest {
public:
    double reference(const PwlLp &c) { return pwl_lp_reference(env, c); }

    // Loads the workspace and runs the dual simplex on it.
    int run_dual(const PwlLp &c, int primdual_switch = 1) {
        KSMfreemodel(model);
        model = nullptr;
        load_pwl_lp(env, c, &model);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "ScaleFlag", 0), 0);
        model->env->pv.KEST_PAR_PRIMDUALSWITCH = primdual_switch;
        WorkCounter wc{};
        work_counter_init(&wc, 0);
        EXPECT_EQ(simplex_work_load(model, 1, &wc), 0);
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        const int rc = dual_simplex(model, &wc, &outcome, &final_status);
        EXPECT_EQ(outcome, SIMPLEX_RUN_NONE);
        return rc;
    }

    // The point of the model's columns in the workspace.
    std::vector<double> point(size_t n) const {
        const SimplexWork *sw = model->simplex;
        std::vector<double> x(n, 0.0);
        for (size_t j = 0; j < n; j++) {
            const int s = sw->basis.status[j];
            if (s >= 0)
                x[j] = sw->arrays_d.xb[s];
            else if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER)
                x[j] = sw->lp.ub[j];
            else if (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER)
                x[j] = sw->lp.lb[j];
        }
        return x;
    }
};

TEST_F(PwlDualSolveTest, OptimaMatchTheModelWithOneColumnPerPiece) {
    for (const PwlLp &c : pwl_lp_cases()) {
        SCOPED_TRACE(c.name);
        const double want = reference(c);
        ASSERT_EQ(run_dual(c), 0);
        const SimplexWork *sw = model->simplex;
        ASSERT_EQ(sw->status, KSM_OPTIMAL);
        const std::vector<double> x = point(c.lp.obj.size());
        expect_pwl_lp_feasible(c, x, 1e-7);
        const double got = pwl_lp_objective(c, x);
        EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::fabs(want)));
        // The run's own objective includes the intercepts of the pieces.
        EXPECT_NEAR(sw->lp.obj_sense * sw->run.objective, want, 1e-6 * std::max(1.0, std::fabs(want)));
    }
}

TEST_F(PwlDualSolveTest, RandomConvexModelsMatchTheModelWithOneColumnPerPiece) {
    for (uint32_t seed = 1; seed <= 300; seed++) {
        const PwlLp c = pwl_lp_random(seed);
        SCOPED_TRACE(c.name);
        if (c.terms.empty()) continue;
        const double want = reference(c);
        // Without the hand-over to the primal simplex, columns and slacks
        // whose reduced costs call for an infinite bound rest at artificial
        // bounds until the dual simplex moves them away.
        ASSERT_EQ(run_dual(c, 0), 0);
        const SimplexWork *sw = model->simplex;
        ASSERT_EQ(sw->status, KSM_OPTIMAL);
        const std::vector<double> x = point(c.lp.obj.size());
        expect_pwl_lp_feasible(c, x, 1e-7);
        EXPECT_NEAR(pwl_lp_objective(c, x), want, 1e-6 * std::max(1.0, std::fabs(want)));
    }
}

TEST_F(PwlDualSolveTest, RowsNoPieceCanSatisfyAreInfeasible) {
    const std::vector<PwlLp> infeasible = {
        // x + y >= 10 with both columns ending at 3.
        {"sum_out_of_reach",
         {1, {0, 0}, {{1, 1}}, ">", {10}, {0, 0}, {3, 3}},
         {{0, {0, 1, 3}, {0, 1, 5}}, {1, {0, 2, 3}, {0, -1, 2}}}},
        // x - y = 4 and x + y <= 2 with x, y >= 0.
        {"conflicting_rows",
         {1, {0, 1}, {{1, -1}, {1, 1}}, "=<", {4, 2}, {0, 0}, {10, INF}},
         {{0, {0, 1, 2, 10}, {0, -1, 0, 20}}}},
    };
    for (const PwlLp &c : infeasible) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run_dual(c, 0), 0);
        EXPECT_EQ(model->simplex->status, KSM_INFEASIBLE);
    }
}

}  // namespace
