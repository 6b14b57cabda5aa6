// The nonlinear barrier's view of a model: row bounds (linear rows read
// through their storage form), the start point, and the values and
// derivatives of rows, objective and Lagrangian, checked against hand
// values and finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/quadratic.h"
#include "nl_expr_fixture.h"
#include "nlbar_model_fixture.h"
#include "nonlinear/nlbar_model.h"
#include "nonlinear/nlbar_records.h"
#include "test_env.h"

namespace {

using nlbar_fix::BarModel;

// Every kind of row: a linear row, a cone, a quadratic row with a square
// and a cross term, a product-term row, a sine and an expression function
// constraint; a quadratic objective.
void build_all_kinds(BarModel &t) {
    ASSERT_NO_FATAL_FAILURE(t.make_model(6, {-5, -5, -5, -5, -5, -5}, {5, 5, 5, 5, 5, 5},
                                         {1, -2, 0.5, 0, 0, 0}));
    const int li[] = {0, 1, 2};
    const double lv[] = {1, 2, -1};
    ASSERT_EQ(KSMaddconstr(t.model, 3, li, lv, '<', 4.0, nullptr), 0);
    const int cone[] = {3, 0, 1};
    ASSERT_EQ(KSMaddcone(t.model, 3, cone), 0);
    const int ql[] = {2};
    const double qlv[] = {1.5};
    const int qr[] = {0, 1}, qc[] = {0, 2};
    const double qv[] = {2.0, -3.0};
    ASSERT_EQ(KSMaddqconstr(t.model, 1, ql, qlv, 2, qr, qc, qv, '<', 9.0, nullptr), 0);
    const int bl[] = {0};
    const double blv[] = {0.7};
    ASSERT_EQ(pending_bilinear_add(t.model->env, t.model, 1, bl, blv, 1, 3, 2.5, '>', -1.0,
                                   nullptr, 0),
              0);
    const int oq_r[] = {0, 1, 0}, oq_c[] = {0, 2, 1};
    const double oq_v[] = {1.5, -0.5, 0.25};
    ASSERT_EQ(KSMaddqpterms(t.model, 3, oq_r, oq_c, oq_v), 0);
    ASSERT_NO_FATAL_FAILURE(t.add_sin(4, 2));
    ASSERT_NO_FATAL_FAILURE(t.add_expr(5, "*2 x0 exp x1"));
    ASSERT_NO_FATAL_FAILURE(t.finish());
}

TEST(NlbarModel, DerivativesMatchFiniteDifferences) {
    BarModel t;
    ASSERT_NO_FATAL_FAILURE(build_all_kinds(t));
    const int32_t m = t.rows();
    ASSERT_EQ(m, 6);
    const std::vector<double> x = {0.3, -0.7, 1.1, 0.9, 0.2, -0.4};
    const std::vector<double> lambda = {0.5, -1.25, 2.0, 0.75, -0.6, 1.3};
    ASSERT_NO_FATAL_FAILURE(t.check_jacobian(x));
    ASSERT_NO_FATAL_FAILURE(t.check_hessian(x, 0.8, lambda));
    // Row values by hand.
    std::vector<double> g(size_t(m), 0.0);
    nlbar_row_values(t.model, t.sd, m, x.data(), g.data(), nullptr);
    EXPECT_NEAR(g[0], 0.3 - 1.4 - 1.1, 1e-12);
    EXPECT_NEAR(g[1], 0.09 + 0.49 - 0.81, 1e-12);
    EXPECT_NEAR(g[2], 2 * 0.09 - 3 * -0.7 * 1.1 + 1.5 * 1.1, 1e-12);
    EXPECT_NEAR(g[3], 2.5 * -0.7 * 0.9 + 0.7 * 0.3, 1e-12);
    EXPECT_NEAR(g[4], std::sin(1.1) - 0.2, 1e-12);
    EXPECT_NEAR(g[5], 0.3 * std::exp(-0.7) + 0.4, 1e-12);
    // Objective: c x + x0^2 * 1.5 - 0.5 x1 x2 + 0.25 x0 x1, and its gradient.
    const double f = nlbar_obj_value(t.model, 6, x.data(), nullptr);
    EXPECT_NEAR(f, 0.3 + 1.4 + 0.55 + 1.5 * 0.09 - 0.5 * -0.77 + 0.25 * -0.21, 1e-12);
    std::vector<double> grad(6), xp = x;
    nlbar_obj_gradient(t.model, 6, x.data(), grad.data(), nullptr);
    for (int j = 0; j < 6; j++) {
        const double h = 1e-6;
        xp[size_t(j)] = x[size_t(j)] + h;
        const double fp = nlbar_obj_value(t.model, 6, xp.data(), nullptr);
        xp[size_t(j)] = x[size_t(j)] - h;
        const double fm = nlbar_obj_value(t.model, 6, xp.data(), nullptr);
        xp[size_t(j)] = x[size_t(j)];
        EXPECT_NEAR(grad[size_t(j)], (fp - fm) / (2 * h), 1e-7) << "column " << j;
    }
}

TEST(NlbarModel, RowBoundsByKind) {
    BarModel t;
    ASSERT_NO_FATAL_FAILURE(build_all_kinds(t));
    NLBarInput *in = t.input();
    ASSERT_NE(in, nullptr);
    const double inf = NLBAR_INFINITY;
    const std::vector<double> lo = {-inf, -inf, -inf, -1.0, 0.0, 0.0};
    const std::vector<double> hi = {4.0, 0.0, 9.0, inf, 0.0, 0.0};
    for (int r = 0; r < 6; r++) {
        EXPECT_EQ(in->row_lb[r], lo[size_t(r)]) << "row " << r;
        EXPECT_EQ(in->row_ub[r], hi[size_t(r)]) << "row " << r;
    }
    EXPECT_EQ(in->num_vars, 6);
    EXPECT_EQ(in->obj_sense, 1.0);
    // Without its local-solve record the model cannot be read.
    NLBarInput *bare = nullptr;
    EXPECT_EQ(nlbar_input_create(t.model, nullptr, &bare), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(bare, nullptr);
}

// A '>' row a x >= b means the same in both storage forms: the row value
// lies in its bounds exactly where a x >= b.  The sense of a function
// constraint is not read: it is an equation.
TEST(NlbarModel, GreaterRowsKeepTheirDirection) {
    for (const bool stored_negated : {true, false}) {
        SCOPED_TRACE(stored_negated ? "stored negated" : "as given");
        BarModel t;
        ASSERT_NO_FATAL_FAILURE(t.make_model(3, {-10, -10, -10}, {10, 10, 10}, {0, 0, 0}));
        const int ind[] = {0, 1};
        const double val[] = {1, 2};
        ASSERT_EQ(KSMaddconstr(t.model, 2, ind, val, '>', 1.5, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(t.model, 2, ind, val, '=', 2.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(t.model, 2, ind, val, '<', 1e100, nullptr), 0);
        NLFuncArgs args{};
        ASSERT_EQ(model_add_nlfunc(t.model, nullptr, GENCONSTR_SIN, '<', 2, 0, &args), 0);
        ASSERT_NO_FATAL_FAILURE(t.finish());
        if (!stored_negated) {
            ASSERT_NO_FATAL_FAILURE(t.store_greater_rows_as_given());
        }
        NLBarInput *in = t.input();
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->row_lb[1], 2.0);
        EXPECT_EQ(in->row_ub[1], 2.0);
        EXPECT_EQ(in->row_lb[2], -NLBAR_INFINITY);
        EXPECT_EQ(in->row_ub[2], NLBAR_ROW_BOUND_CAP);
        EXPECT_EQ(in->row_lb[3], 0.0);
        EXPECT_EQ(in->row_ub[3], 0.0);
        std::vector<double> g(4);
        for (const double x0 : {-3.0, 0.0, 0.5, 1.5, 4.0})
            for (const double x1 : {-1.0, 0.0, 0.5, 2.0}) {
                const double x[] = {x0, x1, 0.0};
                nlbar_row_values(t.model, t.sd, 4, x, g.data(), nullptr);
                const bool inside = in->row_lb[0] <= g[0] && g[0] <= in->row_ub[0];
                EXPECT_EQ(inside, x0 + 2 * x1 >= 1.5) << x0 << " " << x1;
            }
    }
}

// Single-column cases: a cone of its head alone, a square in a quadratic
// row with a linear term in the same column, a product term of one column.
TEST(NlbarModel, OneColumnTerms) {
    BarModel t;
    ASSERT_NO_FATAL_FAILURE(t.make_model(3, {-5, -5, -5}, {5, 5, 5}, {0, 0, 0}));
    const int head[] = {0};
    ASSERT_EQ(KSMaddcone(t.model, 1, head), 0);
    const int ql[] = {1};
    const double qlv[] = {3.0};
    const int qr[] = {1}, qc[] = {1};
    const double qv[] = {4.0};
    ASSERT_EQ(KSMaddqconstr(t.model, 1, ql, qlv, 1, qr, qc, qv, '>', 2.0, nullptr), 0);
    ASSERT_EQ(pending_bilinear_add(t.model->env, t.model, 0, nullptr, nullptr, 2, 2, 1.5, '<',
                                   3.0, nullptr, 0),
              0);
    ASSERT_NO_FATAL_FAILURE(t.finish());
    NLBarInput *in = t.input();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->jac_nnz, 3);
    EXPECT_EQ(in->hess_nnz, 3);
    EXPECT_EQ(in->row_lb[1], 2.0);  // a quadratic '>' row: [rhs, 1e30]
    EXPECT_EQ(in->row_ub[1], NLBAR_INFINITY);
    const double x[] = {0.5, -1.5, 2.0};
    int32_t rows[3], cols[3];
    double vals[3];
    nlbar_jacobian(t.model, t.sd, nullptr, rows, cols, nullptr, nullptr);
    nlbar_jacobian(t.model, t.sd, x, nullptr, nullptr, vals, nullptr);
    EXPECT_EQ(cols[0], 0);
    EXPECT_EQ(vals[0], -2 * 0.5);
    EXPECT_EQ(cols[1], 1);
    EXPECT_EQ(vals[1], 2 * 4.0 * -1.5 + 3.0);
    EXPECT_EQ(cols[2], 2);
    EXPECT_EQ(vals[2], 2 * 1.5 * 2.0);
    const double lambda[] = {0.5, 2.0, -3.0};
    ASSERT_EQ(nlbar_hessian(t.model, t.sd, 1.0, x, lambda, 3, rows, cols, nullptr, nullptr), 3);
    ASSERT_EQ(nlbar_hessian(t.model, t.sd, 1.0, x, lambda, 3, nullptr, nullptr, vals, nullptr), 3);
    EXPECT_EQ(vals[0], -2 * 0.5);
    EXPECT_EQ(vals[1], 2 * 2.0 * 4.0);
    EXPECT_EQ(vals[2], 2 * -3.0 * 1.5);
}

// The start: entries pushed inside their bounds, a fixed column at its
// bound, undefined entries drawn inside the bounds, and a defined column
// without bounds.
TEST(NlbarModel, StartPointAndDefinedColumns) {
    BarModel t;
    ASSERT_NO_FATAL_FAILURE(
        t.make_model(4, {0, 2, 3, -1e100}, {10, 2, 1e100, 1e100}, {0, 0, 0, 1}));
    ASSERT_NO_FATAL_FAILURE(t.add_expr(3, "exp x0"));
    t.plan = true;
    ASSERT_NO_FATAL_FAILURE(t.finish());
    ASSERT_EQ(t.sd->defined_count, 1);
    std::vector<double> pstart = {0.0, 2.0, MODEL_UNDEFINED, 7.0, 0.0};
    ASSERT_EQ(KSMsetdblattrarray(t.model, "PStart", 0, 4, pstart.data()), 0);
    ASSERT_EQ(KSMupdatemodel(t.model), 0);
    const double push = t.model->env->pv.NLBarStartPush;
    NLBarInput *in = t.input();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->x0[0], std::min(5.0, push));
    EXPECT_EQ(in->x0[1], 2.0);
    EXPECT_GT(in->x0[2], 3.0);
    EXPECT_LT(in->x0[2], 1e10);
    EXPECT_EQ(in->lb[3], -NLBAR_INFINITY);
    EXPECT_EQ(in->ub[3], NLBAR_INFINITY);
    EXPECT_EQ(in->x0[3], 7.0);
    ASSERT_EQ(in->num_defined, 1);
    EXPECT_EQ(in->defined_var[0], 3);
    EXPECT_EQ(in->defining_row[0], 0);
    // Setting the defined variable from its function.
    double x[] = {0.5, 2.0, 4.0, 0.0};
    EXPECT_EQ(nlbar_define_vars(t.model, t.sd, x, nullptr), 1);
    EXPECT_DOUBLE_EQ(x[3], std::exp(0.5));
}

}  // namespace
