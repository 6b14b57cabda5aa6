// LPs with piecewise-linear objective terms solved with the dual simplex
// (Method 1) through KSMoptimize, with the default presolve and scaling:
// known answers, the table of small models and random models against the
// same models with one column per piece, and a model whose dual run hands
// over to the primal simplex.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/work.h"
#include "simplex/precision_dispatch.h"
#include "simplex/pwl_lp_fixture.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

namespace {

class LpPwlDualTest : public QuietEnvTest {
public:
    // Solves c with Method 1; the model's status.
    int solve(const PwlLp &c, int presolve = -1) {
        KSMfreemodel(model);
        model = nullptr;
        load_pwl_lp(env, c, &model);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 1), 0);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        return status();
    }
    std::vector<double> x(size_t n) {
        std::vector<double> v(n);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(n), v.data()), 0);
        return v;
    }
    void expect_optimum(const PwlLp &c, double want) {
        ASSERT_EQ(status(), KSM_OPTIMAL);
        const std::vector<double> v = x(c.lp.obj.size());
        expect_pwl_lp_feasible(c, v, 1e-6);
        const double tol = 1e-6 * std::max(1.0, std::fabs(want));
        EXPECT_NEAR(objval(), want, tol);
        EXPECT_NEAR(pwl_lp_objective(c, v), want, tol);
    }
};

TEST_F(LpPwlDualTest, ThreePointsOnABoxedColumn) {
    // (0,0), (1,1), (2,4) on [0.5, 1.5]: 0.5 at the lower end when
    // minimizing, 2.5 at the upper end when maximizing; minimizing also
    // with a row that makes the dual simplex iterate.  (Maximizing the
    // convex function with rows is a non-convex model, for the MIP search.)
    const PwlTerm f{0, {0, 1, 2}, {0, 1, 4}};
    struct Case {
        const char *name;
        int sense;
        bool row;
        double want;
    };
    const Case cases[] = {
        {"min", 1, false, 0.5},
        {"max", -1, false, 2.5},
        {"min with a row", 1, true, 0.5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PwlLp c{"three_points", {k.sense, {0}, {}, "", {}, {0.5}, {1.5}}, {f}};
        if (k.row) c.lp = {k.sense, {0, 1}, {{1, 1}}, "<", {10}, {0.5, 0}, {1.5, INF}};
        solve(c);
        expect_optimum(c, k.want);
    }
}

TEST_F(LpPwlDualTest, StepEndingOnABreakpointWhoseStepRounds) {
    // x >= 0 costs s0 < 0 up to 1 and a steep s1 beyond, open above: the
    // dual simplex starts it on its last piece at x = 1, and the row
    // x <= 0.5 moves it down into its first piece.  The step ends on that
    // move's breakpoint, -s0, reached as (s1 - s0) - s1, which rounds away
    // from -s0 for these slopes; the entering column must still be found
    // there.  Optimum x = 0.5, objective s0 / 2.
    struct Case {
        double s0, s1;
    };
    const Case cases[] = {{-0.1, 1000.7}, {-0.7, 1000.7}, {-41.82, 962.86},
                          {-0.3, 7777.77}, {-0.7, 999.9},  {-0.1, 1234.567}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.s1);
        SCOPED_TRACE(k.s0);
        const PwlLp c{"rounded_breakpoint",
                      {1, {0}, {{1}}, "<", {0.5}, {0}, {INF}},
                      {{0, {0, 1, 2}, {0, k.s0, k.s0 + k.s1}}}};
        solve(c, 0);
        expect_optimum(c, 0.5 * k.s0);
    }
}

TEST_F(LpPwlDualTest, SmallModelsMatchTheModelWithOneColumnPerPiece) {
    for (const int presolve : {-1, 0}) {
        for (const PwlLp &c : pwl_lp_cases()) {
            SCOPED_TRACE(c.name);
            const double want = pwl_lp_reference(env, c);
            solve(c, presolve);
            expect_optimum(c, want);
        }
    }
}

TEST_F(LpPwlDualTest, QualityOfTheOptimaReadsThePiecesOfTheColumns) {
    // The measures of the published optimum price each column with the
    // slope of the piece it is on: at a breakpoint, either neighbouring
    // piece prices it correctly as long as its reduced cost has the sign
    // of its side of that piece.
    for (const int method : {0, 1}) {
        for (const PwlLp &c : pwl_lp_cases()) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(method);
            KSMfreemodel(model);
            model = nullptr;
            load_pwl_lp(env, c, &model);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            for (const char *measure : {"DualVio", "DualResidual", "BoundVio", "ConstrVio"}) {
                double v = -1;
                ASSERT_EQ(KSMgetdblattr(model, measure, &v), 0) << measure;
                EXPECT_LE(v, 1e-9) << measure;
            }
        }
    }
}

TEST_F(LpPwlDualTest, RandomModelsMatchTheModelWithOneColumnPerPiece) {
    for (uint32_t seed = 1; seed <= 100; seed++) {
        const PwlLp c = pwl_lp_random(seed);
        SCOPED_TRACE(c.name);
        if (c.terms.empty()) continue;
        const double want = pwl_lp_reference(env, c);
        solve(c);
        expect_optimum(c, want);
    }
}

TEST_F(LpPwlDualTest, DualRunThatHandsOverToThePrimalSimplex) {
    // The start of this model leaves a slack whose reduced cost asks for its
    // infinite upper bound: the dual simplex hands the model over to the
    // primal simplex at once (with the default switch setting), which ends
    // at the optimum.
    const PwlLp c = pwl_lp_random(60);
    const double want = pwl_lp_reference(env, c);
    // The dual run alone, on the workspace.
    load_pwl_lp(env, c, &model);
    model->env->pv.ScaleFlag = 0;
    WorkCounter wc{};
    work_counter_init(&wc, 0);
    ASSERT_EQ(simplex_work_load(model, 1, &wc), 0);
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(dual_simplex(model, &wc, &outcome, &final_status), 0);
    ASSERT_EQ(model->simplex->status, SIMPLEX_STATUS_SWITCH_METHOD);
    // The whole solve.
    solve(c);
    expect_optimum(c, want);
}

}  // namespace
