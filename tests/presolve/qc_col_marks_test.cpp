// The quadratic-constraint column marks and the clean-up of fixed columns:
// the marks follow the stored terms and leave other bits alone; products
// with a fixed factor become linear terms merged with the other factor's
// own term, constants move into the right-hand side, emptied constraints
// are tested against FeasibilityTol, the columns taken out are queued only
// when asked, and a constraint without free room grows without disturbing
// the constraints behind it; the build of the presolved model in a
// distributed run applies the clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "presolve_test_env.h"
#include "qc_small_model.h"
#include "runtime/env_array.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

using qc_small::Lin;
using qc_small::Qc;
using qc_small::Quad;

// Lays the constraints out in the storage with `room` free linear slots
// behind each constraint's linear terms (and none behind the last).
void lay_out(Env *env, PresolveModel *pm, const std::vector<Qc> &qcs, int32_t room) {
    const int32_t k = int32_t(qcs.size());
    ASSERT_EQ(0, presolve_reserve_qconstrs(env, pm, k));
    int64_t lin = 0, quad = 0;
    for (const Qc &c : qcs) {
        lin += int64_t(c.lin.size()) + room;
        quad += int64_t(c.quad.size());
    }
    lin = std::max<int64_t>(lin, 1);
    quad = std::max<int64_t>(quad, 1);
    ASSERT_EQ(0, env_array_resize(env, pm->qc.lin_col, lin));
    ASSERT_EQ(0, env_array_resize(env, pm->qc.lin_val, lin));
    ASSERT_EQ(0, env_array_resize(env, pm->qc.quad_col1, quad));
    ASSERT_EQ(0, env_array_resize(env, pm->qc.quad_col2, quad));
    ASSERT_EQ(0, env_array_resize(env, pm->qc.quad_val, quad));
    pm->qc.lin_capacity = lin;
    pm->qc.quad_capacity = quad;
    int32_t lp = 0, qp = 0;
    for (int32_t q = 0; q < k; q++) {
        const Qc &c = qcs[size_t(q)];
        pm->qc.lin_begin[q] = lp;
        for (const Lin &t : c.lin) {
            pm->qc.lin_col[lp] = t.col;
            pm->qc.lin_val[lp++] = t.val;
        }
        pm->qc.lin_end[q] = lp;
        if (q + 1 < k) lp += room;
        pm->qc.quad_begin[q] = qp;
        for (const Quad &t : c.quad) {
            pm->qc.quad_col1[qp] = t.a;
            pm->qc.quad_col2[qp] = t.b;
            pm->qc.quad_val[qp++] = t.val;
        }
        pm->qc.quad_end[q] = qp;
        pm->qc.sense[q] = c.sense;
        pm->qc.rhs[q] = c.rhs;
    }
    pm->qc.lin_begin[k] = lp;
    pm->qc.quad_begin[k] = qp;
}

// Constraint q at x: left-hand side minus right-hand side.
double slack_of(const PresolveModel *pm, int32_t q, const std::vector<double> &x) {
    double v = -pm->qc.rhs[q];
    for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
        v += pm->qc.lin_val[p] * x[size_t(pm->qc.lin_col[p])];
    for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++)
        v += pm->qc.quad_val[p] * x[size_t(pm->qc.quad_col1[p])] * x[size_t(pm->qc.quad_col2[p])];
    return v;
}

// The columns queued since the fixture emptied list set 1: they become
// visible at its next reset.
std::set<int32_t> pending_cols(PresolveModel *pm) {
    int32_t count = 0;
    int32_t *list = nullptr;
    presolve_reset_pending(pm->worklist, pm);
    presolve_pending_cols(pm->worklist, &count, &list);
    return std::set<int32_t>(list, list + count);
}

class QcColMarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.get()->pv.FeasibilityTol = 1e-6;
        pm = presolve_test::make_model(env.get(), 0, 4);
        ASSERT_NE(nullptr, pm);
        for (int32_t j = 0; j < 4; j++) {
            pm->col_lb[j] = -10.0;
            pm->col_ub[j] = 10.0;
        }
        // List set 1, armed and emptied, collects what is queued from here.
        presolve_worklist_set_current(pm->worklist, 1);
        presolve_reset_pending(pm->worklist, pm);
        presolve_reset_pending(pm->worklist, pm);
        ASSERT_TRUE(pending_cols(pm).empty());
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    void fix(int32_t j, double v) { pm->col_lb[j] = pm->col_ub[j] = v; }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

TEST_F(QcColMarksTest, MarksFollowTheTermsAndLeaveOtherBits) {
    // q0: x0 + x1 x2 <= 1; q1: x2^2 = 3.
    lay_out(env.get(), pm, {{{{0, 1.0}}, {{1, 2, 1.0}}, '<', 1.0}, {{}, {{2, 2, 1.0}}, '=', 3.0}},
            0);
    pm->col_flags[3] = COLFLAG_QC_QUAD | COLFLAG_QC_LIN | COLFLAG_SOS1;  // stale marks
    pm->col_flags[0] |= COLFLAG_QOBJ;
    presolve_clear_qc_col_marks(pm, nullptr);
    EXPECT_EQ(2, presolve_mark_qc_cols(pm, nullptr));
    EXPECT_EQ(COLFLAG_QC_LIN | COLFLAG_QOBJ, pm->col_flags[0]);
    EXPECT_EQ(COLFLAG_QC_QUAD, pm->col_flags[1]);
    EXPECT_EQ(COLFLAG_QC_QUAD, pm->col_flags[2]);
    EXPECT_EQ(COLFLAG_SOS1, pm->col_flags[3]);
}

// A constraint cleaned: its value is kept at every point of the fixings.
struct CleanCase {
    const char *name;
    Qc qc;
    std::vector<std::pair<int32_t, double>> fixed;
    std::vector<Lin> lin_after;  // in order
    size_t quad_after;
    double rhs_after;
};

TEST_F(QcColMarksTest, FixedColumnsLeaveTheConstraint) {
    const std::vector<CleanCase> cases = {
        // x y <= 4 with y = 2: 2 x <= 4, a linear term where there was none.
        {"product_to_linear", {{}, {{0, 1, 1.0}}, '<', 4.0}, {{1, 2.0}}, {{0, 2.0}}, 0, 4.0},
        // x y + 3 x <= 5 with y = -3: the terms cancel, 0 <= 5 leaves rhs 0.
        {"cancelling_terms", {{{0, 3.0}}, {{0, 1, 1.0}}, '<', 5.0}, {{1, -3.0}}, {}, 0, 0.0},
        // 2 x0 x1 + x2 x3 - x2 <= 1 with x0 = 1.5, x1 = 2: constant 6.
        {"two_fixed_factors",
         {{{2, -1.0}}, {{0, 1, 2.0}, {2, 3, 1.0}}, '<', 1.0},
         {{0, 1.5}, {1, 2.0}},
         {{2, -1.0}},
         1,
         -5.0},
        // x0 + 2 x1 + x0 x2 = 7 with x1 = 3 and x2 = 4: 5 x0 = 1.
        {"linear_and_product_merge",
         {{{0, 1.0}, {1, 2.0}}, {{0, 2, 1.0}}, '=', 7.0},
         {{1, 3.0}, {2, 4.0}},
         {{0, 5.0}},
         0,
         1.0},
        // Nothing fixed: unchanged.
        {"nothing_fixed", {{{0, 1.0}}, {{1, 2, -1.0}}, '<', 2.0}, {}, {{0, 1.0}}, 1, 2.0},
    };
    for (const CleanCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        lay_out(env.get(), pm, {c.qc}, 0);
        presolve_mark_qc_cols(pm, nullptr);
        for (auto [j, v] : c.fixed) fix(j, v);
        // The value at points over the free columns, before the clean-up.
        std::vector<std::vector<double>> points = {{0.5, -1, 2, 3}, {-2, 4, 1.5, -0.25}};
        std::vector<double> before;
        for (auto &x : points) {
            for (auto [j, v] : c.fixed) x[size_t(j)] = v;
            before.push_back(slack_of(pm, 0, x));
        }
        ASSERT_EQ(0, presolve_qc_remove_fixed_cols(env.get(), pm, 0));
        ASSERT_EQ(c.lin_after.size(), size_t(pm->qc.lin_end[0] - pm->qc.lin_begin[0]));
        for (size_t k = 0; k < c.lin_after.size(); k++) {
            EXPECT_EQ(c.lin_after[k].col, pm->qc.lin_col[pm->qc.lin_begin[0] + int32_t(k)]);
            EXPECT_DOUBLE_EQ(c.lin_after[k].val, pm->qc.lin_val[pm->qc.lin_begin[0] + int32_t(k)]);
        }
        EXPECT_EQ(c.quad_after, size_t(pm->qc.quad_end[0] - pm->qc.quad_begin[0]));
        EXPECT_DOUBLE_EQ(c.rhs_after, pm->qc.rhs[0]);
        const bool emptied = c.lin_after.empty() && c.quad_after == 0;
        for (size_t k = 0; k < points.size() && !emptied; k++)
            EXPECT_NEAR(before[k], slack_of(pm, 0, points[k]), 1e-12);
        // The fixed columns are out, unmarked and queued; the others are
        // not queued.
        const std::set<int32_t> queued = pending_cols(pm);
        for (auto [j, v] : c.fixed) {
            EXPECT_EQ(0u, pm->col_flags[j] & (COLFLAG_QC_QUAD | COLFLAG_QC_LIN)) << j;
            EXPECT_EQ(1u, queued.count(j)) << j;
        }
        for (const Lin &t : c.lin_after) {
            EXPECT_NE(0u, pm->col_flags[t.col] & COLFLAG_QC_LIN) << t.col;
            EXPECT_EQ(0u, queued.count(t.col)) << t.col;
        }
        // The accumulator scratch is clean again.
        for (int32_t j = 0; j < pm->num_cols; j++) EXPECT_EQ(0.0, pm->scratch.dim_zero_f64[j]) << j;
    }
}

TEST_F(QcColMarksTest, NoMarkQueuesNothing) {
    lay_out(env.get(), pm, {{{{0, 1.0}}, {{0, 1, 1.0}}, '<', 4.0}}, 0);
    fix(1, 2.0);
    ASSERT_EQ(0, presolve_qc_remove_fixed_cols(env.get(), pm, 1));
    EXPECT_TRUE(pending_cols(pm).empty());
    EXPECT_EQ(1, pm->qc.lin_end[0] - pm->qc.lin_begin[0]);
    EXPECT_DOUBLE_EQ(3.0, pm->qc.lin_val[pm->qc.lin_begin[0]]);
}

// The LP loop holds its copies of the column bounds in the dimension
// scratch dim_f64 and dim_values while the reduction round runs the
// clean-up: merging products into linear terms (in place and through the
// storage's growth) must leave those arrays as they were.
TEST_F(QcColMarksTest, BoundCopiesInTheScratchStay) {
    // q0: x0 x1 + x2 x3 <= 1 has no linear room, q1: x0 x3 + x2 <= 2 has.
    for (int32_t room : {0, 2}) {
        SCOPED_TRACE(room);
        TearDown();
        SetUp();
        lay_out(env.get(), pm,
                {{{}, {{0, 1, 1.0}, {2, 3, 1.0}}, '<', 1.0}, {{{2, 1.0}}, {{0, 3, 1.0}}, '<', 2.0}},
                room);
        fix(1, 2.0);
        fix(3, -1.0);
        const int32_t n = pm->num_cols;
        for (int32_t j = 0; j < n; j++) {
            pm->scratch.dim_f64[j] = -7.0 - j;
            pm->scratch.dim_values[j] = 7.0 + j;
        }
        ASSERT_EQ(0, presolve_qc_remove_fixed_cols(env.get(), pm, 0));
        for (int32_t j = 0; j < n; j++) {
            EXPECT_EQ(-7.0 - j, pm->scratch.dim_f64[j]) << j;
            EXPECT_EQ(7.0 + j, pm->scratch.dim_values[j]) << j;
        }
        std::vector<double> x = {0.7, 2.0, -1.3, -1.0};
        EXPECT_NEAR(0.7 * 2.0 - 1.3 * -1.0 - 1.0, slack_of(pm, 0, x), 1e-12);
        EXPECT_NEAR(-1.3 + 0.7 * -1.0 - 2.0, slack_of(pm, 1, x), 1e-12);
    }
}

// Emptied constraints against FeasibilityTol (1e-6): the right-hand side
// left is rhs - (fixed value of x0).
struct EmptyCase {
    char sense;
    double rhs;
    int expected;
};

TEST_F(QcColMarksTest, EmptiedConstraintsAreTested) {
    const std::vector<EmptyCase> cases = {
        {'=', 2e-6, 3}, {'=', 5e-7, 0}, {'=', -2e-6, 3}, {'=', -5e-7, 0},
        {'<', -2e-6, 3}, {'<', -5e-7, 0}, {'<', 2e-6, 0}, {'<', 100.0, 0},
    };
    for (const EmptyCase &c : cases) {
        SCOPED_TRACE(std::string(1, c.sense) + " " + std::to_string(c.rhs));
        TearDown();
        SetUp();
        // x0 = 1 held as x0 <=/= 1 + rhs.
        lay_out(env.get(), pm, {{{{0, 1.0}}, {}, c.sense, 1.0 + c.rhs}}, 0);
        fix(0, 1.0);
        EXPECT_EQ(c.expected, presolve_qc_remove_fixed_cols(env.get(), pm, 0));
        if (c.expected == 0) {
            EXPECT_EQ(0.0, pm->qc.rhs[0]);
        }
    }
}

TEST_F(QcColMarksTest, ToleranceGrowsWithTheRightHandSide) {
    // 1e-13 * |1e8| = 1e-5 beyond FeasibilityTol: a miss of 5e-6 is accepted.
    lay_out(env.get(), pm, {{{{0, 1.0}}, {}, '=', 1e8 + 5e-6}}, 0);
    fix(0, 1e8);
    EXPECT_EQ(0, presolve_qc_remove_fixed_cols(env.get(), pm, 0));
}

TEST_F(QcColMarksTest, InfeasibleConstraintStopsTheCleanUp) {
    // q0 is violated once emptied; q1 behind it stays as it was.
    lay_out(env.get(), pm,
            {{{{0, 1.0}}, {}, '<', 0.0}, {{{1, 1.0}}, {{1, 2, 2.0}}, '<', 3.0}}, 1);
    fix(0, 1.0);
    fix(2, 1.0);
    EXPECT_EQ(3, presolve_qc_remove_fixed_cols(env.get(), pm, 0));
    EXPECT_EQ(1, pm->qc.quad_end[1] - pm->qc.quad_begin[1]);
    EXPECT_EQ(1, pm->qc.lin_end[1] - pm->qc.lin_begin[1]);
}

TEST_F(QcColMarksTest, ConstraintWithoutRoomGrows) {
    // q0: x0 x1 + x2 x3 <= 1 with x1 and x3 fixed has no linear room; q1
    // behind it must keep its terms.
    lay_out(env.get(), pm,
            {{{}, {{0, 1, 1.0}, {2, 3, 1.0}}, '<', 1.0}, {{{0, 1.0}, {2, -1.0}}, {}, '<', 2.0}},
            0);
    fix(1, 2.0);
    fix(3, -1.0);
    std::vector<double> x = {0.7, 2.0, -1.3, -1.0};
    const double s0 = slack_of(pm, 0, x), s1 = slack_of(pm, 1, x);
    ASSERT_EQ(0, presolve_qc_remove_fixed_cols(env.get(), pm, 0));
    EXPECT_EQ(2, pm->qc.lin_end[0] - pm->qc.lin_begin[0]);
    EXPECT_EQ(0, pm->qc.quad_end[0] - pm->qc.quad_begin[0]);
    EXPECT_LE(pm->qc.lin_end[0], pm->qc.lin_begin[1]);
    EXPECT_NEAR(s0, slack_of(pm, 0, x), 1e-12);
    EXPECT_NEAR(s1, slack_of(pm, 1, x), 1e-12);
    EXPECT_EQ(2, pm->qc.lin_end[1] - pm->qc.lin_begin[1]);
}

TEST_F(QcColMarksTest, AllocationFailuresReportOutOfMemory) {
    for (long budget = 0;; budget++) {
        TearDown();
        SetUp();
        lay_out(env.get(), pm,
                {{{}, {{0, 1, 1.0}, {2, 3, 1.0}}, '<', 1.0}, {{{0, 1.0}}, {}, '<', 2.0}}, 0);
        // A fresh dimension scratch, so that the clean-up allocates.
        env_free(env.get(), pm->scratch.dim_zero_f64);
        pm->scratch.dim_zero_f64 = nullptr;
        pm->scratch.dim_capacity = 0;
        fix(1, 2.0);
        fix(3, -1.0);
        env.fail_after(budget);
        const int rc = presolve_qc_remove_fixed_cols(env.get(), pm, 0);
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(2, pm->qc.lin_end[0] - pm->qc.lin_begin[0]);
            break;
        }
        ASSERT_EQ(10001, rc) << budget;
        ASSERT_LT(budget, 100);
    }
}

}  // namespace

// The build of the presolved model in a distributed run (which skips the
// reductions) takes the fixed columns out of the quadratic constraints.
class QcFixedColsAtBuild : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        // x in [0, 10], y fixed at 2, z fixed at 3.
        const double obj[3] = {-1, 0, 0}, lb[3] = {0, 2, 3}, ub[3] = {10, 2, 3};
        ASSERT_EQ(KSMnewmodel(env, &model, "qc", 3, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_DISTRIBUTED", 2), 0);
        // Method 7 only checks the cone form of the quadratic constraints,
        // so they reach the presolved model as the build left them.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 7), 0);
        // Without bound work the reduction round leaves the constraints
        // for the build: propagation would settle x y <= 4 on its own.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PREBOUND", 0), 0);
    }
    void TearDown() override {
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    KSMmodel *presolved = nullptr;
};

TEST_F(QcFixedColsAtBuild, ProductWithAFixedFactorBecomesLinear) {
    // x y <= 4 reaches the presolved model as 2 x <= 4.
    const int qrow[1] = {0}, qcol[1] = {1};
    const double qval[1] = {1};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, qrow, qcol, qval, '<', 4, "q"), 0);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int nq = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumQConstrs", &nq), 0);
    ASSERT_EQ(nq, 1);
    int nlin = 0, nquad = 0;
    int lind[4], qr[4], qc[4];
    double lval[4], qv[4];
    ASSERT_EQ(KSMgetqconstr(presolved, 0, &nlin, lind, lval, &nquad, qr, qc, qv), 0);
    EXPECT_EQ(nquad, 0);
    ASSERT_EQ(nlin, 1);
    EXPECT_DOUBLE_EQ(lval[0], 2.0);
    double rhs = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(presolved, "QCRHS", 0, &rhs), 0);
    EXPECT_DOUBLE_EQ(rhs, 4.0);
}

TEST_F(QcFixedColsAtBuild, ViolatedEmptiedConstraintIsInfeasible) {
    // y z <= 5 with y z = 6: no point satisfies it.
    const int qrow[1] = {1}, qcol[1] = {2};
    const double qval[1] = {1};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, qrow, qcol, qval, '<', 5, "q"), 0);
    const int rc = KSMpresolvemodel(model, &presolved);
    EXPECT_EQ(rc, 0) << KSMgeterrormsg(env);
    EXPECT_EQ(presolved, nullptr);
}
