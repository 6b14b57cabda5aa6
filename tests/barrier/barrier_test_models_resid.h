// Small barrier models with a hand-set iterate for the tests of the
// residuals and the complementarity right-hand sides: a dense constraint
// matrix with row senses, bounds, a diagonal objective Q and second-order
// cones on the leading columns, laid out as the model data and the
// BarrierWork those routines read, every array owned by the fixture; and
// dense reference loops for the residuals of an iterate.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cone_arith.h"
#include "barrier/cone_scaling.h"
#include "barrier/cone_step.h"
#include "factor_test_env.h"
#include "model/model.h"
#include "runtime/vector_dot.h"

namespace resid_test {

// A barrier model: m rows of a dense m x n matrix, the row senses ('<' or
// '='), working bounds (lower bounds of non-cone columns already shifted,
// so 0 or absent), objective, right-hand side, an optional diagonal Q and
// the sizes of the cones occupying the first columns.
struct SmallModel {
    int32_t m = 0, n = 0;
    std::vector<std::vector<double>> a;
    std::vector<char> sense;
    std::vector<double> rhs, obj, lb, ub, q_diag;
    std::vector<int32_t> cone_sizes;
    double obj_con = 0.0;
};

// Every lower bound at or below this is absent, every upper bound at or
// above its negation.
constexpr double kInf = 1e100;

// The model data and the work record of a SmallModel, with the iterate zeroed,
// tau = 1, kappa = 0, the column kinds from the bounds (bit 1 for a finite
// lower bound outside the cones, bit 2 for a finite upper bound, 1 for the
// slack of a '<' row) and comp_pairs counted as the set-up counts them.
class Fixture {
  public:
    explicit Fixture(const SmallModel &s) : def(s) {
        const int32_t m = s.m, n = s.n, nm = n + m;
        // Matrix, column-wise and row-wise.
        for (int32_t j = 0; j < n; j++) {
            col_beg.push_back(int64_t(row_ind.size()));
            for (int32_t i = 0; i < m; i++)
                if (s.a[size_t(i)][size_t(j)] != 0.0) {
                    row_ind.push_back(i);
                    coef.push_back(s.a[size_t(i)][size_t(j)]);
                }
            col_len.push_back(int32_t(row_ind.size()) - int32_t(col_beg.back()));
        }
        col_beg.push_back(int64_t(row_ind.size()));
        for (int32_t i = 0; i < m; i++) {
            row_beg.push_back(int64_t(row_col.size()));
            for (int32_t j = 0; j < n; j++)
                if (s.a[size_t(i)][size_t(j)] != 0.0) {
                    row_col.push_back(j);
                    row_coef.push_back(s.a[size_t(i)][size_t(j)]);
                }
            row_end.push_back(int64_t(row_col.size()));
        }
        sense = s.sense;
        sense.push_back('\0');
        md.num_vars = n;
        md.num_constrs = m;
        md.num_nzs = int64_t(coef.size());
        md.model_sense = 1;
        md.matrix.col_beg = col_beg.data();
        md.matrix.col_len = col_len.data();
        md.matrix.row_ind = row_ind.data();
        md.matrix.coef = coef.data();
        md.matrix.row_beg = row_beg.data();
        md.matrix.row_end = row_end.data();
        md.matrix.row_col = row_col.data();
        md.matrix.row_coef = row_coef.data();
        md.lin.sense = sense.data();
        md.lin.obj_con = s.obj_con;
        md.num_cones = int32_t(s.cone_sizes.size());
        env.model()->data = &md;

        lb = s.lb;
        ub = s.ub;
        obj = s.obj;
        rhs = s.rhs;
        q_diag = s.q_diag;
        for (auto *v : {&x, &z, &rd, &theta, &theta_inv, &comp_rhs, &comp_rhs_u, &nrhs, &zeros})
            v->assign(size_t(nm), 0.0);
        for (auto *v : {&ubslack, &ubdual, &ru}) v->assign(size_t(n), 0.0);
        for (auto *v : {&y, &rp}) v->assign(size_t(m), 0.0);
        for (auto &d : dir) d.assign(size_t(nm + 1), 0.0);
        col_kind.assign(size_t(nm), 0);
        hist_mu.assign(100, 0.0);

        int32_t k = 0;
        for (int32_t c = 0; c < int32_t(s.cone_sizes.size()); c++) {
            cone_head.push_back(k);
            for (int32_t t = 0; t < s.cone_sizes[size_t(c)]; t++) cone_of.push_back(c);
            k += s.cone_sizes[size_t(c)];
            cone_scale.push_back(1.0L);
        }
        cone_head.push_back(k);
        cone_of.resize(size_t(n), -1);
        for (auto *v : {&lbslack, &lbdual, &rc, &comp_rhs_c, &cone_new_x, &cone_new_z, &cone_work})
            v->assign(size_t(k), 0.0);
        for (auto *v : {&cone_lambda, &cone_theta, &cone_theta_inv, &cone_w, &cone_e1, &cone_e2,
                        &cone_e3, &cone_e4, &cone_e5})
            v->assign(size_t(k), 0.0L);
        for (auto &v : cone_dir) v.assign(size_t(k), 0.0);
        cone_val.assign(s.cone_sizes.size(), 0.0);
        // The rows each cone's columns touch, sorted.
        cone_row_begin.push_back(0);
        for (int32_t c = 0; c < int32_t(s.cone_sizes.size()); c++) {
            for (int32_t i = 0; i < m; i++) {
                bool touched = false;
                for (int32_t j = cone_head[size_t(c)]; j < cone_head[size_t(c) + 1]; j++)
                    touched = touched || s.a[size_t(i)][size_t(j)] != 0.0;
                if (touched) cone_rows.push_back(i);
            }
            cone_row_begin.push_back(int64_t(cone_rows.size()));
        }
        cone_row_val.assign(cone_rows.size() + 1, 0.0);

        BarrierWork &b = w;
        b.rows = b.rows_normal = b.row_len = m;
        b.cols = n;
        b.cones = int32_t(s.cone_sizes.size());
        b.cone_vars = k;
        b.iter = 0;
        b.hist.cap = 100;
        b.hist.mu = hist_mu.data();
        b.tau = 1.0;
        b.kappa = 0.0;
        b.lp.obj_scale = 1.0;
        b.best.dobj = -1e100;
        b.norms.free_reg = 1e-12;
        b.run.flops_est = 2.0 * double(coef.size());
        b.lp.lb = lb.data();
        b.lp.ub = ub.data();
        b.lp.obj = obj.data();
        b.lp.rhs = rhs.data();
        b.lp.q_diag = q_diag.empty() ? nullptr : q_diag.data();
        b.lp.col_kind = col_kind.data();
        b.lp.zeros = zeros.data();
        b.x = x.data();
        b.y = y.data();
        b.z = z.data();
        b.ubslack = ubslack.data();
        b.ubdual = ubdual.data();
        b.lbslack = k ? lbslack.data() : nullptr;
        b.lbdual = k ? lbdual.data() : nullptr;
        for (int t = 0; t < 16; t++) b.dir[t] = dir[size_t(t)].data();
        b.resid.rp = rp.data();
        b.resid.rd = rd.data();
        b.resid.ru = ru.data();
        b.resid.rc = k ? rc.data() : nullptr;
        b.resid.comp_rhs = comp_rhs.data();
        b.resid.comp_rhs_u = comp_rhs_u.data();
        b.resid.comp_rhs_c = k ? comp_rhs_c.data() : nullptr;
        b.resid.nrhs = nrhs.data();
        b.scaling.theta = theta.data();
        b.scaling.theta_inv = theta_inv.data();
        b.lp.ub_begin = 0;
        b.lp.ub_end = n;
        b.lp.lbslack_begin = 0;
        b.lp.lbslack_end = k;
        if (b.cones > 0) {
            b.cone.scale = cone_scale.data();
            b.cone.head = cone_head.data();
            b.cone.val = cone_val.data();
            b.cone_map.row_begin = cone_row_begin.data();
            b.cone_map.rows = cone_rows.empty() ? nullptr : cone_rows.data();
            b.cone_map.row_val = cone_row_val.data();
        }
        b.cone.of = cone_of.data();
        if (k > 0) {
            b.cone.lambda = cone_lambda.data();
            b.cone.theta = cone_theta.data();
            b.cone.theta_inv = cone_theta_inv.data();
            b.cone.w = cone_w.data();
            b.cone.e1 = cone_e1.data();
            b.cone.e2 = cone_e2.data();
            b.cone.e3 = cone_e3.data();
            b.cone.e4 = cone_e4.data();
            b.cone.e5 = cone_e5.data();
            b.cone.new_x = cone_new_x.data();
            b.cone.new_z = cone_new_z.data();
            b.cone.work = cone_work.data();
            for (int t = 0; t < 2; t++) {
                b.cone.dir_x[t] = cone_dir[size_t(t)].data();
                b.cone.dir_z[t] = cone_dir[size_t(2 + t)].data();
            }
        }

        int64_t pairs = k;
        for (int32_t j = 0; j < n; j++) {
            const bool up = ub[size_t(j)] < 1e30;
            if (j >= k && lb[size_t(j)] > -1e30) col_kind[size_t(j)] |= 1;
            if (up) col_kind[size_t(j)] |= 2;
            if (j < k) {
                const bool head = cone_head[size_t(cone_of[size_t(j)])] == j;
                pairs += (head ? lb[size_t(j)] > 0.0 : lb[size_t(j)] > -1e30) ? 1 : 0;
            } else {
                pairs += lb[size_t(j)] > -1e30 ? 1 : 0;
            }
            pairs += up ? 1 : 0;
        }
        for (int32_t i = 0; i < m; i++)
            if (s.sense[size_t(i)] != '=') {
                col_kind[size_t(n + i)] = 1;
                pairs++;
            }
        b.lp.comp_pairs = pairs;
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    Model *model() { return env.model(); }
    Env *environment() { return env.env(); }

    SmallModel def;
    factor_test::HookedEnv env;
    ModelData md{};
    BarrierWork w{};
    std::vector<int64_t> col_beg, row_beg, row_end, cone_row_begin;
    std::vector<int32_t> col_len, row_ind, row_col, cone_head, cone_of, cone_rows;
    std::vector<double> coef, row_coef, cone_row_val;
    std::vector<char> sense;
    std::vector<double> lb, ub, obj, rhs, q_diag, x, y, z, ubslack, ubdual, lbslack, lbdual;
    std::vector<double> rp, rd, ru, rc, theta, theta_inv, comp_rhs, comp_rhs_u, comp_rhs_c, nrhs,
        zeros, hist_mu, cone_val, cone_new_x, cone_new_z, cone_work;
    std::vector<std::vector<double>> dir{16}, cone_dir{4};
    std::vector<uint8_t> col_kind;
    std::vector<long double> cone_scale, cone_lambda, cone_theta, cone_theta_inv, cone_w, cone_e1,
        cone_e2, cone_e3, cone_e4, cone_e5;
};

// Cone column j has an explicit lower-bound pair in the fixture's terms.
inline bool has_cone_lower(const Fixture &f, int32_t j) {
    const bool head = f.cone_head[size_t(f.cone_of[size_t(j)])] == j;
    return head ? f.lb[size_t(j)] > 0.0 : f.lb[size_t(j)] > -1e30;
}

// The residuals of the fixture's iterate by plain dense loops over the
// model's equations: rows sum_j a_ij x_j (+ slack) = rhs_i tau; columns
// c tau + Q x - A'y - z - zc + zu = 0; slacks -y_i - z_{n+i} = 0; upper
// bounds x + xu = ub tau; explicit cone lower bounds x - xc = lb tau.
struct Residuals {
    std::vector<double> rp, rd, ru, rc;
};

inline Residuals dense_residuals(const Fixture &f) {
    const SmallModel &s = f.def;
    const int32_t m = s.m, n = s.n, k = f.w.cone_vars;
    const double tau = f.w.tau;
    Residuals r;
    r.rp.assign(size_t(m), 0.0);
    r.rd.assign(size_t(n + m), 0.0);
    r.ru.assign(size_t(n), 0.0);
    r.rc.assign(size_t(k), 0.0);
    for (int32_t i = 0; i < m; i++) {
        double ax = 0.0;
        for (int32_t j = 0; j < n; j++) ax += s.a[size_t(i)][size_t(j)] * f.x[size_t(j)];
        if (s.sense[size_t(i)] != '=') ax += f.x[size_t(n + i)];
        r.rp[size_t(i)] = s.rhs[size_t(i)] * tau - ax;
    }
    for (int32_t j = 0; j < n; j++) {
        double aty = 0.0;
        for (int32_t i = 0; i < m; i++) aty += s.a[size_t(i)][size_t(j)] * f.y[size_t(i)];
        double v = s.obj[size_t(j)] * tau - aty - f.z[size_t(j)] + f.ubdual[size_t(j)];
        if (!s.q_diag.empty()) v += s.q_diag[size_t(j)] * f.x[size_t(j)];
        if (j < k) v -= f.lbdual[size_t(j)];
        r.rd[size_t(j)] = v;
        if (s.ub[size_t(j)] < 1e30)
            r.ru[size_t(j)] = s.ub[size_t(j)] * tau - f.x[size_t(j)] - f.ubslack[size_t(j)];
        if (j < k && has_cone_lower(f, j))
            r.rc[size_t(j)] = f.x[size_t(j)] - s.lb[size_t(j)] * tau - f.lbslack[size_t(j)];
    }
    for (int32_t i = 0; i < m; i++)
        r.rd[size_t(n + i)] =
            -(s.sense[size_t(i)] != '=' ? f.y[size_t(i)] : 0.0) - f.z[size_t(n + i)];
    return r;
}

inline double norm2(const std::vector<double> &v) {
    double s = 0.0;
    for (double e : v) s += e * e;
    return std::sqrt(s);
}

// The vector dot product and the 80-bit cone sums are written by other
// routine families; until theirs are in place they return 0, and the tests
// whose expectations need them skip.
inline bool vector_dot_ready() {
    const double a[2] = {1.0, 2.0};
    return vector_dot(2, a, a) == 5.0;
}
inline bool cone_sums_ready() {
    const double a[2] = {1.0, 2.0};
    return cone_dot_ext(2, a, a) == 5.0L;
}

// The cone kernels likewise: on a one-member cone with eta = 2, w = e and
// lambda = 2 the scaling doubles a value, and the predictor's cone part is
// lambda^-1 o (-lambda o lambda) = -2.
struct OneMemberCone {
    BarrierWork w{};
    int32_t head[2] = {0, 1}, of[1] = {0};
    long double scale[1] = {2.0L}, unit[1] = {1.0L}, lambda[1] = {2.0L};
    OneMemberCone() {
        w.cones = 1;
        w.cone_vars = 1;
        w.cols = 1;
        w.cone.head = head;
        w.cone.of = of;
        w.cone.scale = scale;
        w.cone.w = unit;
        w.cone.lambda = lambda;
    }
};
inline bool cone_scaling_ready() {
    OneMemberCone c;
    double v[1] = {1.0};
    cone_scale_apply(&c.w, 1, v);
    return v[0] == 2.0;
}
inline bool cone_rhs_ready() {
    OneMemberCone c;
    double v[1] = {0.0};
    cone_compl_rhs(&c.w, 0, 0.0, v);
    return cone_scaling_ready() && v[0] == -2.0;
}

}  // namespace resid_test

#define RESID_NEEDS_VECTOR_DOT()                                                 \
    do {                                                                         \
        if (!resid_test::vector_dot_ready()) GTEST_SKIP() << "needs vector_dot"; \
    } while (0)
#define RESID_NEEDS_CONE_SUMS()                                                   \
    do {                                                                          \
        if (!resid_test::cone_sums_ready()) GTEST_SKIP() << "needs cone_dot_ext"; \
    } while (0)
#define RESID_NEEDS_CONE_SCALING()                                                          \
    do {                                                                                    \
        if (!resid_test::cone_scaling_ready()) GTEST_SKIP() << "needs cone_scaling_update"; \
    } while (0)
#define RESID_NEEDS_CONE_RHS()                                                     \
    do {                                                                           \
        if (!resid_test::cone_rhs_ready()) GTEST_SKIP() << "needs cone_compl_rhs"; \
    } while (0)
