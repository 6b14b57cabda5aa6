// Solutions of the dual model turned into solutions of the primal model:
// the status rules, the exchanged objective values, the primal values from
// the duals of the bound rows and the slack of an equality row.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/postsolve/dual_form_solution.h"
#include "runtime/alloc.h"
#include "test_env.h"

namespace {

// Primal: two columns, x0 in [2, 5], x1 free; row 0 '=', row 1 '<'.
class DualFormSolutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_quiet_env(&env);
        double obj[2] = {1.0, 2.0};
        double lb[2] = {2.0, -1e100};
        double ub[2] = {5.0, 1e100};
        ASSERT_EQ(KSMnewmodel(env, &primal, "primal", 2, obj, lb, ub, nullptr, nullptr), 0);
        int ind[2] = {0, 1};
        double v[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(primal, 2, ind, v, '=', 3.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(primal, 2, ind, v, '<', 9.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(primal), 0);
        // The dual model: n + m + 1 variables (one bounded column) for the
        // first routine, rows = primal columns.
        double dobj[5] = {0, 0, 0, 0, 0};
        ASSERT_EQ(KSMnewmodel(env, &dual, "dual", 5, dobj, nullptr, nullptr, nullptr, nullptr), 0);
        int di[1] = {0};
        double dv[1] = {1.0};
        ASSERT_EQ(KSMaddconstr(dual, 1, di, dv, '=', 0.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(dual, 1, di, dv, '=', 0.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(dual), 0);
    }
    void TearDown() override {
        KSMfreemodel(primal);
        KSMfreemodel(dual);
        KSMfreeenv(env);
    }

    // Gives the dual model a solution record with the given status and
    // vectors (x of 5, slack and pi of 2 rows, rc of 5).
    void give_dual(int status, bool vectors) {
        Env *e = dual->env;
        SolutionVectors *sv = solution_vectors_new(e);
        ASSERT_NE(sv, nullptr);
        sv->status = status;
        sv->obj_val = 7.0;
        sv->dual_obj_val = 6.5;
        sv->bar_iter_count = 11;
        if (vectors) {
            sv->x = static_cast<double *>(env_calloc(e, 5, sizeof(double)));
            sv->rc = static_cast<double *>(env_calloc(e, 5, sizeof(double)));
            sv->slack = static_cast<double *>(env_calloc(e, 2, sizeof(double)));
            sv->pi = static_cast<double *>(env_calloc(e, 2, sizeof(double)));
            for (int k = 0; k < 5; k++) sv->x[k] = 10.0 + k, sv->rc[k] = 20.0 + k;
            sv->slack[0] = 30.0, sv->slack[1] = 31.0;
            sv->pi[0] = 0.5, sv->pi[1] = 0.25;
        }
        solution_vectors_free(dual);
        dual->solution_vectors = sv;
    }

    KSMenv *env = nullptr;
    KSMmodel *primal = nullptr;
    KSMmodel *dual = nullptr;
};

TEST_F(DualFormSolutionTest, StatusOfTheDualGivesTheStatusOfThePrimal) {
    struct Case {
        int dual_status, primal_status;
    };
    const Case cases[] = {{3, 4}, {5, 3}, {2, 2}, {9, 9}};
    for (const Case &c : cases) {
        for (int barrier : {0, 1}) {
            give_dual(c.dual_status, false);
            const int rc = barrier ? predual_barrier_solution_to_primal(dual, primal)
                                   : predual_solution_to_primal(dual, primal);
            ASSERT_EQ(rc, 0);
            ASSERT_NE(primal->solution_vectors, nullptr);
            EXPECT_EQ(primal->solution_vectors->status, c.primal_status) << c.dual_status;
            EXPECT_EQ(primal->status, c.primal_status);
            // The objective values change places; no vectors without X.
            EXPECT_EQ(primal->solution_vectors->obj_val, 6.5);
            EXPECT_EQ(primal->solution_vectors->dual_obj_val, 7.0);
            EXPECT_EQ(primal->solution_vectors->bar_iter_count, 11);
            EXPECT_EQ(primal->solution_vectors->x, nullptr);
        }
    }
}

// The dual's vectors as a solved dual model holds them: a column's value
// is its finite lower bound (0 without one) less the dual of its row, a
// row's dual the dual variable's value negated, its slack that variable's
// reduced cost, and the variable of a finite upper bound takes its share
// off the column's reduced cost.  (The signs are checked against real dual
// models in dual_form_netlib_test.cpp.)
TEST_F(DualFormSolutionTest, PrimalValuesComeFromTheDualsOfTheBoundRows) {
    give_dual(2, true);
    ASSERT_EQ(predual_solution_to_primal(dual, primal), 0);
    const SolutionVectors *sv = primal->solution_vectors;
    ASSERT_NE(sv->x, nullptr);
    // Variables: 2 copies of the columns, then rows 0 and 1, then the bound
    // variable of x0.
    EXPECT_DOUBLE_EQ(sv->x[0], 2.0 - 0.5);
    EXPECT_DOUBLE_EQ(sv->x[1], -0.25);
    EXPECT_DOUBLE_EQ(sv->rc[0], 30.0 - 14.0);
    EXPECT_DOUBLE_EQ(sv->rc[1], 31.0);
    EXPECT_DOUBLE_EQ(sv->pi[0], -12.0);
    EXPECT_DOUBLE_EQ(sv->pi[1], -13.0);
    // The equality row has slack 0 whatever the dual's reduced cost.
    EXPECT_EQ(sv->slack[0], 0.0);
    EXPECT_DOUBLE_EQ(sv->slack[1], 23.0);
    // The dual's vectors stay as they were.
    const SolutionVectors *dv = dual->solution_vectors;
    EXPECT_EQ(dv->pi[0], 0.5);
    EXPECT_EQ(dv->x[2], 12.0);

    give_dual(2, true);
    ASSERT_EQ(predual_barrier_solution_to_primal(dual, primal), 0);
    sv = primal->solution_vectors;
    // Variables: rows 0 and 1, then the bound variable of x0; without
    // cones nothing after it is read.
    EXPECT_DOUBLE_EQ(sv->x[0], 2.0 - 0.5);
    EXPECT_DOUBLE_EQ(sv->x[1], -0.25);
    EXPECT_DOUBLE_EQ(sv->rc[0], 30.0 - 12.0);
    EXPECT_DOUBLE_EQ(sv->rc[1], 31.0);
    EXPECT_DOUBLE_EQ(sv->pi[0], -10.0);
    EXPECT_DOUBLE_EQ(sv->pi[1], -11.0);
    EXPECT_DOUBLE_EQ(sv->slack[0], 20.0);
    EXPECT_DOUBLE_EQ(sv->slack[1], 21.0);
}

}  // namespace
