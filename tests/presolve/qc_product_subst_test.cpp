// The substitution of columns defined by a quadratic constraint with one
// linear and one product term: rows taking the product, the objective
// taking the cost, the record postsolve replays, the constraints that do
// not define their column (bounds, direction, types, other uses), and
// whole models presolved and solved with the pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/qc_product_subst.h"
#include "qc_small_model.h"
#include "qcp_cutting_planes.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;
using qc_small::INF;
using qc_small::Spec;

class QcProductSubst : public ::testing::Test {
protected:
    void TearDown() override { presolve_model_free(env_.get(), &pm_); }
    PresolveModel *run(const Spec &m) {
        pm_ = qc_small::build(env_.get(), m);
        EXPECT_NE(pm_, nullptr);
        EXPECT_EQ(0, presolve_qconstr_product_subst(env_.get(), pm_, pm_->work));
        return pm_;
    }
    BudgetEnv env_;
    PresolveModel *pm_ = nullptr;
};

// x - y z = 0 (x = column 0) with x in two '<' rows and cost 3.
Spec product_definition() {
    Spec m;
    m.lb = {-INF, 1, 1, 0};
    m.ub = {INF, 2, 3, 10};
    m.obj = {3, 0, 0, 0};
    m.sense = {'<', '<'};
    m.rhs = {3, 5};
    m.entries = {{0, 0, 2}, {0, 3, 1}, {1, 0, -1}, {1, 3, 1}};
    m.qcs = {{{{0, 1}}, {{1, 2, -1}}, '=', 0}};
    return m;
}

TEST_F(QcProductSubst, RowsAndObjectiveTakeTheProduct) {
    PresolveModel *pm = run(product_definition());
    // The constraint went; the two rows are quadratic constraints now.
    ASSERT_EQ(2, pm->qc.count);
    qc_small::QcView r0 = qc_small::view(pm, 0), r1 = qc_small::view(pm, 1);
    EXPECT_EQ((std::map<int32_t, double>{{3, 1.0}}), r0.lin);
    EXPECT_DOUBLE_EQ(2.0, (r0.quad[{1, 2}]));
    EXPECT_EQ('<', r0.sense);
    EXPECT_DOUBLE_EQ(3.0, r0.rhs);
    EXPECT_DOUBLE_EQ(-1.0, (r1.quad[{1, 2}]));
    EXPECT_DOUBLE_EQ(5.0, r1.rhs);
    EXPECT_EQ(-2, pm->row_len[0]);
    EXPECT_EQ(-2, pm->row_len[1]);
    // 3 x = 3 y z: the stored Q_yz is 3 in both columns.
    EXPECT_DOUBLE_EQ(3.0, qc_small::q_entry(pm, 1, 2));
    EXPECT_DOUBLE_EQ(3.0, qc_small::q_entry(pm, 2, 1));
    EXPECT_EQ(-3, pm->col_len[0]);
    ASSERT_EQ(1, qc_small::count_records(pm, REDREC_SUBST_BILINEAR));
    const RedSubstBilinear *s = qc_small::newest_subst(pm);
    EXPECT_EQ(0, s->column);
    EXPECT_DOUBLE_EQ(6.0, qc_small::record_value(s, {0, 2, 3, 0}));
    qc_small::expect_marks_exact(pm);
}

TEST_F(QcProductSubst, SquareUnderAnInequalityFollowsTheCost) {
    // x + y^2 <= 4, x free and in no row: with cost -1 x may grow up to the
    // constraint, which then defines it.
    Spec m;
    m.lb = {-INF, -1};
    m.ub = {INF, 1};
    m.obj = {-1, 0};
    m.qcs = {{{{0, 1}}, {{1, 1, 1}}, '<', 4}};
    PresolveModel *pm = run(m);
    EXPECT_EQ(0, pm->qc.count);
    EXPECT_DOUBLE_EQ(-4.0, pm->obj_constant);
    EXPECT_DOUBLE_EQ(2.0, qc_small::q_entry(pm, 1, 1));
    const RedSubstBilinear *s = qc_small::newest_subst(pm);
    ASSERT_NE(nullptr, s);
    EXPECT_DOUBLE_EQ(4.0 - 0.25, qc_small::record_value(s, {0, 0.5}));
    qc_small::expect_marks_exact(pm);
}

// Constraints that must not define their column, each on the pattern of
// x - y z = 0 or x + y^2 <= 4 with one change.
TEST_F(QcProductSubst, ConstraintsThatDoNotDefine) {
    struct Case {
        const char *what;
        Spec m;
    };
    Spec base;
    base.lb = {-INF, 1, 1};
    base.ub = {INF, 2, 3};
    base.obj = {0, 0, 0};
    base.qcs = {{{{0, 1}}, {{1, 2, -1}}, '=', 0}};
    std::vector<Case> cases;
    {
        Spec m;
        m.lb = {-INF, -1};
        m.ub = {INF, 1};
        m.obj = {1, 0};
        m.qcs = {{{{0, 1}}, {{1, 1, 1}}, '<', 4}};
        cases.push_back({"cost +1 under '<' with a > 0", m});
    }
    {
        Spec m = base;
        m.lb = {0, -1, 1};
        m.ub = {INF, 5, 1};
        cases.push_back({"lower bound 0 not implied (-5)", m});
    }
    {
        Spec m = base;
        m.type = {'C', 'B', 'C'};
        m.lb[1] = 0;
        m.ub[1] = 1;
        cases.push_back({"binary factor", m});
    }
    {
        Spec m = base;
        m.type = {'I', 'C', 'C'};
        cases.push_back({"integer column", m});
    }
    {
        Spec m = base;
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.obj.push_back(0);
        m.qcs.push_back({{{0, 1}, {3, 1}}, {{3, 3, 1}}, '<', 4});
        cases.push_back({"in the linear part of another constraint", m});
    }
    {
        Spec m = base;
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.obj.push_back(0);
        m.qcs.push_back({{}, {{0, 3, 1}}, '<', 4});
        cases.push_back({"in a product of another constraint", m});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        PresolveModel *pm = qc_small::build(env.get(), c.m);
        ASSERT_NE(nullptr, pm);
        const int32_t before = pm->qc.count;
        ASSERT_EQ(0, presolve_qconstr_product_subst(env.get(), pm, pm->work));
        EXPECT_EQ(before, pm->qc.count);
        EXPECT_EQ(0, qc_small::count_records(pm, REDREC_SUBST_BILINEAR));
        EXPECT_GE(pm->col_len[0], 0);
        presolve_model_free(env.get(), &pm);
    }
}

TEST_F(QcProductSubst, ColumnWithOtherUsesIsKept) {
    // Objective Q terms, and a piecewise-linear cost, which the
    // substitution could not carry.
    for (const uint32_t bit : {uint32_t(COLFLAG_QOBJ), uint32_t(COLFLAG_PWL)}) {
        BudgetEnv env;
        Spec m = product_definition();
        PresolveModel *pm = qc_small::build(env.get(), m);
        ASSERT_NE(nullptr, pm);
        pm->col_flags[0] |= bit;
        ASSERT_EQ(0, presolve_qconstr_product_subst(env.get(), pm, pm->work));
        EXPECT_EQ(1, pm->qc.count) << bit;
        EXPECT_EQ(2, pm->row_len[0]) << bit;
        presolve_model_free(env.get(), &pm);
    }
}

TEST_F(QcProductSubst, RowWithTwoDefinedColumnsMergesTheirProducts) {
    // x0 = y z and x3 = y z, row x0 + x3 <= 3: one constraint 2 y z <= 3.
    Spec m;
    m.lb = {-INF, 1, 1, -INF};
    m.ub = {INF, 2, 3, INF};
    m.obj = {0, 0, 0, 0};
    m.sense = {'<'};
    m.rhs = {3};
    m.entries = {{0, 0, 1}, {0, 3, 1}};
    m.qcs = {{{{0, 1}}, {{1, 2, -1}}, '=', 0}, {{{3, 1}}, {{2, 1, -1}}, '=', 0}};
    PresolveModel *pm = run(m);
    ASSERT_EQ(1, pm->qc.count);
    qc_small::QcView v = qc_small::view(pm, 0);
    EXPECT_TRUE(v.lin.empty());
    ASSERT_EQ(1u, v.quad.size());
    EXPECT_DOUBLE_EQ(2.0, (v.quad[{1, 2}]));
    EXPECT_EQ(2, qc_small::count_records(pm, REDREC_SUBST_BILINEAR));
    qc_small::expect_marks_exact(pm);
}

TEST_F(QcProductSubst, OutOfMemoryIsReported) {
    for (long budget = 0; budget < 40; budget++) {
        BudgetEnv env;
        PresolveModel *pm = qc_small::build(env.get(), product_definition());
        ASSERT_NE(nullptr, pm);
        env.fail_after(budget);
        const int rc = presolve_qconstr_product_subst(env.get(), pm, pm->work);
        env.never_fail();
        EXPECT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        presolve_model_free(env.get(), &pm);
        if (rc == 0) break;
    }
}

// Whole models, presolved with the local target (the pass runs then):
// x - y z = 0 with y, z continuous and x continuous goes; with x integer
// it stays, and the solve returns an integral x.
KSMmodel *product_model(KSMenv *env, char x_type) {
    // max x s.t. x - y z = 0, x + y <= 7.5, y in [1, 2], z in [1, 3].
    double obj[3] = {-1, 0, 0}, lb[3] = {0, 1, 1}, ub[3] = {10, 2, 3};
    const char types[4] = {x_type, 'C', 'C', 0};
    KSMmodel *model = nullptr;
    EXPECT_EQ(0, KSMnewmodel(env, &model, "product", 3, obj, lb, ub, types, nullptr));
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    EXPECT_EQ(0, KSMaddconstr(model, 2, ind, val, '<', 7.5, nullptr));
    int li[1] = {0}, q1[1] = {1}, q2[1] = {2};
    double lv[1] = {1}, qv[1] = {-1};
    EXPECT_EQ(0, KSMaddqconstr(model, 1, li, lv, 1, q1, q2, qv, '=', 0.0, nullptr));
    EXPECT_EQ(0, KSMupdatemodel(model));
    return model;
}

TEST(QcProductSubstModel, ContinuousColumnGoesIntegerColumnStays) {
    for (const char type : {'C', 'I'}) {
        SCOPED_TRACE(type);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = product_model(env, type);
        ASSERT_EQ(0, KSMsetintparam(KSMgetenv(model), "OptimalityTarget", 1));
        KSMmodel *pre = nullptr;
        ASSERT_EQ(0, KSMpresolvemodel(model, &pre)) << KSMgeterrormsg(env);
        ASSERT_NE(nullptr, pre);
        int vars = -1, ints = -1;
        ASSERT_EQ(0, KSMgetintattr(pre, "NumVars", &vars));
        ASSERT_EQ(0, KSMgetintattr(pre, "NumIntVars", &ints));
        if (type == 'C') {
            EXPECT_LE(vars, 2);
        } else {
            // The integer column is still a column of its own, and integral.
            EXPECT_EQ(1, ints);
        }
        KSMfreemodel(pre);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// max x, x = y z, x + y <= 7.5 on y in [1, 2], z in [1, 3]: x = 5.625 at
// y = 1.875, z = 3 for a continuous x; 5 for an integer one (for example
// y = 2, z = 2.5).  Solved globally.
TEST(QcProductSubstModel, IntegerColumnSolvedIntegral) {
    for (const char type : {'C', 'I'}) {
        SCOPED_TRACE(type);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = product_model(env, type);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(0, KSMsetintparam(menv, "NonConvex", 2));
        ASSERT_EQ(0, KSMsetdblparam(menv, "TimeLimit", 60.0));
        ASSERT_EQ(0, KSMoptimize(model)) << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(0, KSMgetintattr(model, "Status", &status));
        ASSERT_EQ(2, status);
        double objval = 0.0;
        ASSERT_EQ(0, KSMgetdblattr(model, "ObjVal", &objval));
        EXPECT_NEAR(type == 'C' ? -5.625 : -5.0, objval, 1e-5);
        std::vector<double> x(3, NAN);
        ASSERT_EQ(0, KSMgetdblattrarray(model, "X", 0, 3, x.data()));
        EXPECT_LE(qcp_test::violation(model->data, x), 1e-5);
        if (type == 'I') {
            EXPECT_NEAR(std::round(x[0]), x[0], 1e-6);
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
