// The row-wise copy of the nonbasic columns: creation, slice layout,
// common-magnitude form, filling, and the column operations that keep it
// in step with pivots, bound changes and sign switches.
#include "simplex/rowwise_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/rowwise_workspace.h"

namespace {

// 5 x 9 matrix with entries of several magnitudes.
Dense small_matrix() {
    return {{1.0, 0.0, -2.5, 0.0, 3.0, 1.0, 0.0, -1.0, 0.5},
            {0.0, 4.0, 1.0, -1.0, 0.0, 0.0, 2.0, 0.0, 1.0},
            {-1.0, 1.0, 0.0, 0.0, 7.0, 0.0, -3.0, 1.0, 0.0},
            {0.0, 0.0, 1.5, 2.0, 0.0, -6.0, 0.0, 0.0, -1.0},
            {2.0, -1.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0}};
}

// Statuses of the 9 columns and 5 slacks: basic, every nonbasic code and
// the fixed codes among the columns.
std::vector<int> small_status() { return {0, -1, -2, -3, -4, -5, -2, 1, -1, 2, -1, 3, -2, 4}; }

TEST_F(RowwiseWorkspaceTest, FillHoldsExactlyTheNonbasicNonFixedColumns) {
    struct Case {
        int slices;
        int negative;
    };
    for (Case c : {Case{1, 0}, Case{1, 1}, Case{4, 0}, Case{4, 1}, Case{3, 1}}) {
        SCOPED_TRACE(testing::Message() << "slices " << c.slices << " negative " << c.negative);
        rowwise_matrix_free(env, &work.lp.rowwise);
        build(small_matrix(), 9, small_status());
        ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, c.slices), 0);
        EXPECT_EQ(rowwise_matrix_valid(&work.lp.rowwise), 0);  // invalid until filled
        WorkCounter wc{};
        wc.rate = 1.0;
        rowwise_matrix_fill(&work.lp.rowwise, &work, c.negative, &wc);
        const double sign = c.negative ? -1.0 : 1.0;
        EXPECT_EQ(rowwise_matrix_valid(&work.lp.rowwise), 1);
        EXPECT_EQ(rowwise_matrix_sign(&work.lp.rowwise), sign);
        EXPECT_EQ(stored(work.lp.rowwise), expected(sign));
        EXPECT_EQ(rowwise_matrix_debug_check(&work.lp.rowwise, &work), 0);
        // Column 2 (at upper bound) carries the sign; column 1 (lower) not.
        EXPECT_EQ(stored(work.lp.rowwise)[std::make_pair(0, 2)], -2.5 * sign);
        EXPECT_EQ(stored(work.lp.rowwise)[std::make_pair(1, 1)], 4.0);
        EXPECT_GT(wc.work, 0.0);
    }
}

TEST_F(RowwiseWorkspaceTest, SliceLayout) {
    struct Case {
        int n;
        int requested;
        int created;                   // slices right after creation
        std::vector<int> slice_first;  // after filling
    };
    const Case cases[] = {
        {9, 4, 4, {0, 3, 6, 9, 9}}, {10, 4, 4, {0, 3, 6, 9, 10}},   {9, 0, 1, {0, 9}},
        {9, 1, 1, {0, 9}},          {5, 40, 5, {0, 1, 2, 3, 4, 5}}, {40, 40, 32, {}},
        {1, 8, 1, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " requested " << c.requested);
        rowwise_matrix_free(env, &work.lp.rowwise);
        Dense a(3, std::vector<double>(c.n, 0.0));
        for (int j = 0; j < c.n; j++) a[j % 3][j] = 1.0 + j;
        std::vector<int> status(c.n + 3, -1);
        build(a, c.n, status);
        ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, c.requested), 0);
        EXPECT_EQ(rowwise_matrix_slices(&work.lp.rowwise), c.created);
        // One slice borrows the workspace's row starts.
        EXPECT_EQ(work.lp.rowwise.seg_start == work.lp.row_start, c.created == 1);
        rowwise_matrix_fill(&work.lp.rowwise, &work, 0, nullptr);
        if (!c.slice_first.empty()) {
            const int s = rowwise_matrix_slices(&work.lp.rowwise);
            EXPECT_EQ(
                std::vector<int>(work.lp.rowwise.slice_first, work.lp.rowwise.slice_first + s + 1),
                c.slice_first);
        }
        EXPECT_EQ(stored(work.lp.rowwise), expected(1.0));
        EXPECT_EQ(rowwise_matrix_debug_check(&work.lp.rowwise, &work), 0);
    }
}

TEST_F(RowwiseWorkspaceTest, EmptyDimensions) {
    struct Case {
        int m;
        int n;
    };
    for (Case c : {Case{0, 5}, Case{3, 0}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << " n " << c.n);
        for (int slices : {1, 4}) {
            rowwise_matrix_free(env, &work.lp.rowwise);
            build(Dense(c.m, std::vector<double>(c.n, 0.0)), c.n, std::vector<int>(c.m + c.n, -1));
            ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, slices), 0);
            rowwise_matrix_fill(&work.lp.rowwise, &work, 1, nullptr);
            EXPECT_EQ(rowwise_matrix_valid(&work.lp.rowwise), 1);
            EXPECT_EQ(rowwise_matrix_debug_check(&work.lp.rowwise, &work), 0);
            EXPECT_TRUE(stored(work.lp.rowwise).empty());
            rowwise_matrix_clear_load(&work.lp.rowwise);
            EXPECT_EQ(rowwise_matrix_loaded_slices(&work.lp.rowwise), 0);
        }
    }
}

// One row of 200 entries: 190 of magnitude 1, the other 10 spread over
// `others` magnitudes; plus `extra_rows` short rows that never qualify.
Dense magnitude_matrix(int others, int extra_rows) {
    const int n = 200;
    Dense a(1 + extra_rows, std::vector<double>(n, 0.0));
    for (int j = 0; j < n; j++) a[0][j] = j % 2 == 0 ? 1.0 : -1.0;
    for (int t = 0; t < 10; t++) a[0][7 + 19 * t] = (t % 2 == 0 ? 1.0 : -1.0) * (2.0 + t % others);
    for (int r = 1; r <= extra_rows; r++) a[r][r] = 5.0;
    return a;
}

TEST_F(RowwiseWorkspaceTest, CommonMagnitudeChoice) {
    struct Case {
        int others;
        int extra_rows;
        bool form;
    };
    // 190 >= 0.9 * 200 and 190 * (n + m) / n >= 128: the row qualifies with
    // three other magnitudes, not with four (five distinct in all).  With
    // 16 rows, one qualifying row is fewer than 16 / 8.
    for (Case c : {Case{3, 0, true}, Case{4, 0, false}, Case{3, 15, false}, Case{3, 7, true}}) {
        SCOPED_TRACE(testing::Message() << "others " << c.others << " extra " << c.extra_rows);
        rowwise_matrix_free(env, &work.lp.rowwise);
        const int m = 1 + c.extra_rows;
        std::vector<int> status(200 + m, -1);
        status[3] = 0;    // basic
        status[7] = -2;   // explicit entry at upper bound
        status[10] = -2;  // implicit entry at upper bound
        build(magnitude_matrix(c.others, c.extra_rows), 200, status);
        ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, 1), 0);
        EXPECT_EQ(work.lp.rowwise.row_magnitude != nullptr, c.form);
        EXPECT_EQ(work.lp.rowwise.row_explicit != nullptr, c.form);
        if (c.form) {
            EXPECT_EQ(work.lp.rowwise.row_magnitude[0], 1.0);
        }
        rowwise_matrix_fill(&work.lp.rowwise, &work, 1, nullptr);
        EXPECT_EQ(stored(work.lp.rowwise), expected(-1.0));
        EXPECT_EQ(rowwise_matrix_debug_check(&work.lp.rowwise, &work), 0);
        if (c.form) {
            EXPECT_EQ(work.lp.rowwise.row_explicit[0], 10);
        }
    }
}

// A matrix for pivot sequences: rows of `len` entries out of n, values
// mostly +-1 (so that one slice uses the common-magnitude form) or of many
// magnitudes.
Dense sequence_matrix(int m, int n, bool unit_values, TestRandom &rnd) {
    Dense a(m, std::vector<double>(n, 0.0));
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) {
            if (rnd.below(100) >= 93) continue;
            double v = unit_values && rnd.below(100) < 96 ? 1.0 : 0.25 + 4.0 * rnd.unit();
            a[i][j] = rnd.below(2) == 0 ? v : -v;
        }
    return a;
}

TEST_F(RowwiseWorkspaceTest, PivotSequencesMatchARebuild) {
    struct Case {
        int slices;
        bool unit_values;
        int negative;
        bool form;  // common-magnitude form expected
    };
    const Case cases[] = {{1, true, 1, true},  {1, true, 0, true},   {1, false, 1, false},
                          {4, true, 1, false}, {4, false, 0, false}, {3, false, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "slices " << c.slices << " unit " << c.unit_values
                                        << " negative " << c.negative);
        rowwise_matrix_free(env, &work.lp.rowwise);
        TestRandom rnd{12345};
        const int m = 6, n = 150;
        Dense a = sequence_matrix(m, n, c.unit_values, rnd);
        // The slacks start basic; columns nonbasic at random bounds.
        std::vector<int> status(n + m);
        for (int j = 0; j < n; j++) status[j] = -1 - rnd.below(3);
        for (int i = 0; i < m; i++) status[n + i] = i;
        build(a, n, status);
        ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, c.slices), 0);
        ASSERT_EQ(work.lp.rowwise.row_magnitude != nullptr, c.form);
        rowwise_matrix_fill(&work.lp.rowwise, &work, c.negative, nullptr);
        const double sign = c.negative ? -1.0 : 1.0;
        std::vector<int> head(m);
        for (int i = 0; i < m; i++) head[i] = n + i;

        for (int step = 0; step < 300; step++) {
            const int op = rnd.below(10);
            if (op < 6) {
                // Pivot: an entering column leaves the copy, the leaving
                // variable becomes nonbasic; one that became fixed stays out.
                int j = rnd.below(n);
                while (var_status[j] > NONBASIC_AT_LOWER || var_status[j] < NONBASIC_FREE)
                    j = (j + 1) % n;
                const int r = rnd.below(m);
                const int leaving = head[r];
                rowwise_matrix_remove_col(&work.lp.rowwise, &work, j);
                var_status[j] = r;
                head[r] = j;
                if (leaving >= n) {
                    var_status[leaving] = NONBASIC_AT_LOWER;
                } else if (rnd.below(5) == 0) {
                    ub[leaving] = lb[leaving];
                    var_status[leaving] = NONBASIC_WIDE_LOWER;
                } else {
                    const int st = -1 - rnd.below(2);
                    var_status[leaving] = st;
                    rowwise_matrix_add_col(&work.lp.rowwise, &work, leaving, st == -2 ? -1.0 : 1.0);
                }
            } else if (op < 9) {
                // Bound change between lower and upper.
                int j = rnd.below(n);
                while (var_status[j] != NONBASIC_AT_LOWER && var_status[j] != NONBASIC_AT_UPPER)
                    j = (j + 1) % n;
                var_status[j] = var_status[j] == NONBASIC_AT_LOWER ? -2 : -1;
                rowwise_matrix_negate_col(&work.lp.rowwise, &work, j);
            } else {
                // A nonbasic column becomes narrow and is fixed.
                int j = rnd.below(n);
                while (var_status[j] != NONBASIC_AT_LOWER && var_status[j] != NONBASIC_AT_UPPER)
                    j = (j + 1) % n;
                ub[j] = lb[j] + work.run.fix_tol;
                rowwise_matrix_drop_fixed(&work.lp.rowwise, &work);
                EXPECT_TRUE(var_status[j] == NONBASIC_WIDE_LOWER ||
                            var_status[j] == NONBASIC_WIDE_UPPER);
            }
            ASSERT_EQ(rowwise_matrix_debug_check(&work.lp.rowwise, &work), 0) << "step " << step;
            if (step % 16 == 0) {
                ASSERT_EQ(stored(work.lp.rowwise), expected(sign)) << "step " << step;
            }
        }
        // A copy made from scratch holds the same entries.
        RowwiseMatrix rebuilt{};
        ASSERT_EQ(rowwise_matrix_create(&work, &rebuilt, c.slices), 0);
        rowwise_matrix_fill(&rebuilt, &work, c.negative, nullptr);
        EXPECT_EQ(stored(work.lp.rowwise), expected(sign));
        EXPECT_EQ(stored(rebuilt), stored(work.lp.rowwise));
        rowwise_matrix_free(env, &rebuilt);
    }
}

#ifndef NDEBUG
// A variable that left the basis as fixed must never be inserted.
TEST_F(RowwiseWorkspaceTest, AddingAFixedColumnIsCaughtInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    build(small_matrix(), 9, small_status());
    ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, 1), 0);
    rowwise_matrix_fill(&work.lp.rowwise, &work, 1, nullptr);
    // Column 0 leaves the basis fixed at its lower bound.
    var_status[0] = NONBASIC_WIDE_LOWER;
    EXPECT_DEATH(rowwise_matrix_add_col(&work.lp.rowwise, &work, 0, 1.0), "status must be");
    var_status[0] = NONBASIC_WIDE_UPPER;
    EXPECT_DEATH(rowwise_matrix_add_col(&work.lp.rowwise, &work, 0, -1.0), "status must be");
}
#endif

TEST_F(RowwiseWorkspaceTest, SignRules) {
    build(small_matrix(), 9, small_status());
    ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, 1), 0);
    rowwise_matrix_fill(&work.lp.rowwise, &work, 0, nullptr);
    const EntryMap plus = stored(work.lp.rowwise);

    // With sign +1 negation changes nothing and add_col ignores its factor.
    rowwise_matrix_negate_col(&work.lp.rowwise, &work, 2);
    EXPECT_EQ(stored(work.lp.rowwise), plus);
    rowwise_matrix_remove_col(&work.lp.rowwise, &work, 6);
    rowwise_matrix_add_col(&work.lp.rowwise, &work, 6, -1.0);
    EXPECT_EQ(stored(work.lp.rowwise), plus);

    // Switching to -1 negates the columns at -2; switching back restores.
    rowwise_matrix_set_sign(&work.lp.rowwise, &work, 1);
    EXPECT_EQ(rowwise_matrix_sign(&work.lp.rowwise), -1.0);
    EXPECT_EQ(stored(work.lp.rowwise), expected(-1.0));
    rowwise_matrix_set_sign(&work.lp.rowwise, &work, 1);  // already there: no change
    EXPECT_EQ(stored(work.lp.rowwise), expected(-1.0));
    rowwise_matrix_set_sign(&work.lp.rowwise, &work, 0);
    EXPECT_EQ(stored(work.lp.rowwise), plus);

    // An absent or invalid copy: queries say so, operations do nothing.
    RowwiseMatrix absent{};
    EXPECT_EQ(rowwise_matrix_valid(&absent), 0);
    EXPECT_EQ(rowwise_matrix_valid(nullptr), 0);
    EXPECT_EQ(rowwise_matrix_sign(&absent), 0.0);
    rowwise_matrix_add_col(&absent, &work, 1, 1.0);
    rowwise_matrix_remove_col(&absent, &work, 1);
    rowwise_matrix_set_sign(&absent, &work, 1);
    rowwise_matrix_invalidate(&work.lp.rowwise);
    EXPECT_EQ(rowwise_matrix_valid(&work.lp.rowwise), 0);
    EXPECT_EQ(rowwise_matrix_sign(&work.lp.rowwise), 0.0);
    rowwise_matrix_remove_col(&work.lp.rowwise, &work, 1);
    rowwise_matrix_drop_fixed(&work.lp.rowwise, &work);
    EXPECT_EQ(stored(work.lp.rowwise), plus);
}

TEST_F(RowwiseWorkspaceTest, DropFixedUsesTheFixTolerance) {
    build(small_matrix(), 9, small_status());
    ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, 4), 0);
    rowwise_matrix_fill(&work.lp.rowwise, &work, 1, nullptr);
    ub[1] = lb[1] + work.run.fix_tol;      // at lower bound, gap equal: fixed
    ub[2] = lb[2] + work.run.fix_tol;      // at upper bound, gap equal: fixed
    ub[8] = lb[8] + 2 * work.run.fix_tol;  // slightly wider: stays
    ub[3] = lb[3];                     // free status -3 is not touched
    rowwise_matrix_drop_fixed(&work.lp.rowwise, &work);
    EXPECT_EQ(var_status[1], NONBASIC_WIDE_LOWER);
    EXPECT_EQ(var_status[2], NONBASIC_WIDE_UPPER);
    EXPECT_EQ(var_status[8], NONBASIC_AT_LOWER);
    EXPECT_EQ(var_status[3], NONBASIC_FREE);
    EXPECT_EQ(stored(work.lp.rowwise), expected(-1.0));
    EXPECT_EQ(rowwise_matrix_debug_check(&work.lp.rowwise, &work), 0);
}

TEST_F(RowwiseWorkspaceTest, BoundFlipsAddTheColumnAndNegateIt) {
    for (int slices : {1, 4}) {
        SCOPED_TRACE(slices);
        rowwise_matrix_free(env, &work.lp.rowwise);
        build(small_matrix(), 9, small_status());
        ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, slices), 0);
        rowwise_matrix_fill(&work.lp.rowwise, &work, 1, nullptr);
        const int m = rows();

        // Dense form, double: column 1 goes from -1 to -2 by delta 10.
        std::vector<double> v(m, 1.0);
        var_status[1] = NONBASIC_AT_UPPER;
        rowwise_matrix_flip_col<double>(&work.lp.rowwise, v.data(), 10.0, &work, 1);
        for (int i = 0; i < m; i++) EXPECT_EQ(v[i], 1.0 + 10.0 * A[i][1]);
        EXPECT_EQ(stored(work.lp.rowwise), expected(-1.0));
        // A slack flips into its own row.
        rowwise_matrix_flip_col<double>(&work.lp.rowwise, v.data(), -3.0, &work, 9 + 2);
        EXPECT_EQ(v[2], 1.0 + 10.0 * A[2][1] - 3.0);

        // Sparse form, long double: column 2 goes from -2 to -1 and the
        // slack of row 1; rows first touched are listed once.
        std::vector<long double> x(m, 99.0L);
        std::vector<int32_t> marks(m, 0), list(m, -1);
        var_status[2] = NONBASIC_AT_LOWER;
        int32_t len = rowwise_matrix_flip_col_sparse<long double>(
            &work.lp.rowwise, 0, list.data(), x.data(), marks.data(), -10.0L, &work, 2);
        len = rowwise_matrix_flip_col_sparse<long double>(
            &work.lp.rowwise, len, list.data(), x.data(), marks.data(), 0.5L, &work, 9 + 1);
        EXPECT_EQ(len, 3);  // rows 0, 1, 3 of column 2; row 1 again for the slack
        EXPECT_EQ(std::vector<int32_t>(list.begin(), list.begin() + len),
                  (std::vector<int32_t>{0, 1, 3}));
        EXPECT_EQ(x[0], -10.0L * A[0][2]);
        EXPECT_EQ(x[1], -10.0L * A[1][2] + 0.5L);
        EXPECT_EQ(x[3], -10.0L * A[3][2]);
        EXPECT_EQ(x[2], 99.0L);  // untouched row keeps its value
        EXPECT_EQ(marks, (std::vector<int32_t>{1, 1, 0, 1, 0}));
        EXPECT_EQ(stored(work.lp.rowwise), expected(-1.0));
        EXPECT_EQ(rowwise_matrix_debug_check(&work.lp.rowwise, &work), 0);
    }
}

TEST_F(RowwiseWorkspaceTest, LoadCounters) {
    build(small_matrix(), 9, small_status());
    ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, 3), 0);
    rowwise_matrix_fill(&work.lp.rowwise, &work, 1, nullptr);
    // Slices {0,1,2}, {3,4,5}, {6,7,8}; stored columns 1, 2, 3, 6, 8.
    rowwise_matrix_clear_load(&work.lp.rowwise);
    EXPECT_EQ(rowwise_matrix_load_row(&work.lp.rowwise, 0), 2);  // columns 2 and 8
    const int32_t more[] = {1, 3};
    EXPECT_EQ(rowwise_matrix_load_rows(&work.lp.rowwise, 2, more), 5 + 3);
    EXPECT_EQ(rowwise_matrix_slice_load(&work.lp.rowwise, 0), 1 + 2 + 1);
    EXPECT_EQ(rowwise_matrix_slice_load(&work.lp.rowwise, 1), 0 + 1 + 1);
    EXPECT_EQ(rowwise_matrix_slice_load(&work.lp.rowwise, 2), 2 + 1 + 1);
    EXPECT_EQ(rowwise_matrix_loaded_slices(&work.lp.rowwise), 3);
    rowwise_matrix_clear_load(&work.lp.rowwise);
    EXPECT_EQ(rowwise_matrix_load_row(&work.lp.rowwise, 4), 3);  // columns 1, 3, 6
    EXPECT_EQ(rowwise_matrix_slice_load(&work.lp.rowwise, 1), 1);
    EXPECT_EQ(rowwise_matrix_loaded_slices(&work.lp.rowwise), 3);
}

TEST_F(RowwiseWorkspaceTest, RefreshForThePrimal) {
    build(small_matrix(), 9, small_status());
    // Absent: made with one slice and filled with sign +1.
    ASSERT_EQ(rowwise_matrix_refresh(env, &work, nullptr), 0);
    EXPECT_EQ(rowwise_matrix_valid(&work.lp.rowwise), 1);
    EXPECT_EQ(rowwise_matrix_slices(&work.lp.rowwise), 1);
    EXPECT_EQ(rowwise_matrix_sign(&work.lp.rowwise), 1.0);
    EXPECT_EQ(stored(work.lp.rowwise), expected(1.0));

    // The dual's copy switches sign when hand-overs allow it, otherwise it
    // is rebuilt; both end at sign +1 with the same contents.
    for (int hand_overs : {2, 0}) {
        SCOPED_TRACE(hand_overs);
        rowwise_matrix_set_sign(&work.lp.rowwise, &work, 1);
        var_status[1] = NONBASIC_AT_UPPER;
        rowwise_matrix_negate_col(&work.lp.rowwise, &work, 1);
        work.run.primdual_switch = hand_overs;
        ASSERT_EQ(rowwise_matrix_refresh(env, &work, nullptr), 0);
        EXPECT_EQ(rowwise_matrix_sign(&work.lp.rowwise), 1.0);
        EXPECT_EQ(stored(work.lp.rowwise), expected(1.0));
        var_status[1] = NONBASIC_AT_LOWER;
        rowwise_matrix_refresh(env, &work, nullptr);
    }

    // Piecewise-linear work or partial pricing: the copy is freed.
    int pwl_marker = 0;
    work.pwl_work = reinterpret_cast<PwlWork *>(&pwl_marker);
    EXPECT_EQ(rowwise_matrix_refresh(env, &work, nullptr), 0);
    EXPECT_EQ(work.lp.rowwise.slice_first, nullptr);
    EXPECT_EQ(rowwise_matrix_valid(&work.lp.rowwise), 0);
    work.pwl_work = nullptr;
    ASSERT_EQ(rowwise_matrix_refresh(env, &work, nullptr), 0);
    EXPECT_EQ(rowwise_matrix_valid(&work.lp.rowwise), 1);
    work.pricing.pricing_rule = 0;
    EXPECT_EQ(rowwise_matrix_refresh(env, &work, nullptr), 0);
    EXPECT_EQ(work.lp.rowwise.slice_first, nullptr);
}

// Allocation hooks that fail once a budget of allocations is spent.
struct FailingHeap {
    int budget = -1;  // allocations left; -1 unlimited
    bool spend() {
        if (budget < 0) return true;
        if (budget == 0) return false;
        budget--;
        return true;
    }
    static void *do_malloc(size_t size, void *data) {
        return static_cast<FailingHeap *>(data)->spend() ? std::malloc(size) : nullptr;
    }
    static void *do_calloc(size_t count, size_t size, void *data) {
        return static_cast<FailingHeap *>(data)->spend() ? std::calloc(count, size) : nullptr;
    }
    static void *do_realloc(void *ptr, size_t size, void *data) {
        return static_cast<FailingHeap *>(data)->spend() ? std::realloc(ptr, size) : nullptr;
    }
    static void do_free(void *ptr, void *) { std::free(ptr); }
};

TEST_F(RowwiseWorkspaceTest, CreationFailsCleanlyAtEveryAllocation) {
    FailingHeap heap;
    KSMenv *hooked = nullptr;
    ASSERT_EQ(KSMemptyenvadvnocheck(&hooked, FailingHeap::do_malloc, FailingHeap::do_calloc,
                                    FailingHeap::do_realloc, FailingHeap::do_free, nullptr, nullptr,
                                    &heap),
              0);
    ASSERT_EQ(KSMsetintparam(hooked, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(hooked), 0);
    owner.env = hooked;
    for (int slices : {1, 4}) {
        build(magnitude_matrix(3, 0), 200, std::vector<int>(201, -1));
        bool made = false;
        for (int budget = 0; budget < 40 && !made; budget++) {
            SCOPED_TRACE(testing::Message() << "slices " << slices << " budget " << budget);
            heap.budget = budget;
            const int status = rowwise_matrix_create(&work, &work.lp.rowwise, slices);
            heap.budget = -1;
            if (status == 0) {
                made = true;
                break;
            }
            ASSERT_EQ(status, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(work.lp.rowwise.slice_first, nullptr);
            EXPECT_EQ(work.lp.rowwise.seg_count, nullptr);
            EXPECT_EQ(work.lp.rowwise.row_magnitude, nullptr);
        }
        ASSERT_TRUE(made);
        // A second creation keeps the existing copy.
        int32_t *first = work.lp.rowwise.slice_first;
        EXPECT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, 7), 0);
        EXPECT_EQ(work.lp.rowwise.slice_first, first);
        rowwise_matrix_fill(&work.lp.rowwise, &work, 0, nullptr);
        EXPECT_EQ(stored(work.lp.rowwise), expected(1.0));
        rowwise_matrix_free(hooked, &work.lp.rowwise);
    }
    owner.env = env;
    KSMfreeenv(hooked);
}

}  // namespace
