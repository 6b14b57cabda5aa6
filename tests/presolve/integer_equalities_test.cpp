// Integer equality rows: fixed entries moved into the right-hand side, a
// lone continuous column rewritten as a multiple of its step, all-integer
// rows divided by their gcd and rows with no integer solution.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "presolve/kernel/presolve_worklist.h"
#include "presolve/mip/integer_equalities.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

// The factor of the REDREC_COL_AFFINE record of column j; 0 when none.
double affine_factor(const PresolveModel *pm, int32_t j) {
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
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
        // x + 2y = 3 makes x odd: x = 2x' + 1 with x' in [0, 4], and the
        // row reads 2x' + 2y = 2.
        {"2x + 4y = 6 is divided by 2 and x made odd",
         {{0, 0}, {10, 10}, {0, 0}, "II", "=", {6}, {{0, 0, 2}, {0, 1, 4}}},
         0, {2, 2}, 2, {2, 0}, {0, 0}, {4, 10}},
        // -2x + 3y = 1 makes x == 1 (mod 3): x = 3x' + 1, x' in [0, 3].
        {"-6x + 9y = 3 is divided by 3, signs kept, x rewritten mod 3",
         {{0, 0}, {10, 10}, {0, 0}, "II", "=", {3}, {{0, 0, -6}, {0, 1, 9}}},
         0, {-6, 3}, 3, {3, 0}, {0, 0}, {3, 10}},
        // Equal magnitudes give one class of two columns: nothing to
        // substitute, and no smallest coefficient of its own.
        {"x + y = 3 over integers is left",
         {{0, 0}, {10, 10}, {0, 0}, "II", "=", {3}, {{0, 0, 1}, {0, 1, 1}}},
         0, {1, 1}, 3, {0, 0}, {0, 0}, {10, 10}},
        // Six distinct magnitudes leave the class record; the smallest
        // coefficient 1 against the others' divisor 2 makes x0 odd.
        {"six magnitudes: the smallest coefficient's congruence",
         {{0, 0, 0, 0, 0, 0}, {3, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, "IIIIII", "=", {15},
          {{0, 0, 1}, {0, 1, 2}, {0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}}},
         0, {2, 2, 4, 6, 8, 10}, 14, {2, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
         {1, 1, 1, 1, 1, 1}},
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
        {"fixed entries leave 2x + 4y = 7 - 1: divided, x made odd",
         {{0, 0, 1}, {10, 10, 1}, {0, 0, 0}, "III", "=", {7},
          {{0, 0, 2}, {0, 1, 4}, {0, 2, 1}}},
         0, {2, 2, 0}, 2, {2, 0, 0}, {0, 0, 1}, {4, 10, 1}},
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
        env.get()->pv.KEST_PAR_IMPLIEDINT = 1;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_integer_equalities(pm, env.get()), c.status);
        if (c.status == 3) {
            EXPECT_EQ(pm->infeas.row, 0);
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
    env.get()->pv.KEST_PAR_IMPLIEDINT = 1;
    const Model m{{0.1, 0}, {0.4, 10}, {0, 0}, "CI", "=", {2}, {{0, 0, 4}, {0, 1, 4}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(presolve_integer_equalities(pm, env.get()), 3);
    EXPECT_EQ(pm->infeas.col, 0);
    presolve_model_free(env.get(), &pm);
}

// The integer points of the box [lb, ub] (finite, small) in turn.
void for_each_point(const std::vector<double> &lb, const std::vector<double> &ub,
                    const std::function<void(const std::vector<double> &)> &visit) {
    std::vector<double> x(lb);
    const size_t n = x.size();
    for (;;) {
        visit(x);
        size_t k = 0;
        while (k < n && x[k] + 1.0 > ub[k]) {
            x[k] = lb[k];
            k++;
        }
        if (k == n) return;
        x[k] += 1.0;
    }
}

double row_value(const std::vector<double> &coefs, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < x.size(); j++) v += coefs[j] * x[j];
    return v;
}

// One all-integer equality row through the pass: the integer solutions of
// the row in the original box are exactly the images x = offset + scale y
// of the integer solutions y of the rewritten row in the new box (a
// removed column counts with its fixed value), and the pass proves the
// row infeasible only when it has no solution.
TEST(IntegerEqualities, TheRowKeepsExactlyItsIntegerSolutions) {
    struct Case {
        const char *what;
        std::vector<double> coefs, lb, ub;
        double rhs;
    };
    const Case cases[] = {
        {"2x + 3y + 5z = 20: three single classes tightened", {2, 3, 5}, {0, 0, 0},
         {10, 10, 10}, 20},
        {"2x + 3y + 7z = 1 on binaries has no solution", {2, 3, 7}, {0, 0, 0}, {1, 1, 1}, 1},
        {"3x + 5y = 7: x == 4 (mod 5)", {3, 5}, {0, 0}, {10, 10}, 7},
        {"3x + 5y = 7 with x from 10: the residue shifted", {3, 5}, {10, 0}, {30, 10}, 37},
        {"2x + 4y = 6 divided, x odd", {2, 4}, {0, 0}, {10, 10}, 6},
        {"4x - 6y + 9z = 7 over negative bounds", {4, -6, 9}, {-6, -6, -6}, {6, 6, 6}, 7},
        {"-7x + 2y = 1", {-7, 2}, {-3, -10}, {3, 10}, 1},
        {"-2x + 3y = 4: a negative single class mod 3", {-2, 3}, {-5, -5}, {5, 5}, 4},
        {"5x - 4y - 6z = 3: a negative class", {5, -4, -6}, {0, -6, -6}, {6, 6, 6}, 3},
        {"6x + 10y + 15z = 31: pairwise common divisors", {6, 10, 15}, {0, 0, 0}, {5, 5, 5},
         31},
        {"5x + 5y + 3z = 13: the single class of z", {5, 5, 3}, {0, 0, 0}, {4, 4, 4}, 13},
        {"3x + 3y + 2z + 2w = 7: no single class", {3, 3, 2, 2}, {0, 0, 0, 0}, {3, 3, 3, 3}, 7},
        {"2x + 3y + 5z + 7w = 30: four classes", {2, 3, 5, 7}, {0, 0, 0, 0}, {4, 4, 4, 4}, 30},
        {"2x + 3y + 5z + 7w = 1 on binaries has no solution", {2, 3, 5, 7}, {0, 0, 0, 0},
         {1, 1, 1, 1}, 1},
        {"x + 2y + 4z + 6u + 8v + 10w = 15: six magnitudes", {1, 2, 4, 6, 8, 10},
         {0, 0, 0, 0, 0, 0}, {3, 1, 1, 1, 1, 1}, 15},
        {"x + 2y + 4z + 6u + 8v + 10w = 16: the smallest made even", {1, 2, 4, 6, 8, 10},
         {0, 0, 0, 0, 0, 0}, {4, 1, 1, 1, 1, 1}, 16},
        {"2x + 4y + 3z = 9 with z fixed at 1", {2, 4, 3}, {0, 0, 1}, {10, 10, 1}, 9},
        {"6x + 9y = 12 with a narrow box: x fixed by its residue", {6, 9}, {0, 0}, {2, 4}, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = c.coefs.size();
        Model m{c.lb, c.ub, std::vector<double>(n, 0.0), std::string(n, 'I'), "=", {c.rhs}, {}};
        for (size_t j = 0; j < n; j++) m.entries.push_back({0, int32_t(j), c.coefs[j]});
        presolve_test::BudgetEnv env;
        env.get()->pv.KEST_PAR_IMPLIEDINT = 1;
        env.get()->pv.FeasibilityTol = 1e-6;
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        const int rc = presolve_integer_equalities(pm, env.get());
        ASSERT_TRUE(rc == 0 || rc == 3) << rc;
        std::vector<double> offset(n, 0.0), scale(n, 1.0), coefs(n), lb(n), ub(n);
        for (size_t j = 0; j < n; j++) {
            const double f = affine_factor(pm, int32_t(j));
            if (f != 0.0) {
                scale[j] = f;
                for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
                    if (r->type == REDREC_COL_AFFINE &&
                        static_cast<const RedColAffine *>(r->payload)->column == int32_t(j))
                        offset[j] = static_cast<const RedColAffine *>(r->payload)->offset;
            }
            coefs[j] = small_mip::coef(pm, 0, int32_t(j));
            lb[j] = pm->col_lb[j];
            ub[j] = pm->col_ub[j];
            ASSERT_TRUE(std::isfinite(lb[j]) && std::isfinite(ub[j]));
        }
        const double rhs = pm->row_rhs[0];
        int32_t solutions = 0;
        for_each_point(c.lb, c.ub, [&](const std::vector<double> &x) {
            if (row_value(c.coefs, x) != c.rhs) return;
            solutions++;
            if (rc == 3) return;
            std::vector<double> y(n);
            for (size_t j = 0; j < n; j++) {
                y[j] = (x[j] - offset[j]) / scale[j];
                EXPECT_EQ(y[j], std::floor(y[j])) << "column " << j;
                EXPECT_GE(y[j], lb[j]) << "column " << j;
                EXPECT_LE(y[j], ub[j]) << "column " << j;
            }
            EXPECT_EQ(row_value(coefs, y), rhs);
        });
        if (rc == 3) {
            EXPECT_EQ(solutions, 0) << "a row with solutions was found infeasible";
        } else {
            bool crossed = false;
            for (size_t j = 0; j < n; j++) crossed |= lb[j] > ub[j];
            if (!crossed)
                for_each_point(lb, ub, [&](const std::vector<double> &y) {
                    if (row_value(coefs, y) != rhs) return;
                    std::vector<double> x(n);
                    for (size_t j = 0; j < n; j++) {
                        x[j] = offset[j] + scale[j] * y[j];
                        EXPECT_GE(x[j], c.lb[j]) << "column " << j;
                        EXPECT_LE(x[j], c.ub[j]) << "column " << j;
                    }
                    EXPECT_EQ(row_value(c.coefs, x), c.rhs) << "a point the row did not have";
                });
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// With implied integers off a rewritten column stays continuous.  Rows
// 0.5x + y = 3 and 3x + z + w = 7 ask for steps 2 and 1/3 of x: the pass,
// run round after round, must come to rest instead of scaling x back and
// forth (a record each time), and x stays a multiple of 2 in the rows.
TEST(IntegerEqualities, ContinuousColumnIsNotRescaledRoundAfterRound) {
    presolve_test::BudgetEnv env;
    env.get()->pv.KEST_PAR_IMPLIEDINT = 0;
    env.get()->pv.FeasibilityTol = 1e-6;
    const Model m{{0, 0, 0, 0}, {10, 10, 10, 10}, {-1, 0, 0, 0}, "CIII", "==", {3, 7},
                  {{0, 0, 0.5}, {0, 1, 1}, {1, 0, 3}, {1, 2, 1}, {1, 3, 1}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    auto records = [&] {
        int32_t n = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n++;
        return n;
    };
    ASSERT_EQ(presolve_integer_equalities(pm, env.get()), 0);
    const int32_t after_first = records();
    for (int round = 0; round < 20; round++) {
        presolve_mark_row(pm->worklist, 0);
        presolve_mark_row(pm->worklist, 1);
        ASSERT_EQ(presolve_integer_equalities(pm, env.get()), 0);
    }
    EXPECT_EQ(records(), after_first);
    EXPECT_EQ(pm->col_type[0], 'C');
    EXPECT_DOUBLE_EQ(affine_factor(pm, 0), 2.0);
    EXPECT_DOUBLE_EQ(small_mip::coef(pm, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(small_mip::coef(pm, 1, 0), 6.0);
    small_mip::expect_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

// 0.5x + y = 1.0075 misses the multiple 1 of the gcd by 0.0075, less than
// a FeasibilityTol of 0.01: x = 2, y = 0 is feasible within tolerance, so
// neither the division nor the class step may call the row infeasible.
TEST(IntegerEqualities, MissWithinFeasibilityToleranceIsNoInfeasibility) {
    presolve_test::BudgetEnv env;
    env.get()->pv.KEST_PAR_IMPLIEDINT = 1;
    env.get()->pv.FeasibilityTol = 0.01;
    const Model m{{0, 0}, {10, 10}, {0, 0}, "II", "=", {1.0075}, {{0, 0, 0.5}, {0, 1, 1}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(presolve_integer_equalities(pm, env.get()), 0);
    small_mip::expect_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST(IntegerEqualities, AllocationFailures) {
    const Model m{{0, 0, 1, 0}, {10, 10, 1, 10}, {1, 0, 0, 0}, "CIII", "==", {3, 6},
                  {{0, 0, 0.5}, {0, 1, 1}, {1, 1, 2}, {1, 2, 2}, {1, 3, 4}}};
    small_mip::allocation_sweep(
        m, [](Env *env, PresolveModel *pm) { return presolve_integer_equalities(pm, env); });
    // The class step's and the smallest coefficient's substitutions.
    for (const Model &sub : {
             Model{{0, 0}, {10, 10}, {0, 0}, "II", "=", {7}, {{0, 0, 3}, {0, 1, 5}}},
             Model{{0, 0, 0, 0, 0, 0}, {3, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, "IIIIII", "=",
                   {15}, {{0, 0, 1}, {0, 1, 2}, {0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}}}})
        small_mip::allocation_sweep(sub, [](Env *env, PresolveModel *pm) {
            env->pv.KEST_PAR_IMPLIEDINT = 1;
            return presolve_integer_equalities(pm, env);
        });
}

}  // namespace
