// Quadratic programs for the QP simplex tests: a program given densely
// (costs, bounds, quadratic terms, rows), its load through the public
// interface, and random convex programs of a chosen shape.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"

// min or max c'x + sum of q_k x_{i_k} x_{j_k} subject to rows and bounds
// (1e100 stands for an infinite bound).
struct QpModel {
    std::string name;
    int sense = 1;  // 1 minimize, -1 maximize
    std::vector<double> c, lb, ub;
    std::vector<int> qi, qj;
    std::vector<double> qv;
    std::vector<std::vector<double>> A;
    std::vector<char> row_sense;
    std::vector<double> b;
    double optimum = NAN;  // NAN: compare with the barrier
};

// Makes *out the program q in env (an earlier *out is freed first).
inline void load_qp_model(KSMenv *env, const QpModel &q, KSMmodel **out) {
    KSMfreemodel(*out);
    *out = nullptr;
    const int n = int(q.c.size());
    ASSERT_EQ(KSMnewmodel(env, out, q.name.c_str(), n, const_cast<double *>(q.c.data()),
                          const_cast<double *>(q.lb.data()), const_cast<double *>(q.ub.data()),
                          nullptr, nullptr),
              0);
    for (size_t r = 0; r < q.A.size(); r++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int j = 0; j < n; j++)
            if (q.A[r][size_t(j)] != 0.0) {
                ind.push_back(j);
                val.push_back(q.A[r][size_t(j)]);
            }
        ASSERT_EQ(KSMaddconstr(*out, int(ind.size()), ind.data(), val.data(), q.row_sense[r],
                               q.b[r], nullptr),
                  0);
    }
    ASSERT_EQ(KSMaddqpterms(*out, int(q.qv.size()), const_cast<int *>(q.qi.data()),
                            const_cast<int *>(q.qj.data()), const_cast<double *>(q.qv.data())),
              0);
    ASSERT_EQ(KSMsetintattr(*out, "ModelSense", q.sense), 0);
    ASSERT_EQ(KSMupdatemodel(*out), 0);
}

// What a solve of a program returned: the status and, when optimal, the
// objective, the point, the slacks and the duals.
struct Answer {
    int status = 0;
    double obj = 0.0;
    std::vector<double> x, slack, pi, rc;
};

inline Answer read_answer(KSMmodel *model, int n, int m) {
    Answer a;
    EXPECT_EQ(KSMgetintattr(model, "Status", &a.status), 0);
    if (a.status != KSM_OPTIMAL) return a;
    a.x.resize(n);
    a.rc.resize(n);
    a.slack.resize(m);
    a.pi.resize(m);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &a.obj), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, a.x.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "RC", 0, n, a.rc.data()), 0);
    if (m > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "Slack", 0, m, a.slack.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, a.pi.data()), 0);
    }
    return a;
}

// The largest violation of the optimality conditions of program q, with
// the bounds lb and ub, at answer a: the bounds and rows at X, the
// stationarity RC = gradient - A'Pi, the signs of RC and Pi and their
// complementarity with the bounds and rows, each relative to the size of
// what it compares.  RC and Pi are those of the objective's own sense: a
// maximization asks the opposite signs of them.
inline double kkt_violation(const QpModel &q, const std::vector<double> &lb, const std::vector<double> &ub,
                     const Answer &a) {
    const int n = int(q.c.size()), m = int(q.b.size());
    const double s = q.sense == -1 ? -1.0 : 1.0;
    std::vector<double> g(size_t(n), 0.0);
    for (int j = 0; j < n; j++) g[size_t(j)] = q.c[size_t(j)];
    for (size_t k = 0; k < q.qv.size(); k++) {
        const int i = q.qi[k], j = q.qj[k];
        g[size_t(i)] += q.qv[k] * a.x[size_t(j)];
        g[size_t(j)] += q.qv[k] * a.x[size_t(i)];
    }
    double worst = 0.0;
    const auto note = [&](double v, double size) { worst = std::max(worst, v / (1.0 + size)); };
    for (int r = 0; r < m; r++) {
        double ax = 0.0, size = std::fabs(q.b[size_t(r)]);
        for (int j = 0; j < n; j++) {
            ax += q.A[size_t(r)][size_t(j)] * a.x[size_t(j)];
            size = std::max(size, std::fabs(q.A[size_t(r)][size_t(j)] * a.x[size_t(j)]));
        }
        // pi in minimization form: at most 0 on a '<' row, at least 0 on a
        // '>' row, and 0 unless the row is tight.
        const double slack = q.b[size_t(r)] - ax, pi = s * a.pi[size_t(r)];
        const char sense = q.row_sense[size_t(r)];
        if (sense == '=') note(std::fabs(slack), size);
        if (sense == '<') {
            note(std::max(0.0, -slack), size);
            note(std::max(0.0, pi), std::fabs(pi));
            note(std::min(std::max(0.0, -pi), std::max(0.0, slack)), size);
        }
        if (sense == '>') {
            note(std::max(0.0, slack), size);
            note(std::max(0.0, -pi), std::fabs(pi));
            note(std::min(std::max(0.0, pi), std::max(0.0, -slack)), size);
        }
    }
    for (int j = 0; j < n; j++) {
        const double x = a.x[size_t(j)], rc = a.rc[size_t(j)];
        double sum = g[size_t(j)] - rc, size = std::fabs(g[size_t(j)]) + std::fabs(rc);
        for (int r = 0; r < m; r++) {
            sum -= q.A[size_t(r)][size_t(j)] * a.pi[size_t(r)];
            size += std::fabs(q.A[size_t(r)][size_t(j)] * a.pi[size_t(r)]);
        }
        note(std::fabs(sum), size);
        const double lo = lb[size_t(j)], up = ub[size_t(j)];
        note(std::max(0.0, lo - x), std::fabs(lo));
        note(std::max(0.0, x - up), std::fabs(up));
        // In minimization form a positive reduced cost holds x at its lower
        // bound, a negative one at its upper bound.
        const double d = s * rc;
        const double to_lower = lo <= -1e30 ? 1e100 : x - lo, to_upper = up >= 1e30 ? 1e100 : up - x;
        if (d > 0.0) note(std::min(d, std::max(0.0, to_lower)), std::fabs(x));
        if (d < 0.0) note(std::min(-d, std::max(0.0, to_upper)), std::fabs(x));
    }
    return worst;
}

// The shape of a random convex QP: Q = G G' (rank k) plus `diag` on the
// diagonal, rows that a random point satisfies.
struct RandomQpShape {
    int n = 0, m = 0, k = 0;
    int free_every = 3;  // column j is free when j % free_every == 0 (0: none)
    int equalities = 1;  // rows 0 .. equalities-1 are '=' rows
    int greater = 0;     // the last `greater` rows are '>' rows
    int stride = 2;      // row r holds column j when (r + j) % stride == 0
    double diag = 0.1;   // added to the diagonal of G G'
    // Column j is linear (no quadratic term, boxed in [0, 1 + j % 3]) when
    // j % linear_every == 1 (0: none), as the integer columns of a MIQP
    // often are.
    int linear_every = 0;
};

// Draws a program of the shape from rng.  Columns that are not free are
// boxed, [-1, 1] or [-1, 2]; '<' rows hold at the point with a slack of
// 0.1, '>' rows likewise, '=' rows exactly.
inline QpModel random_convex_qp(std::mt19937 &rng, const RandomQpShape &s) {
    constexpr double inf = 1e100;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = s.n, m = s.m, k = s.k;
    QpModel q;
    q.name = "random";
    std::vector<double> point(static_cast<size_t>(n));
    const auto linear = [&](int j) { return s.linear_every > 0 && j % s.linear_every == 1; };
    for (int j = 0; j < n; j++) {
        q.c.push_back(u(rng) * 3.0);
        point[size_t(j)] = u(rng);
        if (linear(j)) {
            q.lb.push_back(0.0);
            q.ub.push_back(1.0 + (j % 3));
            point[size_t(j)] = 0.5 * (1.0 + point[size_t(j)]) * q.ub.back();
        } else if (s.free_every > 0 && j % s.free_every == 0) {
            q.lb.push_back(-inf);
            q.ub.push_back(inf);
        } else {
            q.lb.push_back(-1.0);
            q.ub.push_back(1.0 + (j % 2));
        }
    }
    std::vector<std::vector<double>> G(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(k)));
    for (auto &row : G)
        for (double &g : row) g = u(rng);
    for (int i = 0; i < n; i++)
        for (int j = i; j < n; j++) {
            if (linear(i) || linear(j)) continue;
            double h = 0.0;
            for (int t = 0; t < k; t++) h += G[size_t(i)][size_t(t)] * G[size_t(j)][size_t(t)];
            if (i == j) h += s.diag;
            // x'Hx/2 as terms: h_ii/2 x_i^2 and h_ij x_i x_j.
            q.qi.push_back(i);
            q.qj.push_back(j);
            q.qv.push_back(i == j ? 0.5 * h : h);
        }
    for (int r = 0; r < m; r++) {
        std::vector<double> a(size_t(n), 0.0);
        double ax = 0.0;
        for (int j = 0; j < n; j++)
            if ((r + j) % s.stride == 0) {
                a[size_t(j)] = u(rng);
                ax += a[size_t(j)] * point[size_t(j)];
            }
        q.A.push_back(a);
        const char sense = r < s.equalities ? '=' : r >= m - s.greater ? '>' : '<';
        q.row_sense.push_back(sense);
        q.b.push_back(sense == '=' ? ax : sense == '<' ? ax + 0.1 : ax - 0.1);
    }
    return q;
}

// The first `count` programs of the stream of seed 20261220: program t has
// 6 + t variables, 3 + t/2 rows and a quadratic part of rank 3 + t/4.
inline std::vector<QpModel> random_qp_stream(int count) {
    std::mt19937 rng(20261220);
    std::vector<QpModel> programs;
    for (int t = 0; t < count; t++) {
        RandomQpShape shape;
        shape.n = 6 + t;
        shape.m = 3 + t / 2;
        shape.k = 3 + t / 4;
        programs.push_back(random_convex_qp(rng, shape));
    }
    return programs;
}

// The 40-variable, 25-row program drawn first from seed 20261220: both
// starts need several complementary sequences (77 and 147 iterations).
inline QpModel mid_size_random_qp() {
    std::mt19937 rng(20261220);
    RandomQpShape shape;
    shape.n = 40;
    shape.m = 25;
    shape.k = 8;
    return random_convex_qp(rng, shape);
}

// The shape of a convex QP that is unbounded by construction: from a
// point that meets every row and bound, the objective falls without limit
// along a ray d with Q d = 0 and c'd < 0, which every row allows (a'd = 0
// on '=' rows, a'd <= 0 on '<' rows, a'd >= 0 on '>' rows) and whose
// columns are open in its direction.
struct RayQpShape {
    int n = 0, m = 0, k = 0;  // columns, rows, rank of G in Q = G G' + D
    int ray_size = 2;         // columns the ray moves
    // Where the ray runs: 0 over columns without a quadratic term, 1 over
    // columns of the quadratic part, 2 over both.
    int ray_kind = 2;
    int equalities = 1;  // rows 0 .. equalities-1 are '=' rows
    int greater = 0;     // the last `greater` rows are '>' rows
    int stride = 2;      // row r holds column j when (r + j) % stride == 0
};

// A program of the shape from rng, with the ray and the point.
struct RayQp {
    QpModel q;
    std::vector<double> ray, point;
};

// Draws an unbounded program of the shape.  Columns the ray does not move
// are boxed ([-1, 1] or [-1, 2]), every third of them free when it has a
// quadratic term with a diagonal of its own (Q stays positive definite on
// those columns), so that boxing the ray's columns makes the program
// bounded (bounded_counterpart).
inline RayQp unbounded_convex_qp(std::mt19937 &rng, const RayQpShape &s) {
    constexpr double inf = 1e100;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = s.n, m = s.m, k = s.k;
    RayQp r;
    QpModel &q = r.q;
    q.name = "unbounded by construction";
    // Columns 0 .. n/3 have no quadratic term.
    const int linear_count = std::max(1, n / 3);
    const auto linear = [&](int j) { return j < linear_count; };
    std::vector<int> ray_cols;
    for (int t = 0; t < s.ray_size; t++) {
        int j;
        if (s.ray_kind == 0 || (s.ray_kind == 2 && t % 2 == 0))
            j = (t / (s.ray_kind == 2 ? 2 : 1)) % linear_count;
        else
            j = linear_count + (t / (s.ray_kind == 2 ? 2 : 1)) % (n - linear_count);
        if (std::find(ray_cols.begin(), ray_cols.end(), j) == ray_cols.end()) ray_cols.push_back(j);
    }
    r.ray.assign(size_t(n), 0.0);
    for (int j : ray_cols) {
        const double v = u(rng);
        r.ray[size_t(j)] = (v < 0 ? -0.5 : 0.5) + v;
    }
    const auto on_ray = [&](int j) { return r.ray[size_t(j)] != 0.0; };
    r.point.assign(size_t(n), 0.0);
    for (int j = 0; j < n; j++) {
        const double x = u(rng);
        r.point[size_t(j)] = x;
        const double d = r.ray[size_t(j)];
        if (d > 0.0) {
            q.lb.push_back(j % 2 == 0 ? -inf : x - 1.0);
            q.ub.push_back(inf);
        } else if (d < 0.0) {
            q.lb.push_back(-inf);
            q.ub.push_back(j % 2 == 0 ? inf : x + 1.0);
        } else if (!linear(j) && j % 3 == 0) {
            q.lb.push_back(-inf);
            q.ub.push_back(inf);
        } else {
            q.lb.push_back(-1.0);
            q.ub.push_back(1.0 + (j % 2));
        }
    }
    // G' d = 0: each column of G (over the quadratic columns) is made
    // orthogonal to the ray's quadratic part.
    std::vector<std::vector<double>> G(size_t(n), std::vector<double>(size_t(k), 0.0));
    double dd = 0.0;
    for (int j = linear_count; j < n; j++) dd += r.ray[size_t(j)] * r.ray[size_t(j)];
    for (int t = 0; t < k; t++) {
        double gd = 0.0;
        for (int j = linear_count; j < n; j++) {
            G[size_t(j)][size_t(t)] = u(rng);
            gd += G[size_t(j)][size_t(t)] * r.ray[size_t(j)];
        }
        if (dd > 0.0)
            for (int j = linear_count; j < n; j++)
                G[size_t(j)][size_t(t)] -= gd / dd * r.ray[size_t(j)];
    }
    for (int i = linear_count; i < n; i++)
        for (int j = i; j < n; j++) {
            double h = 0.0;
            for (int t = 0; t < k; t++) h += G[size_t(i)][size_t(t)] * G[size_t(j)][size_t(t)];
            // A diagonal of its own only off the ray, so that Q d = 0.
            if (i == j && !on_ray(i)) h += 0.1;
            if (h == 0.0) continue;
            q.qi.push_back(i);
            q.qj.push_back(j);
            q.qv.push_back(i == j ? 0.5 * h : h);
        }
    // c'd < 0: c moved along d where it is not.
    double cd = 0.0, raynorm = 0.0;
    for (int j = 0; j < n; j++) {
        q.c.push_back(u(rng) * 3.0);
        cd += q.c.back() * r.ray[size_t(j)];
        raynorm += r.ray[size_t(j)] * r.ray[size_t(j)];
    }
    const double slope = -0.2 - 0.8 * std::fabs(u(rng));
    for (int j = 0; j < n; j++) q.c[size_t(j)] += (slope - cd) * r.ray[size_t(j)] / raynorm;
    for (int row = 0; row < m; row++) {
        std::vector<double> a(size_t(n), 0.0);
        for (int j = 0; j < n; j++)
            if ((row + j) % s.stride == 0) a[size_t(j)] = u(rng);
        const char sense = row < s.equalities ? '=' : row >= m - s.greater ? '>' : '<';
        double ad = 0.0, on = 0.0;
        for (int j = 0; j < n; j++) {
            ad += a[size_t(j)] * r.ray[size_t(j)];
            if (on_ray(j) && a[size_t(j)] != 0.0) on += r.ray[size_t(j)] * r.ray[size_t(j)];
        }
        if (sense == '=' || row % 3 == 1) {
            // The ray runs along the row: a'd = 0.
            if (on > 0.0)
                for (int j = 0; j < n; j++)
                    if (on_ray(j) && a[size_t(j)] != 0.0) a[size_t(j)] -= ad / on * r.ray[size_t(j)];
        } else if ((sense == '<' && ad > 0.0) || (sense == '>' && ad < 0.0)) {
            for (double &v : a) v = -v;
        }
        double ax = 0.0;
        for (int j = 0; j < n; j++) ax += a[size_t(j)] * r.point[size_t(j)];
        q.A.push_back(a);
        q.row_sense.push_back(sense);
        q.b.push_back(sense == '=' ? ax : sense == '<' ? ax + 0.1 : ax - 0.1);
    }
    return r;
}

// The program of r with each column the ray moves boxed around the point
// (within `reach` of it): the objective is then bounded, with an optimum.
inline QpModel bounded_counterpart(const RayQp &r, double reach) {
    QpModel q = r.q;
    q.name = "bounded counterpart";
    for (size_t j = 0; j < q.c.size(); j++) {
        if (r.ray[j] == 0.0) continue;
        q.lb[j] = r.point[j] - reach;
        q.ub[j] = r.point[j] + reach;
    }
    return q;
}
