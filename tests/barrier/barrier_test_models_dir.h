// A small barrier iterate with its factor for the direction tests: a random
// sparse A (every third row an equality) laid out and factored by the
// normal-equations helpers, column kinds (x >= 0, upper bounds, explicit
// lower bounds, free columns), an interior iterate, a diagonal Q when asked,
// Theta^-1 made consistent with the iterate, and random residuals and
// complementarity right-hand sides.  The record's vectors live in the
// struct; the dense Newton system of the iterate is written out by
// newton_reference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cone_scaling.h"
#include "factor_test_env.h"
#include "normal_test_problem.h"
#include "normal_test_vectors.h"
#include "runtime/vector_dot.h"
#include "barrier_work_builder.h"

namespace dir_test {

// What the iterate carries.
struct Shape {
    int32_t m = 8, n = 14;
    uint32_t seed = 1;
    bool upper = false;        // every other column of the upper range gets a finite upper bound
    bool lower = false;        // explicit lower bounds on columns 2..5 (two of them infinite)
    bool free_cols = false;    // every fifth column free
    bool qp = false;           // diagonal Q on the even columns
    bool homogeneous = false;  // kappa > 0
    // Second-order cones on the first columns, of these sizes (no bounds on
    // their columns).
    std::vector<int32_t> cones;
};

struct Iterate {
    Shape shape;
    normal_test::Problem pr;
    normal_test::Built b;
    normal_test::SolveData sd;
    CholeskyFactor *f = nullptr;
    std::vector<uint8_t> col_kind;
    std::vector<double> lb, ub, obj, rhs, x, y, z, w, v, g, h, zeros;
    std::vector<double> rp, rd, ru, rc, comp_rhs, comp_rhs_u, comp_rhs_c, nrhs;
    std::vector<double> theta, theta_inv, qd;  // qd: the diagonal of Q (0 elsewhere)
    std::vector<double> dual_res;              // the dual residual the x part is made from
    std::vector<double> dirs[16], homog_dx, homog_dy, hist;
    // Cones: per cone column its cone and the rank-one vector J w of its
    // operator W^-2; the first column of each cone and k; the scaling
    // (w, eta) in 80 bits; W and W^-1 written out (k x k, row-major); the
    // scaled directions of both sets.
    normal_test::Cones cone_ops;
    std::vector<int32_t> cone_head;
    std::vector<long double> cone_w, cone_scale;
    std::vector<double> cone_work, wmat, wmat_inv, cone_dir[4];

    BarrierWork &bw() { return b.bw; }
    int32_t n() const { return shape.n; }
    int32_t m() const { return shape.m; }
    bool has_upper(int32_t j) const {
        return j >= b.bw.lp.ub_begin && j < b.bw.lp.ub_end && (col_kind[size_t(j)] & 2) != 0;
    }
    bool has_lower(int32_t j) const {
        return j >= b.bw.lp.lbslack_begin && j < b.bw.lp.lbslack_end && lb[size_t(j)] > -1e30;
    }
    bool equality_slack(int32_t j) const { return j >= n() && b.sense[size_t(j - n())] == '='; }
    int32_t k() const { return int32_t(cone_w.size()); }
    // W q on cone column j.
    double w_times(const std::vector<double> &q, int32_t j) const {
        double s = 0.0;
        for (int32_t l = 0; l < k(); l++) s += wmat[size_t(j) * size_t(k()) + size_t(l)] * q[size_t(l)];
        return s;
    }
};

// cone_scale_apply is there when it changes a vector under a scaling other
// than the identity.
inline bool cone_scaling_ready(Iterate *it) {
    std::vector<double> v(size_t(it->k()), 1.0);
    cone_scale_apply(&it->b.bw, 1, v.data());
    for (double x : v)
        if (x != 1.0) return true;
    return false;
}

inline bool vector_dot_ready() {
    const double a[1] = {1.0};
    return vector_dot(1, a, a) == 1.0;
}

// The x part of the augmented system for the dual residual R_d and the
// given bound residuals: R_d - q_xz / x + (q_wv - v r_u) / w - (q_gh - h r_l) / g.
inline void make_x_part(Iterate *it, const std::vector<double> &r_u, const std::vector<double> &r_l) {
    const int32_t n = it->n(), nm = n + it->m();
    for (int32_t j = 0; j < nm; j++) {
        double r = it->dual_res[size_t(j)];
        if (j < it->k()) r -= it->w_times(it->comp_rhs, j);
        if (it->col_kind[size_t(j)] & 1) r -= it->comp_rhs[size_t(j)] / it->x[size_t(j)];
        if (j < n && it->has_upper(j))
            r += (it->comp_rhs_u[size_t(j)] - it->v[size_t(j)] * r_u[size_t(j)]) / it->w[size_t(j)];
        if (j < n && it->has_lower(j))
            r -= (it->comp_rhs_c[size_t(j)] - it->h[size_t(j)] * r_l[size_t(j)]) / it->g[size_t(j)];
        it->nrhs[size_t(j)] = it->equality_slack(j) ? 0.0 : r;
    }
}

// Builds, factors and fills the iterate on h's model.  The factor's
// refinement mode is set to refine_mode.
inline void make_iterate(factor_test::HookedEnv *henv, const Shape &s, int refine_mode, Iterate *it) {
    it->shape = s;
    const int32_t m = s.m, n = s.n, nm = n + m;
    std::mt19937 rng(s.seed);
    std::uniform_real_distribution<double> pos(0.5, 2.0), sym(-1.0, 1.0);
    it->pr = normal_test::random_problem(m, n, s.seed);

    // Column kinds and bounds.
    it->col_kind.assign(size_t(nm), 0);
    it->lb.assign(size_t(n), 0.0);
    it->ub.assign(size_t(n), 1e100);
    it->qd.assign(size_t(nm), 0.0);
    int32_t k = 0;
    for (int32_t c : s.cones) k += c;
    for (int32_t j = 0; j < n; j++) {
        uint8_t kind = 1;
        if (j < k) {
            it->col_kind[size_t(j)] = 0;
            continue;
        }
        if (s.free_cols && j % 5 == 4) kind = 0;
        if (s.upper && j >= 1 && j < n - 1 && j % 2 == 1) {
            kind = uint8_t(kind | 2);
            it->ub[size_t(j)] = 1.0 + pos(rng);
        }
        if (s.lower && j >= 2 && j < 6) {
            // Columns with an explicit lower slack have no dual z of their own.
            kind = uint8_t(kind & ~1);
            it->lb[size_t(j)] = j == 3 || j == 5 ? -1e31 : sym(rng);
        }
        if (s.qp && j % 2 == 0) it->qd[size_t(j)] = pos(rng);
        it->col_kind[size_t(j)] = kind;
    }
    it->obj.resize(size_t(n));
    for (double &c : it->obj) c = sym(rng);

    // Iterate values; the row slacks' theta is fixed by the layout.
    it->x.assign(size_t(nm), 0.0);
    it->z.assign(size_t(nm), 0.0);
    it->w.assign(size_t(n), 0.0);
    it->v.assign(size_t(n), 0.0);
    it->g.assign(size_t(n), 0.0);
    it->h.assign(size_t(n), 0.0);
    for (int32_t j = 0; j < n; j++) {
        it->x[size_t(j)] = pos(rng);
        it->z[size_t(j)] = pos(rng);
        it->w[size_t(j)] = pos(rng);
        it->v[size_t(j)] = pos(rng);
        it->g[size_t(j)] = pos(rng);
        it->h[size_t(j)] = pos(rng);
        // As in a run: no dual where the bound is not finite.
        if (!(it->col_kind[size_t(j)] & 2)) it->v[size_t(j)] = 0.0;
        if (!(s.lower && j >= 2 && j < 6 && it->lb[size_t(j)] > -1e30)) it->h[size_t(j)] = 0.0;
    }
    for (int32_t i = 0; i < m; i++) it->pr.theta[size_t(n + i)] = it->pr.sense[size_t(i)] == '=' ? 0.0 : pos(rng);

    // Theta^-1 of the columns from the iterate (a free column without any
    // pair keeps a small regularization).
    BarrierWork scratch{};
    scratch.lp.ub_begin = 1;
    scratch.lp.ub_end = n - 1;
    scratch.lp.lbslack_begin = s.lower ? 2 : 0;
    scratch.lp.lbslack_end = s.lower ? 6 : 0;
    it->b.bw = scratch;
    for (int32_t j = 0; j < n; j++) {
        double t = it->qd[size_t(j)];
        if (it->col_kind[size_t(j)] & 1) t += it->z[size_t(j)] / it->x[size_t(j)];
        if (j >= 1 && j < n - 1 && (it->col_kind[size_t(j)] & 2)) t += it->v[size_t(j)] / it->w[size_t(j)];
        if (s.lower && j >= 2 && j < 6 && it->lb[size_t(j)] > -1e30) t += it->h[size_t(j)] / it->g[size_t(j)];
        if (t == 0.0) t = 0.05;
        it->pr.theta[size_t(j)] = 1.0 / t;
    }

    // Cones: W = eta Wbar(w) with w_0^2 - |wbar|^2 = 1; the solve's operator
    // W^-2 = eta^-2 (2 (J w)(J w)^T - J) is theta = -eta^-2 on the head and
    // eta^-2 on the tail plus weight 2 eta^-2 on J w.
    it->cone_w.assign(size_t(k), 0.0L);
    it->cone_scale.clear();
    it->cone_head.clear();
    it->cone_work.assign(size_t(std::max(k, 1)), 0.0);
    it->wmat.assign(size_t(k) * size_t(k), 0.0);
    it->wmat_inv.assign(size_t(k) * size_t(k), 0.0);
    it->cone_ops = normal_test::Cones{};
    for (int q = 0; q < 4; q++) it->cone_dir[q].assign(size_t(std::max(k, 1)), 55.0);
    int32_t first = 0;
    for (size_t c = 0; c < s.cones.size(); c++) {
        const int32_t len = s.cones[c];
        const double eta = pos(rng);
        std::vector<double> wv(static_cast<size_t>(len));
        double tail = 0.0;
        for (int32_t i = 1; i < len; i++) {
            wv[size_t(i)] = 0.5 * sym(rng);
            tail += wv[size_t(i)] * wv[size_t(i)];
        }
        wv[0] = std::sqrt(1.0 + tail);
        normal_test::Problem::Cone cone;
        std::vector<double> entry(size_t(m), 0.0);
        for (int32_t i = 0; i < len; i++) {
            const int32_t j = first + i;
            it->cone_w[size_t(j)] = wv[size_t(i)];
            it->cone_ops.cone_of.push_back(int32_t(c));
            const double jw = i == 0 ? wv[0] : -wv[size_t(i)];
            it->cone_ops.vec.push_back(jw);
            it->pr.theta[size_t(j)] = (i == 0 ? -1.0 : 1.0) / (eta * eta);
            for (const auto &e : it->pr.cols[size_t(j)]) entry[size_t(e.first)] += e.second * jw;
            // Rows of W and W^-1 = eta^-1 J Wbar J.
            for (int32_t l = 0; l < len; l++) {
                double wb;
                if (i == 0 || l == 0) {
                    wb = wv[size_t(std::max(i, l))];
                } else {
                    wb = (i == l ? 1.0 : 0.0) + wv[size_t(i)] * wv[size_t(l)] / (1.0 + wv[0]);
                }
                const double sign = ((i == 0) != (l == 0)) ? -1.0 : 1.0;
                it->wmat[size_t(j) * size_t(k) + size_t(first + l)] = eta * wb;
                it->wmat_inv[size_t(j) * size_t(k) + size_t(first + l)] = sign * wb / eta;
            }
        }
        for (int32_t i = 0; i < m; i++)
            if (entry[size_t(i)] != 0.0) cone.entries.push_back({i, entry[size_t(i)]});
        cone.theta = 2.0 / (eta * eta);
        cone.head = first;
        cone.dense = false;
        it->pr.cones.push_back(cone);
        it->cone_scale.push_back(eta);
        it->cone_head.push_back(first);
        first += len;
    }
    it->cone_head.push_back(k);

    ASSERT_EQ(normal_test::build(henv->model(), it->pr, s.seed + 3, false, &it->b, &it->f), 0);
    normal_test::attach(&it->b, it->cone_ops, &it->sd);

    // Row slacks in factor order.
    for (int32_t i = 0; i < m; i++) {
        const int32_t j = n + i;
        if (it->b.sense[size_t(i)] == '=') continue;
        it->col_kind[size_t(j)] = 1;
        it->x[size_t(j)] = pos(rng);
        it->z[size_t(j)] = it->x[size_t(j)] / it->b.theta[size_t(j)];
    }
    it->theta = it->b.theta;
    it->theta_inv.assign(size_t(nm), 0.0);
    for (int32_t j = 0; j < nm; j++)
        if (it->theta[size_t(j)] != 0.0) it->theta_inv[size_t(j)] = 1.0 / it->theta[size_t(j)];

    it->rhs.resize(size_t(m));
    it->y.resize(size_t(m));
    it->rp.resize(size_t(m));
    for (int32_t i = 0; i < m; i++) {
        it->rhs[size_t(i)] = sym(rng);
        it->y[size_t(i)] = sym(rng);
        it->rp[size_t(i)] = sym(rng);
    }
    it->zeros.assign(size_t(nm), 0.0);
    it->ru.assign(size_t(n), 0.0);
    it->rc.assign(size_t(n), 0.0);
    it->comp_rhs.assign(size_t(nm), 0.0);
    it->comp_rhs_u.assign(size_t(nm), 0.0);
    it->comp_rhs_c.assign(size_t(n), 0.0);
    it->dual_res.assign(size_t(nm), 0.0);
    it->rd.assign(size_t(nm), 0.0);
    it->nrhs.assign(size_t(nm), 0.0);
    for (int32_t j = 0; j < nm; j++) {
        it->comp_rhs[size_t(j)] = (j < k || (it->col_kind[size_t(j)] & 1)) ? sym(rng) : 0.0;
        it->dual_res[size_t(j)] = it->equality_slack(j) ? 0.0 : sym(rng);
    }
    for (int32_t j = 0; j < n; j++) {
        it->ru[size_t(j)] = sym(rng);
        it->rc[size_t(j)] = sym(rng);
        it->comp_rhs_u[size_t(j)] = sym(rng);
        it->comp_rhs_c[size_t(j)] = sym(rng);
    }

    const size_t len_y = size_t(nm + 1);
    for (int k = 0; k < 16; k++) {
        const size_t len = k >= 14 ? size_t(2 * nm) : (k / 2 == 1 ? len_y : size_t(nm));
        it->dirs[k].assign(len, 99.0);
    }
    it->homog_dx.assign(size_t(nm), 0.0);
    it->homog_dy.assign(len_y, 0.0);
    it->hist.assign(size_t(BARRIER_HISTORY_STEP) * 8, 0.0);

    BarrierWork &bw = it->b.bw;
    bw.lp.ub_begin = scratch.lp.ub_begin;
    bw.lp.ub_end = scratch.lp.ub_end;
    bw.lp.lbslack_begin = scratch.lp.lbslack_begin;
    bw.lp.lbslack_end = scratch.lp.lbslack_end;
    bw.row_len = m;
    bw.lp.col_kind = it->col_kind.data();
    bw.lp.lb = it->lb.data();
    bw.lp.ub = it->ub.data();
    bw.lp.obj = it->obj.data();
    bw.lp.rhs = it->rhs.data();
    bw.x = it->x.data();
    bw.y = it->y.data();
    bw.z = it->z.data();
    bw.ubslack = it->w.data();
    bw.ubdual = it->v.data();
    bw.lbslack = it->g.data();
    bw.lbdual = it->h.data();
    bw.lp.zeros = it->zeros.data();
    bw.resid.rp = it->rp.data();
    bw.resid.rd = it->rd.data();
    bw.resid.ru = it->ru.data();
    bw.resid.rc = it->rc.data();
    bw.resid.comp_rhs = it->comp_rhs.data();
    bw.resid.comp_rhs_u = it->comp_rhs_u.data();
    bw.resid.comp_rhs_c = it->comp_rhs_c.data();
    bw.resid.nrhs = it->nrhs.data();
    bw.scaling.theta = it->theta.data();
    bw.scaling.theta_inv = it->theta_inv.data();
    for (int k = 0; k < 16; k++) bw.dir[k] = it->dirs[k].data();
    bw.homog.dx = it->homog_dx.data();
    bw.homog.dy = it->homog_dy.data();
    bw.hist.pobj = it->hist.data();
    bw.hist.pres = bw.hist.pobj + BARRIER_HISTORY_STEP;
    bw.hist.pres_raw = bw.hist.pres + BARRIER_HISTORY_STEP;
    bw.hist.dobj = bw.hist.pres_raw + BARRIER_HISTORY_STEP;
    bw.hist.dres = bw.hist.dobj + BARRIER_HISTORY_STEP;
    bw.hist.dres_raw = bw.hist.dres + BARRIER_HISTORY_STEP;
    bw.hist.mu = bw.hist.dres_raw + BARRIER_HISTORY_STEP;
    bw.hist.complementarity = bw.hist.mu + BARRIER_HISTORY_STEP;
    bw.hist.cap = BARRIER_HISTORY_STEP;
    if (k > 0) {
        bw.cone.head = it->cone_head.data();
        bw.cone.w = it->cone_w.data();
        bw.cone.scale = it->cone_scale.data();
        bw.cone.work = it->cone_work.data();
        for (int q = 0; q < 2; q++) {
            bw.cone.dir_x[q] = it->cone_dir[q].data();
            bw.cone.dir_z[q] = it->cone_dir[2 + q].data();
        }
    }
    bw.lp.obj_scale = 1.0;
    bw.norms.free_reg = 1e-12;
    bw.tau = s.homogeneous ? 1.3 : 1.0;
    bw.kappa = s.homogeneous ? 0.7 : 0.0;
    bw.resid.gap_val = s.homogeneous ? 0.37 : 0.0;
    bw.resid.comp_rhs_tk = s.homogeneous ? -0.21 : 0.0;
    make_x_part(it, it->ru, it->rc);

    ASSERT_EQ(cholesky_numeric(henv->model(), barrier_test::normal_view(henv->model(), &bw), it->f, nullptr), 0);
    it->f->refine_mode = refine_mode;
}

inline void release(factor_test::HookedEnv *henv, Iterate *it) {
    cholesky_factor_free(henv->env(), it->f);
    it->f = nullptr;
    henv->model()->data = nullptr;
}

// Every component of a direction set.
struct Direction {
    std::vector<double> dx, dy, dz, dw, dv, dg, dh;
    double dtau = 0.0, dkappa = 0.0;
};

// Solves a dense square system (row-major a, size k) by Gaussian
// elimination with partial pivoting, in long double.
inline std::vector<double> dense_solve(std::vector<long double> a, std::vector<long double> b, int32_t k) {
    auto at = [&](int32_t i, int32_t j) -> long double & { return a[size_t(i) * size_t(k) + size_t(j)]; };
    for (int32_t c = 0; c < k; c++) {
        int32_t piv = c;
        for (int32_t i = c + 1; i < k; i++)
            if (std::fabs(at(i, c)) > std::fabs(at(piv, c))) piv = i;
        for (int32_t j = 0; j < k; j++) std::swap(at(c, j), at(piv, j));
        std::swap(b[size_t(c)], b[size_t(piv)]);
        EXPECT_NE(at(c, c), 0.0L);
        for (int32_t i = c + 1; i < k; i++) {
            const long double f = at(i, c) / at(c, c);
            if (f == 0.0L) continue;
            for (int32_t j = c; j < k; j++) at(i, j) -= f * at(c, j);
            b[size_t(i)] -= f * b[size_t(c)];
        }
    }
    std::vector<double> out(static_cast<size_t>(k));
    for (int32_t c = k - 1; c >= 0; c--) {
        long double s = b[size_t(c)];
        for (int32_t j = c + 1; j < k; j++) s -= at(c, j) * b[size_t(j)];
        b[size_t(c)] = s / at(c, c);
        out[size_t(c)] = double(b[size_t(c)]);
    }
    return out;
}

// The full Newton system of the iterate for direction set `set`, solved
// densely.  Unknowns dx (n + m), dy (m), dz (n + m), dw, dv, dg, dh (n each),
// dtau, dkappa; equations
//   A^T dy + dz - dv + dh - c dtau - Q dx = R_d    (equality slacks: dx = 0)
//   A dx - b dtau = r_p
//   W dx + W^-1 dz = q_xz on the cone columns,
//   z dx + x dz = q_xz elsewhere,   dx + dw - u dtau = r_u,   v dw + w dv = q_wv,
//   dx - dg - l dtau = -r_l,   h dg + g dh = q_gh,
//   c^T dx - b^T dy + u^T dv - l^T dh + dkappa = -r_g,   kappa dtau + tau dkappa = q_tk,
// each only where its pair exists (the others fix their unknown at 0; dtau
// and dkappa are 0 outside the homogeneous form).  Set 1 has no row, bound
// or gap residual.  A free column's regularization enters like Q.
inline Direction newton_reference(const Iterate &it, int set) {
    const BarrierWork &bw = it.b.bw;
    const int32_t n = it.n(), m = it.m(), nm = n + m;
    const int32_t DX = 0, DY = nm, DZ = DY + m, DW = DZ + nm, DV = DW + n, DG = DV + n, DH = DG + n,
                  DT = DH + n, DK = DT + 1, K = DK + 1;
    const bool homog = bw.kappa > 0.0;
    std::vector<long double> a(size_t(K) * size_t(K), 0.0L), rhs(size_t(K), 0.0L);
    auto at = [&](int32_t i, int32_t j) -> long double & { return a[size_t(i) * size_t(K) + size_t(j)]; };
    const double *r_p = set == 0 ? bw.resid.rp : bw.lp.zeros;
    const double *r_u = set == 0 ? bw.resid.ru : bw.lp.zeros;
    const double *r_l = set == 0 ? bw.resid.rc : bw.lp.zeros;
    const double r_g = set == 0 ? bw.resid.gap_val : 0.0;
    const normal_test::Built &b = it.b;

    for (int32_t j = 0; j < nm; j++) {
        const int32_t row = DX + j;
        if (it.equality_slack(j)) {
            at(row, DX + j) = 1.0L;
            continue;
        }
        if (j < n) {
            for (int64_t p = b.col_beg[size_t(j)]; p < b.col_beg[size_t(j) + 1]; p++)
                at(row, DY + b.row_ind[size_t(p)]) += b.coef[size_t(p)];
        } else {
            at(row, DY + (j - n)) += 1.0L;
        }
        if (j < it.k() || (it.col_kind[size_t(j)] & 1)) at(row, DZ + j) += 1.0L;
        if (j < n && it.has_upper(j)) at(row, DV + j) -= 1.0L;
        if (j < n && it.has_lower(j)) at(row, DH + j) += 1.0L;
        if (j < n) at(row, DT) -= it.obj[size_t(j)];
        // Theta^-1 less the pairs' parts is Q (or the regularization).
        double extra = it.theta_inv[size_t(j)];
        if (it.col_kind[size_t(j)] & 1) extra -= it.z[size_t(j)] / it.x[size_t(j)];
        if (j < n && it.has_upper(j)) extra -= it.v[size_t(j)] / it.w[size_t(j)];
        if (j < n && it.has_lower(j)) extra -= it.h[size_t(j)] / it.g[size_t(j)];
        if (j >= it.k()) at(row, DX + j) -= extra;
        rhs[size_t(row)] = it.dual_res[size_t(j)];
    }
    for (int32_t i = 0; i < m; i++) {
        const int32_t row = DY + i;
        for (int32_t j = 0; j < n; j++)
            for (int64_t p = b.col_beg[size_t(j)]; p < b.col_beg[size_t(j) + 1]; p++)
                if (b.row_ind[size_t(p)] == i) at(row, DX + j) += b.coef[size_t(p)];
        if (b.sense[size_t(i)] != '=') at(row, DX + n + i) += 1.0L;
        at(row, DT) -= it.rhs[size_t(i)];
        rhs[size_t(row)] = r_p[i];
    }
    for (int32_t j = 0; j < nm; j++) {
        const int32_t row = DZ + j;
        if (j < it.k()) {
            // W dx + W^-1 dz = q on the cone's columns.
            for (int32_t l = 0; l < it.k(); l++) {
                at(row, DX + l) = it.wmat[size_t(j) * size_t(it.k()) + size_t(l)];
                at(row, DZ + l) = it.wmat_inv[size_t(j) * size_t(it.k()) + size_t(l)];
            }
            rhs[size_t(row)] = it.comp_rhs[size_t(j)];
        } else if (it.col_kind[size_t(j)] & 1) {
            at(row, DX + j) = it.z[size_t(j)];
            at(row, DZ + j) = it.x[size_t(j)];
            rhs[size_t(row)] = it.comp_rhs[size_t(j)];
        } else {
            at(row, DZ + j) = 1.0L;
        }
    }
    for (int32_t j = 0; j < n; j++) {
        if (it.has_upper(j)) {
            at(DW + j, DX + j) = 1.0L;
            at(DW + j, DW + j) = 1.0L;
            at(DW + j, DT) = -it.ub[size_t(j)];
            rhs[size_t(DW + j)] = r_u[j];
            at(DV + j, DW + j) = it.v[size_t(j)];
            at(DV + j, DV + j) = it.w[size_t(j)];
            rhs[size_t(DV + j)] = it.comp_rhs_u[size_t(j)];
        } else {
            at(DW + j, DW + j) = 1.0L;
            at(DV + j, DV + j) = 1.0L;
        }
        if (it.has_lower(j)) {
            at(DG + j, DX + j) = 1.0L;
            at(DG + j, DG + j) = -1.0L;
            at(DG + j, DT) = -it.lb[size_t(j)];
            rhs[size_t(DG + j)] = -r_l[j];
            at(DH + j, DG + j) = it.h[size_t(j)];
            at(DH + j, DH + j) = it.g[size_t(j)];
            rhs[size_t(DH + j)] = it.comp_rhs_c[size_t(j)];
        } else {
            at(DG + j, DG + j) = 1.0L;
            at(DH + j, DH + j) = 1.0L;
        }
    }
    if (homog) {
        for (int32_t j = 0; j < n; j++) {
            at(DT, DX + j) = it.obj[size_t(j)];
            if (it.has_upper(j)) at(DT, DV + j) = it.ub[size_t(j)];
            if (it.has_lower(j)) at(DT, DH + j) = -it.lb[size_t(j)];
        }
        for (int32_t i = 0; i < m; i++) at(DT, DY + i) = -it.rhs[size_t(i)];
        at(DT, DK) = 1.0L;
        rhs[size_t(DT)] = -r_g;
        at(DK, DT) = bw.kappa;
        at(DK, DK) = bw.tau;
        rhs[size_t(DK)] = bw.resid.comp_rhs_tk;
    } else {
        at(DT, DT) = 1.0L;
        at(DK, DK) = 1.0L;
    }
    const std::vector<double> sol = dense_solve(a, rhs, K);
    Direction d;
    d.dx.assign(sol.begin() + DX, sol.begin() + DX + nm);
    d.dy.assign(sol.begin() + DY, sol.begin() + DY + m);
    d.dz.assign(sol.begin() + DZ, sol.begin() + DZ + nm);
    d.dw.assign(sol.begin() + DW, sol.begin() + DW + n);
    d.dv.assign(sol.begin() + DV, sol.begin() + DV + n);
    d.dg.assign(sol.begin() + DG, sol.begin() + DG + n);
    d.dh.assign(sol.begin() + DH, sol.begin() + DH + n);
    d.dtau = sol[size_t(DT)];
    d.dkappa = sol[size_t(DK)];
    return d;
}

}  // namespace dir_test
