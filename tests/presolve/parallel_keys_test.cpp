// The keys and comparators of the parallel-objects pass for rows and
// columns of the linked form, and the tie-break of the row sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "parallel_test_model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/parallel/parallel_objects.h"

namespace {

using parallel_test::INF;
using parallel_test::Lp;
using presolve_test::BudgetEnv;

// a is loaded as row 0 and b as row 1; a zero means no entry, so the two can differ in support as
// well as in values.
struct RowPair {
    const char *what;
    std::vector<double> a, b;  // dense rows over the same columns
    int expected;              // compare(a, b)
};

// Every row pair with its comparator's answer; parallel rows also share
// both keys, and the answer reverses when the rows change places.
TEST(ParallelRowKeys, PairsCompareAsTheirNormalizedVectors) {
    // Each row is compared after division by its scale: (-2, -4) over -2 gives (1, 2), the same as
    // (1, 2) over 1. For (1, 5, 1) against (1, 2, 2) column 1 would favour a, but column 2 is the
    // highest that differs, and 1 < 2 makes the answer -1. A column missing on one side counts as
    // 0 there.
    const RowPair cases[] = {
        {"scales +1 and -2", {1, 2, 0}, {-2, -4, 0}, 0},
        {"equal rows", {3, 0, 5}, {3, 0, 5}, 0},
        {"a longer row is greater", {1, 1, 1}, {1, 1, 0}, 1},
        {"same support, larger last entry in b", {1, 2, 0}, {1, 3, 0}, -1},
        {"same support, larger last entry in a", {1, 3, 0}, {1, 2, 0}, 1},
        {"the highest differing column decides", {1, 5, 1}, {1, 2, 2}, -1},
        {"different columns: a's is positive and higher", {1, 0, 1}, {1, 1, 0}, 1},
        {"different columns: a's is negative and higher", {1, 0, -1}, {1, 1, 0}, -1},
        {"within the tolerance", {1, 2 + 5e-11, 0}, {1, 2, 0}, 0},
        {"just beyond the tolerance", {1, 2 + 5e-10, 0}, {1, 2, 0}, 1},
        // The scales 5000 and 10000 shrink the normalized values by 0.1:
        // a difference of 5e-11 per unit becomes 5e-10.
        {"large scales compare on shrunk values", {5000, 5000, 0}, {10000, 10000 * (1 + 5e-11), 0},
         -1},
        {"small scales keep the tolerance", {1, 1, 0}, {2, 2 * (1 + 5e-11), 0}, 0},
    };
    for (const RowPair &c : cases) {
        BudgetEnv env;
        parallel_test::set_defaults(env.get());
        const Lp lp{{-10, -10, -10}, {10, 10, 10}, {}, "", {c.a, c.b}, "<<", {1, 1}};
        PresolveModel *pm = parallel_test::load(env.get(), lp, 0);
        ASSERT_NE(pm, nullptr);
        double sa = 0.0, sb = 0.0;
        // The value keys come first because they write the scales sa and sb, which the comparator
        // takes as input.
        const double va = parallel_row_value_key(pm, 0, &sa);
        const double vb = parallel_row_value_key(pm, 1, &sb);
        EXPECT_EQ(c.expected, parallel_row_compare(pm, 0, 1, sa, sb)) << c.what;
        EXPECT_EQ(-c.expected, parallel_row_compare(pm, 1, 0, sb, sa)) << c.what;
        // Equal keys are required of parallel rows but prove nothing by themselves: (1, 2, 0) and
        // (1, 3, 0) have the same support key and still compare unequal.
        if (c.expected == 0) {
            EXPECT_NEAR(parallel_row_support_key(pm, 0), parallel_row_support_key(pm, 1), 1e-13)
                << c.what;
            EXPECT_NEAR(va, vb, 1e-9) << c.what;
        }
        // The scratch is zero again after every comparison.
        for (int32_t j = 0; j < 3; j++) EXPECT_EQ(0.0, pm->scratch.dim_zero_f64[j]) << c.what;
        presolve_model_free(env.get(), &pm);
    }
}

// In row 0 the smallest magnitude is 2 and the first entry, -4 in column 1, is negative, so the
// scale is -2 although the entry 2 itself is positive. Both keys weight column j by 1 / (j + 1);
// the value key also divides by |scale|, which makes it independent of a row's factor and sign.
TEST(ParallelRowKeys, ScaleIsTheSmallestMagnitudeSignedByTheFirstColumn) {
    BudgetEnv env;
    parallel_test::set_defaults(env.get());
    const Lp lp{{0, 0, 0, 0},
                {1, 1, 1, 1},
                {},
                "",
                {{0, -4, 2, 8}, {3, 0, 0, 0}, {0, 0, 0, 0}},
                "<<<",
                {1, 1, 1}};
    PresolveModel *pm = parallel_test::load(env.get(), lp, 0);
    ASSERT_NE(pm, nullptr);
    double s = 0.0;
    // (4/2 + 2/3 + 8/4) / 2 over columns 1, 2, 3.
    EXPECT_NEAR((4.0 / 2 + 2.0 / 3 + 8.0 / 4) / 2.0, parallel_row_value_key(pm, 0, &s), 1e-12);
    EXPECT_EQ(-2.0, s);
    EXPECT_NEAR(1.0 / 2 + 1.0 / 3 + 1.0 / 4, parallel_row_support_key(pm, 0), 1e-15);
    EXPECT_NEAR(1.0, parallel_row_value_key(pm, 1, &s), 1e-15);
    EXPECT_EQ(3.0, s);
    // Without entries: key 0 and a scale no merge accepts.
    EXPECT_EQ(0.0, parallel_row_value_key(pm, 2, &s));
    EXPECT_EQ(1e100, s);
    EXPECT_EQ(0.0, parallel_row_support_key(pm, 2));
    presolve_model_free(env.get(), &pm);
}

// Deleted entries and the entries the pass hides (column -(j+2)) count
// for neither key nor comparator.
TEST(ParallelRowKeys, DeletedAndHiddenEntriesAreSkipped) {
    BudgetEnv env;
    parallel_test::set_defaults(env.get());
    const Lp lp{{0, 0, 0}, {1, 1, 1}, {}, "", {{1, 2, 7}, {2, 4, 0}}, "<<", {1, 1}};
    PresolveModel *pm = parallel_test::load(env.get(), lp, 0);
    ASSERT_NE(pm, nullptr);
    // Column 2 becomes -4. The offset of 2 turns column 0 into -2, which keeps hidden entries
    // distinct from the mark -1 of deleted ones.
    for (PresolveNode *e = pm->row_head[0]; e != nullptr; e = e->next_in_row)
        if (e->column == 2) e->column = -(2 + 2);
    // The length has to drop with the hidden entry: row 0 now counts 1 and 2, as many entries as
    // row 1 with 2 and 4.
    pm->row_len[0]--;
    double sa = 0.0, sb = 0.0;
    EXPECT_NEAR(parallel_row_value_key(pm, 0, &sa), parallel_row_value_key(pm, 1, &sb), 1e-12);
    EXPECT_NEAR(parallel_row_support_key(pm, 0), parallel_row_support_key(pm, 1), 1e-15);
    EXPECT_EQ(0, parallel_row_compare(pm, 0, 1, sa, sb));
    presolve_model_free(env.get(), &pm);
}

struct ColPair {
    const char *what;
    double offset;        // added to the second column's entry in row 0
    double ub_a, ub_b;    // bounds [0, ub]
    int expected;
};

// Columns (1, 2) and (1 + offset, 2) over two rows, whose normalized
// vectors differ by offset / 2: the tolerance of the column comparator
// shrinks with the bound ranges of the pair.
TEST(ParallelColKeys, ToleranceFollowsTheBoundRanges) {
    // Both columns have scale 2, so an offset of 2e-11 leaves a difference of 1e-11 in row 0:
    // below 1e-10, but above the 1e-12 that ranges of 5e-7 + 5e-7 allow. An offset of 4e-10 leaves
    // 2e-10 and fails even over wide ranges, with -1 because the second column has the larger
    // entry.
    const ColPair cases[] = {
        {"within 1e-10 over wide ranges", 2e-11, 10, 10, 0},
        {"beyond 1e-10", 4e-10, 10, 10, -1},
        {"ranges summing to 1e-6 give 1e-12", 2e-11, 5e-7, 5e-7, -1},
        {"infinite ranges keep 1e-10", 2e-11, INF, INF, 0},
        {"equal columns on tiny ranges", 0.0, 1e-9, 1e-9, 0},
    };
    for (const ColPair &c : cases) {
        BudgetEnv env;
        parallel_test::set_defaults(env.get());
        const Lp lp{{0, 0}, {c.ub_a, c.ub_b}, {}, "", {{1, 1 + c.offset}, {2, 2}}, "<<", {1, 1}};
        PresolveModel *pm = parallel_test::load(env.get(), lp, 0);
        ASSERT_NE(pm, nullptr);
        double sa = 0.0, sb = 0.0;
        parallel_col_value_key(pm, 0, &sa);
        parallel_col_value_key(pm, 1, &sb);
        EXPECT_EQ(c.expected, parallel_col_compare(pm, 0, 1, sa, sb)) << c.what;
        EXPECT_EQ(-c.expected, parallel_col_compare(pm, 1, 0, sb, sa)) << c.what;
        EXPECT_EQ(parallel_col_support_key(pm, 0), parallel_col_support_key(pm, 1)) << c.what;
        presolve_model_free(env.get(), &pm);
    }
}

// Columns use the largest magnitude where rows use the smallest. Column 0 holds -1 and 4, so its
// scale is 4 with the sign of the -1 in row 0. Column 1 holds 2, -6 and 3: the scale is +6 and the
// value key (2 + 3 + 1) / 6 = 1.
TEST(ParallelColKeys, ScaleIsTheLargestMagnitudeSignedByTheFirstRow) {
    BudgetEnv env;
    parallel_test::set_defaults(env.get());
    const Lp lp{{0, 0}, {1, 1}, {}, "", {{-1, 2}, {4, -6}, {0, 3}}, "<<<", {1, 1, 1}};
    PresolveModel *pm = parallel_test::load(env.get(), lp, 0);
    ASSERT_NE(pm, nullptr);
    double s = 0.0;
    EXPECT_NEAR((1.0 / 1 + 4.0 / 2) / 4.0, parallel_col_value_key(pm, 0, &s), 1e-15);
    EXPECT_EQ(-4.0, s);
    EXPECT_NEAR((2.0 / 1 + 6.0 / 2 + 3.0 / 3) / 6.0, parallel_col_value_key(pm, 1, &s), 1e-15);
    EXPECT_EQ(6.0, s);
    EXPECT_NEAR(1.0 + 1.0 / 2 + 1.0 / 3, parallel_col_support_key(pm, 1), 1e-15);
    presolve_model_free(env.get(), &pm);
}

TEST(ParallelRowKeepFirst, EqualitiesWinThenTheLargerScaleGoes) {
    // The suffix r marks the representative of a class and m the member compared with it; keep is
    // 1 when the representative stays and 0 when the member replaces it.
    struct Case {
        const char *what;
        char sense_r;
        double scale_r;
        char sense_m;
        double scale_m;
        int keep;
    };
    // The sense decides before the scale: '=' ranks above '<', then 'T', then 'P', so '=' with
    // scale 5 beats '<' with scale 1. A scale of 1e14 overrides this ranking, and even an equality
    // loses with it.
    const Case cases[] = {
        {"an equality replaces an inequality", '<', 1.0, '=', 5.0, 0},
        {"an inequality leaves an equality", '=', 5.0, '<', 1.0, 1},
        {"of two inequalities the smaller |scale| stays (member)", '<', -3.0, '<', 2.0, 0},
        {"of two inequalities the smaller |scale| stays (representative)", '<', 2.0, '<', -3.0,
         1},
        {"equal scales: the member takes over", '<', 2.0, '<', 2.0, 0},
        {"a hidden-column equality ranks below an inequality", '<', 1.0, 'T', 1.0, 1},
        {"a hidden-column inequality ranks lowest", 'P', 1.0, 'T', 4.0, 0},
        {"a huge representative always goes", '=', 1e14, '<', 1.0, 0},
        {"a huge member never takes over", '<', 1.0, '=', 1e14, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.keep, parallel_row_keep_first(c.sense_r, c.scale_r, c.sense_m, c.scale_m))
            << c.what;
}

}  // namespace
