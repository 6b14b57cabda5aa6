// A barrier work record with only its cone fields set, on arrays the test
// owns, for the tests of the cone kernels; and the cone algebra written out
// plainly (determinant, cone product, the scaling as a dense matrix) to
// check the kernels against.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "barrier/barrier_work.h"
#include "model/model.h"

namespace cone_test {

using LVec = std::vector<long double>;
using DVec = std::vector<double>;

// Cones of the given member counts in columns 0 .. k - 1, then `extra`
// columns outside the cones and `rows` rows.  Every cone starts with the
// identity scaling (eta 1, w = e).  Every vector has one entry more than it
// needs, a sentinel that the kernels must not touch.
struct ConeWork {
    BarrierWork bw{};
    std::vector<int32_t> head, cone_of;
    LVec scale, w, theta, theta_inv, lambda, e[5];
    DVec x, z, new_x, new_z, dir_x[2], dir_z[2], cone_val, row_scratch;

    static constexpr double SENTINEL = -7.25;

    explicit ConeWork(const std::vector<int32_t> &lengths, int32_t extra = 0, int32_t rows = 0) {
        const int32_t q = int32_t(lengths.size());
        head.assign(size_t(q) + 1, 0);
        for (int32_t c = 0; c < q; c++) head[size_t(c) + 1] = head[size_t(c)] + lengths[size_t(c)];
        const int32_t k = head[size_t(q)], n = k + extra;
        cone_of.assign(size_t(n) + 1, -1);
        for (int32_t c = 0; c < q; c++)
            for (int32_t j = head[size_t(c)]; j < head[size_t(c) + 1]; j++) cone_of[size_t(j)] = c;
        scale.assign(size_t(q) + 1, 1.0L);
        w.assign(size_t(k) + 1, 0.0L);
        for (int32_t c = 0; c < q; c++)
            if (lengths[size_t(c)] > 0) w[size_t(head[size_t(c)])] = 1.0L;
        w[size_t(k)] = SENTINEL;
        for (LVec *v : {&theta, &theta_inv, &lambda, &e[0], &e[1], &e[2], &e[3], &e[4]})
            v->assign(size_t(k) + 1, SENTINEL);
        for (DVec *v : {&x, &z}) v->assign(size_t(n) + 1, SENTINEL);
        for (DVec *v : {&new_x, &new_z, &dir_x[0], &dir_x[1], &dir_z[0], &dir_z[1]})
            v->assign(size_t(k) + 1, SENTINEL);
        cone_val.assign(size_t(q) + 1, SENTINEL);
        row_scratch.assign(size_t(rows) + 1, SENTINEL);

        bw.rows = rows;
        bw.cols = n;
        bw.cones = q;
        bw.cone_vars = k;
        bw.cone.head = head.data();
        bw.cone.of = cone_of.data();
        bw.cone.scale = scale.data();
        bw.cone.w = w.data();
        bw.cone.theta = theta.data();
        bw.cone.theta_inv = theta_inv.data();
        bw.cone.lambda = lambda.data();
        bw.cone.e1 = e[0].data();
        bw.cone.e2 = e[1].data();
        bw.cone.e3 = e[2].data();
        bw.cone.e4 = e[3].data();
        bw.cone.e5 = e[4].data();
        bw.x = x.data();
        bw.z = z.data();
        bw.cone.new_x = new_x.data();
        bw.cone.new_z = new_z.data();
        for (int s = 0; s < 2; s++) {
            bw.cone.dir_x[s] = dir_x[s].data();
            bw.cone.dir_z[s] = dir_z[s].data();
        }
        bw.cone.val = cone_val.data();
        bw.dir[14] = row_scratch.data();
    }
    ConeWork(const ConeWork &) = delete;
    ConeWork &operator=(const ConeWork &) = delete;

    int32_t k() const { return head.back(); }
    int32_t begin(int32_t c) const { return head[size_t(c)]; }
    int32_t len(int32_t c) const { return head[size_t(c) + 1] - head[size_t(c)]; }
};

// det(b) = b_0^2 - sum_{i>=1} b_i^2 in long double.
template <class T>
long double det(const T *b, int32_t len) {
    if (len < 1) return 0.0L;
    long double s = (long double)b[0] * (long double)b[0];
    for (int32_t i = 1; i < len; i++) s -= (long double)b[i] * (long double)b[i];
    return s;
}
template <class V>
long double det(const V &b) {
    return det(b.data(), int32_t(b.size()));
}

// The cone product a o b = (a'b, a_0 bbar + b_0 abar).
inline LVec jordan(const LVec &a, const LVec &b) {
    LVec out(a.size());
    long double s = 0.0L;
    for (size_t i = 0; i < a.size(); i++) s += a[i] * b[i];
    out[0] = s;
    for (size_t i = 1; i < a.size(); i++) out[i] = a[0] * b[i] + b[0] * a[i];
    return out;
}

// A point strictly inside the cone of length len: a random tail and a head
// whose determinant is `margin` times the tail's squared norm (at least 1).
inline LVec interior_point(std::mt19937 &rng, int32_t len, double margin) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    LVec p(static_cast<size_t>(len));
    if (len < 1) return p;
    long double tail = 0.0L;
    for (int32_t i = 1; i < len; i++) {
        p[size_t(i)] = u(rng);
        tail += p[size_t(i)] * p[size_t(i)];
    }
    p[0] = std::sqrt(tail + margin * (tail > 1.0L ? tail : 1.0L));
    return p;
}

// A unit scaling vector: w_0^2 - |wbar|^2 = 1 exactly in long double up to
// rounding of the head.
inline LVec unit_vector(std::mt19937 &rng, int32_t len, double spread) {
    std::uniform_real_distribution<double> u(-spread, spread);
    LVec w(static_cast<size_t>(len));
    if (len < 1) return w;
    long double tail = 0.0L;
    for (int32_t i = 1; i < len; i++) {
        w[size_t(i)] = u(rng);
        tail += w[size_t(i)] * w[size_t(i)];
    }
    w[0] = std::sqrt(1.0L + tail);
    return w;
}

// The dense matrix eta * Wbar(w) (row-major, len x len).
inline LVec scaling_matrix(const LVec &w, long double eta) {
    const size_t L = w.size();
    LVec m(L * L, 0.0L);
    m[0] = w[0];
    for (size_t i = 1; i < L; i++) {
        m[i] = w[i];
        m[i * L] = w[i];
        for (size_t j = 1; j < L; j++) m[i * L + j] = (i == j ? 1.0L : 0.0L) + w[i] * w[j] / (1.0L + w[0]);
    }
    for (long double &v : m) v *= eta;
    return m;
}

inline LVec mat_vec(const LVec &m, const LVec &v) {
    const size_t L = v.size();
    LVec out(L, 0.0L);
    for (size_t i = 0; i < L; i++)
        for (size_t j = 0; j < L; j++) out[i] += m[i * L + j] * v[j];
    return out;
}

// Solves the dense system m u = v (len x len) by Gaussian elimination with
// partial pivoting, in long double.
inline LVec dense_solve(LVec m, LVec v) {
    const size_t L = v.size();
    for (size_t c = 0; c < L; c++) {
        size_t p = c;
        for (size_t r = c + 1; r < L; r++)
            if (std::fabs(m[r * L + c]) > std::fabs(m[p * L + c])) p = r;
        for (size_t j = 0; j < L; j++) std::swap(m[c * L + j], m[p * L + j]);
        std::swap(v[c], v[p]);
        for (size_t r = c + 1; r < L; r++) {
            const long double f = m[r * L + c] / m[c * L + c];
            for (size_t j = c; j < L; j++) m[r * L + j] -= f * m[c * L + j];
            v[r] -= f * v[c];
        }
    }
    for (size_t c = L; c-- > 0;) {
        for (size_t j = c + 1; j < L; j++) v[c] -= m[c * L + j] * v[j];
        v[c] /= m[c * L + c];
    }
    return v;
}

// Largest |a_i - b_i| / max(1, |b|_inf).
template <class A, class B>
double rel_diff(const A &a, const B &b) {
    long double scale = 1.0L, d = 0.0L;
    for (size_t i = 0; i < b.size(); i++) scale = std::fmax(scale, std::fabs((long double)b[i]));
    for (size_t i = 0; i < b.size(); i++)
        d = std::fmax(d, std::fabs((long double)a[i] - (long double)b[i]));
    return double(d / scale);
}

// Block c of a vector as long double.
template <class V>
LVec block(const ConeWork &cw, const V &v, int32_t c) {
    return LVec(v.begin() + cw.begin(c), v.begin() + cw.begin(c) + cw.len(c));
}

}  // namespace cone_test
