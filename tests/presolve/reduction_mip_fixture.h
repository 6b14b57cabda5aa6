// Small working models of the main presolve (column types, linked form,
// activity data current, every row and column pending) for the tests of
// the row reductions, and readers of their rows.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"

namespace reduction_mip {

constexpr double INF = 1e30;

struct Term {
    int32_t col;
    double value;
};
struct Row {
    std::vector<Term> terms;
    char sense;  // '<' or '='
    double rhs;
};
struct Spec {
    std::vector<double> lb, ub, obj;
    std::string types;  // one of C, B, I per column
    std::vector<Row> rows;
};

// Binary columns 0 .. n - 1 without objective.
inline Spec binaries(int32_t n) {
    Spec s;
    s.lb.assign(size_t(n), 0.0);
    s.ub.assign(size_t(n), 1.0);
    s.obj.assign(size_t(n), 0.0);
    s.types.assign(size_t(n), 'B');
    return s;
}

// The parameters of the aggregation that the test environment leaves at
// zero, at their defaults.
inline void aggregation_defaults(Env *env) {
    env->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
    env->pv.KEST_PAR_ZERO = 1e-13;
    env->pv.FeasibilityTol = 1e-6;
}

inline PresolveModel *build(Env *env, const Spec &s) {
    const int32_t n = int32_t(s.lb.size()), m = int32_t(s.rows.size());
    PresolveModel *pm = presolve_test::make_model(env, m, n);
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (int32_t j = 0; j < n; j++) {
        pm->col_lb[j] = s.lb[size_t(j)];
        pm->col_ub[j] = s.ub[size_t(j)];
        pm->col_obj[j] = s.obj.empty() ? 0.0 : s.obj[size_t(j)];
        pm->col_type[j] = s.types[size_t(j)];
        if (s.types[size_t(j)] == 'B') pm->load.num_binary++;
        if (s.types[size_t(j)] != 'C') pm->load.num_integer++;
    }
    for (int32_t i = 0; i < m; i++) {
        pm->row_sense[i] = s.rows[size_t(i)].sense;
        pm->row_rhs[i] = s.rows[size_t(i)].rhs;
        const std::vector<Term> &t = s.rows[size_t(i)].terms;
        // Back to front, so that the row list runs in term order.
        for (size_t k = t.size(); k-- > 0;)
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, i, t[k].col, t[k].value, nullptr));
    }
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

struct Guard {
    Env *env;
    PresolveModel *pm;
    ~Guard() { presolve_model_free(env, &pm); }
};

// The live entries of row r by column.
inline std::map<int32_t, double> row_terms(const PresolveModel *pm, int32_t r) {
    std::map<int32_t, double> out;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) out[e->column] = e->value;
    return out;
}

inline std::vector<int32_t> live_rows(const PresolveModel *pm) {
    std::vector<int32_t> out;
    for (int32_t r = 0; r < pm->num_rows; r++)
        if (pm->row_len[r] >= 0) out.push_back(r);
    return out;
}

}  // namespace reduction_mip
