// Symmetric test matrices by columns and the explicit-matrix factors built
// from them: a KKT-mode factor (the matrix in the caller's order) analysed
// for a thread count, with or without pivoting, panels recut to a width,
// per-thread scratch for another thread count; random SPD and KKT
// matrices; dense products and the signs of the eigenvalues (LAPACK).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_symbolic.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

extern "C" void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda,
                       double *w, double *work, const int *lwork, int *info);

namespace factor_test {

// A symmetric matrix by columns: the diagonal and the off-diagonal entries
// of both triangles.
struct SymMatrix {
    int32_t n = 0;
    std::vector<double> diag;
    std::vector<std::map<int32_t, double>> cols;
    explicit SymMatrix(int32_t size) : n(size), diag(size_t(size), 0.0), cols(size_t(size)) {}
    void add(int32_t r, int32_t c, double v) {
        if (r == c) {
            diag[size_t(r)] += v;
            return;
        }
        cols[size_t(c)][r] += v;
        cols[size_t(r)][c] += v;
    }
};

template <typename T>
inline T *env_array(Env *env, int64_t count) {
    return static_cast<T *>(env_malloc(env, sizeof(T) * size_t(count > 0 ? count : 1)));
}

// A KKT-mode factor (the matrix in the caller's order) of a in the order
// perm (identity when empty), analysed for the given thread count, with
// its scratch and storage, not yet factored; with pivoting a factor that
// factors its panels with 1x1 and 2x2 pivots.
inline int build_factor(Model *model, const SymMatrix &a, const std::vector<int32_t> &perm,
                        int32_t threads, CholeskyFactor **out, int pivoting = 0) {
    Env *env = model->env;
    *out = nullptr;
    CholeskyFactor *f = nullptr;
    KSM_TRY(cholesky_factor_create(env, pivoting, a.n, &f));
    *out = f;
    f->threads = threads;
    f->matrix_mode = FACTOR_MODE_KKT;
    f->regular_dim = a.n;
    f->perm = env_array<int32_t>(env, a.n);
    f->iperm = env_array<int32_t>(env, a.n);
    if (f->perm == nullptr || f->iperm == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < a.n; i++) f->perm[i] = perm.empty() ? i : perm[size_t(i)];
    for (int32_t i = 0; i < a.n; i++) f->iperm[f->perm[i]] = i;
    int64_t nz = 0;
    for (const auto &c : a.cols) nz += int64_t(c.size());
    f->mat_colptr = env_array<int64_t>(env, a.n + 1);
    f->mat_rowidx = env_array<int32_t>(env, nz);
    f->mat_values = env_array<double>(env, nz);
    f->mat_diag = env_array<double>(env, a.n);
    if (!f->mat_colptr || !f->mat_rowidx || !f->mat_values || !f->mat_diag) return ERR_OUT_OF_MEMORY;
    int64_t at = 0;
    for (int32_t c = 0; c < a.n; c++) {
        f->mat_colptr[c] = at;
        f->mat_diag[c] = a.diag[size_t(c)];
        for (const auto &e : a.cols[size_t(c)]) {
            f->mat_rowidx[at] = e.first;
            f->mat_values[at++] = e.second;
        }
    }
    f->mat_colptr[a.n] = at;
    KSM_TRY(cholesky_symbolic(model, nullptr, f, nullptr));
    KSM_TRY(cholesky_thread_work_create(model, nullptr, f, nullptr));
    return cholesky_values_alloc(env, f);
}

// Recuts the supernodes into panels of at most width columns and redoes
// the update lists and tasks for them.
inline void recut_panels(Env *env, CholeskyFactor *f, int32_t width) {
    for (int32_t s = 0; s < f->dim; s += f->supernode_map[s]) {
        const int32_t end = s + f->supernode_map[s];
        for (int32_t p = s; p < end; p += width) {
            const int32_t w = std::min(width, end - p);
            for (int32_t i = 0; i < w; i++) f->panel_map[p + i] = i == 0 ? w : -i;
        }
    }
    ASSERT_EQ(cholesky_update_lists(env, f), 0);
    ASSERT_EQ(cholesky_task_partition(env, f), 0);
}

// Gives the factor threads records of per-thread scratch in place of the
// ones it has (the analysis may keep a small factor on one thread).
inline void set_threads(Model *model, CholeskyFactor *f, int32_t threads) {
    cholesky_thread_work_release(model->env, f);
    env_free_clear(model->env, f->thread_work);
    f->threads = threads;
    ASSERT_EQ(cholesky_thread_work_create(model, nullptr, f, nullptr), 0);
}

// Random values on a pattern, the diagonal dominating its column: SPD.
inline SymMatrix dominant(int32_t n, const std::vector<std::pair<int32_t, int32_t>> &edges, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    SymMatrix a(n);
    for (const auto &e : edges) a.add(e.first, e.second, u(rng));
    for (int32_t j = 0; j < n; j++) {
        double s = 0.0;
        for (const auto &x : a.cols[size_t(j)]) s += std::fabs(x.second);
        a.diag[size_t(j)] = s + 0.5 + std::fabs(u(rng));
    }
    return a;
}

inline std::vector<std::pair<int32_t, int32_t>> random_edges(int32_t n, int32_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> v(0, n - 1);
    std::vector<std::pair<int32_t, int32_t>> e;
    for (int32_t i = 0; i < count; i++) {
        const int32_t a = v(rng), b = v(rng);
        if (a != b) e.push_back({a, b});
    }
    return e;
}

inline std::vector<int32_t> random_perm(int32_t n, uint32_t seed) {
    std::vector<int32_t> p(static_cast<size_t>(n));
    std::iota(p.begin(), p.end(), 0);
    std::mt19937 rng(seed);
    std::shuffle(p.begin(), p.end(), rng);
    return p;
}


// The KKT matrix [[H, A^T], [A, -delta I]] with nh columns and m rows: H
// sparse symmetric with diagonal entries of both signs, a share of them
// exactly 0 (which only 2x2 pivots can take), about h_per_col entries per
// column, and A with a_per_row draws of a column per row.  Indefinite, and in general nonsingular.
inline SymMatrix random_kkt(int32_t nh, int32_t m, double delta, double zero_share, uint32_t seed,
                            int32_t h_per_col = 2, int32_t a_per_row = 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::uniform_int_distribution<int32_t> col(0, nh - 1);
    SymMatrix a(nh + m);
    for (int32_t j = 0; j < nh; j++) {
        a.diag[size_t(j)] = share(rng) < zero_share ? 0.0 : 2.0 * u(rng);
        for (int32_t k = 0; k < h_per_col; k++) {
            const int32_t r = col(rng);
            if (r != j) a.add(r, j, u(rng));
        }
    }
    for (int32_t i = 0; i < m; i++) {
        a.diag[size_t(nh + i)] = -delta;
        for (int32_t k = 0; k < a_per_row; k++) a.add(nh + i, col(rng), 0.5 + share(rng));
    }
    return a;
}

// The matrix dense, column-major.
inline std::vector<double> dense(const SymMatrix &a) {
    const size_t n = size_t(a.n);
    std::vector<double> d(n * n, 0.0);
    for (size_t c = 0; c < n; c++) {
        d[c * n + c] = a.diag[c];
        for (const auto &e : a.cols[c]) d[c * n + size_t(e.first)] = e.second;
    }
    return d;
}

struct Inertia {
    int32_t pos = 0, neg = 0, zero = 0;
};

// The signs of the eigenvalues; |lambda| <= 1e-12 max |lambda| counts as 0.
inline Inertia eigen_inertia(const SymMatrix &a) {
    std::vector<double> d = dense(a);
    const int n = a.n;
    std::vector<double> w(static_cast<size_t>(n));
    int lwork = -1, info = 0;
    double query = 0.0;
    dsyev_("N", "L", &n, d.data(), &n, w.data(), &query, &lwork, &info);
    lwork = int(query);
    std::vector<double> work(static_cast<size_t>(lwork));
    dsyev_("N", "L", &n, d.data(), &n, w.data(), work.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    double big = 0.0;
    for (double v : w) big = std::max(big, std::fabs(v));
    Inertia in;
    for (double v : w) {
        if (std::fabs(v) <= 1e-12 * big)
            in.zero++;
        else if (v > 0)
            in.pos++;
        else
            in.neg++;
    }
    return in;
}

// The product A x.
inline std::vector<double> multiply(const SymMatrix &a, const std::vector<double> &x) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t c = 0; c < x.size(); c++) {
        y[c] += a.diag[c] * x[c];
        for (const auto &e : a.cols[c]) y[size_t(e.first)] += e.second * x[c];
    }
    return y;
}

}  // namespace factor_test
