// A small mixed-integer working model for the tests of single main-loop
// reductions: columns with bounds, costs and types, rows of '<' or '='
// sense, the worklist listing everything, the counts of integer and binary
// columns and the activity data current.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"

namespace small_mip {

struct Entry {
    int32_t row, col;
    double value;
};

struct Model {
    std::vector<double> lb, ub, obj;
    std::string types;  // one of 'C', 'I', 'B' per column
    std::string sense;  // '<' or '=' per row
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

// The working model of m in env; null (with a failed expectation) when it
// cannot be made.  Entries are inserted back to front so that each row
// lists its columns in the order given.
inline PresolveModel *build(Env *env, const Model &m) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
        pm->col_type[j] = m.types[j];
        if (m.types[j] != 'C') pm->load.num_integer++;
        if (m.types[j] == 'B') pm->load.num_binary++;
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (size_t k = m.entries.size(); k-- > 0;) {
        const Entry &e = m.entries[k];
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    }
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// The linked form's invariants, after the purge that makes the nonzero
// count exact.
inline void expect_consistent(PresolveModel *pm) {
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

// The live coefficient of (row, column), 0 when there is none.
inline double coef(const PresolveModel *pm, int32_t row, int32_t col) {
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column == col) return e->value;
    return 0.0;
}

// Runs pass on a fresh copy of m with allocation k failing, for k = 0, 1,
// ... until the pass succeeds: every failure must be 10001 and leave the
// linked form consistent (leaks show under the sanitizer build).
template <class Pass>
void allocation_sweep(const Model &m, Pass pass) {
    for (long k = 0;; k++) {
        presolve_test::BudgetEnv env;
        PresolveModel *pm = build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        env.fail_after(k);
        const int rc = pass(env.get(), pm);
        env.never_fail();
        expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
        if (rc == 0) break;
        ASSERT_EQ(rc, 10001) << "allocation " << k;
        ASSERT_LT(k, 10000) << "the pass never succeeds";
    }
}

}  // namespace small_mip
