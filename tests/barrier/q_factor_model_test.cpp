// The barrier's derived model with a diagonal quadratic objective: its
// variables, rows and terms checked against the factor of the objective
// matrix, the same objective at every point (x^T M x = sum D_i y_i^2 with y
// from the linking rows), the model's rows kept ('>' rows as '<' over the
// negated row), zero pivots, the slot replaced and freed, a limit reached
// while factoring, the results copied back, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/factor_service.h"
#include "barrier/q_factor_model.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "quadratic_test_model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;
using quadratic_test::Triplets;

struct Row {
    std::vector<double> coef;  // dense over the model's variables
    char sense;
    double rhs;
};

struct QCase {
    const char *name;
    int32_t n;
    Triplets q;      // user coefficients
    std::vector<Row> rows;
    int sense;       // 1 minimize, -1 maximize
    int32_t rank;    // rank of M (the nonzero pivots)
};

// The model of a case: variables in [0, 1] with linear objective
// 0.1 (j + 1) (-1)^j, the case's terms and rows.
KSMmodel *case_model(KSMenv *env, const QCase &c) {
    std::vector<double> obj(size_t(c.n));
    for (int32_t j = 0; j < c.n; j++) obj[size_t(j)] = 0.1 * (j + 1) * (j % 2 == 0 ? 1.0 : -1.0);
    KSMmodel *model = quadratic_test::quadratic_model(env, c.n, "", c.q, obj, c.sense);
    if (model == nullptr) return nullptr;
    for (const Row &r : c.rows) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int32_t j = 0; j < c.n; j++)
            if (r.coef[size_t(j)] != 0.0) {
                ind.push_back(j);
                val.push_back(r.coef[size_t(j)]);
            }
        EXPECT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs, nullptr), 0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

std::vector<QCase> q_cases() {
    std::vector<QCase> cases;
    {
        // A dense coupling of three variables and a variable of its own
        // (a factor column with only its diagonal), '<' and '=' rows.
        QCase c{"coupled and single, less and equal rows", 4, {}, {}, 1, 4};
        c.q.add(0, 0, 2.0);
        c.q.add(1, 1, 1.5);
        c.q.add(2, 2, 1.0);
        c.q.add(0, 1, 1.0);
        c.q.add(1, 2, -0.8);
        c.q.add(0, 2, 0.5);
        c.q.add(3, 3, 0.7);
        c.rows = {{{1, 1, 1, 1}, '<', 2.5}, {{1, -1, 0, 2}, '=', 0.5}};
        cases.push_back(c);
    }
    {
        // (x0 - x1)^2 + (x1 + x2 - x3)^2: rank 2 over four variables, so
        // two zero pivots; '>' rows.
        QCase c{"rank deficient with greater rows", 4, {}, {}, 1, 2};
        c.q.add(0, 0, 1.0);
        c.q.add(1, 1, 2.0);
        c.q.add(2, 2, 1.0);
        c.q.add(3, 3, 1.0);
        c.q.add(0, 1, -2.0);
        c.q.add(1, 2, 2.0);
        c.q.add(1, 3, -2.0);
        c.q.add(2, 3, -2.0);
        c.rows = {{{1, 1, 1, 1}, '>', 1.5}, {{2, 0, -1, 1}, '>', -0.5}, {{0, 1, 1, 0}, '<', 1.2}};
        cases.push_back(c);
    }
    {
        // A maximization of a concave form over a subset of the variables
        // (the stored, minimization-form matrix is then PSD), with mixed
        // rows.
        QCase c{"maximized concave form over some variables", 5, {}, {}, -1, 3};
        c.q.add(1, 1, -2.0);
        c.q.add(3, 3, -1.0);
        c.q.add(4, 4, -1.5);
        c.q.add(1, 3, 1.0);
        c.q.add(3, 4, -0.6);
        c.rows = {{{1, 0, 1, 1, 1}, '>', 0.8}, {{0, 1, 0, 1, 0}, '<', 1.5}, {{1, 1, 1, 1, 1}, '=', 2.0}};
        cases.push_back(c);
    }
    {
        // A random Gram matrix of rank 5 over 9 variables.
        QCase c{"random gram matrix of rank five", 9, {}, {}, 1, 5};
        const Triplets g = quadratic_test::gram_triplets(9, 5, 3, 17);
        for (int64_t k = 0; k < g.count(); k++)
            c.q.add(g.rows[size_t(k)], g.cols[size_t(k)], 0.5 * g.vals[size_t(k)]);
        std::vector<double> all(9, 1.0), alt(9, 0.0);
        for (int32_t j = 0; j < 9; j += 2) alt[size_t(j)] = 1.0;
        c.rows = {{all, '>', 2.0}, {alt, '<', 2.0}};
        cases.push_back(c);
    }
    return cases;
}

// The stored, minimization-form objective of a model data at z (its
// variable count of entries): c.z + constant + sum over the terms of
// (v / 2) z_r z_c.
double stored_objective(const ModelData *d, const std::vector<double> &z) {
    double s = d->lin.obj_con;
    for (int32_t j = 0; j < d->num_vars; j++) s += d->lin.obj[j] * z[size_t(j)];
    for (int32_t k = 0; k < d->num_qnzs; k++)
        s += 0.5 * d->quad.q_val[k] * z[size_t(d->quad.q_row[k])] * z[size_t(d->quad.q_col[k])];
    return s;
}

// The dense stored matrix of a model data, rows x columns.
std::vector<std::vector<double>> dense_rows(const ModelData *d) {
    std::vector<std::vector<double>> a(size_t(d->num_constrs), std::vector<double>(size_t(d->num_vars), 0.0));
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            a[size_t(d->matrix.row_ind[k])][size_t(j)] += d->matrix.coef[k];
    return a;
}

class QFactorModelCases : public ::testing::TestWithParam<QCase> {};

TEST_P(QFactorModelCases, DerivedModelIsTheModelWithDiagonalObjective) {
    const QCase &c = GetParam();
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = case_model(env, c);
    ASSERT_NE(model, nullptr);
    const ModelData *d = model->data;
    const int32_t n = c.n, m = int32_t(c.rows.size());
    WorkCounter counter;
    work_counter_init(&counter, 0);
    ASSERT_EQ(barrier_q_factor_model(model, &counter), 0);
    const Model *dm = model->derived.q_diagonal;
    ASSERT_NE(dm, nullptr);
    const ModelData *dd = dm->data;
    EXPECT_EQ(dd->model_sense, d->model_sense);

    // The same factor once more, to read the columns of L the rows hold.
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(q_factor_triplets(model, &w, &f, 0, d->num_qnzs, d->quad.q_row, d->quad.q_col,
                                d->quad.q_val, nullptr),
              0);
    ASSERT_NE(f, nullptr);
    struct Column {
        std::vector<int32_t> vars;
        std::vector<double> vals;
        double pivot;
    };
    std::vector<Column> linked, single;
    int32_t nonzero = 0;
    for (int32_t p = 0; p < f->dim; p++) {
        std::vector<int32_t> vars(size_t(f->dim));
        std::vector<double> vals(size_t(f->dim));
        int32_t len = 0;
        double pivot = 0.0;
        q_factor_column_vars(p, w, f, &len, &pivot, vars.data(), vals.data());
        if (pivot == 0.0) continue;
        nonzero++;
        Column col{std::vector<int32_t>(vars.begin(), vars.begin() + len),
                   std::vector<double>(vals.begin(), vals.begin() + len), pivot};
        (len > 1 ? linked : single).push_back(col);
    }
    // Pivots that are rounding noise of a zero direction still count as
    // nonzero; the rank is the count of pivots above it.
    int32_t rank = 0;
    for (int32_t p = 0; p < f->dim; p++)
        if (std::fabs(f->diag[p]) > 1e-9) rank++;
    EXPECT_EQ(rank, c.rank);
    EXPECT_EQ(barrier_free_work_and_factor(model->env, w, f), 0);
    const int32_t t = int32_t(linked.size());

    // Variables: the model's, then t free continuous ones.
    ASSERT_EQ(dd->num_vars, n + t);
    ASSERT_EQ(dd->num_constrs, m + t);
    for (int32_t j = 0; j < n + t; j++) {
        SCOPED_TRACE("variable " + std::to_string(j));
        if (j < n) {
            EXPECT_EQ(dd->lin.lb[j], d->lin.lb[j]);
            EXPECT_EQ(dd->lin.ub[j], d->lin.ub[j]);
            EXPECT_EQ(dd->lin.obj[j], d->lin.obj[j]);
            EXPECT_EQ(dd->lin.vtype[j], d->lin.vtype[j]);
        } else {
            EXPECT_LE(dd->lin.lb[j], -1e30);
            EXPECT_GE(dd->lin.ub[j], 1e30);
            EXPECT_EQ(dd->lin.obj[j], 0.0);
            EXPECT_EQ(dd->lin.vtype[j], 'C');
        }
    }
    EXPECT_EQ(dd->lin.obj_con, d->lin.obj_con);

    // Rows: the model's as the host gave them ('>' rows as '<' over the
    // negated row), then one linking row per column of L with entries below
    // its diagonal.
    const std::vector<std::vector<double>> a = dense_rows(dd);
    for (int32_t i = 0; i < m; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        const Row &r = c.rows[size_t(i)];
        const double sign = r.sense == '>' ? -1.0 : 1.0;
        EXPECT_EQ(dd->lin.sense[i], r.sense == '>' ? '<' : r.sense);
        EXPECT_DOUBLE_EQ(dd->lin.rhs[i], sign * r.rhs);
        for (int32_t j = 0; j < n + t; j++)
            EXPECT_DOUBLE_EQ(a[size_t(i)][size_t(j)], j < n ? sign * r.coef[size_t(j)] : 0.0);
    }
    for (int32_t k = 0; k < t; k++) {
        SCOPED_TRACE("linking row " + std::to_string(k));
        const int32_t i = m + k;
        EXPECT_EQ(dd->lin.sense[i], '=');
        EXPECT_EQ(dd->lin.rhs[i], 0.0);
        std::vector<double> want(size_t(n + t), 0.0);
        for (size_t e = 0; e < linked[size_t(k)].vars.size(); e++)
            want[size_t(linked[size_t(k)].vars[e])] = linked[size_t(k)].vals[e];
        want[size_t(n + k)] = -1.0;
        for (int32_t j = 0; j < n + t; j++) EXPECT_DOUBLE_EQ(a[size_t(i)][size_t(j)], want[size_t(j)]);
    }

    // The objective: one diagonal term per nonzero pivot, on y for the
    // linked columns and on the model's variable for the single ones.
    ASSERT_EQ(dd->num_qnzs, nonzero);
    std::vector<double> term(size_t(n + t), 0.0);
    for (int32_t k = 0; k < dd->num_qnzs; k++) {
        EXPECT_EQ(dd->quad.q_row[k], dd->quad.q_col[k]);
        term[size_t(dd->quad.q_row[k])] += dd->quad.q_val[k];
    }
    for (int32_t k = 0; k < t; k++) EXPECT_DOUBLE_EQ(term[size_t(n + k)], linked[size_t(k)].pivot);
    for (const Column &s : single) EXPECT_DOUBLE_EQ(term[size_t(s.vars[0])], s.pivot);

    // The same objective at random points, y from the linking rows.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int trial = 0; trial < 20; trial++) {
        std::vector<double> z(size_t(n + t), 0.0);
        for (int32_t j = 0; j < n; j++) z[size_t(j)] = u(rng);
        for (int32_t k = 0; k < t; k++) {
            double y = 0.0;
            for (int32_t j = 0; j < n; j++) y += a[size_t(m + k)][size_t(j)] * z[size_t(j)];
            z[size_t(n + k)] = y;
        }
        const std::vector<double> x(z.begin(), z.begin() + n);
        const double want = stored_objective(d, x);
        EXPECT_NEAR(stored_objective(dd, z), want, 1e-10 * std::max(1.0, std::fabs(want)));
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Forms, QFactorModelCases, ::testing::ValuesIn(q_cases()),
                         [](const auto &info) {
                             std::string s = info.param.name;
                             for (char &ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// '>' rows whether the model data store them negated (rows_negated set)
// or as given: the derived row is '<' over the negated row either way, so
// that it is the model's row.
TEST(QFactorModel, GreaterRowsInBothStoredForms) {
    const QCase c = q_cases()[1];
    for (const bool as_given : {false, true}) {
        SCOPED_TRACE(as_given ? "as given" : "negated");
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = case_model(env, c);
        ASSERT_NE(model, nullptr);
        ModelData *d = model->data;
        ASSERT_NE(d->rows_negated, 0);
        if (as_given) {
            for (int32_t j = 0; j < d->num_vars; j++)
                for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
                    if (d->lin.sense[d->matrix.row_ind[k]] == '>') d->matrix.coef[k] = -d->matrix.coef[k];
            for (int32_t i = 0; i < d->num_constrs; i++)
                if (d->lin.sense[i] == '>') d->lin.rhs[i] = -d->lin.rhs[i];
            d->rows_negated = 0;
        }
        ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
        const ModelData *dd = model->derived.q_diagonal->data;
        const std::vector<std::vector<double>> a = dense_rows(dd);
        for (int32_t i = 0; i < int32_t(c.rows.size()); i++) {
            const Row &r = c.rows[size_t(i)];
            const double sign = r.sense == '>' ? -1.0 : 1.0;
            EXPECT_EQ(dd->lin.sense[i], r.sense == '>' ? '<' : r.sense);
            EXPECT_DOUBLE_EQ(dd->lin.rhs[i], sign * r.rhs);
            for (int32_t j = 0; j < c.n; j++) EXPECT_DOUBLE_EQ(a[size_t(i)][size_t(j)], sign * r.coef[size_t(j)]);
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// A second build replaces the first: nothing of the first is left, and
// the model frees the one it holds.
TEST(QFactorModel, SecondBuildReplacesTheFirst) {
    HookedEnv h;
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    const QCase c = q_cases()[1];
    KSMmodel *model = case_model(h.env(), c);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
    ASSERT_NE(model->derived.q_diagonal, nullptr);
    const int32_t vars = model->derived.q_diagonal->data->num_vars;
    const long once = h.live();
    ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
    ASSERT_NE(model->derived.q_diagonal, nullptr);
    EXPECT_EQ(h.live(), once);
    EXPECT_EQ(model->derived.q_diagonal->data->num_vars, vars);
    KSMfreemodel(model);
    EXPECT_EQ(h.live(), before);
}

// A limit reached while factoring: 0, the status holds the limit, the slot
// keeps what it held and nothing is left allocated.
TEST(QFactorModel, LimitLeavesTheSlotAlone) {
    HookedEnv h;
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const Triplets g = quadratic_test::gram_triplets(60, 60, 4, 11);
    KSMmodel *model = quadratic_test::quadratic_model(h.env(), 60, "", g);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
    const Model *held = model->derived.q_diagonal;
    ASSERT_NE(held, nullptr);
    const long before = h.live();
    model->env->pv.WorkLimit = 0.0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(barrier_q_factor_model(model, &counter), 0);
    EXPECT_EQ(model->status, KSM_WORK_LIMIT);
    EXPECT_EQ(model->derived.q_diagonal, held);
    EXPECT_EQ(h.live(), before);
    KSMfreemodel(model);
}

// Results of a solved derived model (n + t values, m + t rows) as the
// model's: the first n and m entries, the scalars, the status.
void fill_derived_results(Env *env, Model *dm) {
    SolutionVectors *sv = solution_vectors_new(env);
    ASSERT_NE(sv, nullptr);
    const int32_t n = dm->data->num_vars, m = dm->data->num_constrs;
    auto values = [&](int32_t count, double base) {
        double *v = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(count)));
        for (int32_t i = 0; i < count; i++) v[i] = base + i;
        return v;
    };
    sv->x = values(n, 100.0);
    sv->rc = values(n, 200.0);
    sv->slack = values(m, 300.0);
    sv->pi = values(m, 400.0);
    sv->status = KSM_OPTIMAL;
    sv->obj_val = -3.25;
    sv->obj_bound = -3.5;
    sv->dual_obj_val = -3.3;
    sv->bar_iter_count = 17;
    sv->kind = SOLUTION_KIND_BARRIER;
    sv->primal_inf = 1e-9;
    sv->dual_inf = 2e-9;
    solution_vectors_free(dm);
    dm->solution_vectors = sv;
    dm->status = KSM_OPTIMAL;
}

TEST(QFactorModel, ResultsAreCopiedBack) {
    HookedEnv h;
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    const QCase c = q_cases()[0];
    KSMmodel *model = case_model(h.env(), c);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
    Model *dm = model->derived.q_diagonal;
    ASSERT_NE(dm, nullptr);
    ASSERT_GT(dm->data->num_vars, c.n);
    ASSERT_NO_FATAL_FAILURE(fill_derived_results(dm->env, dm));

    // Twice: the second copy replaces the arrays of the first.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(barrier_q_factor_results(model), 0);
        EXPECT_EQ(model->status, KSM_OPTIMAL);
        const SolutionVectors *sv = model->solution_vectors;
        ASSERT_NE(sv, nullptr);
        EXPECT_EQ(sv->status, KSM_OPTIMAL);
        EXPECT_EQ(sv->obj_val, -3.25);
        EXPECT_EQ(sv->obj_bound, -3.5);
        EXPECT_EQ(sv->dual_obj_val, -3.3);
        EXPECT_EQ(sv->bar_iter_count, 17);
        EXPECT_EQ(sv->kind, SOLUTION_KIND_BARRIER);
        EXPECT_EQ(sv->primal_inf, 1e-9);
        EXPECT_EQ(sv->dual_inf, 2e-9);
        for (int32_t j = 0; j < c.n; j++) {
            EXPECT_EQ(sv->x[j], 100.0 + j);
            EXPECT_EQ(sv->rc[j], 200.0 + j);
        }
        for (int32_t i = 0; i < int32_t(c.rows.size()); i++) {
            EXPECT_EQ(sv->slack[i], 300.0 + i);
            EXPECT_EQ(sv->pi[i], 400.0 + i);
        }
    }
    KSMfreemodel(model);
    EXPECT_EQ(h.live(), before);
}

// A model without rows: no slacks or duals, the arrays stay null.
TEST(QFactorModel, ResultsOfAModelWithoutRows) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    Triplets q;
    q.add(0, 0, 1.0);
    q.add(1, 1, 1.0);
    q.add(0, 1, 1.0);
    KSMmodel *model = quadratic_test::quadratic_model(env, 2, "", q);
    ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
    Model *dm = model->derived.q_diagonal;
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(dm->data->num_constrs, 1);
    ASSERT_NO_FATAL_FAILURE(fill_derived_results(dm->env, dm));
    ASSERT_EQ(barrier_q_factor_results(model), 0);
    EXPECT_EQ(model->solution_vectors->slack, nullptr);
    EXPECT_EQ(model->solution_vectors->pi, nullptr);
    EXPECT_EQ(model->solution_vectors->x[1], 101.0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST(QFactorModel, ResultsNeedTheDerivedModelAndItsRecord) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = case_model(env, q_cases()[0]);
    EXPECT_EQ(barrier_q_factor_results(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_q_factor_model(nullptr, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_q_factor_results(model), ERR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
    ASSERT_EQ(model->derived.q_diagonal->solution_vectors, nullptr);
    EXPECT_EQ(barrier_q_factor_results(model), ERR_DATA_NOT_AVAILABLE);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// Every allocation failing in turn, with a derived model already in the
// slot: 10001, the slot empty, the model's objective as it was and nothing
// left once the model is freed; then the derived model.
TEST(QFactorModelAllocation, FailureSweep) {
    const QCase c = q_cases()[1];
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long before = h.live();
        KSMmodel *model = case_model(h.env(), c);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
        const int32_t rows = model->derived.q_diagonal->data->num_constrs;
        const std::vector<double> hessian = quadratic_test::model_hessian(model);
        h.fail_after(budget);
        const int rc = barrier_q_factor_model(model, nullptr);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        EXPECT_EQ(quadratic_test::model_hessian(model), hessian);
        if (rc != 0) {
            EXPECT_EQ(model->derived.q_diagonal, nullptr) << "budget " << budget;
        } else {
            ASSERT_NE(model->derived.q_diagonal, nullptr);
            EXPECT_EQ(model->derived.q_diagonal->data->num_constrs, rows);
        }
        KSMfreemodel(model);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        if (rc == 0) break;
    }
}

// The copy of the results with every allocation failing in turn: 10001
// and the model's record as it was; then the copy.
TEST(QFactorModelAllocation, ResultsFailureSweep) {
    const QCase c = q_cases()[0];
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long before = h.live();
        KSMmodel *model = case_model(h.env(), c);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(barrier_q_factor_model(model, nullptr), 0);
        Model *dm = model->derived.q_diagonal;
        ASSERT_NO_FATAL_FAILURE(fill_derived_results(dm->env, dm));
        const int status = model->status;
        h.fail_after(budget);
        const int rc = barrier_q_factor_results(model);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc != 0) {
            EXPECT_EQ(model->status, status);
            if (model->solution_vectors != nullptr) { EXPECT_EQ(model->solution_vectors->x, nullptr); }
        } else {
            EXPECT_EQ(model->solution_vectors->x[0], 100.0);
        }
        KSMfreemodel(model);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        if (rc == 0) break;
    }
}

}  // namespace
