// Solves with the supernodal factor: ||L D L^T x - b|| / ||b|| with the
// stored factor on random SPD matrices, a 3-D Laplacian and A D A^T of
// Netlib models, in double and single precision and for several right-hand
// sides; single-precision factors refined in double to double accuracy
// against the matrix itself; the same solution from one task, from the
// task list in order, from worker threads and when no thread can be
// started; a dropped pivot giving a zero component for every panel cut;
// the product-form sweeps being each other's transpose; bad input;
// allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_solve.h"
#include "barrier/cholesky_symbolic.h"
#include "factor_test_env.h"
#include "kkt_test_matrix.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "param_names.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "test_env.h"

namespace {

using factor_test::build_factor;
using factor_test::dominant;
using factor_test::env_array;
using factor_test::HookedEnv;
using factor_test::random_edges;
using factor_test::random_perm;
using factor_test::recut_panels;
using factor_test::set_threads;
using factor_test::SymMatrix;

// y = L D L^T x from the stored factor, in factor positions; with
// magnitudes, |L| |D| |L^T| x.
std::vector<double> apply_factor(const CholeskyFactor *f, const std::vector<double> &x, bool magnitudes = false) {
    const int32_t n = f->dim;
    // t = L^T x, then t = D t, then y = L t.
    std::vector<double> t(size_t(n), 0.0), y(size_t(n), 0.0);
    std::vector<std::vector<std::pair<int32_t, double>>> cols(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; j++) {
        const int32_t p = j + std::min(f->panel_map[j], 0);
        const int32_t o = j - p, w = f->panel_map[p], c = f->col_count[p];
        cols[size_t(j)].push_back({j, 1.0});
        for (int32_t i = o + 1; i < c; i++) {
            const int64_t at = i < w ? int64_t(i) * (i + 1) / 2 + o : int64_t(w) * (w + 1) / 2 + int64_t(i - w) * w + o;
            const double v = f->single_precision ? double(reinterpret_cast<const float *>(f->col_values[p])[at])
                                                 : f->col_values[p][at];
            cols[size_t(j)].push_back({f->col_rows[p][i], magnitudes ? std::fabs(v) : v});
        }
    }
    for (int32_t j = 0; j < n; j++)
        for (const auto &e : cols[size_t(j)]) t[size_t(j)] += e.second * x[size_t(e.first)];
    for (int32_t j = 0; j < n; j++) t[size_t(j)] *= magnitudes ? std::fabs(f->diag[j]) : f->diag[j];
    for (int32_t j = 0; j < n; j++)
        for (const auto &e : cols[size_t(j)]) y[size_t(e.first)] += e.second * t[size_t(j)];
    return y;
}

// ||L D L^T x - b|| / ||b||; with backward, over ||b|| + || |L||D||L^T| |x| ||
// instead (the backward error, for matrices whose D spans many orders of
// magnitude, where x itself is not well determined).
double rel_residual(const CholeskyFactor *f, const std::vector<double> &x, const std::vector<double> &b,
                    bool backward = false) {
    const std::vector<double> y = apply_factor(f, x);
    std::vector<double> ax(x.size());
    for (size_t i = 0; i < x.size(); i++) ax[i] = std::fabs(x[i]);
    const std::vector<double> m = backward ? apply_factor(f, ax, true) : std::vector<double>(x.size(), 0.0);
    double r = 0.0, nb = 0.0, nm = 0.0;
    for (size_t i = 0; i < b.size(); i++) {
        r += (y[i] - b[i]) * (y[i] - b[i]);
        nb += b[i] * b[i];
        nm += m[i] * m[i];
    }
    return std::sqrt(r) / (std::sqrt(nb) + std::sqrt(nm));
}

// The 3-D Laplacian of a k x k x k grid (7-point stencil).
SymMatrix laplacian3d(int32_t k) {
    SymMatrix a(k * k * k);
    auto id = [k](int32_t x, int32_t y, int32_t z) { return (z * k + y) * k + x; };
    for (int32_t z = 0; z < k; z++)
        for (int32_t y = 0; y < k; y++)
            for (int32_t x = 0; x < k; x++) {
                a.diag[size_t(id(x, y, z))] = 6.0;
                if (x + 1 < k) a.add(id(x, y, z), id(x + 1, y, z), -1.0);
                if (y + 1 < k) a.add(id(x, y, z), id(x, y + 1, z), -1.0);
                if (z + 1 < k) a.add(id(x, y, z), id(x, y, z + 1), -1.0);
            }
    return a;
}

// A D A^T of a Netlib model with D random positive (slack columns of the
// inequality rows included); an empty matrix when the model is
// missing (skip is the caller's).
SymMatrix netlib_normal(const std::string &name) {
    KSMenv *env = nullptr;
    start_quiet_env(&env, 1);
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    if (model == nullptr) {
        KSMfreeenv(env);
        return SymMatrix(0);
    }
    const ModelData *md = model->data;
    SymMatrix a(md->num_constrs);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> theta(0.01, 100.0);
    for (int32_t j = 0; j < md->num_vars; j++) {
        const double t = theta(rng);
        const int64_t beg = md->matrix.col_beg[j];
        for (int32_t x = 0; x < md->matrix.col_len[j]; x++)
            for (int32_t y = 0; y <= x; y++) {
                const int32_t r = md->matrix.row_ind[beg + x], c = md->matrix.row_ind[beg + y];
                a.add(r, c, md->matrix.coef[beg + x] * t * md->matrix.coef[beg + y]);
            }
    }
    // The slack of an inequality row adds its own scaling to the diagonal,
    // as in the barrier's matrix; a small ridge keeps rank-deficient
    // equality rows definite.
    for (int32_t i = 0; i < a.n; i++)
        a.diag[size_t(i)] += (md->lin.sense[i] == '=' ? 0.0 : theta(rng)) + 1e-8;
    KSMfreemodel(model);
    KSMfreeenv(env);
    return a;
}

std::vector<std::vector<double>> right_hand_sides(int32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> bs;
    bs.push_back(std::vector<double>(size_t(n), 1.0));
    for (int k = 0; k < 2; k++) {
        std::vector<double> b(static_cast<size_t>(n));
        for (auto &v : b) v = u(rng);
        bs.push_back(b);
    }
    // One unit vector: a single nonzero at the last position.
    std::vector<double> e(size_t(n), 0.0);
    e[size_t(n - 1)] = 1.0;
    bs.push_back(e);
    return bs;
}

// Solves each right-hand side with cholesky_solve into a separate x and in
// place; returns the worst residual with the stored factor (rel_residual).
double worst_residual(Model *model, CholeskyFactor *f, uint32_t seed, bool backward = false) {
    double worst = 0.0;
    for (const auto &b : right_hand_sides(f->dim, seed)) {
        std::vector<double> x(b.size(), 123.0);
        EXPECT_EQ(cholesky_solve(model, f, b.data(), x.data()), 0);
        std::vector<double> y = b;
        EXPECT_EQ(cholesky_solve(model, f, y.data(), y.data()), 0);
        for (size_t i = 0; i < x.size(); i++) EXPECT_EQ(x[i], y[i]) << "in-place solve differs at " << i;
        worst = std::max(worst, rel_residual(f, x, b, backward));
    }
    return worst;
}

struct MatrixCase {
    const char *name;
    std::function<SymMatrix()> make;
    bool shuffle;
};

std::vector<MatrixCase> matrix_cases() {
    return {
        {"tridiagonal", [] {
             std::vector<std::pair<int32_t, int32_t>> e;
             for (int32_t i = 0; i + 1 < 120; i++) e.push_back({i, i + 1});
             return dominant(120, e, 1);
         }, false},
        {"arrow_hub_last", [] {
             std::vector<std::pair<int32_t, int32_t>> e;
             for (int32_t i = 0; i + 1 < 90; i++) e.push_back({i, 89});
             return dominant(90, e, 2);
         }, false},
        {"random_sparse", [] { return dominant(300, random_edges(300, 1200, 3), 3); }, true},
        {"block_diagonal", [] {
             std::vector<std::pair<int32_t, int32_t>> e;
             for (int32_t b = 0; b < 6; b++)
                 for (int32_t i = 0; i < 25; i++)
                     for (int32_t j = 0; j < i; j++) e.push_back({25 * b + i, 25 * b + j});
             return dominant(150, e, 4);
         }, true},
        // One supernode wider than a panel.
        {"dense_400", [] {
             std::vector<std::pair<int32_t, int32_t>> e;
             for (int32_t i = 0; i < 400; i++)
                 for (int32_t j = 0; j < i; j++) e.push_back({i, j});
             return dominant(400, e, 5);
         }, false},
        {"laplacian_3d", [] { return laplacian3d(10); }, false},
    };
}

class SolveMatrices : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(SolveMatrices, ResidualInBothPrecisions) {
    const MatrixCase &c = GetParam();
    const SymMatrix a = c.make();
    const std::vector<int32_t> perm = c.shuffle ? random_perm(a.n, 11) : std::vector<int32_t>{};
    for (int32_t single : {0, 1}) {
        SCOPED_TRACE(single ? "single" : "double");
        HookedEnv h;
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, perm, 1, &f), 0);
        f->single_precision = single;
        ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
        // A single-precision factor is solved to the accuracy of its own
        // entries (it may have been redone in double).
        EXPECT_LE(worst_residual(h.model(), f, 7), f->single_precision ? 1e-6 : 1e-10);
        cholesky_factor_free(h.env(), f);
        thread_pool_stop_idle(h.env());  // the idle pool workers are kept for later tasks
        EXPECT_EQ(h.live(), before);
    }
}

// ||A x - b|| / ||b|| reached by iterative refinement with the factor of
// A: residuals in double against A itself (in the caller's order),
// corrections solved with the factor in positions; the number of steps
// taken is returned through steps.  With backward, over ||b|| + || |A| |x| ||
// instead (the backward error, for matrices whose entries span many orders
// of magnitude).
double refined_residual(Model *model, CholeskyFactor *f, const SymMatrix &a, const std::vector<double> &b,
                        int max_steps, int *steps, bool backward = false) {
    const size_t n = size_t(a.n);
    std::vector<double> x(n, 0.0), r = b, pos(n);
    double nb = 0.0;
    for (double v : b) nb += v * v;
    nb = std::sqrt(nb);
    double rel = 1.0;
    for (*steps = 0; *steps < max_steps; ++*steps) {
        for (size_t i = 0; i < n; i++) pos[size_t(f->perm[i])] = r[i];
        EXPECT_EQ(cholesky_solve(model, f, pos.data(), pos.data()), 0);
        for (size_t i = 0; i < n; i++) x[i] += pos[size_t(f->perm[i])];
        double rr = 0.0, mm = 0.0;
        for (size_t i = 0; i < n; i++) {
            double ax = a.diag[i] * x[i], mx = std::fabs(a.diag[i] * x[i]);
            for (const auto &e : a.cols[i]) {
                ax += e.second * x[size_t(e.first)];
                mx += std::fabs(e.second * x[size_t(e.first)]);
            }
            r[i] = b[i] - ax;
            rr += r[i] * r[i];
            mm += mx * mx;
        }
        rel = std::sqrt(rr) / (nb + (backward ? std::sqrt(mm) : 0.0));
        if (rel <= 1e-12) break;
    }
    return rel;
}

// A single-precision factor, refined in double, solves to the accuracy of
// a double factor: the barrier's use of the faster factor is sound.
TEST_P(SolveMatrices, SinglePrecisionFactorRefinesToDoubleAccuracy) {
    const MatrixCase &c = GetParam();
    const SymMatrix a = c.make();
    const std::vector<int32_t> perm = c.shuffle ? random_perm(a.n, 11) : std::vector<int32_t>{};
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, perm, 1, &f), 0);
    f->single_precision = 1;
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    ASSERT_TRUE(f->single_precision) << "these matrices factor well in single precision";
    for (const auto &b : right_hand_sides(a.n, 13)) {
        int steps = 0;
        EXPECT_LE(refined_residual(h.model(), f, a, b, 10, &steps), 1e-10);
        EXPECT_GE(steps, 1) << "one single-precision solve alone is not that accurate";
    }
    cholesky_factor_free(h.env(), f);
}

INSTANTIATE_TEST_SUITE_P(Patterns, SolveMatrices, ::testing::ValuesIn(matrix_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

class SolveNetlib : public ::testing::TestWithParam<const char *> {};

TEST_P(SolveNetlib, NormalMatrixResidual) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const SymMatrix a = netlib_normal(name);
    ASSERT_GT(a.n, 0);
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, random_perm(a.n, 5), 1, &f), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    EXPECT_LE(worst_residual(h.model(), f, 9, true), 1e-10);
    cholesky_factor_free(h.env(), f);
    thread_pool_stop_idle(h.env());  // the idle pool workers are kept for later tasks
    EXPECT_EQ(h.live(), before);
}

// The same with a single-precision factor refined in double, by the
// backward error against the matrix itself (a factor of poor quality is
// redone in double; either way the refined answer must reach double
// accuracy).
TEST_P(SolveNetlib, SinglePrecisionFactorRefinesToDoubleAccuracy) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const SymMatrix a = netlib_normal(name);
    ASSERT_GT(a.n, 0);
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, random_perm(a.n, 5), 1, &f), 0);
    f->single_precision = 1;
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    for (const auto &b : right_hand_sides(a.n, 13)) {
        int steps = 0;
        EXPECT_LE(refined_residual(h.model(), f, a, b, 20, &steps, true), 1e-10);
    }
    cholesky_factor_free(h.env(), f);
}

INSTANTIATE_TEST_SUITE_P(Models, SolveNetlib,
                         ::testing::Values("afiro", "sc50a", "adlittle", "blend", "share2b",
                                           "israel", "bandm"),
                         CaseName());

// The solve with the task list run in order on one thread, the tasks of
// several panels pushing and those of one panel gathering.
std::vector<double> solve_by_tasks(CholeskyFactor *f, const std::vector<double> &b) {
    std::vector<double> x = b;
    for (int32_t j = 0; j < f->dim; j++) f->panel_state[j] = -3;
    for (int32_t t = 0; t < f->task_count; t++) forward_solve_task(f, f->task_start[t], f->task_end[t], x.data());
    for (int32_t j = 0; j < f->dim; j++) x[size_t(j)] *= f->diag_inv[j];
    for (int32_t j = 0; j < f->dim; j++) f->panel_state[j] = -3;
    for (int32_t t = f->task_count - 1; t >= 0; t--)
        backward_solve_task(f, f->task_start[t], f->task_end[t], x.data());
    return x;
}

void expect_close(const std::vector<double> &x, const std::vector<double> &want) {
    ASSERT_EQ(x.size(), want.size());
    for (size_t i = 0; i < x.size(); i++) EXPECT_NEAR(x[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << i;
}

// The task list, threads that run or cannot be started, and the panel cut
// change the rounding only.
TEST(SolveTasks, SameSolutionFromEveryRunOfTheTasks) {
    const SymMatrix a = dominant(400, random_edges(400, 1800, 21), 21);
    const std::vector<double> b = right_hand_sides(a.n, 3)[1];
    for (int32_t width : {1, 3, 16, CHOLESKY_PANEL_MAX}) {
        SCOPED_TRACE("panel width " + std::to_string(width));
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 4));
        Model model{};
        model.env = env;
        model.status = KSM_LOADED;
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(&model, a, random_perm(a.n, 3), 4, &f), 0);
        ASSERT_NO_FATAL_FAILURE(set_threads(&model, f, 4));
        ASSERT_NO_FATAL_FAILURE(recut_panels(env, f, width));
        ASSERT_EQ(cholesky_numeric(&model, nullptr, f, nullptr), 0);
        ASSERT_GT(f->task_count, 1);
        bool single_panel = false, several = false;
        for (int32_t t = 0; t < f->task_count; t++) {
            const bool one = f->task_start[t] + f->panel_map[f->task_start[t]] == f->task_end[t];
            single_panel |= one;
            several |= !one;
        }
        EXPECT_TRUE(single_panel);
        if (width < CHOLESKY_PANEL_MAX) {
            EXPECT_TRUE(several);
        }

        // One task on the caller's thread.
        const int32_t threads = f->threads;
        f->threads = 1;
        std::vector<double> one = b;
        ASSERT_EQ(cholesky_solve(&model, f, one.data(), one.data()), 0);
        EXPECT_LE(rel_residual(f, one, b), 1e-10);
        // The task list in order.
        expect_close(solve_by_tasks(f, b), one);
        // Worker threads.
        f->threads = threads;
        ASSERT_GT(f->threads, 1);
        std::vector<double> x(b.size());
        ASSERT_EQ(cholesky_solve(&model, f, b.data(), x.data()), 0);
        expect_close(x, one);
        for (int32_t i = 1; i < f->threads; i++) EXPECT_EQ(f->thread_work[i].status, 0);
        cholesky_factor_free(env, f);
        KSMfreeenv(env);
    }
}

// No thread can be started (its task record cannot be allocated): the
// records say so and thread 0 solves every task.
TEST(SolveTasks, FailedThreadStartStillSolves) {
    const SymMatrix a = laplacian3d(7);
    const std::vector<double> b = right_hand_sides(a.n, 5)[2];
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, {}, 3, &f), 0);
    ASSERT_NO_FATAL_FAILURE(set_threads(h.model(), f, 3));
    ASSERT_NO_FATAL_FAILURE(recut_panels(h.env(), f, 8));
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    ASSERT_GT(f->task_count, 1);
    std::vector<double> x(b.size());
    h.fail_after(0);
    ASSERT_EQ(cholesky_solve(h.model(), f, b.data(), x.data()), 0);
    h.never_fail();
    for (int32_t i = 1; i < f->threads; i++) EXPECT_EQ(f->thread_work[i].status, ERR_OUT_OF_MEMORY);
    EXPECT_LE(rel_residual(f, x, b), 1e-10);
    cholesky_factor_free(h.env(), f);
    thread_pool_stop_idle(h.env());  // the idle pool workers are kept for later tasks
    EXPECT_EQ(h.live(), before);
}

// A pivot that cancels to exactly 0 with a nonzero entry below it: its
// solution component is 0 whether that entry lies in the panel's block or
// below it, from one task and from the task list alike.
TEST(SolvePivots, DroppedPivotGivesZeroComponentForEveryCut) {
    const std::vector<std::vector<double>> ordered = {
        {1, 1, 0.5, 0.125}, {1, 1, 1, 0.25}, {0.5, 1, 3, 1}, {0.125, 0.25, 1, 4}};
    // In factor order; given in the caller's order the analysis makes of it.
    auto given = [&](const std::vector<int32_t> &perm) {
        SymMatrix a(4);
        for (int32_t r = 0; r < 4; r++)
            for (int32_t c = 0; c <= r; c++)
                a.add(r, c, ordered[size_t(perm[size_t(r)])][size_t(perm[size_t(c)])]);
        return a;
    };
    std::vector<int32_t> order = {0, 1, 2, 3};
    {
        HookedEnv h;
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), given(order), {}, 1, &f), 0);
        order.assign(f->perm, f->perm + 4);
        cholesky_factor_free(h.env(), f);
    }
    const SymMatrix a = given(order);
    const std::vector<double> b = {1, 2, 3, 4};
    std::vector<double> first;
    for (int32_t width : {4, 3, 2, 1}) {
        SCOPED_TRACE("panel width " + std::to_string(width));
        HookedEnv h;
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, {}, 1, &f), 0);
        ASSERT_EQ(f->supernode_map[0], 4);
        ASSERT_EQ(std::vector<int32_t>(f->perm, f->perm + 4), order);
        ASSERT_NO_FATAL_FAILURE(recut_panels(h.env(), f, width));
        ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
        ASSERT_EQ(f->diag[1], 0.0);
        ASSERT_EQ(f->diag_inv[1], 0.0);
        std::vector<double> x(4);
        ASSERT_EQ(cholesky_solve(h.model(), f, b.data(), x.data()), 0);
        EXPECT_EQ(x[1], 0.0);
        EXPECT_NE(x[0], 0.0);
        const std::vector<double> t = solve_by_tasks(f, b);
        EXPECT_EQ(t[1], 0.0);
        for (double v : x) EXPECT_TRUE(std::isfinite(v));
        if (first.empty()) first = x;
        expect_close(x, first);
        cholesky_factor_free(h.env(), f);
        thread_pool_stop_idle(h.env());  // the idle pool workers are kept for later tasks
        EXPECT_EQ(h.live(), before);
    }
}

// The backward sweep applies the transpose of the forward sweep's
// operator: <F x, y> = <x, B y> for random updates over shared positions.
TEST(SolveProductForm, SweepsAreTransposes) {
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 12, &f), 0);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::vector<std::vector<int32_t>> updates = {{0, 3, 7, 11}, {2, 3, 5}, {1, 7, 8, 9, 10, 11}};
    f->pf_count = int32_t(updates.size());
    int64_t nz = 0;
    for (const auto &up : updates) nz += int64_t(up.size());
    f->pf_ptr = env_array<int64_t>(h.env(), f->pf_count + 1);
    f->pf_index = env_array<int32_t>(h.env(), nz);
    f->pf_beta = env_array<double>(h.env(), nz);
    f->pf_p = env_array<double>(h.env(), nz);
    int64_t at = 0;
    for (size_t k = 0; k < updates.size(); k++) {
        f->pf_ptr[k] = at;
        for (int32_t q : updates[k]) {
            f->pf_index[at] = q;
            f->pf_beta[at] = u(rng);
            f->pf_p[at++] = u(rng);
        }
    }
    f->pf_ptr[updates.size()] = at;
    std::vector<double> x(12), y(12);
    for (auto &v : x) v = u(rng);
    for (auto &v : y) v = u(rng);
    std::vector<double> fx = x, by = y;
    product_form_forward(f, fx.data());
    product_form_backward(f, by.data());
    double lhs = 0.0, rhs = 0.0;
    for (size_t i = 0; i < x.size(); i++) {
        lhs += fx[i] * y[i];
        rhs += x[i] * by[i];
    }
    EXPECT_NEAR(lhs, rhs, 1e-13);
    EXPECT_NE(fx, x);  // the sweep did something
    // The forward sweep inverts the unit lower-triangular operator per
    // update: re-applying it by hand gives x back.
    std::vector<double> back = fx;
    for (int32_t k = f->pf_count - 1; k >= 0; k--) {
        double c = 0.0;
        std::vector<double> orig = back;
        for (int64_t e = f->pf_ptr[k]; e < f->pf_ptr[k + 1]; e++) {
            back[size_t(f->pf_index[e])] = orig[size_t(f->pf_index[e])] + f->pf_p[e] * c;
            c += f->pf_beta[e] * orig[size_t(f->pf_index[e])];
        }
    }
    expect_close(back, x);
    // No updates: nothing changes.
    f->pf_count = 0;
    std::vector<double> same = x;
    product_form_forward(f, same.data());
    product_form_backward(f, same.data());
    EXPECT_EQ(same, x);
    cholesky_factor_free(h.env(), f);
}

TEST(SolveErrors, BadInputIsRefused) {
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), laplacian3d(3), {}, 1, &f), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    std::vector<double> b(size_t(f->dim), 1.0), x(size_t(f->dim));
    EXPECT_EQ(cholesky_solve(nullptr, f, b.data(), x.data()), ERR_NULL_ARGUMENT);
    EXPECT_EQ(cholesky_solve(h.model(), nullptr, b.data(), x.data()), ERR_NULL_ARGUMENT);
    EXPECT_EQ(cholesky_solve(h.model(), f, nullptr, x.data()), ERR_NULL_ARGUMENT);
    EXPECT_EQ(cholesky_solve(h.model(), f, b.data(), nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(cholesky_forward_solve(h.model(), f, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(cholesky_backward_solve(nullptr, f, x.data()), ERR_NULL_ARGUMENT);
    // A factor without its values or its update lists.
    double **values = f->col_values;
    f->col_values = nullptr;
    EXPECT_EQ(cholesky_solve(h.model(), f, b.data(), x.data()), ERR_NULL_ARGUMENT);
    f->col_values = values;
    int32_t *src = f->update_src;
    if (f->update_ptr[f->dim] > 0) {
        f->update_src = nullptr;
        EXPECT_EQ(cholesky_forward_solve(h.model(), f, x.data()), ERR_NULL_ARGUMENT);
        f->update_src = src;
    }
    // Still solves after the refusals.
    ASSERT_EQ(cholesky_solve(h.model(), f, b.data(), x.data()), 0);
    EXPECT_LE(rel_residual(f, x, b), 1e-10);
    cholesky_factor_free(h.env(), f);
}

TEST(SolveErrors, EmptyFactorLeavesXUntouched) {
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 0, &f), 0);
    double b = 1.0, x = 5.0;
    EXPECT_EQ(cholesky_solve(h.model(), f, &b, &x), 0);
    EXPECT_EQ(x, 5.0);
    EXPECT_EQ(cholesky_forward_solve(h.model(), f, &x), 0);
    EXPECT_EQ(cholesky_backward_solve(h.model(), f, nullptr), 0);
    EXPECT_EQ(x, 5.0);
    cholesky_factor_free(h.env(), f);
}

// Every allocation of building, factoring and a solve on three thread
// records failing in turn: 10001 or a correct solution (also when a thread
// cannot be started), nothing leaked.
TEST(SolveAllocation, FailureSweep) {
    const SymMatrix a = dominant(80, random_edges(80, 300, 51), 51);
    const std::vector<double> b = right_hand_sides(a.n, 8)[1];
    for (long budget = 0;; budget++) {
        HookedEnv h;
        const long before = h.live();
        h.fail_after(budget);
        CholeskyFactor *f = nullptr;
        int rc = build_factor(h.model(), a, random_perm(a.n, 2), 3, &f);
        if (rc == 0 && f->threads != 3) {
            // Three records, so that the solve starts two threads.
            cholesky_thread_work_release(h.env(), f);
            env_free_clear(h.env(), f->thread_work);
            f->threads = 3;
            rc = cholesky_thread_work_create(h.model(), nullptr, f, nullptr);
        }
        if (rc == 0) rc = cholesky_task_partition(h.env(), f);
        if (rc == 0) rc = cholesky_numeric(h.model(), nullptr, f, nullptr);
        std::vector<double> x(b.size());
        if (rc == 0) rc = cholesky_solve(h.model(), f, b.data(), x.data());
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        h.never_fail();
        if (rc == 0) {
            EXPECT_LE(rel_residual(f, x, b), 1e-10);
        }
        cholesky_factor_free(h.env(), f);
        thread_pool_stop_idle(h.env());  // the pool keeps its idle workers
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        if (rc == 0) break;
    }
}

}  // namespace
