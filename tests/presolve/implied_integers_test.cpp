// Implied-integer scaling: the steps continuous columns take from their
// rows, the rewrite x = s y, and the rows divided afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "presolve/mip/implied_integers.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

constexpr double INF = 1e30;

// The factor of the REDREC_COL_AFFINE record of column j; 0 when none.
double affine_factor(const PresolveModel *pm, int32_t j) {
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
        if (r->type != REDREC_COL_AFFINE) continue;
        const RedColAffine *p = static_cast<const RedColAffine *>(r->payload);
        if (p->column == j) return p->scale;
    }
    return 0.0;
}

TEST(ImpliedIntScaling, StepsOfContinuousColumns) {
    struct Case {
        const char *what;
        Model model;
        int dual;
        std::vector<double> factors;  // per column; 0: not rescaled
    };
    const Case cases[] = {
        // 2x + 3y = 5z: x = 1.5 (-y) + 2.5 z, a multiple of 0.5.
        {"2x + 3y - 5z = 0",
         {{0, 0, 0}, {10, 10, 10}, {0, 0, 0}, "CII", "=", {0}, {{0, 0, 2}, {0, 1, 3}, {0, 2, -5}}},
         0,
         {0.5, 0, 0}},
        {"x + 2y = 3 gives the step 1",
         {{0, 0}, {10, 10}, {0, 0}, "CI", "=", {3}, {{0, 0, 1}, {0, 1, 2}}},
         0,
         {0, 0}},
        // x + y = 1 and x - y + z = 0 with x, y continuous: never one
        // unresolved column per row.
        {"two continuous columns in each equality",
         {{0, 0, 0}, {10, 10, 10}, {0, 0, 0}, "CCI", "==", {1, 0},
          {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, -1}, {1, 2, 1}}},
         0,
         {0, 0, 0}},
        // x = 25000 z: the step 25000 comes down to 250.
        {"a large step is divided by tenths",
         {{0, 0}, {1e6, 10}, {0, 0}, "CI", "=", {0}, {{0, 0, 1}, {0, 1, -25000}}},
         0,
         {250, 0}},
        // A chain: x = 0.5 z, then w = 3x (step 1.5) through the second row.
        {"a resolved column resolves the next",
         {{0, 0, 0}, {10, 10, 10}, {0, 0, 0}, "CIC", "==", {0, 0},
          {{0, 0, 2}, {0, 1, -1}, {1, 2, 1}, {1, 0, -3}}},
         0,
         {0.5, 0, 1.5}},
        // Without dual reductions an inequality row makes no step.
        {"an inequality row without dual reductions",
         {{0, 0}, {10, 10}, {1, 0}, "CI", "<", {0}, {{0, 0, 2}, {0, 1, -1}}},
         0,
         {0, 0}},
        // With them x (cost 1, pushed down onto 0.5 z) takes the row's step.
        {"an inequality row with dual reductions",
         {{0, 0}, {10, 10}, {1, 0}, "CI", "<", {0}, {{0, 0, -2}, {0, 1, 1}}},
         1,
         {0.5, 0}},
        {"a quadratic column takes no step",
         {{0, 0, 0}, {10, 10, 10}, {0, 0, 0}, "CII", "=", {0}, {{0, 0, 2}, {0, 1, 3}, {0, 2, -5}}},
         0,
         {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        env.get()->pv.DualReductions = c.dual;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        if (std::string(c.what) == "a quadratic column takes no step") pm->col_flags[0] = COLFLAG_QOBJ;
        ASSERT_EQ(presolve_implied_int_scaling(pm, env.get()), 0);
        for (size_t j = 0; j < c.factors.size(); j++)
            EXPECT_NEAR(affine_factor(pm, int32_t(j)), c.factors[j], 1e-12) << "column " << j;
        presolve_model_free(env.get(), &pm);
    }
}

// The rewrite: coefficients, cost and finite bounds follow x = s y, and a
// row whose columns all have steps is divided by its common divisor.
TEST(ImpliedIntScaling, ColumnAndRowRewrite) {
    presolve_test::BudgetEnv env;
    const Model m{{-INF, 0, 0}, {8, 10, 10}, {3, 0, 0}, "CII", "=", {0},
                  {{0, 0, 2}, {0, 1, 3}, {0, 2, -5}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_implied_int_scaling(pm, env.get()), 0);
    // x = 0.5 y': the row 2x + 3y - 5z = 0 reads y' + 3y - 5z = 0.
    EXPECT_DOUBLE_EQ(small_mip::coef(pm, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(small_mip::coef(pm, 0, 1), 3.0);
    EXPECT_DOUBLE_EQ(small_mip::coef(pm, 0, 2), -5.0);
    EXPECT_DOUBLE_EQ(pm->col_obj[0], 1.5);
    EXPECT_DOUBLE_EQ(pm->col_ub[0], 16.0);
    EXPECT_LE(pm->col_lb[0], -INF);
    presolve_model_free(env.get(), &pm);

    // 4x + 6y = 10 (x, y integer) is divided by 2.
    const Model ints{{0, 0}, {10, 10}, {0, 0}, "II", "=", {10}, {{0, 0, 4}, {0, 1, 6}}};
    pm = small_mip::build(env.get(), ints);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_implied_int_scaling(pm, env.get()), 0);
    EXPECT_DOUBLE_EQ(small_mip::coef(pm, 0, 0), 2.0);
    EXPECT_DOUBLE_EQ(small_mip::coef(pm, 0, 1), 3.0);
    EXPECT_DOUBLE_EQ(pm->row_rhs[0], 5.0);
    EXPECT_EQ(pm->reductions.records, nullptr);
    presolve_model_free(env.get(), &pm);
}

TEST(ImpliedIntScaling, AllocationFailures) {
    const Model m{{0, 0, 0}, {10, 10, 10}, {1, 0, 0}, "CIC", "=<", {0, 4},
                  {{0, 0, 2}, {0, 1, -1}, {1, 2, 1}, {1, 0, -3}}};
    for (int dual : {0, 1})
        small_mip::allocation_sweep(m, [dual](Env *env, PresolveModel *pm) {
            env->pv.DualReductions = dual;
            return presolve_implied_int_scaling(pm, env);
        });
}

}  // namespace
