// The change tracker: the first round of every set sees everything, marks
// show at the set's next reset, takes widen to neighbours from either form
// of the matrix, growth joins every set, and the aggregator's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve_test_env.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;
using presolve_test::make_model;

std::vector<int32_t> pending_rows(PresolveWorklist *wl) {
    int32_t n = 0;
    int32_t *rows = nullptr;
    presolve_pending_rows(wl, &n, &rows);
    return std::vector<int32_t>(rows, rows + n);
}

std::vector<int32_t> pending_cols(PresolveWorklist *wl) {
    int32_t n = 0;
    int32_t *cols = nullptr;
    presolve_pending_cols(wl, &n, &cols);
    return std::vector<int32_t>(cols, cols + n);
}

std::vector<int32_t> sorted(std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class WorklistTest : public ::testing::Test {
protected:
    void SetUp() override {
        pm = make_model(env.get(), 8, 10);
        ASSERT_NE(pm, nullptr);
        wl = pm->worklist;
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    // Takes of the current set.
    std::vector<int32_t> take_rows() {
        int32_t n = 0;
        int32_t *rows = nullptr;
        presolve_take_pending_rows(wl, pm, &n, &rows);
        return std::vector<int32_t>(rows, rows + n);
    }
    std::vector<int32_t> take_cols() {
        int32_t n = 0;
        int32_t *cols = nullptr;
        presolve_take_pending_cols(wl, pm, &n, &cols);
        return std::vector<int32_t>(cols, cols + n);
    }
    // Selects the set and starts a new round of it.
    void new_round(int set) {
        presolve_worklist_set_current(wl, set);
        presolve_reset_pending(wl, pm);
    }
    // The first reset of sets 1 and 2 only arms them; this arms both and
    // then ends one (empty) round of each.
    void arm_and_clear() {
        for (int set : {1, 2}) {
            new_round(set);
            new_round(set);
        }
    }
    std::vector<int32_t> iota(int32_t n) {
        std::vector<int32_t> v(n);
        for (int32_t i = 0; i < n; i++) v[i] = i;
        return v;
    }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
    PresolveWorklist *wl = nullptr;
};

// A new tracker lists everything in every set, and the first reset of a
// set keeps it all: the first round at every level sees the whole model.
TEST_F(WorklistTest, TheFirstRoundOfEverySetSeesEverything) {
    EXPECT_EQ(presolve_worklist_current_set(wl), PRESOLVE_SET_ALL);
    for (int set = 0; set < PRESOLVE_WORKLIST_SETS; set++) {
        presolve_worklist_set_current(wl, set);
        EXPECT_EQ(pending_rows(wl), iota(8)) << set;
        EXPECT_EQ(pending_cols(wl), iota(10)) << set;
        presolve_reset_pending(wl, pm);
        EXPECT_EQ(pending_rows(wl), iota(8)) << set;
    }
    // Sets other than 0, 1 and 2 are not chosen.
    presolve_worklist_set_current(wl, 3);
    presolve_worklist_set_current(wl, -1);
    EXPECT_EQ(presolve_worklist_current_set(wl), 2);
}

// What is marked during a round becomes visible at the set's next reset,
// once however often it was marked; a round without marks leaves the set
// empty.  Each set keeps its own rhythm.
TEST_F(WorklistTest, MarksOfARoundShowAtTheNextReset) {
    arm_and_clear();
    presolve_worklist_set_current(wl, PRESOLVE_SET_INNER);
    EXPECT_TRUE(pending_rows(wl).empty());
    EXPECT_TRUE(take_rows().empty());
    EXPECT_TRUE(take_cols().empty());
    presolve_mark_row(wl, 3);
    presolve_mark_row(wl, 5);
    presolve_mark_row(wl, 3);
    presolve_mark_col(wl, 7);
    // Not within this round's takes.
    EXPECT_TRUE(take_rows().empty());
    EXPECT_TRUE(pending_rows(wl).empty());
    int32_t n = 0;
    int32_t *all = nullptr;
    presolve_pending_rows_all(wl, &n, &all);
    EXPECT_EQ(std::vector<int32_t>(all, all + n), (std::vector<int32_t>{3, 5}));
    presolve_reset_pending(wl, pm);
    EXPECT_EQ(pending_rows(wl), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(pending_cols(wl), std::vector<int32_t>{7});
    // Set 1 saw the same marks and shows them at its own reset.
    new_round(PRESOLVE_SET_OUTER);
    EXPECT_EQ(pending_rows(wl), (std::vector<int32_t>{3, 5}));
    // A round of set 2 without marks empties it; set 1 keeps its lists.
    new_round(PRESOLVE_SET_INNER);
    EXPECT_TRUE(pending_rows(wl).empty());
    presolve_worklist_set_current(wl, PRESOLVE_SET_OUTER);
    EXPECT_EQ(pending_rows(wl), (std::vector<int32_t>{3, 5}));
}

// A removed row leaves the takes and the next reset of sets 1 and 2; set
// 0's take hands out its list as it stands until set 0 is reset.
TEST_F(WorklistTest, RemovedRowsLeave) {
    arm_and_clear();
    presolve_mark_row(wl, 6);
    new_round(PRESOLVE_SET_INNER);
    pm->row_len[6] = -1;
    EXPECT_TRUE(take_rows().empty());
    new_round(PRESOLVE_SET_INNER);
    EXPECT_TRUE(pending_rows(wl).empty());
    presolve_worklist_set_current(wl, PRESOLVE_SET_ALL);
    EXPECT_EQ(take_rows(), iota(8));
    new_round(PRESOLVE_SET_ALL);  // arms set 0
    new_round(PRESOLVE_SET_ALL);
    EXPECT_EQ(take_rows(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 7}));
}

// Few pending: the rows of the pending columns join the pending rows (from
// the form that is current); too many: every live row, in index order.
TEST_F(WorklistTest, TakesWidenToNeighboursFromTheCurrentForm) {
    // Column 2 in rows 6, 4 and 1 in list order (row 6 removed); column 5
    // in row 0.
    for (int32_t r : {1, 4, 6})
        ASSERT_EQ(presolve_insert_nonzero(env.get(), pm, r, 2, 1.0, nullptr), 0);
    ASSERT_EQ(presolve_insert_nonzero(env.get(), pm, 0, 5, 1.0, nullptr), 0);
    pm->row_len[6] = -1;
    for (const bool arrays : {false, true}) {
        SCOPED_TRACE(arrays ? "arrays" : "linked");
        if (arrays) {
            // The matrix moves to the array form; the lists are emptied so
            // that only the arrays can give the answers below.
            ASSERT_EQ(presolve_linked_to_arrays(env.get(), pm), 0);
            pm->arr.mode = 1;
            for (int32_t j = 0; j < pm->num_cols; j++) pm->col_head[j] = nullptr;
            for (int32_t i = 0; i < pm->num_rows; i++) pm->row_head[i] = nullptr;
        }
        arm_and_clear();
        presolve_mark_row(wl, 7);
        presolve_mark_col(wl, 2);
        new_round(PRESOLVE_SET_INNER);
        EXPECT_EQ(take_rows(), (std::vector<int32_t>{7, 4, 1}));
        // Cached until the reset, even after further marks.
        presolve_mark_col(wl, 5);
        EXPECT_EQ(take_rows(), (std::vector<int32_t>{7, 4, 1}));
        // The column twin: column 2, then the columns of row 7 (none).
        EXPECT_EQ(take_cols(), std::vector<int32_t>{2});
        // Marking a column's rows and a row's columns reads the same form.
        new_round(PRESOLVE_SET_INNER);
        new_round(PRESOLVE_SET_INNER);
        presolve_mark_col_rows(wl, pm, 2);
        presolve_mark_row_cols(wl, pm, 0);
        new_round(PRESOLVE_SET_INNER);
        EXPECT_EQ(sorted(pending_rows(wl)), (std::vector<int32_t>{1, 4}));
        EXPECT_EQ(pending_cols(wl), std::vector<int32_t>{5});
        // Two pending columns of ten: 5 x 2 is not below 10, so every live
        // row comes back.
        new_round(PRESOLVE_SET_INNER);
        presolve_mark_col(wl, 2);
        presolve_mark_col(wl, 5);
        new_round(PRESOLVE_SET_INNER);
        EXPECT_EQ(take_rows(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 7}));
        int32_t n = 0;
        int32_t *rows = nullptr;
        presolve_take_pending_rows_2hop(wl, pm, &n, &rows);
        EXPECT_EQ(std::vector<int32_t>(rows, rows + n), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 7}));
        new_round(PRESOLVE_SET_INNER);
    }
}

// Before a set's first reset what is marked is visible at once, so a take
// made earlier is not handed out again after rows were added.
TEST_F(WorklistTest, TakesOfAnUnarmedSetSeeAddedRows) {
    presolve_worklist_set_current(wl, PRESOLVE_SET_INNER);
    EXPECT_EQ(take_rows(), iota(8));
    ASSERT_EQ(presolve_reserve_rows(env.get(), pm, 2), 0);
    EXPECT_EQ(take_rows(), iota(10));
}

// Rows and columns added to the model join set 0 at once and are pending in
// sets 1 and 2: in the current round of a set that is not armed, from the
// next round of an armed one.  Adding within the capacity, the takes'
// caches hold every row.
TEST_F(WorklistTest, GrowthJoinsEverySet) {
    presolve_worklist_set_current(wl, PRESOLVE_SET_OUTER);
    presolve_reset_pending(wl, pm);
    presolve_reset_pending(wl, pm);  // set 1 armed and empty; set 2 not armed
    ASSERT_EQ(presolve_reserve_rows(env.get(), pm, 20), 0);
    ASSERT_EQ(presolve_reserve_cols(env.get(), pm, 20), 0);
    EXPECT_EQ(wl->nrows, pm->num_rows);
    EXPECT_EQ(wl->ncols, pm->num_cols);
    presolve_worklist_set_current(wl, PRESOLVE_SET_ALL);
    EXPECT_EQ(pending_rows(wl), iota(28));
    presolve_worklist_set_current(wl, PRESOLVE_SET_INNER);
    EXPECT_EQ(pending_rows(wl), iota(28));
    presolve_worklist_set_current(wl, PRESOLVE_SET_OUTER);
    EXPECT_TRUE(pending_rows(wl).empty());
    presolve_reset_pending(wl, pm);
    std::vector<int32_t> added(20);
    for (int32_t i = 0; i < 20; i++) added[i] = 8 + i;
    EXPECT_EQ(pending_rows(wl), added);

    // A tracker made for a model with room for more rows than it has, then
    // rows added within that room: every take of the whole model fits.
    ASSERT_EQ(presolve_reserve_rows(env.get(), pm, 1), 0);
    ASSERT_LT(pm->num_rows, pm->row_capacity);
    presolve_worklist_free(&pm->worklist, env.get());
    ASSERT_EQ(presolve_worklist_create(env.get(), pm), 0);
    wl = pm->worklist;
    const int32_t room = pm->row_capacity - pm->num_rows;
    ASSERT_EQ(presolve_reserve_rows(env.get(), pm, room), 0);
    for (int set : {1, 2}) {
        new_round(set);
        new_round(set);
        const std::vector<int32_t> all_cols = iota(pm->num_cols);
        const std::vector<int32_t> all_rows = iota(pm->num_rows);
        presolve_mark_cols(wl, pm->num_cols, all_cols.data());
        presolve_mark_rows(wl, pm->num_rows, all_rows.data());
        new_round(set);
        EXPECT_EQ(take_rows(), iota(pm->num_rows)) << set;
        int32_t n = 0;
        int32_t *rows = nullptr;
        presolve_take_pending_rows_3hop(wl, pm, &n, &rows);
        EXPECT_EQ(n, pm->num_rows) << set;
        presolve_take_pending_rows_2hop(wl, pm, &n, &rows);
        EXPECT_EQ(n, pm->num_rows) << set;
    }
}

// The aggregator's bits: touched pending columns and the columns of
// touched rows come back once, and the prune bits let the deleted nodes of
// their lists go back to the free list.
TEST_F(WorklistTest, AggregatorBitsAndCompaction) {
    // Row 0: columns 1, 2, 3; row 1: columns 2, 4.
    for (const auto &e : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 4}})
        ASSERT_EQ(presolve_insert_nonzero(env.get(), pm, e.first, e.second, 1.0, nullptr), 0);
    arm_and_clear();
    presolve_touch_row(wl, 0);
    presolve_touch_col(wl, 4);
    EXPECT_NE(presolve_row_agg_changed(wl, 0), 0);
    EXPECT_NE(presolve_row_needs_prune(wl, 0), 0);
    new_round(PRESOLVE_SET_INNER);
    std::vector<int32_t> cols(pm->num_cols);
    int32_t n = 0;
    presolve_take_changed_cols(wl, pm, &n, cols.data());
    EXPECT_EQ(std::vector<int32_t>(cols.begin(), cols.begin() + n),
              (std::vector<int32_t>{4, 3, 2, 1}));
    EXPECT_EQ(presolve_row_agg_changed(wl, 0), 0);
    EXPECT_EQ(presolve_col_agg_changed(wl, 4), 0);

    // Delete the entry (0, 2) and compact column 2 and row 0.
    PresolveNode *e = pm->col_head[2];
    while (e->row != 0) e = e->next_in_col;
    e->column = -1;
    pm->row_len[0]--;
    pm->col_len[2]--;
    presolve_touch_col(wl, 2);
    presolve_touch_row(wl, 0);
    const int64_t free_before = pm->nodes.free_count;
    new_round(PRESOLVE_SET_INNER);
    presolve_compact_lists(wl, pm);
    EXPECT_EQ(pm->nodes.free_count, free_before + 1);
    EXPECT_EQ(presolve_col_needs_prune(wl, 2), 0);
    for (const PresolveNode *f = pm->row_head[0]; f != nullptr; f = f->next_in_row)
        EXPECT_GE(f->column, 0);
    for (const PresolveNode *f = pm->col_head[2]; f != nullptr; f = f->next_in_col)
        EXPECT_GE(f->column, 0);
    presolve_test::expect_linked_form_consistent(pm);
}

// Each allocation of the tracker's creation and growth failing in turn:
// 10001, sizes as they were, and the tracker still usable.
TEST(WorklistMemory, FailedGrowthLeavesTheSizes) {
    BudgetEnv env;
    PresolveModel *pm = make_model(env.get(), 4, 4);
    ASSERT_NE(pm, nullptr);
    presolve_worklist_free(&pm->worklist, env.get());
    bool created = false;
    for (long budget = 0; !created; budget++) {
        ASSERT_LT(budget, 50);
        env.fail_after(budget);
        const int rc = presolve_worklist_create(env.get(), pm);
        env.never_fail();
        created = rc == 0;
        if (!created) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(pm->worklist, nullptr);
        }
    }
    PresolveWorklist *wl = pm->worklist;
    bool grown = false;
    for (long budget = 0; !grown; budget++) {
        ASSERT_LT(budget, 50);
        const int32_t rows = wl->nrows;
        env.fail_after(budget);
        const int rc = presolve_worklist_add_rows(wl, env.get(), 100);
        env.never_fail();
        grown = rc == 0;
        if (!grown) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(wl->nrows, rows);
        }
    }
    EXPECT_EQ(wl->nrows, 104);
    for (int set = 0; set < PRESOLVE_WORKLIST_SETS; set++) {
        presolve_worklist_set_current(wl, set);
        int32_t n = 0;
        int32_t *rows = nullptr;
        presolve_pending_rows(wl, &n, &rows);
        EXPECT_EQ(n, 104);
        EXPECT_EQ(rows[103], 103);
    }
    presolve_model_free(env.get(), &pm);
}

}  // namespace
