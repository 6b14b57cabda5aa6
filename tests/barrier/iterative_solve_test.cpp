// The iterative solve of the normal equations: on random problems (both
// product modes, uniform columns, cones, a row denser than a thread's share),
// the 3-D Laplacian and A Theta A^T of Netlib models, the residual
// ||K dy - rhs|| against the tolerance and dy, dx against the direct solve
// with the Cholesky factor, on 1, 2, 4 and 8 threads, bitwise the same when
// run again; the partition by nonzeros; the iteration cap and the
// tolerance rules with the cumulative count; limits stopping every thread;
// bad input; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_solve.h"
#include "barrier/iterative_solve.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "normal_test_problem.h"
#include "normal_test_vectors.h"
#include "param_names.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "barrier_work_builder.h"

namespace {

using factor_test::HookedEnv;
using normal_test::Built;
using normal_test::Problem;
using normal_test::Cones;
using normal_test::add_cones;
using normal_test::apply_k;
using normal_test::apply_theta;
using normal_test::mult_a;
using normal_test::mult_at;
using normal_test::SolveData;
using normal_test::attach;

constexpr int64_t COUNT_TOP = std::numeric_limits<int64_t>::max();

double norm(const std::vector<double> &v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

double distance(const std::vector<double> &a, const std::vector<double> &b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); i++) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

// The right-hand sides: r_d random; r_p = K u for a random u, so that the
// system has a solution when K is singular (rank-deficient A).
struct Rhs {
    std::vector<double> r_d, r_p, b;  // b = [A I_s] Theta r_d + r_p
};

Rhs make_rhs(const Built &b, uint32_t seed, double scale = 1.0) {
    const int32_t m = b.md.num_constrs, n = b.md.num_vars;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Rhs r;
    r.r_d.resize(size_t(n + m));
    for (double &x : r.r_d) x = scale * u(rng);
    std::vector<double> w(static_cast<size_t>(m));
    for (double &x : w) x = scale * u(rng);
    r.r_p = apply_k(b, w);
    r.b = mult_a(b, apply_theta(b, r.r_d));
    for (int32_t i = 0; i < m; i++) r.b[size_t(i)] += r.r_p[size_t(i)];
    return r;
}

struct Result {
    int rc = -1;
    std::vector<double> dx, dy;
    int64_t total = 0;
};

// One solve on T threads from the model seed 12345.
Result run(Model *model, Built *b, const Rhs &r, int32_t T, WorkCounter *counter = nullptr) {
    CholeskyFactor f{};
    f.threads = T;
    model->run.seed = 12345;
    Result res;
    res.dx.assign(r.r_d.size(), 7.0);
    res.dy.assign(r.r_p.size(), 7.0);
    res.rc = barrier_iterative_solve(model, &b->bw, &f, res.dx.data(), res.dy.data(), r.r_d.data(),
                                     r.r_p.data(), counter);
    res.total = b->bw.iter_solve.total;
    return res;
}

long live_without_pool(HookedEnv *h) {
    thread_pool_stop_idle(h->env());
    return h->live();
}

// Solves pr on each of `threads` (by default 1, 2, 4 and 8 threads) to the
// relative tolerance 1e-9 and checks each answer: the true residual, dx from dy, dx (and with
// compare_dy, dy) against the direct solve, the same bits when run again,
// the iteration count.  On an ill-conditioned K, dy is determined only to
// the condition number times the residual, while dx = Theta ([A I_s]^T dy -
// r_d) is not.
void check_problem(const Problem &pr, const Cones &cones, bool compare_dy,
                   const std::vector<int32_t> &threads = {1, 2, 4, 8}) {
    HookedEnv h(8);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    Built b;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(normal_test::build(h.model(), pr, 3, false, &b, &f), 0);
    SolveData sd;
    attach(&b, cones, &sd);
    ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
    const Rhs r = make_rhs(b, 5);
    const double bnorm = norm(r.b);
    ASSERT_GT(bnorm, 0.0);
    // The tolerance is a tenth of the barrier's residual norm.
    const double tol = 1e-9 * bnorm;
    b.bw.iter_solve.residual_norm = 10.0 * tol;

    // The direct solve in factor positions, which are b's rows.
    std::vector<double> dy_direct(r.b.size());
    ASSERT_EQ(cholesky_solve(h.model(), f, r.b.data(), dy_direct.data()), 0);
    std::vector<double> dx_direct = mult_at(b, dy_direct);
    for (size_t j = 0; j < dx_direct.size(); j++) dx_direct[j] -= r.r_d[j];
    dx_direct = apply_theta(b, dx_direct);
    const bool definite = f->perturbed_pivots == 0;
    cholesky_factor_free(h.env(), f);

    for (int32_t T : threads) {
        SCOPED_TRACE("threads " + std::to_string(T));
        b.bw.iter_solve.total = 0;
        const Result a = run(h.model(), &b, r, T);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(h.model()->status, KSM_LOADED);
        std::vector<double> res = apply_k(b, a.dy);
        for (size_t i = 0; i < res.size(); i++) res[i] -= r.b[i];
        // The recurrence's residual met the tolerance; the true one may
        // drift from it by a little.
        EXPECT_LE(norm(res), 10.0 * tol) << "relative " << norm(res) / bnorm;
        std::vector<double> dx = mult_at(b, a.dy);
        for (size_t j = 0; j < dx.size(); j++) dx[j] -= r.r_d[j];
        dx = apply_theta(b, dx);
        EXPECT_LE(distance(dx, a.dx), 1e-12 * (1.0 + norm(dx)));
        EXPECT_LE(distance(a.dx, dx_direct), 1e-5 * (1.0 + norm(dx_direct)));
        if (compare_dy && definite) {
            EXPECT_LE(distance(a.dy, dy_direct), 1e-5 * (1.0 + norm(dy_direct)));
        }
        EXPECT_GE(a.total, 3);
        EXPECT_LT(a.total, 100 * int64_t(pr.m));
        b.bw.iter_solve.total = 0;
        const Result again = run(h.model(), &b, r, T);
        EXPECT_TRUE(again.dy == a.dy && again.dx == a.dx && again.total == a.total);
    }
    EXPECT_EQ(b.bw.iter_solve.start, 1);
    h.model()->data = nullptr;
    EXPECT_EQ(live_without_pool(&h), before);
}

// The 3-D Laplacian of a k x k x k grid (7-point stencil, 6 on the
// diagonal) as A A^T + diag: one column per grid edge (+1, -1) and the
// boundary's missing neighbours as slacks of inequality rows.
Problem laplacian_problem(int32_t k) {
    Problem pr;
    pr.m = k * k * k;
    auto id = [k](int32_t x, int32_t y, int32_t z) { return (z * k + y) * k + x; };
    std::vector<int32_t> degree(size_t(pr.m), 0);
    for (int32_t z = 0; z < k; z++)
        for (int32_t y = 0; y < k; y++)
            for (int32_t x = 0; x < k; x++) {
                const int32_t a = id(x, y, z);
                const int32_t nb[3] = {x + 1 < k ? id(x + 1, y, z) : -1, y + 1 < k ? id(x, y + 1, z) : -1,
                                       z + 1 < k ? id(x, y, z + 1) : -1};
                for (int32_t c : nb) {
                    if (c < 0) continue;
                    pr.cols.push_back({{a, 1.0}, {c, -1.0}});
                    degree[size_t(a)]++;
                    degree[size_t(c)]++;
                }
            }
    pr.n = int32_t(pr.cols.size());
    pr.theta.assign(size_t(pr.n), 1.0);
    for (int32_t i = 0; i < pr.m; i++) {
        pr.theta.push_back(6.0 - degree[size_t(i)]);
        pr.sense.push_back(degree[size_t(i)] < 6 ? '<' : '=');
    }
    return pr;
}

struct ProblemCase {
    std::string name;
    std::function<void(Problem *, Cones *)> make;
};

// Failure messages name the case, not its bytes.
void PrintTo(const ProblemCase &c, std::ostream *os) { *os << c.name; }

std::vector<ProblemCase> problem_cases() {
    return {
        // nnz(A) > 2 m T for few threads (scatter), below it for eight
        // (gather).
        {"random", [](Problem *pr, Cones *) { *pr = normal_test::random_problem(120, 300, 3); }},
        // Two entries per column: always the gather.
        {"chain",
         [](Problem *pr, Cones *) {
             pr->m = 200;
             pr->n = 199;
             pr->cols.resize(199);
             for (int32_t j = 0; j < 199; j++) pr->cols[size_t(j)] = {{j, 1.0 + 0.01 * j}, {j + 1, -1.0}};
             for (int32_t j = 0; j < 199 + 200; j++) pr->theta.push_back(0.5 + 0.01 * (j % 50));
             pr->sense.assign(200, '<');
             pr->sense[0] = '=';
         }},
        {"uniform_columns",
         [](Problem *pr, Cones *) {
             *pr = normal_test::random_problem(90, 200, 7);
             pr->uniform.assign(size_t(pr->n), false);
             for (int32_t j = 0; j < pr->n; j += 3) {
                 for (auto &e : pr->cols[size_t(j)]) e.second = j % 2 ? -2.5 : 1.5;
                 pr->uniform[size_t(j)] = true;
             }
         }},
        {"cones",
         [](Problem *pr, Cones *c) {
             *pr = normal_test::random_problem(80, 160, 9);
             *c = add_cones(pr, {3, 4, 1, 5}, 9);
         }},
        // Row 0 in every column: more than a thread's share of the nonzeros,
        // so that some threads get no rows.
        {"dense_row",
         [](Problem *pr, Cones *) {
             *pr = normal_test::random_problem(100, 200, 11);
             for (auto &col : pr->cols) {
                 bool has = false;
                 for (auto &e : col) has = has || e.first == 0;
                 if (!has) col.push_back({0, 0.5});
             }
         }},
        {"laplacian_3d", [](Problem *pr, Cones *) { *pr = laplacian_problem(SANITIZER_BUILD ? 6 : 10); }},
    };
}

class IterativeProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(IterativeProblems, ConvergesOnEveryThreadCount) {
    Problem pr;
    Cones cones;
    GetParam().make(&pr, &cones);
    check_problem(pr, cones, true);
}

INSTANTIATE_TEST_SUITE_P(Problems, IterativeProblems, ::testing::ValuesIn(problem_cases()),
                         [](const auto &info) { return info.param.name; });

// A Netlib model solved on one thread count: each count is an entry of
// its own, so that ctest runs the counts side by side.
struct NetlibThreads {
    const char *model;
    int32_t threads;
    std::string name;
};

std::vector<NetlibThreads> netlib_thread_cases() {
    std::vector<NetlibThreads> cases;
    for (const char *model : {"afiro", "sc50a", "adlittle", "blend", "share2b", "israel"})
        for (int32_t T : {1, 2, 4, 8})
            cases.push_back({model, T, std::string(model) + "_threads" + std::to_string(T)});
    return cases;
}

class IterativeNetlib : public ::testing::TestWithParam<NetlibThreads> {};

TEST_P(IterativeNetlib, ConvergesOnItsThreadCount) {
    const std::string name = GetParam().model;
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    // israel takes the most iterations, each meeting all threads at the
    // barrier several times: under a sanitizer, with eight threads on a
    // loaded machine, that takes minutes.
    if (SANITIZER_BUILD && name == "israel") GTEST_SKIP() << name << " runs in the optimised build only";
    Problem pr;
    ASSERT_NO_FATAL_FAILURE(normal_test::netlib_problem(name, 17, &pr));
    check_problem(pr, Cones(), false, {GetParam().threads});
}

INSTANTIATE_TEST_SUITE_P(Models, IterativeNetlib, ::testing::ValuesIn(netlib_thread_cases()),
                         CaseName());

// Rows 0 .. 3 of lengths 8, 1, 1, 1 and columns of lengths 2, 2, 2, 1, 1,
// 1, 1, 1, the first two columns one cone and the third another, split
// four ways: row 0 exceeds the first two shares, so those ranges are empty;
// the cone of columns 0 and 1 stays whole.
TEST(IterativePartition, RangesByNonzerosKeepRowsAndConesWhole) {
    Problem pr;
    pr.m = 4;
    pr.n = 8;
    pr.cols.resize(8);
    for (int32_t j = 0; j < 8; j++) pr.cols[size_t(j)].push_back({0, 1.0});
    for (int32_t j = 0; j < 3; j++) pr.cols[size_t(j)].push_back({j + 1, 1.0});
    pr.theta.assign(12, 1.0);
    pr.sense.assign(4, '<');
    Built b;
    normal_test::lay_out(pr, {0, 1, 2, 3}, {}, &b);
    const std::vector<int32_t> cone_of_col = {0, 0, 1};
    b.bw.cone_vars = 3;
    b.bw.cones = 2;
    b.bw.cone.of = const_cast<int32_t *>(cone_of_col.data());
    Model model{};
    model.data = &b.md;
    std::vector<int32_t> rows(5, -1), cols(5, -1);
    double largest = 0.0;
    iterative_partition(&model, &b.bw, 4, rows.data(), cols.data(), &largest);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 0, 0, 1, 4}));
    EXPECT_EQ(cols, (std::vector<int32_t>{0, 0, 2, 5, 8}));
    EXPECT_EQ(largest, 8.0);
    // One thread: everything in one range.
    iterative_partition(&model, &b.bw, 1, rows.data(), cols.data(), &largest);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[1], 4);
    EXPECT_EQ(cols[1], 8);
    EXPECT_EQ(largest, 11.0);
}

// The iteration cap (ten iterations per unit of the mode decision's
// estimate) and the tolerance: what a solve returns and what it adds to
// the run's count and to the count the mode decision reads.
TEST(IterativeBudget, CapAndToleranceRules) {
    struct Case {
        const char *name;
        int32_t budget;        // iter_estimate
        int32_t iteration;     // the barrier's counter
        double rhs_scale;
        int64_t start_total;
        int64_t expect_total;  // -1: converged, any count from 3 on
        bool start_point;      // dy is the random start point
    };
    const Case cases[] = {
        // No iteration: dy is the start point and the count the top value.
        {"budget 0", 0, 2, 1.0, 5, COUNT_TOP, true},
        // No estimate (a fixed number of iterative barrier iterations):
        // only the 100 m cap holds, so the solve converges.
        {"no estimate", -1, 2, 1.0, 0, -1, false},
        // Ten iterations, the last started being number 9.
        {"budget 1", 1, 2, 1.0, 5, 5 + 9, false},
        // At the barrier's first iteration the tolerance is at least 1: a
        // tiny right-hand side meets it at once, after four updates.
        {"first iteration, tiny rhs", 1000, -1, 1e-6, 0, 3, false},
        {"first iteration, large rhs", 1000, -1, 1e4, 0, -1, false},
        // The count stays at its top value instead of overflowing.
        {"count at the top", 1000, 2, 1.0, COUNT_TOP - 1, COUNT_TOP, false},
        {"count already at the top", 1000, 2, 1.0, COUNT_TOP, COUNT_TOP, false},
    };
    const Problem pr = laplacian_problem(6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t T : {1, 3}) {
            SCOPED_TRACE("threads " + std::to_string(T));
            HookedEnv h(4);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            Built b;
            normal_test::lay_out_in_order(pr, &b);
            h.model()->data = &b.md;
            SolveData sd;
            attach(&b, Cones(), &sd);
            b.bw.iter_solve.estimate = c.budget;
            b.bw.iter_solve.budget = 0;  // cleared by the mode decision
            b.bw.iter = c.iteration;
            const Rhs r = make_rhs(b, 8, c.rhs_scale);
            const double bnorm = norm(r.b);
            b.bw.iter_solve.residual_norm = 1e-9 * bnorm;  // a tolerance far below what ten iterations reach
            b.bw.iter_solve.total = c.start_total;
            const Result a = run(h.model(), &b, r, T);
            ASSERT_EQ(a.rc, 0);
            if (c.expect_total >= 0) {
                EXPECT_EQ(a.total, c.expect_total);
            } else {
                EXPECT_GE(a.total, 3);
            }
            // The decision's count holds this solve's iterations.
            if (c.start_point)
                EXPECT_EQ(b.bw.iter_solve.budget, COUNT_TOP);
            else if (a.total < COUNT_TOP)
                EXPECT_EQ(b.bw.iter_solve.budget, a.total - c.start_total);
            else
                EXPECT_LT(b.bw.iter_solve.budget, COUNT_TOP);
            std::vector<double> res = apply_k(b, a.dy);
            for (size_t i = 0; i < res.size(); i++) res[i] -= r.b[i];
            if (c.start_point) {
                uint64_t state = 12345;
                for (int32_t i = 0; i < pr.m; i++) EXPECT_EQ(a.dy[size_t(i)], 1e-8 * random_double(&state));
            }
            if (c.iteration == -1) {
                // The tolerance: 1 or a hundredth of ||b||.
                EXPECT_LE(norm(res), 1.5 * std::max(1.0, 0.01 * bnorm));
            }
            if (std::string(c.name) == "budget 1") {
                EXPECT_GT(norm(res), 1e-8 * bnorm);
            }
            // dx follows dy in every case.
            std::vector<double> dx = mult_at(b, a.dy);
            for (size_t j = 0; j < dx.size(); j++) dx[j] -= r.r_d[j];
            dx = apply_theta(b, dx);
            EXPECT_LE(distance(dx, a.dx), 1e-12 * (1.0 + norm(dx)));
            h.model()->data = nullptr;
        }
    }
}

// A limit reached or an interrupt requested: every thread stops, the call
// returns 0 with dx and dy zero, the model's status holds the limit and the
// cumulative count is left alone.
TEST(IterativeLimits, LimitStopsEveryThread) {
    struct Case {
        const char *name;
        int status;
        bool interrupt;  // else a work limit
    };
    const Case cases[] = {{"interrupt", KSM_INTERRUPTED, true}, {"work limit", KSM_WORK_LIMIT, false}};
    const Problem pr = normal_test::random_problem(120, 300, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t T : {1, 2, 8}) {
            SCOPED_TRACE("threads " + std::to_string(T));
            HookedEnv h(8);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            const long before = h.live();
            Built b;
            normal_test::lay_out_in_order(pr, &b);
            h.model()->data = &b.md;
            SolveData sd;
            attach(&b, Cones(), &sd);
            b.bw.iter_solve.residual_norm = 1e-20;
            b.bw.iter_solve.total = 17;
            const Rhs r = make_rhs(b, 4);
            volatile int32_t flag = 1;
            TerminateFlagNode node{};
            WorkCounter counter;
            work_counter_init(&counter, 0);
            if (c.interrupt)
                env_push_terminate_flag(h.env(), &node, &flag);
            else
                h.env()->pv.WorkLimit = 0.0;
            const Result a = run(h.model(), &b, r, T, &counter);
            if (c.interrupt) env_pop_terminate_flag(h.env());
            EXPECT_EQ(a.rc, 0);
            EXPECT_EQ(h.model()->status, c.status);
            EXPECT_TRUE(std::all_of(a.dx.begin(), a.dx.end(), [](double v) { return v == 0.0; }));
            EXPECT_TRUE(std::all_of(a.dy.begin(), a.dy.end(), [](double v) { return v == 0.0; }));
            EXPECT_EQ(a.total, 17);
            h.model()->data = nullptr;
            EXPECT_EQ(live_without_pool(&h), before);
        }
    }
}

// Bad input: a clear code, the outputs and the count left alone, nothing
// kept.
TEST(IterativeErrors, BadInputIsRefused) {
    struct Bad {
        const char *what;
        int rc;
        std::function<void(Built *, CholeskyFactor *, Model *)> spoil;
    };
    const std::vector<Bad> bads = {
        {"no theta", ERR_NULL_ARGUMENT,
         [](Built *b, CholeskyFactor *, Model *) { b->bw.scaling.theta = nullptr; }},
        {"no scratch", ERR_NULL_ARGUMENT,
         [](Built *b, CholeskyFactor *, Model *) { b->bw.iter_solve.scratch = nullptr; }},
        {"no row copy", ERR_NULL_ARGUMENT,
         [](Built *b, CholeskyFactor *, Model *) { b->md.matrix.row_beg = nullptr; }},
        {"no model data", ERR_NULL_ARGUMENT, [](Built *, CholeskyFactor *, Model *m) { m->data = nullptr; }},
        {"rows disagree", ERR_INVALID_ARGUMENT, [](Built *b, CholeskyFactor *, Model *) { b->bw.rows--; }},
        {"no threads", ERR_INVALID_ARGUMENT, [](Built *, CholeskyFactor *f, Model *) { f->threads = 0; }},
        {"row copy short", ERR_INVALID_ARGUMENT,
         [](Built *b, CholeskyFactor *, Model *) { b->row_end[3] = b->row_beg[3]; }},
        {"cone columns beyond n", ERR_INVALID_ARGUMENT,
         [](Built *b, CholeskyFactor *, Model *) { b->bw.cone_vars = b->bw.cols + 1; }},
        {"cones out of order", ERR_INVALID_ARGUMENT,
         [](Built *b, CholeskyFactor *, Model *) { b->bw.cone.of[0] = 1; }},
        {"cone out of range", ERR_INVALID_ARGUMENT,
         [](Built *b, CholeskyFactor *, Model *) { b->bw.cone.of[12] = 7; }},
        {"no cone vectors", ERR_NULL_ARGUMENT,
         [](Built *b, CholeskyFactor *, Model *) { b->bw.iter_solve.cone_vec = nullptr; }},
    };
    Problem pr = normal_test::random_problem(40, 80, 5);
    const Cones cones = add_cones(&pr, {3, 4, 6}, 5);
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.what);
        HookedEnv h(2);
        const long before = h.live();
        Built b;
        normal_test::lay_out_in_order(pr, &b);
        h.model()->data = &b.md;
        SolveData sd;
        attach(&b, cones, &sd);
        b.bw.iter_solve.total = 9;
        const Rhs r = make_rhs(b, 2);
        CholeskyFactor f{};
        f.threads = 2;
        bad.spoil(&b, &f, h.model());
        std::vector<double> dx(r.r_d.size(), 7.0), dy(r.r_p.size(), 7.0);
        EXPECT_EQ(barrier_iterative_solve(h.model(), &b.bw, &f, dx.data(), dy.data(), r.r_d.data(),
                                          r.r_p.data(), nullptr),
                  bad.rc);
        EXPECT_EQ(b.bw.iter_solve.total, 9);
        EXPECT_EQ(h.live(), before);
        h.model()->data = nullptr;
    }
    HookedEnv h;
    Built b;
    CholeskyFactor f{};
    f.threads = 1;
    double v = 0.0;
    EXPECT_EQ(barrier_iterative_solve(h.model(), nullptr, &f, &v, &v, &v, &v, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_iterative_solve(h.model(), &b.bw, nullptr, &v, &v, &v, &v, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_iterative_solve(nullptr, &b.bw, &f, &v, &v, &v, &v, nullptr), ERR_NULL_ARGUMENT);
}

// Every allocation of a solve (its vectors, partitions, records, the
// barrier and each thread start) failing in turn: 10001 with nothing kept
// and every started thread returned, or the answer of an unhindered run.
TEST(IterativeAllocation, FailureSweep) {
    Problem pr = normal_test::random_problem(60, 150, 13);
    const Cones cones = add_cones(&pr, {2, 3}, 13);
    for (int32_t T : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(T));
        HookedEnv h(4);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        Built b;
        normal_test::lay_out_in_order(pr, &b);
        h.model()->data = &b.md;
        SolveData sd;
        attach(&b, cones, &sd);
        b.bw.iter_solve.residual_norm = 1e-8;
        const Rhs r = make_rhs(b, 3);
        const Result ref = run(h.model(), &b, r, T);
        ASSERT_EQ(ref.rc, 0);
        for (long budget = 0;; budget++) {
            const long before = live_without_pool(&h);
            b.bw.iter_solve.total = 0;
            h.fail_after(budget);
            const Result a = run(h.model(), &b, r, T);
            h.never_fail();
            ASSERT_TRUE(a.rc == 0 || a.rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << a.rc;
            EXPECT_EQ(live_without_pool(&h), before) << "budget " << budget;
            EXPECT_EQ(h.model()->status, KSM_LOADED);
            if (a.rc == 0) {
                EXPECT_TRUE(a.dy == ref.dy && a.dx == ref.dx && a.total == ref.total);
                break;
            }
            EXPECT_EQ(a.total, 0);
            ASSERT_LT(budget, 100);
        }
        h.model()->data = nullptr;
    }
}

}  // namespace
