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
        return learned_row_add(env, store, int32_t(row.ind.size()), row.rhs, row.ind.data(),
                               row.val.data(), row.tag, row.id, nullptr);
    }
    // The store holds exactly the rows, in order, and its column index
    // lists for every column the rows holding it, ascending.
    void expect_store_is(const std::vector<PlainRow> &rows, int32_t ncols) {
        ASSERT_EQ(learned_rows_count(store), int32_t(rows.size()));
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
            learned_rows_of_column(store, j, &count, &col_rows, &coefs);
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
};

TEST_F(LearnedRows, AnEmptyStoreAndNoStoreHoldNothing) {
    EXPECT_EQ(learned_rows_count(nullptr), 0);
    EXPECT_EQ(learned_rows_nonzeros(nullptr), 0);
    int32_t count = -1;
    learned_rows_of_column(nullptr, 0, &count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    create(3, 1, 0);
    EXPECT_EQ(learned_rows_count(store), 0);
    EXPECT_EQ(learned_rows_nonzeros(store), 0);
    learned_rows_of_column(store, 2, &count, nullptr, nullptr);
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
    ASSERT_EQ(learned_row_delete(env, store, 1), 0);
    ASSERT_EQ(learned_row_delete(env, store, 3), 0);
    ASSERT_EQ(learned_row_delete(env, store, 1), 0);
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
        EXPECT_EQ(learned_row_add(env, store, c.len, 0.0, c.ind, c.val, 0, 0, nullptr), c.rc);
    EXPECT_EQ(learned_row_delete(env, store, 1), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(learned_row_delete(env, store, -1), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(learned_row_get(store, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_INVALID_ARGUMENT);
    int32_t count = -1;
    learned_rows_of_column(store, 3, &count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    learned_rows_of_column(store, -1, &count, nullptr, nullptr);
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
            ASSERT_EQ(learned_row_delete(env, store, r), 0);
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
    // The first row goes, twenty new ones find no room: the index still
    // covers the row that is left.
    ASSERT_EQ(learned_row_delete(env, store, 0), 0);
    for (int32_t k = 0; k < 20; k++) ASSERT_EQ(add({{k % 3}, {1.0}, 2.0, 0, 0}), 0);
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
        learned_rows_of_column(store, j, &count, nullptr, nullptr);
        EXPECT_EQ(count, 0);
    }
}

}  // namespace
