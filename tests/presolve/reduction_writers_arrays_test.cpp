// The array-form writers of fixed columns (type 1) and of columns removed
// with their rows (type 3): from the same model state they write the
// records of their linked-form twins, in both forms, and those records
// replay to the same point; entries of removed rows and columns, which the
// array form keeps in place, stay out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/failing_heap.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "test_env.h"
#include "working_model_fixture.h"

namespace {

using working_model::LpData;

// Four columns in [0, 10], three rows:
//   row 0:  x0 + 2 x1 -   x2        <= 4
//   row 1: 3x0               -   x3  = 6
//   row 2:  x0 +   x1 +   x2 +   x3 <= 5
// The array form is built from the linked form; then row 2 is removed and
// column 2 fixed at 1 in the linked form, while the arrays keep their
// entries in place (as the LP loop leaves them).
LpData small_lp() {
    LpData lp;
    lp.obj = {1, 2, 3, 4};
    lp.lb = {0, 0, 0, 0};
    lp.ub = {10, 10, 10, 10};
    lp.sense = {'<', '=', '<'};
    lp.rhs = {4, 6, 5};
    lp.rows = {{{0, 1}, {1, 2}, {2, -1}}, {{0, 3}, {3, -1}}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}};
    return lp;
}

class ArrayWritersTest : public QuietEnvTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(working_model::fill_working(menv(), model, small_lp(), GetParam(), &pm), 0);
        ASSERT_EQ(presolve_linked_to_arrays(menv(), pm), 0);
        pm->arr.mode = 1;
        working_model::remove_row(pm, 2);
        // Column 2 at 1: its entries leave the linked form and the right-hand
        // sides take it, with no record (the test compares single records).
        for (PresolveNode *e = pm->col_head[2]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            pm->row_rhs[e->row] -= e->value;
            working_model::delete_node(pm, e);
        }
        pm->col_len[2] = -1;
    }
    void TearDown() override {
        presolve_model_free(menv(), &pm);
        for (ReductionLog *log : logs) reduction_log_release(menv(), log);
        QuietEnvTest::TearDown();
    }

    Env *menv() { return model->env; }

    // Moves the records written so far into a log over the four columns
    // with the given column map; the working model starts a fresh list.
    ReductionLog *take_log(const std::vector<int> &col_map) {
        ReductionLog *log = nullptr;
        EXPECT_EQ(reduction_log_create(menv(), &log), 0);
        if (log == nullptr) return nullptr;
        logs.push_back(log);
        log->num_cols = int(col_map.size());
        EXPECT_EQ(env_array_resize(menv(), log->col_map, log->num_cols), 0);
        for (int j = 0; j < log->num_cols; j++) log->col_map[j] = col_map[size_t(j)];
        log->arena = pm->reductions.arena;
        log->records = pm->reductions.records;
        pm->reductions.arena = nullptr;
        pm->reductions.records = nullptr;
        log->primal_only = reduction_log_primal_only(pm);
        log->inf_bound = 1e30;
        return log;
    }

    PresolveModel *pm = nullptr;
    std::vector<ReductionLog *> logs;
};

template <typename T>
std::vector<T> array_of(const T *p, int n) {
    return p != nullptr ? std::vector<T>(p, p + n) : std::vector<T>{};
}

void expect_same_fix_col(const ReductionRecord *a, const ReductionRecord *b) {
    ASSERT_EQ(a->type, REDREC_FIX_COL);
    ASSERT_EQ(b->type, REDREC_FIX_COL);
    ASSERT_EQ(a->form, b->form);
    if (a->form == REDREC_FORM_SHORT) {
        const RedFixColShort *p = redrec_payload<RedFixColShort>(a);
        const RedFixColShort *q = redrec_payload<RedFixColShort>(b);
        EXPECT_EQ(p->column, q->column);
        EXPECT_EQ(p->value, q->value);
        return;
    }
    const RedFixCol *p = redrec_payload<RedFixCol>(a);
    const RedFixCol *q = redrec_payload<RedFixCol>(b);
    EXPECT_EQ(p->column, q->column);
    EXPECT_EQ(p->value, q->value);
    EXPECT_EQ(p->obj, q->obj);
    EXPECT_EQ(p->bound_side, q->bound_side);
    ASSERT_EQ(p->n, q->n);
    EXPECT_EQ(array_of(p->rows, p->n), array_of(q->rows, q->n));
    EXPECT_EQ(array_of(p->coefs, p->n), array_of(q->coefs, q->n));
}

void expect_same_groups(const ReductionRecord *a, const ReductionRecord *b) {
    ASSERT_EQ(a->type, REDREC_COL_FROM_ROWS);
    ASSERT_EQ(b->type, REDREC_COL_FROM_ROWS);
    EXPECT_EQ(a->form, b->form);
    const RedGroups *p = redrec_payload<RedGroups>(a);
    const RedGroups *q = redrec_payload<RedGroups>(b);
    EXPECT_EQ(p->column, q->column);
    EXPECT_EQ(p->kind_word, q->kind_word);
    EXPECT_EQ(p->start_value, q->start_value);
    ASSERT_EQ(p->n, q->n);
    ASSERT_EQ(p->num_terms, q->num_terms);
    EXPECT_EQ(array_of(p->starts, p->n + 1), array_of(q->starts, q->n + 1));
    EXPECT_EQ(array_of(p->group_rows, p->n), array_of(q->group_rows, q->n));
    EXPECT_EQ(array_of(p->group_constants, p->n), array_of(q->group_constants, q->n));
    EXPECT_EQ(array_of(p->term_cols, p->num_terms), array_of(q->term_cols, q->num_terms));
    EXPECT_EQ(array_of(p->term_coefs, p->num_terms), array_of(q->term_coefs, q->num_terms));
}

TEST_P(ArrayWritersTest, FixedColumnRecordMatchesTheLinkedForm) {
    ASSERT_EQ(reduction_log_fix_col(menv(), pm, 0, 2.0), 0);
    const int32_t removed = pm->counts.cols_removed;
    ReductionLog *linked = take_log({-1, 0, -1, 1});
    ASSERT_EQ(reduction_log_fix_col_arrays(menv(), pm, 0, 2.0), 0);
    EXPECT_EQ(pm->counts.cols_removed, removed + 1);
    ReductionLog *arrays = take_log({-1, 0, -1, 1});
    ASSERT_NO_FATAL_FAILURE(expect_same_fix_col(linked->records, arrays->records));
    if (linked->records->form == REDREC_FORM_FULL) {
        // Rows 1 and 0; row 2 is removed and stays out of both.
        const RedFixCol *p = redrec_payload<RedFixCol>(arrays->records);
        EXPECT_EQ(p->n, 2);
        for (int k = 0; k < p->n; k++) EXPECT_NE(p->rows[k], 2);
    }
}

TEST_P(ArrayWritersTest, ColumnFromRowsRecordMatchesTheLinkedForm) {
    ASSERT_EQ(reduction_log_col_from_rows(menv(), pm, 0, 0.0, REDGROUP_MAX), 0);
    const int32_t rows = pm->counts.rows_removed;
    const int32_t cols = pm->counts.cols_removed;
    ReductionLog *linked = take_log({-1, 0, -1, 1});
    ASSERT_EQ(reduction_log_col_from_rows_arrays(menv(), pm, 0, 0.0, REDGROUP_MAX), 0);
    // One column and its two live rows, as the linked writer counted.
    EXPECT_EQ(pm->counts.cols_removed, cols + 1);
    EXPECT_EQ(pm->counts.rows_removed, rows + 2);
    ReductionLog *arrays = take_log({-1, 0, -1, 1});
    ASSERT_NO_FATAL_FAILURE(expect_same_groups(linked->records, arrays->records));
    // Column 2 (fixed) and row 2 (removed) stay out of the groups.
    const RedGroups *g = redrec_payload<RedGroups>(arrays->records);
    EXPECT_EQ(g->n, 2);
    for (int k = 0; k < g->num_terms; k++) EXPECT_NE(g->term_cols[k], 2);
}

// Both records replay to the same point: x0 = ceil(max(0, 5 - 2 x1,
// 2 + x3 / 3)) with row 0's right-hand side 4 + x2 = 5.  The primal replay
// reads primal-only logs, so this runs on the primal-only model only.
class ArrayWritersReplayTest : public ArrayWritersTest {};

TEST_P(ArrayWritersReplayTest, RecordsOfBothFormsReplayToTheSamePoint) {
    const double presolved[2] = {1.0, 4.5};
    std::vector<std::vector<double>> points;
    const std::function<int()> writers[] = {
        [&] { return reduction_log_col_from_rows(menv(), pm, 0, 0.0, REDGROUP_MAX); },
        [&] { return reduction_log_col_from_rows_arrays(menv(), pm, 0, 0.0, REDGROUP_MAX); },
        [&] { return reduction_log_fix_col(menv(), pm, 0, 2.5); },
        [&] { return reduction_log_fix_col_arrays(menv(), pm, 0, 2.5); },
    };
    for (const auto &write : writers) {
        ASSERT_EQ(write(), 0);
        ReductionLog *log = take_log({-1, 0, -1, 1});
        std::vector<double> x(4, -7.0);
        ASSERT_EQ(uncrush_primal(menv(), log, presolved, x.data(), 4), 0);
        points.push_back(x);
    }
    EXPECT_EQ(points[0], points[1]);
    EXPECT_EQ(points[0], (std::vector<double>{4.0, 1.0, -7.0, 4.5}));
    EXPECT_EQ(points[2], points[3]);
    EXPECT_EQ(points[2][0], 2.5);
}

TEST_P(ArrayWritersTest, WithoutTheArraysNothingIsWritten) {
    env_free(menv(), pm->arr.col_start);
    pm->arr.col_start = nullptr;
    EXPECT_EQ(reduction_log_col_from_rows_arrays(menv(), pm, 0, 0.0, REDGROUP_MAX),
              ERR_DATA_NOT_AVAILABLE);
    if (GetParam() == 0) {
        EXPECT_EQ(reduction_log_fix_col_arrays(menv(), pm, 0, 1.0), ERR_DATA_NOT_AVAILABLE);
    }
    EXPECT_EQ(pm->reductions.records, nullptr);
    EXPECT_EQ(pm->counts.cols_removed, 0);
}

INSTANTIATE_TEST_SUITE_P(BothForms, ArrayWritersTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param != 0 ? std::string("PrimalOnly")
                                                    : std::string("Full");
                         });

INSTANTIATE_TEST_SUITE_P(PrimalOnly, ArrayWritersReplayTest, ::testing::Values(1),
                         [](const ::testing::TestParamInfo<int> &) {
                             return std::string("PrimalOnly");
                         });

// Every allocation of the writers failing in turn: 10001 with the list and
// the counters as they were.
TEST(ArrayWritersAllocation, FailedBlockLeavesTheListAlone) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    Env *e = model->env;
    PresolveModel *pm = nullptr;
    ASSERT_EQ(working_model::fill_working(e, model, small_lp(), 0, &pm), 0);
    ASSERT_EQ(presolve_linked_to_arrays(e, pm), 0);
    pm->reductions.arena_size = 64;
    const std::function<int()> writers[] = {
        [&] { return reduction_log_fix_col_arrays(e, pm, 0, 1.0); },
        [&] { return reduction_log_col_from_rows_arrays(e, pm, 0, 1.0, REDGROUP_MIN); },
    };
    for (const auto &write : writers) {
        bool done = false;
        for (long k = 0; k < 50 && !done; k++) {
            const ReductionRecord *head = pm->reductions.records;
            const int32_t rows = pm->counts.rows_removed;
            const int32_t cols = pm->counts.cols_removed;
            heap.countdown = k;
            const int rc = write();
            heap.countdown = -1;
            done = rc == 0;
            if (!done) {
                EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
                EXPECT_EQ(pm->reductions.records, head);
                EXPECT_EQ(pm->counts.rows_removed, rows);
                EXPECT_EQ(pm->counts.cols_removed, cols);
            }
        }
        EXPECT_TRUE(done);
    }
    presolve_model_free(e, &pm);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
