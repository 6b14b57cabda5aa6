// A reduction log filled by hand for the crush tests: a working model of
// the given size whose records the writers put down, moved into a log with
// the index maps a test names, as the presolved-model build would leave it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "test_env.h"

// Allocation hooks that fail once a budget of successful allocations is
// used up (budget < 0: never).
struct CrushAllocBudget {
    long budget = -1;
};

inline bool crush_alloc_take(void *data) {
    CrushAllocBudget *b = static_cast<CrushAllocBudget *>(data);
    if (b->budget == 0) return false;
    if (b->budget > 0) b->budget--;
    return true;
}
inline void *crush_malloc(size_t n, void *data) {
    return crush_alloc_take(data) ? std::malloc(n) : nullptr;
}
inline void *crush_calloc(size_t c, size_t n, void *data) {
    return crush_alloc_take(data) ? std::calloc(c, n) : nullptr;
}
inline void *crush_realloc(void *p, size_t n, void *data) {
    return crush_alloc_take(data) ? std::realloc(p, n) : nullptr;
}
inline void crush_free(void *p, void *) { std::free(p); }

class CrushTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        // Every block of a test is made and freed while the hooks are in.
        env->shared.hooks.malloc_hook = crush_malloc;
        env->shared.hooks.calloc_hook = crush_calloc;
        env->shared.hooks.realloc_hook = crush_realloc;
        env->shared.hooks.free_hook = crush_free;
        env->shared.hooks.hook_data = &alloc;
    }

    void TearDown() override {
        alloc.budget = -1;
        workspace.dense.reset();
        workspace.size = 0;
        reduction_log_release(env, log);
        presolve_model_free(env, &pm);
        env->shared.hooks = EnvHooks{};
        KSMfreeenv(env);
    }

    // A working model of n columns (bounds [0, 10]) and m rows.
    void make_model(int n, int m) {
        ASSERT_EQ(presolve_model_create(env, nullptr, &pm), 0);
        ASSERT_EQ(presolve_reserve_cols(env, pm, n), 0);
        ASSERT_EQ(presolve_reserve_rows(env, pm, m), 0);
        ASSERT_EQ(presolve_alloc_first_block(env, pm, 64), 0);
        for (int j = 0; j < n; j++) pm->col_ub[j] = 10.0;
    }

    // Moves the records into a log whose first n_orig columns are the
    // original ones, with the given column and row maps; presolved
    // columns beyond the kept ones (slacks) as extra_cols.
    void finish(int n_orig, const std::vector<int> &col_map, const std::vector<int> &row_map,
                int extra_cols = 0) {
        ASSERT_EQ(reduction_log_create(env, &log), 0);
        log->orig_num_vars = n_orig;
        log->orig_num_constrs = static_cast<int>(row_map.size());
        log->num_cols = static_cast<int>(col_map.size());
        log->num_rows = static_cast<int>(row_map.size());
        int kept = 0, kept_rows = 0;
        for (int c : col_map) kept += c >= 0;
        for (int r : row_map) kept_rows += r >= 0;
        log->num_kept_cols = kept;
        log->presolved_num_cols = kept + extra_cols;
        log->presolved_num_vars = kept + extra_cols;
        log->presolved_num_constrs = kept_rows;
        log->primal_only = pm != nullptr ? reduction_log_primal_only(pm) : 1;
        ASSERT_EQ(env_array_resize(env, log->col_map, std::max<int64_t>(1, col_map.size())), 0);
        ASSERT_EQ(env_array_resize(env, log->row_map, std::max<int64_t>(1, row_map.size())), 0);
        for (size_t j = 0; j < col_map.size(); j++) log->col_map[j] = col_map[j];
        for (size_t i = 0; i < row_map.size(); i++) log->row_map[i] = row_map[i];
        if (pm != nullptr) {
            log->arena = pm->reductions.arena;
            log->records = pm->reductions.records;
            pm->reductions.arena = nullptr;
            pm->reductions.records = nullptr;
        }
    }

    // The dense work vector of row crushing over the log's columns.
    double *dense() {
        EXPECT_EQ(crush_row_workspace_reserve(env, &workspace, log->num_cols), 0);
        return workspace.dense.data();
    }

    bool dense_empty() const {
        for (int64_t j = 0; j < workspace.size; j++)
            if (workspace.dense[j] != CRUSH_EMPTY) return false;
        return true;
    }

    KSMenv *env = nullptr;
    CrushAllocBudget alloc;
    PresolveModel *pm = nullptr;
    ReductionLog *log = nullptr;
    CrushRowWorkspace workspace;
};
