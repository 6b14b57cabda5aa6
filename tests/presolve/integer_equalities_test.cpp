// Integer equality rows: fixed entries moved into the right-hand side, a
// lone continuous column rewritten as a multiple of its step, all-integer
// rows divided by their gcd and rows with no integer solution.
#include <gtest/gtest.h>

#include <vector>

#include "presolve/integer_equalities.h"
#include "presolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

// The factor of the REDREC_COL_AFFINE record of column j; 0 when none.
double affine_factor(const PresolveModel *pm, int32_t j) {
    for (const ReductionRecord *r = pm->records; r != nullptr; r = r->next) {
        if (r->type != REDREC_COL_AFFINE) continue;
        const RedColAffine *p = static_cast<const RedColAffine *>(r->payload);
        if (p->column == j) return p->scale;
    }
    return 0.0;
}

TEST(IntegerEqualities, RowsAndColumnsAfterThePass) {
    struct Case {
        const char *what;
        Model model;
        int status;
        std::vector<double> coefs;  // row 0, per column
        double rhs;
        std::vector<double> factors;  // per column; 0: not rewritten
        std::vector<double> lb, ub;   // per column after the pass
    };
    const Case cases[] = {
        {"2x + 4y = 7 has no integer solution",
         {{0, 0}, {10, 10}, {0, 0}, "II", "=", {7}, {{0, 0, 2}, {0, 1, 4}}},
         3, {2, 4}, 7, {0, 0}, {0, 0}, {10, 10}},
        {"2x + 4y = 6 is divided by 2",
         {{0, 0}, {10, 10}, {0, 0}, "II", "=", {6}, {{0, 0, 2}, {0, 1, 4}}},
         0, {1, 2}, 3, {0, 0}, {0, 0}, {10, 10}},
        {"-6x + 9y = 3 is divided by 3, signs kept",
         {{0, 0}, {10, 10}, {0, 0}, "II", "=", {3}, {{0, 0, -6}, {0, 1, 9}}},
         0, {-2, 3}, 1, {0, 0}, {0, 0}, {10, 10}},
        // x in [0, 10] continuous: 0.5x = 3 - y, so x = 2x' with x' in [0, 5].
        {"0.5x + y = 3 makes x twice an integer",
         {{0, 0}, {10, 10}, {1, 0}, "CI", "=", {3}, {{0, 0, 0.5}, {0, 1, 1}}},
         0, {1, 1}, 3, {2, 0}, {0, 0}, {5, 10}},
        // 3x + 6y = 4: 3x = 4 - 6y is even, x = (2/3) x' with x' in [0, 4].
        {"3x + 6y = 4 gives the step 2/3",
         {{0, 0}, {3, 10}, {0, 0}, "CI", "=", {4}, {{0, 0, 3}, {0, 1, 6}}},
         0, {2, 6}, 4, {2.0 / 3.0, 0}, {0, 0}, {4, 10}},
        {"a continuous coefficient of 200 is left",
         {{0, 0}, {10, 10}, {0, 0}, "CI", "=", {3}, {{0, 0, 200}, {0, 1, 1}}},
         0, {200, 1}, 3, {0, 0}, {0, 0}, {10, 10}},
        {"a continuous coefficient of 0.005 is left",
         {{0, 0}, {10, 10}, {0, 0}, "CI", "=", {3}, {{0, 0, 0.005}, {0, 1, 1}}},
         0, {0.005, 1}, 3, {0, 0}, {0, 0}, {10, 10}},
        // z fixed at 2 before the second continuous column; w fixed after it
        // stays in the row.
        {"two continuous columns: only the fixed entries before the second go",
         {{0, 0, 2, 0, 1}, {10, 10, 2, 10, 1}, {0, 0, 0, 0, 0}, "CIICI", "=", {9},
          {{0, 0, 1}, {0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {0, 4, 4}}},
         0, {1, 2, 0, 1, 4}, 3, {0, 0, 0, 0, 0}, {0, 0, 2, 0, 1}, {10, 10, 2, 10, 1}},
        {"all fixed but one integer column: the row is left with one entry",
         {{0, 3}, {10, 3}, {0, 0}, "II", "=", {10}, {{0, 0, 2}, {0, 1, 2}}},
         0, {2, 0}, 4, {0, 0}, {0, 3}, {10, 3}},
        {"fixed entries leave 2x + 4y = 7 - 1: divided",
         {{0, 0, 1}, {10, 10, 1}, {0, 0, 0}, "III", "=", {7},
          {{0, 0, 2}, {0, 1, 4}, {0, 2, 1}}},
         0, {1, 2, 0}, 3, {0, 0, 0}, {0, 0, 1}, {10, 10, 1}},
        {"a '<' row is left",
         {{0, 0}, {10, 10}, {0, 0}, "II", "<", {7}, {{0, 0, 2}, {0, 1, 4}}},
         0, {2, 4}, 7, {0, 0}, {0, 0}, {10, 10}},
        {"coefficients beyond 2^53 are not trusted",
         {{0, 0}, {10, 10}, {0, 0}, "II", "=", {7}, {{0, 0, 2e16}, {0, 1, 4e16}}},
         0, {2e16, 4e16}, 7, {0, 0}, {0, 0}, {10, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_integer_equalities(pm, env.get()), c.status);
        if (c.status == 3) {
            EXPECT_EQ(pm->infeas_row, 0);
        }
        for (size_t j = 0; j < c.coefs.size(); j++) {
            EXPECT_NEAR(small_mip::coef(pm, 0, int32_t(j)), c.coefs[j], 1e-12) << "column " << j;
            EXPECT_NEAR(affine_factor(pm, int32_t(j)), c.factors[j], 1e-12) << "column " << j;
            EXPECT_DOUBLE_EQ(pm->col_lb[j], c.lb[j]) << "column " << j;
            EXPECT_DOUBLE_EQ(pm->col_ub[j], c.ub[j]) << "column " << j;
        }
        EXPECT_NEAR(pm->row_rhs[0], c.rhs, 1e-12);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// The rewritten column: cost follows x = 2x', its type becomes integer
// with implied integers on, and the row's activity data match a fresh
// computation.
TEST(IntegerEqualities, ImpliedIntegerColumn) {
    for (int implied : {0, 1}) {
        SCOPED_TRACE(implied);
        presolve_test::BudgetEnv env;
        env.get()->pv.KEST_PAR_IMPLIEDINT = implied;
        const Model m{{0, 0}, {10, 10}, {3, 0}, "CI", "=<", {3, 4},
                      {{0, 0, 0.5}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}};
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_integer_equalities(pm, env.get()), 0);
        EXPECT_DOUBLE_EQ(pm->col_obj[0], 6.0);
        EXPECT_EQ(pm->col_type[0], implied ? 'I' : 'C');
        EXPECT_DOUBLE_EQ(small_mip::coef(pm, 1, 0), 2.0);
        const double min_gap = pm->row_min_gap[1], max_gap = pm->row_max_gap[1];
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        EXPECT_NEAR(pm->row_min_gap[1], min_gap, 1e-12);
        EXPECT_NEAR(pm->row_max_gap[1], max_gap, 1e-12);
        presolve_model_free(env.get(), &pm);
    }
}

// A continuous column whose bounds round to an empty range in its step:
// 4x + 4y = 2 (x in [0.1, 0.4]) needs x in 0.5 + Z.
TEST(IntegerEqualities, EmptyStepRangeIsInfeasible) {
    presolve_test::BudgetEnv env;
    const Model m{{0.1, 0}, {0.4, 10}, {0, 0}, "CI", "=", {2}, {{0, 0, 4}, {0, 1, 4}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(presolve_integer_equalities(pm, env.get()), 3);
    EXPECT_EQ(pm->infeas_col, 0);
    presolve_model_free(env.get(), &pm);
}

TEST(IntegerEqualities, AllocationFailures) {
    const Model m{{0, 0, 1, 0}, {10, 10, 1, 10}, {1, 0, 0, 0}, "CIII", "==", {3, 6},
                  {{0, 0, 0.5}, {0, 1, 1}, {1, 1, 2}, {1, 2, 2}, {1, 3, 4}}};
    small_mip::allocation_sweep(
        m, [](Env *env, PresolveModel *pm) { return presolve_integer_equalities(pm, env); });
}

}  // namespace
