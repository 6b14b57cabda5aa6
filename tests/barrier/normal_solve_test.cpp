// The barrier's normal-equations solve: dy and dx against the dense
// solution of (A Theta A^T + Theta_s) dy = [A I_s] Theta r + s formed here,
// on random and Netlib problems, with and without dense columns in both
// product-form modes, with cones (sparse and dense), in single precision;
// the iterative solve and the KKT form in its place; the work charged; the
// row-side vector longer than m; bad input; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/normal_solve.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "normal_test_problem.h"
#include "normal_test_solved.h"
#include "normal_test_vectors.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "sanitizer_build.h"

namespace {

using factor_test::HookedEnv;
using namespace normal_test;

// max |a - b| / max(max |b|, 1e-300) over the first count entries.
double relative_gap(const std::vector<double> &a, const std::vector<double> &b, size_t count) {
    double d = 0.0, s = 0.0;
    for (size_t i = 0; i < count; i++) {
        d = std::max(d, std::fabs(a[i] - b[i]));
        s = std::max(s, std::fabs(b[i]));
    }
    return d / std::max(s, 1e-300);
}

// The right-hand sides and the dense solution: K formed column by column,
// solved by Gaussian elimination with partial pivoting.
struct Reference {
    std::vector<double> r, s, dy, dx;
};

Reference reference(const Built &b, uint32_t seed) {
    const int32_t m = b.md.num_constrs, n = b.md.num_vars;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Reference ref;
    ref.r.resize(size_t(n + m));
    for (double &x : ref.r) x = u(rng);
    ref.s.resize(size_t(m));
    for (double &x : ref.s) x = u(rng);
    std::vector<double> k(size_t(m) * size_t(m));
    std::vector<double> e(static_cast<size_t>(m), 0.0);
    for (int32_t c = 0; c < m; c++) {
        e[size_t(c)] = 1.0;
        const std::vector<double> col = apply_k(b, e);
        e[size_t(c)] = 0.0;
        for (int32_t i = 0; i < m; i++) k[size_t(i) * size_t(m) + size_t(c)] = col[size_t(i)];
    }
    std::vector<double> y = mult_a(b, apply_theta(b, ref.r));
    for (int32_t i = 0; i < m; i++) y[size_t(i)] += ref.s[size_t(i)];
    auto at = [&](int32_t i, int32_t j) -> double & { return k[size_t(i) * size_t(m) + size_t(j)]; };
    for (int32_t c = 0; c < m; c++) {
        int32_t piv = c;
        for (int32_t i = c + 1; i < m; i++)
            if (std::fabs(at(i, c)) > std::fabs(at(piv, c))) piv = i;
        for (int32_t j = 0; j < m; j++) std::swap(at(c, j), at(piv, j));
        std::swap(y[size_t(c)], y[size_t(piv)]);
        for (int32_t i = c + 1; i < m; i++) {
            const double g = at(i, c) / at(c, c);
            if (g == 0.0) continue;
            for (int32_t j = c; j < m; j++) at(i, j) -= g * at(c, j);
            y[size_t(i)] -= g * y[size_t(c)];
        }
    }
    for (int32_t c = m - 1; c >= 0; c--) {
        for (int32_t j = c + 1; j < m; j++) y[size_t(c)] -= at(c, j) * y[size_t(j)];
        y[size_t(c)] /= at(c, c);
    }
    ref.dy = y;
    std::vector<double> x = mult_at(b, y);
    for (int32_t j = 0; j < n + m; j++) x[size_t(j)] -= ref.r[size_t(j)];
    ref.dx = apply_theta(b, x);
    return ref;
}

struct Answer {
    int rc = -1;
    std::vector<double> dx, dy;
};

// One solve, dx and dy filled with 7 first; dy has room for the factor's
// positions and the row-side vector.
Answer solve(HookedEnv *h, Solved *st, const Reference &ref, WorkCounter *counter = nullptr) {
    Answer a;
    const BarrierWork &bw = st->b.bw;
    a.dx.assign(ref.r.size(), 7.0);
    a.dy.assign(size_t(std::max({st->f->dim, bw.row_len, 1})), 7.0);
    a.rc = barrier_solve_normal(h->model(), &st->b.bw, st->f, a.dx.data(), a.dy.data(), ref.r.data(),
                                ref.s.data(), counter);
    return a;
}

struct Case {
    std::string name;
    std::function<void(Problem *, Cones *)> make;
    bool product_form;
    bool single;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Cones on the first columns, cone 1 dense.  Its augmented row is scaled by
// the head column's theta (twice its reciprocal on the diagonal), the product
// form by the cone's weight: the two are made to agree.
void cones_with_dense(Problem *pr, Cones *c) {
    *pr = random_problem(80, 170, 9);
    make_dense(pr, {40, 41});
    *c = add_cones(pr, {3, 4, 1, 5}, 9);
    pr->cones[1].dense = true;
    pr->theta[size_t(pr->cones[1].head)] = 0.5 * pr->cones[1].theta;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (bool pf : {false, true}) {
        const std::string mode = pf ? "_product_form" : "_augmented";
        out.push_back({"random" + mode, [](Problem *pr, Cones *) { *pr = random_problem(120, 300, 3); }, pf, false});
        out.push_back({"dense_columns" + mode,
                       [](Problem *pr, Cones *) {
                           *pr = random_problem(100, 250, 5);
                           make_dense(pr, {4, 50, 51, 200});
                       },
                       pf, false});
        out.push_back({"cones" + mode,
                       [](Problem *pr, Cones *c) {
                           *pr = random_problem(80, 160, 9);
                           *c = add_cones(pr, {3, 4, 1, 5}, 9);
                       },
                       pf, false});
        out.push_back({"cones_dense" + mode, cones_with_dense, pf, false});
        out.push_back({"dense_columns_single" + mode,
                       [](Problem *pr, Cones *) {
                           *pr = random_problem(90, 200, 6);
                           make_dense(pr, {3, 77});
                       },
                       pf, true});
    }
    return out;
}

class NormalSolve : public ::testing::TestWithParam<Case> {};

// dy on the rows and dx against the dense solution; with the augmented
// rows, each dense model column's dx is its solution component at m + j.
TEST_P(NormalSolve, MatchesTheDenseSolution) {
    const Case &c = GetParam();
    Problem pr;
    Cones cones;
    c.make(&pr, &cones);
    HookedEnv h;
    Solved st;
    ASSERT_NO_FATAL_FAILURE(factor_problem(&h, pr, cones, c.product_form, c.single, &st));
    const int32_t m = pr.m, n = pr.n, k = st.b.bw.dense.count;
    if (c.product_form && k > 0) {
        EXPECT_EQ(st.f->pf_count, k);
    }
    const double tol = c.single ? 1e-4 : 1e-8;
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("right-hand side " + std::to_string(seed));
        const Reference ref = reference(st.b, seed);
        const Answer a = solve(&h, &st, ref);
        ASSERT_EQ(a.rc, 0);
        EXPECT_LE(relative_gap(a.dy, ref.dy, size_t(m)), tol);
        EXPECT_LE(relative_gap(a.dx, ref.dx, size_t(n + m)), tol);
        if (!c.product_form)
            for (int32_t j = 0; j < k; j++) {
                const int32_t col = st.b.bw.dense.list[j];
                if (col < n) {
                    EXPECT_EQ(a.dx[size_t(col)], a.dy[size_t(m + j)]);
                }
            }
    }
    release(&h, &st);
}

INSTANTIATE_TEST_SUITE_P(Problems, NormalSolve, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.name; });

struct NetlibCase {
    const char *name;
    int32_t dense;  // the longest columns made dense
};

void PrintTo(const NetlibCase &c, std::ostream *os) { *os << c.name; }

class NormalSolveNetlib : public ::testing::TestWithParam<NetlibCase> {};

// A Netlib model's A with random theta, every row with its slack (so that
// K is definite), its longest columns dense, in both modes.
TEST_P(NormalSolveNetlib, MatchesTheDenseSolution) {
    const NetlibCase &c = GetParam();
    const std::string missing = netlib_missing(c.name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    Problem base;
    ASSERT_NO_FATAL_FAILURE(netlib_problem(c.name, 19, &base));
    base.sense.assign(size_t(base.m), '<');
    std::vector<int32_t> order(size_t(base.n));
    for (int32_t j = 0; j < base.n; j++) order[size_t(j)] = j;
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        return base.cols[size_t(x)].size() > base.cols[size_t(y)].size();
    });
    for (bool pf : {false, true}) {
        SCOPED_TRACE(pf ? "product form" : "augmented");
        Problem pr = base;
        pr.dense.assign(order.begin(), order.begin() + c.dense);
        HookedEnv h;
        Solved st;
        ASSERT_NO_FATAL_FAILURE(factor_problem(&h, pr, Cones(), pf, false, &st));
        const Reference ref = reference(st.b, 3);
        const Answer a = solve(&h, &st, ref);
        ASSERT_EQ(a.rc, 0);
        EXPECT_LE(relative_gap(a.dy, ref.dy, size_t(pr.m)), 1e-7);
        EXPECT_LE(relative_gap(a.dx, ref.dx, size_t(pr.n + pr.m)), 1e-7);
        release(&h, &st);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NormalSolveNetlib,
                         ::testing::Values(NetlibCase{"afiro", 2}, NetlibCase{"israel", 8},
                                           NetlibCase{"share1b", 4}, NetlibCase{"scsd1", 3}),
                         [](const auto &info) { return std::string(info.param.name); });

double norm(const std::vector<double> &v) {
    double x = 0.0;
    for (double e : v) x += e * e;
    return std::sqrt(x);
}

double distance(const std::vector<double> &a, const std::vector<double> &b, size_t count) {
    double x = 0.0;
    for (size_t i = 0; i < count; i++) x += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(x);
}

// Sets the iterative solve's tolerance to a relative 1e-9 of the
// right-hand side [A I_s] Theta r + s (a tenth of the residual norm).
double iterative_tolerance(Solved *st, const Reference &ref) {
    std::vector<double> rhs = mult_a(st->b, apply_theta(st->b, ref.r));
    for (size_t i = 0; i < rhs.size(); i++) rhs[i] += ref.s[i];
    const double tol = 1e-9 * norm(rhs);
    st->b.bw.iter_solve.residual_norm = 10.0 * tol;
    st->b.bw.iter_solve.use = 1;
    return tol;
}

// With the iterative flag the iterative solve answers: its residual meets
// the tolerance and dx equals the direct one to it.
class NormalSolveIterative : public ::testing::TestWithParam<Case> {};

TEST_P(NormalSolveIterative, GivesTheDirectAnswer) {
    const Case &c = GetParam();
    Problem pr;
    Cones cones;
    c.make(&pr, &cones);
    HookedEnv h;
    Solved st;
    ASSERT_NO_FATAL_FAILURE(factor_problem(&h, pr, cones, c.product_form, false, &st));
    const Reference ref = reference(st.b, 4);
    const double tol = iterative_tolerance(&st, ref);
    h.model()->run.seed = 12345;
    const Answer a = solve(&h, &st, ref);
    ASSERT_EQ(a.rc, 0);
    EXPECT_GT(st.b.bw.iter_solve.total, 0);
    std::vector<double> res = apply_k(st.b, std::vector<double>(a.dy.begin(), a.dy.begin() + pr.m));
    std::vector<double> rhs = mult_a(st.b, apply_theta(st.b, ref.r));
    for (int32_t i = 0; i < pr.m; i++) res[size_t(i)] -= rhs[size_t(i)] + ref.s[size_t(i)];
    EXPECT_LE(norm(res), 10.0 * tol);
    EXPECT_LE(distance(a.dx, ref.dx, size_t(pr.n + pr.m)), 1e-5 * (1.0 + norm(ref.dx)));
    release(&h, &st);
}

// The iterative solve does not read L, so the single-precision cases add
// nothing here.
std::vector<Case> iterative_cases() {
    std::vector<Case> out;
    for (const Case &c : cases())
        if (!c.single) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Problems, NormalSolveIterative, ::testing::ValuesIn(iterative_cases()),
                         [](const auto &info) { return info.param.name; });

// A problem without cones for the KKT form, factored with
// KEST_PAR_BARKKT = 1: the normal factor then holds the augmented system's
// factor.
void factor_kkt(HookedEnv *h, const Problem &pr, Solved *st) {
    h->env()->pv.KEST_PAR_BARKKT = 1;
    ASSERT_NO_FATAL_FAILURE(factor_problem(h, pr, Cones(), false, false, st));
    ASSERT_NE(st->f->kkt_factor, nullptr);
}

// The KKT form's answer equals the normal equations' one, and the solve
// charges the factor's solve work and the vector work only.
TEST(NormalSolveKkt, AnswersAsTheNormalEquations) {
    struct KktCase {
        const char *name;
        std::function<void(Problem *)> make;
    };
    const KktCase kkt_cases[] = {
        {"random", [](Problem *pr) { *pr = random_problem(100, 240, 21); }},
        {"dense_columns",
         [](Problem *pr) {
             *pr = random_problem(90, 200, 22);
             make_dense(pr, {5, 60});
         }},
    };
    for (const KktCase &c : kkt_cases) {
        SCOPED_TRACE(c.name);
        Problem pr;
        c.make(&pr);
        HookedEnv h;
        Solved st;
        ASSERT_NO_FATAL_FAILURE(factor_kkt(&h, pr, &st));
        const Reference ref = reference(st.b, 5);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        const Answer a = solve(&h, &st, ref, &counter);
        ASSERT_EQ(a.rc, 0);
        EXPECT_LE(relative_gap(a.dy, ref.dy, size_t(pr.m)), 1e-7);
        EXPECT_LE(relative_gap(a.dx, ref.dx, size_t(pr.n + pr.m)), 1e-7);
        EXPECT_DOUBLE_EQ(counter.work, st.f->solve_ops + 11.0 * pr.m + 4.0 * pr.n);
        release(&h, &st);
    }
}

int64_t nonzeros(const Problem &pr) {
    int64_t nz = 0;
    for (const auto &c : pr.cols) nz += int64_t(c.size());
    return nz;
}

// The direct solve charges the factor's solve work, the two products with
// A, and 11 m + 4 n, at the counter's rate.
TEST(NormalSolveWork, ChargesSolveProductsAndVectors) {
    for (bool pf : {false, true}) {
        SCOPED_TRACE(pf ? "product form" : "augmented");
        Problem pr = random_problem(70, 150, 31);
        make_dense(&pr, {9});
        HookedEnv h;
        Solved st;
        ASSERT_NO_FATAL_FAILURE(factor_problem(&h, pr, Cones(), pf, false, &st));
        ASSERT_GT(st.f->solve_ops, 0.0);
        const Reference ref = reference(st.b, 6);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        counter.rate = 0.5;
        counter.work = 10.0;
        ASSERT_EQ(solve(&h, &st, ref, &counter).rc, 0);
        const double ops = st.f->solve_ops + 4.0 * double(nonzeros(pr)) + 11.0 * pr.m + 4.0 * pr.n;
        EXPECT_DOUBLE_EQ(counter.work, 10.0 + 0.5 * ops);
        release(&h, &st);
    }
}

// A row-side vector longer than m: dy is cleared from m up to its length
// (past the dense positions too), and the dense columns' components still
// reach dx.
TEST(NormalSolveRowLength, ClearsBeyondTheRowsAndKeepsDenseComponents) {
    for (bool pf : {false, true}) {
        SCOPED_TRACE(pf ? "product form" : "augmented");
        Problem pr;
        Cones cones;
        cones_with_dense(&pr, &cones);
        HookedEnv h;
        Solved st;
        ASSERT_NO_FATAL_FAILURE(factor_problem(&h, pr, cones, pf, false, &st));
        ASSERT_GT(st.b.bw.dense.count, 0);
        st.b.bw.row_len = st.f->dim + 5;
        const Reference ref = reference(st.b, 8);
        const Answer a = solve(&h, &st, ref);
        ASSERT_EQ(a.rc, 0);
        ASSERT_EQ(a.dy.size(), size_t(st.f->dim + 5));
        for (size_t p = size_t(pr.m); p < a.dy.size(); p++) EXPECT_EQ(a.dy[p], 0.0) << "position " << p;
        EXPECT_LE(relative_gap(a.dy, ref.dy, size_t(pr.m)), 1e-8);
        EXPECT_LE(relative_gap(a.dx, ref.dx, size_t(pr.n + pr.m)), 1e-8);
        release(&h, &st);
    }
}

// Bad input: the code, and dx, dy and the scratch vector untouched.
TEST(NormalSolveErrors, BadInputIsRefused) {
    struct Bad {
        const char *name;
        int rc;
        std::function<void(Solved *, Model *)> spoil;
    };
    const Bad bads[] = {
        {"row count", ERR_INVALID_ARGUMENT, [](Solved *st, Model *) { st->b.bw.rows--; }},
        {"column count", ERR_INVALID_ARGUMENT, [](Solved *st, Model *) { st->b.bw.cols++; }},
        {"factor size", ERR_INVALID_ARGUMENT, [](Solved *st, Model *) { st->b.bw.dense.count--; }},
        {"dense entry", ERR_INVALID_ARGUMENT,
         [](Solved *st, Model *m) { st->b.bw.dense.list[0] = m->data->num_vars + st->b.bw.cones; }},
        {"cone columns", ERR_INVALID_ARGUMENT,
         [](Solved *st, Model *m) { st->b.bw.cone_vars = m->data->num_vars + 1; }},
        {"no dense list", ERR_NULL_ARGUMENT, [](Solved *st, Model *) { st->b.bw.dense.list = nullptr; }},
        {"no theta", ERR_NULL_ARGUMENT, [](Solved *st, Model *) { st->b.bw.scaling.theta = nullptr; }},
        {"no scratch", ERR_NULL_ARGUMENT, [](Solved *st, Model *) { st->b.bw.iter_solve.scratch = nullptr; }},
        {"no cone vector", ERR_NULL_ARGUMENT,
         [](Solved *st, Model *) { st->b.bw.iter_solve.cone_vec = nullptr; }},
        {"no pivots", ERR_NULL_ARGUMENT, [](Solved *st, Model *) { st->f->diag_inv = nullptr; }},
    };
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.name);
        Problem pr;
        Cones cones;
        cones_with_dense(&pr, &cones);
        HookedEnv h;
        Solved st;
        ASSERT_NO_FATAL_FAILURE(factor_problem(&h, pr, cones, false, false, &st));
        const Reference ref = reference(st.b, 9);
        double *const diag_inv = st.f->diag_inv;
        bad.spoil(&st, h.model());
        const std::vector<double> scratch = st.sd.scratch;
        const Answer a = solve(&h, &st, ref);
        EXPECT_EQ(a.rc, bad.rc);
        EXPECT_EQ(a.dx, std::vector<double>(a.dx.size(), 7.0));
        EXPECT_EQ(a.dy, std::vector<double>(a.dy.size(), 7.0));
        EXPECT_EQ(st.sd.scratch, scratch);
        st.f->diag_inv = diag_inv;
        release(&h, &st);
    }
    HookedEnv h;
    Solved st;
    ASSERT_NO_FATAL_FAILURE(factor_problem(&h, random_problem(30, 60, 2), Cones(), false, false, &st));
    const Reference ref = reference(st.b, 1);
    std::vector<double> dx(ref.r.size()), dy(size_t(st.f->dim));
    Model *model = h.model();
    BarrierWork *bw = &st.b.bw;
    const double *r = ref.r.data(), *s = ref.s.data();
    EXPECT_EQ(barrier_solve_normal(nullptr, bw, st.f, dx.data(), dy.data(), r, s, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_solve_normal(model, nullptr, st.f, dx.data(), dy.data(), r, s, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_solve_normal(model, bw, nullptr, dx.data(), dy.data(), r, s, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_solve_normal(model, bw, st.f, nullptr, dy.data(), r, s, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_solve_normal(model, bw, st.f, dx.data(), nullptr, r, s, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_solve_normal(model, bw, st.f, dx.data(), dy.data(), nullptr, s, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_solve_normal(model, bw, st.f, dx.data(), dy.data(), r, nullptr, nullptr), ERR_NULL_ARGUMENT);
    release(&h, &st);
}

long live_without_pool(HookedEnv *h) {
    thread_pool_stop_idle(h->env());
    return h->live();
}

// Allocations failing in turn.  The direct solve allocates nothing; the
// iterative solve (on one and on four threads) and the KKT form's solve
// return 10001 with nothing kept, and once enough allocations succeed they
// give the unhindered answer bit for bit.
TEST(NormalSolveAllocation, FailureSweeps) {
    {
        SCOPED_TRACE("direct");
        HookedEnv h;
        Solved st;
        Problem pr = random_problem(60, 140, 41);
        make_dense(&pr, {3});
        ASSERT_NO_FATAL_FAILURE(factor_problem(&h, pr, Cones(), true, false, &st));
        const Reference ref = reference(st.b, 2);
        const Answer want = solve(&h, &st, ref);
        ASSERT_EQ(want.rc, 0);
        const long before = h.live();
        h.fail_after(0);
        const Answer a = solve(&h, &st, ref);
        h.never_fail();
        EXPECT_EQ(a.rc, 0);
        EXPECT_TRUE(a.dx == want.dx && a.dy == want.dy);
        EXPECT_EQ(h.live(), before);
        release(&h, &st);
    }
    struct Path {
        const char *name;
        int threads;
        bool kkt;
    };
    for (const Path &path : {Path{"iterative, 1 thread", 1, false}, Path{"iterative, 4 threads", 4, false},
                             Path{"KKT form", 1, true}}) {
        SCOPED_TRACE(path.name);
        HookedEnv h(4);
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        Solved st;
        Problem pr = random_problem(60, 140, 42);
        make_dense(&pr, {3});
        Cones cones;
        if (!path.kkt) cones = add_cones(&pr, {2, 3}, 42);
        if (path.kkt) {
            ASSERT_NO_FATAL_FAILURE(factor_kkt(&h, pr, &st));
        } else {
            ASSERT_NO_FATAL_FAILURE(factor_problem(&h, pr, cones, false, false, &st));
        }
        st.f->threads = path.threads;
        const Reference ref = reference(st.b, 3);
        if (!path.kkt) iterative_tolerance(&st, ref);
        h.model()->run.seed = 12345;
        const Answer want = solve(&h, &st, ref);
        ASSERT_EQ(want.rc, 0);
        for (long budget = 0;; budget++) {
            const long before = live_without_pool(&h);
            const std::vector<double> scratch = st.sd.scratch;
            h.model()->run.seed = 12345;
            h.fail_after(budget);
            const Answer a = solve(&h, &st, ref);
            h.never_fail();
            ASSERT_TRUE(a.rc == 0 || a.rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << a.rc;
            EXPECT_EQ(live_without_pool(&h), before) << "budget " << budget;
            EXPECT_EQ(h.model()->status, KSM_LOADED);
            if (a.rc == 0) {
                EXPECT_TRUE(a.dy == want.dy && a.dx == want.dx);
                break;
            }
            ASSERT_LT(budget, 100);
        }
        // The factor's thread records were made for one thread.
        st.f->threads = 1;
        release(&h, &st);
    }
}

}  // namespace
