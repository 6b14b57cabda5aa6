// The barrier's augmented system for the tests of the solves and their
// refinement, written out from a laid-out and factored problem
// (normal_test_solved.h):
//     K = [ -Theta^-1   [A I_s]' ]
//         [ [A I_s]     0        ]
// with Theta^-1 = theta_inv on the non-cone entries and, on the leading
// cone columns, the cone blocks diag(cone_theta_inv) + 2 eta_c^2 w w'.
// K formed densely, its product, a dense LU solve, and the scratch
// vectors of the barrier work that the refinement borrows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "barrier/barrier_work.h"
#include "normal_test_solved.h"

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
    bw->cone.work = bw->cone_vars > 0 ? s->cone_work.data() : nullptr;
}

// Second-order-cone blocks on the leading columns of a problem, in the
// form the barrier keeps them: per cone c an eta_c and a scaling vector w
// with w_0^2 - sum w_i^2 = 1, and the diagonal cone_theta_inv = eta_c^2 J
// (J = diag(-1, 1, ..., 1)), so that the block B_c = diag(cone_theta_inv) +
// 2 eta_c^2 w w' of the augmented system is positive definite.  The solve
// reads B_c^-1 = diag(theta) + cone_val[c] v v' with theta = 1 /
// cone_theta_inv and v = theta w (Sherman-Morrison).
struct ConeBlocks {
    std::vector<int32_t> head;  // first column of each cone, then cone_vars
    std::vector<long double> theta_inv, theta, w, scale;
};

// Makes the first columns of pr cones of the given sizes (sizes of at
// least 2) with the blocks above; cones receives what the solve reads
// (attach), pr the cone columns of the normal matrix.
inline void add_scaled_cones(Problem *pr, const std::vector<int32_t> &sizes, uint32_t seed, Cones *cones,
                             ConeBlocks *cb) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), eta(0.5, 2.0);
    int32_t first = 0;
    *cones = Cones{};
    *cb = ConeBlocks{};
    for (size_t c = 0; c < sizes.size(); c++) {
        const int32_t len = sizes[c];
        const long double e = eta(rng), e2 = e * e;
        std::vector<long double> w(static_cast<size_t>(len));
        long double tail = 0.0L;
        for (int32_t i = 1; i < len; i++) {
            w[size_t(i)] = u(rng);
            tail += w[size_t(i)] * w[size_t(i)];
        }
        w[0] = std::sqrt(1.0L + tail);
        Problem::Cone cone;
        std::vector<double> col_entry(static_cast<size_t>(pr->m), 0.0);
        long double wdw = 0.0L;  // w' D^-1 w
        for (int32_t i = 0; i < len; i++) {
            const int32_t j = first + i;
            const long double d = i == 0 ? -e2 : e2;
            cb->theta_inv.push_back(d);
            cb->theta.push_back(1.0L / d);
            cb->w.push_back(w[size_t(i)]);
            wdw += w[size_t(i)] * w[size_t(i)] / d;
            const double v = double(w[size_t(i)] / d);
            cones->cone_of.push_back(int32_t(c));
            cones->vec.push_back(v);
            pr->theta[size_t(j)] = double(1.0L / d);
            for (const auto &x : pr->cols[size_t(j)]) col_entry[size_t(x.first)] += x.second * v;
        }
        for (int32_t i = 0; i < pr->m; i++)
            if (col_entry[size_t(i)] != 0.0) cone.entries.push_back({i, col_entry[size_t(i)]});
        cone.theta = double(-2.0L * e2 / (1.0L + 2.0L * e2 * wdw));
        cone.head = first;
        cone.dense = false;
        pr->cones.push_back(cone);
        cb->head.push_back(first);
        cb->scale.push_back(e);
        first += len;
    }
    cb->head.push_back(first);
}

// Points the barrier work at the blocks (after attach).
inline void attach_cone_blocks(BarrierWork *bw, ConeBlocks *cb) {
    bw->cone.head = cb->head.data();
    bw->cone.theta_inv = cb->theta_inv.data();
    bw->cone.theta = cb->theta.data();
    bw->cone.w = cb->w.data();
    bw->cone.scale = cb->scale.data();
}

// K over n + 2m unknowns (x part then y part), row major, from the
// laid-out arrays and, when given, the cone blocks on the leading columns.
inline std::vector<double> augmented_matrix(const Built &b, const ConeBlocks *cb = nullptr) {
    const BarrierWork &bw = b.bw;
    const int32_t n = bw.cols, m = bw.rows, nm = n + m, len = nm + m;
    std::vector<double> k(size_t(len) * size_t(len), 0.0);
    auto at = [&](int32_t r, int32_t c) -> double & { return k[size_t(r) * size_t(len) + size_t(c)]; };
    for (int32_t j = 0; j < nm; j++) at(j, j) = -bw.scaling.theta_inv[j];
    if (cb != nullptr) {
        for (size_t c = 0; c + 1 < cb->head.size(); c++) {
            const long double e2 = cb->scale[c] * cb->scale[c];
            for (int32_t i = cb->head[c]; i < cb->head[c + 1]; i++)
                for (int32_t j = cb->head[c]; j < cb->head[c + 1]; j++)
                    at(i, j) = -double((i == j ? cb->theta_inv[size_t(i)] : 0.0L) +
                                       2.0L * e2 * cb->w[size_t(i)] * cb->w[size_t(j)]);
        }
    }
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

// LU factors of K with partial pivoting, in place (row major), and the
// solve with them: plain loops, so that the answer does not depend on a
// library's threads.
struct DenseLu {
    size_t len = 0;
    std::vector<double> lu;
    std::vector<size_t> piv;
};

inline DenseLu dense_lu(const std::vector<double> &k, size_t len) {
    DenseLu f{len, k, std::vector<size_t>(len)};
    auto at = [&](size_t r, size_t c) -> double & { return f.lu[r * len + c]; };
    for (size_t c = 0; c < len; c++) {
        size_t p = c;
        for (size_t r = c + 1; r < len; r++)
            if (std::fabs(at(r, c)) > std::fabs(at(p, c))) p = r;
        f.piv[c] = p;
        if (p != c)
            for (size_t j = 0; j < len; j++) std::swap(at(c, j), at(p, j));
        EXPECT_NE(at(c, c), 0.0);
        for (size_t r = c + 1; r < len; r++) {
            const double g = at(r, c) / at(c, c);
            at(r, c) = g;
            if (g == 0.0) continue;
            for (size_t j = c + 1; j < len; j++) at(r, j) -= g * at(c, j);
        }
    }
    return f;
}

inline void dense_lu_solve(const DenseLu &f, std::vector<double> *v) {
    const size_t len = f.len;
    std::vector<double> &x = *v;
    for (size_t c = 0; c < len; c++) std::swap(x[c], x[f.piv[c]]);
    for (size_t r = 0; r < len; r++)
        for (size_t c = 0; c < r; c++) x[r] -= f.lu[r * len + c] * x[c];
    for (size_t r = len; r-- > 0;) {
        for (size_t c = r + 1; c < len; c++) x[r] -= f.lu[r * len + c] * x[c];
        x[r] /= f.lu[r * len + r];
    }
}

// The solution of K v = rhs, with one step of refinement whose residual is
// formed in extended precision.
inline std::vector<double> augmented_solve(const std::vector<double> &k, const std::vector<double> &rhs) {
    const DenseLu f = dense_lu(k, rhs.size());
    std::vector<double> v = rhs;
    dense_lu_solve(f, &v);
    std::vector<double> res = augmented_product(k, v);
    for (size_t i = 0; i < res.size(); i++) res[i] = rhs[i] - res[i];
    dense_lu_solve(f, &res);
    for (size_t i = 0; i < v.size(); i++) v[i] += res[i];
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
