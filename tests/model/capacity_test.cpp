// Capacity growth of the model data (which arrays follow cap.cols and
// cap.rows, and what their new slots hold) and the lookup of the matrix
// entries of buffered coefficient changes.  Runs on the loaded model of the
// edit fixture: 4 variables, 5 constraints, cap.cols 9, cap.rows 5; the
// failing-allocation sweep of an update that grows the columns builds its
// own models in a counting environment.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "model/capacity.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

class CapacityTest : public ModelEditTest {
public:
    template <typename T>
    T *filled(int64_t n, T value) {
        T *array = static_cast<T *>(env_malloc(model->env, size_t(n) * sizeof(T)));
        for (int64_t i = 0; i < n; i++) array[i] = value;
        return array;
    }

    // An excluded row set holding row 1, sized to the current capacities.
    void make_excluded_set() {
        ModelData *d = model->data;
        ExcludedRowSet *set =
            static_cast<ExcludedRowSet *>(env_calloc(model->env, 1, sizeof(ExcludedRowSet)));
        set->rows = filled<int32_t>(d->cap.rows, 0);
        set->position = filled<int32_t>(d->cap.rows, -1);
        set->alt_rhs = filled<double>(d->cap.rows, 0.0);
        set->alt_col_len = filled<int32_t>(d->cap.cols, 0);
        set->count = 1;
        set->rows[0] = 1;
        set->position[1] = 0;
        set->cache_valid = 1;
        d->excluded_rows = set;
    }
};

TEST_F(CapacityTest, GrowingColumnsFillsNewSlotsWithTheUnsetValues) {
    ModelData *d = model->data;
    const int old = d->cap.cols;
    ASSERT_EQ(old, 9);
    model->elem_attrs.branch_priority = filled<int32_t>(old, 5);
    model->elem_attrs.var_hint_val = filled<double>(old, 2.5);
    model->elem_attrs.var_hint_pri = filled<int32_t>(old, 5);
    model->elem_attrs.partition = filled<int32_t>(old, 5);
    model->elem_attrs.pool_ignore = filled<int32_t>(old, 5);
    model->elem_attrs.iis_lb_force = filled<int32_t>(old, 5);
    model->elem_attrs.iis_ub_force = filled<int32_t>(old, 5);
    model->elem_attrs.var_attr_values = filled<double>(old, 2.5);
    model->mip_starts.count = 2;
    model->mip_starts.x = filled<double *>(2, nullptr);
    model->mip_starts.x[0] = filled<double>(old, 2.5);
    model->mip_starts.x[1] = filled<double>(old, 2.5);
    d->num_pwl_obj_vars = 1;
    d->pwl.beg = filled<int32_t>(old, 5);
    d->pwl.npts = filled<int32_t>(old, 5);
    d->num_obj = 1;
    ASSERT_EQ(row_store_create(model->env, &d->objn.rows, old, 1, 0.0), 0);
    make_excluded_set();

    const int cap = 30;
    ASSERT_EQ(grow_col_capacity(model, cap), 0);
    EXPECT_EQ(d->cap.cols, cap);

    struct IntArray {
        const char *name;
        int32_t *array;
        int32_t fill;
    } ints[] = {
        {"branch_priority", model->elem_attrs.branch_priority, 0},
        {"var_hint_pri", model->elem_attrs.var_hint_pri, 0},
        {"partition", model->elem_attrs.partition, -1},
        {"pool_ignore", model->elem_attrs.pool_ignore, 0},
        {"iis_lb_force", model->elem_attrs.iis_lb_force, -1},
        {"iis_ub_force", model->elem_attrs.iis_ub_force, -1},
        {"pwl_beg", d->pwl.beg, 0},
        {"pwl_npts", d->pwl.npts, 0},
    };
    for (const IntArray &a : ints) {
        for (int j = 0; j < old; j++) EXPECT_EQ(a.array[j], 5) << a.name << " " << j;
        for (int j = old; j < cap; j++) EXPECT_EQ(a.array[j], a.fill) << a.name << " " << j;
    }
    double *doubles[] = {model->elem_attrs.var_hint_val, model->elem_attrs.var_attr_values, model->mip_starts.x[0],
                         model->mip_starts.x[1]};
    for (double *a : doubles) {
        for (int j = 0; j < old; j++) EXPECT_EQ(a[j], 2.5);
        for (int j = old; j < cap; j++) EXPECT_EQ(a[j], 1e101);
    }
    // The model data's own arrays hold the new capacity (the sanitizer
    // catches a write past a shorter array).
    d->lin.obj[cap - 1] = d->lin.lb[cap - 1] = d->lin.ub[cap - 1] = 0.0;
    d->matrix.col_len[cap - 1] = 0;
    d->matrix.col_beg[cap] = 0;
    d->lin.vtype[cap - 1] = 'C';
    d->lin.inf_flags[cap - 1] = 0;
    d->names.var_name[cap - 1] = nullptr;
    EXPECT_EQ(d->objn.rows->width, cap);
    ExcludedRowSet *set = d->excluded_rows;
    set->alt_col_len[cap - 1] = 0;
    EXPECT_EQ(set->cache_valid, 0);
    EXPECT_EQ(set->count, 1);
    EXPECT_EQ(set->position[1], 0);
    // The loaded data are still there.
    EXPECT_EQ(d->matrix.col_len[0], 2);
    EXPECT_EQ(d->lin.ub[3], 1e30);
    EXPECT_STREQ(d->names.var_name[2], "x2");
}

TEST_F(CapacityTest, AbsentArraysStayAbsent) {
    ModelData *d = model->data;
    ASSERT_EQ(grow_col_capacity(model, 40), 0);
    ASSERT_EQ(grow_row_capacity(model, 40), 0);
    EXPECT_EQ(model->elem_attrs.branch_priority, nullptr);
    EXPECT_EQ(model->elem_attrs.iis_lb_force, nullptr);
    EXPECT_EQ(model->elem_attrs.var_hint_val, nullptr);
    EXPECT_EQ(model->elem_attrs.lazy, nullptr);
    EXPECT_EQ(model->elem_attrs.iis_constr_force, nullptr);
    EXPECT_EQ(d->names.vtag, nullptr);
    EXPECT_EQ(d->names.ctag, nullptr);
    EXPECT_EQ(d->pwl.beg, nullptr);
    EXPECT_EQ(d->excluded_rows, nullptr);
}

TEST_F(CapacityTest, GrowingRowsFillsNewSlots) {
    ModelData *d = model->data;
    const int old = d->cap.rows;
    ASSERT_EQ(old, 5);
    model->elem_attrs.lazy = filled<int32_t>(old, 3);
    model->elem_attrs.iis_constr_force = filled<int32_t>(old, 3);
    d->names.ctag = filled<char *>(old, nullptr);
    d->num_scenarios = 1;
    d->cap.scenarios = 1;
    ASSERT_EQ(row_store_create(model->env, &d->scen.rhs, old, 1, 1e101), 0);
    make_excluded_set();

    const int cap = 12;
    ASSERT_EQ(grow_row_capacity(model, cap), 0);
    EXPECT_EQ(d->cap.rows, cap);
    for (int i = 0; i < old; i++) {
        EXPECT_EQ(model->elem_attrs.lazy[i], 3);
        EXPECT_EQ(model->elem_attrs.iis_constr_force[i], 3);
    }
    for (int i = old; i < cap; i++) {
        EXPECT_EQ(model->elem_attrs.lazy[i], 0);
        EXPECT_EQ(model->elem_attrs.iis_constr_force[i], -1);
        EXPECT_EQ(d->names.ctag[i], nullptr);
        EXPECT_EQ(d->names.constr_name[i], nullptr);
        EXPECT_EQ(d->excluded_rows->position[i], -1);
    }
    EXPECT_STREQ(d->names.constr_name[4], "c4");
    EXPECT_EQ(d->lin.rhs[4], 5.0);
    d->lin.rhs[cap - 1] = 0.0;
    d->lin.sense[cap - 1] = '<';
    d->excluded_rows->rows[cap - 1] = 0;
    d->excluded_rows->alt_rhs[cap - 1] = 0.0;
    EXPECT_EQ(d->scen.rhs->width, cap);
    EXPECT_EQ(d->excluded_rows->position[1], 0);
    EXPECT_EQ(d->excluded_rows->cache_valid, 0);
}

TEST_F(CapacityTest, GrowingToTheSameCapacityOnlyMarksTheExcludedViewStale) {
    ModelData *d = model->data;
    make_excluded_set();
    model->elem_attrs.partition = filled<int32_t>(d->cap.cols, 4);
    std::vector<double> rhs(d->lin.rhs, d->lin.rhs + d->cap.rows);
    const int32_t cap_cols = d->cap.cols, cap_rows = d->cap.rows;
    ASSERT_EQ(grow_col_capacity(model, cap_cols), 0);
    ASSERT_EQ(grow_row_capacity(model, cap_rows), 0);
    EXPECT_EQ(d->cap.cols, cap_cols);
    EXPECT_EQ(d->cap.rows, cap_rows);
    for (int j = 0; j < cap_cols; j++) EXPECT_EQ(model->elem_attrs.partition[j], 4);
    EXPECT_EQ(std::vector<double>(d->lin.rhs, d->lin.rhs + cap_rows), rhs);
    EXPECT_EQ(d->excluded_rows->cache_valid, 0);
    EXPECT_EQ(d->excluded_rows->position[1], 0);
}

TEST_F(CapacityTest, CapacityZeroReleasesTheCoreArrays) {
    ModelData *d = model->data;
    ASSERT_EQ(grow_col_capacity(model, 0), 0);
    ASSERT_EQ(grow_row_capacity(model, 0), 0);
    EXPECT_EQ(d->cap.cols, 0);
    EXPECT_EQ(d->cap.rows, 0);
    EXPECT_EQ(d->lin.obj, nullptr);
    EXPECT_EQ(d->lin.lb, nullptr);
    EXPECT_EQ(d->lin.ub, nullptr);
    EXPECT_EQ(d->matrix.col_len, nullptr);
    EXPECT_EQ(d->names.var_name, nullptr);
    EXPECT_EQ(d->lin.vtype, nullptr);
    EXPECT_EQ(d->lin.inf_flags, nullptr);
    EXPECT_EQ(d->lin.rhs, nullptr);
    EXPECT_EQ(d->lin.sense, nullptr);
    ASSERT_NE(d->matrix.col_beg, nullptr);
    d->matrix.col_beg[0] = 0;
    // The model data stays usable: growing again makes the arrays anew.
    ASSERT_EQ(grow_col_capacity(model, 3), 0);
    ASSERT_NE(d->lin.obj, nullptr);
    d->lin.obj[2] = 1.0;
    d->matrix.col_beg[3] = 0;
    EXPECT_EQ(grow_col_capacity(model, -1), 10003);
}

TEST_F(CapacityTest, LocatingCoefficientChanges) {
    // The loaded matrix: variable 0 in rows 0 and 4, variables 1..3 in rows
    // 1..3.
    struct Change {
        int row, col;
        int64_t expected;
    } changes[] = {
        {4, 0, 1},   // second entry of column 0
        {0, 0, 0},
        {4, 0, 1},   // the same entry again
        {1, 2, -1},  // column 2 has no entry in row 1
        {-1, 1, 77},  // void change: skipped, output untouched
        {2, 7, -1},  // a variable the model data does not hold yet
        {9, 2, -1},  // a row the model data does not hold yet
        {3, 3, 4},
    };
    const int n = int(sizeof changes / sizeof changes[0]);
    std::vector<int32_t> rows, cols;
    std::vector<double> vals(n, 1.0);
    for (const Change &c : changes) {
        rows.push_back(c.row);
        cols.push_back(c.col);
    }
    PendingTriplets triplets{};
    triplets.count = n;
    triplets.cap = n;
    ASSERT_EQ(triplets.row.reserve(model->env, n), 0);
    ASSERT_EQ(triplets.col.reserve(model->env, n), 0);
    ASSERT_EQ(triplets.val.reserve(model->env, n), 0);
    std::copy(rows.begin(), rows.end(), triplets.row.data());
    std::copy(cols.begin(), cols.end(), triplets.col.data());
    std::copy(vals.begin(), vals.end(), triplets.val.data());
    std::vector<int64_t> position(n, 77);
    ASSERT_EQ(locate_coef_changes(model->data, model->env, &triplets, position.data()), 0);
    for (int j = 0; j < n; j++) EXPECT_EQ(position[j], changes[j].expected) << j;

    // No changes: nothing to locate.
    PendingTriplets none{};
    EXPECT_EQ(locate_coef_changes(model->data, model->env, &none, nullptr), 0);
}

// An update whose additions grow the column capacity, with every
// per-variable array the growth follows present (starts, hints, priorities,
// partitions, pool and IIS marks, tags), run with each allocation failing
// in turn: alone, and from there on.  A failed update returns 10001, gives
// back every block it took and leaves the model as it was, so that the
// same additions then go through; the run without a failure grows the
// columns and keeps the old values.
using CapacityMemory = StartedCountedEnvTest;

TEST_F(CapacityMemory, FailedColumnGrowthLeaksNothingAndLeavesTheModelAsItWas) {
    const int ind[4] = {0, 1, 2, 3};
    const double ones[4] = {1, 1, 1, 1};
    const double start[4] = {1, 0, 2, 0};
    const int prio[4] = {4, 3, 2, 1};
    // The model before the update: 4 variables and no row, every
    // per-variable attribute set; its column capacity holds no more.
    auto build = [&](int update_mode, KSMmodel **out) {
        const double obj[4] = {1, 2, 3, 4};
        const char types[4] = {'B', 'I', 'C', 'C'};
        ASSERT_EQ(KSMnewmodel(env, out, "grow", 4, obj, nullptr, nullptr, types, nullptr), 0);
        KSMmodel *m = *out;
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "UpdateMode", update_mode), 0);
        ASSERT_EQ(KSMsetintattr(m, "NumStart", 2), 0);
        ASSERT_EQ(KSMsetdblattrarray(m, "Start", 0, 4, start), 0);
        ASSERT_EQ(KSMsetdblattrarray(m, "VarHintVal", 0, 4, start), 0);
        for (const char *name : {"VarHintPri", "BranchPriority", "Partition", "PoolIgnore",
                                 "IISLBForce", "IISUBForce"})
            ASSERT_EQ(KSMsetintattrarray(m, name, 0, 4, prio), 0) << name;
        ASSERT_EQ(KSMsetstrattrelement(m, "VTag", 1, "t1"), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
    };
    // Two variables and two rows: 6 variables and 2 slacks need more slots.
    auto add = [&](KSMmodel *m) {
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1.0, 0.0, 2.0, 'C', nullptr), 0);
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1.0, 0.0, 2.0, 'I', nullptr), 0);
        ASSERT_EQ(KSMaddconstr(m, 2, ind, ones, '>', 1.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(m, 3, ind, ones, '=', 1.0, nullptr), 0);
    };
    // The old columns' values, read through the attributes.
    auto expect_old_values = [&](KSMmodel *m) {
        double x[4] = {}, hint[4] = {};
        ASSERT_EQ(KSMgetdblattrarray(m, "Start", 0, 4, x), 0);
        ASSERT_EQ(KSMgetdblattrarray(m, "VarHintVal", 0, 4, hint), 0);
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(x[j], start[j]) << j;
            EXPECT_EQ(hint[j], start[j]) << j;
        }
        for (const char *name : {"VarHintPri", "BranchPriority", "Partition", "PoolIgnore",
                                 "IISLBForce", "IISUBForce"}) {
            int values[4] = {};
            ASSERT_EQ(KSMgetintattrarray(m, name, 0, 4, values), 0) << name;
            for (int j = 0; j < 4; j++) EXPECT_EQ(values[j], prio[j]) << name << " " << j;
        }
        char *tag = nullptr;
        ASSERT_EQ(KSMgetstrattrelement(m, "VTag", 1, &tag), 0);
        EXPECT_STREQ(tag, "t1");
    };
    auto count = [](KSMmodel *m, const char *name) {
        int value = -1;
        EXPECT_EQ(KSMgetintattr(m, name, &value), 0) << name;
        return value;
    };

    for (int update_mode : {0, 1}) {
        for (bool once : {true, false}) {
            SCOPED_TRACE(testing::Message() << "UpdateMode " << update_mode
                                            << (once ? ", one failure" : ", failures from k on"));
            bool completed = false;
            int errors = 0;
            for (int k = 0; k < 10000 && !completed; k++) {
                const int before = live_blocks();
                KSMmodel *m = nullptr;
                ASSERT_NO_FATAL_FAILURE(build(update_mode, &m));
                const int32_t old_cap = m->data->cap.cols;
                ASSERT_EQ(old_cap, 4);
                ASSERT_NO_FATAL_FAILURE(add(m));
                blocks.fail_once = once;
                blocks.fail_after = k;
                const int rc = KSMupdatemodel(m);
                // Failing from k on, the run that needs k allocations
                // leaves the countdown at 0 too: its code tells.
                completed = once ? blocks.fail_after >= 0 : rc == 0;
                blocks.fail_after = -1;
                blocks.fail_once = false;
                if (completed) {
                    ASSERT_EQ(rc, 0) << k;
                } else {
                    ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << k;
                    errors++;
                    EXPECT_EQ(count(m, "NumVars"), 4) << k;
                    EXPECT_EQ(count(m, "NumConstrs"), 0) << k;
                    ASSERT_NO_FATAL_FAILURE(expect_old_values(m)) << k;
                    ASSERT_NO_FATAL_FAILURE(add(m));
                    ASSERT_EQ(KSMupdatemodel(m), 0) << k;
                }
                EXPECT_EQ(count(m, "NumVars"), 6) << k;
                EXPECT_EQ(count(m, "NumConstrs"), 2) << k;
                EXPECT_GE(m->data->cap.cols, 8) << k;
                ASSERT_NO_FATAL_FAILURE(expect_old_values(m)) << k;
                double x[2] = {};
                ASSERT_EQ(KSMgetdblattrarray(m, "Start", 4, 2, x), 0);
                EXPECT_EQ(x[0], 1e101);
                EXPECT_EQ(x[1], 1e101);
                KSMfreemodel(m);
                EXPECT_EQ(live_blocks(), before) << "after failing allocation " << k;
            }
            EXPECT_TRUE(completed);
            EXPECT_GT(errors, 0);
        }
    }
}

}  // namespace
