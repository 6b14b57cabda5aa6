// Vectors of the barrier's normal equations for the tests, written out
// from a laid-out problem (normal_test_problem.h): the leading cone columns
// of a problem and the solve's inputs for them, Theta applied to a primal vector, the products with [A I_s]
// and its transpose, and K = [A I_s] Theta [A I_s]^T.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "normal_test_problem.h"

namespace normal_test {

// The leading cone columns of a problem: per column its cone and the
// rank-one vector of its cone's operator.
struct Cones {
    std::vector<int32_t> cone_of;
    std::vector<double> vec;
};

// Makes the first columns of pr cones of the given sizes, with random
// rank-one vectors and weights, and gives pr the matching cone columns of
// the normal matrix (A_c w, weight) for the direct factor.
inline Cones add_cones(Problem *pr, const std::vector<int32_t> &sizes, uint32_t seed) {
    Cones c;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> val(-1.0, 1.0), weight(0.2, 3.0);
    int32_t first = 0;
    for (size_t k = 0; k < sizes.size(); k++) {
        Problem::Cone cone;
        std::vector<double> col_entry(size_t(pr->m), 0.0);
        for (int32_t j = first; j < first + sizes[k]; j++) {
            c.cone_of.push_back(int32_t(k));
            const double w = val(rng);
            c.vec.push_back(w);
            for (const auto &e : pr->cols[size_t(j)]) col_entry[size_t(e.first)] += e.second * w;
        }
        for (int32_t i = 0; i < pr->m; i++)
            if (col_entry[size_t(i)] != 0.0) cone.entries.push_back({i, col_entry[size_t(i)]});
        cone.theta = weight(rng);
        cone.head = first;
        cone.dense = false;
        pr->cones.push_back(cone);
        first += sizes[k];
    }
    return c;
}

// The solve's inputs beyond the laid-out problem: the cone columns, the
// scratch vector, and the iterative solve's counters.
struct SolveData {
    std::vector<int32_t> cone_of;
    std::vector<double> cone_vec, scratch;
};

inline void attach(Built *b, const Cones &c, SolveData *sd) {
    sd->cone_of = c.cone_of;
    sd->cone_vec = c.vec;
    sd->scratch.assign(size_t(b->md.num_vars + b->md.num_constrs), 0.0);
    BarrierWork &bw = b->bw;
    bw.cone_vars = int32_t(c.cone_of.size());
    bw.cone.of = sd->cone_of.empty() ? nullptr : sd->cone_of.data();
    bw.iter_solve.cone_vec = sd->cone_vec.empty() ? nullptr : sd->cone_vec.data();
    bw.iter_solve.scratch = sd->scratch.data();
    bw.iter = 2;
    bw.iter_solve.budget = 0;
    bw.iter_solve.estimate = 10 * b->md.num_constrs;
    bw.iter_solve.total = 0;
}

// Theta applied to a primal vector (n + m entries), written out from
// the laid-out arrays: the cone operators on the cone columns, theta
// elsewhere.
inline std::vector<double> apply_theta(const Built &b, const std::vector<double> &v) {
    const BarrierWork &bw = b.bw;
    std::vector<double> out(v.size());
    for (size_t j = 0; j < v.size(); j++) out[j] = bw.scaling.theta[j] * v[j];
    for (int32_t c = 0; c < bw.cones && bw.cone_vars > 0; c++) {
        double s = 0.0;
        for (int32_t j = 0; j < bw.cone_vars; j++)
            if (bw.cone.of[j] == c) s += bw.iter_solve.cone_vec[j] * v[size_t(j)];
        for (int32_t j = 0; j < bw.cone_vars; j++)
            if (bw.cone.of[j] == c) out[size_t(j)] += bw.cone.val[c] * bw.iter_solve.cone_vec[j] * s;
    }
    return out;
}

// [A I_s] t and its transpose.
inline std::vector<double> mult_a(const Built &b, const std::vector<double> &t) {
    const int32_t m = b.md.num_constrs, n = b.md.num_vars;
    std::vector<double> y(size_t(m), 0.0);
    for (int32_t j = 0; j < n; j++)
        for (int64_t k = b.col_beg[size_t(j)]; k < b.col_beg[size_t(j) + 1]; k++)
            y[size_t(b.row_ind[size_t(k)])] += b.coef[size_t(k)] * t[size_t(j)];
    for (int32_t i = 0; i < m; i++)
        if (b.sense[size_t(i)] != '=') y[size_t(i)] += t[size_t(n + i)];
    return y;
}

inline std::vector<double> mult_at(const Built &b, const std::vector<double> &y) {
    const int32_t m = b.md.num_constrs, n = b.md.num_vars;
    std::vector<double> x(size_t(n + m), 0.0);
    for (int32_t j = 0; j < n; j++)
        for (int64_t k = b.col_beg[size_t(j)]; k < b.col_beg[size_t(j) + 1]; k++)
            x[size_t(j)] += b.coef[size_t(k)] * y[size_t(b.row_ind[size_t(k)])];
    for (int32_t i = 0; i < m; i++) x[size_t(n + i)] = b.sense[size_t(i)] != '=' ? y[size_t(i)] : 0.0;
    return x;
}

// K v = [A I_s] Theta [A I_s]^T v.
inline std::vector<double> apply_k(const Built &b, const std::vector<double> &v) {
    return mult_a(b, apply_theta(b, mult_at(b, v)));
}

}  // namespace normal_test
