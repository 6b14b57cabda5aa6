// A small model given by dense data, loaded as an original Model and as a
// PresolveModel filled by hand through the working-model primitives, with
// reductions applied by hand (each with its record), so that tests of the
// presolved-model build and of postsolve run without the loader.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"

namespace working_model {

// Rows are '<' or '=' (the form a PresolveModel holds).
struct LpData {
    std::vector<double> obj;
    std::vector<double> lb;
    std::vector<double> ub;
    std::vector<char> vtype;  // empty: all continuous
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<std::vector<std::pair<int, double>>> rows;
    double objcon = 0.0;

    int n() const { return int(obj.size()); }
    int m() const { return int(rhs.size()); }
};

// The original model of the data; null on failure.
inline KSMmodel *load_original(KSMenv *env, const LpData &lp) {
    const int n = lp.n();
    std::vector<std::vector<std::pair<int, double>>> cols(static_cast<size_t>(n));
    for (int i = 0; i < lp.m(); i++)
        for (auto [j, v] : lp.rows[size_t(i)]) cols[size_t(j)].push_back({i, v});
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (auto &c : cols) {
        beg.push_back(int(ind.size()));
        len.push_back(int(c.size()));
        for (auto [i, v] : c) {
            ind.push_back(i);
            val.push_back(v);
        }
    }
    KSMmodel *model = nullptr;
    std::vector<char> sense = lp.sense;
    const int rc = KSMloadmodel(env, &model, "original", n, lp.m(), 1, lp.objcon, lp.obj.data(),
                                sense.data(), lp.rhs.data(), beg.data(), len.data(), ind.data(),
                                val.data(), lp.lb.data(), lp.ub.data(),
                                lp.vtype.empty() ? nullptr : lp.vtype.data(), nullptr, nullptr);
    return rc == 0 ? model : nullptr;
}

// The working model of the data in linked form; mip 1 gives it column types
// (and primal-only records).  0 or an error code.
inline int fill_working(Env *env, Model *model, const LpData &lp, int mip, PresolveModel **out) {
    *out = nullptr;
    PresolveModel *pm = nullptr;
    int rc = presolve_model_create(env, model, &pm);
    if (rc != 0) return rc;
    pm->load.mip_presolve = mip;
    pm->load.orig_cols = lp.n();
    pm->load.orig_rows = lp.m();
    pm->obj_constant = lp.objcon;
    if (rc == 0) rc = presolve_reserve_cols(env, pm, lp.n());
    if (rc == 0) rc = presolve_reserve_rows(env, pm, lp.m());
    if (rc == 0 && mip) {
        rc = env_array_resize(env, pm->col_type, pm->col_capacity > 0 ? pm->col_capacity : 1);
        for (int j = 0; rc == 0 && j < lp.n(); j++)
            pm->col_type[j] = lp.vtype.empty() ? 'C' : lp.vtype[size_t(j)];
    }
    for (int j = 0; rc == 0 && j < lp.n(); j++) {
        pm->col_obj[j] = lp.obj[size_t(j)];
        pm->col_lb[j] = lp.lb[size_t(j)];
        pm->col_ub[j] = lp.ub[size_t(j)];
    }
    for (int i = 0; rc == 0 && i < lp.m(); i++) {
        pm->row_rhs[i] = lp.rhs[size_t(i)];
        pm->row_sense[i] = lp.sense[size_t(i)];
        // Inserted back to front, so that each row list runs in column order.
        const auto &row = lp.rows[size_t(i)];
        for (size_t k = row.size(); rc == 0 && k-- > 0;)
            rc = presolve_insert_nonzero(env, pm, i, row[k].first, row[k].second, nullptr);
    }
    if (rc != 0) {
        presolve_model_free(env, &pm);
        return rc;
    }
    *out = pm;
    return 0;
}

// The live node of (row, column), or null.
inline PresolveNode *find_node(PresolveModel *pm, int row, int column) {
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column == column) return e;
    return nullptr;
}

inline void delete_node(PresolveModel *pm, PresolveNode *e) {
    pm->row_len[e->row]--;
    pm->col_len[e->column]--;
    pm->num_nonzeros--;
    e->column = -1;
}

// Fixes column j at value: its record, the right-hand sides and the
// objective constant take it, the column goes.
inline int fix_column(Env *env, PresolveModel *pm, int j, double value) {
    const int rc = reduction_log_fix_col(env, pm, j, value);
    if (rc != 0) return rc;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        pm->row_rhs[e->row] -= e->value * value;
        delete_node(pm, e);
    }
    pm->obj_constant += pm->col_obj[j] * value;
    pm->col_len[j] = -1;
    return 0;
}

// Removes row i with its entries (a redundant row): removal code -2.
inline void remove_row(PresolveModel *pm, int i) {
    for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) delete_node(pm, e);
    pm->row_len[i] = -2;
    pm->counts.rows_removed++;
}

// Substitutes column c out through the equality row r: with a the pivot,
// x_c = b/a - sum a_j/a x_j.  Writes the record, folds the column into the
// objective and the other rows, and removes row and column.
inline int substitute_column(Env *env, PresolveModel *pm, int c, int r) {
    PresolveNode *pivot = find_node(pm, r, c);
    if (pivot == nullptr || pm->row_sense[r] != '=') return ERR_INVALID_ARGUMENT;
    const double a = pivot->value;
    const double constant = pm->row_rhs[r] / a;
    int rc = reduction_log_subst_col(env, pm, 0, c, r, constant, a, pm->row_head[r],
                                     pm->row_len[r] - 1);
    if (rc != 0) return rc;
    // The terms of x_c: constant + sum f_j x_j.
    std::vector<std::pair<int, double>> terms;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0 && e->column != c) terms.push_back({e->column, -e->value / a});
    pm->obj_constant += pm->col_obj[c] * constant;
    for (auto [j, f] : terms) pm->col_obj[j] += pm->col_obj[c] * f;
    for (PresolveNode *e = pm->col_head[c]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0 || e->row == r) continue;
        const int i = e->row;
        const double aic = e->value;
        pm->row_rhs[i] -= aic * constant;
        for (auto [j, f] : terms) {
            PresolveNode *t = find_node(pm, i, j);
            if (t != nullptr) t->value += aic * f;
            else if ((rc = presolve_insert_nonzero(env, pm, i, j, aic * f, nullptr)) != 0)
                return rc;
        }
        delete_node(pm, e);
    }
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) delete_node(pm, e);
    pm->row_len[r] = -1;
    pm->col_len[c] = -1;
    return 0;
}

// Replaces column j by scale * x' + offset (a shift for scale 1, a
// complement for scale -1 with offset the upper bound).
inline int affine_column(Env *env, PresolveModel *pm, int j, double offset, double scale) {
    const int rc = reduction_log_push_col_affine(env, pm, j, offset, scale);
    if (rc != 0) return rc;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        pm->row_rhs[e->row] -= e->value * offset;
        e->value *= scale;
    }
    pm->obj_constant += pm->col_obj[j] * offset;
    pm->col_obj[j] *= scale;
    const double lo = (pm->col_lb[j] - offset) / scale;
    const double hi = (pm->col_ub[j] - offset) / scale;
    pm->col_lb[j] = std::fmin(lo, hi);
    pm->col_ub[j] = std::fmax(lo, hi);
    pm->counts.col_transforms++;
    return 0;
}

// The array form of the working model's live entries (column-wise and
// row-wise), with arr.mode set: the form the LP presolve works in.
inline int to_array_form(Env *env, PresolveModel *pm) {
    const int n = pm->num_cols;
    const int m = pm->num_rows;
    int64_t nnz = 0;
    for (int j = 0; j < n; j++)
        for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            if (e->column >= 0) nnz++;
    int rc = 0;
    if (rc == 0) rc = env_array_resize(env, pm->arr.col_start, pm->col_capacity + 1);
    if (rc == 0) rc = env_array_resize(env, pm->arr.col_len, pm->col_capacity);
    if (rc == 0) rc = env_array_resize(env, pm->arr.col_row, nnz > 0 ? nnz : 1);
    if (rc == 0) rc = env_array_resize(env, pm->arr.col_val, nnz > 0 ? nnz : 1);
    if (rc == 0) rc = env_array_resize(env, pm->arr.row_start, pm->row_capacity + 1);
    if (rc == 0) rc = env_array_resize(env, pm->arr.row_len, pm->row_capacity);
    if (rc == 0) rc = env_array_resize(env, pm->arr.row_col, nnz > 0 ? nnz : 1);
    if (rc == 0) rc = env_array_resize(env, pm->arr.row_val, nnz > 0 ? nnz : 1);
    if (rc != 0) return rc;
    int64_t pos = 0;
    for (int j = 0; j < n; j++) {
        pm->arr.col_start[j] = pos;
        for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            pm->arr.col_row[pos] = e->row;
            pm->arr.col_val[pos] = e->value;
            pos++;
        }
        pm->arr.col_len[j] = int32_t(pos - pm->arr.col_start[j]);
    }
    pm->arr.col_start[n] = pos;
    pos = 0;
    for (int i = 0; i < m; i++) {
        pm->arr.row_start[i] = pos;
        for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            pm->arr.row_col[pos] = e->column;
            pm->arr.row_val[pos] = e->value;
            pos++;
        }
        pm->arr.row_len[i] = int32_t(pos - pm->arr.row_start[i]);
    }
    pm->arr.row_start[m] = pos;
    pm->arr.capacity = nnz;
    pm->arr.mode = 1;
    return 0;
}

// Largest violation of the original data's rows and bounds at x.
inline double max_violation(const LpData &lp, const std::vector<double> &x) {
    double worst = 0.0;
    for (int j = 0; j < lp.n(); j++) {
        worst = std::fmax(worst, lp.lb[size_t(j)] - x[size_t(j)]);
        worst = std::fmax(worst, x[size_t(j)] - lp.ub[size_t(j)]);
    }
    for (int i = 0; i < lp.m(); i++) {
        double act = 0.0;
        for (auto [j, v] : lp.rows[size_t(i)]) act += v * x[size_t(j)];
        const double d = act - lp.rhs[size_t(i)];
        worst = std::fmax(worst, lp.sense[size_t(i)] == '=' ? std::fabs(d) : d);
    }
    return worst;
}

inline double objective(const LpData &lp, const std::vector<double> &x) {
    double v = lp.objcon;
    for (int j = 0; j < lp.n(); j++) v += lp.obj[size_t(j)] * x[size_t(j)];
    return v;
}

}  // namespace working_model
