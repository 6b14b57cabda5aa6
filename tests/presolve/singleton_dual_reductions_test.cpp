// Dual reductions on singleton columns: which singletons the stuffing of a
// row fixes and where, which ones the congruence pass rewrites and to
// which residue, and, on small integer models, that the optimum over the
// integer points stays what it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "presolve/mip/singleton_dual_reductions.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

// The smallest objective over the integer points of the live columns'
// boxes that satisfy every live row; removed columns count through the
// right-hand sides and the objective constant.  NaN when there is none.
double enumerated_optimum(const PresolveModel *pm) {
    std::vector<int32_t> live;
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (pm->col_len[j] >= 0) live.push_back(j);
    std::vector<double> x(size_t(pm->num_cols), 0.0);
    for (const int32_t j : live) x[size_t(j)] = pm->col_lb[j];
    double best = NAN;
    for (;;) {
        bool ok = true;
        for (int32_t r = 0; r < pm->num_rows && ok; r++) {
            if (pm->row_len[r] < 0) continue;
            double a = 0.0;
            for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
                if (e->column >= 0) a += e->value * x[size_t(e->column)];
            ok = pm->row_sense[r] == '=' ? std::fabs(a - pm->row_rhs[r]) <= 1e-9
                                         : a <= pm->row_rhs[r] + 1e-9;
        }
        if (ok) {
            double f = pm->obj_constant;
            for (const int32_t j : live) f += pm->col_obj[j] * x[size_t(j)];
            if (std::isnan(best) || f < best) best = f;
        }
        size_t k = 0;
        while (k < live.size() && x[size_t(live[k])] + 1.0 > pm->col_ub[live[k]]) {
            x[size_t(live[k])] = pm->col_lb[live[k]];
            k++;
        }
        if (k == live.size()) return best;
        x[size_t(live[k])] += 1.0;
    }
}

const RedColAffine *affine_of(const PresolveModel *pm, int32_t col) {
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == REDREC_COL_AFFINE) {
            const auto *a = static_cast<const RedColAffine *>(r->payload);
            if (a->column == col) return a;
        }
    return nullptr;
}

presolve_test::BudgetEnv *dual_env(presolve_test::BudgetEnv *env, int dual) {
    env->get()->pv.DualReductions = dual;
    env->get()->pv.FeasibilityTol = 1e-6;
    env->get()->pv.NumericFocus = 0;
    return env;
}

// Columns 0 and 1 compete for row 0's slack; column 2 (y) also sits in
// row 1.  fixed: per column, NaN when it stays, else its fixed value.
TEST(StuffSingletonCols, WhichSingletonsAreFixed) {
    struct Case {
        const char *what;
        Model model;
        int dual;
        std::vector<double> fixed;
    };
    const double K = NAN;
    const Case cases[] = {
        // Slack 5, singletons take 20: x2 (1 per unit) gives way to x1 (3).
        {"x1 + x2 + y <= 5: the less profitable x2 goes to 0",
         {{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "CCC", "<<", {5, 8},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, 0, K}},
        {"no dual reductions: nothing", {{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "CCC", "<<",
                                         {5, 8}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
         0, {K, K, K}},
        {"a row of singletons only is left",
         {{0, 0}, {10, 10}, {-3, -1}, "CC", "<", {5}, {{0, 0, 1}, {0, 1, 1}}},
         1, {K, K}},
        // x1 alone cannot fill a slack of 15: nothing moves.
        {"x1 + x2 + y <= 15: x1 alone cannot fill the slack",
         {{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "CCC", "<<", {15, 8},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, K, K}},
        // A negative coefficient: x2 gives way at its upper bound.
        {"x1 - x2 + y <= 5 with x2 in [-10, 0]: x2 goes to 0",
         {{0, -10, 0}, {10, 0, 10}, {-3, 1, 0}, "CCC", "<<", {5, 8},
          {{0, 0, 1}, {0, 1, -1}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, 0, K}},
        // As an equality read the other way round (x1 + x2 = y + 5 with y
        // in [0, 2]) x2 gives way; the same row as '<' (x1 + x2 >= y + 5)
        // wants both singletons large and keeps them.
        {"-x1 - x2 + y = -5: the negated orientation fixes x2",
         {{0, 0, 0}, {10, 10, 2}, {-3, -1, 0}, "CCC", "=<", {-5, 8},
          {{0, 0, -1}, {0, 1, -1}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, 0, K}},
        {"-x1 - x2 + y <= -5: no orientation fits",
         {{0, 0, 0}, {10, 10, 2}, {-3, -1, 0}, "CCC", "<<", {-5, 8},
          {{0, 0, -1}, {0, 1, -1}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, K, K}},
        {"integer singletons with unit coefficients in an integral row",
         {{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "III", "<<", {5, 8},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 2}, {1, 2, 1}}},
         1, {K, 0, K}},
        {"integer singletons and a fractional right-hand side",
         {{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "III", "<<", {5.5, 8},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 2}, {1, 2, 1}}},
         1, {K, K, K}},
        {"integer singletons beside a continuous column",
         {{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "IIC", "<<", {5, 8},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, K, K}},
        {"a continuous and an integer singleton", {{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "CIC",
                                                   "<<", {5, 8},
                                                   {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, K, K}},
        // An integer singleton with coefficient 2 is one of the others.
        {"an integer singleton with coefficient 2 is not counted",
         {{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "IIC", "<<", {5, 8},
          {{0, 0, 1}, {0, 1, 2}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, K, K}},
        {"a singleton without upper bound", {{0, 0, 0}, {1e30, 10, 10}, {-3, -1, 0}, "CCC", "<<",
                                             {5, 8}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
         1, {K, K, K}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        dual_env(&env, c.dual);
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_stuff_singleton_cols(pm, env.get()), 0);
        for (size_t j = 0; j < c.fixed.size(); j++) {
            if (std::isnan(c.fixed[j])) {
                EXPECT_GE(pm->col_len[j], 0) << "column " << j << " was fixed";
            } else {
                EXPECT_LT(pm->col_len[j], 0) << "column " << j << " was not fixed";
                EXPECT_EQ(pm->col_lb[j], c.fixed[j]) << "column " << j;
                EXPECT_EQ(pm->col_ub[j], c.fixed[j]) << "column " << j;
            }
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// Integer models small enough to enumerate: the stuffing and the
// congruence pass keep the optimum over the integer points.
TEST(SingletonDualReductions, IntegerOptimaStay) {
    struct Case {
        const char *what;
        Model model;
    };
    const Case cases[] = {
        {"three unit singletons share a row with 2y",
         {{0, 0, 0, 0}, {4, 4, 4, 3}, {-3, -1, -2, 1}, "IIII", "<<", {7, 5},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 2}, {1, 3, 1}}}},
        {"an equality row read both ways",
         {{0, 0, 0, 0}, {4, 4, 4, 3}, {-3, 1, -2, -1}, "IIII", "=<", {7, 5},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 2}, {1, 3, 1}}}},
        {"congruence of a singleton that wants its upper bound",
         {{0, 0, 0}, {7, 3, 2}, {-1, 1, -1}, "III", "<<", {9, 4},
          {{0, 0, 1}, {0, 1, 2}, {0, 2, 4}, {1, 1, 1}, {1, 2, 1}}}},
        {"two slots in an equality row",
         {{0, 0, 0, 0}, {9, 6, 3, 3}, {1, -1, 0, 1}, "IIII", "=<", {10, 4},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 4}, {1, 2, 1}, {1, 3, 1}}}},
        {"negative unit coefficients",
         {{-5, -4, 0, 0}, {5, 4, 3, 3}, {-1, 1, 0, 1}, "IIII", "=<", {-1, 4},
          {{0, 0, -1}, {0, 1, -1}, {0, 2, 3}, {1, 2, 1}, {1, 3, 1}}}},
        {"a binary singleton", {{0, 0, 0}, {1, 3, 3}, {-1, 1, 1}, "BII", "<<", {3, 4},
                                {{0, 0, 1}, {0, 1, 2}, {1, 1, 1}, {1, 2, 1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        dual_env(&env, 1);
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        const double before = enumerated_optimum(pm);
        ASSERT_FALSE(std::isnan(before));
        ASSERT_EQ(presolve_stuff_singleton_cols(pm, env.get()), 0);
        EXPECT_NEAR(enumerated_optimum(pm), before, 1e-9) << "after the stuffing";
        ASSERT_EQ(presolve_singleton_congruence(pm, env.get()), 0);
        EXPECT_NEAR(enumerated_optimum(pm), before, 1e-9) << "after the congruences";
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// The rewrite x = m y + d of the congruence pass: (offset d, scale m), or
// scale 0 when the column is left.
TEST(SingletonCongruence, WhichSingletonsAreRewritten) {
    struct Case {
        const char *what;
        Model model;
        int32_t col;
        double offset, scale;
    };
    const Case cases[] = {
        // x wants 7; 9 - 7 = 2 and 2y + 4z share 2: x == 1 (mod 2).
        {"x + 2y + 4z <= 9 with x up to 7: x odd",
         {{0, 0, 0}, {7, 3, 3}, {-1, 0, 0}, "III", "<", {9},
          {{0, 0, 1}, {0, 1, 2}, {0, 2, 4}}},
         0, 1, 2},
        {"x up to 10 leaves 9 - 10 = -1: no divisor",
         {{0, 0, 0}, {10, 3, 3}, {-1, 0, 0}, "III", "<", {9},
          {{0, 0, 1}, {0, 1, 2}, {0, 2, 4}}},
         0, 0, 0},
        // x wants its lower bound 1: 10 - 1 = 9, 3y + 6z: x == 1 (mod 3).
        {"x + 3y + 6z = 10 with x from 1", {{1, 0, 0}, {10, 3, 3}, {1, 0, 0}, "III", "=", {10},
                                            {{0, 0, 1}, {0, 1, 3}, {0, 2, 6}}},
         0, 1, 3},
        {"a continuous column ends the row", {{1, 0, 0}, {10, 3, 3}, {1, 0, 0}, "IIC", "=", {10},
                                              {{0, 0, 1}, {0, 1, 3}, {0, 2, 6}}},
         0, 0, 0},
        {"no cost: nothing", {{1, 0, 0}, {10, 3, 3}, {0, 0, 0}, "III", "=", {10},
                              {{0, 0, 1}, {0, 1, 3}, {0, 2, 6}}},
         0, 0, 0},
        {"a second singleton of the same direction makes the divisor 1",
         {{1, 0, 0, 0}, {10, 10, 3, 3}, {1, 1, 0, 0}, "IIII", "=", {10},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 3}, {0, 3, 6}}},
         0, 0, 0},
        {"the divisor 1.5 is no integer", {{1, 0, 0}, {10, 3, 3}, {1, 0, 0}, "III", "=", {2.5},
                                           {{0, 0, 1}, {0, 1, 1.5}, {0, 2, 3}}},
         0, 0, 0},
        {"a divisor above 1e6 is ignored",
         {{0, 0}, {10, 3}, {1, 0}, "II", "=", {2e6}, {{0, 0, 1}, {0, 1, 2e6}}},
         0, 0, 0},
        // -x with cost -1 wants x at 5 (P slot): 4 + 5 = 9 over 3y makes
        // x == 5 == 2 (mod 3).
        {"-x + 3y = 4 with x in [2, 5]", {{2, 0}, {5, 5}, {-1, 0}, "II", "=", {4},
                                          {{0, 0, -1}, {0, 1, 3}}},
         0, 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        dual_env(&env, 1);
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_singleton_congruence(pm, env.get()), 0);
        const RedColAffine *a = affine_of(pm, c.col);
        if (c.scale == 0.0) {
            EXPECT_EQ(a, nullptr);
        } else {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->offset, c.offset);
            EXPECT_EQ(a->scale, c.scale);
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// A continuous singleton holds the slot of its direction but is never
// rewritten; the integer one of the other direction is.
TEST(SingletonCongruence, ContinuousSlotHolderStays) {
    presolve_test::BudgetEnv env;
    dual_env(&env, 1);
    // x (cost 1, from 0) and w (cost -1, continuous, up to 4):
    // 12 - 0 - 4 = 8 and 4y: x == 0 (mod 4).
    const Model m{{0, 0, 0}, {9, 4, 3}, {1, -1, 0}, "ICI", "=", {12},
                  {{0, 0, 1}, {0, 1, 1}, {0, 2, 4}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_singleton_congruence(pm, env.get()), 0);
    const RedColAffine *a = affine_of(pm, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->scale, 4.0);
    EXPECT_EQ(a->offset, 0.0);
    EXPECT_EQ(affine_of(pm, 1), nullptr);
    presolve_model_free(env.get(), &pm);
}

TEST(SingletonDualReductions, AllocationFailures) {
    const Model stuff{{0, 0, 0}, {10, 10, 10}, {-3, -1, 0}, "CCC", "<<", {5, 8},
                      {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 2, 1}}};
    small_mip::allocation_sweep(stuff, [](Env *env, PresolveModel *pm) {
        env->pv.DualReductions = 1;
        return presolve_stuff_singleton_cols(pm, env);
    });
    const Model congruence{{0, 0, 0, 0}, {9, 6, 3, 3}, {1, -1, 0, 1}, "IIII", "=<", {10, 4},
                           {{0, 0, 1}, {0, 1, 1}, {0, 2, 4}, {1, 2, 1}, {1, 3, 1}}};
    small_mip::allocation_sweep(congruence, [](Env *env, PresolveModel *pm) {
        env->pv.DualReductions = 1;
        return presolve_singleton_congruence(pm, env);
    });
}

}  // namespace
