// Barrier problems for the tests of the normal-equations factorization: a
// constraint matrix with scalings, senses, dense columns and cones in the
// caller's row order; its layout in factor order as the model and the
// barrier work the factorization reads; the matrix formed explicitly; the
// analysis, scratch and storage of its factor; random and Netlib problems.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_symbolic.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "test_env.h"
#include "barrier_work_builder.h"

namespace normal_test {

// A barrier problem in the caller's row order.
struct Problem {
    int32_t m = 0, n = 0;
    std::vector<std::vector<std::pair<int32_t, double>>> cols;  // per column (row, value)
    std::vector<double> theta;                                  // n columns, then m slacks
    std::vector<char> sense;
    std::vector<int32_t> dense;                                 // dense model columns
    std::vector<bool> uniform;                                  // per column: give its common value
    // Cones: rows and values, scaling, head column, whether dense.
    struct Cone {
        std::vector<std::pair<int32_t, double>> entries;
        double theta;
        int32_t head;
        bool dense;
    };
    std::vector<Cone> cones;
    // When positive, the analysis's order keeps rows from this one on last.
    int32_t sparse_rows = 0;
};

// The arrays the model and the barrier work point at, in factor order.
struct Built {
    ModelData md{};
    BarrierWork bw{};
    std::vector<int64_t> col_beg;
    std::vector<int32_t> col_len, row_ind, row_col;
    std::vector<double> coef, row_coef;
    std::vector<int64_t> row_beg, row_end, row_entry_pos;
    std::vector<char> sense;
    std::vector<double> theta, theta_inv, uniform;
    std::vector<int32_t> dense_pos, dense_list, cone_mark, cone_head, cone_rows, row_cones;
    std::vector<int64_t> cone_row_begin, row_cone_begin, row_cone_pos;
    std::vector<double> cone_row_val, cone_val;
};

inline int32_t dense_count(const Problem &pr) {
    int32_t k = int32_t(pr.dense.size());
    for (const auto &c : pr.cones) k += c.dense ? 1 : 0;
    return k;
}

// Points the model and the barrier work at pr with row i renumbered to
// rowpos[i] and extra row k (dense columns first, then dense cones) placed
// at extra position xpos[k]; columns sorted by row.
inline void lay_out(const Problem &pr, const std::vector<int32_t> &rowpos, const std::vector<int32_t> &xpos,
             Built *b) {
    const int32_t m = pr.m, n = pr.n, k = dense_count(pr), nc = int32_t(pr.cones.size());
    b->col_beg.assign(size_t(n) + 1, 0);
    b->col_len.assign(size_t(std::max(n, 1)), 0);
    b->row_ind.clear();
    b->coef.clear();
    for (int32_t j = 0; j < n; j++) {
        auto e = pr.cols[size_t(j)];
        for (auto &x : e) x.first = rowpos[size_t(x.first)];
        std::sort(e.begin(), e.end());
        b->col_beg[size_t(j)] = int64_t(b->row_ind.size());
        b->col_len[size_t(j)] = int32_t(e.size());
        for (auto &x : e) {
            b->row_ind.push_back(x.first);
            b->coef.push_back(x.second);
        }
    }
    b->col_beg[size_t(n)] = int64_t(b->row_ind.size());
    std::vector<std::vector<std::pair<int32_t, int64_t>>> rows(static_cast<size_t>(m));
    for (int32_t j = 0; j < n; j++)
        for (int64_t l = b->col_beg[size_t(j)]; l < b->col_beg[size_t(j) + 1]; l++)
            rows[size_t(b->row_ind[size_t(l)])].push_back({j, l});
    b->row_beg.assign(size_t(std::max(m, 1)), 0);
    b->row_end.assign(size_t(std::max(m, 1)), 0);
    b->row_col.clear();
    b->row_coef.clear();
    b->row_entry_pos.clear();
    for (int32_t i = 0; i < m; i++) {
        b->row_beg[size_t(i)] = int64_t(b->row_col.size());
        for (auto &x : rows[size_t(i)]) {
            b->row_col.push_back(x.first);
            b->row_coef.push_back(b->coef[size_t(x.second)]);
            b->row_entry_pos.push_back(x.second);
        }
        b->row_end[size_t(i)] = int64_t(b->row_col.size());
    }
    b->row_entry_pos.push_back(0);
    b->sense.assign(size_t(std::max(m, 1)), '<');
    b->theta.assign(size_t(n + m), 0.0);
    b->theta_inv.assign(size_t(std::max(n, 1)), 0.0);
    b->uniform.assign(size_t(std::max(n, 1)), 0.0);
    for (int32_t j = 0; j < n; j++) {
        b->theta[size_t(j)] = pr.theta[size_t(j)];
        b->theta_inv[size_t(j)] = 1.0 / pr.theta[size_t(j)];
        if (!pr.uniform.empty() && pr.uniform[size_t(j)] && !pr.cols[size_t(j)].empty())
            b->uniform[size_t(j)] = pr.cols[size_t(j)][0].second;
    }
    for (int32_t i = 0; i < m; i++) {
        b->theta[size_t(n + rowpos[size_t(i)])] = pr.theta[size_t(n + i)];
        b->sense[size_t(rowpos[size_t(i)])] = pr.sense[size_t(i)];
    }
    b->dense_pos.assign(size_t(std::max(n, 1)), -1);
    b->dense_list.assign(size_t(std::max(k, 1)), -1);
    b->cone_mark.assign(size_t(std::max(nc, 1)), -1);
    int32_t x = 0;
    for (int32_t c : pr.dense) {
        b->dense_pos[size_t(c)] = xpos[size_t(x)];
        b->dense_list[size_t(xpos[size_t(x)])] = c;
        x++;
    }
    b->cone_row_begin.assign(1, 0);
    b->cone_rows.clear();
    b->cone_row_val.clear();
    b->cone_val.clear();
    b->cone_head.clear();
    std::vector<std::vector<std::pair<int32_t, int64_t>>> rc(static_cast<size_t>(m));
    for (int32_t c = 0; c < nc; c++) {
        const auto &cone = pr.cones[size_t(c)];
        if (cone.dense) {
            b->cone_mark[size_t(c)] = xpos[size_t(x)];
            b->dense_list[size_t(xpos[size_t(x)])] = n + c;
            x++;
        }
        auto e = cone.entries;
        for (auto &y : e) y.first = rowpos[size_t(y.first)];
        std::sort(e.begin(), e.end());
        for (auto &y : e) {
            rc[size_t(y.first)].push_back({c, int64_t(b->cone_rows.size())});
            b->cone_rows.push_back(y.first);
            b->cone_row_val.push_back(y.second);
        }
        b->cone_row_begin.push_back(int64_t(b->cone_rows.size()));
        b->cone_val.push_back(cone.theta);
        b->cone_head.push_back(cone.head);
    }
    b->row_cone_begin.assign(1, 0);
    b->row_cones.clear();
    b->row_cone_pos.clear();
    for (int32_t i = 0; i < m; i++) {
        for (auto &y : rc[size_t(i)]) {
            b->row_cones.push_back(y.first);
            b->row_cone_pos.push_back(y.second);
        }
        b->row_cone_begin.push_back(int64_t(b->row_cones.size()));
    }
    b->cone_rows.push_back(0);
    b->cone_row_val.push_back(0);
    b->row_cones.push_back(0);
    b->row_cone_pos.push_back(0);

    ModelData &md = b->md;
    md.num_constrs = m;
    md.num_vars = n;
    md.num_cones = nc;
    md.lin.sense = b->sense.data();
    md.matrix.col_beg = b->col_beg.data();
    md.matrix.col_len = b->col_len.data();
    md.matrix.row_ind = b->row_ind.data();
    md.matrix.coef = b->coef.data();
    md.matrix.row_beg = b->row_beg.data();
    md.matrix.row_end = b->row_end.data();
    md.matrix.row_col = b->row_col.data();
    md.matrix.row_coef = b->row_coef.data();
    BarrierWork &bw = b->bw;
    bw.rows = m;
    bw.rows_normal = m;
    bw.cols = n;
    bw.dense.count = k;
    bw.dense.pos = b->dense_pos.data();
    bw.dense.list = b->dense_list.data();
    bw.cones = nc;
    bw.cone_map.row_begin = b->cone_row_begin.data();
    bw.cone_map.rows = b->cone_rows.data();
    bw.cone_map.row_cone_begin = b->row_cone_begin.data();
    bw.cone_map.row_cones = b->row_cones.data();
    bw.cone.mark = b->cone_mark.data();
    bw.scaling.theta = b->theta.data();
    bw.scaling.theta_inv = b->theta_inv.data();
    bw.lp.col_coef = pr.uniform.empty() ? nullptr : b->uniform.data();
    bw.order.row_entry_pos = b->row_entry_pos.data();
    bw.cone_map.row_val = b->cone_row_val.data();
    bw.cone.val = b->cone_val.data();
    bw.cone.head = b->cone_head.data();
    bw.run.flops_est = 2.0 * double(b->row_ind.size());
    bw.cone_map.row_cone_pos = b->row_cone_pos.data();
}

// lay_out with the rows in their own order and no dense-column order: for
// tests that use the laid-out model without a factor.
inline void lay_out_in_order(const Problem &pr, Built *b) {
    std::vector<int32_t> rows(size_t(pr.m));
    for (int32_t i = 0; i < pr.m; i++) rows[size_t(i)] = i;
    lay_out(pr, rows, {}, b);
}

// The matrix to factor, dense, in factor order (from the laid-out arrays).
inline std::vector<double> explicit_matrix(const Problem &pr, const Built &b, int32_t dim) {
    const int32_t m = pr.m, n = pr.n;
    std::vector<double> a(size_t(dim) * size_t(dim), 0.0);
    auto at = [&](int32_t r, int32_t s) -> double & { return a[size_t(r) * size_t(dim) + size_t(s)]; };
    for (int32_t j = 0; j < n; j++) {
        const int64_t b0 = b.col_beg[size_t(j)], b1 = b.col_beg[size_t(j) + 1];
        const int32_t k = b.dense_pos[size_t(j)];
        for (int64_t x = b0; x < b1; x++) {
            const int32_t r = b.row_ind[size_t(x)];
            if (k >= 0) {
                at(m + k, r) += b.coef[size_t(x)];
                at(r, m + k) += b.coef[size_t(x)];
                continue;
            }
            for (int64_t y = b0; y < b1; y++)
                at(r, b.row_ind[size_t(y)]) += pr.theta[size_t(j)] * b.coef[size_t(x)] * b.coef[size_t(y)];
        }
        if (k >= 0) at(m + k, m + k) -= 1.0 / pr.theta[size_t(j)];
    }
    for (int32_t c = 0; c < int32_t(pr.cones.size()); c++) {
        const int64_t b0 = b.cone_row_begin[size_t(c)], b1 = b.cone_row_begin[size_t(c) + 1];
        const int32_t k = b.cone_mark[size_t(c)];
        for (int64_t x = b0; x < b1; x++) {
            const int32_t r = b.cone_rows[size_t(x)];
            if (k >= 0) {
                at(m + k, r) += b.cone_row_val[size_t(x)];
                at(r, m + k) += b.cone_row_val[size_t(x)];
                continue;
            }
            for (int64_t y = b0; y < b1; y++)
                at(r, b.cone_rows[size_t(y)]) += b.cone_val[size_t(c)] * b.cone_row_val[size_t(x)] *
                                                  b.cone_row_val[size_t(y)];
        }
        if (k >= 0) at(m + k, m + k) -= 0.5 / pr.theta[size_t(pr.cones[size_t(c)].head)];
    }
    for (int32_t i = 0; i < m; i++)
        if (b.sense[size_t(i)] != '=') at(i, i) += b.theta[size_t(n + i)];
    return a;
}

// Analyses pr in a random row order, lays it out in factor order (with its
// column groups when asked), and makes the scratch and the storage; with
// product_form the analysis also makes the dense updates' index lists.  The
// factor and b stay the caller's.
inline int build(Model *model, const Problem &pr, uint32_t seed, bool groups, Built *b, CholeskyFactor **out,
                 bool product_form = false) {
    Env *env = model->env;
    const int32_t m = pr.m, k = dense_count(pr), dim = m + k;
    std::vector<int32_t> rowpos(static_cast<size_t>(m)), xpos(static_cast<size_t>(k));
    std::iota(rowpos.begin(), rowpos.end(), 0);
    std::iota(xpos.begin(), xpos.end(), 0);
    std::mt19937 rng(seed);
    std::shuffle(rowpos.begin(), pr.sparse_rows > 0 ? rowpos.begin() + pr.sparse_rows : rowpos.end(), rng);
    // The analysis reads the caller's order.
    std::vector<int32_t> ident(static_cast<size_t>(m));
    std::iota(ident.begin(), ident.end(), 0);
    lay_out(pr, ident, xpos, b);
    model->data = &b->md;
    *out = nullptr;
    CholeskyFactor *f = nullptr;
    KSM_TRY(cholesky_factor_create(env, 0, dim, &f));
    *out = f;
    f->threads = 1;
    f->matrix_mode = FACTOR_MODE_NORMAL;
    f->regular_dim = m;
    f->product_form = product_form ? 1 : 0;
    f->perm = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(dim > 0 ? dim : 1)));
    if (f->perm == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < m; i++) f->perm[i] = rowpos[size_t(i)];
    for (int32_t i = 0; i < k; i++) f->perm[m + i] = m + i;
    KSM_TRY(cholesky_symbolic(model, barrier_test::normal_view(model, &b->bw), f, nullptr));
    barrier_corrector_budget(model, &b->bw, f);
    for (int32_t i = 0; i < m; i++) rowpos[size_t(i)] = f->perm[i];
    for (int32_t i = 0; i < k; i++) xpos[size_t(i)] = f->perm[m + i] - m;
    lay_out(pr, rowpos, xpos, b);
    if (groups) KSM_TRY(cholesky_column_groups(model, barrier_test::normal_view(model, &b->bw), f));
    KSM_TRY(cholesky_thread_work_create(model, nullptr, f, nullptr));
    return cholesky_values_alloc(env, f);
}

// A random sparse A (each column 1 to 6 rows, one long column per 40),
// theta from 1e-2 to 1e2, every third row an equality.
inline Problem random_problem(int32_t m, int32_t n, uint32_t seed) {
    Problem pr;
    pr.m = m;
    pr.n = n;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> val(-3.0, 3.0), lt(-2.0, 2.0);
    std::uniform_int_distribution<int32_t> row(0, m - 1), len(1, 6);
    pr.cols.resize(size_t(n));
    for (int32_t j = 0; j < n; j++) {
        const int32_t cnt = j % 40 == 7 ? m / 2 : len(rng);
        std::vector<int32_t> rs;
        while (int32_t(rs.size()) < std::min(cnt, m)) {
            const int32_t r = row(rng);
            if (std::find(rs.begin(), rs.end(), r) == rs.end()) rs.push_back(r);
        }
        for (int32_t r : rs) pr.cols[size_t(j)].push_back({r, val(rng)});
    }
    for (int32_t j = 0; j < n + m; j++) pr.theta.push_back(std::pow(10.0, lt(rng)));
    for (int32_t i = 0; i < m; i++) pr.sense.push_back(i % 3 == 0 ? '=' : '<');
    return pr;
}

// A Netlib model's matrix and senses, theta from 1e-2 to 1e2 drawn from
// seed.
inline void netlib_problem(const std::string &name, uint32_t seed, Problem *pr) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    const ModelData *md = model->data;
    *pr = Problem{};
    pr->m = md->num_constrs;
    pr->n = md->num_vars;
    pr->cols.resize(size_t(pr->n));
    for (int32_t j = 0; j < pr->n; j++)
        for (int64_t p = md->matrix.col_beg[j]; p < md->matrix.col_beg[j] + md->matrix.col_len[j]; p++)
            pr->cols[size_t(j)].push_back({md->matrix.row_ind[p], md->matrix.coef[p]});
    for (int32_t i = 0; i < pr->m; i++) pr->sense.push_back(md->lin.sense[i]);
    KSMfreemodel(model);
    KSMfreeenv(env);
    ASSERT_GT(pr->m, 20);
    ASSERT_GT(pr->n, 20);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lt(-2.0, 2.0);
    for (int32_t j = 0; j < pr->n + pr->m; j++) pr->theta.push_back(std::pow(10.0, lt(rng)));
}

}  // namespace normal_test
