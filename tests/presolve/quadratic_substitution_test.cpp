// The quadratic objective and the quadratic constraints carried through
// affine column substitutions: the rewritten parts take the same values as
// the originals at every point of the substitution, pairs meeting on one
// column become diagonal terms, cancelling terms and their flags go,
// offsets move into linear terms and right-hand sides; allocation failures
// change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/quadratic_substitution.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;

// The models in these tests have N columns and no linear rows, so nothing but the quadratic parts
// and the costs can carry a value.
constexpr int32_t N = 4;

// The quadratic objective of a symmetric matrix h (1/2 x'Hx) and linear
// costs c into the model's storage.
void set_qobj(Env *env, PresolveModel *pm, const std::vector<std::vector<double>> &h,
              const std::vector<double> &c) {
    // The arrays follow the model's column capacity, not N, and `start` gets one element more for
    // the end position of the last column.
    ASSERT_EQ(0, env_array_resize_zeroed(env, pm->qobj.diag, 0, pm->col_capacity));
    ASSERT_EQ(0, env_array_resize_zeroed(env, pm->qobj.start, 0, pm->col_capacity + 1));
    ASSERT_EQ(0, env_array_resize_zeroed(env, pm->qobj.count, 0, pm->col_capacity));
    int32_t total = 0;
    // Both halves of the symmetric matrix are counted, since each pair is stored under both of its
    // columns: the full H of the first test has 5 pairs and gives 10 entries.
    for (int32_t i = 0; i < N; i++)
        for (int32_t j = 0; j < N; j++)
            if (i != j && h[i][j] != 0.0) total++;
    // A matrix without off-diagonal entries still asks for one element, so the request is never
    // for zero.
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.index, std::max(total, 1)));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.value, std::max(total, 1)));
    int32_t p = 0;
    for (int32_t j = 0; j < N; j++) {
        pm->col_obj[j] = c[j];
        pm->qobj.diag[j] = h[j][j];
        pm->qobj.start[j] = p;
        for (int32_t i = 0; i < N; i++) {
            // Diagonal entries live in `diag`; putting them in the lists too would count them
            // twice in eval_qobj.
            if (i == j || h[i][j] == 0.0) continue;
            pm->qobj.index[p] = i;
            pm->qobj.value[p++] = h[i][j];
        }
        pm->qobj.count[j] = p - pm->qobj.start[j];
        const bool any = h[j][j] != 0.0 || pm->qobj.count[j] > 0;
        // The flag is only ever set here, so the function expects a model whose columns do not
        // carry it from earlier.
        if (any) pm->col_flags[j] |= COLFLAG_QOBJ;
    }
    pm->qobj.start[N] = p;
}

// A pair is met once under each of its columns, each time with the factor 0.5, so H01 = 1 adds x0
// x1 exactly once. Squares are met once and keep their 0.5.
double eval_qobj(const PresolveModel *pm, const std::vector<double> &x) {
    // Offsets leave constants behind: a cost of 1 on x0 = 1 + 2 x2 gives 1. Leaving the constant
    // out would make a correct rewrite look wrong.
    double v = pm->obj_constant;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        v += pm->col_obj[j] * x[j] + 0.5 * pm->qobj.diag[j] * x[j] * x[j];
        // The end of a list is start plus count, not the next start, so that gaps left between
        // columns by a rewrite are not read.
        for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++)
            v += 0.5 * pm->qobj.value[p] * x[j] * x[pm->qobj.index[p]];
    }
    return v;
}

// Constraint q at x: its left-hand side minus its right-hand side.
double eval_qc(const PresolveModel *pm, int32_t q, const std::vector<double> &x) {
    // Starting from the negated right-hand side lets a constant move between the two sides without
    // changing the result.
    double v = -pm->qc.rhs[q];
    for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
        v += pm->qc.lin_val[p] * x[pm->qc.lin_col[p]];
    // Unlike the objective, a constraint stores each product once and without the factor 0.5,
    // squares included.
    for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++)
        v += pm->qc.quad_val[p] * x[pm->qc.quad_col1[p]] * x[pm->qc.quad_col2[p]];
    return v;
}

// Points of the substitution: the kept columns take the given values, the
// substituted ones follow.
std::vector<std::vector<double>> points(const std::vector<int32_t> &map,
                                        const std::vector<double> &mult,
                                        const std::vector<double> &offset) {
    std::vector<std::vector<double>> out;
    const double values[3][N] = {{1.5, -2, 0.25, 3}, {-1, 4, 2, -0.5}, {0.3, 0.7, -1.1, 2.2}};
    for (const auto &v : values) {
        std::vector<double> x(v, v + N);
        // The column a map entry points to must itself be kept, as x is overwritten in index
        // order. With x1 = -0.5 - x2 and x2 = 0.25, the listed -2 becomes -0.75.
        for (int32_t j = 0; j < N; j++)
            if (map[j] >= 0) x[j] = offset[j] + mult[j] * x[map[j]];
        out.push_back(x);
    }
    return out;
}

class QuadraticSubstitutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        pm = presolve_test::make_model(env.get(), 0, N);
        ASSERT_NE(nullptr, pm);
    }
    // The allocation test frees and rebuilds the model in its loop, so this frees whichever model
    // is the current one.
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    // Two constraints:
    //   q0: 2 x0 - x3 + x0 x1 + 3 x2^2 - x1 x3 <= 4
    //   q1: x1 + x0^2 + 2 x2 x3 = 1
    void add_qconstrs() {
        ASSERT_EQ(0, presolve_reserve_qconstrs(env.get(), pm, 2));
        // The quadratic arrays are read in step: term k is column a0[k] times column b0[k], here
        // (0, 1), (2, 2) and (1, 3).
        const int32_t l0[2] = {0, 3}, a0[3] = {0, 2, 1}, b0[3] = {1, 2, 3};
        const double lv0[2] = {2, -1}, qv0[3] = {1, 3, -1};
        ASSERT_EQ(0, presolve_qconstr_add_terms(env.get(), pm, 0, 2, l0, lv0, 3, a0, b0, qv0));
        const int32_t l1[1] = {1}, a1[2] = {0, 2}, b1[2] = {0, 3};
        const double lv1[1] = {1}, qv1[2] = {1, 2};
        ASSERT_EQ(0, presolve_qconstr_add_terms(env.get(), pm, 1, 1, l1, lv1, 2, a1, b1, qv1));
        pm->qc.rhs[0] = 4;
        pm->qc.sense[1] = '=';
        pm->qc.rhs[1] = 1;
    }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

// By hand, the x2^2 terms add up to 4 + 2 - 2 + 1 + 1 = 6, which is 12 on the diagonal because of
// the factor 1/2. The -2 comes from the pair (0, 1).
TEST_F(QuadraticSubstitutionTest, ObjectiveKeepsItsValuesAndPairsBecomeDiagonal) {
    // Full symmetric H over four columns.
    const std::vector<std::vector<double>> h = {
        {2, 1, 0.5, 0}, {1, 4, -1, 2}, {0.5, -1, 0, 3}, {0, 2, 3, 1}};
    ASSERT_NO_FATAL_FAILURE(set_qobj(env.get(), pm, h, {1, -2, 0.5, 3}));
    // x0 = 1 + 2 x2 and x1 = -0.5 - x2: the pair (0, 1) meets on x2.
    const std::vector<int32_t> map = {2, 2, -1, -1};
    const std::vector<double> mult = {2, -1, 1, 1}, offset = {1, -0.5, 0, 0};
    const auto xs = points(map, mult, offset);
    std::vector<double> before;
    // The values have to be taken before the call, which rewrites the model in place.
    for (const auto &x : xs) before.push_back(eval_qobj(pm, x));
    ASSERT_EQ(0, presolve_substitute_qobj(pm, env.get(), 0, map.data(), mult.data(),
                                          offset.data()));
    for (size_t k = 0; k < xs.size(); k++) EXPECT_NEAR(before[k], eval_qobj(pm, xs[k]), 1e-9);
    EXPECT_EQ(0.0, pm->qobj.diag[0]);
    EXPECT_EQ(0, pm->qobj.count[0]);
    EXPECT_EQ(0, pm->qobj.count[1]);
    EXPECT_EQ(0u, pm->col_flags[0] & COLFLAG_QOBJ);
    EXPECT_NE(0u, pm->col_flags[2] & COLFLAG_QOBJ);
    // The off-diagonal lists stay symmetric: (2, 3) under both columns.
    ASSERT_EQ(1, pm->qobj.count[2]);
    ASSERT_EQ(1, pm->qobj.count[3]);
    EXPECT_EQ(3, pm->qobj.index[pm->qobj.start[2]]);
    EXPECT_EQ(2, pm->qobj.index[pm->qobj.start[3]]);
    // Both copies must hold 1: the 3 of the pair (2, 3) plus the -2 that 2 x1 x3 leaves with x1 =
    // -0.5 - x2.
    EXPECT_DOUBLE_EQ(pm->qobj.value[pm->qobj.start[2]], pm->qobj.value[pm->qobj.start[3]]);
    EXPECT_EQ(1, pm->counts.q_subst_obj);
}

TEST_F(QuadraticSubstitutionTest, CancellingTermsGoWithTheirFlag) {
    // x0 x2 - x1 x2 with x1 = x0: nothing is left of column 2.
    const std::vector<std::vector<double>> h = {
        {0, 0, 1, 0}, {0, 0, -1, 0}, {1, -1, 0, 0}, {0, 0, 0, 0}};
    ASSERT_NO_FATAL_FAILURE(set_qobj(env.get(), pm, h, {0, 0, 0, 0}));
    const std::vector<int32_t> map = {-1, 0, -1, -1};
    // Null arrays stand for multipliers of 1 and offsets of 0.
    ASSERT_EQ(0, presolve_substitute_qobj(pm, env.get(), 0, map.data(), nullptr, nullptr));
    // Column 2 is not substituted itself, yet both of its entries are gone: 1 and -1 meet on the
    // pair (0, 2) and add up to zero.
    for (int32_t j = 0; j < N; j++) {
        EXPECT_EQ(0, pm->qobj.count[j]) << j;
        EXPECT_EQ(0u, pm->col_flags[j] & COLFLAG_QOBJ) << j;
    }
}

// By hand q0 becomes 2.5 x1 + 6 x2 + 3 x1 x2 + 3 x2^2 - 0.5 x1^2 <= -1, and q1 becomes x1 + 10 x2
// + 9 x2^2 + x1 x2 = -3.
TEST_F(QuadraticSubstitutionTest, ConstraintsKeepTheirValuesAndOffsetsBecomeLinear) {
    ASSERT_NO_FATAL_FAILURE(add_qconstrs());
    // x0 = 2 + 3 x2 (so x0 x1 gives 2 x1 and x0^2 gives linear terms),
    // x3 = -1 + 0.5 x1.
    const std::vector<int32_t> map = {2, -1, -1, 1};
    const std::vector<double> mult = {3, 1, 1, 0.5}, offset = {2, 0, 0, -1};
    const auto xs = points(map, mult, offset);
    std::vector<double> before[2];
    for (int32_t q = 0; q < 2; q++)
        for (const auto &x : xs) before[q].push_back(eval_qc(pm, q, x));
    ASSERT_EQ(0, presolve_substitute_qconstrs(pm, env.get(), 0, map.data(), mult.data(),
                                              offset.data()));
    for (int32_t q = 0; q < 2; q++)
        for (size_t k = 0; k < xs.size(); k++)
            EXPECT_NEAR(before[q][k], eval_qc(pm, q, xs[k]), 1e-9) << q << " " << k;
    EXPECT_EQ(2, pm->counts.q_subst_qc);
    for (int32_t q = 0; q < 2; q++) {
        for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
            // Terms are kept with the smaller column first, so that equal pairs can be recognised
            // whichever factor was substituted.
            EXPECT_LE(pm->qc.quad_col1[p], pm->qc.quad_col2[p]);
            EXPECT_TRUE(map[pm->qc.quad_col1[p]] < 0 && map[pm->qc.quad_col2[p]] < 0);
        }
        // Room for the quadratic terms behind the linear ones.
        EXPECT_GE(pm->qc.lin_begin[q + 1] - pm->qc.lin_end[q],
                  pm->qc.quad_end[q] - pm->qc.quad_begin[q]);
    }
    // Column 0 stood in linear and quadratic terms and column 3 likewise; both flags must go once
    // no term names them.
    EXPECT_EQ(0u, pm->col_flags[0] & (COLFLAG_QC_QUAD | COLFLAG_QC_LIN));
    EXPECT_EQ(0u, pm->col_flags[3] & (COLFLAG_QC_QUAD | COLFLAG_QC_LIN));
    EXPECT_NE(0u, pm->col_flags[2] & COLFLAG_QC_QUAD);
    EXPECT_NE(0u, pm->col_flags[1] & COLFLAG_QC_LIN);
}

TEST_F(QuadraticSubstitutionTest, WithoutMultipliersOnlyIndicesChange) {
    ASSERT_NO_FATAL_FAILURE(add_qconstrs());
    const std::vector<int32_t> map = {-1, -1, -1, 2};
    ASSERT_EQ(0, presolve_substitute_qconstrs(pm, env.get(), 0, map.data(), nullptr, nullptr));
    EXPECT_EQ(1, pm->counts.q_subst_qc);
    // Without offsets no constant arises, so the right-hand sides must be exactly the old ones.
    EXPECT_EQ(4.0, pm->qc.rhs[0]);
    EXPECT_EQ(1.0, pm->qc.rhs[1]);
    // q1: 2 x2 x3 became 2 x2^2.
    bool square = false;
    // The term is searched for, as its place in the list is not part of what is promised.
    for (int32_t p = pm->qc.quad_begin[1]; p < pm->qc.quad_end[1]; p++)
        square = square || (pm->qc.quad_col1[p] == 2 && pm->qc.quad_col2[p] == 2 &&
                            pm->qc.quad_val[p] == 2.0);
    EXPECT_TRUE(square);
}

TEST_F(QuadraticSubstitutionTest, AllocationFailuresChangeNothing) {
    const std::vector<std::vector<double>> h = {
        {2, 1, 0.5, 0}, {1, 4, -1, 2}, {0.5, -1, 0, 3}, {0, 2, 3, 1}};
    const std::vector<int32_t> map = {2, 2, -1, -1};
    const std::vector<double> mult = {2, -1, 1, 1}, offset = {1, -0.5, 0, 0};
    const auto xs = points(map, mult, offset);
    for (int part = 0; part < 2; part++) {
        bool succeeded = false;
        // The budget grows by one per try, so each allocation of the call gets its turn to fail
        // until one try passes. The limit of 50 ends the loop if none does.
        for (long budget = 0; !succeeded && budget < 50; budget++) {
            SCOPED_TRACE(budget);
            presolve_model_free(env.get(), &pm);
            // Building the model must not draw on the budget; only the call under test may fail.
            env.never_fail();
            pm = presolve_test::make_model(env.get(), 0, N);
            ASSERT_NE(nullptr, pm);
            if (part == 0)
                ASSERT_NO_FATAL_FAILURE(set_qobj(env.get(), pm, h, {1, 2, 3, 4}));
            else
                ASSERT_NO_FATAL_FAILURE(add_qconstrs());
            auto value = [&](const std::vector<double> &x) {
                return part == 0 ? eval_qobj(pm, x) : eval_qc(pm, 0, x) + eval_qc(pm, 1, x);
            };
            // The original functions at a point off the substitution tell
            // whether anything moved.
            const std::vector<double> off = {0.5, 1.5, -2, 1};
            const double untouched = value(off);
            env.fail_after(budget);
            const int rc = part == 0 ? presolve_substitute_qobj(pm, env.get(), 0, map.data(),
                                                                mult.data(), offset.data())
                                     : presolve_substitute_qconstrs(
                                           pm, env.get(), 0, map.data(), mult.data(),
                                           offset.data());
            env.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
            succeeded = rc == 0;
            if (!succeeded) {
                // The comparison is made for failed tries only, since a finished rewrite may take
                // other values at this point.
                EXPECT_DOUBLE_EQ(untouched, value(off));
            }
        }
        EXPECT_TRUE(succeeded) << part;
    }
}

}  // namespace
