// RowStore: editing through the dense row, write-back, row replacement,
// width and row-count changes, hashing and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

// An environment whose allocation hooks fail once a budget of allocations
// is used up (a negative budget never fails).
struct BudgetEnv {
    // Tests set this right before the call that should fail and back to -1 afterwards, because
    // reading a row can allocate as well.
    int remaining = -1;
    KSMenv *env = nullptr;

    static bool spend(void *data) {
        BudgetEnv *b = static_cast<BudgetEnv *>(data);
        if (b->remaining == 0) return false;
        if (b->remaining > 0) b->remaining--;
        return true;
    }
    static void *hook_malloc(size_t n, void *d) { return spend(d) ? std::malloc(n) : nullptr; }
    static void *hook_calloc(size_t c, size_t n, void *d) { return spend(d) ? std::calloc(c, n) : nullptr; }
    static void *hook_realloc(void *p, size_t n, void *d) { return spend(d) ? std::realloc(p, n) : nullptr; }
    static void hook_free(void *p, void *) { std::free(p); }

    BudgetEnv() {
        // Unlike a test that needs log output, this one uses the environment just as it was
        // created, without marking it started.
        EXPECT_EQ(KSMemptyenvadvinternal(&env, API_TYPE_CPP, KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                                         KSM_VERSION_TECHNICAL, hook_malloc, hook_calloc,
                                         hook_realloc, hook_free, nullptr, nullptr, this),
                  0);
    }
    ~BudgetEnv() { KSMfreeenv(env); }
};

// A copy of one stored row: index[k] is the column of value[k], and columns are in ascending
// order.
struct Row {
    std::vector<int32_t> index;
    std::vector<double> value;
};

class RowStoreTest : public ::testing::Test {
  protected:
    BudgetEnv e;
    RowStore *store = nullptr;
    // The store may still be null here if creation failed. It is freed before the member e, whose
    // environment the call needs.
    void TearDown() override { row_store_free(e.env, &store); }

    // Reading is not passive: pending edits of the open row are written back first, which can
    // allocate. The entries are copied so that the result outlives later changes to the store.
    // With length still at -1 after a failed call, the loop is skipped and an empty row is
    // returned.
    Row row(int32_t r) {
        int32_t length = -1;
        int32_t *index = nullptr;
        double *value = nullptr;
        EXPECT_EQ(row_store_get_row(e.env, store, r, &length, &index, &value), 0);
        Row out;
        for (int32_t k = 0; k < length; k++) {
            out.index.push_back(index[k]);
            out.value.push_back(value[k]);
        }
        return out;
    }

    // A failing ASSERT leaves only this helper, not the test that called it.
    void set_row(int32_t r, std::vector<int32_t> index, std::vector<double> value) {
        ASSERT_EQ(row_store_set_row(e.env, store, r, static_cast<int32_t>(index.size()), index.data(),
                                    value.data()),
                  0);
    }
};

TEST_F(RowStoreTest, EditsThroughTheDenseRowAreWrittenBackOnRead) {
    ASSERT_EQ(row_store_create(e.env, &store, 6, 2, 0.0), 0);
    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);
    dense[3] = 5.0;
    // Equal to the store's default of 0.0, so no entry is kept for column 1 and the row reads back
    // as just column 3.
    dense[1] = 0.0;
    // Takes the address of the caller's pointer and sets it to null; the edit itself is stored by
    // the read that follows.
    row_store_close_row(store, &dense);
    EXPECT_EQ(dense, nullptr);
    Row r = row(0);
    EXPECT_EQ(r.index, (std::vector<int32_t>{3}));
    EXPECT_EQ(r.value, (std::vector<double>{5.0}));

    // The row stays cached: reopening shows the edit, and switching to
    // another row writes the open one back.
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);
    EXPECT_EQ(dense[3], 5.0);
    dense[5] = -1.0;
    // One dense array serves all rows, so row 0 has to be stored before row 1 is loaded over it.
    // Row 1 is empty, hence dense[3] reads 0.0 afterwards.
    ASSERT_EQ(row_store_open_row(e.env, store, 1, 0, &dense), 0);
    EXPECT_EQ(dense[3], 0.0);
    r = row(0);
    EXPECT_EQ(r.index, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(r.value, (std::vector<double>{5.0, -1.0}));
}

TEST_F(RowStoreTest, DefaultValuesAreNotStoredButNaNIs) {
    const double def = 1.5;
    ASSERT_EQ(row_store_create(e.env, &store, 5, 1, def), 0);
    EXPECT_EQ(row_store_default(store), def);
    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);
    for (int j = 0; j < 5; j++) EXPECT_EQ(dense[j], def);
    // With a default of 1.5, zero is an ordinary value and is stored.
    dense[0] = 0.0;
    dense[2] = std::numeric_limits<double>::quiet_NaN();
    dense[4] = def;
    Row r = row(0);
    ASSERT_EQ(r.index, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(r.value[0], 0.0);
    // NaN compares unequal to everything, the default and itself included, so it counts as an
    // entry and has to be tested with isnan.
    EXPECT_TRUE(std::isnan(r.value[1]));

    // Setting everything back to the default empties the row.
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);
    dense[0] = def;
    dense[2] = def;
    // Writes the open row back without reading it. No entry differs from the default any more, so
    // the length is 0 and the index array is gone, not merely empty.
    ASSERT_EQ(row_store_flush(e.env, store), 0);
    EXPECT_EQ(store->lengths[0], 0);
    EXPECT_EQ(store->row_index[0], nullptr);
}

TEST_F(RowStoreTest, ReadOnlyOpenDoesNotWriteBack) {
    ASSERT_EQ(row_store_create(e.env, &store, 4, 1, 0.0), 0);
    set_row(0, {2}, {7.0});
    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 0, &dense), 0);
    dense[1] = 9.0;  // not opened for writing: dropped
    EXPECT_EQ(row(0).index, (std::vector<int32_t>{2}));
    // The read above left the dense row cached with 9.0 still in column 1. Opening the same row
    // for writing does not reload it, so the next read stores that value and gives columns 1 and
    // 2. A value written through a read-only open can therefore still reach the store.
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);  // same row, now for writing
    EXPECT_EQ(row(0).index, (std::vector<int32_t>{1, 2}));
}

TEST_F(RowStoreTest, SetRowSortsAndDropsPendingEdits) {
    ASSERT_EQ(row_store_create(e.env, &store, 8, 2, 0.0), 0);
    // Columns may come in any order; values move with them, so {4, 1} with {10, 20} is stored as
    // {1, 4} with {20, 10}.
    set_row(0, {4, 1}, {10.0, 20.0});
    Row r = row(0);
    EXPECT_EQ(r.index, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(r.value, (std::vector<double>{20.0, 10.0}));

    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);
    dense[7] = 3.0;
    set_row(0, {6}, {1.0});
    // Replacing the open row also closes it. Otherwise the pending 3.0 in column 7 would overwrite
    // the new contents at the next read.
    EXPECT_EQ(store->open_row, -1);
    r = row(0);
    EXPECT_EQ(r.index, (std::vector<int32_t>{6}));

    // A length of 0 allows null arrays and releases the row's storage.
    ASSERT_EQ(row_store_set_row(e.env, store, 0, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(row(0).index.empty());
    EXPECT_EQ(store->row_index[0], nullptr);
}

TEST_F(RowStoreTest, ScatterAndFillDefault) {
    ASSERT_EQ(row_store_create(e.env, &store, 5, 1, -2.0), 0);
    set_row(0, {0, 3}, {1.0, 4.0});
    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);
    dense[4] = 6.0;  // written back before the scatter
    std::vector<double> target(5, 100.0);
    ASSERT_EQ(row_store_scatter_row(e.env, store, 0, target.data()), 0);
    // Scatter writes stored entries only: columns 1 and 2 keep the 100.0 that was there before.
    // The caller has to supply the defaults, as the fill below does.
    EXPECT_EQ(target, (std::vector<double>{1.0, 100.0, 100.0, 4.0, 6.0}));
    // Columns 1 and 2 become -2.0, while column 3 keeps its 4.0.
    row_store_fill_default(store, 0, target.data(), 1, 3);
    EXPECT_EQ(target, (std::vector<double>{1.0, -2.0, -2.0, 4.0, 6.0}));
}

TEST_F(RowStoreTest, WidthChanges) {
    ASSERT_EQ(row_store_create(e.env, &store, 10, 2, 0.0), 0);
    set_row(0, {1, 3, 7}, {1.0, 3.0, 7.0});
    set_row(1, {5, 9}, {5.0, 9.0});
    // Entries at column 4 and beyond are cut off: row 0 loses column 7, and row 1 loses both of
    // its entries.
    ASSERT_EQ(row_store_set_width(e.env, store, 4), 0);
    EXPECT_EQ(store->width, 4);
    EXPECT_EQ(row(0).index, (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(row(1).index.empty());

    // Growing with an open row fills the new dense entries with the default.
    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);
    ASSERT_EQ(row_store_set_width(e.env, store, 12), 0);
    // The resize may have moved the dense array, so a pointer from before it must be fetched
    // again.
    dense = store->dense;
    for (int j = 4; j < 12; j++) EXPECT_EQ(dense[j], 0.0);
    // The row is still open for writing after the resize, so this edit is stored by the next read.
    dense[11] = 11.0;
    EXPECT_EQ(row(0).index, (std::vector<int32_t>{1, 3, 11}));

    ASSERT_EQ(row_store_set_width(e.env, store, 0), 0);
    EXPECT_EQ(store->dense, nullptr);
    EXPECT_TRUE(row(0).index.empty());
}

TEST_F(RowStoreTest, RowCountChanges) {
    ASSERT_EQ(row_store_create(e.env, &store, 4, 3, 0.0), 0);
    set_row(0, {0}, {1.0});
    set_row(2, {3}, {3.0});
    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 2, 1, &dense), 0);
    dense[1] = 8.0;  // unsaved
    // Removes row 2 while it is open with an unsaved edit. The store has to forget the open row,
    // or a later write-back would go to a row that no longer exists.
    ASSERT_EQ(row_store_set_rows(e.env, store, 2), 0);
    EXPECT_EQ(store->open_row, -1);
    // Growing again must not revive old data: neither the stored column 3 nor the unsaved column 1
    // of row 2 returns.
    ASSERT_EQ(row_store_set_rows(e.env, store, 5), 0);
    EXPECT_EQ(row(0).index, (std::vector<int32_t>{0}));
    for (int r = 1; r < 5; r++) EXPECT_TRUE(row(r).index.empty()) << r;  // row 2 came back empty
    ASSERT_EQ(row_store_set_rows(e.env, store, 0), 0);
    EXPECT_EQ(store->lengths, nullptr);
}

TEST_F(RowStoreTest, HashTreatsSignedZerosAlikeAndSeesEveryEntry) {
    // The default is 1.0 so that the zeros below are stored as entries and take part in the hash.
    ASSERT_EQ(row_store_create(e.env, &store, 6, 4, 1.0), 0);
    set_row(0, {2, 4}, {0.0, 3.0});
    // -0.0 equals 0.0 but has different bits, so a hash of the raw bytes would tell these equal
    // rows apart. Rows 2 and 3 differ from row 0 in one value and in one column.
    set_row(1, {2, 4}, {-0.0, 3.0});
    set_row(2, {2, 4}, {0.0, 3.5});
    set_row(3, {2, 5}, {0.0, 3.0});
    uint64_t h[4];
    for (int r = 0; r < 4; r++) {
        // The hash is mixed into the value passed in, so rows can be compared only when they start
        // from the same number.
        h[r] = 17;
        ASSERT_EQ(row_store_hash_row(e.env, store, r, &h[r]), 0);
    }
    EXPECT_EQ(h[0], h[1]);
    EXPECT_NE(h[0], h[2]);
    EXPECT_NE(h[0], h[3]);
    EXPECT_NE(h[0], 17u);

    // The open row is written back before hashing.
    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 2, 1, &dense), 0);
    dense[4] = 3.0;
    uint64_t again = 17;
    ASSERT_EQ(row_store_hash_row(e.env, store, 2, &again), 0);
    // The edit turns 3.5 into 3.0, which makes row 2 equal to row 0 and so gives the same hash.
    EXPECT_EQ(again, h[0]);
}

TEST_F(RowStoreTest, CreationFailsCleanlyAtEveryAllocation) {
    int budget = 0;
    for (; budget < 20; budget++) {
        e.remaining = budget;
        int status = row_store_create(e.env, &store, 4, 3, 0.0);
        if (status == 0) break;
        EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
        // Null after each failure, so the next attempt starts clean and TearDown has nothing
        // half-built to free.
        EXPECT_EQ(store, nullptr);
    }
    EXPECT_GT(budget, 0);
    EXPECT_NE(store, nullptr);
    e.remaining = -1;
}

TEST_F(RowStoreTest, FailedWritesLeaveTheStoredRowIntact) {
    ASSERT_EQ(row_store_create(e.env, &store, 6, 2, 0.0), 0);
    set_row(0, {1, 2, 3}, {1.0, 2.0, 3.0});

    e.remaining = 1;  // the second of the two new arrays fails
    std::vector<int32_t> index = {5};
    std::vector<double> value = {5.0};
    // Both new arrays must exist before the old ones are replaced, which is why the old row
    // survives when the second allocation fails.
    EXPECT_EQ(row_store_set_row(e.env, store, 0, 1, index.data(), value.data()), ERR_OUT_OF_MEMORY);
    e.remaining = -1;
    EXPECT_EQ(row(0).index, (std::vector<int32_t>{1, 2, 3}));

    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e.env, store, 0, 1, &dense), 0);
    dense[2] = 0.0;
    e.remaining = 0;
    // Even an edit that only removes an entry needs new arrays, so the flush fails with no budget
    // left.
    EXPECT_EQ(row_store_flush(e.env, store), ERR_OUT_OF_MEMORY);
    int32_t length = 0;
    // The read has to write the open row back first and so fails in the same way; the index and
    // value outputs may be null.
    EXPECT_EQ(row_store_get_row(e.env, store, 0, &length, nullptr, nullptr), ERR_OUT_OF_MEMORY);
    e.remaining = -1;
    // The stored row still has its three old entries, while the edit stays pending in the dense
    // row for a later attempt.
    EXPECT_EQ(store->lengths[0], 3);
    EXPECT_EQ(store->row_index[0][2], 3);
    Row r = row(0);  // the write-back succeeds now
    EXPECT_EQ(r.index, (std::vector<int32_t>{1, 3}));

    e.remaining = 0;
    EXPECT_EQ(row_store_set_width(e.env, store, 100), ERR_OUT_OF_MEMORY);
    // The sizes change only once the allocations have succeeded, so width and row count still
    // match the arrays.
    EXPECT_EQ(store->width, 6);
    EXPECT_EQ(row_store_set_rows(e.env, store, 50), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(store->row_count, 2);
    e.remaining = -1;
    ASSERT_EQ(row_store_set_rows(e.env, store, 50), 0);
    EXPECT_EQ(store->row_count, 50);
    // The last of the 48 added rows reads as empty, so new row slots are initialized when the
    // store grows.
    EXPECT_TRUE(row(49).index.empty());
}

}  // namespace
