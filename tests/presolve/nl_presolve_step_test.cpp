// The nonlinear step of the main presolve loop: powers with exponent 0, 1,
// 2 and -1 restated as bounds, rows and quadratic constraints, wide
// trigonometric arguments split into a reduced column and a multiple of
// the period, constraints the bounds imply dropped, '>' rows and quadratic
// constraints in '<' form, and the step under KEST_PAR_PREBOUND 0; then the
// same through KSMpresolvemodel and optimize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "nl_items_fixture.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "presolve/nlforms/nl_presolve_step.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double PI = 3.14159265358979323846;

class NlPresolveStepTest : public NlItemsTest {
public:
    struct Quad {
        std::vector<std::pair<int32_t, double>> lin;
        std::vector<std::pair<std::pair<int32_t, int32_t>, double>> quad;
        char sense;
        double rhs;
    };
    Quad qconstr(int32_t q) const {
        Quad out{{}, {}, pm->qc.sense[q], pm->qc.rhs[q]};
        for (int32_t k = pm->qc.lin_begin[q]; k < pm->qc.lin_end[q]; k++)
            out.lin.push_back({pm->qc.lin_col[k], pm->qc.lin_val[k]});
        for (int32_t k = pm->qc.quad_begin[q]; k < pm->qc.quad_end[q]; k++)
            out.quad.push_back({{pm->qc.quad_col1[k], pm->qc.quad_col2[k]}, pm->qc.quad_val[k]});
        return out;
    }
};

using Entries = std::vector<std::pair<int32_t, double>>;
using Products = std::vector<std::pair<std::pair<int32_t, int32_t>, double>>;

// y <sense> x^e over columns y = 0 and x = 1 (or y itself); what each
// restatement leaves.
TEST_F(NlPresolveStepTest, PowersWithSmallExponentsAreRestated) {
    struct Case {
        const char *name;
        double e;
        char sense;
        bool same_column;  // y = y^e
        double ylb, yub, xlb, xub;
        int32_t restarts;
        int status;
        int32_t funcs_left;
        Entries row;       // the added row's entries (empty: none)
        char row_sense;
        Entries qlin;      // the added quadratic constraint (qc_sense 0: none)
        Products qquad;
        char qc_sense;
        double qc_rhs;
        double new_ylb, new_yub;
    };
    const Case cases[] = {
        {"x^0 fixes y at 1", 0.0, '=', false, 0, 5, -3, 3, 0, 0, 0, {}, 0, {}, {}, 0, 0, 1, 1},
        {"x^0 with y in [2, 5]", 0.0, '=', false, 2, 5, -3, 3, 0, 3, 1, {}, 0, {}, {}, 0, 0, 2, 5},
        {"y <= x^0", 0.0, '<', false, 0, 5, -3, 3, 0, 0, 0, {}, 0, {}, {}, 0, 0, 0, 1},
        {"y >= x^0", 0.0, '>', false, 0, 5, -3, 3, 0, 0, 0, {}, 0, {}, {}, 0, 0, 1, 5},
        {"x^1 is a row", 1.0, '=', false, -9, 9, -3, 3, 0, 0, 0, {{0, 1}, {1, -1}}, '=', {}, {},
         0, 0, -9, 9},
        {"y >= x^1 reads x - y <= 0", 1.0, '>', false, -9, 9, -3, 3, 0, 0, 0, {{0, -1}, {1, 1}},
         '<', {}, {}, 0, 0, -9, 9},
        {"y = y^1 goes", 1.0, '=', true, -9, 9, -9, 9, 0, 0, 0, {}, 0, {}, {}, 0, 0, -9, 9},
        {"x^2", 2.0, '=', false, -9, 9, -3, 3, 0, 0, 0, {}, 0, {{0, 1}}, {{{1, 1}, -1}}, '=', 0,
         -9, 9},
        {"y >= x^2 reads x x - y <= 0", 2.0, '>', false, -9, 9, -3, 3, 0, 0, 0, {}, 0, {{0, -1}},
         {{{1, 1}, 1}}, '<', 0, -9, 9},
        {"x^-1 over [1, 10]", -1.0, '=', false, 0, 9, 1, 10, 0, 0, 0, {}, 0, {}, {{{0, 1}, 1}},
         '=', 1, 0, 9},
        {"y <= x^-1 over [-10, -1] reads -x y <= -1", -1.0, '<', false, -9, 9, -10, -1, 0, 0, 0,
         {}, 0, {}, {{{0, 1}, -1}}, '<', -1, -9, 9},
        {"x^-1 over [-1, 1] stays", -1.0, '=', false, -9, 9, -1, 1, 0, 0, 1, {}, 0, {}, {}, 0, 0,
         -9, 9},
        {"x^-1 after a restart stays", -1.0, '=', false, 0, 9, 1, 10, 1, 0, 1, {}, 0, {}, {}, 0, 0,
         0, 9},
        {"x^3 stays", 3.0, '=', false, -9, 9, -3, 3, 0, 0, 1, {}, 0, {}, {}, 0, 0, -9, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (pm != nullptr) presolve_model_free(env, &pm);
        ASSERT_NO_FATAL_FAILURE(make({c.ylb, c.xlb}, {c.yub, c.xub}));
        ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_POW, c.sense, 0, c.same_column ? 0 : 1, c.e));
        ASSERT_NO_FATAL_FAILURE(hand_over());
        EXPECT_EQ(presolve_nl_pow_convert(env, pm, c.restarts, 0, &work), c.status);
        if (c.status == 3) {
            EXPECT_EQ(pm->infeas.col, 0);
        }
        EXPECT_EQ(pm->nl.num_funcs, c.funcs_left);
        EXPECT_EQ(pm->num_rows, c.row.empty() ? 0 : 1);
        if (!c.row.empty()) {
            EXPECT_EQ(row(0), c.row);
            EXPECT_EQ(pm->row_sense[0], c.row_sense);
            EXPECT_EQ(pm->row_rhs[0], 0.0);
        }
        ASSERT_EQ(pm->qc.count, c.qc_sense == 0 ? 0 : 1);
        if (c.qc_sense != 0) {
            const Quad q = qconstr(0);
            EXPECT_EQ(q.lin, c.qlin);
            EXPECT_EQ(q.quad, c.qquad);
            EXPECT_EQ(q.sense, c.qc_sense);
            EXPECT_EQ(q.rhs, c.qc_rhs);
        }
        EXPECT_EQ(pm->col_lb[0], c.new_ylb);
        EXPECT_EQ(pm->col_ub[0], c.new_yub);
    }
}

// sin(x) over [-100, 100] reads sin(x_r) with x_r in [0, 2 pi] and
// x_r + 2 pi k = x, k in [-16, 15]; a second sine of x shares the split;
// tan(x) over [-10, 10] lies within 5 pi and keeps x.
TEST_F(NlPresolveStepTest, WideTrigonometricArgumentsAreSplit) {
    ASSERT_NO_FATAL_FAILURE(make({-1, -1, -1, -100, -10}, {1, 1, 10, 100, 10}));
    ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_SIN, '=', 0, 3));
    ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_SIN, '<', 1, 3));
    ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_TAN, '=', 2, 4));
    ASSERT_NO_FATAL_FAILURE(hand_over());
    ASSERT_EQ(presolve_nl_big_trig_args(env, pm, &work), 0);
    ASSERT_EQ(pm->num_cols, 7);
    ASSERT_EQ(pm->num_rows, 1);
    const int32_t red = 5, k = 6;
    EXPECT_EQ(pm->col_lb[red], 0.0);
    EXPECT_DOUBLE_EQ(pm->col_ub[red], 2.0 * PI);
    EXPECT_EQ(pm->col_lb[k], -16.0);
    EXPECT_EQ(pm->col_ub[k], 15.0);
    if (pm->col_type != nullptr) {
        EXPECT_EQ(pm->col_type[k], 'I');
    }
    const Entries r = row(0);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (std::pair<int32_t, double>{3, -1.0}));
    EXPECT_EQ(r[1], (std::pair<int32_t, double>{red, 1.0}));
    EXPECT_EQ(r[2].first, k);
    EXPECT_DOUBLE_EQ(r[2].second, 2.0 * PI);
    EXPECT_EQ(pm->row_sense[0], '=');
    EXPECT_EQ(nlfunc_argvar(pm->nl.funcs[0]), red);
    EXPECT_EQ(nlfunc_argvar(pm->nl.funcs[1]), red);
    EXPECT_EQ(nlfunc_argvar(pm->nl.funcs[2]), 4);
}

// The step itself: without a global target the trigonometric split does
// not run, and with KEST_PAR_PREBOUND 0 only the graph steps do (a power
// x^1 is left as it is).
TEST_F(NlPresolveStepTest, SwitchesOfTheStep) {
    struct Case {
        const char *name;
        int prebound;
        int global;
        int32_t rows;  // the row of x^1 and the row of the split
    };
    const Case cases[] = {
        {"defaults", 1, 1, 2},
        {"local target", 1, 0, 1},
        {"KEST_PAR_PREBOUND 0", 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (pm != nullptr) presolve_model_free(env, &pm);
        ASSERT_NO_FATAL_FAILURE(make({-1, -100, -9, -3}, {1, 100, 9, 3}));
        pm->settings.global_target = c.global;
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PREBOUND", c.prebound), 0);
        ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_SIN, '=', 0, 1));
        ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_POW, '=', 2, 3, 1.0));
        ASSERT_NO_FATAL_FAILURE(hand_over());
        ASSERT_EQ(presolve_nl_passes(env, pm, 0, 0, 1, &work), 0);
        EXPECT_EQ(pm->num_rows, c.rows);
        EXPECT_EQ(pm->nl.num_funcs, c.prebound == 0 ? 2 : 1);
    }
}

// A constraint that holds over the whole box goes (y <= exp(x) with y at
// most 1 and x at least 0); propagation tightens y = exp(x) to [1, e]
// over x in [0, 1]; an empty box is infeasible with y as the witness.
TEST_F(NlPresolveStepTest, PropagationAndImpliedConstraints) {
    ASSERT_NO_FATAL_FAILURE(make({0, 0, -9, 0, 5, 0}, {1, 2, 9, 1, 9, 1}));
    ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_EXP, '<', 0, 1));
    ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_EXP, '=', 2, 3));
    ASSERT_NO_FATAL_FAILURE(hand_over());
    ASSERT_EQ(presolve_nl_passes(env, pm, 0, 0, 1, &work), 0);
    ASSERT_EQ(pm->nl.num_funcs, 1);
    EXPECT_EQ(nlfunc_resvar(pm->nl.funcs[0]), 2);
    EXPECT_NEAR(pm->col_lb[2], 1.0, 1e-9);
    EXPECT_NEAR(pm->col_ub[2], std::exp(1.0), 1e-6);

    presolve_model_free(env, &pm);
    ASSERT_NO_FATAL_FAILURE(make({5, 0}, {9, 1}));
    ASSERT_NO_FATAL_FAILURE(func(GENCONSTR_EXP, '=', 0, 1));
    ASSERT_NO_FATAL_FAILURE(hand_over());
    EXPECT_EQ(presolve_nl_passes(env, pm, 0, 0, 1, &work), 3);
    EXPECT_EQ(pm->infeas.col, 0);
}

// '>' rows and quadratic constraints are negated into '<' form.
TEST_F(NlPresolveStepTest, GreaterRowsAndQuadraticConstraintsReadLess) {
    ASSERT_NO_FATAL_FAILURE(make({0, 0}, {4, 4}));
    ASSERT_EQ(presolve_reserve_rows(env, pm, 1), 0);
    ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, 0, 2.0, nullptr), 0);
    ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, 1, -1.0, nullptr), 0);
    pm->row_sense[0] = '>';
    pm->row_rhs[0] = 3.0;
    ASSERT_EQ(presolve_reserve_qconstrs(env, pm, 1), 0);
    const int32_t lc = 0, q1 = 1;
    const double lv = 1.0, qv = -2.0;
    ASSERT_EQ(presolve_qconstr_add_terms(env, pm, 0, 1, &lc, &lv, 1, &q1, &q1, &qv), 0);
    pm->qc.sense[0] = '>';
    pm->qc.rhs[0] = -1.0;
    presolve_normalize_ge_rows(env, pm, &work);
    EXPECT_EQ(pm->row_sense[0], '<');
    EXPECT_EQ(pm->row_rhs[0], -3.0);
    EXPECT_EQ(row(0), (Entries{{0, -2.0}, {1, 1.0}}));
    const Quad q = qconstr(0);
    EXPECT_EQ(q.sense, '<');
    EXPECT_EQ(q.rhs, 1.0);
    EXPECT_EQ(q.lin, (Entries{{0, -1.0}}));
    EXPECT_EQ(q.quad, (Products{{{1, 1}, 2.0}}));
}

// Through KSMpresolvemodel and optimize, on function constraints kept
// nonlinear: y = x^0 with y in [2, 5] is infeasible; y = x^1 leaves the
// row y - x = 0 and solves as an LP, with the point feasible in the
// original model; y = x^2 and y = 1/x over [1, 10] leave one quadratic
// constraint each and no function constraint.
class NlPresolveStepModelTest : public QuietEnvTest {
protected:
    void TearDown() override {
        KSMfreemodel(presolved);
        QuietEnvTest::TearDown();
    }
    KSMmodel *presolved = nullptr;
};

TEST_F(NlPresolveStepModelTest, PowersThroughPresolve) {
    struct Case {
        const char *name;
        double e;
        double ylb, yub, xlb, xub;
        int status;  // of the optimize; 0: the presolved model is checked only
        int32_t qconstrs;
        double optimum;  // of min y + x / 2
    };
    const Case cases[] = {
        {"x^0, y in [2, 5]", 0.0, 2, 5, -3, 3, KSM_INFEASIBLE, 0, 0},
        {"x^1", 1.0, -9, 9, -3, 3, KSM_OPTIMAL, 0, -4.5},
        {"x^2", 2.0, -9, 9, -3, 3, 0, 1, 0},
        {"x^-1", -1.0, 0, 9, 1, 10, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        KSMfreemodel(presolved);
        presolved = nullptr;
        double obj[2] = {1.0, 0.5}, lb[2] = {c.ylb, c.xlb}, ub[2] = {c.yub, c.xub};
        ASSERT_EQ(KSMnewmodel(env, &model, "pow", 2, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMaddgenconstrPow(model, "p", 1, 0, c.e, "FuncNonlinear=1"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgetmerrormsg(model);
        if (c.status == KSM_INFEASIBLE) {
            EXPECT_EQ(presolved, nullptr);
        } else {
            ASSERT_NE(presolved, nullptr);
            EXPECT_EQ(presolved->data->num_nlfunc, 0);
            EXPECT_EQ(presolved->data->num_qconstrs, c.qconstrs);
        }
        if (c.status == 0) continue;
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), c.status);
        if (c.status != KSM_OPTIMAL) continue;
        EXPECT_NEAR(objval(), c.optimum, 1e-6 * std::max(1.0, std::fabs(c.optimum)));
        double x[2] = {};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        const double tol = 1e-6;
        for (int j = 0; j < 2; j++) {
            EXPECT_GE(x[j], lb[j] - tol);
            EXPECT_LE(x[j], ub[j] + tol);
        }
        EXPECT_NEAR(x[0], std::pow(x[1], c.e), tol);
    }
}

}  // namespace

namespace {

// Through KSMpresolvemodel, for a global solve: sin(x) and cos(x) with x in
// [-100, 100] share one split, an integer column in [-16, 15] and a column
// in [0, 2 pi] with one row; tan(z) over [-10, 10] keeps z; the '>' row and
// the '>' quadratic constraint read '<'.
TEST_F(NlPresolveStepModelTest, SplitAndLessFormThroughPresolve) {
    // x 0, z 1, s 2 = sin(x), c 3 = cos(x), t 4 = tan(z).
    double obj[5] = {0.0, 0.0, 1.0, 1.0, 1.0}, lb[5] = {-100, -10, -1, -1, -100},
           ub[5] = {100, 10, 1, 1, 100};
    ASSERT_EQ(KSMnewmodel(env, &model, "trig", 5, obj, lb, ub, nullptr, nullptr), 0);
    ASSERT_EQ(KSMaddgenconstrSin(model, "s", 0, 2, "FuncNonlinear=1"), 0);
    ASSERT_EQ(KSMaddgenconstrCos(model, "c", 0, 3, "FuncNonlinear=1"), 0);
    ASSERT_EQ(KSMaddgenconstrTan(model, "t", 1, 4, "FuncNonlinear=1"), 0);
    const int rind[3] = {2, 3, 4};
    const double rval[3] = {1.0, 2.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 3, rind, rval, '>', 0.5, "r"), 0);
    const int qr[2] = {2, 4}, qc[2] = {2, 4};
    const double qv[2] = {-1.0, -1.0};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, qr, qc, qv, '>', -4.0, "q"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgetmerrormsg(model);
    ASSERT_NE(presolved, nullptr);
    const ModelData *d = presolved->data;
    ASSERT_EQ(d->num_nlfunc, 3);
    int32_t red = -1, tan_arg = -1;
    for (int32_t i = 0; i < d->num_nlfunc; i++) {
        const NLFuncConstr *f = d->nl.nlfunc->items[i];
        if (nlfunc_type(f) == GENCONSTR_TAN) {
            tan_arg = nlfunc_argvar(f);
        } else if (red < 0) {
            red = nlfunc_argvar(f);
        } else {
            EXPECT_EQ(nlfunc_argvar(f), red);
        }
    }
    ASSERT_GE(red, 0);
    ASSERT_GE(tan_arg, 0);
    EXPECT_EQ(d->lin.lb[red], 0.0);
    EXPECT_DOUBLE_EQ(d->lin.ub[red], 2.0 * PI);
    EXPECT_EQ(d->lin.lb[tan_arg], -10.0);
    EXPECT_EQ(d->lin.ub[tan_arg], 10.0);
    std::vector<char> types(static_cast<size_t>(d->num_vars));
    ASSERT_EQ(KSMgetcharattrarray(presolved, "VType", 0, d->num_vars, types.data()), 0);
    int integral = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (types[j] == 'C') continue;
        integral++;
        EXPECT_EQ(d->lin.lb[j], -16.0);
        EXPECT_EQ(d->lin.ub[j], 15.0);
    }
    EXPECT_EQ(integral, 1);
    std::vector<char> all(static_cast<size_t>(d->num_constrs));
    ASSERT_EQ(KSMgetcharattrarray(presolved, "Sense", 0, d->num_constrs, all.data()), 0);
    // The split's row and the '>' row, beside the relaxation rows of the
    // function constraints.
    std::vector<char> sense;
    for (int32_t i = 0; i < d->num_constrs; i++)
        if (!is_relaxation_row(presolved, i)) sense.push_back(all[static_cast<size_t>(i)]);
    ASSERT_EQ(sense.size(), 2u);
    for (char s : sense) EXPECT_NE(s, '>');
    EXPECT_EQ(std::count(sense.begin(), sense.end(), '='), 1);
    ASSERT_EQ(d->num_qconstrs, 1);
    std::vector<char> qsense(1);
    ASSERT_EQ(KSMgetcharattrarray(presolved, "QCSense", 0, 1, qsense.data()), 0);
    EXPECT_EQ(qsense[0], '<');
}

}  // namespace
