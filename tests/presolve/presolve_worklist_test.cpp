// The change tracker: marks queue in every pending-list set, each set is
// read and reset on its own, the pending rows of a pass come from either
// form of the matrix, and growth keeps every set in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "presolve/presolve_arrays.h"
#include "presolve/presolve_model.h"
#include "presolve/presolve_worklist.h"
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

    BudgetEnv env;
    PresolveModel *pm = nullptr;
    PresolveWorklist *wl = nullptr;
};

TEST_F(WorklistTest, EverySetSeesAMarkUntilItIsReset) {
    EXPECT_EQ(presolve_worklist_get_set(wl), 0);
    presolve_mark_row(wl, 3);
    presolve_mark_col(wl, 7);
    presolve_mark_row(wl, 3);  // queued once per set
    presolve_worklist_select_set(wl, 2);
    EXPECT_EQ(presolve_worklist_get_set(wl), 2);
    EXPECT_EQ(pending_rows(wl), std::vector<int32_t>{3});
    presolve_reset_pending(wl, pm);
    EXPECT_TRUE(pending_rows(wl).empty());
    EXPECT_TRUE(pending_cols(wl).empty());
    // A mark after set 2's reset queues the row there again, not twice in
    // the sets that still hold it.
    presolve_mark_row(wl, 3);
    presolve_mark_row(wl, 5);
    EXPECT_EQ(pending_rows(wl), (std::vector<int32_t>{3, 5}));
    presolve_worklist_select_set(wl, 1);
    EXPECT_EQ(pending_rows(wl), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(pending_cols(wl), std::vector<int32_t>{7});
    // Sets other than 0, 1 and 2 are not chosen.
    presolve_worklist_select_set(wl, 3);
    presolve_worklist_select_set(wl, -1);
    EXPECT_EQ(presolve_worklist_get_set(wl), 1);
}

// Few pending rows: the rows of the pending columns join them, from the
// array form while the matrix lives there; removed rows leave the list.
TEST_F(WorklistTest, PendingRowsOfAPassComeFromTheCurrentForm) {
    // Column 2 in rows 1, 4 and 6 (row 6 removed); column 5 in row 0.
    for (int32_t r : {1, 4, 6})
        ASSERT_EQ(presolve_insert_nonzero(env.get(), pm, r, 2, 1.0, nullptr), 0);
    ASSERT_EQ(presolve_insert_nonzero(env.get(), pm, 0, 5, 1.0, nullptr), 0);
    pm->row_len[6] = -1;
    for (const bool arrays : {false, true}) {
        presolve_worklist_select_set(wl, 0);
        presolve_reset_pending(wl, pm);
        if (arrays) {
            // The matrix moves to the array form; the lists are emptied so
            // that only the arrays can give the answers below.
            ASSERT_EQ(presolve_linked_to_arrays(env.get(), pm), 0);
            pm->array_mode = 1;
            for (int32_t j = 0; j < pm->num_cols; j++) pm->col_head[j] = nullptr;
            for (int32_t i = 0; i < pm->num_rows; i++) pm->row_head[i] = nullptr;
        }
        presolve_mark_row(wl, 6);
        presolve_mark_col(wl, 2);
        int32_t n = 0;
        int32_t *rows = nullptr;
        presolve_take_pending_rows(wl, pm, &n, &rows);
        EXPECT_EQ(sorted(std::vector<int32_t>(rows, rows + n)), (std::vector<int32_t>{1, 4}))
            << (arrays ? "arrays" : "linked");
        // Only the current set took the columns' rows.
        presolve_worklist_select_set(wl, 2);
        EXPECT_EQ(pending_rows(wl), std::vector<int32_t>{6});
        presolve_reset_pending(wl, pm);
        // Marking a column's rows and a row's columns reads the same form.
        presolve_mark_col_rows(wl, pm, 2);
        presolve_mark_row_cols(wl, pm, 0);
        EXPECT_EQ(sorted(pending_rows(wl)), (std::vector<int32_t>{1, 4}));
        EXPECT_EQ(pending_cols(wl), std::vector<int32_t>{5});
        presolve_reset_pending(wl, pm);
    }
}

TEST_F(WorklistTest, GrowthKeepsEverySetInStep) {
    presolve_mark_row(wl, 7);
    ASSERT_EQ(presolve_reserve_rows(env.get(), pm, 20), 0);
    ASSERT_EQ(presolve_reserve_cols(env.get(), pm, 20), 0);
    EXPECT_EQ(wl->num_rows, pm->num_rows);
    EXPECT_EQ(wl->num_cols, pm->num_cols);
    for (int set = 0; set < PRESOLVE_WORKLIST_SETS; set++) {
        presolve_worklist_select_set(wl, set);
        EXPECT_EQ(pending_rows(wl), std::vector<int32_t>{7});
    }
    presolve_mark_row(wl, 27);
    presolve_mark_col(wl, 29);
    for (int set = 0; set < PRESOLVE_WORKLIST_SETS; set++) {
        presolve_worklist_select_set(wl, set);
        EXPECT_EQ(pending_rows(wl), (std::vector<int32_t>{7, 27}));
        EXPECT_EQ(pending_cols(wl), std::vector<int32_t>{29});
    }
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
        const int32_t rows = wl->num_rows;
        env.fail_after(budget);
        const int rc = presolve_worklist_add_rows(wl, env.get(), 100);
        env.never_fail();
        grown = rc == 0;
        if (!grown) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(wl->num_rows, rows);
        }
    }
    EXPECT_EQ(wl->num_rows, 104);
    presolve_mark_row(wl, 103);
    for (int set = 0; set < PRESOLVE_WORKLIST_SETS; set++) {
        presolve_worklist_select_set(wl, set);
        EXPECT_EQ(pending_rows(wl), std::vector<int32_t>{103});
    }
    presolve_model_free(env.get(), &pm);
}

}  // namespace
