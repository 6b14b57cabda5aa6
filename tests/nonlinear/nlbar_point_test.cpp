// The nonlinear barrier's point evaluations (defined variables rewritten,
// defining-row multipliers, restoration), its start point and the mapping
// of its results back to the model's columns and rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "nlbar_model_fixture.h"
#include "nonlinear/nlbar_model.h"
#include "nonlinear/nlbar_point.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "nonlinear/nlbar_residuals.h"

namespace {

using nlbar_fix::BarModel;
using nlbar_fix::Dense;

const double kInf = 1e100;

// x0 in [0, 2] two-sided, x1 = 3 fixed, x2 = exp(x0) defined, x3 <= 4
// upper-only.  Objective x0 + x2 + 3 x3 + x0^2 terms.
// Rows: 0  x0 + x1 + x3 >= 1    1  x2 + 4 x3 <= 10    2  exp(x0) - x2 = 0.
void build_model(BarModel &t) {
    ASSERT_NO_FATAL_FAILURE(t.make_model(4, {0, 3, -kInf, -kInf}, {2, 3, kInf, 4}, {1, 0, 1, 3}));
    const int r0[] = {0, 1, 3}, r1[] = {2, 3};
    const double v0[] = {1, 1, 1}, v1[] = {1, 4};
    ASSERT_EQ(KSMaddconstr(t.model, 3, r0, v0, '>', 1.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(t.model, 2, r1, v1, '<', 10.0, nullptr), 0);
    const int qr[] = {0}, qc[] = {0};
    const double qv[] = {1.0};
    ASSERT_EQ(KSMaddqpterms(t.model, 1, qr, qc, qv), 0);
    ASSERT_NO_FATAL_FAILURE(t.add_expr(2, "exp x0"));
    t.plan = true;
    ASSERT_NO_FATAL_FAILURE(t.finish());
    ASSERT_EQ(t.sd->defined_count, 1);
}

struct Barrier {
    BarModel t;
    NLBarProblem *p = nullptr;
    NLBarEval *ev = nullptr;
    NLBarIterate *it = nullptr;
    NLBarLayout l{};
    ~Barrier() {
        Env *e = t.model->env;
        nlbar_iterate_free(e, &it);
        nlbar_eval_free(e, &ev);
        nlbar_problem_free(e, &p);
    }
    void build(bool scaled) {
        ASSERT_NO_FATAL_FAILURE(build_model(t));
        Env *e = t.model->env;
        e->pv.KEST_PAR_NLBARSCALING = scaled ? 1 : 0;
        e->pv.KEST_PAR_NLBARSCALETHRESH = 1.0;
        NLBarInput *in = t.input();
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(nlbar_problem_create(e, in->num_vars, in->num_rows, in->num_defined,
                                       in->num_levels, in->jac_nnz, in->hess_nnz, &p),
                  0);
        ASSERT_EQ(nlbar_eval_create(e, in->num_vars, in->num_rows, in->jac_nnz, in->hess_nnz, &ev),
                  0);
        ASSERT_EQ(nlbar_problem_build(t.model, t.sd, in, p, ev, nullptr), 0);
        ASSERT_EQ(p->n_fixed, 1);
        ASSERT_EQ(p->n_defined, 1);
        ASSERT_EQ(scaled, p->row_scale.data() != nullptr);
        nlbar_layout_init(p, &l);
        ASSERT_EQ(nlbar_iterate_create(e, p->n, p->m, &it), 0);
    }
    // A barrier point with model values x0 and x3 and x2 set to junk.
    std::vector<double> point(double x0, double x3) {
        std::vector<double> x(size_t(p->n), 0.0);
        x[size_t(p->col_map[0])] = x0 * p->col_sign[0];
        x[size_t(p->col_map[3])] = x3 * p->col_sign[3];
        x[size_t(p->col_map[2])] = 99.0;
        return x;
    }
    std::vector<double> to_model(const double *x) {
        std::vector<double> m(4);
        nlbar_x_to_model(p, x, m.data());
        return m;
    }
    std::vector<double> model_rows(const std::vector<double> &xm) {
        std::vector<double> g(size_t(p->m));
        nlbar_row_values(t.model, t.sd, p->m, xm.data(), g.data(), nullptr);
        return g;
    }
    double scale(int32_t r) const { return p->row_scale.data() ? p->row_scale[r] : 1.0; }
};

// Values at a point whose defined variable disagrees with its function:
// rewritten first, so the defining row holds; current and trial values
// stay apart until the trial is accepted.
TEST(NlbarPoint, EvaluationRewritesDefinedVariables) {
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        Barrier b;
        ASSERT_NO_FATAL_FAILURE(b.build(scaled));
        const NLBarProblem &p = *b.p;
        std::vector<double> x = b.point(0.5, 2.0);
        nlbar_eval_point(b.t.model, b.t.sd, b.p, x.data(), b.ev, nullptr);
        EXPECT_DOUBLE_EQ(x[size_t(p.col_map[2])], std::exp(0.5));
        const std::vector<double> xm = b.to_model(x.data());
        EXPECT_EQ(xm, (std::vector<double>{0.5, 3.0, std::exp(0.5), 2.0}));
        EXPECT_NEAR(b.ev->c[p.row_map[2]], 0.0, 1e-15);
        EXPECT_DOUBLE_EQ(b.ev->f,
                         nlbar_obj_value(b.t.model, 4, xm.data(), nullptr) * p.obj_scale);
        std::vector<double> g = b.model_rows(xm);
        for (int32_t i = 0; i < p.m; i++)
            EXPECT_DOUBLE_EQ(b.ev->c[p.row_map[i]], p.row_sign[i] * g[size_t(i)] *
                                                        b.scale(p.row_map[i]));
        const std::vector<double> c_before(b.ev->c.data(), b.ev->c.data() + p.m);

        std::vector<double> xt = b.point(1.5, -1.0);
        nlbar_eval_trial(b.t.model, b.t.sd, b.p, xt.data(), b.ev, nullptr);
        EXPECT_DOUBLE_EQ(xt[size_t(p.col_map[2])], std::exp(1.5));
        EXPECT_NEAR(b.ev->trial_c[p.row_map[2]], 0.0, 1e-14);
        EXPECT_EQ(std::vector<double>(b.ev->c.data(), b.ev->c.data() + p.m), c_before);
        const double tf = b.ev->trial_f;
        EXPECT_NE(tf, b.ev->f);
        nlbar_eval_accept_trial(b.p, b.ev);
        EXPECT_EQ(b.ev->f, tf);
        g = b.model_rows(b.to_model(xt.data()));
        for (int32_t i = 0; i < p.m; i++)
            EXPECT_DOUBLE_EQ(b.ev->c[p.row_map[i]], p.row_sign[i] * g[size_t(i)] *
                                                        b.scale(p.row_map[i]));
    }
}

// Derivatives: the gradient in barrier signs and scale, the defining row's
// multiplier making the defined variable's dual residual vanish (also in
// the model's terms after mapping back), and a Hessian that holds only the
// constraint terms under objective factor 0.  The fixed column's reduced
// cost is its gradient plus J^T pi over the model's Jacobian.
TEST(NlbarPoint, DerivativesMultipliersAndDuals) {
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        Barrier b;
        ASSERT_NO_FATAL_FAILURE(b.build(scaled));
        const NLBarProblem &p = *b.p;
        if (!scaled) b.p->obj_scale = 0.5;  // the mapping divides it out
        std::vector<double> x = b.point(0.7, 1.0);
        nlbar_eval_point(b.t.model, b.t.sd, b.p, x.data(), b.ev, nullptr);
        const std::vector<double> xm = b.to_model(x.data());
        const double e07 = std::exp(0.7);

        double H[2]{};  // barrier Hessian at (x0, x0) for objective factor 1, 0
        std::vector<double> y(size_t(p.m));
        for (const double factor : {1.0, 0.0}) {
            for (int32_t r = 0; r < p.m; r++) y[size_t(r)] = 0.25 * (r + 1);
            y[size_t(p.defining_row[0])] = 123.0;  // replaced
            nlbar_eval_derivs(b.t.model, b.t.sd, b.p, x.data(), factor, y.data(), b.ev, nullptr);
            ASSERT_EQ(b.t.model->status, KSM_LOADED);
            std::vector<double> gm(4);
            nlbar_obj_gradient(b.t.model, 4, xm.data(), gm.data(), nullptr);
            for (int32_t j : {0, 2, 3})
                EXPECT_DOUBLE_EQ(b.ev->grad[p.col_map[j]], p.col_sign[j] * p.obj_scale * gm[size_t(j)]);
            std::vector<double> jty(size_t(p.n));
            nlbar_jt_mult(p.n, b.ev->jac_count, b.ev->jac_row.data(), b.ev->jac_col.data(),
                          b.ev->jac_val.data(), y.data(), jty.data(), nullptr);
            const int32_t v2 = p.col_map[2];
            EXPECT_NEAR(b.ev->grad[v2] + jty[size_t(v2)], 0.0, 1e-13);
            const int32_t v0 = p.col_map[0];
            double h = 0.0;
            for (int64_t k = 0; k < b.ev->hess_count; k++)
                if (b.ev->hess_row[k] == v0 && b.ev->hess_col[k] == v0) h += b.ev->hess_val[k];
            H[factor == 1.0 ? 0 : 1] = h;
        }
        // exp(x0) - x2 = 0 contributes lambda exp(x0), lambda in input terms.
        const int32_t dr = p.defining_row[0];
        const double lambda = y[size_t(dr)] * p.row_sign[2] * b.scale(dr);
        EXPECT_NEAR(H[1], lambda * e07, 1e-12 * (1 + std::fabs(lambda * e07)));
        {
            // The objective's part from the model's own Hessian.
            std::vector<double> zero(size_t(p.m), 0.0);
            const int64_t nz = b.t.in->hess_nnz;
            std::vector<int32_t> hr(size_t(nz) + 1), hc(size_t(nz) + 1);
            std::vector<double> hv(size_t(nz) + 1);
            nlbar_hessian(b.t.model, b.t.sd, 1.0, xm.data(), zero.data(), nz, hr.data(), hc.data(),
                          nullptr, nullptr);
            nlbar_hessian(b.t.model, b.t.sd, 1.0, xm.data(), zero.data(), nz, nullptr, nullptr,
                          hv.data(), nullptr);
            double h00 = 0.0;
            for (int64_t k = 0; k < nz; k++)
                if (hr[size_t(k)] == 0 && hc[size_t(k)] == 0) h00 += hv[size_t(k)];
            ASSERT_NE(h00, 0.0);
            EXPECT_NEAR(H[0] - H[1], p.obj_scale * h00, 1e-12);
        }

        // Back to the model: pi and reduced costs.
        std::vector<double> dual(size_t(b.l.dual_len), 0.0);
        NLBarDualBlocks<double> db = nlbar_dual_blocks(b.l, dual.data());
        std::copy(y.begin(), y.end(), db.y);
        const int32_t v0 = p.col_map[0], v3 = p.col_map[3];
        db.zl[v0] = 2.0;
        db.zu[v0] = 0.5;
        db.zl[v3] = 4.0;
        std::vector<double> primal(size_t(b.l.primal_len), 0.0);
        std::copy(x.begin(), x.end(), primal.begin() + b.l.x_off);
        std::vector<double> pi(size_t(p.m)), rc(4);
        ASSERT_EQ(nlbar_duals_to_model(b.t.model, b.t.sd, b.p, &b.l, b.ev, primal.data(),
                                       dual.data(), pi.data(), rc.data(), nullptr),
                  0);
        for (int32_t i = 0; i < p.m; i++) {
            const int32_t r = p.row_map[i];
            EXPECT_DOUBLE_EQ(pi[size_t(i)], y[size_t(r)] * p.row_sign[i] * b.scale(r) / p.obj_scale);
        }
        EXPECT_DOUBLE_EQ(rc[0], 1.5 / p.obj_scale);
        EXPECT_DOUBLE_EQ(rc[3], -4.0 / p.obj_scale);  // x3 <= 4 is held negated
        EXPECT_EQ(rc[2], 0.0);
        std::vector<double> gm(4);
        nlbar_obj_gradient(b.t.model, 4, xm.data(), gm.data(), nullptr);
        const Dense J = b.t.jacobian(xm);
        double t1 = gm[1], t2 = gm[2];
        for (int32_t i = 0; i < p.m; i++) {
            t1 += pi[size_t(i)] * J[size_t(i)][1];
            t2 += pi[size_t(i)] * J[size_t(i)][2];
        }
        EXPECT_NEAR(rc[1], t1, 1e-13);
        EXPECT_NE(rc[1], 0.0);
        EXPECT_NEAR(t2, 0.0, 1e-12);  // the defined column's stationarity in model terms
    }
}

// The start point, slacks mapped back as row value minus right-hand side,
// and the restoration phase's proximity gradient and objective-free
// Hessian.
TEST(NlbarPoint, StartPointSlacksAndRestoration) {
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        Barrier b;
        ASSERT_NO_FATAL_FAILURE(b.build(scaled));
        const NLBarProblem &p = *b.p;
        const NLBarLayout &l = b.l;
        double *primal = b.it->primal.data(), *dual = b.it->dual.data();
        std::fill(primal, primal + l.primal_len, 7.0);
        std::fill(dual, dual + l.dual_len, 7.0);
        nlbar_initial_point(b.t.model, b.t.sd, b.p, b.ev, &l, primal, dual, nullptr);
        const NLBarPrimalBlocks<double> pb = nlbar_primal_blocks(l, primal);
        const NLBarDualBlocks<double> db = nlbar_dual_blocks(l, dual);
        const std::vector<double> xm = b.to_model(pb.x);
        EXPECT_DOUBLE_EQ(xm[2], std::exp(xm[0]));
        for (int32_t j = 0; j < p.n; j++)
            if (j != p.col_map[2]) {
                EXPECT_EQ(pb.x[j], p.x0[j]);
            }
        const double push = b.t.model->env->pv.NLBarStartPush;
        for (int32_t r = 0; r < p.m; r++) {
            const bool ineq = r >= p.m_eq;
            EXPECT_EQ(pb.s[r], ineq ? std::max(p.rhs[r] - b.ev->c[r], push) : 0.0);
            EXPECT_EQ(pb.p[r], 0.0);
            EXPECT_EQ(pb.n[r], 0.0);
            EXPECT_EQ(db.y[r], ineq ? 10.0 : 0.0);
        }
        for (int32_t j = 0; j < p.n; j++) {
            EXPECT_EQ(db.zl[j], j < p.n_bounded ? 10.0 : 0.0);
            EXPECT_EQ(db.zu[j], j >= p.n_lower && j < p.n_bounded ? 10.0 : 0.0);
        }

        // Slacks at the point: s = rhs - c gives the row's value minus its
        // bound in the model's units, 0 on the equation.
        std::vector<double> s(size_t(p.m));
        for (int32_t r = 0; r < p.m; r++) s[size_t(r)] = r < p.m_eq ? 0.0 : p.rhs[r] - b.ev->c[r];
        std::vector<double> out(size_t(p.m));
        nlbar_slack_to_model(b.p, s.data(), out.data());
        const std::vector<double> g = b.model_rows(xm);
        for (int32_t i = 0; i < p.m; i++) {
            const double lb = b.t.in->row_lb[i], ub = b.t.in->row_ub[i];
            const double bound = ub < NLBAR_INFINITY ? ub : lb;
            EXPECT_NEAR(out[size_t(i)], i == 2 ? 0.0 : g[size_t(i)] - bound, 1e-12) << "row " << i;
        }

        // Restoration: proximity gradient, zero on the defined variable,
        // and the Hessian of the constraints alone.
        b.it->mode = 1;
        b.it->resto.zeta = 0.5;
        for (int32_t j = 0; j < p.n; j++) {
            b.it->resto.ref_point[j] = 0.1 * j;
            b.it->resto.ref_weight[j] = 1.0 + j;
            b.it->resto.prox_grad[j] = 9.0;
        }
        nlbar_point_derivatives(b.t.model, b.t.sd, b.p, b.it, primal, dual, b.ev, nullptr);
        ASSERT_EQ(b.t.model->status, KSM_LOADED);
        for (int32_t j = 0; j < p.n; j++)
            EXPECT_DOUBLE_EQ(b.it->resto.prox_grad[j],
                             j < p.n - p.n_defined ? (pb.x[j] - 0.1 * j) * 0.5 * (1.0 + j) : 0.0);
        const std::vector<double> h_resto(b.ev->hess_val.data(),
                                          b.ev->hess_val.data() + b.ev->hess_count);
        std::vector<double> y(db.y, db.y + p.m);
        nlbar_eval_derivs(b.t.model, b.t.sd, b.p, pb.x, 0.0, y.data(), b.ev, nullptr);
        EXPECT_EQ(std::vector<double>(b.ev->hess_val.data(),
                                      b.ev->hess_val.data() + b.ev->hess_count),
                  h_resto);
        EXPECT_EQ(std::vector<double>(db.y, db.y + p.m), y);  // the defining multiplier was set
    }
}

// A Jacobian too small for the model's own (the fixed column's reduced
// cost needs it) is refused before anything is written.
TEST(NlbarPoint, DualsRefuseShortJacobian) {
    Barrier b;
    ASSERT_NO_FATAL_FAILURE(b.build(false));
    ASSERT_EQ(b.ev->jac_val.resize(b.t.model->env, b.p->jac_nnz - 1), 0);
    std::vector<double> primal(size_t(b.l.primal_len), 1.0), dual(size_t(b.l.dual_len), 1.0);
    std::vector<double> pi(size_t(b.p->m), -5.0), rc(4, -5.0);
    EXPECT_EQ(nlbar_duals_to_model(b.t.model, b.t.sd, b.p, &b.l, b.ev, primal.data(), dual.data(),
                                   pi.data(), rc.data(), nullptr),
              10003);
    EXPECT_EQ(pi, std::vector<double>(size_t(b.p->m), -5.0));
    EXPECT_EQ(rc, std::vector<double>(4, -5.0));
}

}  // namespace
