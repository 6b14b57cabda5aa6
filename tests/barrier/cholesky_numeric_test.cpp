// The numeric factorization: ||L D L^T - P A P^T|| / ||A|| on random SPD
// matrices of several patterns, on A D A^T of Netlib models and on a 3-D
// Laplacian, in double and single precision; the pivot rules and the
// quality report on small matrices worked out by hand; a dropped pivot
// giving a zero column of L and a zero solution component however the
// panels are cut; a suspended and resumed panel ending with the same
// values bit for bit; bad input; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_symbolic.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "param_names.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;

// A symmetric matrix: the diagonal and, per column, its off-diagonal
// entries (both triangles, no duplicates).
struct SymMatrix {
    int32_t n = 0;
    std::vector<double> diag;
    std::vector<std::vector<std::pair<int32_t, double>>> cols;
    explicit SymMatrix(int32_t size) : n(size), diag(static_cast<size_t>(size)), cols(static_cast<size_t>(size)) {}
    void set(int32_t r, int32_t c, double v) {
        if (r == c) {
            diag[size_t(r)] = v;
            return;
        }
        for (auto *col : {&cols[size_t(c)], &cols[size_t(r)]}) {
            const int32_t other = col == &cols[size_t(c)] ? r : c;
            bool found = false;
            for (auto &e : *col)
                if (e.first == other) {
                    e.second = v;
                    found = true;
                }
            if (!found) col->push_back({other, v});
        }
    }
    double norm() const {
        double s = 0.0;
        for (int32_t j = 0; j < n; j++) {
            s += diag[size_t(j)] * diag[size_t(j)];
            for (const auto &e : cols[size_t(j)]) s += e.second * e.second;
        }
        return std::sqrt(s);
    }
};

template <typename T>
T *env_array(Env *env, int64_t count) {
    return static_cast<T *>(env_malloc(env, sizeof(T) * size_t(count > 0 ? count : 1)));
}

// Stores a as the factor's explicit matrix: in the caller's order, or in
// factor order (below the diagonal only) through perm.
int store_matrix(Env *env, CholeskyFactor *f, const SymMatrix &a, bool factor_order) {
    env_free_clear(env, f->mat_colptr);
    env_free_clear(env, f->mat_rowidx);
    env_free_clear(env, f->mat_values);
    env_free_clear(env, f->mat_diag);
    const int32_t n = a.n;
    std::vector<std::vector<std::pair<int32_t, double>>> cols(static_cast<size_t>(n));
    std::vector<double> diag(static_cast<size_t>(n));
    for (int32_t c = 0; c < n; c++) {
        const int32_t pc = factor_order ? f->perm[c] : c;
        diag[size_t(pc)] = a.diag[size_t(c)];
        for (const auto &e : a.cols[size_t(c)]) {
            const int32_t pr = factor_order ? f->perm[e.first] : e.first;
            if (!factor_order || pr > pc) cols[size_t(pc)].push_back({pr, e.second});
        }
    }
    int64_t nz = 0;
    for (const auto &c : cols) nz += int64_t(c.size());
    f->mat_colptr = env_array<int64_t>(env, n + 1);
    f->mat_rowidx = env_array<int32_t>(env, nz);
    f->mat_values = env_array<double>(env, nz);
    f->mat_diag = env_array<double>(env, n);
    if (!f->mat_colptr || !f->mat_rowidx || !f->mat_values || !f->mat_diag) return ERR_OUT_OF_MEMORY;
    int64_t at = 0;
    for (int32_t c = 0; c < n; c++) {
        f->mat_colptr[c] = at;
        f->mat_diag[c] = diag[size_t(c)];
        for (const auto &e : cols[size_t(c)]) {
            f->mat_rowidx[at] = e.first;
            f->mat_values[at++] = e.second;
        }
    }
    f->mat_colptr[n] = at;
    return 0;
}

// Explicit symmetric (mode 1) or KKT (mode 2) factor of a in the order
// perm (identity when empty), analysed and with its scratch and storage.
// Mode 1 takes the matrix in factor order after the analysis, as the
// factor service hands it over.
int build_factor(Model *model, const SymMatrix &a, int32_t mode, const std::vector<int32_t> &perm,
                 CholeskyFactor **out) {
    Env *env = model->env;
    *out = nullptr;
    CholeskyFactor *f = nullptr;
    KSM_TRY(cholesky_factor_create(env, 0, a.n, &f));
    *out = f;
    f->threads = 1;
    f->matrix_mode = mode;
    f->regular_dim = a.n;
    f->perm = env_array<int32_t>(env, a.n);
    if (f->perm == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < a.n; i++) f->perm[i] = perm.empty() ? i : perm[size_t(i)];
    if (mode == FACTOR_MODE_KKT) {
        f->iperm = env_array<int32_t>(env, a.n);
        if (f->iperm == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t i = 0; i < a.n; i++) f->iperm[f->perm[i]] = i;
    }
    KSM_TRY(store_matrix(env, f, a, false));
    KSM_TRY(cholesky_symbolic(model, nullptr, f, nullptr));
    if (mode == FACTOR_MODE_EXPLICIT) KSM_TRY(store_matrix(env, f, a, true));
    KSM_TRY(cholesky_thread_work_create(model, nullptr, f, nullptr));
    return cholesky_values_alloc(env, f);
}

// Column j of L read straight from the panel storage (unit diagonal left
// out), values widened in single precision.
std::vector<std::pair<int32_t, double>> l_column(const CholeskyFactor *f, int32_t j) {
    const int32_t p = j + std::min(f->panel_map[j], 0);
    const int32_t o = j - p, w = f->panel_map[p], c = f->col_count[p];
    std::vector<std::pair<int32_t, double>> out;
    for (int32_t i = o + 1; i < c; i++) {
        const int64_t at = i < w ? int64_t(i) * (i + 1) / 2 + o : int64_t(w) * (w + 1) / 2 + int64_t(i - w) * w + o;
        const double v = f->single_precision ? double(reinterpret_cast<const float *>(f->col_values[p])[at])
                                             : f->col_values[p][at];
        out.push_back({f->col_rows[p][i], v});
    }
    return out;
}

// ||L D L^T - P A P^T||_F / ||A||_F, with the factor's diag_added added to
// A's diagonal when it has one.
double factor_residual(const CholeskyFactor *f, const SymMatrix &a) {
    const int32_t n = a.n;
    std::vector<double> m(size_t(n) * size_t(n), 0.0);
    auto at = [&](int32_t r, int32_t c) -> double & { return m[size_t(std::max(r, c)) * size_t(n) + size_t(std::min(r, c))]; };
    for (int32_t k = 0; k < n; k++) {
        auto col = l_column(f, k);
        col.push_back({k, 1.0});
        for (const auto &x : col)
            for (const auto &y : col)
                if (x.first >= y.first) at(x.first, y.first) += x.second * f->diag[k] * y.second;
    }
    for (int32_t c = 0; c < n; c++) {
        double d = a.diag[size_t(c)];
        if (f->diag_added != nullptr) d += f->diag_added[f->perm[c]];
        at(f->perm[c], f->perm[c]) -= d;
        for (const auto &e : a.cols[size_t(c)])
            if (f->perm[e.first] > f->perm[c]) at(f->perm[e.first], f->perm[c]) -= e.second;
    }
    double s = 0.0;
    for (int32_t r = 0; r < n; r++)
        for (int32_t c = 0; c <= r; c++) s += (r == c ? 1.0 : 2.0) * at(r, c) * at(r, c);
    return std::sqrt(s) / a.norm();
}

// x = P^T L^-T D^-1 L^-1 P b, with diag_inv for D^-1.
std::vector<double> factor_solve(const CholeskyFactor *f, const std::vector<double> &b) {
    const int32_t n = f->dim;
    std::vector<double> y(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) y[size_t(f->perm[i])] = b[size_t(i)];
    std::vector<std::vector<std::pair<int32_t, double>>> cols(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; j++) cols[size_t(j)] = l_column(f, j);
    for (int32_t j = 0; j < n; j++)
        for (const auto &e : cols[size_t(j)]) y[size_t(e.first)] -= e.second * y[size_t(j)];
    for (int32_t j = 0; j < n; j++) y[size_t(j)] *= f->diag_inv[j];
    for (int32_t j = n - 1; j >= 0; j--)
        for (const auto &e : cols[size_t(j)]) y[size_t(j)] -= e.second * y[size_t(e.first)];
    std::vector<double> x(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) x[size_t(i)] = y[size_t(f->perm[i])];
    return x;
}

// Random values on a pattern, the diagonal dominating its column: SPD.
SymMatrix dominant(int32_t n, const std::vector<std::pair<int32_t, int32_t>> &edges, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    SymMatrix a(n);
    for (const auto &e : edges) a.set(e.first, e.second, u(rng));
    for (int32_t j = 0; j < n; j++) {
        double s = 0.0;
        for (const auto &x : a.cols[size_t(j)]) s += std::fabs(x.second);
        a.diag[size_t(j)] = s + 0.5 + std::fabs(u(rng));
    }
    return a;
}

// G G^T + delta I for a random sparse G (n x n, k entries per column):
// SPD without dominance, ill-conditioned for a small delta.
SymMatrix gram(int32_t n, int32_t k, double delta, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int32_t> row(0, n - 1);
    std::vector<std::vector<double>> dense(size_t(n), std::vector<double>(size_t(n), 0.0));
    for (int32_t c = 0; c < n; c++) {
        std::vector<std::pair<int32_t, double>> g;
        for (int32_t i = 0; i < k; i++) g.push_back({row(rng), u(rng)});
        for (const auto &x : g)
            for (const auto &y : g) dense[size_t(x.first)][size_t(y.first)] += x.second * y.second;
    }
    SymMatrix a(n);
    for (int32_t r = 0; r < n; r++) {
        a.diag[size_t(r)] = dense[size_t(r)][size_t(r)] + delta;
        for (int32_t c = 0; c < r; c++)
            if (dense[size_t(r)][size_t(c)] != 0.0) a.set(r, c, dense[size_t(r)][size_t(c)]);
    }
    return a;
}

std::vector<int32_t> random_perm(int32_t n, uint32_t seed) {
    std::vector<int32_t> p(static_cast<size_t>(n));
    std::iota(p.begin(), p.end(), 0);
    std::mt19937 rng(seed);
    std::shuffle(p.begin(), p.end(), rng);
    return p;
}

// The 3-D Laplacian of a k x k x k grid (7-point stencil).
SymMatrix laplacian3d(int32_t k) {
    SymMatrix a(k * k * k);
    auto id = [k](int32_t x, int32_t y, int32_t z) { return (z * k + y) * k + x; };
    for (int32_t z = 0; z < k; z++)
        for (int32_t y = 0; y < k; y++)
            for (int32_t x = 0; x < k; x++) {
                a.diag[size_t(id(x, y, z))] = 6.0;
                if (x + 1 < k) a.set(id(x, y, z), id(x + 1, y, z), -1.0);
                if (y + 1 < k) a.set(id(x, y, z), id(x, y + 1, z), -1.0);
                if (z + 1 < k) a.set(id(x, y, z), id(x, y, z + 1), -1.0);
            }
    return a;
}

struct MatrixCase {
    const char *name;
    std::function<SymMatrix()> make;
    bool shuffle;  // factor in a random order instead of the given one
};

std::vector<std::pair<int32_t, int32_t>> random_edges(int32_t n, int32_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> v(0, n - 1);
    std::vector<std::pair<int32_t, int32_t>> e;
    for (int32_t i = 0; i < count; i++) e.push_back({v(rng), v(rng)});
    return e;
}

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
        {"random_sparse", [] { return dominant(200, random_edges(200, 600, 3), 3); }, true},
        {"block_diagonal", [] {
             std::vector<std::pair<int32_t, int32_t>> e;
             for (int32_t b = 0; b < 6; b++)
                 for (int32_t i = 0; i < 25; i++)
                     for (int32_t j = 0; j < i; j++) e.push_back({25 * b + i, 25 * b + j});
             return dominant(150, e, 4);
         }, true},
        // One supernode wider than a panel: updates inside a supernode.
        {"dense_500", [] {
             std::vector<std::pair<int32_t, int32_t>> e;
             for (int32_t i = 0; i < 500; i++)
                 for (int32_t j = 0; j < i; j++) e.push_back({i, j});
             return dominant(500, e, 5);
         }, false},
        {"gram_ill_conditioned", [] { return gram(160, 3, 1e-6, 6); }, true},
        {"laplacian_3d", [] { return laplacian3d(10); }, false},
    };
}

struct RunResult {
    int rc = -1;
    double residual = 0.0;
    double quality = 0.0;
    int32_t single_after = -1;
};

void factor_and_check(const SymMatrix &a, int32_t mode, const std::vector<int32_t> &perm, bool single,
                      RunResult *out) {
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, mode, perm, &f), 0);
    f->single_precision = single ? 1 : 0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    out->rc = cholesky_numeric(h.model(), nullptr, f, &counter);
    out->residual = factor_residual(f, a);
    out->quality = f->quality;
    out->single_after = f->single_precision;
    EXPECT_EQ(h.model()->status, KSM_LOADED);
    // factor_column agrees with the storage past its drop tolerance.
    std::vector<int32_t> rows(static_cast<size_t>(a.n));
    std::vector<double> vals(static_cast<size_t>(a.n));
    for (int32_t j = 0; j < a.n; j += 7) {
        int32_t len = 0;
        factor_column(f, j, &len, rows.data(), vals.data());
        ASSERT_GE(len, 1);
        EXPECT_EQ(rows[0], j);
        EXPECT_EQ(vals[0], 1.0);
        std::vector<std::pair<int32_t, double>> want;
        for (const auto &e : l_column(f, j))
            if (std::fabs(e.second) > 1e-10) want.push_back(e);
        ASSERT_EQ(size_t(len - 1), want.size());
        for (int32_t i = 1; i < len; i++) {
            EXPECT_EQ(rows[size_t(i)], want[size_t(i - 1)].first);
            EXPECT_EQ(vals[size_t(i)], want[size_t(i - 1)].second);
        }
    }
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

class NumericMatrices : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(NumericMatrices, FactorsToResidualInBothPrecisions) {
    const MatrixCase &c = GetParam();
    const SymMatrix a = c.make();
    const std::vector<int32_t> perm = c.shuffle ? random_perm(a.n, 11) : std::vector<int32_t>{};
    for (int32_t mode : {FACTOR_MODE_EXPLICIT, FACTOR_MODE_KKT}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        RunResult d;
        ASSERT_NO_FATAL_FAILURE(factor_and_check(a, mode, perm, false, &d));
        EXPECT_EQ(d.rc, 0);
        EXPECT_LE(d.residual, 1e-10);
        EXPECT_GT(d.quality, 0.0);
        RunResult s;
        ASSERT_NO_FATAL_FAILURE(factor_and_check(a, mode, perm, true, &s));
        EXPECT_EQ(s.rc, 0);
        // Redone in double when the single run was poor.
        EXPECT_LE(s.residual, s.single_after ? 1e-5 : 1e-10);
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, NumericMatrices, ::testing::ValuesIn(matrix_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The well-conditioned matrices stay in single precision.
TEST(NumericSingle, WellConditionedStaysSingle) {
    for (const SymMatrix &a : {laplacian3d(6), dominant(200, random_edges(200, 600, 9), 9)}) {
        RunResult s;
        ASSERT_NO_FATAL_FAILURE(factor_and_check(a, FACTOR_MODE_KKT, {}, true, &s));
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.single_after, 1);
        EXPECT_LE(s.residual, 1e-5);
        EXPECT_GT(s.residual, 0.0);  // really computed in floats
    }
}

// A D A^T of Netlib models with D random positive.
class NumericNetlib : public ::testing::TestWithParam<const char *> {};

TEST_P(NumericNetlib, NormalMatrixResidual) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> theta(0.01, 100.0);
    std::vector<double> dense(size_t(m) * size_t(m), 0.0);
    for (int32_t j = 0; j < n; j++) {
        const double t = theta(rng);
        const int64_t beg = md->matrix.col_beg[j];
        for (int32_t x = 0; x < md->matrix.col_len[j]; x++)
            for (int32_t y = 0; y < md->matrix.col_len[j]; y++)
                dense[size_t(md->matrix.row_ind[beg + x]) * size_t(m) + size_t(md->matrix.row_ind[beg + y])] +=
                    md->matrix.coef[beg + x] * t * md->matrix.coef[beg + y];
    }
    SymMatrix a(m);
    for (int32_t r = 0; r < m; r++) {
        // A small ridge keeps rank-deficient models definite.
        a.diag[size_t(r)] = dense[size_t(r) * size_t(m) + size_t(r)] + 1e-8;
        for (int32_t c = 0; c < r; c++)
            if (dense[size_t(r) * size_t(m) + size_t(c)] != 0.0) a.set(r, c, dense[size_t(r) * size_t(m) + size_t(c)]);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
    for (int32_t mode : {FACTOR_MODE_EXPLICIT, FACTOR_MODE_KKT}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        RunResult d;
        ASSERT_NO_FATAL_FAILURE(factor_and_check(a, mode, random_perm(m, 5), false, &d));
        EXPECT_EQ(d.rc, 0);
        EXPECT_LE(d.residual, 1e-10);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NumericNetlib,
                         ::testing::Values("afiro", "sc50a", "adlittle", "blend", "share2b",
                                           "israel", "bandm"),
                         CaseName());

// Small matrices worked out by hand, in factor order: D, whether 1/D is 0,
// diag_added, the quality and the replaced-pivot count.
struct PivotCase {
    const char *name;
    int32_t mode;
    std::vector<std::vector<double>> a;  // dense, symmetric
    int32_t quasidef;
    int32_t regular_dim;
    bool with_added;
    std::vector<double> d;
    std::vector<double> added;  // expected diag_added, with_added only
    double quality;
    int32_t perturbed;
};

SymMatrix from_dense(const std::vector<std::vector<double>> &m) {
    SymMatrix a(int32_t(m.size()));
    for (size_t r = 0; r < m.size(); r++)
        for (size_t c = 0; c <= r; c++)
            if (r == c || m[r][c] != 0.0) a.set(int32_t(r), int32_t(c), m[r][c]);
    return a;
}

// Gives the factor the matrix whose factor-order form is dense (of the
// pattern it was analysed with, invariant under its order here).
int store_ordered(Env *env, CholeskyFactor *f, const std::vector<std::vector<double>> &dense) {
    if (f->matrix_mode == FACTOR_MODE_EXPLICIT) {
        // Factor order is what mode 1 reads: its position k is input k.
        SymMatrix a = from_dense(dense);
        const std::vector<int32_t> perm(f->perm, f->perm + f->dim);
        for (int32_t i = 0; i < f->dim; i++) f->perm[i] = i;
        const int rc = store_matrix(env, f, a, true);
        for (int32_t i = 0; i < f->dim; i++) f->perm[i] = perm[size_t(i)];
        return rc;
    }
    std::vector<std::vector<double>> given(dense.size(), std::vector<double>(dense.size()));
    for (size_t r = 0; r < dense.size(); r++)
        for (size_t c = 0; c < dense.size(); c++) given[r][c] = dense[size_t(f->perm[r])][size_t(f->perm[c])];
    return store_matrix(env, f, from_dense(given), false);
}

class NumericPivots : public ::testing::TestWithParam<PivotCase> {};

TEST_P(NumericPivots, PivotRuleAndQuality) {
    const PivotCase &c = GetParam();
    const SymMatrix a = from_dense(c.a);
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, c.mode, {}, &f), 0);
    ASSERT_EQ(store_ordered(h.env(), f, c.a), 0);
    f->dense_quasidef = c.quasidef;
    f->regular_dim = c.regular_dim;
    if (c.with_added) {
        f->diag_added = static_cast<double *>(env_calloc(h.env(), size_t(a.n), sizeof(double)));
        ASSERT_NE(f->diag_added, nullptr);
    }
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    for (int32_t i = 0; i < a.n; i++) {
        const int32_t k = i;  // the expectations are in factor order
        if (std::isnan(c.d[size_t(i)])) {
            EXPECT_TRUE(std::isnan(f->diag[k])) << "index " << i;
            continue;
        }
        EXPECT_DOUBLE_EQ(f->diag[k], c.d[size_t(i)]) << "index " << i;
        if (c.d[size_t(i)] == 0.0) {
            EXPECT_EQ(f->diag_inv[k], 0.0);
            for (const auto &e : l_column(f, k)) EXPECT_EQ(e.second, 0.0) << "dropped column " << i;
        } else {
            EXPECT_DOUBLE_EQ(f->diag_inv[k], 1.0 / c.d[size_t(i)]);
        }
        if (c.with_added) {
            EXPECT_DOUBLE_EQ(f->diag_added[k], c.added[size_t(i)]);
        }
    }
    EXPECT_DOUBLE_EQ(f->quality, c.quality);
    EXPECT_EQ(f->perturbed_pivots, c.perturbed);
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

const double nan_value = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, NumericPivots,
    ::testing::Values(
        PivotCase{"diagonal", FACTOR_MODE_KKT, {{2, 0, 0}, {0, 3, 0}, {0, 0, 5}}, 0, 3, false, {2, 3, 5}, {}, 1.0, 0},
        PivotCase{"diagonal_explicit", FACTOR_MODE_EXPLICIT, {{2, 0}, {0, 3}}, 0, 2, false, {2, 3}, {}, 1.0, 0},
        PivotCase{"negative_kept", FACTOR_MODE_KKT, {{-2, 1}, {1, 3}}, 0, 2, false, {-2, 3.5}, {}, 1.0, 0},
        PivotCase{"quality_ratio", FACTOR_MODE_KKT, {{4, 2}, {2, 2}}, 0, 2, false, {4, 1}, {}, 0.5, 0},
        // The zero pivot is dropped and its column of L is zero.
        PivotCase{"zero_dropped", FACTOR_MODE_KKT, {{0, 1}, {1, 4}}, 0, 2, false, {0, 4}, {}, 1.0, 0},
        PivotCase{"zero_regular_replaced", FACTOR_MODE_KKT, {{0, 0}, {0, 4}}, 1, 2, false, {1e-12, 4}, {}, 1.0, 1},
        PivotCase{"tiny_negative_dense_part", FACTOR_MODE_KKT, {{4, 0}, {0, -1e-20}}, 1, 1, false, {4, -1e-12}, {}, 1.0, 1},
        PivotCase{"tiny_negative_regular_part", FACTOR_MODE_KKT, {{4, 0}, {0, -1e-20}}, 1, 2, false, {4, 1e-12}, {}, 1.0, 1},
        PivotCase{"explicit_shift_recorded", FACTOR_MODE_EXPLICIT, {{0, 1}, {1, 0}}, 0, 2, true, {1, 0}, {1, 1}, 1e100, 0},
        PivotCase{"explicit_no_record_dropped", FACTOR_MODE_EXPLICIT, {{0, 1}, {1, 0}}, 0, 2, false, {0, 0}, {}, 1e100, 0},
        PivotCase{"explicit_negative_dropped", FACTOR_MODE_EXPLICIT, {{-1, 0}, {0, 2}}, 0, 2, true, {0, 2}, {1, 0}, 1.0, 0},
        PivotCase{"explicit_nan_quality_zero", FACTOR_MODE_EXPLICIT, {{nan_value, 0}, {0, 2}}, 0, 2, false, {nan_value, 2}, {}, 0.0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The adjustments of one factorization carry over into the next one.
TEST(NumericPivots, ShiftCarriesIntoRefactorization) {
    const SymMatrix a = from_dense({{0, 1}, {1, 0}});
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, FACTOR_MODE_EXPLICIT, {}, &f), 0);
    f->diag_added = static_cast<double *>(env_calloc(h.env(), 2, sizeof(double)));
    ASSERT_NE(f->diag_added, nullptr);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    EXPECT_EQ(f->diag_orig[0], 1.0);
    EXPECT_EQ(f->diag_orig[1], 1.0);
    EXPECT_EQ(f->diag[0], 1.0);
    EXPECT_EQ(f->diag[1], 0.0);
    EXPECT_EQ(f->diag_added[0], 1.0);
    EXPECT_EQ(f->diag_added[1], 1.0);
    EXPECT_EQ(f->quality, 0.0);  // second pivot 0 against its reference 1
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

// NaN and near-singular pivots: the quality sends a single-precision run
// back to double for good, and a poor quality raises refine_mode.
TEST(NumericPivots, PoorQualityRedoesInDoubleAndRaisesRefinement) {
    struct Case {
        const char *name;
        std::vector<std::vector<double>> a;
        bool single;
        int32_t single_after;
        int32_t refine_after;
    };
    const std::vector<Case> cases = {
        {"nan_single", {{nan_value, 0}, {0, 1}}, true, 0, 1},
        // 1 + 1e-9 is 1 in floats: the pivot vanishes in single only.
        {"cancellation_single", {{1, 1}, {1, 1 + 1e-9}}, true, 0, 0},
        {"cancellation_double", {{1, 1}, {1, 1 + 1e-12}}, false, 0, 1},
        {"good_single", {{4, 1}, {1, 3}}, true, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SymMatrix a = from_dense(c.a);
        HookedEnv h;
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, FACTOR_MODE_KKT, {}, &f), 0);
        f->single_precision = c.single;
        ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
        EXPECT_EQ(f->single_precision, c.single_after);
        EXPECT_EQ(f->refine_mode, c.refine_after);
        if (std::string(c.name) == "cancellation_single") {
            // The second pivot, whichever index comes second, is about 1e-9.
            EXPECT_NEAR(std::min(f->diag[0], f->diag[1]), 1e-9, 1e-15);
        }
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(h.live(), before);
    }
}

// The refinement a barrier setup selects: Krylov refinement in careful
// mode and with cones, plain refinement with free variables or dense
// columns, none otherwise.
TEST(NumericRefineMode, FollowsTheBarrierSetup) {
    struct Case {
        const char *name;
        int32_t careful, cones, dense_cols, n_free;
        int32_t mode;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, 0},
        {"free variables", 0, 0, 0, 3, 1},
        {"dense columns", 0, 0, 2, 0, 1},
        {"cones", 0, 1, 0, 0, 2},
        {"careful", 1, 0, 0, 0, 2},
        {"careful with free variables and dense columns", 1, 0, 2, 3, 2},
        {"cones with free variables", 0, 2, 0, 3, 2},
    };
    HookedEnv h;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BarrierWork bw{};
        bw.settings.careful = c.careful;
        bw.cones = c.cones;
        bw.dense.count = c.dense_cols;
        bw.lp.n_free = c.n_free;
        EXPECT_EQ(barrier_refine_mode(h.model(), &bw), c.mode);
    }
}

// Recuts the supernodes into panels of at most width columns and redoes
// the update lists, tasks and scratch for them.
void recut_panels(Model *model, CholeskyFactor *f, int32_t width) {
    for (int32_t s = 0; s < f->dim; s += f->supernode_map[s]) {
        const int32_t end = s + f->supernode_map[s];
        for (int32_t p = s; p < end; p += width) {
            const int32_t w = std::min(width, end - p);
            for (int32_t i = 0; i < w; i++) f->panel_map[p + i] = i == 0 ? w : -i;
        }
    }
    ASSERT_EQ(cholesky_update_lists(model->env, f), 0);
    ASSERT_EQ(cholesky_task_partition(model->env, f), 0);
    ASSERT_EQ(cholesky_thread_work_create(model, nullptr, f, nullptr), 0);
}

// A pivot that cancels to exactly 0 with a nonzero entry below it: the
// dropped column of L is zero and the solution component is 0 whether the
// entry below lies in the panel's block or in its rows below.
TEST(NumericPanels, DroppedPivotGivesZeroComponentForEveryCut) {
    // In factor order; given to the factor in its caller's order.
    const std::vector<std::vector<double>> ordered = {
        {1, 1, 0.5, 0.125}, {1, 1, 1, 0.25}, {0.5, 1, 3, 1}, {0.125, 0.25, 1, 4}};
    const std::vector<double> b = {1, 2, 3, 4};
    std::vector<double> first;
    for (int32_t width : {4, 3, 2, 1}) {
        SCOPED_TRACE("panel width " + std::to_string(width));
        HookedEnv h;
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), from_dense(ordered), FACTOR_MODE_KKT, {}, &f), 0);
        ASSERT_EQ(f->supernode_map[0], 4);  // one dense supernode
        std::vector<std::vector<double>> given(4, std::vector<double>(4));
        for (int32_t r = 0; r < 4; r++)
            for (int32_t c = 0; c < 4; c++) given[size_t(r)][size_t(c)] = ordered[size_t(f->perm[r])][size_t(f->perm[c])];
        ASSERT_EQ(store_matrix(h.env(), f, from_dense(given), false), 0);
        ASSERT_NO_FATAL_FAILURE(recut_panels(h.model(), f, width));
        ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
        EXPECT_EQ(f->diag[1], 0.0);
        EXPECT_EQ(f->diag_inv[1], 0.0);
        for (const auto &e : l_column(f, 1)) EXPECT_EQ(e.second, 0.0) << "row " << e.first;
        const std::vector<double> x = factor_solve(f, b);
        EXPECT_EQ(x[size_t(f->iperm[1])], 0.0);
        if (first.empty()) first = x;
        for (size_t i = 0; i < x.size(); i++) EXPECT_NEAR(x[i], first[i], 1e-12 * (1 + std::fabs(first[i])));
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(h.live(), before);
    }
}

// On a larger matrix the cut changes rounding only.
TEST(NumericPanels, ResidualForEveryCut) {
    const SymMatrix a = dominant(260, random_edges(260, 2000, 21), 21);
    for (int32_t width : {1, 5, 24, CHOLESKY_PANEL_MAX}) {
        SCOPED_TRACE("panel width " + std::to_string(width));
        HookedEnv h;
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, FACTOR_MODE_EXPLICIT, random_perm(260, 3), &f), 0);
        ASSERT_NO_FATAL_FAILURE(recut_panels(h.model(), f, width));
        for (int32_t single : {0, 1}) {
            f->single_precision = single;
            ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
            EXPECT_LE(factor_residual(f, a), single ? 1e-5 : 1e-10);
        }
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(h.live(), before);
    }
}

// Runs the panels in task order as the serial run does, except that panel
// late is first tried after half of the others, suspending on an
// unfinished descendant and resumed whenever the one it waits for is done.
void run_with_early_panel(CholeskyFactor *f, int32_t late, int *suspensions) {
    FactorThreadWork *tw = &f->thread_work[0];
    tw->quality = 1e100;
    tw->perturbed = 0;
    tw->blocks = 0;
    for (int32_t j = 0; j < f->dim; j++) {
        f->panel_state[j] = -3;
        tw->scratch_vector[j] = -1;
    }
    std::vector<int32_t> order;
    for (int32_t t = 0; t < f->task_count; t++)
        for (int32_t p = f->task_start[t]; p < f->task_end[t]; p += f->panel_map[p])
            if (p != late) order.push_back(p);
    int32_t resume = -4;  // not yet tried
    auto try_late = [&] {
        if (resume == -4) {
            resume = -3;
        } else if (f->panel_state[late] < 0 || f->panel_state[f->panel_state[late]] != -1) {
            return;
        } else {
            resume = f->panel_state[late];
        }
        ASSERT_EQ(factor_panel(f, late, resume, &tw->quality, &tw->perturbed, &tw->blocks,
                               tw->scratch_vector, tw->scratch_block), 0);
        if (f->panel_state[late] >= 0) (*suspensions)++;
    };
    for (size_t i = 0; i < order.size(); i++) {
        if (i == order.size() / 2) try_late();
        if (resume > -4 && f->panel_state[late] >= 0) try_late();
        ASSERT_EQ(factor_panel(f, order[i], -3, &tw->quality, &tw->perturbed, &tw->blocks,
                               tw->scratch_vector, tw->scratch_block), 0);
        ASSERT_EQ(f->panel_state[order[i]], -1);
    }
    if (f->panel_state[late] >= 0) try_late();
    ASSERT_EQ(f->panel_state[late], -1);
    f->quality = tw->quality;
}

TEST(NumericPanels, SuspendedPanelEndsWithTheSameValues) {
    const SymMatrix a = dominant(220, random_edges(220, 1500, 31), 31);
    for (int32_t single : {0, 1}) {
        for (int32_t width : {3, 16}) {
            SCOPED_TRACE("single " + std::to_string(single) + " width " + std::to_string(width));
            HookedEnv h;
            const long before = h.live();
            CholeskyFactor *f = nullptr;
            ASSERT_EQ(build_factor(h.model(), a, FACTOR_MODE_EXPLICIT, random_perm(220, 7), &f), 0);
            ASSERT_NO_FATAL_FAILURE(recut_panels(h.model(), f, width));
            f->single_precision = single;
            // Both runs start from the same bytes: a single-precision run
            // leaves half of the storage untouched.
            const size_t bytes = size_t(8 * f->nnz);
            std::memset(f->col_values[0], 0xff, bytes);
            ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
            ASSERT_EQ(f->single_precision, single);
            std::vector<unsigned char> values(bytes);
            std::memcpy(values.data(), f->col_values[0], bytes);
            const std::vector<double> diag(f->diag, f->diag + f->dim);
            const double quality = f->quality;
            // The last panel depends on the most others.
            int32_t late = 0;
            for (int32_t p = 0; p < f->dim; p += f->panel_map[p]) late = p;
            std::memset(f->col_values[0], 0xff, bytes);
            int suspensions = 0;
            ASSERT_NO_FATAL_FAILURE(run_with_early_panel(f, late, &suspensions));
            EXPECT_GE(suspensions, 1);
            EXPECT_EQ(std::memcmp(values.data(), f->col_values[0], bytes), 0);
            EXPECT_EQ(std::memcmp(diag.data(), f->diag, sizeof(double) * diag.size()), 0);
            EXPECT_EQ(f->quality, quality);
            cholesky_factor_free(h.env(), f);
            EXPECT_EQ(h.live(), before);
        }
    }
}

// Bad input: clear codes, the factor left safe to free.
TEST(NumericErrors, BadInputIsRefused) {
    struct Case {
        const char *name;
        std::function<void(Env *, CholeskyFactor *)> spoil;
        int rc;
    };
    const std::vector<Case> cases = {
        {"normal equations without a barrier work", [](Env *, CholeskyFactor *f) { f->matrix_mode = FACTOR_MODE_NORMAL; },
         ERR_NULL_ARGUMENT},
        {"product form of an explicit matrix", [](Env *, CholeskyFactor *f) { f->product_form = 1; },
         ERR_INVALID_ARGUMENT},
        {"unknown mode", [](Env *, CholeskyFactor *f) { f->matrix_mode = 7; }, ERR_INVALID_ARGUMENT},
        {"no diagonal", [](Env *env, CholeskyFactor *f) { env_free_clear(env, f->mat_diag); }, ERR_NULL_ARGUMENT},
        {"no storage", [](Env *env, CholeskyFactor *f) { env_free_clear(env, f->col_values); }, ERR_NULL_ARGUMENT},
        {"no scratch", [](Env *env, CholeskyFactor *f) { cholesky_thread_work_release(env, f); }, ERR_NULL_ARGUMENT},
        {"entry outside the pattern",
         [](Env *, CholeskyFactor *f) {
             // Column 0's first entry moved to the last row, which the
             // tridiagonal pattern does not reach from column 0.
             f->mat_rowidx[f->mat_colptr[0]] = f->dim - 1;
         },
         ERR_INVALID_ARGUMENT},
    };
    std::vector<std::pair<int32_t, int32_t>> e;
    for (int32_t i = 0; i + 1 < 60; i++) e.push_back({i, i + 1});
    const SymMatrix a = dominant(60, e, 41);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookedEnv h;
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, FACTOR_MODE_EXPLICIT, {}, &f), 0);
        c.spoil(h.env(), f);
        EXPECT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), c.rc);
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(h.live(), before);
    }
    HookedEnv h;
    EXPECT_EQ(cholesky_numeric(h.model(), nullptr, nullptr, nullptr), ERR_NULL_ARGUMENT);
}

// An empty matrix factors to nothing, also without thread records.
TEST(NumericErrors, EmptyMatrix) {
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), SymMatrix(0), FACTOR_MODE_EXPLICIT, {}, &f), 0);
    EXPECT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    EXPECT_EQ(f->quality, 1e100);
    cholesky_thread_work_release(h.env(), f);
    EXPECT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

// A limit seen after a task stops the run: the model's status carries it
// and the routine returns 0.
TEST(NumericErrors, LimitStopsTheRun) {
    const SymMatrix a = laplacian3d(5);
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, FACTOR_MODE_EXPLICIT, {}, &f), 0);
    f->factor_cost = 10.0;
    h.env()->pv.WorkLimit = 0.0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(cholesky_numeric(h.model(), nullptr, f, &counter), 0);
    EXPECT_EQ(h.model()->status, KSM_WORK_LIMIT);
    EXPECT_GT(counter.work, 0.0);
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

// Every allocation of building and factoring failing in turn: 10001 or a
// correct factor, nothing leaked.
TEST(NumericAllocation, FailureSweep) {
    const SymMatrix a = dominant(80, random_edges(80, 300, 51), 51);
    for (int32_t mode : {FACTOR_MODE_EXPLICIT, FACTOR_MODE_KKT}) {
        for (long budget = 0;; budget++) {
            HookedEnv h;
            const long before = h.live();
            h.fail_after(budget);
            CholeskyFactor *f = nullptr;
            int rc = build_factor(h.model(), a, mode, random_perm(80, 2), &f);
            if (rc == 0) rc = cholesky_numeric(h.model(), nullptr, f, nullptr);
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
            if (rc == 0) {
                EXPECT_LE(factor_residual(f, a), 1e-10);
            }
            h.never_fail();
            cholesky_factor_free(h.env(), f);
            EXPECT_EQ(h.live(), before) << "budget " << budget;
            if (rc == 0) break;
        }
    }
}

}  // namespace
