// The dual simplex on small LPs with piecewise-linear objective terms, run
// directly on the loaded workspace: the optimum matches the same model
// written with one column per piece, and the point is feasible.  A polish
// of such an optimum that does not end optimal gives back its pieces with
// its basis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/work.h"
#include "runtime/errors.h"
#include "simplex/basis_factor.h"
#include "simplex/counting_heap.h"
#include "simplex/lp_access.h"
#include "simplex/lp_quality.h"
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

TEST_F(PwlDualSolveTest, PolishNotEndingOptimalGivesBackThePiecesOfTheOptimum) {
    const PwlLp c = pwl_lp_cases()[1];  // x passes four breakpoints
    ASSERT_EQ(run_dual(c), 0);
    SimplexWork *sw = model->simplex;
    ASSERT_EQ(sw->status, KSM_OPTIMAL);
    PwlWork *pwl = sw->pwl_work;
    const int n = sw->lp.num_cols, m = sw->lp.num_rows;
    const std::vector<int32_t> pieces(pwl->cur_piece, pwl->cur_piece + n);
    const std::vector<int32_t> statuses(sw->basis.status, sw->basis.status + n + m);
    const std::vector<double> lb(sw->lp.lb, sw->lp.lb + n), ub(sw->lp.ub, sw->lp.ub + n),
        cost(sw->lp.obj, sw->lp.obj + n);
    const double offset = pwl->obj_offset;

    SimplexPolish polish{};
    LpSolutionCheck check{};
    check.dual_vio = 1.0;
    int method = 1, started = 0;
    ASSERT_EQ(simplex_polish_start(model, &check, &polish, &method, &started), 0);
    ASSERT_EQ(started, 1);
    EXPECT_EQ(method, 0);
    // What a polish run may leave: the column on another piece and status.
    ASSERT_GT(pieces[0], 0);
    pwl_set_piece(sw, 0, 0);
    sw->basis.status[0] = NONBASIC_AT_LOWER;
    sw->status = KSM_ITERATION_LIMIT;
    simplex_polish_end(model, &polish, false);
    simplex_polish_free(model, &polish);

    EXPECT_EQ(sw->status, KSM_OPTIMAL);
    EXPECT_EQ(std::vector<int32_t>(pwl->cur_piece, pwl->cur_piece + n), pieces);
    EXPECT_EQ(std::vector<int32_t>(sw->basis.status, sw->basis.status + n + m), statuses);
    EXPECT_EQ(std::vector<double>(sw->lp.lb, sw->lp.lb + n), lb);
    EXPECT_EQ(std::vector<double>(sw->lp.ub, sw->lp.ub + n), ub);
    EXPECT_EQ(std::vector<double>(sw->lp.obj, sw->lp.obj + n), cost);
    EXPECT_DOUBLE_EQ(pwl->obj_offset, offset);
    // The optimum published again from that basis.
    ASSERT_EQ(simplex_publish_solution(model, nullptr, &check), 0);
    EXPECT_NEAR(check.obj_val, pwl_lp_reference(env, c), 1e-9);
}

TEST_F(PwlDualSolveTest, PublishedCheckMeasuresTheMoveAcrossABreakpoint) {
    // min f(x) + 2 y, x + y >= 6, x - y <= 5, f with slopes 0.5 up to 2 and
    // 1.5 beyond, open above.  With the slack basis (duals 0) x is put on
    // its last piece, nonbasic at lower: on the breakpoint 2, where its
    // reduced cost 1.5 has the right sign but moving down into the piece
    // below pays 0.5.  The published check counts it.  At the optimum
    // nothing pays.
    const PwlLp c = pwl_lp_cases()[2];
    load_pwl_lp(env, c, &model);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScaleFlag", 0), 0);
    model->env->pv.IterationLimit = 0;
    model->env->pv.KEST_PAR_SIMPLEXCRASH = 0;  // keep the slack basis
    WorkCounter wc{};
    work_counter_init(&wc, 0);
    ASSERT_EQ(simplex_work_load(model, 1, &wc), 0);
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(dual_simplex(model, &wc, &outcome, &final_status), 0);
    SimplexWork *sw = model->simplex;
    ASSERT_EQ(sw->basis.status[0], NONBASIC_AT_LOWER);
    for (int i = 0; i < sw->lp.num_rows; i++) ASSERT_GE(sw->basis.status[sw->lp.num_cols + i], 0);
    pwl_set_piece(sw, 0, 1);
    LpSolutionCheck check{};
    ASSERT_EQ(simplex_publish_solution(model, &wc, &check), 0);
    EXPECT_DOUBLE_EQ(check.dual_vio, 0.5);

    ASSERT_EQ(run_dual(c), 0);
    ASSERT_EQ(model->simplex->status, KSM_OPTIMAL);
    ASSERT_EQ(simplex_publish_solution(model, &wc, &check), 0);
    EXPECT_LE(check.dual_vio, 1e-12);
}

TEST(PwlPolishAllocation, StartFailsCleanlyAtEveryAllocation) {
    CountingHeap heap;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env));
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(load_pwl_lp(env, pwl_lp_cases()[1], &model));
    WorkCounter wc{};
    work_counter_init(&wc, 0);
    ASSERT_EQ(simplex_work_load(model, 1, &wc), 0);
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(dual_simplex(model, &wc, &outcome, &final_status), 0);
    ASSERT_EQ(model->simplex->status, KSM_OPTIMAL);
    LpSolutionCheck check{};
    check.dual_vio = 1.0;
    bool made = false;
    for (long budget = 0; budget < 10 && !made; budget++) {
        SCOPED_TRACE(testing::Message() << "budget " << budget);
        const long before = heap.live;
        SimplexPolish polish{};
        int method = 1, started = 0;
        heap.budget = budget;
        const int rc = simplex_polish_start(model, &check, &polish, &method, &started);
        heap.budget = -1;
        made = rc == 0;
        if (!made) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(started, 0);
            EXPECT_EQ(model->simplex->status, KSM_OPTIMAL);  // the optimum stands
        } else {
            EXPECT_EQ(started, 1);
            simplex_polish_end(model, &polish, false);
        }
        simplex_polish_free(model, &polish);
        EXPECT_EQ(heap.live, before);
    }
    ASSERT_TRUE(made);
    KSMfreemodel(model);
    KSMfreeenv(env);
    EXPECT_EQ(heap.live, 0);
}

}  // namespace
