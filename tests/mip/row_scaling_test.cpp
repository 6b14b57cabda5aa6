// Row scaling and small-coefficient cleaning of derived rows: the scale
// factor, the threshold, terms moved into the right-hand side and rows
// emptied by an infinite bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cut_row_fixture.h"
#include "mip/cutpool/row_scaling.h"
#include "runtime/work.h"

namespace {

// Result of one cleaning call: the row as edited in place, cut to the length the call left, plus
// the call's own return value. Only scale() sets returned_len and only normalize() sets
// returned_rhs; the -1 cannot be mistaken for a real length.
struct Cleaned {
    Row row;
    int32_t returned_len = -1;
    double returned_rhs = 0.0;
};

// Works on a copy, so a case's input row stays intact for a second call. The length goes in as the
// full entry count and comes back as the number kept; the vectors still have their old size until
// keep_entries gets that number.
Cleaned normalize(const Columns &cols, const Row &row, double threshold) {
    Cleaned out;
    out.row = row;
    int32_t len = int32_t(row.ind.size());
    out.returned_rhs = row_normalize_and_clean(out.row.ind.data(), out.row.val.data(), &len,
                                               &out.row.rhs, cols.lb.data(), cols.ub.data(),
                                               threshold, nullptr);
    keep_entries(out.row, len);
    return out;
}

// Same copy-and-trim steps as normalize(), but the caller chooses the factor instead of having it
// derived from the row's norm.
Cleaned scale(const Columns &cols, const Row &row, double factor, double threshold) {
    Cleaned out;
    out.row = row;
    int32_t len = int32_t(row.ind.size());
    WorkCounter work;
    work_counter_init(&work, 0);
    out.returned_len = row_scale_and_clean(out.row.ind.data(), out.row.val.data(), &len,
                                           &out.row.rhs, factor, cols.lb.data(), cols.ub.data(),
                                           threshold, &work);
    keep_entries(out.row, len);
    return out;
}

TEST(RowScaling, NormalizeAndClean) {
    struct Case {
        const char *what;
        Columns cols;
        Row row;
        Row want;
    };
    // Column 2 has the nonzero, unequal bounds 2 and 5, so the right-hand side shows which bound a
    // removed term used: 1e-5 * 2 lowers it by 2e-5, while -1e-5 * 5 raises it by 5e-5.
    const Columns box{{-1, 0, 2}, {1, 4, 5}, "CIC"};
    const Case cases[] = {
        {"a row of norm 5 is scaled to unit norm", box, row_of({3, 4, 0}, 10),
         {{0, 1}, {0.6, 0.8}, 2}},
        {"a row of norm below 1 is not scaled", box, row_of({0.3, 0.4}, 0.5),
         row_of({0.3, 0.4}, 0.5)},
        {"a tiny positive coefficient leaves at its lower bound", box,
         row_of({0.5, 0.5, 1e-5}, 1), {{0, 1}, {0.5, 0.5}, 1 - 2e-5}},
        {"a tiny negative coefficient leaves at its upper bound", box,
         row_of({0.5, 0.5, -1e-5}, 1), {{0, 1}, {0.5, 0.5}, 1 + 5e-5}},
        {"a coefficient exactly at the threshold stays", box, row_of({0.5, 1e-4}, 1),
         row_of({0.5, 1e-4}, 1)},
        {"a zero coefficient is dropped at the upper bound", box, row_of({0.5, 0, 0.5}, 1),
         {{0, 2}, {0.5, 0.5}, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Cleaned out = normalize(c.cols, c.row, 1e-4);
        expect_row(out.row, c.want);
        // The new right-hand side is both returned and written through the pointer, and the two
        // must agree.
        EXPECT_DOUBLE_EQ(out.returned_rhs, out.row.rhs);
    }
}

TEST(RowScaling, ScaleAndClean) {
    const Columns box{{0, 0, 0}, {1, 1, 1}, "BBB"};
    // The factor scales every coefficient and the right-hand side before the
    // threshold is applied.
    const Cleaned out = scale(box, row_of({2, 1e-4, -4}, 6), 0.5, 1e-4);
    // The middle coefficient becomes 5e-5, below the threshold, and leaves at lower bound 0, so
    // the right-hand side is just 6 * 0.5 = 3. Tested before scaling, 1e-4 would sit exactly at
    // the threshold and stay.
    expect_row(out.row, {{0, 2}, {1, -2}, 3});
    EXPECT_EQ(out.returned_len, 2);
}

// A bound of magnitude 1e30 counts as infinite. With no finite bound to move the small term to,
// the whole row is given up as 0 <= 0, which every point satisfies.
TEST(RowScaling, InfiniteBoundEmptiesTheRow) {
    struct Case {
        const char *what;
        Columns cols;
        Row row;
    };
    const Case cases[] = {
        {"a tiny positive coefficient over a column without lower bound",
         {{0, -1e30}, {1, 1}, "BC"}, row_of({1, 1e-6}, 1)},
        {"a tiny negative coefficient over a column without upper bound",
         {{0, 0}, {1, 1e30}, "BC"}, row_of({1, -1e-6}, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Cleaned normalized = normalize(c.cols, c.row, 1e-4);
        EXPECT_TRUE(normalized.row.ind.empty());
        EXPECT_EQ(normalized.row.rhs, 0.0);
        const Cleaned scaled = scale(c.cols, c.row, 1.0, 1e-4);
        EXPECT_EQ(scaled.returned_len, 0);
        EXPECT_TRUE(scaled.row.ind.empty());
        EXPECT_EQ(scaled.row.rhs, 0.0);
    }
}

// Cleaning relaxes the row: every point of the box that satisfies the
// scaled row satisfies the cleaned one.
TEST(RowScaling, CleaningKeepsEveryPoint) {
    // A fixed start state makes all 200 trials repeatable.
    uint64_t state = 5;
    for (int trial = 0; trial < 200; trial++) {
        Columns cols;
        Row row;
        const int n = pick(&state, 2, 4);
        for (int j = 0; j < n; j++) {
            add_random_column(&state, cols, true);
            double a = double(pick(&state, 1, 20)) / 4.0;
            // Tiny coefficients are at most 5e-5, under the threshold even unscaled. The others
            // are at least 0.25 and the norm stays below 9, so they remain well above it.
            if (pick(&state, 0, 1) == 0) a *= 1e-5;
            if (pick(&state, 0, 2) == 0) a = -a;
            row.ind.push_back(j);
            row.val.push_back(a);
        }
        row.rhs = rhs_inside(cols, row, double(pick(&state, 1, 99)) / 100.0);
        SCOPED_TRACE("trial " + std::to_string(trial));
        Cleaned out = normalize(cols, row, 1e-4);
        // Compare with the row scaled by the same factor.
        double squares = 0.0;
        for (const double a : row.val) squares += a * a;
        // Recomputed here independently of the tested code: norm 5 gives 0.2, and a norm below 1
        // gives 1, leaving the row as it is.
        const double factor = 1.0 / std::fmax(1.0, std::sqrt(squares));
        Row scaled = row;
        for (double &a : scaled.val) a *= factor;
        scaled.rhs *= factor;
        expect_no_point_lost(cols, scaled, out.row);
    }
}

}  // namespace
