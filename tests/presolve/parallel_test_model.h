// Small working models for the tests of the parallel-objects pass, its
// keys and its merges: dense rows over a few columns, loaded into the
// linked form with the activity data computed and every row and column
// pending.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"

namespace parallel_test {

constexpr double INF = 1e30;

struct Lp {
    std::vector<double> lb, ub, obj;
    std::string types;  // empty: continuous; mip 1 needs a type per column
    std::vector<std::vector<double>> rows;  // dense, '<' or '=' rows
    std::string sense;
    std::vector<double> rhs;
};

// The working model of lp; mip gives it column types (the main presolve's
// model).  Null on failure.
inline PresolveModel *load(Env *env, const Lp &lp, int mip) {
    const int32_t n = int32_t(lp.lb.size()), m = int32_t(lp.rows.size());
    PresolveModel *pm = presolve_test::make_model(env, m, n);
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = mip;
    if (mip) {
        EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
        for (int32_t j = 0; j < n; j++) pm->col_type[j] = lp.types.empty() ? 'C' : lp.types[j];
    }
    for (int32_t j = 0; j < n; j++) {
        pm->col_lb[j] = lp.lb[j];
        pm->col_ub[j] = lp.ub[j];
        pm->col_obj[j] = lp.obj.empty() ? 0.0 : lp.obj[j];
    }
    for (int32_t i = 0; i < m; i++) {
        pm->row_sense[i] = lp.sense[i];
        pm->row_rhs[i] = lp.rhs[i];
        for (int32_t j = n; j-- > 0;) {
            if (lp.rows[i][j] == 0.0) continue;
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, i, j, lp.rows[i][j], nullptr));
        }
    }
    pm->settings.int_feas_tol = env->pv.IntFeasTol;
    EXPECT_EQ(0, presolve_reserve_dim_scratch(env, pm, (n > m ? n : m) + 2));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// An environment with the parameters the pass reads at their defaults.
inline void set_defaults(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.OptimalityTol = 1e-6;
    env->pv.IntFeasTol = 1e-5;
    env->pv.DualReductions = 1;
    env->pv.KEST_PAR_PREPARALLEL = 1;
    env->pv.KEST_PAR_PREPWLRED = 1;
    env->pv.KEST_PAR_PREOBJPWLRED = 1;
    env->pv.KEST_PAR_PRESPLITROWS = -1;
    env->pv.TimeLimit = 1e100;
    env->pv.WorkLimit = 1e100;
    env->pv.KEST_PAR_VTIMELIMIT = 1e100;
}

// The live entries of row r in column order, hidden ones shown as
// -(column + 2).
inline std::vector<int32_t> row_columns(const PresolveModel *pm, int32_t r) {
    std::vector<int32_t> cols;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column != -1) cols.push_back(e->column);
    return cols;
}

}  // namespace parallel_test
