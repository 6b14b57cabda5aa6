// Dense columns folded into the normal-matrix factor as product-form
// updates: a solve through the updated factor (forward solve, forward
// sweeps, the updated pivots, backward sweeps, backward solve) against the
// solve with a factor of the same matrix whose dense columns are ordinary
// sparse columns, on random models (identical dense columns, cones,
// dropped pivots of the regular part) and on Netlib models
// whose dense columns dense_columns_select picks; a limit between two
// updates; bad input; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_solve.h"
#include "barrier/dense_columns.h"
#include "barrier/product_form_update.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "normal_test_problem.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "test_env.h"
#include "barrier_work_builder.h"

namespace {

using factor_test::HookedEnv;
using namespace normal_test;

// b in the caller's row order through the product-form factor: the solve
// of the barrier's normal equations with its dense columns folded in.
std::vector<double> solve_product_form(Model *model, CholeskyFactor *f, int32_t m,
                                       const std::vector<double> &b) {
    std::vector<double> v(size_t(f->dim), 0.0);
    for (int32_t i = 0; i < m; i++) v[size_t(f->perm[i])] = b[size_t(i)];
    EXPECT_EQ(cholesky_forward_solve(model, f, v.data()), 0);
    product_form_forward(f, v.data());
    for (int32_t p = 0; p < f->dim; p++) v[size_t(p)] *= f->diag_inv[p];
    for (int32_t p = m; p < f->dim; p++) v[size_t(p)] = 0.0;
    product_form_backward(f, v.data());
    EXPECT_EQ(cholesky_backward_solve(model, f, v.data()), 0);
    std::vector<double> x(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) x[size_t(i)] = v[size_t(f->perm[i])];
    return x;
}

// The same with a factor of the whole matrix (no extra rows).
std::vector<double> solve_whole(Model *model, CholeskyFactor *f, int32_t m, const std::vector<double> &b) {
    std::vector<double> v(size_t(f->dim), 0.0);
    for (int32_t i = 0; i < m; i++) v[size_t(f->perm[i])] = b[size_t(i)];
    EXPECT_EQ(cholesky_solve(model, f, v.data(), v.data()), 0);
    std::vector<double> x(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) x[size_t(i)] = v[size_t(f->perm[i])];
    return x;
}

// M x for M = sum_j theta_j a_j a_j^T (dense columns included) plus the
// sparse cones and the slacks of the inequality rows, in the caller's row
// order.
std::vector<double> apply_normal(const Problem &pr, const std::vector<double> &x) {
    std::vector<double> y(size_t(pr.m), 0.0);
    for (int32_t j = 0; j < pr.n; j++) {
        double dot = 0.0;
        for (const auto &e : pr.cols[size_t(j)]) dot += e.second * x[size_t(e.first)];
        for (const auto &e : pr.cols[size_t(j)]) y[size_t(e.first)] += pr.theta[size_t(j)] * e.second * dot;
    }
    for (const auto &cone : pr.cones) {
        double dot = 0.0;
        for (const auto &e : cone.entries) dot += e.second * x[size_t(e.first)];
        for (const auto &e : cone.entries) y[size_t(e.first)] += cone.theta * e.second * dot;
    }
    for (int32_t i = 0; i < pr.m; i++)
        if (pr.sense[size_t(i)] != '=') y[size_t(i)] += pr.theta[size_t(pr.n + i)] * x[size_t(i)];
    return y;
}

// The diagonal of M: a right-hand side must be 0 where it is 0.
std::vector<double> normal_diagonal(const Problem &pr) {
    std::vector<double> d(size_t(pr.m), 0.0);
    for (int32_t j = 0; j < pr.n; j++)
        for (const auto &e : pr.cols[size_t(j)]) d[size_t(e.first)] += pr.theta[size_t(j)] * e.second * e.second;
    for (const auto &cone : pr.cones)
        for (const auto &e : cone.entries) d[size_t(e.first)] += cone.theta * e.second * e.second;
    for (int32_t i = 0; i < pr.m; i++)
        if (pr.sense[size_t(i)] != '=') d[size_t(i)] += pr.theta[size_t(pr.n + i)];
    return d;
}

double max_abs(const std::vector<double> &v) {
    double r = 0.0;
    for (double x : v) r = std::max(r, std::fabs(x));
    return r;
}

// max |x - want| / max |want|.
double relative_gap(const std::vector<double> &x, const std::vector<double> &want) {
    double d = 0.0;
    for (size_t i = 0; i < x.size(); i++) d = std::max(d, std::fabs(x[i] - want[i]));
    return d / std::max(max_abs(want), 1e-300);
}

std::vector<double> random_rhs(int32_t m, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    std::vector<double> b(static_cast<size_t>(m));
    for (double &x : b) x = v(rng);
    return b;
}

// The problem with its dense columns and dense cones made ordinary sparse
// ones: the matrix the product form must reproduce.
Problem without_dense(Problem pr) {
    pr.dense.clear();
    for (auto &c : pr.cones) c.dense = false;
    return pr;
}

// Factors pr with its dense columns as product-form updates (in double or
// single precision) and the same matrix with them as sparse columns, and
// compares the solutions of a few right-hand sides: to tol against each
// other, and the product form's residual against M itself.  dense_gs is
// KEST_PAR_BARDENSEGS (1: tiny regular pivots are dropped, not replaced).
void expect_same_solutions(const Problem &pr, int dense_gs, bool single, double tol) {
    HookedEnv h, hr;
    h.env()->pv.KEST_PAR_BARDENSEGS = dense_gs;
    hr.env()->pv.KEST_PAR_BARDENSEGS = dense_gs;
    Built b, br;
    CholeskyFactor *f = nullptr, *ref = nullptr;
    ASSERT_EQ(build(h.model(), pr, 21, false, &b, &f, true), 0);
    ASSERT_GT(f->dim, f->regular_dim);
    f->single_precision = single ? 1 : 0;
    ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
    ASSERT_EQ(h.model()->status, KSM_LOADED);
    EXPECT_EQ(f->pf_count, f->dim - f->regular_dim);
    const Problem whole = without_dense(pr);
    ASSERT_EQ(build(hr.model(), whole, 21, false, &br, &ref), 0);
    ASSERT_EQ(cholesky_numeric(hr.model(), barrier_test::normal_view(hr.model(), &br.bw), ref, nullptr), 0);
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("right-hand side " + std::to_string(seed));
        std::vector<double> rhs = random_rhs(pr.m, seed);
        const std::vector<double> diag = normal_diagonal(pr);
        for (int32_t i = 0; i < pr.m; i++)
            if (diag[size_t(i)] == 0.0) rhs[size_t(i)] = 0.0;
        const std::vector<double> x = solve_product_form(h.model(), f, pr.m, rhs);
        const std::vector<double> want = solve_whole(hr.model(), ref, pr.m, rhs);
        EXPECT_LE(relative_gap(x, want), tol);
        const std::vector<double> mx = apply_normal(pr, x);
        EXPECT_LE(relative_gap(mx, rhs), single ? 1e-3 : 1e-8);
    }
    cholesky_factor_free(h.env(), f);
    cholesky_factor_free(hr.env(), ref);
    h.model()->data = nullptr;
    hr.model()->data = nullptr;
}

struct Case {
    std::string name;
    Problem pr;
    int dense_gs;  // KEST_PAR_BARDENSEGS: 1 leaves tiny regular pivots dropped
};

// Dense column rows i, i + step, ... of m with values 1 + 0.01 i.
std::vector<std::pair<int32_t, double>> spread_rows(int32_t m, int32_t first, int32_t step) {
    std::vector<std::pair<int32_t, double>> e;
    for (int32_t i = first; i < m; i += step) e.push_back({i, 1.0 + 0.01 * i});
    return e;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    {
        // Four dense columns; 50 and 51 are identical, so the second one's
        // transformed column already holds the first update.
        Problem pr = random_problem(100, 250, 5);
        for (int32_t j : {4, 50, 51, 200}) {
            pr.cols[size_t(j)] = spread_rows(pr.m, j == 200 ? 1 : 0, j == 4 ? 3 : 2);
            pr.dense.push_back(j);
        }
        out.push_back({"dense_columns", pr, 0});
    }
    {
        // Long random columns overlapping in many rows.
        Problem pr = random_problem(150, 300, 8);
        std::mt19937 rng(8);
        std::uniform_real_distribution<double> v(-2.0, 2.0);
        for (int32_t j = 0; j < 6; j++) {
            pr.cols[size_t(j)].clear();
            for (int32_t i = 0; i < pr.m; i++)
                if ((i * 7 + j * 13) % 5 < 3) pr.cols[size_t(j)].push_back({i, v(rng)});
            pr.dense.push_back(j);
        }
        out.push_back({"overlapping_columns", pr, 0});
    }
    {
        // A dense structural column and a dense cone (scaled by the cone's
        // theta), beside sparse cones.
        Problem pr = random_problem(80, 160, 9);
        pr.cols[11] = spread_rows(pr.m, 0, 2);
        pr.dense.push_back(11);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> val(0.5, 2.0);
        for (int32_t c = 0; c < 4; c++) {
            Problem::Cone cone;
            for (int32_t i = 3 * c; i < pr.m; i += (c == 2 ? 1 : 7 + c)) cone.entries.push_back({i, val(rng)});
            cone.theta = 0.3 + c;
            cone.head = 20 + c;
            cone.dense = c == 2;
            pr.cones.push_back(cone);
        }
        out.push_back({"dense_cone", pr, 0});
    }
    {
        // Equality rows 0 and 1 meet only the dense columns: their pivots
        // in the regular part are dropped (no perturbation), and the
        // updates rebuild them.
        Problem pr = random_problem(90, 200, 12);
        for (auto &c : pr.cols)
            c.erase(std::remove_if(c.begin(), c.end(), [](auto &e) { return e.first <= 1; }), c.end());
        pr.sense[0] = pr.sense[1] = '=';
        pr.cols[7] = spread_rows(pr.m, 0, 3);
        pr.cols[8] = spread_rows(pr.m, 1, 2);
        pr.cols[9] = spread_rows(pr.m, 0, 1);
        for (int32_t j : {7, 8, 9}) pr.dense.push_back(j);
        out.push_back({"dropped_pivots", pr, 1});
    }
    return out;
}

class ProductForm : public ::testing::TestWithParam<Case> {};

TEST_P(ProductForm, SolvesAsTheWholeMatrix) {
    const Case &c = GetParam();
    for (int single = 0; single < 2; single++) {
        SCOPED_TRACE(single ? "single" : "double");
        ASSERT_NO_FATAL_FAILURE(expect_same_solutions(c.pr, c.dense_gs, single != 0, single ? 1e-4 : 1e-10));
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ProductForm, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.name; });

// The dense columns that dense_columns_select picks in a Netlib model with
// the length threshold KEST_PAR_BARDENSETHRESH = thresh.
void netlib_dense_columns(const std::string &name, int thresh, std::vector<int32_t> *list) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_BARDENSETHRESH", thresh), 0);
    std::vector<int32_t> col_index(size_t(model->data->num_vars), -1);
    DenseColumns dc{};
    dc.col_index = col_index.data();
    dc.dense_sep = 0;
    ASSERT_EQ(dense_columns_select(model, &dc, nullptr), 0);
    ASSERT_EQ(model->status, KSM_LOADED);
    list->assign(dc.list, dc.list + dc.count);
    dense_columns_clear(model, &dc);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

struct NetlibCase {
    const char *name;
    int thresh;
};

class ProductFormNetlib : public ::testing::TestWithParam<NetlibCase> {};

// A Theta A^T plus the slacks of Netlib models with their long columns as
// product-form updates, against the factor of the whole matrix.
TEST_P(ProductFormNetlib, SolvesAsTheWholeMatrix) {
    const NetlibCase &c = GetParam();
    const std::string missing = netlib_missing(c.name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    Problem pr;
    ASSERT_NO_FATAL_FAILURE(netlib_problem(c.name, 23, &pr));
    ASSERT_NO_FATAL_FAILURE(netlib_dense_columns(c.name, c.thresh, &pr.dense));
    ASSERT_GE(pr.dense.size(), 2u);
    // Every row with its slack, so that M is definite: the models'
    // dependent equality rows would leave solutions that only agree up to
    // the null space.
    pr.sense.assign(size_t(pr.m), '<');
    ASSERT_NO_FATAL_FAILURE(expect_same_solutions(pr, 0, false, 1e-10));
}

INSTANTIATE_TEST_SUITE_P(Models, ProductFormNetlib,
                         ::testing::Values(NetlibCase{"degen3", 45}, NetlibCase{"d2q06c", 30},
                                           NetlibCase{"sctap2", 6}),
                         [](const auto &info) { return std::string(info.param.name); });

// The factor of the augmented matrix, before the updates fold its dense rows
// in: pr factored with product_form cleared for the run and set again.
void factor_augmented(Model *model, const Problem &pr, Built *b, CholeskyFactor **out) {
    ASSERT_EQ(build(model, pr, 21, false, b, out, true), 0);
    CholeskyFactor *f = *out;
    f->product_form = 0;
    ASSERT_EQ(cholesky_numeric(model, barrier_test::normal_view(model, &b->bw), f, nullptr), 0);
    f->product_form = 1;
}

// What the updates write, to check that a call left it alone.
struct UpdateState {
    int32_t pf_count = 0;
    std::vector<double> diag, diag_inv, beta, p;
    explicit UpdateState(const CholeskyFactor *f) {
        pf_count = f->pf_count;
        diag.assign(f->diag, f->diag + f->dim);
        diag_inv.assign(f->diag_inv, f->diag_inv + f->dim);
        const int64_t total = f->pf_ptr != nullptr ? f->pf_ptr[f->dim - f->regular_dim] : 0;
        if (f->pf_beta != nullptr) beta.assign(f->pf_beta, f->pf_beta + total);
        if (f->pf_p != nullptr) p.assign(f->pf_p, f->pf_p + total);
    }
    // Bitwise: coefficients never written yet may hold anything, NaN too.
    static bool same(const std::vector<double> &a, const std::vector<double> &b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
    }
    bool operator==(const UpdateState &o) const {
        return pf_count == o.pf_count && same(diag, o.diag) && same(diag_inv, o.diag_inv) && same(beta, o.beta) &&
               same(p, o.p);
    }
};

Problem four_dense_columns() { return cases()[0].pr; }

// A limit found after the first update: the status is the limit, the call
// returns 0, one update is stored and the pivots are the factorization's.
// Run again without the limit, the factor solves M.
TEST(ProductFormLimits, LimitBetweenTwoUpdates) {
    const Problem pr = four_dense_columns();
    HookedEnv h;
    Built b;
    CholeskyFactor *f = nullptr;
    ASSERT_NO_FATAL_FAILURE(factor_augmented(h.model(), pr, &b, &f));
    const UpdateState before(f);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.work = 2e9;
    const double work_limit = h.env()->pv.WorkLimit;
    h.env()->pv.WorkLimit = 1.0;
    EXPECT_EQ(factor_dense_updates(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, &counter), 0);
    h.env()->pv.WorkLimit = work_limit;
    EXPECT_EQ(h.model()->status, KSM_WORK_LIMIT);
    EXPECT_EQ(f->pf_count, 1);
    EXPECT_EQ(std::vector<double>(f->diag, f->diag + f->dim), before.diag);
    EXPECT_EQ(std::vector<double>(f->diag_inv, f->diag_inv + f->dim), before.diag_inv);

    h.model()->status = KSM_LOADED;
    ASSERT_EQ(factor_dense_updates(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, &counter), 0);
    EXPECT_EQ(h.model()->status, KSM_LOADED);
    EXPECT_EQ(f->pf_count, 4);
    const std::vector<double> rhs = random_rhs(pr.m, 4);
    const std::vector<double> x = solve_product_form(h.model(), f, pr.m, rhs);
    EXPECT_LE(relative_gap(apply_normal(pr, x), rhs), 1e-8);
    cholesky_factor_free(h.env(), f);
    h.model()->data = nullptr;
}

// The barrier's projected work past KEST_PAR_VTIMELIMIT stops the workers:
// the factorization returns 0 with the factor incomplete, and the dense
// updates are not made from it.
TEST(ProductFormLimits, ProjectedWorkPastTheLimitSkipsTheUpdates) {
    const Problem pr = four_dense_columns();
    HookedEnv h;
    Built b;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build(h.model(), pr, 21, false, &b, &f, true), 0);
    b.bw.run.work_projection = 2e9;
    h.env()->pv.KEST_PAR_VTIMELIMIT = 1e9;
    EXPECT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
    EXPECT_EQ(h.model()->status, KSM_LOADED);
    EXPECT_EQ(f->pf_count, 0);
    h.env()->pv.KEST_PAR_VTIMELIMIT = 1e100;
    ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
    EXPECT_EQ(f->pf_count, 4);
    const std::vector<double> rhs = random_rhs(pr.m, 6);
    const std::vector<double> x = solve_product_form(h.model(), f, pr.m, rhs);
    EXPECT_LE(relative_gap(apply_normal(pr, x), rhs), 1e-8);
    cholesky_factor_free(h.env(), f);
    h.model()->data = nullptr;
}

// Without dense columns the pivots stay and only their inverses are made
// again, 0 for a dropped pivot.
TEST(ProductFormLimits, NoDenseColumnsRecomputesInverses) {
    Problem pr = random_problem(60, 140, 31);
    // Row 0, an equality, meets no column: its pivot is dropped.
    for (auto &c : pr.cols)
        c.erase(std::remove_if(c.begin(), c.end(), [](auto &e) { return e.first == 0; }), c.end());
    pr.sense[0] = '=';
    HookedEnv h;
    Built b;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build(h.model(), pr, 21, false, &b, &f, true), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
    EXPECT_EQ(f->pf_count, 0);
    const std::vector<double> diag(f->diag, f->diag + f->dim);
    EXPECT_EQ(diag[size_t(f->perm[0])], 0.0);
    for (int32_t p = 0; p < f->dim; p++) f->diag_inv[p] = 7.0;
    ASSERT_EQ(factor_dense_updates(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
    EXPECT_EQ(std::vector<double>(f->diag, f->diag + f->dim), diag);
    for (int32_t p = 0; p < f->dim; p++)
        EXPECT_EQ(f->diag_inv[p], diag[size_t(p)] != 0.0 ? 1.0 / diag[size_t(p)] : 0.0) << p;
    cholesky_factor_free(h.env(), f);
    h.model()->data = nullptr;
}

// Bad input: a clear code and nothing written.
TEST(ProductFormErrors, BadInputIsRefused) {
    struct Bad {
        const char *what;
        int rc;
        void (*spoil)(Env *, Built *, CholeskyFactor *);
    };
    const Bad bads[] = {
        {"rows disagree", ERR_INVALID_ARGUMENT, [](Env *, Built *b, CholeskyFactor *) { b->bw.rows -= 1; }},
        {"dense column outside the model", ERR_INVALID_ARGUMENT,
         [](Env *, Built *b, CholeskyFactor *) { b->dense_list[1] = b->bw.cols + b->bw.cones; }},
        {"no scalings", ERR_NULL_ARGUMENT,
         [](Env *, Built *b, CholeskyFactor *) { b->bw.scaling.theta = nullptr; }},
        {"no update coefficients", ERR_NULL_ARGUMENT,
         [](Env *env, Built *, CholeskyFactor *f) { env_free_clear(env, f->pf_beta); }},
        {"source outside the dense row", ERR_INVALID_ARGUMENT,
         [](Env *, Built *, CholeskyFactor *f) { f->dense_src_pos[0] = 0; }},
        {"update positions not ascending", ERR_INVALID_ARGUMENT,
         [](Env *, Built *, CholeskyFactor *f) { std::swap(f->pf_index[0], f->pf_index[1]); }},
    };
    const Problem pr = four_dense_columns();
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.what);
        HookedEnv h;
        const long live = h.live();
        Built b;
        CholeskyFactor *f = nullptr;
        ASSERT_NO_FATAL_FAILURE(factor_augmented(h.model(), pr, &b, &f));
        bad.spoil(h.env(), &b, f);
        const UpdateState before(f);
        EXPECT_EQ(factor_dense_updates(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), bad.rc);
        EXPECT_TRUE(UpdateState(f) == before);
        cholesky_factor_free(h.env(), f);
        h.model()->data = nullptr;
        EXPECT_EQ(h.live(), live);
    }
    HookedEnv h;
    Built b;
    CholeskyFactor *f = nullptr;
    ASSERT_NO_FATAL_FAILURE(factor_augmented(h.model(), pr, &b, &f));
    EXPECT_EQ(factor_dense_updates(h.model(), nullptr, f, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(factor_dense_updates(h.model(), barrier_test::normal_view(h.model(), &b.bw), nullptr, nullptr), ERR_NULL_ARGUMENT);
    // The numeric factorization refuses a product form without the
    // barrier's work record.
    EXPECT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), ERR_NULL_ARGUMENT);
    cholesky_factor_free(h.env(), f);
    h.model()->data = nullptr;
}

// Allocation failures: every work array of the updates failing leaves the
// factor as it was with 10001; every allocation of building and factoring
// failing in turn gives 10001 or a factor that solves M; nothing leaks.
TEST(ProductFormAllocation, FailureSweeps) {
    const Problem pr = four_dense_columns();
    {
        HookedEnv h;
        Built b;
        CholeskyFactor *f = nullptr;
        ASSERT_NO_FATAL_FAILURE(factor_augmented(h.model(), pr, &b, &f));
        const long live = h.live();
        const UpdateState before(f);
        for (long budget = 0;; budget++) {
            h.fail_after(budget);
            const int rc = factor_dense_updates(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr);
            h.never_fail();
            EXPECT_EQ(h.live(), live) << "budget " << budget;
            if (rc == 0) break;
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
            EXPECT_TRUE(UpdateState(f) == before) << "budget " << budget;
        }
        EXPECT_EQ(f->pf_count, 4);
        cholesky_factor_free(h.env(), f);
        h.model()->data = nullptr;
    }
    for (long budget = 0;; budget++) {
        HookedEnv h;
        const long before = h.live();
        h.fail_after(budget);
        Built b;
        CholeskyFactor *f = nullptr;
        int rc = build(h.model(), pr, 21, false, &b, &f, true);
        if (rc == 0) rc = cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc == 0) {
            const std::vector<double> rhs = random_rhs(pr.m, 5);
            const std::vector<double> x = solve_product_form(h.model(), f, pr.m, rhs);
            EXPECT_LE(relative_gap(apply_normal(pr, x), rhs), 1e-8);
        }
        cholesky_factor_free(h.env(), f);
        h.model()->data = nullptr;
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        if (rc == 0) break;
    }
}

}  // namespace
