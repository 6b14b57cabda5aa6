// The LP uncrush of a model with quadratic constraints (primal values
// through the primal replay, the slacks of the rows and of the quadratic
// constraints, the status corrections and the uncrush check) and of the
// interior solution kept for crossover.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/solution.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/alloc.h"
#include "runtime/work.h"
#include "test_env.h"
#include "working_model_fixture.h"

namespace {

// min x0 + x1 + x2 s.t. x0 + x1 + x2 >= 1, x in [0, 10], and (with
// quadratic) x0^2 + x1^2 <= 4.  Presolve fixes x2 at 0.5.
class UncrushPathsTest : public QuietEnvTest {
protected:
    // expression: before x2 is fixed, a general-constraint record defines
    // it as x0 + x1 (it replays after the fixing, newest first).
    void presolve(bool quadratic, bool expression = false) {
        const double obj[3] = {1.0, 1.0, 1.0}, ub[3] = {10.0, 10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "paths", 3, obj, nullptr, ub, nullptr, nullptr), 0);
        const int ind[3] = {0, 1, 2};
        const double one[3] = {1.0, 1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 3, ind, one, '>', 1.0, nullptr), 0);
        if (quadratic) {
            const int qi[2] = {0, 1};
            const double qv[2] = {1.0, 1.0};
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, qi, qi, qv, '<', 4.0, nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&counter, 0);
        PresolveModel *pm = nullptr;
        ASSERT_EQ(presolve_model_load(model, nullptr, 1, &counter, &pm), 0);
        if (expression) {
            const int32_t parents[3] = {-1, 0, 0};
            const int32_t opcodes[3] = {NL_OP_PLUS, NL_OP_VARIABLE, NL_OP_VARIABLE};
            const double data[3] = {0, 0, 1};
            ASSERT_EQ(reduction_log_genconstr_groups(model->env, pm, 2, 2, 3, parents, opcodes,
                                                     data),
                      0);
        }
        ASSERT_EQ(working_model::fix_column(model->env, pm, 2, 0.5), 0);
        const int rc = presolved_model_build(model, pm, nullptr, 0);
        presolve_model_free(model->env, &pm);
        ASSERT_EQ(rc, 0);
        ASSERT_NE(model->presolve_link.presolved, nullptr);
        ASSERT_EQ(model->presolve_link.presolved->data->num_vars, 2);
    }

    // The presolved model's solution record: the status and, when given, X
    // and (for an LP) the other vectors.
    void give_presolved(int status, std::vector<double> x) {
        Model *pre = model->presolve_link.presolved;
        Env *e = pre->env;
        solution_vectors_free(pre);
        SolutionVectors *sv = solution_vectors_new(e);
        ASSERT_NE(sv, nullptr);
        sv->status = status;
        sv->obj_val = x.empty() ? 0.0 : x[0] + x[1] + 0.5;
        if (!x.empty()) {
            sv->x = static_cast<double *>(env_calloc(e, 2, sizeof(double)));
            ASSERT_NE(sv->x, nullptr);
            sv->x[0] = x[0];
            sv->x[1] = x[1];
        }
        pre->solution_vectors = sv;
        pre->status = status;
    }

    WorkCounter counter;
};

TEST_F(UncrushPathsTest, QuadraticConstraintsMapPrimalValuesAndBothKindsOfSlack) {
    ASSERT_NO_FATAL_FAILURE(presolve(true));
    ASSERT_EQ(model->presolve_link.log->primal_only, 1);
    ASSERT_NO_FATAL_FAILURE(give_presolved(KSM_OPTIMAL, {0.2, 0.3}));
    ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
    EXPECT_EQ(model->status, KSM_OPTIMAL);
    const SolutionVectors *sv = model->solution_vectors;
    ASSERT_NE(sv, nullptr);
    ASSERT_NE(sv->x, nullptr);
    EXPECT_DOUBLE_EQ(sv->x[0], 0.2);
    EXPECT_DOUBLE_EQ(sv->x[1], 0.3);
    EXPECT_DOUBLE_EQ(sv->x[2], 0.5);
    EXPECT_DOUBLE_EQ(sv->obj_val, 1.0);
    // Primal values only.
    EXPECT_EQ(sv->pi, nullptr);
    EXPECT_EQ(sv->rc, nullptr);
    // The row's slack (rhs - activity) and the quadratic constraint's.
    double slack = NAN, qslack = NAN;
    ASSERT_EQ(KSMgetdblattrelement(model, "Slack", 0, &slack), 0);
    ASSERT_EQ(KSMgetdblattrelement(model, "QCSlack", 0, &qslack), 0);
    EXPECT_NEAR(slack, 0.0, 1e-12);
    EXPECT_NEAR(qslack, 4.0 - 0.04 - 0.09, 1e-12);
}

// A column that an expression defines takes its value in the mapped-back
// point (x2 = x0 + x1), so the solution stays optimal.
TEST_F(UncrushPathsTest, QuadraticConstraintsColumnsDefinedByAnExpressionTakeItsValue) {
    ASSERT_NO_FATAL_FAILURE(presolve(true, true));
    ASSERT_NO_FATAL_FAILURE(give_presolved(KSM_OPTIMAL, {0.25, 0.5}));
    ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
    const SolutionVectors *sv = model->solution_vectors;
    ASSERT_NE(sv, nullptr);
    ASSERT_NE(sv->x, nullptr);
    EXPECT_DOUBLE_EQ(sv->x[2], 0.75);
    EXPECT_EQ(model->status, KSM_OPTIMAL);
}

TEST_F(UncrushPathsTest, QuadraticConstraintsViolatedAfterUncrushAreSuboptimal) {
    ASSERT_NO_FATAL_FAILURE(presolve(true));
    // x0^2 + x1^2 = 5 > 4: far beyond the tolerances.
    ASSERT_NO_FATAL_FAILURE(give_presolved(KSM_OPTIMAL, {1.0, 2.0}));
    std::string text;
    capture_model_log(model, &text);
    ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
    EXPECT_EQ(model->status, KSM_SUBOPTIMAL);
    EXPECT_NE(text.find("Changing status from KSM_OPTIMAL to KSM_SUBOPTIMAL"), std::string::npos)
        << text;
}

TEST_F(UncrushPathsTest, QuadraticConstraintsStatusesWithoutVectors) {
    struct Case {
        int presolved, expected;
    };
    // Unbounded may rest on dual reductions (the model has rows, so it is
    // not trivially feasible); infeasible stands since every bound is
    // finite; cutoff and numeric trouble come through as they are.
    const Case cases[] = {{KSM_UNBOUNDED, KSM_INF_OR_UNBD},
                          {KSM_INFEASIBLE, KSM_INFEASIBLE},
                          {KSM_CUTOFF, KSM_CUTOFF},
                          {KSM_NUMERIC, KSM_NUMERIC}};
    ASSERT_NO_FATAL_FAILURE(presolve(true));
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(give_presolved(c.presolved, {}));
        ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
        EXPECT_EQ(model->status, c.expected) << c.presolved;
        EXPECT_EQ(model->solution_vectors->x, nullptr) << c.presolved;
    }
}

TEST_F(UncrushPathsTest, InteriorSolutionMapsBackThroughTheLog) {
    ASSERT_NO_FATAL_FAILURE(presolve(false));
    Model *pre = model->presolve_link.presolved;
    ASSERT_EQ(solution_info_ensure(pre), 0);
    SolutionInfo *pinfo = pre->solution_info;
    // Presolved: 2 columns, 1 row ('<' as presolve holds the '>' row).
    const double primal[3] = {0.2, 0.3, 0.0};
    const double dual[3] = {0.0, 0.0, -1.0};
    pinfo->bar_primal = static_cast<double *>(env_calloc(pre->env, 3, sizeof(double)));
    pinfo->bar_dual = static_cast<double *>(env_calloc(pre->env, 3, sizeof(double)));
    ASSERT_NE(pinfo->bar_primal, nullptr);
    ASSERT_NE(pinfo->bar_dual, nullptr);
    for (int k = 0; k < 3; k++) {
        pinfo->bar_primal[k] = primal[k];
        pinfo->bar_dual[k] = dual[k];
    }
    pinfo->bar_status = KSM_OPTIMAL;
    ASSERT_EQ(uncrush_interior_solution(model), 0);
    const SolutionInfo *info = model->solution_info;
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->bar_primal, nullptr);
    ASSERT_NE(info->bar_dual, nullptr);
    EXPECT_EQ(info->bar_status, KSM_OPTIMAL);
    EXPECT_DOUBLE_EQ(info->bar_primal[0], 0.2);
    EXPECT_DOUBLE_EQ(info->bar_primal[1], 0.3);
    EXPECT_DOUBLE_EQ(info->bar_primal[2], 0.5);
    // The row's slack from the mapped-back values, as the Slack attribute
    // states it; the row's dual in the model's signs ('>' row: >= 0).
    EXPECT_NEAR(info->bar_primal[3], 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(info->bar_dual[3], 1.0);
    // The fixed column's reduced cost: its cost less the row's share.
    EXPECT_NEAR(info->bar_dual[2], 1.0 - 1.0, 1e-12);
    // Without kept vectors there is nothing to do.
    env_free_clear(pre->env, pinfo->bar_primal);
    env_free_clear(pre->env, pinfo->bar_dual);
    EXPECT_EQ(uncrush_interior_solution(model), 0);
    EXPECT_NE(model->solution_info->bar_primal, nullptr);
}

// Every allocation of the quadratic and the interior uncrush failing in
// turn: 10001 and nothing leaks (the sanitizer build checks).
class UncrushPathsAllocation : public UncrushPathsTest {
protected:
    void SetUp() override {
        heap_env = failing_heap_env(&heap, "OutputFlag");
        ASSERT_NE(heap_env, nullptr);
        env = heap_env;
    }
    void TearDown() override {
        KSMfreemodel(model);
        model = nullptr;
        KSMfreeenv(heap_env);
    }
    FailingHeap heap;
    KSMenv *heap_env = nullptr;
};

TEST_F(UncrushPathsAllocation, EveryFailedAllocationReports10001) {
    for (bool quadratic : {true, false}) {
        bool done = false;
        for (long k = 0; k < 2000 && !done; k++) {
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_NO_FATAL_FAILURE(presolve(quadratic));
            Model *pre = model->presolve_link.presolved;
            int rc = 0;
            if (quadratic) {
                ASSERT_NO_FATAL_FAILURE(give_presolved(KSM_OPTIMAL, {0.2, 0.3}));
                heap.countdown = k;
                rc = uncrush_lp_solution(model, 1, &counter);
            } else {
                ASSERT_EQ(solution_info_ensure(pre), 0);
                SolutionInfo *pinfo = pre->solution_info;
                pinfo->bar_primal = static_cast<double *>(env_calloc(pre->env, 3, sizeof(double)));
                pinfo->bar_dual = static_cast<double *>(env_calloc(pre->env, 3, sizeof(double)));
                ASSERT_NE(pinfo->bar_dual, nullptr);
                heap.countdown = k;
                rc = uncrush_interior_solution(model);
            }
            heap.countdown = -1;
            ASSERT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << k << ": " << rc;
            done = rc == 0;
        }
        EXPECT_TRUE(done) << quadratic;
    }
}

}  // namespace
