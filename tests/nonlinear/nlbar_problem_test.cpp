// The nonlinear barrier's reduced problem: fixed columns removed, bound
// classes and the order of variables and rows, merged derivative patterns
// whose gathered values are the model's derivatives in barrier signs, and
// the scaling from the start point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/quadratic.h"
#include "nlbar_model_fixture.h"
#include "nonlinear/nlbar_model.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/errors.h"

namespace {

using nlbar_fix::BarModel;
using nlbar_fix::Dense;

// The input, problem and evaluation records of a finished model.
struct Reduced {
    BarModel &t;
    NLBarProblem *p = nullptr;
    NLBarEval *ev = nullptr;
    explicit Reduced(BarModel &model) : t(model) {}
    ~Reduced() {
        nlbar_eval_free(t.model->env, &ev);
        nlbar_problem_free(t.model->env, &p);
    }
    Reduced(const Reduced &) = delete;
    Reduced &operator=(const Reduced &) = delete;
    int build() {
        NLBarInput *in = t.input();
        EXPECT_NE(in, nullptr);
        if (in == nullptr) return -1;
        EXPECT_EQ(nlbar_problem_create(t.model->env, in->num_vars, in->num_rows, in->num_defined,
                                       in->num_levels, in->jac_nnz, in->hess_nnz, &p),
                  0);
        EXPECT_EQ(nlbar_eval_create(t.model->env, in->num_vars, in->num_rows, in->jac_nnz,
                                    in->hess_nnz, &ev),
                  0);
        return nlbar_problem_build(t.model, t.sd, in, p, ev, nullptr);
    }
    std::vector<int32_t> var_cols() { return {p->var_col.data(), p->var_col.data() + p->n}; }
    std::vector<int32_t> row_order() { return {p->row_of.data(), p->row_of.data() + p->m}; }
};

// Columns of every class, rows of every class, a defined variable.
//   x0 in [1, inf) lower-only      x1 in (-inf, 7] upper-only
//   x2 = 5 fixed                   x3 in [-1e-11, 1e-11] fixed (at 0)
//   x4 in [0, 2] two-sided         x5 free
//   x6 = exp(x4), defined
// Rows: 0  x0 + x1 + x2 >= 3      1  x1 - x5 <= 4
//       2  x0 + x4 = 2            3  x1 x5 + x4 <= 1 (quadratic)
//       4  2 x0 x4 + 0.5 x0 >= -1 (product term, two entries in x0)
//       5  exp(x4) - x6 = 0 (defining)
void build_classes(BarModel &t) {
    const double inf = 1e100;
    ASSERT_NO_FATAL_FAILURE(t.make_model(7, {1, -inf, 5, -1e-11, 0, -inf, -inf},
                                         {inf, 7, 5, 1e-11, 2, inf, inf},
                                         {1, 2, 3, 0, -1, 0.5, 1}));
    const int r0[] = {0, 1, 2}, r1[] = {1, 5}, r2[] = {0, 4};
    const double v0[] = {1, 1, 1}, v1[] = {1, -1}, v2[] = {1, 1};
    ASSERT_EQ(KSMaddconstr(t.model, 3, r0, v0, '>', 3.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(t.model, 2, r1, v1, '<', 4.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(t.model, 2, r2, v2, '=', 2.0, nullptr), 0);
    const int ql[] = {4}, qr[] = {1}, qc[] = {5};
    const double qlv[] = {1.0}, qv[] = {1.0};
    ASSERT_EQ(KSMaddqconstr(t.model, 1, ql, qlv, 1, qr, qc, qv, '<', 1.0, nullptr), 0);
    const int bl[] = {0};
    const double blv[] = {0.5};
    ASSERT_EQ(pending_bilinear_add(t.model->env, t.model, 1, bl, blv, 0, 4, 2.0, '>', -1.0,
                                   nullptr, 0),
              0);
    // Objective terms pairing the negated x1 with itself, with x5, and a
    // pair stored in both triangles (x0 x4 and x4 x0) that merges.
    const int oq_r[] = {1, 1, 0, 4}, oq_c[] = {1, 5, 4, 0};
    const double oq_v[] = {1.0, 0.5, 0.25, 0.75};
    ASSERT_EQ(KSMaddqpterms(t.model, 4, oq_r, oq_c, oq_v), 0);
    ASSERT_NO_FATAL_FAILURE(t.add_expr(6, "exp x4"));
    t.plan = true;
    ASSERT_NO_FATAL_FAILURE(t.finish());
    ASSERT_EQ(t.sd->defined_count, 1);
}

// Row 0 (x0 + x1 + x2 >= 3) reads -(x0 + x1 + x2) <= -3 in both storage
// forms: a <= row of the stored negated coefficients, or a >= row negated
// by the barrier.
TEST(NlbarProblem, ClassesAndOrder) {
    for (const bool stored_negated : {true, false}) {
        SCOPED_TRACE(stored_negated ? "stored negated" : "as given");
        BarModel t;
        ASSERT_NO_FATAL_FAILURE(build_classes(t));
        if (!stored_negated) {
            ASSERT_NO_FATAL_FAILURE(t.store_greater_rows_as_given());
        }
        t.model->env->pv.KEST_PAR_NLBARSCALING = 0;
        Reduced r(t);
        ASSERT_EQ(r.build(), 0);
        const NLBarProblem &p = *r.p;
        EXPECT_EQ(r.var_cols(), (std::vector<int32_t>{0, 1, 4, 5, 6}));
        EXPECT_EQ(p.n_lower, 2);
        EXPECT_EQ(p.n_two, 1);
        EXPECT_EQ(p.n_free, 2);
        EXPECT_EQ(p.n_bounded, 3);
        ASSERT_EQ(p.n_fixed, 2);
        EXPECT_EQ(p.fixed_col[0], 2);
        EXPECT_EQ(p.fixed_value[0], 5.0);
        EXPECT_EQ(p.fixed_col[1], 3);
        EXPECT_EQ(p.fixed_value[1], 0.0);
        EXPECT_EQ(p.col_map[2], ~0);
        EXPECT_EQ(p.col_map[3], ~1);
        // x1 <= 7 becomes -x1 >= -7.
        EXPECT_EQ(p.col_sign[1], -1.0);
        EXPECT_EQ(p.lb[1], -7.0);
        EXPECT_EQ(p.ub[1], NLBAR_INFINITY);
        EXPECT_EQ(p.x0[1], -r.t.in->x0[1]);
        EXPECT_EQ(p.lb[4], -NLBAR_INFINITY);  // the defined variable has no bounds
        // Rows: defining, equality, <=, >=.
        EXPECT_EQ(r.row_order(), stored_negated ? (std::vector<int32_t>{5, 2, 0, 1, 3, 4})
                                                : (std::vector<int32_t>{5, 2, 1, 3, 0, 4}));
        EXPECT_EQ(p.m_eq, 2);
        EXPECT_EQ(p.m_ineq, 4);
        EXPECT_EQ(p.n_pairs, 2 + 2 * 1 + 4);
        ASSERT_EQ(p.n_defined, 1);
        EXPECT_EQ(p.defining_row[0], 0);
        EXPECT_EQ(p.row_sign[0], stored_negated ? 1.0 : -1.0);
        EXPECT_EQ(p.rhs[p.row_map[0]], -3.0);
        EXPECT_EQ(p.rhs[p.row_map[2]], 2.0);
        EXPECT_EQ(p.row_sign[4], -1.0);
        EXPECT_EQ(p.rhs[p.row_map[4]], 1.0);
        EXPECT_EQ(p.obj_scale, 1.0);
        EXPECT_EQ(p.row_scale.data(), nullptr);
        NLBarLayout l;
        nlbar_layout_init(r.p, &l);
        EXPECT_EQ(l.free_off, 3);
        EXPECT_EQ(l.primal_len, 5 + 3 * 6);
        // The barrier row of row 0 at a point: -(x0 + x1 + x2) in input terms.
        const double x[] = {1.5, -0.5, 5.0, 0.0, 0.8, 1.2, 2.0};
        std::vector<double> g(6);
        nlbar_row_values(t.model, t.sd, 6, x, g.data(), nullptr);
        EXPECT_DOUBLE_EQ(p.row_sign[0] * g[0], -(1.5 - 0.5 + 5.0));
    }
}

// The merged Jacobian and Hessian, gathered from the model's derivative
// values, equal the derivatives of the barrier's functions: row sign times
// column signs times the model's, with fixed columns left out.
TEST(NlbarProblem, MergedDerivativesInBarrierSigns) {
    BarModel t;
    ASSERT_NO_FATAL_FAILURE(build_classes(t));
    ASSERT_NO_FATAL_FAILURE(t.store_greater_rows_as_given());
    t.model->env->pv.KEST_PAR_NLBARSCALING = 0;
    Reduced r(t);
    ASSERT_EQ(r.build(), 0);
    const NLBarProblem &p = *r.p;
    NLBarEval &ev = *r.ev;
    const std::vector<double> x = {1.5, -0.5, 5.0, 0.0, 0.8, 1.2, 2.0};
    const int32_t m = p.m, N = p.n;

    const Dense J = t.jacobian(x);
    std::vector<double> jin(size_t(p.jac_nnz));
    nlbar_jacobian(t.model, t.sd, x.data(), nullptr, nullptr, jin.data(), nullptr);
    std::vector<double> jm(size_t(ev.jac_count));
    nlbar_gather(p.jac_map.data(), p.jac_nnz, jin.data(), ev.jac_count, jm.data());
    Dense Jb(size_t(m), std::vector<double>(size_t(N), 0.0));
    for (int64_t k = 0; k < ev.jac_count; k++) {
        ASSERT_GE(ev.jac_row[k], 0);
        ASSERT_LT(ev.jac_col[k], N);
        if (k > 0) {
            ASSERT_TRUE(ev.jac_row[k - 1] < ev.jac_row[k] ||
                        (ev.jac_row[k - 1] == ev.jac_row[k] && ev.jac_col[k - 1] < ev.jac_col[k]));
        }
        Jb[size_t(ev.jac_row[k])][size_t(ev.jac_col[k])] = jm[size_t(k)];
    }
    for (int32_t i = 0; i < m; i++)
        for (int32_t v = 0; v < N; v++) {
            const int32_t row = p.row_of[i], col = p.var_col[v];
            EXPECT_EQ(Jb[size_t(i)][size_t(v)],
                      p.row_sign[row] * p.col_sign[col] * J[size_t(row)][size_t(col)])
                << "row " << row << " column " << col;
        }

    const std::vector<double> lambda = {0.5, -1.0, 2.0, 1.5, 0.9, -0.7};
    std::vector<double> hin(size_t(p.hess_nnz));
    nlbar_hessian(t.model, t.sd, 1.0, x.data(), lambda.data(), p.hess_nnz, nullptr, nullptr,
                  hin.data(), nullptr);
    std::vector<double> hm(size_t(ev.hess_count));
    nlbar_gather(p.hess_map.data(), p.hess_nnz, hin.data(), ev.hess_count, hm.data());
    // The model's Hessian, both triangles.
    std::vector<int32_t> hr(size_t(p.hess_nnz)), hc(size_t(p.hess_nnz));
    nlbar_hessian(t.model, t.sd, 1.0, nullptr, nullptr, p.hess_nnz, hr.data(), hc.data(), nullptr,
                  nullptr);
    Dense H(x.size(), std::vector<double>(x.size(), 0.0));
    for (int64_t k = 0; k < p.hess_nnz; k++) {
        const size_t a = size_t(hr[size_t(k)]), b = size_t(hc[size_t(k)]);
        H[a][b] += hin[size_t(k)];
        if (a != b) H[b][a] += hin[size_t(k)];
    }
    Dense Hb(size_t(N), std::vector<double>(size_t(N), 0.0));
    for (int64_t k = 0; k < ev.hess_count; k++) {
        ASSERT_GE(ev.hess_row[k], ev.hess_col[k]);
        if (k > 0) {
            ASSERT_TRUE(ev.hess_row[k - 1] < ev.hess_row[k] ||
                        (ev.hess_row[k - 1] == ev.hess_row[k] &&
                         ev.hess_col[k - 1] < ev.hess_col[k]));
        }
        Hb[size_t(ev.hess_row[k])][size_t(ev.hess_col[k])] = hm[size_t(k)];
    }
    for (int32_t a = 0; a < N; a++)
        for (int32_t b = 0; b <= a; b++) {
            const int32_t ca = p.var_col[a], cb = p.var_col[b];
            EXPECT_DOUBLE_EQ(Hb[size_t(a)][size_t(b)],
                             p.col_sign[ca] * p.col_sign[cb] * H[size_t(ca)][size_t(cb)])
                << "columns " << ca << " " << cb;
        }
}

// A row with bounds 1 and 1 + 5e-7 is an equality at their middle; a row
// that is a true range is refused.
TEST(NlbarProblem, NearEqualRowAndRange) {
    for (const double width : {5e-7, 0.5}) {
        BarModel t;
        ASSERT_NO_FATAL_FAILURE(t.make_model(2, {0, 0}, {3, 3}, {1, 1}));
        const int ind[] = {0, 1};
        const double val[] = {1, 1};
        ASSERT_EQ(KSMaddconstr(t.model, 2, ind, val, '=', 1.0, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(t.finish());
        NLBarInput *in = t.input();
        ASSERT_NE(in, nullptr);
        in->row_ub[0] = 1.0 + width;
        Reduced r(t);
        if (width < 1e-6) {
            ASSERT_EQ(r.build(), 0);
            EXPECT_EQ(r.p->m_eq, 1);
            EXPECT_DOUBLE_EQ(r.p->rhs[0], 1.0 + 2.5e-7);
        } else {
            EXPECT_EQ(r.build(), KSM_ERROR_INVALID_ARGUMENT);
        }
    }
}

// Scaling from the start: a steep objective is scaled down, rows only when
// some Jacobian entry passes the threshold; without a fixed column the
// Jacobian arrays hold the merged entries alone.
TEST(NlbarProblem, Scaling) {
    struct Case {
        double obj, coef;
        bool rows_scaled;
    } cases[] = {{1000.0, 2.0, false}, {1.0, 400.0, true}};
    for (const Case &c : cases) {
        BarModel t;
        ASSERT_NO_FATAL_FAILURE(t.make_model(2, {0, 0}, {10, 10}, {c.obj, 1.0}));
        const int ind[] = {0, 1};
        const double v0[] = {c.coef, 1.0}, v1[] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(t.model, 2, ind, v0, '<', 8.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(t.model, 2, ind, v1, '>', 1.0, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(t.finish());
        const double T = t.model->env->pv.KEST_PAR_NLBARSCALETHRESH;
        Reduced r(t);
        ASSERT_EQ(r.build(), 0);
        const NLBarProblem &p = *r.p;
        EXPECT_DOUBLE_EQ(p.obj_scale, c.obj > T ? T / c.obj : 1.0);
        EXPECT_DOUBLE_EQ(r.ev->grad[0], c.obj * p.obj_scale);
        ASSERT_EQ(p.row_scale.data() != nullptr, c.rows_scaled);
        if (c.rows_scaled) {
            const int32_t i = p.row_map[0];
            EXPECT_DOUBLE_EQ(p.row_scale[i], T / c.coef);
            EXPECT_DOUBLE_EQ(p.rhs[i], 8.0 * T / c.coef);
            EXPECT_EQ(p.row_scale[p.row_map[1]], 1.0);
        }
        EXPECT_EQ(r.ev->jac_count, 4);
    }
}

// Every allocation failure of the input and the build gives 10001 and,
// once the records are freed, leaves nothing allocated.
TEST(NlbarProblem, AllocationFailures) {
    factor_test::HookedEnv he;
    Env *env = he.env();
    env->pv.OutputFlag = 0;
    ASSERT_EQ(KSMstartenv(env), 0);
    BarModel t(env);
    ASSERT_NO_FATAL_FAILURE(build_classes(t));
    const long base = he.live();
    for (long budget = 0;; budget++) {
        NLBarInput *in = nullptr;
        NLBarProblem *p = nullptr;
        NLBarEval *ev = nullptr;
        he.fail_after(budget);
        int rc = nlbar_input_create(t.model, t.sd, &in);
        if (rc == 0) {
            rc = nlbar_problem_create(env, in->num_vars, in->num_rows, in->num_defined,
                                      in->num_levels, in->jac_nnz, in->hess_nnz, &p);
        }
        if (rc == 0) {
            rc = nlbar_eval_create(env, in->num_vars, in->num_rows, in->jac_nnz, in->hess_nnz,
                                   &ev);
        }
        if (rc == 0) rc = nlbar_problem_build(t.model, t.sd, in, p, ev, nullptr);
        he.never_fail();
        nlbar_eval_free(env, &ev);
        nlbar_problem_free(env, &p);
        nlbar_input_free(env, &in);
        EXPECT_EQ(he.live(), base) << budget;
        if (rc == 0) break;
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
    }
}

}  // namespace
