// A model for the nonlinear barrier's model functions and reduced problem:
// built through the C API and the function-constraint store, with its
// local-solve record (evaluator, column marks, optional defined-variable
// plan), its input record, and dense derivative checks against finite
// differences.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "nl_expr_fixture.h"
#include "nonlinear/nl_defined.h"
#include "nonlinear/nl_evaluator.h"
#include "nonlinear/nl_solve_data.h"
#include "nonlinear/nlbar_model.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/alloc.h"
#include "test_env.h"

namespace nlbar_fix {

using Dense = std::vector<std::vector<double>>;

// Call order matters: make_model(), then the rows, then finish(), and only after that the
// evaluations, which read both the model and sd. The ASSERT macros return only from the method
// they stand in, so callers wrap the void methods in ASSERT_NO_FATAL_FAILURE.
struct BarModel {
    KSMenv *env = nullptr;
    Model *model = nullptr;
    NLSolveData *sd = nullptr;
    NLBarInput *in = nullptr;
    // Read only by finish(), so setting it later has no effect.
    bool plan = false;  // make the defined-variable plan in finish()
    bool owns_env = true;

    BarModel() { start_quiet_env(&env, 0); }
    // On the caller's started environment, which it keeps.
    explicit BarModel(KSMenv *shared) : env(shared), owns_env(false) {}
    // The records are released through model->env, so they go before the model, and an owned
    // environment goes last. A model that was never created has no env to reach, hence the null
    // test.
    ~BarModel() {
        if (model != nullptr) {
            nlbar_input_free(model->env, &in);
            nl_solve_data_free(model->env, &sd);
        }
        KSMfreemodel(model);
        if (owns_env) KSMfreeenv(env);
    }
    // The destructor frees raw pointers, so a copy would free them twice.
    BarModel(const BarModel &) = delete;
    BarModel &operator=(const BarModel &) = delete;

    // Each vector needs n entries, since only its data pointer is passed on.
    void make_model(int n, std::vector<double> lb, std::vector<double> ub,
                    std::vector<double> obj) {
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(KSMnewmodel(env, &model, "m", n, obj.data(), lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
    }
    void add_expr(int res, const std::string &text) {
        ASSERT_NO_FATAL_FAILURE(nlfix::queue_expr(model, res, text));
    }
    // The row value is sin(x[arg]) - x[res], held at 0: with x2 = 1.1 and x4 = 0.2, add_sin(4, 2)
    // gives sin(1.1) - 0.2.
    void add_sin(int res, int arg) {
        NLFuncArgs args{};
        ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_SIN, '=', res, arg, &args), 0);
    }
    // Applies the updates and makes the local-solve record.
    void finish() {
        // Must come first: the column count and the function list below are read from the updated
        // model data.
        ASSERT_EQ(KSMupdatemodel(model), 0);
        Env *e = model->env;
        const ModelData *d = model->data;
        const int32_t n = d->num_vars;
        sd = env_calloc_n<NLSolveData>(e, 1);
        ASSERT_NE(sd, nullptr);
        // Null when the model has no function constraints; the evaluator is then built from zero
        // items.
        const NLFuncConstrList *l = d->nl.nlfunc;
        ASSERT_EQ(nl_eval_build(e, n, l != nullptr ? l->len : 0, l != nullptr ? l->items : nullptr,
                                1, &sd->evaluator),
                  0);
        sd->col_marks = static_cast<int64_t *>(env_malloc(e, sizeof(int64_t) * size_t(n)));
        sd->col_scratch = env_calloc_n<int32_t>(e, n);
        // The marks start at -1, unlike the zeroed scratch, so they need their own fill.
        for (int32_t j = 0; j < n; j++) sd->col_marks[j] = -1;
        if (plan) {
            ASSERT_EQ(nl_defined_plan(model, sd, nullptr), 0);
        }
    }
    int32_t rows() {
        NLBarExtractCounts c;
        nlbar_extract(model, sd, nullptr, &c, nullptr);
        return c.rows;
    }
    // Created on first use and then kept, so changes to bounds, start values or storage form must
    // be made before the first call. A failure is recorded by EXPECT, as ASSERT cannot be used in
    // a function that returns a value; callers still test for null.
    NLBarInput *input() {
        if (in == nullptr) {
            EXPECT_EQ(nlbar_input_create(model, sd, &in), 0);
        }
        return in;
    }
    // Turns the model data into the form that holds '>' rows as given.
    void store_greater_rows_as_given() {
        ModelData *d = model->data;
        // A row x0 + 2 x1 >= 1.5 held as -x0 - 2 x1 <= -1.5 gets back coefficients 1, 2 here and
        // right-hand side 1.5 below.
        for (int32_t j = 0; j < d->num_vars; j++)
            for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 k++)
                if (model_row_negated(d, d->matrix.row_ind[k]))
                    d->matrix.coef[k] = -d->matrix.coef[k];
        for (int32_t r = 0; r < d->num_constrs; r++)
            if (model_row_negated(d, r)) d->lin.rhs[r] = -d->lin.rhs[r];
        // Cleared last, because both loops still ask which rows are held negated.
        d->rows_negated = 0;
    }

    int64_t jac_count() {
        NLBarExtractCounts c;
        nlbar_extract(model, sd, nullptr, &c, nullptr);
        return c.jac_nnz;
    }
    // The dense Jacobian at x from the pattern and the values.
    Dense jacobian(const std::vector<double> &x) {
        const int64_t nz = jac_count();
        // The extra element keeps data() non-null when there are no nonzeros; a null pointer here
        // means that an output is not wanted.
        std::vector<int32_t> r(size_t(nz) + 1), c(size_t(nz) + 1);
        std::vector<double> v(size_t(nz) + 1);
        // Pattern first, then values; entry k of one call belongs to entry k of the other.
        nlbar_jacobian(model, sd, nullptr, r.data(), c.data(), nullptr, nullptr);
        nlbar_jacobian(model, sd, x.data(), nullptr, nullptr, v.data(), nullptr);
        Dense J(size_t(rows()), std::vector<double>(x.size(), 0.0));
        // Adds rather than assigns, so repeated positions sum.
        for (int64_t k = 0; k < nz; k++)
            J[size_t(r[size_t(k)])][size_t(c[size_t(k)])] += v[size_t(k)];
        return J;
    }
    void check_jacobian(const std::vector<double> &x) {
        const Dense J = jacobian(x);
        const int32_t m = rows();
        std::vector<double> xp = x;
        std::vector<double> gp(static_cast<size_t>(m)), gm(static_cast<size_t>(m));
        for (size_t j = 0; j < x.size(); j++) {
            // Central difference: for 2 x0^2 at x0 = 0.3 it gives 2 (0.300001^2 - 0.299999^2) /
            // 2e-6 = 1.2, the derivative 4 x0.
            const double h = 1e-6;
            xp[j] = x[j] + h;
            nlbar_row_values(model, sd, m, xp.data(), gp.data(), nullptr);
            xp[j] = x[j] - h;
            nlbar_row_values(model, sd, m, xp.data(), gm.data(), nullptr);
            // Restored from x rather than by adding h back, so no rounding carries over to the
            // next column.
            xp[j] = x[j];
            for (int32_t i = 0; i < m; i++)
                EXPECT_NEAR(J[size_t(i)][j], (gp[size_t(i)] - gm[size_t(i)]) / (2 * h), 1e-6)
                    << "row " << i << " column " << j;
        }
    }
    // The gradient of sigma f0 + lambda g from the analytic derivatives.
    std::vector<double> lagrangian_gradient(const std::vector<double> &x, double sigma,
                                            const std::vector<double> &lambda) {
        std::vector<double> g(x.size());
        nlbar_obj_gradient(model, int32_t(x.size()), x.data(), g.data(), nullptr);
        // Sigma weights the objective alone, so it is applied before the row terms are added.
        for (double &v : g) v *= sigma;
        const Dense J = jacobian(x);
        for (size_t i = 0; i < J.size(); i++)
            for (size_t j = 0; j < x.size(); j++) g[j] += lambda[i] * J[i][j];
        return g;
    }
    // Differences the analytic Lagrangian gradient with lambda held fixed, so a mismatch can also
    // come from a wrong gradient or Jacobian; running check_jacobian() first narrows that down.
    // Lambda needs one entry per row.
    void check_hessian(const std::vector<double> &x, double sigma,
                       const std::vector<double> &lambda) {
        NLBarExtractCounts c;
        nlbar_extract(model, sd, nullptr, &c, nullptr);
        const int64_t nz = c.hess_nnz;
        std::vector<int32_t> r(size_t(nz) + 1), cc(size_t(nz) + 1);
        std::vector<double> v(size_t(nz) + 1);
        ASSERT_EQ(nlbar_hessian(model, sd, sigma, x.data(), lambda.data(), nz, r.data(), cc.data(),
                                nullptr, nullptr),
                  nz);
        ASSERT_EQ(nlbar_hessian(model, sd, sigma, x.data(), lambda.data(), nz, nullptr, nullptr,
                                v.data(), nullptr),
                  nz);
        ASSERT_EQ(model->status, KSM_LOADED);
        Dense H(x.size(), std::vector<double>(x.size(), 0.0));
        for (int64_t k = 0; k < nz; k++) {
            const size_t a = size_t(r[size_t(k)]), b = size_t(cc[size_t(k)]);
            H[a][b] += v[size_t(k)];
            // An off-diagonal entry stands for both triangles, a diagonal one counts once. With
            // multiplier 2, a term -3 x1 x2 puts -6 at (1, 2) and (2, 1), while 2 x0^2 puts 8 at
            // (0, 0).
            if (a != b) H[b][a] += v[size_t(k)];
        }
        std::vector<double> xp = x;
        for (size_t j = 0; j < x.size(); j++) {
            const double h = 1e-5;
            xp[j] = x[j] + h;
            const std::vector<double> gp = lagrangian_gradient(xp, sigma, lambda);
            xp[j] = x[j] - h;
            const std::vector<double> gm = lagrangian_gradient(xp, sigma, lambda);
            xp[j] = x[j];
            // Moving x[j] alone yields the whole column j of the Hessian.
            for (size_t i = 0; i < x.size(); i++)
                EXPECT_NEAR(H[i][j], (gp[i] - gm[i]) / (2 * h), 1e-6) << "entry " << i << " " << j;
        }
    }
};

}  // namespace nlbar_fix
