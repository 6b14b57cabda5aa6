// The parallel-objects callbacks on the array form of the working model,
// on small hand-made LPs: keys and scales, the exact comparator, the merges
// of parallel rows (removal, equality, range pair, infeasibility), the
// ranged rows of opposite pairs, and the merges and dual fixings of
// parallel columns, with their records, counts and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/parallel/parallel_objects.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "parallel_test_model.h"
#include "presolve_test_env.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;
using presolve_test::DenseLp;

// Runs the parallel row and column callbacks directly on small dense LPs and checks the changed
// model, the reduction records and the entry counts. The fixture loads a DenseLp into a
// PresolveModel, and its helpers first call the value-key functions to get the signed scales that
// the comparator and the merges need. A negative row or column length marks a removed object, and
// the arrays must agree with the lengths of the live ones after each reduction. Allocation tests
// rebuild the model for each attempt, because a successful call changes it. The last test goes
// through the whole pass instead of single callbacks.
constexpr double INF = 1e30;

// Owns one environment and at most one model at a time. Each call to build replaces the model, so
// pointers to records from an earlier build must not be used afterwards.
class ParallelArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.get()->pv.FeasibilityTol = 1e-6;
        env.get()->pv.OptimalityTol = 1e-6;
        env.get()->pv.NumericFocus = 0;
    }
    // Runs before the members are destroyed, so the environment still exists when the model
    // returns its memory to it.
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    void build(const DenseLp &lp) {
        // Lets a test build many models in a loop without leaking; on the first call pm is still
        // null.
        presolve_model_free(env.get(), &pm);
        pm = presolve_test::load_dense_lp(env.get(), lp);
        ASSERT_NE(pm, nullptr);
        // The range lists as the pass hands them out: a slot per row.
        pm->ranges.rows =
            static_cast<int32_t *>(env_calloc(env.get(), lp.rows.size() + 1, sizeof(int32_t)));
        // Parallel to the list of rows: slot k holds a row index there and the other end of that
        // row's range here.
        pm->ranges.other =
            static_cast<double *>(env_calloc(env.get(), lp.rows.size() + 1, sizeof(double)));
        ASSERT_NE(pm->ranges.other, nullptr);
        // One more than the number of rows, matching the allocations above, so the lists are valid
        // even for a model without rows.
        pm->ranges.capacity = int32_t(lp.rows.size() + 1);
    }
    int32_t range_row_at(int32_t k) const { return pm->ranges.rows[k]; }
    double range_other_at(int32_t k) const { return pm->ranges.other[k]; }

    // Walks the linked list of records, so a test can see that a reduction was logged or that none
    // was.
    int records_of(int32_t type) const {
        int n = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            if (r->type == type) n++;
        return n;
    }
    template <typename T>
    const T *newest(int32_t type) const {
        // Searches from the head of the list and returns the first record of the type, or null if
        // there is none. T must be the payload type that belongs to the record type, since nothing
        // here checks it.
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            if (r->type == type) return redrec_payload<T>(r);
        return nullptr;
    }
    // Live entries of row r in the row-wise arrays.
    int live_in_row(int32_t r) const {
        int n = 0;
        for (int64_t q = presolve_arr_row_begin(pm, r); q < presolve_arr_row_end(pm, r); q++) {
            const int32_t j = pm->arr.row_col[q];
            // An entry counts only if its index is not negative and its column is still live,
            // since entries of removed columns can remain in the row's range.
            if (j >= 0 && pm->col_len[j] >= 0) n++;
        }
        return n;
    }
    int live_in_col(int32_t j) const {
        int n = 0;
        for (int64_t p = presolve_arr_col_begin(pm, j); p < presolve_arr_col_end(pm, j); p++) {
            const int32_t r = pm->arr.col_row[p];
            if (r >= 0 && pm->row_len[r] >= 0) n++;
        }
        return n;
    }
    // The counts agree with the arrays for every live row and column.
    void expect_counts_consistent() const {
        // Compares each stored length with a fresh count over the arrays. Removed rows and columns
        // are skipped because their negative length is a marker and not a count.
        for (int32_t r = 0; r < pm->num_rows; r++) {
            if (pm->row_len[r] < 0) continue;
            EXPECT_EQ(pm->row_len[r], live_in_row(r)) << "row " << r;
        }
        for (int32_t j = 0; j < pm->num_cols; j++) {
            if (pm->col_len[j] < 0) continue;
            EXPECT_EQ(pm->col_len[j], live_in_col(j)) << "col " << j;
        }
    }
    void expect_scratch_clear() const {
        // The comparators work in this array and must leave it zero on every exit, or the next
        // comparison would start from stale values.
        for (int32_t k = 0; k < pm->scratch.dim_capacity; k++)
            ASSERT_EQ(0.0, pm->scratch.dim_zero_f64[k]) << "scratch slot " << k;
    }

    // The keys themselves are dropped here; the calls are needed for the scales they write. A
    // scale is the largest magnitude in the row, with the sign of the entry in the lowest column.
    int compare_rows(int32_t a, int32_t b) {
        double sa = 0, sb = 0;
        parallel_row_value_key_arr(pm, a, &sa);
        parallel_row_value_key_arr(pm, b, &sb);
        return parallel_row_compare_arr(pm, a, b, sa, sb);
    }
    // Returns the callback's code: 0 whether or not something was merged, 3 when the two rows
    // contradict each other.
    int merge_rows(int32_t a, int32_t b) {
        double sa = 0, sb = 0;
        parallel_row_value_key_arr(pm, a, &sa);
        parallel_row_value_key_arr(pm, b, &sb);
        return parallel_rows_merge_arr(pm, env.get(), a, b, sa, sb, PARALLEL_MODE_ROWS);
    }
    // Uses the ranges mode, in which an opposite pair is really turned into one ranged row. The
    // merge above runs in the rows mode, which leaves such a pair in place.
    int range_rows(int32_t a, int32_t b) {
        double sa = 0, sb = 0;
        parallel_row_value_key_arr(pm, a, &sa);
        parallel_row_value_key_arr(pm, b, &sb);
        return parallel_rows_to_range_arr(pm, env.get(), a, b, sa, sb, PARALLEL_MODE_RANGES);
    }
    // Column counterpart of merge_rows; a return of 5 reports that the costs push the pair without
    // end.
    int merge_cols(int32_t a, int32_t b) {
        double sa = 0, sb = 0;
        parallel_col_value_key_arr(pm, a, &sa);
        parallel_col_value_key_arr(pm, b, &sb);
        return parallel_cols_merge_arr(pm, env.get(), a, b, sa, sb, PARALLEL_MODE_COLS);
    }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

// Two rows over three columns, free columns.
DenseLp two_rows(std::vector<double> r0, char s0, double b0, std::vector<double> r1, char s1,
                 double b1) {
    // The columns are free, so their bounds put no limit on the activity of a row and a decision
    // rests on the two rows alone. The empty third field is the objective.
    return {{-INF, -INF, -INF}, {INF, INF, INF}, {}, {r0, r1}, {s0, s1}, {b0, b1}};
}

TEST_F(ParallelArrayTest, KeysAndScales) {
    // Row 0 is (0, 1, -2): its largest magnitude is 2 and its entry of the
    // lowest column (column 1) is positive.  Row 1 is its multiple by -3.
    ASSERT_NO_FATAL_FAILURE(build(two_rows({0, 1, -2}, '<', 1, {0, -3, 6}, '<', 1)));
    // The support key sums 1 / (index + 1) over the live entries, so columns 1 and 2 give 1/2 +
    // 1/3. It ignores the values, and rows with the same support get the same key.
    EXPECT_DOUBLE_EQ(1.0 / 2 + 1.0 / 3, parallel_row_support_key_arr(pm, 0));
    EXPECT_DOUBLE_EQ(parallel_row_support_key_arr(pm, 0), parallel_row_support_key_arr(pm, 1));
    double s0 = 0, s1 = 0;
    const double v0 = parallel_row_value_key_arr(pm, 0, &s0);
    const double v1 = parallel_row_value_key_arr(pm, 1, &s1);
    EXPECT_DOUBLE_EQ(2.0, s0);
    EXPECT_DOUBLE_EQ(-6.0, s1);
    // The value key weights each magnitude by 1 / (index + 1) and divides by the largest one,
    // which makes it independent of scale and sign. Row 1 gives (3/2 + 6/3) / 6 = 7/12, the same
    // as row 0.
    EXPECT_DOUBLE_EQ((1.0 / 2 + 2.0 / 3) / 2.0, v0);
    EXPECT_DOUBLE_EQ(v0, v1);
    // Column 2 holds (-2, 6): largest 6, the entry of row 0 is negative.
    double sc = 0;
    const double vc = parallel_col_value_key_arr(pm, 2, &sc);
    EXPECT_DOUBLE_EQ(-6.0, sc);
    EXPECT_DOUBLE_EQ((2.0 / 1 + 6.0 / 2) / 6.0, vc);
    EXPECT_DOUBLE_EQ(1.0 + 0.5, parallel_col_support_key_arr(pm, 2));
    // An empty column and a removed row have key 0; a removed row's
    // entries no longer count in its columns' keys.
    EXPECT_EQ(0.0, parallel_col_support_key_arr(pm, 0));
    EXPECT_EQ(0.0, parallel_col_value_key_arr(pm, 0, &sc));
    EXPECT_EQ(0.0, sc);
    // Setting the length by hand is enough to mark the row as removed; its entries stay in the
    // arrays and have to be skipped.
    pm->row_len[1] = -2;
    EXPECT_EQ(0.0, parallel_row_support_key_arr(pm, 1));
    EXPECT_DOUBLE_EQ(1.0, parallel_col_support_key_arr(pm, 2));
    parallel_col_value_key_arr(pm, 2, &sc);
    // With row 1 gone the column holds just -2, so the scale falls from -6 to -2.
    EXPECT_DOUBLE_EQ(-2.0, sc);
}

TEST_F(ParallelArrayTest, RowComparator) {
    struct Case {
        const char *what;
        std::vector<double> a, b;
        int expected;  // compare(a, b)
    };
    // The length decides first, then the scaled values from the highest column down. In the last
    // two cases column 1 is the largest entry and scales to 1 in both rows, so the difference
    // shows up in column 0: 1 / (2 + 1e-8) lies about 2.5e-9 below 0.5 and makes a the smaller,
    // while 1e-12 shifts it by only 2.5e-13 and counts as equal.
    const std::vector<Case> cases = {
        {"proportional, scales 2 and 4", {1, 2, 0}, {2, 4, 0}, 0},
        {"proportional, opposite signs", {1, 2, 0}, {-2, -4, 0}, 0},
        {"a longer", {1, 2, 3}, {1, 2, 0}, 1},
        {"b longer", {0, 2, 0}, {1, 2, 0}, -1},
        {"differ in the highest column, a greater", {3, 0, 2}, {3, 0, 1}, 1},
        {"differ in the highest column, b greater", {3, 0, 1}, {3, 0, 2}, -1},
        {"other supports, same length", {1, 1, 0}, {0, 1, 1}, -1},
        {"within the tolerance", {1, 2 + 1e-12, 0}, {1, 2, 0}, 0},
        {"beyond the tolerance", {1, 2 + 1e-8, 0}, {1, 2, 0}, -1},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build(two_rows(c.a, '<', 1, c.b, '<', 1)));
        EXPECT_EQ(c.expected, compare_rows(0, 1)) << c.what;
        // Swapping the arguments must flip the sign; an ordering of rows built on this comparator
        // depends on that.
        EXPECT_EQ(-c.expected, compare_rows(1, 0)) << c.what << " (reversed)";
        // Checked for equal and unequal pairs alike, so an early exit on a difference has to clean
        // up as well.
        expect_scratch_clear();
    }
}

TEST_F(ParallelArrayTest, ComparatorsScaleLargeCoefficients) {
    // Rows with scales 5000 and 10000 are compared on coefficients over
    // their scale (times 1000 / 10000): parallel, and not when one entry
    // moves.
    ASSERT_NO_FATAL_FAILURE(build(two_rows({5000, 2500, 0}, '<', 1, {10000, 5000, 0}, '<', 1)));
    EXPECT_EQ(0, compare_rows(0, 1));
    ASSERT_NO_FATAL_FAILURE(build(two_rows({5000, 2501, 0}, '<', 1, {10000, 5000, 0}, '<', 1)));
    // 2501 / 5000 = 0.5002 against 5000 / 10000 = 0.5, so the first row is the greater.
    EXPECT_EQ(1, compare_rows(0, 1));
    expect_scratch_clear();
    // Columns: (1, 2) and (2, 4) are parallel; (1, 2) and (2, 5) are not.
    DenseLp lp{{-INF, -INF, -INF}, {INF, INF, INF}, {}, {{1, 2, 2}, {2, 4, 5}}, {'<', '<'}, {1, 1}};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    double s[3];
    for (int j = 0; j < 3; j++) parallel_col_value_key_arr(pm, j, &s[j]);
    // The scales are 2, 4 and 5. Columns 0 and 1 both become (0.5, 1), while column 2 becomes
    // (0.4, 1).
    EXPECT_EQ(0, parallel_col_compare_arr(pm, 0, 1, s[0], s[1]));
    EXPECT_NE(0, parallel_col_compare_arr(pm, 0, 2, s[0], s[2]));
    EXPECT_EQ(-parallel_col_compare_arr(pm, 0, 2, s[0], s[2]),
              parallel_col_compare_arr(pm, 2, 0, s[2], s[0]));
    expect_scratch_clear();
}

TEST_F(ParallelArrayTest, RowMerges) {
    // The digit names the row that is removed or, for an equality, the row that is kept.
    enum Outcome { KEEP_BOTH, REMOVE_0, REMOVE_1, EQUALITY_0, EQUALITY_1, RANGE, INFEASIBLE };
    struct Case {
        const char *what;
        std::vector<double> r0;
        char s0;
        double b0;
        std::vector<double> r1;
        char s1;
        double b1;
        Outcome outcome;
    };
    // Dividing by the scale brings both sides to x + y. For example 2x + 2y <= 10 becomes x + y <=
    // 5, weaker than 4, and -2x - 2y <= -8 becomes x + y >= 4, stronger than 3. A negative scale
    // turns an upper side into a lower one, so 4 against -4.5 reads as x + y <= 4 and x + y >=
    // 4.5, which cannot both hold. An equality at 4 contradicts 2x + 2y <= 7, since that caps x +
    // y at 3.5.
    const std::vector<Case> cases = {
        {"two upper bounds, the weaker goes", {1, 1, 0}, '<', 4, {2, 2, 0}, '<', 10, REMOVE_1},
        {"two upper bounds tie, the first goes", {1, 1, 0}, '<', 4, {2, 2, 0}, '<', 8, REMOVE_0},
        {"two lower bounds, the weaker goes", {-1, -1, 0}, '<', -3, {-2, -2, 0}, '<', -8, REMOVE_0},
        {"opposite sides meet", {1, 1, 0}, '<', 4, {-1, -1, 0}, '<', -4, EQUALITY_0},
        {"opposite sides, a range", {1, 1, 0}, '<', 4, {-1, -1, 0}, '<', -3, RANGE},
        {"opposite sides cross", {1, 1, 0}, '<', 4, {-1, -1, 0}, '<', -4.5, INFEASIBLE},
        {"equality implies the inequality", {2, 2, 0}, '<', 9, {1, 1, 0}, '=', 4, REMOVE_0},
        {"equality against the inequality", {1, 1, 0}, '=', 4, {2, 2, 0}, '<', 7, INFEASIBLE},
        {"equality against a lower bound", {1, 1, 0}, '=', 4, {-2, -2, 0}, '<', -9, INFEASIBLE},
        {"two equal equalities", {1, 1, 0}, '=', 4, {3, 3, 0}, '=', 12, REMOVE_1},
        {"two different equalities", {1, 1, 0}, '=', 4, {3, 3, 0}, '=', 13, INFEASIBLE},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build(two_rows(c.r0, c.s0, c.b0, c.r1, c.s1, c.b1)));
        const int rc = merge_rows(0, 1);
        const char *w = c.what;
        // On a contradiction both rows are recorded as the cause and keep their length of 2, so
        // nothing has been removed when the error is returned.
        if (c.outcome == INFEASIBLE) {
            EXPECT_EQ(3, rc) << w;
            EXPECT_EQ(0, pm->infeas.row) << w;
            EXPECT_EQ(1, pm->infeas.aux[0]) << w;
            EXPECT_EQ(2, pm->row_len[0]) << w;
            EXPECT_EQ(2, pm->row_len[1]) << w;
            continue;
        }
        ASSERT_EQ(0, rc) << w;
        // When two sides meet, row 0 becomes the equality and row 1 goes. A range removes no row
        // in this mode.
        const int removed = c.outcome == REMOVE_0 ? 0 : c.outcome == REMOVE_1 ? 1
                            : c.outcome == EQUALITY_0 ? 1
                                                      : -1;
        for (int r = 0; r < 2; r++)
            EXPECT_EQ(r == removed ? -2 : 2, pm->row_len[r]) << w << " row " << r;
        EXPECT_EQ(removed >= 0 ? 1 : 0, pm->counts.rows_removed) << w;
        // Column 0 has an entry in both rows, so its length drops to 1 exactly when one of them is
        // removed.
        EXPECT_EQ(removed >= 0 ? 1 : 2, pm->col_len[0]) << w;
        // A range pair just raises the slot count at this stage, while both rows stay in the
        // model.
        EXPECT_EQ(c.outcome == RANGE ? 1 : 0, pm->ranges.slots) << w;
        EXPECT_EQ(c.outcome == EQUALITY_0 ? 1 : 0, records_of(REDREC_PARALLEL_ROW_EQ)) << w;
        if (c.outcome == EQUALITY_0) {
            EXPECT_EQ('=', pm->row_sense[0]) << w;
            EXPECT_EQ(4.0, pm->row_rhs[0]) << w;
            const auto *r = newest<RedParallelRowEq>(REDREC_PARALLEL_ROW_EQ);
            EXPECT_EQ(0, r->row);
            EXPECT_EQ(1, r->parallel_row);
            // The scale of the removed row over that of the kept one, here -1 / 1.
            EXPECT_DOUBLE_EQ(-1.0, r->ratio);
        }
        expect_counts_consistent();
    }
}

TEST_F(ParallelArrayTest, EqualityRecordCarriesTheScaleRatio) {
    // 2x + 2y <= 8 and -x - y <= -4: the equality keeps the first row, and
    // the dual of the second row is the first row's times 2 / -1, which
    // postsolve gets by dividing by the ratio -1 / 2.
    ASSERT_NO_FATAL_FAILURE(build(two_rows({2, 2, 0}, '<', 8, {-1, -1, 0}, '<', -4)));
    ASSERT_EQ(0, merge_rows(0, 1));
    const auto *r = newest<RedParallelRowEq>(REDREC_PARALLEL_ROW_EQ);
    ASSERT_NE(nullptr, r);
    // The scales are 2 and -1, so the ratio is -1 / 2.
    EXPECT_DOUBLE_EQ(-0.5, r->ratio);
    // Dual postsolve: min x0 + x1 on the equality 2 x0 + 2 x1 = 8 has the
    // dual 1/2, of the wrong sign for the '<' row kept, so it belongs to
    // the removed row: y1 = -1 prices x0 and x1 at reduced cost 0 in the
    // original rows.
    double x[3] = {4, 0, 0}, d[3] = {0, 0, 0}, y[2] = {0.5, 0}, sl[2] = {0, 0};
    // The point x0 = 4 satisfies 2 x0 = 8, and y holds the dual 0.5 on the kept row with 0 on the
    // removed one.
    LpReplayVectors v{3, 2, x, sl, d, y, nullptr, nullptr, 0, 3, INF};
    uncrush_lp_record(pm->reductions.records, &v);
    EXPECT_DOUBLE_EQ(0.0, y[0]);
    // The dual moves over as 0.5 / -0.5 = -1, and the kept row is left with 0.
    EXPECT_DOUBLE_EQ(-1.0, y[1]);
    for (int j = 0; j < 2; j++) EXPECT_DOUBLE_EQ(0.0, 1.0 - (2.0 * y[0] - 1.0 * y[1])) << j;
    // The main presolve's model keeps no such record.
    ASSERT_NO_FATAL_FAILURE(build(two_rows({2, 2, 0}, '<', 8, {-1, -1, 0}, '<', -4)));
    pm->load.mip_presolve = 1;
    // The equality is still made when the flag is set; what is dropped is the record that the LP
    // postsolve would replay.
    ASSERT_EQ(0, merge_rows(0, 1));
    EXPECT_EQ(0, records_of(REDREC_PARALLEL_ROW_EQ));
    EXPECT_EQ('=', pm->row_sense[0]);
}

TEST_F(ParallelArrayTest, MergesLeaveHugeOrZeroScales) {
    // With their true scales 1 and 2 these rows would merge, as the first case of RowMerges shows,
    // so the scale passed in is what holds the callbacks back.
    ASSERT_NO_FATAL_FAILURE(build(two_rows({1, 1, 0}, '<', 4, {2, 2, 0}, '<', 10)));
    // Covers a scale that is too large, one that would divide by zero, and one for which every
    // ordered comparison is false. All three callbacks must return 0 and leave the model alone.
    for (double bad : {2e13, 0.0, double(NAN)}) {
        EXPECT_EQ(0, parallel_rows_merge_arr(pm, env.get(), 0, 1, 1.0, bad, 0));
        EXPECT_EQ(0, parallel_rows_to_range_arr(pm, env.get(), 0, 1, 1.0, bad, 2));
        EXPECT_EQ(0, parallel_cols_merge_arr(pm, env.get(), 0, 1, 1.0, bad, 1));
    }
    // One model serves all nine calls, so a change made by any of them would show up here.
    EXPECT_EQ(2, pm->row_len[0]);
    EXPECT_EQ(2, pm->row_len[1]);
    EXPECT_EQ(2, pm->col_len[0]);
    EXPECT_EQ(nullptr, pm->reductions.records);
}

TEST_F(ParallelArrayTest, OppositeRowsBecomeRangedRows) {
    struct Case {
        const char *what;
        std::vector<double> r0;
        double b0;
        std::vector<double> r1;
        double b1;
        bool ranged;
        int kept;
        // In the second case the removed row -2x - 2y <= -6 has scale -2 and the kept row scale 1,
        // so the other end is -6 / -2 = 3.
        double other;  // the other end in the kept row's scale
    };
    // The row that bounds from above is kept, whichever position it has in the call. In the last
    // case the ends are 1e-7 apart, below the feasibility tolerance of 1e-6, and no range is made.
    const std::vector<Case> cases = {
        {"upper row first", {1, 1, 0}, 4, {-1, -1, 0}, -3, true, 0, 3.0},
        {"lower row first", {-2, -2, 0}, -6, {1, 1, 0}, 4, true, 1, 3.0},
        {"same side", {1, 1, 0}, 4, {2, 2, 0}, 10, false, -1, 0},
        {"narrower than the tolerance", {1, 1, 0}, 4, {-1, -1, 0}, -4 + 1e-7, false, -1, 0},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build(two_rows(c.r0, '<', c.b0, c.r1, '<', c.b1)));
        ASSERT_EQ(0, range_rows(0, 1)) << c.what;
        if (!c.ranged) {
            EXPECT_EQ(0, pm->ranges.slots) << c.what;
            EXPECT_EQ(2, pm->row_len[0]) << c.what;
            EXPECT_EQ(2, pm->row_len[1]) << c.what;
            EXPECT_EQ(nullptr, pm->reductions.records) << c.what;
            continue;
        }
        const int removed = 1 - c.kept;
        // A ranged row carries the sense '=' and its own right-hand side as one end, with the
        // other end in the range list. Code that reads the sense alone would take it for a plain
        // equality.
        EXPECT_EQ('=', pm->row_sense[c.kept]) << c.what;
        EXPECT_EQ(2, pm->row_len[c.kept]) << c.what;
        EXPECT_EQ(-2, pm->row_len[removed]) << c.what;
        EXPECT_EQ(1, pm->counts.rows_removed) << c.what;
        ASSERT_EQ(1, pm->ranges.slots) << c.what;
        EXPECT_EQ(c.kept, range_row_at(0)) << c.what;
        EXPECT_DOUBLE_EQ(c.other, range_other_at(0)) << c.what;
        const auto *r = newest<RedRangedRow>(REDREC_RANGED_ROW);
        ASSERT_NE(nullptr, r) << c.what;
        EXPECT_EQ(c.kept, r->kept_row);
        EXPECT_EQ(removed, r->removed_row);
        // The record points at the slot in the range lists, so the slot number must match the
        // position checked above.
        EXPECT_EQ(0, r->range_slot);
        EXPECT_EQ(2, r->n);
        // The right-hand side of the removed row is stored already converted to the scale of the
        // kept row.
        EXPECT_DOUBLE_EQ(c.other, r->rhs_removed_scaled) << c.what;
        expect_counts_consistent();
    }
}

TEST_F(ParallelArrayTest, RangeSlotsFollowEachOtherAndSurviveFailures) {
    // Many opposite pairs: every pair gets its own slot, in order.
    const int pairs = 40;
    DenseLp lp;
    lp.lb.assign(2 * pairs, -INF);
    lp.ub.assign(2 * pairs, INF);
    for (int k = 0; k < pairs; k++) {
        // Pair k uses columns 2k and 2k + 1 only, so the pairs share no column and cannot affect
        // each other. Its rows say x + y <= k + 1 and x + y >= k.
        std::vector<double> up(2 * pairs, 0.0), down(2 * pairs, 0.0);
        up[2 * k] = up[2 * k + 1] = 1;
        down[2 * k] = down[2 * k + 1] = -1;
        lp.rows.push_back(up);
        lp.rows.push_back(down);
        lp.sense.push_back('<');
        lp.sense.push_back('<');
        lp.rhs.push_back(double(k + 1));
        lp.rhs.push_back(-double(k));
    }
    ASSERT_NO_FATAL_FAILURE(build(lp));
    for (int k = 0; k < pairs; k++) ASSERT_EQ(0, range_rows(2 * k, 2 * k + 1));
    ASSERT_EQ(pairs, pm->ranges.slots);
    for (int k = 0; k < pairs; k++) {
        EXPECT_EQ(2 * k, range_row_at(k));
        // The lower row -x - y <= -k gives k as the other end once its sign is turned.
        EXPECT_DOUBLE_EQ(double(k), range_other_at(k));
    }
    // Without the pass's lists nothing happens.
    ASSERT_NO_FATAL_FAILURE(build(two_rows({1, 1, 0}, '<', 4, {-1, -1, 0}, '<', -3)));
    env_free(env.get(), pm->ranges.rows);
    // Cleared after the release so that the model does not keep a pointer to freed memory when it
    // is freed itself.
    pm->ranges.rows = nullptr;
    // The missing list is reported before anything changes: no slot is taken and row 1 keeps its
    // entries.
    EXPECT_EQ(ERR_DATA_NOT_AVAILABLE, range_rows(0, 1));
    EXPECT_EQ(0, pm->ranges.slots);
    EXPECT_EQ(2, pm->row_len[1]);
    // Failing each allocation in turn: 10001 with the lists and the rows
    // as they were, until the range is made.
    bool done = false;
    for (long budget = 0; budget < 20 && !done; budget++) {
        // Lifted before the build so that the budget counts allocations of the callback and not
        // those of loading the model.
        env.never_fail();
        ASSERT_NO_FATAL_FAILURE(build(two_rows({1, 1, 0}, '<', 4, {-1, -1, 0}, '<', -3)));
        env.fail_after(budget);
        const int rc = range_rows(0, 1);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_EQ(1, pm->ranges.slots);
            continue;
        }
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        // The slot count, the sense, the row lengths and the records must all be unchanged, so a
        // failed call cannot leave a range that is half made.
        EXPECT_EQ(0, pm->ranges.slots);
        EXPECT_EQ('<', pm->row_sense[0]);
        EXPECT_EQ(2, pm->row_len[1]);
        EXPECT_EQ(nullptr, pm->reductions.records);
    }
    // Proves that the loop reached a successful call within 20 budgets and did not merely see
    // failures.
    EXPECT_TRUE(done);
}

TEST_F(ParallelArrayTest, ColumnMerges) {
    enum Outcome { NOTHING, MERGED, FIX_0_UB, FIX_0_LB, FIX_1_UB, UNBOUNDED };
    struct Case {
        const char *what;
        std::vector<double> lb, ub, obj;
        std::vector<double> c0, c1;  // the two columns over two rows
        Outcome outcome;
    };
    // Rows are '<' with right-hand side 10 and a third, free column in each
    // row so that the rows imply no bound of the two columns.
    const std::vector<Case> cases = {
        {"proportional costs, free: merged", {-INF, -INF}, {INF, INF}, {1, 2}, {1, 2}, {2, 4},
         MERGED},
        {"the cheaper one is pushed to its bound", {0, -INF}, {5, INF}, {1, 3}, {1, 2}, {2, 4},
         FIX_0_UB},
        {"the cheaper one is pushed without end", {-INF, -INF}, {INF, INF}, {1, 3}, {1, 2},
         {2, 4}, UNBOUNDED},
        {"negative ratio", {0, -INF}, {5, INF}, {1, -1}, {1, 2}, {-2, -4}, FIX_0_LB},
        {"bounded on both, proportional costs: merged", {0, 0}, {1, 2}, {1, 2}, {1, 2}, {2, 4},
         MERGED},
        {"bounded on both, costs apart", {0, 0}, {1, 2}, {1, 2.5}, {1, 2}, {2, 4}, NOTHING},
        {"the smaller scale is pushed", {-INF, 0}, {INF, 3}, {3, 1}, {2, 4}, {1, 2}, FIX_1_UB},
    };
    for (const Case &c : cases) {
        DenseLp lp;
        lp.lb = {c.lb[0], c.lb[1], -INF};
        lp.ub = {c.ub[0], c.ub[1], INF};
        lp.obj = {c.obj[0], c.obj[1], 0};
        // The coefficient 1 in the last position belongs to the free column, so a live row has
        // length 3 before any reduction.
        lp.rows = {{c.c0[0], c.c1[0], 1}, {c.c0[1], c.c1[1], 1}};
        lp.sense = {'<', '<'};
        lp.rhs = {10, 10};
        ASSERT_NO_FATAL_FAILURE(build(lp));
        const int rc = merge_cols(0, 1);
        const char *w = c.what;
        // The two columns involved are recorded and both keep their entries.
        if (c.outcome == UNBOUNDED) {
            EXPECT_EQ(5, rc) << w;
            EXPECT_EQ(1, pm->infeas.col) << w;
            EXPECT_EQ(0, pm->infeas.col2) << w;
            EXPECT_EQ(2, pm->col_len[0]) << w;
            EXPECT_EQ(2, pm->col_len[1]) << w;
            continue;
        }
        ASSERT_EQ(0, rc) << w;
        expect_counts_consistent();
        switch (c.outcome) {
        case NOTHING:
            EXPECT_EQ(nullptr, pm->reductions.records) << w;
            EXPECT_EQ(2, pm->col_len[0]) << w;
            EXPECT_EQ(2, pm->col_len[1]) << w;
            break;
        case MERGED: {
            // Column 1 has the larger scale and stays: x1 + w x0.
            const auto *r = newest<RedParallelMerge>(REDREC_PARALLEL_MERGE);
            ASSERT_NE(nullptr, r) << w;
            EXPECT_EQ(1, r->kept);
            EXPECT_EQ(0, r->removed);
            const double ratio = c.c0[0] / c.c1[0];
            EXPECT_DOUBLE_EQ(ratio, r->ratio) << w;
            EXPECT_EQ(c.lb[0], r->lb_removed);
            EXPECT_EQ(c.ub[1], r->ub_kept);
            // A merged column is marked with -1 and a fixed one with -2, so the two kinds of
            // removal stay distinguishable.
            EXPECT_EQ(-1, pm->col_len[0]) << w;
            EXPECT_EQ(0.0, pm->col_obj[0]) << w;
            EXPECT_EQ(1, pm->counts.cols_removed) << w;
            // The row loses the entry of the removed column and keeps that of column 1 and of the
            // free one.
            EXPECT_EQ(2, pm->row_len[0]) << w;
            // The kept column stands for x1 + w x0, so its bounds are the sums of both ranges, and
            // one infinite side makes the sum infinite. For x0 in [0, 1], x1 in [0, 2] and w = 1/2
            // the result is [0, 2.5]. Adding lower to lower is right because w is positive in the
            // merged cases.
            const double lo = c.lb[0] <= -INF || c.lb[1] <= -INF ? -INF : c.lb[1] + ratio * c.lb[0];
            const double hi = c.ub[0] >= INF || c.ub[1] >= INF ? INF : c.ub[1] + ratio * c.ub[0];
            EXPECT_DOUBLE_EQ(lo, pm->col_lb[1]) << w;
            EXPECT_DOUBLE_EQ(hi, pm->col_ub[1]) << w;
            break;
        }
        case FIX_0_UB:
        case FIX_0_LB:
            EXPECT_EQ(-2, pm->col_len[0]) << w;
            EXPECT_EQ(2, pm->col_len[1]) << w;
            EXPECT_EQ(1, records_of(REDREC_FIX_COL)) << w;
            // Fixing moves the column's contribution into the right-hand side: x0 at 5 with
            // coefficient 1 leaves 10 - 5 = 5.
            EXPECT_DOUBLE_EQ(10 - (c.outcome == FIX_0_UB ? c.ub[0] : c.lb[0]) * c.c0[0],
                             pm->row_rhs[0])
                << w;
            break;
        case FIX_1_UB:
            EXPECT_EQ(-2, pm->col_len[1]) << w;
            EXPECT_EQ(2, pm->col_len[0]) << w;
            // x1 at its upper bound 3 with coefficient 1 leaves 10 - 3 = 7.
            EXPECT_DOUBLE_EQ(10 - c.ub[1] * c.c1[0], pm->row_rhs[0]) << w;
            break;
        default:
            break;
        }
    }
}

TEST_F(ParallelArrayTest, ColumnMergeUnderPreCrushOnlyFixes) {
    DenseLp lp{{-INF, -INF, -INF}, {INF, INF, INF}, {1, 2, 0},
               {{1, 2, 1}, {2, 4, 1}},  {'<', '<'}, {10, 10}};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    // The costs 1 and 2 are proportional to the columns and all bounds are infinite, so without
    // this setting the pair would be merged.
    pm->settings.precrush = 1;
    ASSERT_EQ(0, merge_cols(0, 1));
    EXPECT_EQ(nullptr, pm->reductions.records);
    EXPECT_EQ(2, pm->col_len[0]);
}

TEST_F(ParallelArrayTest, ImpliedFreeSideLetsTheOtherColumnMove) {
    // x0 in [0, 100], x1 <= 0 with column 1 = 2 column 0: -x0 - 2 x1 <= 0
    // implies x0 >= 0.  x1 is the column of larger scale (x0's column is
    // w = 1/2 times x1's); x0's lower side is free and its cost 3 exceeds
    // x1's cost per unit of x0, c1 w = 0.5, so raising x1 and lowering x0
    // pays: x1 goes to its upper bound 0.
    DenseLp lp{{0, -INF, -INF},
               {100, 0, INF},
               {3, 1, 0},
               {{-1, -2, 0}, {1, 2, 1}},
               {'<', '<'},
               {0, 10}};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    ASSERT_EQ(0, merge_cols(0, 1));
    // The column of larger scale is the one fixed here, in contrast to the fixings in
    // ColumnMerges.
    EXPECT_EQ(-2, pm->col_len[1]);
    EXPECT_EQ(1, records_of(REDREC_FIX_COL));
    // x0's lower bound lies at the bound its rows imply and is relaxed.
    EXPECT_LT(pm->col_lb[0], 0.0);
    // The relaxation must stay small: the bound moves below 0 by less than 0.01 and does not
    // become infinite.
    EXPECT_GT(pm->col_lb[0], -0.01);
    // In a conservative model no side counts as implied: nothing happens.
    ASSERT_NO_FATAL_FAILURE(build(lp));
    // The lower bound 0 of x0 then counts as a real limit, so x0 cannot be lowered to pay for
    // raising x1.
    pm->load.lp_conservative = 1;
    ASSERT_EQ(0, merge_cols(0, 1));
    EXPECT_EQ(nullptr, pm->reductions.records);
}

TEST_F(ParallelArrayTest, ColumnMergeAllocationFailures) {
    DenseLp lp{{-INF, -INF, -INF}, {INF, INF, INF}, {1, 2, 0},
               {{1, 2, 1}, {2, 4, 1}},  {'<', '<'}, {10, 10}};
    bool done = false;
    for (long budget = 0; budget < 20 && !done; budget++) {
        env.never_fail();
        ASSERT_NO_FATAL_FAILURE(build(lp));
        // Same scheme as for the ranges: the budget starts after the build and grows until the
        // merge succeeds.
        env.fail_after(budget);
        const int rc = merge_cols(0, 1);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_EQ(-1, pm->col_len[0]);
            continue;
        }
        // A failed merge must leave column 0 live and the bounds of column 1 as loaded.
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        EXPECT_EQ(2, pm->col_len[0]);
        EXPECT_EQ(-INF, pm->col_lb[1]);
    }
    EXPECT_TRUE(done);
}

TEST_F(ParallelArrayTest, ThroughThePassOnTheArrayForm) {
    // The LP presolve's form: rows r0 and r1 = 2 r0 with a weaker side, and
    // columns 4 and 5 = 2 column 4 with proportional costs, both free.
    parallel_test::set_defaults(env.get());
    // Column 3 lies in the same rows as columns 4 and 5 but holds (2, 1) against (1, 2) and (2,
    // 4). Its support key equals theirs, so only the values keep it out of the merge.
    DenseLp lp{{0, 0, 0, 0, -INF, -INF},
               {10, 10, 10, 10, INF, INF},
               {1, 1, 1, 1, 1, 2},
               {{1, 1, 1, 0, 0, 0}, {2, 2, 2, 0, 0, 0}, {1, 0, 0, 2, 1, 2}, {0, 1, 0, 1, 2, 4}},
               {'<', '<', '<', '<'},
               {4, 10, 6, 5}};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    // Row 1 scales to a right-hand side of 10 / 2 = 5, weaker than the 4 of row 0, and is removed.
    ASSERT_EQ(0, presolve_parallel_objects(pm, env.get(), nullptr, PARALLEL_MODE_ROWS, 0, 0));
    EXPECT_EQ(3, pm->row_len[0]);
    EXPECT_EQ(-2, pm->row_len[1]);
    ASSERT_EQ(0, presolve_parallel_objects(pm, env.get(), nullptr, PARALLEL_MODE_COLS, 0, 0));
    EXPECT_EQ(-1, pm->col_len[4]);
    EXPECT_EQ(2, pm->col_len[5]);
    EXPECT_EQ(1, records_of(REDREC_PARALLEL_MERGE));
    // Rows 2 and 3 had four entries each and lose the one of column 4.
    EXPECT_EQ(3, pm->row_len[2]);
    EXPECT_EQ(3, pm->row_len[3]);
    expect_counts_consistent();
}

}  // namespace
