// A small working model in array form, built from dense rows, for the
// tests of the passes that read the array form directly.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"

struct ArrayRow {
    std::vector<double> coefs;  // one per column; 0 for no entry
    char sense;                 // '<' or '='
    double rhs;
};

// Fills *out with a working model of the given columns (bounds, costs) and
// rows on env; the matrix is in array form only (row-wise).
inline void build_array_model(Env *env, WorkCounter *counter, const std::vector<double> &lb,
                              const std::vector<double> &ub, const std::vector<double> &obj,
                              const std::vector<ArrayRow> &rows, PresolveModel **out) {
    const int32_t n = int32_t(lb.size()), m = int32_t(rows.size());
    PresolveModel *pm = nullptr;
    ASSERT_EQ(presolve_model_create(env, nullptr, &pm), 0);
    *out = pm;
    pm->arr.mode = 1;
    pm->work = counter;
    timer_init_start(&pm->clock.timer, counter, 0);
    ASSERT_EQ(presolve_reserve_cols(env, pm, n), 0);
    ASSERT_EQ(presolve_reserve_rows(env, pm, m), 0);
    for (int32_t j = 0; j < n; j++) {
        pm->col_lb[j] = lb[j];
        pm->col_ub[j] = ub[j];
        pm->col_obj[j] = obj[j];
    }
    int64_t nnz = 0;
    for (const ArrayRow &r : rows)
        for (const double a : r.coefs) nnz += a != 0.0;
    pm->arr.row_start = static_cast<int64_t *>(env_calloc(env, m + 1, sizeof(int64_t)));
    pm->arr.row_len = static_cast<int32_t *>(env_calloc(env, m + 1, sizeof(int32_t)));
    pm->arr.row_col = static_cast<int32_t *>(env_calloc(env, nnz + 1, sizeof(int32_t)));
    pm->arr.row_val = static_cast<double *>(env_calloc(env, nnz + 1, sizeof(double)));
    ASSERT_NE(pm->arr.row_val, nullptr);
    pm->arr.capacity = nnz;
    int64_t k = 0;
    for (int32_t i = 0; i < m; i++) {
        pm->arr.row_start[i] = k;
        for (int32_t j = 0; j < n; j++) {
            const double a = rows[i].coefs[j];
            if (a == 0.0) continue;
            pm->arr.row_col[k] = j;
            pm->arr.row_val[k] = a;
            k++;
            pm->col_len[j]++;
        }
        pm->arr.row_len[i] = int32_t(k - pm->arr.row_start[i]);
        pm->row_len[i] = pm->arr.row_len[i];
        pm->row_sense[i] = rows[i].sense;
        pm->row_rhs[i] = rows[i].rhs;
    }
    pm->arr.row_start[m] = k;
    pm->num_nonzeros = nnz;
}
