// The column passes of the LP presolve loop on small hand-made models in
// array form: implied bounds, crossing and near-fixed bounds, empty and
// singleton columns, small-range columns, the closing empty-column pass,
// and the outcomes of small decided models through the public interface.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/lp_col_passes.h"
#include "presolve/presolve_arrays.h"
#include "presolve/presolve_model.h"
#include "presolve/row_activity.h"
#include "presolve_test_env.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct SmallLp {
    std::vector<double> lb, ub, obj;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

// The model in array form (both copies) with its activity data and
// worklist, as the LP presolve loop holds it.
PresolveModel *build_lp(Env *env, const SmallLp &m) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    EXPECT_EQ(0, presolve_linked_to_arrays(env, pm));
    pm->array_mode = 1;
    presolve_refresh_row_activity(pm, env, 0, nullptr);
    return pm;
}

// ---------------------------------------------------------------------
// Implied bounds

struct ImpliedCase {
    std::string name;
    SmallLp lp;
    int32_t col;
    double lower, upper;  // expected
};

class LpImpliedBounds : public ::testing::TestWithParam<ImpliedCase> {};

TEST_P(LpImpliedBounds, FromTheRowsActivities) {
    const ImpliedCase &c = GetParam();
    BudgetEnv env;
    PresolveModel *pm = build_lp(env.get(), c.lp);
    ASSERT_NE(pm, nullptr);
    double lo = 0.0, hi = 0.0;
    EXPECT_EQ(pm->col_len[c.col], presolve_col_implied_bounds_arr(pm, c.col, INF, &lo, &hi));
    EXPECT_DOUBLE_EQ(c.lower, lo);
    EXPECT_DOUBLE_EQ(c.upper, hi);
    presolve_model_free(env.get(), &pm);
}

const std::vector<ImpliedCase> kImpliedCases = {
    // x + y <= 4 with y in [1, 3]: x <= 3; the inequality says nothing
    // about the lower side.
    {"InequalityBoundsTheUpperSide",
     {{0, 1}, {INF, 3}, {0, 0}, {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
     0, -INF, 3},
    // x + y = 4: also x >= 1 from the maximum, whose one infinite
    // contribution is x's own.
    {"EqualityBoundsBothSides",
     {{0, 1}, {INF, 3}, {0, 0}, {'='}, {4}, {{0, 0, 1}, {0, 1, 1}}},
     0, 1, 3},
    // A free x whose own contribution is the one infinite one on both
    // sides.
    {"FreeColumnInAnEquality",
     {{-INF, 1}, {INF, 3}, {0, 0}, {'='}, {4}, {{0, 0, 1}, {0, 1, 1}}},
     0, 1, 3},
    // -x + y <= 2 with y in [0, 5], x in [0, 10]: x >= -2.
    {"NegativeCoefficientBoundsTheLowerSide",
     {{0, 0}, {10, 5}, {0, 0}, {'<'}, {2}, {{0, 0, -1}, {0, 1, 1}}},
     0, -2, INF},
    // -2x + y = 2 with y in [0, 6], x in [0, 10]: x in [-1, 2].
    {"NegativeCoefficientInAnEquality",
     {{0, 0}, {10, 6}, {0, 0}, {'='}, {2}, {{0, 0, -2}, {0, 1, 1}}},
     0, -1, 2},
    // Another column's infinite bound hides what the row says about x.
    {"AnotherInfiniteContributionTellsNothing",
     {{0, -INF}, {INF, 3}, {0, 0}, {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
     0, -INF, INF},
    // Two rows: the tighter one wins on each side.
    {"TheTighterRowWins",
     {{0, 1}, {INF, 3}, {0, 0}, {'<', '='}, {4, 7}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 1}}},
     0, 2, 3},
    // A coefficient of magnitude 1e-9 or less is ignored.
    {"TinyCoefficientIgnored",
     {{0, 1}, {INF, 3}, {0, 0}, {'<'}, {4}, {{0, 0, 1e-10}, {0, 1, 1}}},
     0, -INF, INF},
};

INSTANTIATE_TEST_SUITE_P(Cases, LpImpliedBounds, ::testing::ValuesIn(kImpliedCases),
                         [](const auto &info) { return info.param.name; });

TEST(LpImpliedBoundsSkips, KilledEntriesAndRemovedRows) {
    BudgetEnv env;
    // y in [1, 3]; row 0: x + y <= 4 (x <= 3), row 1: x + y <= 2 (x <= 1),
    // row 2: x - y <= -2.5 (x <= 0.5).
    SmallLp lp{{0, 1},
               {INF, 3},
               {0, 0},
               {'<', '<', '<'},
               {4, 2, -2.5},
               {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {2, 0, 1}, {2, 1, -1}}};
    PresolveModel *pm = build_lp(env.get(), lp);
    ASSERT_NE(pm, nullptr);
    double lo = 0.0, hi = 0.0;
    presolve_col_implied_bounds_arr(pm, 0, INF, &lo, &hi);
    EXPECT_DOUBLE_EQ(0.5, hi);
    // Kill x's entry in row 2: row 1 decides.
    for (int64_t p = pm->arr_col_start[0]; p < pm->arr_col_start[0] + pm->arr_col_len[0]; p++)
        if (pm->arr_col_row[p] == 2) pm->arr_col_row[p] = -1;
    pm->col_len[0]--;
    EXPECT_EQ(2, presolve_col_implied_bounds_arr(pm, 0, INF, &lo, &hi));
    EXPECT_DOUBLE_EQ(1.0, hi);
    // Remove row 1: row 0 decides.
    pm->row_len[1] = -1;
    presolve_col_implied_bounds_arr(pm, 0, INF, &lo, &hi);
    EXPECT_DOUBLE_EQ(3.0, hi);
    EXPECT_EQ(-INF, lo);
    presolve_model_free(env.get(), &pm);
}

}  // namespace
