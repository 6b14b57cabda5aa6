// Tableau rows alpha = e_r^T B^-1 [A | I]: checked against a dense inverse
// of the basis on solved models, and on a hand-built row-wise copy for the
// common-magnitude entries, the drop tolerance and the empty row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "simplex/lu_solve.h"
#include "simplex/primal_fixture.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/tableau_row.h"

namespace {

constexpr double INF = LP_INF;

// Dense inverse of the basis matrix of sw (columns in basis-position order).
std::vector<std::vector<double>> dense_basis_inverse(const SimplexWork *sw) {
    // Gauss-Jordan elimination on the m by 2m array [B | I]: once the left half has become I, the
    // right half is B^-1. Row r of the result belongs to basis position r and column c to
    // constraint row c. The basis must be nonsingular, since each pivot is divided by.
    const int m = sw->lp.num_rows, n = sw->lp.num_cols;
    std::vector<std::vector<double>> b(m, std::vector<double>(2 * m, 0.0));
    for (int p = 0; p < m; p++) {
        const int v = sw->arrays_d.lu->head[p];
        // Variables from n on are slacks: n + i is the unit column of row i, which has no entries
        // in the column arrays.
        if (v >= n) {
            b[v - n][p] = 1.0;
        } else {
            for (int64_t k = sw->lp.col_start[v]; k < sw->lp.col_start[v] + sw->lp.col_len[v]; k++)
                b[sw->lp.row_ind[k]][p] = sw->lp.values[k];
        }
        b[p][m + p] = 1.0;
    }
    for (int c = 0; c < m; c++) {
        // Partial pivoting. The swap moves whole rows of [B | I], so the right half needs no
        // permutation afterwards.
        int piv = c;
        for (int r = c + 1; r < m; r++)
            if (std::fabs(b[r][c]) > std::fabs(b[piv][c])) piv = r;
        std::swap(b[c], b[piv]);
        // Copied first because the loop overwrites b[c][c] with 1 at k = c; dividing by the
        // element itself would leave the later columns unscaled.
        const double d = b[c][c];
        for (int k = 0; k < 2 * m; k++) b[c][k] /= d;
        // Clears column c above and below the pivot, so no back substitution is needed. The factor
        // f is a copy for the same reason as d: b[r][c] becomes 0 during the loop.
        for (int r = 0; r < m; r++) {
            if (r == c || b[r][c] == 0.0) continue;
            const double f = b[r][c];
            for (int k = 0; k < 2 * m; k++) b[r][k] -= f * b[c][k];
        }
    }
    std::vector<std::vector<double>> inv(m, std::vector<double>(m));
    for (int r = 0; r < m; r++)
        for (int c = 0; c < m; c++) inv[r][c] = b[r][m + c];
    return inv;
}

class TableauRowSolvedTest : public ::testing::Test {
protected:
    PrimalBench bench;
    void TearDown() override { bench.close(); }
};

// After a solve, every row of the tableau equals row r of B^-1 [A | I] over
// the nonbasic, non-fixed columns and all slacks, in the dense and the
// sparse form and from a sparse or a dense y.
TEST_F(TableauRowSolvedTest, MatchesRowsOfTheDenseBasisInverse) {
    // The second case has a column with both bounds at 1, which exercises the omission of fixed
    // columns.
    const std::vector<LpCase> cases = {
        {"mixed", {{1, 1, 1, 0}, {2, -1, 0, 1}, {0, 1, 1, 3}}, {-INF, 1, 2}, {6, 1, INF}, {-1, -2, 1, 1},
         {0, 0, 0, 0}, {INF, INF, 3, 2}},
        {"fixed_and_upper",
         {{1, 2, 0, 1, 0}, {0, 1, 1, 0, 2}, {3, 0, 1, 1, 0}, {1, 1, 1, 1, 1}},
         {-INF, -INF, 1, 2},
         {8, 6, INF, 2},
         {-3, -1, -2, 1, -1},
         {0, 0, 1, 0, 0},
         {2, INF, 1, 4, 1}},
    };
    for (const LpCase &c : cases) {
        SCOPED_TRACE(c.name);
        bench.load(c, -1);
        ASSERT_EQ(bench.solve(), 0);
        SimplexWork *sw = bench.sw;
        ASSERT_EQ(sw->status, KSM_OPTIMAL);
        const int m = sw->lp.num_rows, n = sw->lp.num_cols;
        Env *env = bench.model->env;
        RowwiseMatrix rw{};
        ASSERT_EQ(rowwise_matrix_create(sw, &rw, 1), 0);
        rowwise_matrix_fill(&rw, sw, 0, &bench.wc);
        const auto inv = dense_basis_inverse(sw);
        std::vector<int32_t> out_idx(n + m);
        std::vector<double> out_val(n + m);
        // Counts the structural columns that were really compared, so that a case in which every
        // column was skipped cannot pass unnoticed.
        int checked_structurals = 0;
        for (int r = 0; r < m; r++) {
            SCOPED_TRACE(r);
            // y = e_r^T B^-1 through the factor.
            SparseVectorT<double> *in = sw->arrays_d.work_vec_a, *out = sw->arrays_d.work_vec_b;
            // The two vectors are borrowed from the solved workspace, so they are zeroed before
            // use and again once y has been copied out.
            for (int i = 0; i < m; i++) in->val[i] = out->val[i] = 0.0;
            in->count = 1;
            in->idx[0] = r;
            in->val[0] = 1.0;
            out->count = 0;
            factor_btran(sw->arrays_d.lu, in, out, &bench.wc);
            // A count of zero or more marks the sparse form, with values parallel to idx. The copy
            // below needs them indexed by row, so that form is expanded first.
            if (out->count >= 0) lu_make_dense(m, out, in, nullptr);
            std::vector<double> y(out->val, out->val + m);
            for (int i = 0; i < m; i++) in->val[i] = out->val[i] = 0.0;
            in->count = out->count = 0;

            std::vector<int32_t> y_idx;
            std::vector<double> y_val;
            // The sparse y leaves out entries up to zero_tol while the dense y keeps them all;
            // both must agree with the inverse to 1e-9.
            for (int i = 0; i < m; i++)
                if (std::fabs(y[i]) > sw->zero_tol) {
                    y_idx.push_back(i);
                    y_val.push_back(y[i]);
                }
            SparseVectorT<double> ys{static_cast<int32_t>(y_idx.size()), y_idx.data(), y_val.data()};
            // A count of -1 marks a dense vector, which needs no index array.
            SparseVectorT<double> yd{-1, nullptr, y.data()};

            std::vector<double> expect(n + m, 0.0);
            for (int j = 0; j < n; j++) {
                const int st = sw->basis.status[j];
                // A status of zero or more is a basis position. Columns with a status other than
                // these three keep the expected value 0, so the row must report them as zero or
                // not list them.
                if (st != -1 && st != -2 && st != -3) continue;
                for (int64_t k = sw->lp.col_start[j]; k < sw->lp.col_start[j] + sw->lp.col_len[j];
                     k++)
                    expect[j] += inv[r][sw->lp.row_ind[k]] * sw->lp.values[k];
                checked_structurals++;
            }
            // The slack part of [A | I] is the identity, so these entries are row r of the inverse
            // itself, for basic slacks too.
            for (int i = 0; i < m; i++) expect[n + i] = inv[r][i];

            for (const SparseVectorT<double> *yv : {&ys, &yd}) {
                SparseVectorT<double> dense_out{0, out_idx.data(), out_val.data()};
                // Neither 99 nor the estimate of -1 is a plausible result, so an output that the
                // call leaves unwritten shows up below.
                for (double &v : out_val) v = 99.0;
                double est = -1.0;
                tableau_row(sw->zero_tol, 1, sw, &rw, yv, &dense_out, &est);
                EXPECT_EQ(dense_out.count, -1);
                EXPECT_GT(est, 0.0);
                for (int j = 0; j < n + m; j++)
                    EXPECT_NEAR(out_val[j], expect[j], 1e-9) << "variable " << j << (yv == &ys ? " sparse y" : " dense y");
            }

            SparseVectorT<double> sparse_out{0, out_idx.data(), out_val.data()};
            const int32_t cnt = tableau_row(sw->zero_tol, 0, sw, &rw, &ys, &sparse_out, nullptr);
            EXPECT_EQ(cnt, sparse_out.count);
            // Variables that are not listed count as zero. out_val still holds the dense results,
            // so it is read only at the listed positions.
            std::vector<double> got(n + m, 0.0);
            std::vector<int> seen(n + m, 0);
            for (int q = 0; q < cnt; q++) {
                // The range checks are fatal because the index is used on seen and got right
                // after.
                ASSERT_GE(out_idx[q], 0);
                ASSERT_LT(out_idx[q], n + m);
                EXPECT_EQ(seen[out_idx[q]]++, 0) << "variable listed twice";
                got[out_idx[q]] = out_val[q];
            }
            for (int j = 0; j < n + m; j++) EXPECT_NEAR(got[j], expect[j], 1e-9) << "variable " << j;
            // All calls for this model share the marks array, so each must hand it back cleared.
            for (int j = 0; j < n + m; j++) ASSERT_EQ(sw->marks[j], 0) << "mark left on " << j;
        }
        EXPECT_GT(checked_structurals, 0);
        rowwise_matrix_free(env, &rw);
    }
}

// A hand-built one-slice copy, m = 2, n = 3:
//   row 0: explicit (col 0, 2.0), implicit +3 on col 1, implicit -3 on col 2;
//   row 1: explicit (col 0, -2.0), (col 1, 1.5).
class TableauRowHandTest : public ::testing::Test {
protected:
    // Row r owns seg_count[r] consecutive entries from seg_start[r]: entries 0 to 2 for row 0,
    // entries 3 and 4 for row 1.
    std::vector<int64_t> seg_start{0, 3};
    std::vector<int32_t> seg_count{3, 2};
    // An implicit entry keeps its sign in ROWWISE_NEG_BIT of the column index, so the third entry
    // is column 2 with a negative value.
    std::vector<int32_t> entry_col{0, 1, static_cast<int32_t>(2u | ROWWISE_NEG_BIT), 0, 1};
    std::vector<double> entry_val{2.0, 0.0, 0.0, -2.0, 1.5};
    // The explicit entries come first in each row. Row 0 has one, so its other two take their size
    // from row_magnitude (3.0) and their 0.0 in entry_val is only a filler.
    std::vector<int32_t> row_explicit{1, 2};
    std::vector<double> row_magnitude{3.0, 0.0};
    // Starts with nonzero values, so results that picked up old contents of this array would miss
    // the expected ones.
    std::vector<double> dense_b = std::vector<double>(5, 7.0);
    std::vector<int32_t> marks = std::vector<int32_t>(5, 0);
    std::vector<int32_t> out_idx = std::vector<int32_t>(5, -1);
    std::vector<double> out_val = std::vector<double>(5, 5.0);
    RowwiseMatrix rw{};
    SimplexWork work{};

    // The structs only point into the member vectors, which must not be resized after this. The
    // dimensions are given in rw alone.
    void SetUp() override {
        rw.valid = 1;
        rw.rows = 2;
        rw.cols = 3;
        rw.sign = 1.0;
        rw.slices = 1;
        rw.seg_start = seg_start.data();
        rw.seg_count = seg_count.data();
        rw.entry_col = entry_col.data();
        rw.entry_val = entry_val.data();
        rw.row_explicit = row_explicit.data();
        rw.row_magnitude = row_magnitude.data();
        work.arrays_d.dense_b = dense_b.data();
        work.marks = marks.data();
    }

    struct Entry {
        int32_t idx;
        double val;
    };
    std::vector<Entry> listed(const SparseVectorT<double> &out) const {
        std::vector<Entry> v;
        for (int q = 0; q < out.count; q++) v.push_back({out.idx[q], out.val[q]});
        return v;
    }
};

TEST_F(TableauRowHandTest, CommonMagnitudeEntriesAndCancellation) {
    // Column 0 cancels to -2e-15: dropped by the sparse form, kept tiny by
    // the dense form.
    std::vector<int32_t> yi{0, 1};
    // 1e-15 is larger than the spacing of doubles at 1 (about 2.2e-16), so the sum differs from 1
    // and column 0 does not cancel to exactly 0.
    std::vector<double> yv{1.0, 1.0 + 1e-15};
    SparseVectorT<double> y{2, yi.data(), yv.data()};
    const double a0 = 2.0 * yv[0] - 2.0 * yv[1];
    const double a1 = 3.0 * yv[0] + 1.5 * yv[1];
    const double a2 = -3.0 * yv[0];

    SparseVectorT<double> dense{0, out_idx.data(), out_val.data()};
    tableau_row(1e-13, 1, &work, &rw, &y, &dense, nullptr);
    EXPECT_EQ(dense.count, -1);
    const std::vector<double> expect_dense{a0, a1, a2, yv[0], yv[1]};
    for (int j = 0; j < 5; j++) EXPECT_DOUBLE_EQ(out_val[j], expect_dense[j]) << j;
    EXPECT_NE(out_val[0], 0.0);

    SparseVectorT<double> sparse{0, out_idx.data(), out_val.data()};
    // Four entries: columns 1 and 2 (about 4.5 and -3) and the two slacks, at indices 3 and 4.
    EXPECT_EQ(tableau_row(1e-13, 0, &work, &rw, &y, &sparse, nullptr), 4);
    const std::vector<Entry> got = listed(sparse);
    ASSERT_EQ(got.size(), 4u);
    // Structural entries in first-touch order (row 0: cols 0, 1, 2), column
    // 0 dropped, then the slacks in the order of y.
    EXPECT_EQ(got[0].idx, 1);
    EXPECT_DOUBLE_EQ(got[0].val, a1);
    EXPECT_EQ(got[1].idx, 2);
    EXPECT_DOUBLE_EQ(got[1].val, a2);
    EXPECT_EQ(got[2].idx, 3);
    EXPECT_EQ(got[3].idx, 4);
    EXPECT_DOUBLE_EQ(got[3].val, yv[1]);
    // Covers column 0 as well: a dropped entry must still have its mark cleared.
    for (int j = 0; j < 5; j++) EXPECT_EQ(marks[j], 0);
}

TEST_F(TableauRowHandTest, TolerancesAndEmptyRows) {
    struct Case {
        const char *name;
        int dense;
        int32_t y_count;  // -1 dense y
        std::vector<int32_t> yi;
        std::vector<double> yv;
        int32_t expect_count;
        std::vector<double> expect;  // dense form: all 5 values; sparse: listed values by index
    };
    // In the third case row 1 gives -2e-20 and 1.5e-20, both below 1e-13, so only slack index 4 is
    // listed. In the last case row 0 is skipped, so column 2 is exactly 0 and not -3e-20.
    const std::vector<Case> cases = {
        {"empty_dense", 1, 0, {}, {}, -1, {0, 0, 0, 0, 0}},
        {"empty_sparse", 0, 0, {}, {}, 0, {0, 0, 0, 0, 0}},
        // A slack entry below the tolerance still stands; the structural
        // entries it makes are dropped.
        {"small_slack_sparse", 0, 1, {1}, {1e-20}, 1, {0, 0, 0, 0, 1e-20}},
        // A dense y skips rows below the tolerance but copies them as slacks.
        {"dense_y_skips_small_rows", 1, -1, {}, {1e-20, 1.0}, -1, {-2.0, 1.5, 0.0, 1e-20, 1.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (double &v : out_val) v = 5.0;
        // Copies, because the cases are const and the vector struct is given writable pointers
        // here.
        std::vector<int32_t> yi = c.yi;
        std::vector<double> yv = c.yv;
        SparseVectorT<double> y{c.y_count, yi.data(), yv.data()};
        SparseVectorT<double> out{0, out_idx.data(), out_val.data()};
        const int32_t r = tableau_row(1e-13, c.dense, &work, &rw, &y, &out, nullptr);
        EXPECT_EQ(out.count, c.expect_count);
        std::vector<double> got(5, 0.0);
        if (c.dense) {
            // The dense form must write all five values, including zeros for an empty y; any
            // leftover 5.0 fails the comparison.
            got = out_val;
        } else {
            EXPECT_EQ(r, out.count);
            for (int q = 0; q < out.count; q++) got[out_idx[q]] = out_val[q];
        }
        for (int j = 0; j < 5; j++) EXPECT_DOUBLE_EQ(got[j], c.expect[j]) << j;
    }
}

}  // namespace
