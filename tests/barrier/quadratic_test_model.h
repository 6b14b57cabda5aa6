// Quadratic forms for the tests of the factor service and the PSD checks:
// triplet lists, the dense symmetric matrix M of a list (x^T M x = the sum
// of v x_r x_c over the triplets, repeated triplets added), a dense
// Cholesky test of positive semidefiniteness independent of the library's
// factorization, the matrix a service factor holds, random Gram matrices G G^T of a chosen rank, and models
// with a quadratic objective built through the public interface.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_service.h"
#include "barrier/cholesky_factor.h"
#include "kestrum_c.h"
#include "model/model.h"

namespace quadratic_test {

struct Triplets {
    std::vector<int32_t> rows, cols;
    std::vector<double> vals;
    void add(int32_t r, int32_t c, double v) {
        rows.push_back(r);
        cols.push_back(c);
        vals.push_back(v);
    }
    int64_t count() const { return int64_t(vals.size()); }
};

// The dense n x n matrix M of the triplets, row-major.
inline std::vector<double> dense_form(int32_t n, const int32_t *rows, const int32_t *cols,
                                      const double *vals, int64_t count) {
    std::vector<double> m(size_t(n) * size_t(n), 0.0);
    for (int64_t k = 0; k < count; k++) {
        const size_t r = size_t(rows[k]), c = size_t(cols[k]);
        if (r == c) {
            m[r * size_t(n) + r] += vals[k];
        } else {
            m[r * size_t(n) + c] += 0.5 * vals[k];
            m[c * size_t(n) + r] += 0.5 * vals[k];
        }
    }
    return m;
}
inline std::vector<double> dense_form(int32_t n, const Triplets &t) {
    return dense_form(n, t.rows.data(), t.cols.data(), t.vals.data(), t.count());
}

// The model data's objective Hessian in stored form (the terms hold twice
// the coefficients, so M is the Hessian of the minimized objective).
inline std::vector<double> model_hessian(const Model *model) {
    const ModelData *d = model->data;
    return dense_form(d->num_vars, d->quad.q_row, d->quad.q_col, d->quad.q_val, d->num_qnzs);
}

// Whether M + shift I has a Cholesky factor (dense, no pivoting): for a
// small shift > 0, whether M is PSD up to that shift.
inline bool dense_psd(std::vector<double> m, int32_t n, double shift) {
    for (int32_t i = 0; i < n; i++) m[size_t(i) * size_t(n) + size_t(i)] += shift;
    for (int32_t j = 0; j < n; j++) {
        double d = m[size_t(j) * size_t(n) + size_t(j)];
        for (int32_t k = 0; k < j; k++) d -= m[size_t(j) * size_t(n) + size_t(k)] * m[size_t(j) * size_t(n) + size_t(k)];
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        m[size_t(j) * size_t(n) + size_t(j)] = d;
        for (int32_t i = j + 1; i < n; i++) {
            double s = m[size_t(i) * size_t(n) + size_t(j)];
            for (int32_t k = 0; k < j; k++) s -= m[size_t(i) * size_t(n) + size_t(k)] * m[size_t(j) * size_t(n) + size_t(k)];
            m[size_t(i) * size_t(n) + size_t(j)] = s / d;
        }
    }
    return true;
}

// M = G G^T for a random n x rank G with `per_col` entries per column, as
// triplets of the upper triangle (diagonal M_ii, off-diagonal 2 M_ij), and
// its rank is `rank` for rank <= n with probability one; every variable
// occurs.
inline Triplets gram_triplets(int32_t n, int32_t rank, int32_t per_col, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int32_t> row(0, n - 1);
    std::vector<double> g(size_t(n) * size_t(rank), 0.0);
    // Every row gets an entry, so that every variable occurs.
    for (int32_t i = 0; i < n; i++) g[size_t(i) * size_t(rank) + size_t(i % rank)] = 1.0 + std::fabs(u(rng));
    for (int32_t c = 0; c < rank; c++)
        for (int32_t k = 1; k < per_col; k++) g[size_t(row(rng)) * size_t(rank) + size_t(c)] = u(rng);
    Triplets t;
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = i; j < n; j++) {
            double s = 0.0;
            for (int32_t c = 0; c < rank; c++) s += g[size_t(i) * size_t(rank) + size_t(c)] * g[size_t(j) * size_t(rank) + size_t(c)];
            if (s != 0.0) t.add(i, j, i == j ? s : 2.0 * s);
        }
    return t;
}

// M = G^T G times scale for a random sparse G of m rows over n columns
// (each entry present with the given density, Gaussian values), as
// triplets of the upper triangle like gram_triplets.  With m < n, or with
// columns that share their rows, M is singular: its factorization leaves
// pivots and couplings at rounding level behind.  Only the columns that
// G uses occur.
inline Triplets sparse_gram_triplets(int32_t m, int32_t n, double density, double scale, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> value(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> g(size_t(m) * size_t(n), 0.0);
    for (double &v : g)
        if (u(rng) < density) v = value(rng);
    Triplets t;
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = i; j < n; j++) {
            double s = 0.0;
            for (int32_t r = 0; r < m; r++) s += g[size_t(r) * size_t(n) + size_t(i)] * g[size_t(r) * size_t(n) + size_t(j)];
            if (s != 0.0) t.add(i, j, (i == j ? s : 2.0 * s) * scale);
        }
    return t;
}

// The upper-triangle triplets (diagonal M_ii, off-diagonal 2 M_ij) of the
// dense symmetric n x n matrix m, row-major; zeros left out.
inline Triplets upper_triplets(const std::vector<double> &m, int32_t n) {
    Triplets t;
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = i; j < n; j++) {
            const double v = m[size_t(i) * size_t(n) + size_t(j)];
            if (v != 0.0) t.add(i, j, i == j ? v : 2.0 * v);
        }
    return t;
}

// A factor model B B^T + D times scale: n assets, k dense Gaussian factor
// loadings, the specific variance D in [0, 1) on every other asset and 0 on
// the rest, so that the rank is about k + n / 2.
inline std::vector<double> factor_model_matrix(int32_t n, int32_t k, double scale, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> value(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> b(size_t(n) * size_t(k));
    for (double &v : b) v = value(rng);
    std::vector<double> m(size_t(n) * size_t(n), 0.0);
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) {
            double s = 0.0;
            for (int32_t f = 0; f < k; f++) s += b[size_t(i) * size_t(k) + size_t(f)] * b[size_t(j) * size_t(k) + size_t(f)];
            m[size_t(i) * size_t(n) + size_t(j)] = scale * s;
        }
    for (int32_t i = 1; i < n; i += 2) m[size_t(i) * size_t(n) + size_t(i)] += scale * u(rng);
    return m;
}

// The sample covariance of t Gaussian return scenarios of n assets, times
// scale: of rank t - 1 when t <= n.
inline std::vector<double> sample_covariance_matrix(int32_t n, int32_t t, double scale, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> value(0.0, 1.0);
    std::vector<double> r(size_t(t) * size_t(n)), mean(size_t(n), 0.0);
    for (int32_t s = 0; s < t; s++)
        for (int32_t j = 0; j < n; j++) mean[size_t(j)] += (r[size_t(s) * size_t(n) + size_t(j)] = value(rng)) / t;
    for (int32_t s = 0; s < t; s++)
        for (int32_t j = 0; j < n; j++) r[size_t(s) * size_t(n) + size_t(j)] -= mean[size_t(j)];
    std::vector<double> m(size_t(n) * size_t(n), 0.0);
    for (int32_t s = 0; s < t; s++)
        for (int32_t i = 0; i < n; i++) {
            const double ri = r[size_t(s) * size_t(n) + size_t(i)] * scale / t;
            for (int32_t j = 0; j < n; j++) m[size_t(i) * size_t(n) + size_t(j)] += ri * r[size_t(s) * size_t(n) + size_t(j)];
        }
    return m;
}

// G^T G times scale for a random sparse G of m rows over n columns (each
// entry present with the given density, Gaussian values), dense; with
// `tied` > 0 the last columns of G are combinations of the first ones:
// column n-1-c = column 2c + column 2c+1 for c < tied, so that the vectors
// e_2c + e_2c+1 - e_n-1-c, pairwise orthogonal, are in its null space
// (row c has entries in columns 2c and 2c+1, so that no such column is
// empty).
inline std::vector<double> sparse_gram_matrix(int32_t m, int32_t n, double density, double scale,
                                              uint32_t seed, int32_t tied = 0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> value(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> g(size_t(m) * size_t(n), 0.0);
    for (double &v : g)
        if (u(rng) < density) v = value(rng);
    for (int32_t c = 0; c < tied; c++) {
        g[size_t(c) * size_t(n) + size_t(2 * c)] = 1.0;
        g[size_t(c) * size_t(n) + size_t(2 * c + 1)] = -0.5;
    }
    for (int32_t c = 0; c < tied; c++)
        for (int32_t r = 0; r < m; r++) {
            double *row = g.data() + size_t(r) * size_t(n);
            row[n - 1 - c] = row[2 * c] + row[2 * c + 1];
        }
    std::vector<double> h(size_t(n) * size_t(n), 0.0);
    for (int32_t r = 0; r < m; r++) {
        const double *row = g.data() + size_t(r) * size_t(n);
        for (int32_t i = 0; i < n; i++)
            if (row[i] != 0.0)
                for (int32_t j = 0; j < n; j++) h[size_t(i) * size_t(n) + size_t(j)] += scale * row[i] * row[j];
    }
    return h;
}

// The matrix the factor holds, mapped back to model variables: mat_diag and
// the strict lower triangle in factor order through service_order.  Fails
// the test when an entry is not below the diagonal.
inline std::vector<double> held_matrix(int32_t n, const FactorServiceWork *w, const CholeskyFactor *f) {
    std::vector<double> m(size_t(n) * size_t(n), 0.0);
    for (int32_t p = 0; p < f->dim; p++) {
        const size_t vp = size_t(w->order[p]);
        m[vp * size_t(n) + vp] += f->mat_diag[p];
        for (int64_t e = f->mat_colptr[p]; e < f->mat_colptr[p + 1]; e++) {
            EXPECT_GT(f->mat_rowidx[e], p);
            const size_t vr = size_t(w->order[f->mat_rowidx[e]]);
            m[vr * size_t(n) + vp] += f->mat_values[e];
            m[vp * size_t(n) + vr] += f->mat_values[e];
        }
    }
    return m;
}

// K = M + diag(diag_added), the matrix the factor's last factorization
// factored, in model variables.
inline std::vector<double> factored_matrix(int32_t n, const FactorServiceWork *w, const CholeskyFactor *f) {
    std::vector<double> k = held_matrix(n, w, f);
    for (int32_t p = 0; p < f->dim; p++) {
        const size_t v = size_t(w->order[p]);
        k[v * size_t(n) + v] += f->diag_added[p];
    }
    return k;
}

// A model of n variables (types from vtypes, 'C' when shorter; bounds
// [0, 1]; linear objective obj, zero when shorter) with the quadratic
// objective terms q in the user's coefficients, updated.
inline KSMmodel *quadratic_model(KSMenv *env, int32_t n, const std::string &vtypes,
                                 const Triplets &q, const std::vector<double> &obj = {},
                                 int sense = 1) {
    std::vector<double> c(size_t(n), 0.0), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    std::vector<char> types(size_t(n), 'C');
    for (size_t j = 0; j < obj.size() && j < c.size(); j++) c[j] = obj[j];
    for (size_t j = 0; j < vtypes.size() && j < types.size(); j++) types[j] = vtypes[j];
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "q", n, c.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
    if (model == nullptr) return nullptr;
    EXPECT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
    if (q.count() > 0) {
        std::vector<int> r(q.rows.begin(), q.rows.end()), cc(q.cols.begin(), q.cols.end());
        EXPECT_EQ(KSMaddqpterms(model, int(q.count()), r.data(), cc.data(), q.vals.data()), 0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

}  // namespace quadratic_test
