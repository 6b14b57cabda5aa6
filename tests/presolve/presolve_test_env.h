// An environment for the presolve tests whose allocations can be made to
// fail after a budget of successful ones, with the parameters the working
// model reads at their defaults, and the check of the linked form's
// invariants.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"

namespace presolve_test {

// Atomic, since threaded tests allocate through one environment from
// several threads at once.
struct AllocBudget {
    std::atomic<long> budget{-1};  // successful allocations left; -1: never fail
    // Requests of more bytes fail (and are never made); the largest
    // request seen.
    std::atomic<size_t> max_request{SIZE_MAX};
    std::atomic<size_t> largest{0};
};

inline bool take_budget(void *data, size_t bytes) {
    AllocBudget *b = static_cast<AllocBudget *>(data);
    size_t seen = b->largest.load();
    while (bytes > seen && !b->largest.compare_exchange_weak(seen, bytes)) {
    }
    if (bytes > b->max_request.load()) return false;
    long left = b->budget.load();
    while (left != 0) {
        if (left < 0) return true;
        if (b->budget.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}
inline void *budget_malloc(size_t n, void *data) {
    return take_budget(data, n) ? malloc(n) : nullptr;
}
inline void *budget_calloc(size_t c, size_t n, void *data) {
    // An overflowing product fails as a request of every byte.
    const size_t bytes = n != 0 && c > SIZE_MAX / n ? SIZE_MAX : c * n;
    return take_budget(data, bytes) ? calloc(c, n) : nullptr;
}
inline void *budget_realloc(void *p, size_t n, void *data) {
    return take_budget(data, n) ? realloc(p, n) : nullptr;
}
inline void budget_free(void *p, void *) { free(p); }

class BudgetEnv {
public:
    BudgetEnv() {
        env_ = static_cast<Env *>(calloc(1, sizeof(Env)));
        env_->shared.hooks.malloc_hook = budget_malloc;
        env_->shared.hooks.calloc_hook = budget_calloc;
        env_->shared.hooks.realloc_hook = budget_realloc;
        env_->shared.hooks.free_hook = budget_free;
        env_->shared.hooks.hook_data = &alloc_;
        env_->pv.KEST_PAR_INFBOUND = 1e30;
        env_->pv.KEST_PAR_PRELIMIT = 2000000000;
        env_->pv.IntFeasTol = 1e-5;
        env_->pv.OptimalityTarget = -1;
        env_->pv.MemLimit = 1e100;
        env_->pv.SoftMemLimit = 1e100;
    }
    ~BudgetEnv() { free(env_); }
    BudgetEnv(const BudgetEnv &) = delete;
    BudgetEnv &operator=(const BudgetEnv &) = delete;

    Env *get() { return env_; }
    void fail_after(long allocations) { alloc_.budget = allocations; }
    void never_fail() { alloc_.budget = -1; }
    // Requests above bytes fail; the largest request seen so far.
    void refuse_above(size_t bytes) { alloc_.max_request = bytes; }
    size_t largest_request() const { return alloc_.largest; }

private:
    Env *env_;
    AllocBudget alloc_;
};

// Checks the invariants of the linked form: every live node is in exactly
// one row list and one column list (its own), the lengths count the live
// nodes, num_nonzeros counts them all, and the free list holds free_count
// nodes none of which is in a list.
inline void expect_linked_form_consistent(const PresolveModel *pm) {
    std::set<const PresolveNode *> in_rows;
    int64_t live = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        int32_t count = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            EXPECT_TRUE(in_rows.insert(e).second) << "node twice in the row lists";
            EXPECT_EQ(r, e->row);
            if (e->column >= 0) count++;
        }
        if (pm->row_len[r] >= 0) {
            EXPECT_EQ(pm->row_len[r], count) << "row " << r;
        }
        live += count;
    }
    std::set<const PresolveNode *> in_cols;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        int32_t count = 0;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            EXPECT_TRUE(in_cols.insert(e).second) << "node twice in the column lists";
            if (e->column < 0) continue;
            EXPECT_EQ(j, e->column);
            EXPECT_TRUE(in_rows.count(e) == 1) << "live node of column " << j << " in no row";
            count++;
        }
        if (pm->col_len[j] >= 0) {
            EXPECT_EQ(pm->col_len[j], count) << "column " << j;
        }
    }
    EXPECT_EQ(pm->num_nonzeros, live);
    int64_t free_nodes = 0;
    for (const PresolveNode *e = pm->nodes.free_head; e != nullptr; e = e->next_in_col) {
        EXPECT_EQ(0u, in_rows.count(e)) << "free node in a row list";
        EXPECT_EQ(0u, in_cols.count(e)) << "free node in a column list";
        free_nodes++;
    }
    EXPECT_EQ(pm->nodes.free_count, free_nodes);
}

// A working model of the given size in env, with its worklist; fails the
// test when anything cannot be made.
inline PresolveModel *make_model(Env *env, int32_t rows, int32_t cols) {
    PresolveModel *pm = nullptr;
    EXPECT_EQ(0, presolve_model_create(env, nullptr, &pm));
    if (pm == nullptr) return nullptr;
    EXPECT_EQ(0, presolve_worklist_create(env, pm));
    EXPECT_EQ(0, presolve_reserve_rows(env, pm, rows));
    EXPECT_EQ(0, presolve_reserve_cols(env, pm, cols));
    return pm;
}

// A small LP with dense rows over the columns; obj may be empty (all 0).
struct DenseLp {
    std::vector<double> lb, ub, obj;
    std::vector<std::vector<double>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
};

// The LP as the LP presolve loop holds it: the array form current, the
// activity data computed, every row and column pending.
inline PresolveModel *load_dense_lp(Env *env, const DenseLp &lp) {
    const int32_t n = int32_t(lp.lb.size()), m = int32_t(lp.rows.size());
    PresolveModel *pm = make_model(env, m, n);
    if (pm == nullptr) return nullptr;
    for (int32_t j = 0; j < n; j++) {
        pm->col_lb[j] = lp.lb[j];
        pm->col_ub[j] = lp.ub[j];
        pm->col_obj[j] = lp.obj.empty() ? 0.0 : lp.obj[j];
    }
    for (int32_t i = 0; i < m; i++) {
        pm->row_sense[i] = lp.sense[i];
        pm->row_rhs[i] = lp.rhs[i];
        for (int32_t j = 0; j < n; j++) {
            if (lp.rows[i][j] == 0.0) continue;
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, i, j, lp.rows[i][j], nullptr));
        }
    }
    EXPECT_EQ(0, presolve_linked_to_arrays(env, pm));
    pm->arr.mode = 1;
    presolve_refresh_row_activity(pm, env, 0, nullptr);
    return pm;
}

}  // namespace presolve_test
