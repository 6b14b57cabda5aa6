// The barrier's augmented system for the tests of the solves and their
// refinement, written out from a laid-out and factored problem
// (normal_test_solved.h):
//     K = [ -Theta^-1   [A I_s]' ]
//         [ [A I_s]     0        ]
// with Theta^-1 = theta_inv on the non-cone entries and, on the leading
// cone columns, the cone blocks diag(cone_theta_inv) + 2 eta_c^2 w w'.
// K formed densely, its product, a dense solve by LAPACK, and the scratch
// vectors of the barrier work that the refinement borrows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "barrier/barrier_work.h"
#include "normal_test_solved.h"

extern "C" void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
extern "C" void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda,
                        const int *ipiv, double *b, const int *ldb, int *info);

namespace normal_test {

// The refinement's scratch of the barrier work: dir[7] and dir[9] (n + m
// each), dir[14] and dir[15] (2 (n + m) each), cone_work (cone_vars).
struct RefineScratch {
    std::vector<double> d7, d9, d14, d15, cone_work;
};

inline void attach_refine_scratch(BarrierWork *bw, RefineScratch *s, double fill = 0.0) {
    const size_t nm = size_t(bw->cols + bw->rows);
    s->d7.assign(nm, fill);
    s->d9.assign(nm, fill);
    s->d14.assign(2 * nm, fill);
    s->d15.assign(2 * nm, fill);
    s->cone_work.assign(size_t(std::max(bw->cone_vars, 1)), fill);
    bw->dir[7] = s->d7.data();
    bw->dir[9] = s->d9.data();
    bw->dir[14] = s->d14.data();
    bw->dir[15] = s->d15.data();
    bw->cone_work = bw->cone_vars > 0 ? s->cone_work.data() : nullptr;
}

// K over n + 2m unknowns (x part then y part), row major, from the
// laid-out arrays; no cone columns.
inline std::vector<double> augmented_matrix(const Built &b) {
    const BarrierWork &bw = b.bw;
    const int32_t n = bw.cols, m = bw.rows, nm = n + m, len = nm + m;
    std::vector<double> k(size_t(len) * size_t(len), 0.0);
    auto at = [&](int32_t r, int32_t c) -> double & { return k[size_t(r) * size_t(len) + size_t(c)]; };
    for (int32_t j = 0; j < nm; j++) at(j, j) = -bw.theta_inv[j];
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = b.col_beg[size_t(j)]; p < b.col_beg[size_t(j) + 1]; p++) {
            const int32_t i = b.row_ind[size_t(p)];
            at(j, nm + i) += b.coef[size_t(p)];
            at(nm + i, j) += b.coef[size_t(p)];
        }
    for (int32_t i = 0; i < m; i++)
        if (b.sense[size_t(i)] != '=') {
            at(n + i, nm + i) = 1.0;
            at(nm + i, n + i) = 1.0;
        }
    return k;
}

// K v in extended precision, rounded.
inline std::vector<double> augmented_product(const std::vector<double> &k, const std::vector<double> &v) {
    const size_t len = v.size();
    std::vector<double> out(len);
    for (size_t r = 0; r < len; r++) {
        long double s = 0.0L;
        for (size_t c = 0; c < len; c++) s += (long double)k[r * len + c] * v[c];
        out[r] = double(s);
    }
    return out;
}

// The solution of K v = rhs by LAPACK's LU with partial pivoting, with one
// step of refinement whose residual is formed in extended precision.  K is
// symmetric, so its row-major array is also its column-major one.
inline std::vector<double> augmented_solve(const std::vector<double> &k, const std::vector<double> &rhs) {
    const int len = int(rhs.size()), one = 1;
    std::vector<double> lu = k;
    std::vector<int> piv(static_cast<size_t>(len));
    int info = 0;
    dgetrf_(&len, &len, lu.data(), &len, piv.data(), &info);
    EXPECT_EQ(info, 0);
    std::vector<double> v = rhs;
    dgetrs_("N", &len, &one, lu.data(), &len, piv.data(), v.data(), &len, &info);
    std::vector<double> res = augmented_product(k, v);
    for (int i = 0; i < len; i++) res[size_t(i)] = rhs[size_t(i)] - res[size_t(i)];
    dgetrs_("N", &len, &one, lu.data(), &len, piv.data(), res.data(), &len, &info);
    for (int i = 0; i < len; i++) v[size_t(i)] += res[size_t(i)];
    return v;
}

// The Euclidean norms of rhs - K v over the x part (n + m) and the y part
// (m), in extended precision.
inline void residual_norms(const std::vector<double> &k, const std::vector<double> &v,
                           const std::vector<double> &rhs, int32_t nm, double *row, double *col) {
    const size_t len = v.size();
    long double sx = 0.0L, sy = 0.0L;
    for (size_t r = 0; r < len; r++) {
        long double s = rhs[r];
        for (size_t c = 0; c < len; c++) s -= (long double)k[r * len + c] * v[c];
        (r < size_t(nm) ? sx : sy) += s * s;
    }
    *row = double(std::sqrt(sy));
    *col = double(std::sqrt(sx));
}

inline std::vector<double> random_vector(size_t len, uint32_t seed, double lo = -1.0, double hi = 1.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> v(len);
    for (double &x : v) x = u(rng);
    return v;
}

}  // namespace normal_test
