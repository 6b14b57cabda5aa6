// The aggregation of equality quadratic constraints through a continuous
// column and the PSD test that guards what moves into the objective: the
// choice of the column by mode, bounds, type and use, what becomes of the
// constraint (dropped, one inequality, two), rows and other constraints
// that take the expression, the convexity guard, the PSD test's stages,
// and whole models whose optimum the aggregation keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/qc_aggregate.h"
#include "presolve/quadratic/qform_psd.h"
#include "qc_small_model.h"
#include "mip/small_miqcp_models.h"
#include "qcp_cutting_planes.h"
#include "runtime/errors.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;
using qc_small::INF;
using qc_small::Spec;

struct AggRun {
    BudgetEnv env;
    PresolveModel *pm = nullptr;
    ~AggRun() { presolve_model_free(env.get(), &pm); }
    // Builds m and runs one call with the arguments KEST_PAR_QCAGG `value`
    // gives (mode 3: the first call only).
    int run(const Spec &m, int value, int outer = 0) {
        pm = qc_small::build(env.get(), m);
        EXPECT_NE(nullptr, pm);
        if (pm == nullptr) return -1;
        const int32_t guard = value == 3 ? 0 : 1;
        const int32_t rows = value == 1 ? 0 : value == 2 ? 1 : 2000000000;
        return presolve_qconstr_aggregate(env.get(), pm, guard, rows, value, outer, pm->work);
    }
};

// x + y^2 = 5 (x column 0) beside a constraint y^2 + w^2 <= 9 that keeps
// the model quadratic.
Spec square_definition(double x_lb, double x_ub, double cost = 0.0) {
    Spec m;
    m.lb = {x_lb, -1, -3};
    m.ub = {x_ub, 1, 3};
    m.obj = {cost, 0, 0};
    m.qcs = {{{{0, 1}}, {{1, 1, 1}}, '=', 5}, {{}, {{1, 1, 1}, {2, 2, 1}}, '<', 9}};
    return m;
}

TEST(QcAggregate, FreeColumnOfAProductIsSubstituted) {
    // x + y z = 5, x free, no row, cost 0: chosen at once, the constraint
    // dropped, x = 5 - y z recorded.
    Spec m;
    m.lb = {-INF, 0, 0};
    m.ub = {INF, 2, 2};
    m.obj = {0, 0, 0};
    m.qcs = {{{{0, 1}}, {{1, 2, 1}}, '=', 5}, {{}, {{1, 1, 1}}, '<', 3}};
    AggRun r;
    ASSERT_EQ(0, r.run(m, 1));
    EXPECT_EQ(1, r.pm->qc.count);
    EXPECT_EQ(-3, r.pm->col_len[0]);
    const RedSubstBilinear *s = qc_small::newest_subst(r.pm);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, s->column);
    EXPECT_DOUBLE_EQ(5.0 - 1.5 * 2.0, qc_small::record_value(s, {0, 1.5, 2.0}));
    qc_small::expect_marks_exact(r.pm);
}

// What becomes of x + y^2 = 5 (y in [-1, 1], so x = 5 - y^2 in [4, 5]) by
// the bounds of x and the mode.
TEST(QcAggregate, ConstraintKeepsTheBoundsItDoesNotImply) {
    struct Case {
        const char *what;
        double lb, ub;
        int value;
        std::vector<qc_small::QcView> left;  // the constraints after the call, in order
    };
    const std::vector<Case> cases = {
        {"mode 1, x >= 0: both sides implied", 0, INF, 1, {}},
        {"mode 1, x >= 4.5: 5 - y^2 >= 4.5 stays", 4.5, INF, 1, {{{}, {{{1, 1}, 1.0}}, '<', 0.5}}},
        {"mode 2, x in [0, 10]: two inequalities", 0, 10, 2,
         {{{}, {{{1, 1}, 1.0}}, '<', 5.0}, {{}, {{{1, 1}, -1.0}}, '<', 5.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AggRun r;
        ASSERT_EQ(0, r.run(square_definition(c.lb, c.ub), c.value));
        EXPECT_EQ(-3, r.pm->col_len[0]);
        // The other constraint comes first; the replacements of the chosen
        // one follow it (or, for the one inequality, it stays in place).
        std::vector<qc_small::QcView> got;
        for (int32_t q = 0; q < r.pm->qc.count; q++) {
            const qc_small::QcView v = qc_small::view(r.pm, q);
            if (v.quad.count({2, 2}) == 0) got.push_back(v);
        }
        ASSERT_EQ(c.left.size(), got.size());
        for (size_t k = 0; k < got.size(); k++) {
            EXPECT_TRUE(got[k].lin.empty());
            EXPECT_EQ(c.left[k].quad, got[k].quad) << k;
            EXPECT_EQ(c.left[k].sense, got[k].sense) << k;
            EXPECT_DOUBLE_EQ(c.left[k].rhs, got[k].rhs) << k;
        }
        qc_small::expect_marks_exact(r.pm);
    }
}

// Columns that are never chosen, or only in some modes.
TEST(QcAggregate, ColumnsThatAreNotChosen) {
    struct Case {
        const char *what;
        Spec m;
        uint32_t flags;  // set on column 0 after the build
        std::vector<int> chosen_in;  // the KEST_PAR_QCAGG values that choose x
    };
    std::vector<Case> cases;
    {
        Spec m = square_definition(-INF, INF);
        m.type = {'I', 'C', 'C'};
        cases.push_back({"integer column", m, 0, {}});
    }
    cases.push_back({"objective Q terms", square_definition(-INF, INF), COLFLAG_QOBJ, {}});
    {
        Spec m = square_definition(-INF, INF);
        m.qcs[0].lin[0].val = 1e-9;
        cases.push_back({"coefficient 1e-9", m, 0, {}});
    }
    {
        Spec m = square_definition(-INF, INF);
        m.sense = {'<'};
        m.rhs = {100};
        m.entries = {{0, 0, 1}, {0, 2, 1}};
        cases.push_back({"in one row", m, 0, {2, 3}});
    }
    {
        Spec m = square_definition(-INF, INF);
        m.qcs[1].lin = {{0, 1}};
        cases.push_back({"in two constraints' linear parts", m, 0, {3}});
    }
    for (const Case &c : cases) {
        for (const int value : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", KEST_PAR_QCAGG " + std::to_string(value));
            AggRun r;
            r.pm = qc_small::build(r.env.get(), c.m);
            ASSERT_NE(nullptr, r.pm);
            r.pm->col_flags[0] |= c.flags;
            const int32_t guard = value == 3 ? 0 : 1;
            const int32_t rows = value == 1 ? 0 : value == 2 ? 1 : 2000000000;
            ASSERT_EQ(0, presolve_qconstr_aggregate(r.env.get(), r.pm, guard, rows, value, 0,
                                                    r.pm->work));
            const bool want = std::find(c.chosen_in.begin(), c.chosen_in.end(), value) !=
                              c.chosen_in.end();
            EXPECT_EQ(want, r.pm->col_len[0] == -3);
            EXPECT_EQ(want ? 1 : 0, qc_small::count_records(r.pm, REDREC_SUBST_BILINEAR));
        }
    }
}

TEST(QcAggregate, ColumnCreatedInPresolveIsNotChosen) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_EQ(0, KSMnewmodel(env, &model, "two", 2, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Columns 0 and 1 are the model's, column 2 (x) came in presolve.
    Spec m;
    m.lb = {-1, -3, -INF};
    m.ub = {1, 3, INF};
    m.obj = {0, 0, 0};
    m.qcs = {{{{2, 1}}, {{0, 0, 1}}, '=', 5}, {{}, {{0, 0, 1}, {1, 1, 1}}, '<', 9}};
    AggRun r;
    r.pm = qc_small::build(r.env.get(), m);
    ASSERT_NE(nullptr, r.pm);
    r.pm->model = model;
    ASSERT_EQ(0, presolve_qconstr_aggregate(r.env.get(), r.pm, 0, 2000000000, 3, 0, r.pm->work));
    EXPECT_EQ(0, qc_small::count_records(r.pm, REDREC_SUBST_BILINEAR));
    EXPECT_EQ(2, r.pm->qc.count);
    r.pm->model = nullptr;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST(QcAggregate, RowTakesTheExpression) {
    // Mode 2: x + y z = 1, x free, row 2 x + w <= 3: the row becomes
    // w - 2 y z <= 1 and the constraint goes.
    Spec m;
    m.lb = {-INF, 0, 0, 0};
    m.ub = {INF, 2, 2, 5};
    m.obj = {0, 0, 0, 0};
    m.sense = {'<'};
    m.rhs = {3};
    m.entries = {{0, 0, 2}, {0, 3, 1}};
    m.qcs = {{{{0, 1}}, {{1, 2, 1}}, '=', 1}};
    AggRun r;
    r.pm = qc_small::build(r.env.get(), m);
    ASSERT_NE(nullptr, r.pm);
    ASSERT_EQ(0, presolve_qconstr_aggregate(r.env.get(), r.pm, 1, 1, 2, 0, r.pm->work));
    EXPECT_EQ(-2, r.pm->row_len[0]);
    ASSERT_EQ(1, r.pm->qc.count);
    qc_small::QcView v = qc_small::view(r.pm, 0);
    EXPECT_EQ((std::map<int32_t, double>{{3, 1.0}}), v.lin);
    EXPECT_DOUBLE_EQ(-2.0, (v.quad[{1, 2}]));
    EXPECT_EQ('<', v.sense);
    EXPECT_DOUBLE_EQ(1.0, v.rhs);
    qc_small::expect_marks_exact(r.pm);
}

TEST(QcAggregate, RowWhoseTermsCancelIsStillAppended) {
    // Mode 2: x + y^2 = 5 (x free) and the row x + w <= 7, where w left
    // the model earlier (its entry still in the row, its count -3): the row
    // becomes -y^2 <= 2 without w.
    Spec m;
    m.lb = {-INF, -1, 0};
    m.ub = {INF, 1, 1};
    m.obj = {0, 0, 0};
    m.sense = {'<'};
    m.rhs = {7};
    m.entries = {{0, 0, 1}, {0, 2, 1}};
    m.qcs = {{{{0, 1}}, {{1, 1, 1}}, '=', 5}};
    AggRun r;
    r.pm = qc_small::build(r.env.get(), m);
    ASSERT_NE(nullptr, r.pm);
    // Column 2 left the model before this call.
    r.pm->col_len[2] = -3;
    ASSERT_EQ(0, presolve_qconstr_aggregate(r.env.get(), r.pm, 1, 1, 2, 0, r.pm->work));
    ASSERT_EQ(1, r.pm->qc.count);
    qc_small::QcView v = qc_small::view(r.pm, 0);
    EXPECT_TRUE(v.lin.empty());
    EXPECT_DOUBLE_EQ(-1.0, (v.quad[{1, 1}]));
    EXPECT_DOUBLE_EQ(2.0, v.rhs);

    // Mode 3: the other constraint x + y^2 <= 7 takes x = 5 - y^2 and
    // cancels to 0 <= 2, which is appended without terms.
    Spec c;
    c.lb = {-INF, -1};
    c.ub = {INF, 1};
    c.obj = {0, 0};
    c.qcs = {{{{0, 1}}, {{1, 1, 1}}, '=', 5}, {{{0, 1}}, {{1, 1, 1}}, '<', 7}};
    AggRun r3;
    ASSERT_EQ(0, r3.run(c, 3));
    ASSERT_EQ(1, r3.pm->qc.count);
    qc_small::QcView e = qc_small::view(r3.pm, 0);
    EXPECT_TRUE(e.lin.empty());
    EXPECT_TRUE(e.quad.empty());
    EXPECT_EQ('<', e.sense);
    EXPECT_DOUBLE_EQ(2.0, e.rhs);
    qc_small::expect_marks_exact(r3.pm, true);
}

TEST(QcAggregate, OtherConstraintTakesTheExpressionInMode3) {
    // x + y z = 1, x free, and 3 x + u^2 <= 7: u^2 - 3 y z <= 4, k dropped.
    Spec m;
    m.lb = {-INF, 0, 0, -2};
    m.ub = {INF, 2, 2, 2};
    m.obj = {0, 0, 0, 0};
    m.qcs = {{{{0, 1}}, {{1, 2, 1}}, '=', 1}, {{{0, 3}}, {{3, 3, 1}}, '<', 7}};
    AggRun r;
    ASSERT_EQ(0, r.run(m, 3));
    ASSERT_EQ(1, r.pm->qc.count);
    qc_small::QcView v = qc_small::view(r.pm, 0);
    EXPECT_TRUE(v.lin.empty());
    EXPECT_DOUBLE_EQ(1.0, (v.quad[{3, 3}]));
    EXPECT_DOUBLE_EQ(-3.0, (v.quad[{1, 2}]));
    EXPECT_EQ('<', v.sense);
    EXPECT_DOUBLE_EQ(4.0, v.rhs);
    qc_small::expect_marks_exact(r.pm);
}

TEST(QcAggregate, ColumnInManyConstraints) {
    // Mode 3: x + y z = 1 (x free) and 40 constraints x + u_i^2 <= 7 + i:
    // each becomes u_i^2 - y z <= 6 + i, past the first size of the
    // column's list of constraints.
    const int count = 40;
    Spec m;
    m.lb = {-INF, 0, 0};
    m.ub = {INF, 2, 2};
    m.obj = {0, 0, 0};
    m.qcs = {{{{0, 1}}, {{1, 2, 1}}, '=', 1}};
    for (int i = 0; i < count; i++) {
        m.lb.push_back(-1);
        m.ub.push_back(1);
        m.obj.push_back(0);
        m.qcs.push_back({{{0, 1}}, {{3 + i, 3 + i, 1}}, '<', 7.0 + i});
    }
    AggRun r;
    ASSERT_EQ(0, r.run(m, 3));
    ASSERT_EQ(count, r.pm->qc.count);
    for (int32_t q = 0; q < count; q++) {
        qc_small::QcView v = qc_small::view(r.pm, q);
        EXPECT_TRUE(v.lin.empty()) << q;
        EXPECT_DOUBLE_EQ(-1.0, (v.quad[{1, 2}])) << q;
        EXPECT_DOUBLE_EQ(6.0 + q, v.rhs) << q;
    }
    qc_small::expect_marks_exact(r.pm);
}

TEST(QcAggregate, TouchedColumnWaitsForALaterCall) {
    // Mode 3: x0 + x1 y = 1 and x1 + y^2 = 2 (x0, x1 free): the first
    // rewrite touches x1, so the second constraint stays in this call.
    Spec m;
    m.lb = {-INF, -INF, -1};
    m.ub = {INF, INF, 1};
    m.obj = {0, 0, 0};
    m.qcs = {{{{0, 1}}, {{1, 2, 1}}, '=', 1}, {{{1, 1}}, {{2, 2, 1}}, '=', 2}};
    AggRun r;
    ASSERT_EQ(0, r.run(m, 3));
    EXPECT_EQ(1, qc_small::count_records(r.pm, REDREC_SUBST_BILINEAR));
    EXPECT_EQ(1, presolve_count_eq_qconstrs(r.pm, nullptr));
    ASSERT_EQ(0, presolve_qconstr_aggregate(r.env.get(), r.pm, 0, 1, 3, 0, r.pm->work));
    EXPECT_EQ(2, qc_small::count_records(r.pm, REDREC_SUBST_BILINEAR));
    EXPECT_EQ(0, presolve_count_eq_qconstrs(r.pm, nullptr));
}

TEST(QcAggregate, ConvexityGuardWithAnOuterCount) {
    // x + y^2 = 5 with cost c: c x = 5 c - c y^2.  With a positive outer
    // count mode 1 takes x only when -c y^2 is convex (c = -1); mode 3 has
    // no guard.
    struct Case {
        double cost;
        int value;
        bool chosen;
    };
    for (const Case &c : {Case{1, 1, false}, Case{-1, 1, true}, Case{1, 3, true}, Case{-1, 3, true}}) {
        SCOPED_TRACE(std::to_string(c.cost) + " in " + std::to_string(c.value));
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = nullptr;
        ASSERT_EQ(0, KSMnewmodel(env, &model, "m", 3, nullptr, nullptr, nullptr, nullptr, nullptr));
        AggRun r;
        r.pm = qc_small::build(r.env.get(), square_definition(-INF, INF, c.cost));
        ASSERT_NE(nullptr, r.pm);
        r.pm->model = model;
        const int32_t guard = c.value == 3 ? 0 : 1;
        const int32_t rows = c.value == 1 ? 0 : 2000000000;
        ASSERT_EQ(0, presolve_qconstr_aggregate(r.env.get(), r.pm, guard, rows, c.value, 1,
                                                r.pm->work));
        EXPECT_EQ(c.chosen, r.pm->col_len[0] == -3);
        if (c.chosen) {
            // The stored objective is 1/2 x'Qx: -c y^2 is Q_yy = -2 c.
            EXPECT_DOUBLE_EQ(-2.0 * c.cost, qc_small::q_entry(r.pm, 1, 1));
            EXPECT_DOUBLE_EQ(5.0 * c.cost, r.pm->obj_constant);
        }
        qc_small::expect_marks_exact(r.pm);
        r.pm->model = nullptr;
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

TEST(QcAggregate, OutOfMemoryIsReported) {
    Spec m = square_definition(0, 10, 1.0);
    m.sense = {'<'};
    m.rhs = {100};
    m.entries = {{0, 0, 1}, {0, 2, 1}};
    for (const int value : {2, 3}) {
        for (long budget = 0; budget < 200; budget++) {
            AggRun r;
            r.pm = qc_small::build(r.env.get(), m);
            ASSERT_NE(nullptr, r.pm);
            r.env.fail_after(budget);
            const int32_t rows = value == 2 ? 1 : 2000000000;
            const int rc = presolve_qconstr_aggregate(r.env.get(), r.pm, value == 2 ? 1 : 0, rows,
                                                      value, 0, r.pm->work);
            r.env.never_fail();
            EXPECT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
            if (rc == 0) break;
        }
    }
}

// ---- The PSD test of a quadratic form ----

struct PsdModel {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    PsdModel() {
        start_quiet_env(&env, 1);
        EXPECT_EQ(0, KSMnewmodel(env, &model, "psd", 3, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    ~PsdModel() {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
};

TEST(QuadFormPsd, StagesAndVerdicts) {
    PsdModel pm;
    ASSERT_NE(nullptr, pm.model);
    const double tol = pm.model->env->pv.PSDTol;
    struct Case {
        const char *what;
        std::vector<int32_t> rows, cols;
        std::vector<double> vals;
        int32_t sign;
        int32_t without_factor, with_factor;
    };
    const std::vector<Case> cases = {
        {"no terms", {}, {}, {}, 1, 1, 1},
        {"square -PSDTol/2", {0}, {0}, {-tol / 2}, 1, 1, 1},
        {"a single product", {0}, {1}, {1.0}, 1, 0, 0},
        {"x1^2 + x2^2 + x1 x2", {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, 1, 1, 1},
        {"-(x1^2 + x2^2 + x1 x2)", {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, -1, 0, 0},
        {"x1^2 + x2^2 + 1.5 x1 x2", {0, 1, 0}, {0, 1, 1}, {1, 1, 1.5}, 1, 0, 1},
        {"tiny products only", {0, 1}, {1, 2}, {4e-11, 4e-11}, 1, 1, 1},
        // The two squares of x sum to 0: the form is y^2 + x y.
        {"-x^2 + x^2 + y^2 + x y", {0, 0, 1, 0}, {0, 0, 1, 1}, {-1, 1, 1, 1}, 1, 0, 0},
        {"x y + y x - 2 x y + x^2", {0, 1, 0, 0}, {1, 0, 1, 0}, {1, 1, -2, 1}, 1, 1, 1},
    };
    std::vector<double> diag(3, 0.0);
    for (const Case &c : cases) {
        for (const int32_t factor : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (factor ? ", factoring" : ""));
            int32_t verdict = -1;
            ASSERT_EQ(0, quad_form_psd_test(pm.model, c.sign, int32_t(c.vals.size()), 3, diag.data(),
                                            c.rows.data(), c.cols.data(), c.vals.data(), factor,
                                            &verdict, nullptr));
            EXPECT_EQ(factor ? c.with_factor : c.without_factor, verdict);
            EXPECT_EQ(std::vector<double>(3, 0.0), diag);
        }
    }
}

// ---- Whole models ----

using small_miqcp::SmallMiqcp;

KSMmodel *load(KSMenv *env, const SmallMiqcp &m) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(0, small_miqcp::load_small_miqcp(env, m, m.lb, m.ub, m.types, &model))
        << KSMgeterrormsg(env);
    return model;
}

// min -y - z, y^2 + z^2 <= 8, x + y z = 5 on y, z in [0, 3], x free: the
// optimum -4 at y = z = 2, x = 1.
SmallMiqcp free_product_model() {
    SmallMiqcp m;
    m.name = "x + y z = 5, x free";
    m.obj = {0, -1, -1};
    m.lb = {-INF, 0, 0};
    m.ub = {INF, 3, 3};
    m.types = {'C', 'C', 'C'};
    m.quadratic = {{{}, {}, {1, 2}, {1, 2}, {1, 1}, '<', 8}, {{0}, {1}, {1}, {2}, {1}, '=', 5}};
    return m;
}

TEST(QcAggregateModel, FreeColumnLeavesThePresolvedModel) {
    // KEST_PAR_QCAGG 1: the presolved model has one variable and one
    // quadratic constraint fewer than the model, and X has x = 5 - y z.
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = load(env, free_product_model());
    ASSERT_EQ(0, KSMsetintparam(KSMgetenv(model), "KEST_PAR_QCAGG", 1));
    KSMmodel *pre = nullptr;
    ASSERT_EQ(0, KSMpresolvemodel(model, &pre)) << KSMgeterrormsg(env);
    ASSERT_NE(nullptr, pre);
    int vars = 0, qcs = 0;
    ASSERT_EQ(0, KSMgetintattr(pre, "NumVars", &vars));
    ASSERT_EQ(0, KSMgetintattr(pre, "NumQConstrs", &qcs));
    EXPECT_EQ(2, vars);
    EXPECT_EQ(1, qcs);
    KSMfreemodel(pre);
    ASSERT_EQ(0, KSMoptimize(model)) << KSMgeterrormsg(env);
    int status = 0;
    ASSERT_EQ(0, KSMgetintattr(model, "Status", &status));
    ASSERT_EQ(2, status);
    std::vector<double> x(3, NAN);
    ASSERT_EQ(0, KSMgetdblattrarray(model, "X", 0, 3, x.data()));
    EXPECT_NEAR(5.0 - x[1] * x[2], x[0], 1e-9);
    EXPECT_LE(qcp_test::violation(model->data, x), 1e-5);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The optimum of each model over KEST_PAR_QCAGG 0 to 3, PreMIQCPForm -1 to
// 2 and PreQLinearize 0 to 2, with the point feasible in the original
// model (rows, bounds, quadratic constraints, integrality) and the
// objective recomputed there.
TEST(QcAggregateModel, OptimumKeptOverTheSettings) {
    struct Case {
        SmallMiqcp m;
        double objval;
    };
    std::vector<Case> cases = {{free_product_model(), -4}};
    {
        // min x + w, x + y^2 = 5, x in [0, 10], y in [-2, 2], w >= x - 3:
        // x = 1 at y = 2, w = 0.
        SmallMiqcp m;
        m.name = "x + y^2 = 5 with x in [0, 10] and a row";
        m.obj = {1, 0, 1};
        m.lb = {0, -2, 0};
        m.ub = {10, 2, INF};
        m.types = {'C', 'C', 'C'};
        m.linear = {{{0, 2}, {1, -1}, '<', 3}};
        m.quadratic = {{{0}, {1}, {1}, {1}, {1}, '=', 5}};
        cases.push_back({m, 1});
    }
    {
        // min -x - u, x + y z = 4, 3 x + u^2 <= 12 (u in [0, 1]), y, z in
        // [0, 2]: x = 11/3 at u = 1.
        SmallMiqcp m;
        m.name = "x + y z = 4 in a second constraint";
        m.obj = {-1, 0, 0, -1};
        m.lb = {-INF, 0, 0, 0};
        m.ub = {INF, 2, 2, 1};
        m.types = {'C', 'C', 'C', 'C'};
        m.quadratic = {{{0}, {1}, {1}, {2}, {1}, '=', 4}, {{0}, {3}, {3}, {3}, {1}, '<', 12}};
        cases.push_back({m, -11.0 / 3.0 - 1.0});
    }
    {
        // min x + b, x + y^2 - 4 b = 1, b binary, y in [-1, 1], x >= 0:
        // b = 0, x = 0, y = 1 (or b = 1 with x = 4 at y = 1): optimum 0.
        SmallMiqcp m;
        m.name = "binary beside the aggregated column";
        m.obj = {1, 0, 1};
        m.lb = {0, -1, 0};
        m.ub = {INF, 1, 1};
        m.types = {'C', 'C', 'B'};
        m.quadratic = {{{0, 2}, {1, -4}, {1}, {1}, {1}, '=', 1}};
        cases.push_back({m, 0});
    }
    const std::vector<int> forms = SANITIZER_BUILD ? std::vector<int>{-1, 2} : std::vector<int>{-1, 0, 1, 2};
    const std::vector<int> linearize = SANITIZER_BUILD ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 2};
    for (const Case &c : cases) {
        for (const int value : {0, 1, 2, 3}) {
            for (const int form : forms) {
                for (const int lin : linearize) {
                    const std::string what = c.m.name + ", KEST_PAR_QCAGG " + std::to_string(value) +
                                             ", PreMIQCPForm " + std::to_string(form) +
                                             ", PreQLinearize " + std::to_string(lin);
                    SCOPED_TRACE(what);
                    KSMenv *env = nullptr;
                    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
                    KSMmodel *model = load(env, c.m);
                    ASSERT_NE(nullptr, model);
                    KSMenv *menv = KSMgetenv(model);
                    ASSERT_EQ(0, KSMsetintparam(menv, "KEST_PAR_QCAGG", value));
                    ASSERT_EQ(0, KSMsetintparam(menv, "PreMIQCPForm", form));
                    ASSERT_EQ(0, KSMsetintparam(menv, "PreQLinearize", lin));
                    ASSERT_EQ(0, KSMsetintparam(menv, "NonConvex", 2));
                    ASSERT_EQ(0, KSMsetdblparam(menv, "TimeLimit", 60.0));
                    ASSERT_EQ(0, KSMoptimize(model)) << KSMgeterrormsg(env);
                    int status = 0;
                    ASSERT_EQ(0, KSMgetintattr(model, "Status", &status));
                    ASSERT_EQ(2, status);
                    double objval = NAN;
                    ASSERT_EQ(0, KSMgetdblattr(model, "ObjVal", &objval));
                    const double scale = std::fmax(1.0, std::fabs(c.objval));
                    EXPECT_NEAR(c.objval, objval, 1e-6 * scale);
                    std::vector<double> x(c.m.obj.size(), NAN);
                    ASSERT_EQ(0, KSMgetdblattrarray(model, "X", 0, int(x.size()), x.data()));
                    small_miqcp::expect_feasible(c.m, x, 1e-5, what);
                    EXPECT_NEAR(objval, small_miqcp::objective_value(c.m, x), 1e-6 * scale);
                    KSMfreemodel(model);
                    KSMfreeenv(env);
                }
            }
        }
    }
}

}  // namespace
