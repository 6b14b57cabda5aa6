// The learned-row store: rows staged and marked become visible only at the
// merge, which keeps the order of the surviving rows; the rows and the
// column index agree with a plain list of rows after any sequence of
// additions and deletions; bad arguments and failed allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "counted_env.h"
#include "mip/cutpool/learned_rows.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

struct PlainRow {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
    int32_t tag;
    int32_t id;
};

class LearnedRows : public CountedEnvTest {
  protected:
    void TearDown() override {
        learned_rows_free(env, &store);
        EXPECT_EQ(live_blocks(), 0);
        CountedEnvTest::TearDown();
    }
    void create(int32_t ncols, int keep_values, int keep_ids) {
        ASSERT_EQ(learned_rows_create(env, &store, ncols, keep_values, keep_ids), 0);
        ASSERT_NE(store, nullptr);
    }
    int add(const PlainRow &row) {
        return learned_rows_stage(env, store, int32_t(row.ind.size()), row.rhs, row.ind.data(),
                               row.val.data(), row.tag, row.id, nullptr);
    }
    // The store holds exactly the rows, in order, and its column index
    // lists for every column the rows holding it, ascending.
    void expect_store_is(const std::vector<PlainRow> &rows, int32_t ncols) {
        ASSERT_EQ(learned_rows_count(store), int32_t(rows.size()));
        // The row arrays read the same rows.
        const double *all_rhs = nullptr, *all_val = nullptr;
        const int64_t *all_begin = nullptr;
        const int32_t *all_ind = nullptr, *all_tag = nullptr, *all_id = nullptr;
        learned_rows_arrays(store, &all_rhs, &all_begin, &all_ind, &all_val, &all_tag, &all_id);
        EXPECT_EQ(all_id == nullptr, store->keep_ids == 0);
        ASSERT_EQ(all_begin[0], 0);
        for (int32_t r = 0; r < int32_t(rows.size()); r++) {
            EXPECT_EQ(all_rhs[r], rows[r].rhs);
            EXPECT_EQ(all_tag[r], rows[r].tag);
            if (all_id != nullptr) {
                EXPECT_EQ(all_id[r], rows[r].id);
            }
            ASSERT_EQ(all_begin[r + 1] - all_begin[r], int64_t(rows[r].ind.size()));
            for (size_t k = 0; k < rows[r].ind.size(); k++) {
                EXPECT_EQ(all_ind[all_begin[r] + k], rows[r].ind[k]);
                EXPECT_EQ(all_val[all_begin[r] + k], rows[r].val[k]);
            }
        }
        int64_t nonzeros = 0;
        for (int32_t r = 0; r < int32_t(rows.size()); r++) {
            double rhs = 0.0;
            int32_t len = -1, tag = -1, id = -2;
            const int32_t *ind = nullptr;
            const double *val = nullptr;
            ASSERT_EQ(learned_row_get(store, r, &rhs, &len, &ind, &val, &tag, &id), 0);
            const PlainRow &want = rows[r];
            EXPECT_EQ(rhs, want.rhs) << "row " << r;
            EXPECT_EQ(tag, want.tag) << "row " << r;
            EXPECT_EQ(id, store->keep_ids ? want.id : -1) << "row " << r;
            ASSERT_EQ(len, int32_t(want.ind.size())) << "row " << r;
            for (int32_t k = 0; k < len; k++) {
                EXPECT_EQ(ind[k], want.ind[k]);
                EXPECT_EQ(val[k], want.val[k]);
            }
            nonzeros += len;
        }
        EXPECT_EQ(learned_rows_nonzeros(store), nonzeros);
        for (int32_t j = 0; j < ncols; j++) {
            std::vector<int32_t> want_rows;
            std::vector<double> want_coefs;
            for (int32_t r = 0; r < int32_t(rows.size()); r++)
                for (size_t k = 0; k < rows[r].ind.size(); k++)
                    if (rows[r].ind[k] == j) {
                        want_rows.push_back(r);
                        want_coefs.push_back(rows[r].val[k]);
                    }
            int32_t count = -1;
            const int32_t *col_rows = nullptr;
            const double *coefs = nullptr;
            learned_rows_column_get(store, j, &count, &col_rows, &coefs);
            ASSERT_EQ(count, int32_t(want_rows.size())) << "column " << j;
            if (!store->keep_col_values) {
                EXPECT_EQ(coefs, nullptr);
            }
            for (int32_t e = 0; e < count; e++) {
                EXPECT_EQ(col_rows[e], want_rows[e]) << "column " << j;
                if (store->keep_col_values) {
                    EXPECT_EQ(coefs[e], want_coefs[e]) << "column " << j;
                }
            }
        }
    }

    LearnedRowStore *store = nullptr;
    double blocks_marker = 0.0;
};

TEST_F(LearnedRows, AnEmptyStoreAndNoStoreHoldNothing) {
    EXPECT_EQ(learned_rows_count(nullptr), 0);
    const double *no_rhs = &blocks_marker;
    learned_rows_arrays(nullptr, &no_rhs, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(no_rhs, nullptr);
    EXPECT_EQ(learned_rows_nonzeros(nullptr), 0);
    int32_t count = -1;
    learned_rows_column_get(nullptr, 0, &count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    create(3, 1, 0);
    EXPECT_EQ(learned_rows_count(store), 0);
    EXPECT_EQ(learned_rows_nonzeros(store), 0);
    learned_rows_column_get(store, 2, &count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is({}, 3);
}

TEST_F(LearnedRows, StagedRowsAndDeletionsShowOnlyAfterTheMerge) {
    create(4, 1, 1);
    const std::vector<PlainRow> rows = {
        {{0, 2}, {1.0, -2.0}, 3.0, 1, 10},
        {{1, 2, 3}, {0.5, 1.0, 1.0}, 1.0, 0, 11},
        {{}, {}, -1.0, 0, 12},
        {{3}, {4.0}, 2.0, 1, 13},
    };
    for (const PlainRow &row : rows) ASSERT_EQ(add(row), 0);
    EXPECT_EQ(learned_rows_count(store), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is(rows, 4);
    // Deleting rows 1 and 3 (row 1 twice) and adding one: visible only
    // after the merge, with the survivors first in their order.
    ASSERT_EQ(learned_rows_mark_delete(env, store, 1), 0);
    ASSERT_EQ(learned_rows_mark_delete(env, store, 3), 0);
    ASSERT_EQ(learned_rows_mark_delete(env, store, 1), 0);
    const PlainRow extra = {{2, 0}, {1.0, 1.0}, 5.0, 2, 14};
    ASSERT_EQ(add(extra), 0);
    expect_store_is(rows, 4);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is({rows[0], rows[2], extra}, 4);
}

TEST_F(LearnedRows, WithoutIdsOrCoefficientsTheQueriesSayNone) {
    create(2, 0, 0);
    ASSERT_EQ(add({{1, 0}, {2.0, 3.0}, 4.0, 7, 99}), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    int32_t id = 0, tag = 0;
    ASSERT_EQ(learned_row_get(store, 0, nullptr, nullptr, nullptr, nullptr, &tag, &id), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(tag, 7);
    expect_store_is({{{1, 0}, {2.0, 3.0}, 4.0, 7, 99}}, 2);
}

TEST_F(LearnedRows, BadArgumentsAreRefusedAndChangeNothing) {
    create(3, 1, 0);
    ASSERT_EQ(add({{0}, {1.0}, 1.0, 0, 0}), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    const int32_t ind_out[] = {0, 3};
    const int32_t ind_neg[] = {-1};
    const double val[] = {1.0, 1.0};
    struct Case {
        int32_t len;
        const int32_t *ind;
        const double *val;
        int rc;
    };
    const Case cases[] = {
        {2, ind_out, val, ERR_INVALID_ARGUMENT},
        {1, ind_neg, val, ERR_INVALID_ARGUMENT},
        {-1, ind_out, val, ERR_INVALID_ARGUMENT},
        {1, nullptr, val, ERR_NULL_ARGUMENT},
        {1, ind_out, nullptr, ERR_NULL_ARGUMENT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(learned_rows_stage(env, store, c.len, 0.0, c.ind, c.val, 0, 0, nullptr), c.rc);
    EXPECT_EQ(learned_rows_mark_delete(env, store, 1), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(learned_rows_mark_delete(env, store, -1), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(learned_row_get(store, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_INVALID_ARGUMENT);
    int32_t count = -1;
    learned_rows_column_get(store, 3, &count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    learned_rows_column_get(store, -1, &count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is({{{0}, {1.0}, 1.0, 0, 0}}, 3);
}

TEST_F(LearnedRows, RandomAdditionsAndDeletionsAgreeWithAPlainList) {
    const int32_t ncols = 7;
    create(ncols, 1, 1);
    std::mt19937 rng(20261231);
    std::vector<PlainRow> plain;
    int32_t next_id = 0;
    for (int round = 0; round < 40; round++) {
        // Mark a random share of the rows, some twice.
        std::vector<bool> marked(plain.size(), false);
        const int deletions = plain.empty() ? 0 : int(rng() % (plain.size() / 2 + 2));
        for (int d = 0; d < deletions; d++) {
            const int32_t r = int32_t(rng() % plain.size());
            ASSERT_EQ(learned_rows_mark_delete(env, store, r), 0);
            marked[r] = true;
        }
        const int additions = int(rng() % 6);
        std::vector<PlainRow> staged;
        for (int a = 0; a < additions; a++) {
            PlainRow row{{}, {}, double(int(rng() % 21) - 10), int32_t(rng() % 3), next_id++};
            for (int32_t j = 0; j < ncols; j++)
                if (rng() % 3 == 0) {
                    row.ind.push_back(j);
                    row.val.push_back(double(int(rng() % 9) - 4) + 0.25);
                }
            ASSERT_EQ(add(row), 0);
            staged.push_back(row);
        }
        ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
        std::vector<PlainRow> next;
        for (size_t r = 0; r < plain.size(); r++)
            if (!marked[r]) next.push_back(plain[r]);
        for (const PlainRow &row : staged) next.push_back(row);
        plain = next;
        expect_store_is(plain, ncols);
    }
}

TEST_F(LearnedRows, FailedAllocationsLeaveTheRowsThatWereMerged) {
    LearnedRowStore *none = nullptr;
    blocks.fail_after = 1;
    EXPECT_EQ(learned_rows_create(env, &none, 3, 1, 0), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(none, nullptr);
    blocks.fail_after = -1;
    EXPECT_EQ(live_blocks(), 0);
    create(3, 1, 0);
    const PlainRow first = {{0, 1}, {1.0, 2.0}, 3.0, 0, 0};
    const PlainRow second = {{1, 2}, {1.0, 1.0}, 1.0, 0, 0};
    ASSERT_EQ(add(first), 0);
    ASSERT_EQ(add(second), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    // The first row goes, more new ones than the rows' first capacity find
    // no room: the index still covers the row that is left.
    ASSERT_EQ(learned_rows_mark_delete(env, store, 0), 0);
    for (int32_t k = 0; k < 2 * LEARNED_ROWS_ROW_CAPACITY; k++)
        ASSERT_EQ(add({{k % 3}, {1.0}, 2.0, 0, 0}), 0);
    blocks.fail_after = 0;
    EXPECT_EQ(learned_rows_merge(env, store, nullptr), ERR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    expect_store_is({second}, 3);
}

TEST_F(LearnedRows, AColumnIndexWithoutRoomAnswersNoRows) {
    create(3, 1, 0);
    ASSERT_EQ(add({{0}, {1.0}, 1.0, 0, 0}), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    ASSERT_EQ(add({{0, 1, 2}, {1.0, 1.0, 1.0}, 2.0, 0, 0}), 0);
    blocks.fail_after = 0;
    EXPECT_EQ(learned_rows_merge(env, store, nullptr), ERR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    EXPECT_EQ(learned_rows_count(store), 2);
    for (int32_t j = 0; j < 3; j++) {
        int32_t count = -1;
        learned_rows_column_get(store, j, &count, nullptr, nullptr);
        EXPECT_EQ(count, 0);
    }
}

// A merge with nothing staged and nothing marked changes nothing and
// charges nothing; one that only deletes renumbers the rows and the column
// lists in place, without a rebuild (the lists keep their starts).
TEST_F(LearnedRows, AMergeWithoutChangesIsFreeAndDeletionsKeepTheIndexInPlace) {
    create(4, 1, 1);
    const std::vector<PlainRow> rows = {
        {{0, 1}, {1.0, 2.0}, 1.0, 0, 1},
        {{1, 2}, {3.0, 4.0}, 2.0, 1, 2},
        {{0, 3}, {5.0, 6.0}, 3.0, 0, 3},
    };
    for (const PlainRow &row : rows) ASSERT_EQ(add(row), 0);
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(learned_rows_merge(env, store, &work), 0);
    const double after_first = work.work;
    ASSERT_EQ(learned_rows_merge(env, store, &work), 0);
    EXPECT_EQ(work.work, after_first);
    expect_store_is(rows, 4);
    const std::vector<int64_t> starts(store->col_begin.data(), store->col_begin.data() + 5);
    ASSERT_EQ(learned_rows_mark_delete(env, store, 1), 0);
    ASSERT_EQ(learned_rows_merge(env, store, &work), 0);
    expect_store_is({rows[0], rows[2]}, 4);
    EXPECT_EQ(std::vector<int64_t>(store->col_begin.data(), store->col_begin.data() + 5), starts);
}

// Deleting row 0 of three and staging one row in the same merge gives the
// old rows 1 and 2, then the new one; a staged row of length 0 is appended
// with its right-hand side and adds nothing to the column index.
TEST_F(LearnedRows, DeletionAndAppendingInOneMergeKeepTheOrder) {
    create(3, 1, 0);
    const std::vector<PlainRow> rows = {
        {{0, 2}, {1.0, 1.0}, 1.0, 0, 0},
        {{0, 1}, {2.0, 1.0}, 2.0, 1, 0},
        {{1, 2}, {1.0, 3.0}, 3.0, 2, 0},
    };
    for (const PlainRow &row : rows) ASSERT_EQ(add(row), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    ASSERT_EQ(learned_rows_mark_delete(env, store, 0), 0);
    const PlainRow fresh = {{2, 0, 1}, {4.0, 5.0, 6.0}, 4.0, 3, 0};
    const PlainRow empty = {{}, {}, -2.0, 4, 0};
    ASSERT_EQ(add(fresh), 0);
    ASSERT_EQ(add(empty), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is({rows[1], rows[2], fresh, empty}, 3);
    int32_t len = -1;
    double rhs = 0.0;
    ASSERT_EQ(learned_row_get(store, 3, &rhs, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(rhs, -2.0);
}

// New entries in a column without free slots go to the free slots of a
// neighbour without a rebuild, the left one first (the column's list
// slides left) and, at the first column, the right one (its list slides
// right); entries beyond the gaps of the nearest columns rebuild the index
// with two free slots behind every list.
TEST_F(LearnedRows, NewEntriesUseTheGapsOfNeighboursBeforeARebuild) {
    const int32_t ncols = 8;
    create(ncols, 1, 0);
    // The two free slots of columns 0 and 3 are used up.
    std::vector<PlainRow> all = {{{3}, {1.0}, 1.0, 0, 0},
                                 {{3, 0}, {2.0, 1.0}, 2.0, 0, 0},
                                 {{0}, {4.0}, 2.0, 0, 0}};
    for (const PlainRow &row : all) ASSERT_EQ(add(row), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    for (int32_t j = 0; j <= ncols; j++) ASSERT_EQ(store->col_begin[j], 2 * j);
    const int64_t capacity = store->col_begin[ncols];
    // One more entry in column 3: column 2's gap takes it.
    all.push_back({{3}, {3.0}, 3.0, 0, 0});
    ASSERT_EQ(add(all.back()), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is(all, ncols);
    EXPECT_EQ(store->col_begin[ncols], capacity);  // no rebuild
    EXPECT_EQ(store->col_begin[3], 4);
    for (int32_t j = 0; j <= ncols; j++) {
        if (j == 3) continue;
        EXPECT_EQ(store->col_begin[j], 2 * j) << "column " << j;
    }
    // One more entry in column 0: column 1's gap takes it.
    all.push_back({{0}, {5.0}, 3.0, 0, 0});
    ASSERT_EQ(add(all.back()), 0);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is(all, ncols);
    EXPECT_EQ(store->col_begin[ncols], capacity);
    EXPECT_EQ(store->col_begin[1], 3);
    EXPECT_EQ(store->col_begin[2], 4);
    // Ten entries in column 0 exceed what columns 1 and 2 have left: the
    // index is rebuilt with two free slots behind every list.
    for (int k = 0; k < 10; k++) {
        all.push_back({{0}, {1.0 + k}, 0.0, 0, 0});
        ASSERT_EQ(add(all.back()), 0);
    }
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is(all, ncols);
    int64_t start = 0;
    for (int32_t j = 0; j < ncols; j++) {
        EXPECT_EQ(store->col_begin[j], start) << "column " << j;
        start += store->col_count[j] + 2;
    }
    EXPECT_EQ(store->col_begin[ncols], start);
}

// The capacities grow past their first sizes (rows, entries, staged rows,
// marked rows) and every row and column list stays right.
TEST_F(LearnedRows, CapacitiesGrowPastTheirFirstSizes) {
    const int32_t ncols = 5;
    create(ncols, 0, 1);
    EXPECT_EQ(store->row_capacity, LEARNED_ROWS_ROW_CAPACITY);
    EXPECT_EQ(store->nonzero_capacity, LEARNED_ROWS_NONZERO_CAPACITY);
    std::vector<PlainRow> plain;
    // More rows than the first row capacity, and more entries than the first
    // entry capacity, in one batch.
    const int32_t rows = 3 * LEARNED_ROWS_ROW_CAPACITY;
    for (int32_t r = 0; r < rows; r++) {
        PlainRow row{{}, {}, double(r), r % 4, r};
        for (int32_t j = 0; j < ncols; j++)
            if ((r + j) % 3 != 0) {
                row.ind.push_back(j);
                row.val.push_back(1.0 + j + r);
            }
        ASSERT_EQ(add(row), 0);
        plain.push_back(row);
    }
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    EXPECT_GT(store->row_capacity, LEARNED_ROWS_ROW_CAPACITY);
    EXPECT_GT(store->nonzero_capacity, LEARNED_ROWS_NONZERO_CAPACITY);
    expect_store_is(plain, ncols);
    // More marked rows than the first deletion capacity: every second row.
    std::vector<PlainRow> kept;
    for (int32_t r = 0; r < rows; r++) {
        if (r % 2 == 0) {
            ASSERT_EQ(learned_rows_mark_delete(env, store, r), 0);
        } else {
            kept.push_back(plain[r]);
        }
    }
    EXPECT_GT(store->deletion_capacity, LEARNED_ROWS_DELETION_CAPACITY);
    ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
    expect_store_is(kept, ncols);
}

// Many columns and short rows, so that most merges place the new entries
// in the gaps of nearby columns: the store agrees with a plain list after
// every merge, with and without column coefficients.
TEST_F(LearnedRows, ShortRowsOverManyColumnsAgreeWithAPlainList) {
    for (int keep_values : {1, 0}) {
        SCOPED_TRACE(keep_values);
        const int32_t ncols = 40;
        create(ncols, keep_values, 0);
        std::mt19937 rng(7 + keep_values);
        std::vector<PlainRow> plain;
        for (int round = 0; round < 60; round++) {
            std::vector<bool> marked(plain.size(), false);
            const int deletions = plain.empty() ? 0 : int(rng() % 4);
            for (int d = 0; d < deletions; d++) {
                const int32_t r = int32_t(rng() % plain.size());
                ASSERT_EQ(learned_rows_mark_delete(env, store, r), 0);
                marked[r] = true;
            }
            std::vector<PlainRow> staged;
            const int additions = 1 + int(rng() % 4);
            for (int a = 0; a < additions; a++) {
                PlainRow row{{}, {}, 1.0, 0, 0};
                const int32_t base = int32_t(rng() % ncols);
                const int len = 1 + int(rng() % 3);
                for (int k = 0; k < len; k++) {
                    const int32_t j = (base + 2 * k) % ncols;
                    bool seen = false;
                    for (int32_t c : row.ind) seen = seen || c == j;
                    if (seen) continue;
                    row.ind.push_back(j);
                    row.val.push_back(1.0 + k);
                }
                ASSERT_EQ(add(row), 0);
                staged.push_back(row);
            }
            ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
            std::vector<PlainRow> next;
            for (size_t r = 0; r < plain.size(); r++)
                if (!marked[r]) next.push_back(plain[r]);
            for (const PlainRow &row : staged) next.push_back(row);
            plain = next;
            ASSERT_NO_FATAL_FAILURE(expect_store_is(plain, ncols)) << "round " << round;
        }
        learned_rows_free(env, &store);
    }
}

// A store over no columns keeps rows without entries; one over a negative
// column count keeps no column index at all.
TEST_F(LearnedRows, StoresWithoutColumnsKeepTheirRows) {
    for (int32_t ncols : {0, -1}) {
        SCOPED_TRACE(ncols);
        create(ncols, 1, 0);
        ASSERT_EQ(add({{}, {}, 1.0, 0, 0}), 0);
        ASSERT_EQ(learned_rows_merge(env, store, nullptr), 0);
        EXPECT_EQ(learned_rows_count(store), 1);
        int32_t count = -1;
        learned_rows_column_get(store, 0, &count, nullptr, nullptr);
        EXPECT_EQ(count, 0);
        learned_rows_free(env, &store);
        EXPECT_EQ(store, nullptr);
    }
}

}  // namespace
