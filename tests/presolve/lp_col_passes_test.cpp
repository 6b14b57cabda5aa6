// The column passes of the LP presolve loop on small hand-made models in
// array form: implied bounds, crossing and near-fixed bounds, empty and
// singleton columns with the replay of their substitution records,
// small-range columns, the closing empty-column pass, allocation failures,
// the outcomes of small decided models through the public interface, and
// Netlib models whose presolved solutions map back optimal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/solution.h"
#include "presolve/lp/lp_col_passes.h"
#include "presolve/load/presolve_load.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "simplex/lp_solution.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "presolve_test_env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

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

// Every number parameter at its default (the test environment starts
// with zeros).
void set_param_defaults(Env *env) {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) env->pv.name = def;
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) env->pv.name = def;
#define KSM_PARAM_STR(name, flags, def, doc)
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
}

// A test environment with the parameters at their defaults.
class ColPassEnv : public BudgetEnv {
public:
    ColPassEnv() { set_param_defaults(get()); }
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
    pm->arr.mode = 1;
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
    ColPassEnv env;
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
    ColPassEnv env;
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
    for (int64_t p = pm->arr.col_start[0]; p < pm->arr.col_start[0] + pm->arr.col_len[0]; p++)
        if (pm->arr.col_row[p] == 2) pm->arr.col_row[p] = -1;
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

// ---------------------------------------------------------------------
// Helpers on the array form

// The value of column j's live entry in row r of the row-wise arrays; 0
// when it has none.
double row_coef(const PresolveModel *pm, int32_t r, int32_t j) {
    const int64_t b = pm->arr.row_start[r];
    for (int64_t q = b; q < b + pm->arr.row_len[r]; q++)
        if (pm->arr.row_col[q] == j) return pm->arr.row_val[q];
    return 0.0;
}

// The same from the column-wise arrays.
double col_coef(const PresolveModel *pm, int32_t r, int32_t j) {
    const int64_t b = pm->arr.col_start[j];
    for (int64_t p = b; p < b + std::max(pm->arr.col_len[j], 0); p++)
        if (pm->arr.col_row[p] == r) return pm->arr.col_val[p];
    return 0.0;
}

// The activity data of every live row against a recomputation.
void expect_activity_current(Env *env, PresolveModel *pm) {
    const int32_t m = pm->num_rows;
    const std::vector<double> max_gap(pm->row_max_gap, pm->row_max_gap + m);
    const std::vector<double> min_gap(pm->row_min_gap, pm->row_min_gap + m);
    const std::vector<int32_t> max_inf(pm->row_max_inf, pm->row_max_inf + m);
    const std::vector<int32_t> min_inf(pm->row_min_inf, pm->row_min_inf + m);
    presolve_refresh_row_activity(pm, env, 0, nullptr);
    for (int32_t i = 0; i < m; i++) {
        if (pm->row_len[i] < 0) continue;
        EXPECT_EQ(max_inf[i], pm->row_max_inf[i]) << "row " << i;
        EXPECT_EQ(min_inf[i], pm->row_min_inf[i]) << "row " << i;
        if (max_inf[i] == 0) {
            EXPECT_NEAR(max_gap[i], pm->row_max_gap[i], 1e-9) << "row " << i;
        }
        if (min_inf[i] == 0) {
            EXPECT_NEAR(min_gap[i], pm->row_min_gap[i], 1e-9) << "row " << i;
        }
    }
}

// ---------------------------------------------------------------------
// The column pass

struct ColCase {
    std::string name;
    SmallLp lp;
    int numeric_focus;
    int dual_reductions;
    std::function<void(PresolveModel *)> setup;  // may be empty
    int rc;
    std::vector<int32_t> col_len;  // after the pass
    int32_t rows_removed, cols_removed;
    std::function<void(Env *, PresolveModel *)> check;  // may be empty
};

class LpColPass : public ::testing::TestWithParam<ColCase> {};

TEST_P(LpColPass, LeavesTheExpectedModel) {
    const ColCase &c = GetParam();
    ColPassEnv env;
    env.get()->pv.NumericFocus = c.numeric_focus;
    env.get()->pv.DualReductions = c.dual_reductions;
    PresolveModel *pm = build_lp(env.get(), c.lp);
    ASSERT_NE(pm, nullptr);
    if (c.setup) c.setup(pm);
    EXPECT_EQ(c.rc, presolve_lp_cols(pm, env.get()));
    for (size_t j = 0; j < c.col_len.size(); j++)
        EXPECT_EQ(c.col_len[j], pm->col_len[j]) << "column " << j;
    EXPECT_EQ(c.rows_removed, pm->counts.rows_removed);
    EXPECT_EQ(c.cols_removed, pm->counts.cols_removed);
    if (c.check) c.check(env.get(), pm);
    presolve_model_free(env.get(), &pm);
}

const RedSubstCol *head_subst(const PresolveModel *pm) {
    const ReductionRecord *rec = pm->reductions.records;
    EXPECT_NE(rec, nullptr);
    if (rec == nullptr) return nullptr;
    EXPECT_EQ(REDREC_SUBST_COL, rec->type);
    EXPECT_EQ(REDREC_FORM_FULL, rec->form);
    return redrec_payload<RedSubstCol>(rec);
}

// Column 0 a singleton of an equality row 0 with columns 1 and 2, which
// share the inequality row 1.
const SmallLp kFreeInEquality{{-INF, 0, 0},
                              {INF, 10, 10},
                              {2, 1, 1},
                              {'=', '<'},
                              {4, 8},
                              {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 1, 1}, {1, 2, 1}}};

// A costless column 0, free above, in the equality x + y = 4 (with
// coefficient a); y in [0, 10] with cost c_y.
SmallLp costless_singleton(double a, double c_y) {
    return {{0, 0}, {INF, 10}, {0, c_y}, {'='}, {4}, {{0, 0, a}, {0, 1, 1}}};
}

// Column 0 free in x + 1e6 y = 4; y also in y <= 5.
const SmallLp kWideRatio{{-INF, 0},
                         {INF, 10},
                         {0, 0},
                         {'=', '<'},
                         {4, 5},
                         {{0, 0, 1}, {0, 1, 1e6}, {1, 1, 1}}};

const SmallLp kNearFixed{{1, 0}, {1 + 5e-11, 1}, {0, 0}, {'<'}, {5}, {{0, 0, 1}, {0, 1, 1}}};

const std::vector<ColCase> kColCases = {
    {"CrossingBoundsAreInfeasible",
     {{1, 0}, {0.5, 1}, {0, 0}, {'<'}, {5}, {{0, 0, 1}, {0, 1, 1}}},
     0, 1, {}, 3, {1, 1}, 0, 0,
     [](Env *, PresolveModel *pm) { EXPECT_EQ(0, pm->infeas.col); }},
    // A range of 5e-11 is below the threshold 1e-10 of NumericFocus 0 ...
    {"NearFixedUnderNumericFocus0", kNearFixed, 0, 0, {}, 0, {-2, 1}, 0, 1,
     [](Env *, PresolveModel *pm) { EXPECT_NEAR(4.0, pm->row_rhs[0], 1e-9); }},
    // ... but not below 1e-12 of NumericFocus 2.
    {"NotNearFixedUnderNumericFocus2", kNearFixed, 2, 0, {}, 0, {1, 1}, 0, 0, {}},
    {"EmptyColumnsAtTheirCheaperBounds",
     {{0, -1}, {5, 3}, {1, -2}, {'<'}, {1}, {}},
     0, 1, {}, 0, {-1, -1}, 0, 2,
     [](Env *, PresolveModel *pm) {
         EXPECT_DOUBLE_EQ(-6.0, pm->obj_constant);
         EXPECT_EQ(0.0, pm->col_lb[0]);
         EXPECT_EQ(3.0, pm->col_ub[1]);
     }},
    // Costs within OptimalityTol still choose a finite bound: a negative
    // one the upper, a positive one the lower (the lower bound for both
    // cost the first column 2e-7).
    {"EmptyColumnsOfSmallCostsAtTheirCheaperBounds",
     {{-1, -1}, {1, 1}, {-1e-7, 1e-7}, {'<'}, {1}, {}},
     0, 1, {}, 0, {-1, -1}, 0, 2,
     [](Env *, PresolveModel *pm) {
         EXPECT_DOUBLE_EQ(-2e-7, pm->obj_constant);
         EXPECT_EQ(1.0, pm->col_lb[0]);
         EXPECT_EQ(-1.0, pm->col_ub[1]);
     }},
    {"EmptyColumnUnbounded",
     {{0}, {INF}, {-1}, {'<'}, {1}, {}},
     0, 1, {}, 5, {0}, 0, 0,
     [](Env *, PresolveModel *pm) { EXPECT_EQ(0, pm->infeas.col); }},
    // Without dual reductions the cost decides nothing.
    {"EmptyColumnLeftWithoutDualReductions",
     {{0}, {INF}, {-1}, {'<'}, {1}, {}},
     0, 0, {}, 0, {0}, 0, 0, {}},
    // A positive cost with a positive coefficient in a '<' row is not
    // substituted: dual fixing finds the column unbounded below.
    {"FreeSingletonWithItsRowsDirectionGoesToDualFixing",
     {{-INF, 0}, {INF, 1}, {1, 0}, {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
     0, 1, {}, 5, {1, 1}, 0, 0,
     [](Env *, PresolveModel *pm) { EXPECT_EQ(0, pm->infeas.col); }},
    {"FreeSingletonInAnEqualityIsSubstituted", kFreeInEquality, 0, 1, {}, 0, {-3, 1, 1}, 1, 1,
     [](Env *, PresolveModel *pm) {
         EXPECT_EQ(-3, pm->row_len[0]);
         EXPECT_DOUBLE_EQ(8.0, pm->obj_constant);
         EXPECT_DOUBLE_EQ(-1.0, pm->col_obj[1]);
         EXPECT_DOUBLE_EQ(-1.0, pm->col_obj[2]);
         EXPECT_EQ(0.0, pm->col_obj[0]);
         const RedSubstCol *r = head_subst(pm);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(0, r->column);
         EXPECT_EQ(0, r->row);
         EXPECT_EQ(0, r->m);
         EXPECT_DOUBLE_EQ(4.0, r->row_constant);
         EXPECT_DOUBLE_EQ(2.0, r->obj);
         ASSERT_EQ(2, r->n);
         EXPECT_DOUBLE_EQ(-1.0, r->row_factors[0]);
         EXPECT_DOUBLE_EQ(-1.0, r->row_factors[1]);
     }},
    // x >= 0 follows from x + y = 4 with y <= 3: x is implied free.
    {"ImpliedFreeSingletonIsSubstituted",
     {{0, 0}, {INF, 3}, {1, 0}, {'=', '<'}, {4, 2.5}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}},
     0, 1, {}, 0, {-3, 1}, 1, 1,
     [](Env *, PresolveModel *pm) {
         EXPECT_DOUBLE_EQ(4.0, pm->obj_constant);
         EXPECT_DOUBLE_EQ(-1.0, pm->col_obj[1]);
     }},
    // A cost against the row's direction: the row is tight at the optimum.
    {"FreeSingletonWithImprovingCostInAnInequalityIsSubstituted",
     {{-INF, 0}, {INF, 1}, {-1, 0}, {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
     0, 1, {}, 0, {-3, -1}, 1, 2,
     [](Env *, PresolveModel *pm) {
         // y's cost became 1: it sits at 0, and x = 4 - y costs -4.
         EXPECT_DOUBLE_EQ(-4.0, pm->obj_constant);
         EXPECT_EQ(0.0, pm->col_lb[1]);
     }},
    {"CostlessSingletonMakesItsEqualityAnInequality", costless_singleton(1, -1), 0, 1, {}, 0,
     {-3, 1}, 0, 1,
     [](Env *env, PresolveModel *pm) {
         EXPECT_EQ('<', pm->row_sense[0]);
         EXPECT_EQ(1, pm->row_len[0]);
         EXPECT_DOUBLE_EQ(4.0, pm->row_rhs[0]);
         EXPECT_EQ(0.0, row_coef(pm, 0, 0));
         EXPECT_EQ(1.0, row_coef(pm, 0, 1));
         const RedSubstCol *r = head_subst(pm);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(-1, r->m);
         EXPECT_EQ(1, r->n);
         expect_activity_current(env, pm);
     }},
    // With a negative coefficient the row is negated first: -x + y = 4
    // with x >= 0 is -y <= -4.
    {"NegativeCoefficientNegatesTheRow", costless_singleton(-1, 1), 0, 1, {}, 0, {-3, 1}, 0, 1,
     [](Env *env, PresolveModel *pm) {
         EXPECT_EQ('<', pm->row_sense[0]);
         EXPECT_DOUBLE_EQ(-4.0, pm->row_rhs[0]);
         EXPECT_EQ(-1.0, row_coef(pm, 0, 1));
         EXPECT_EQ(-1.0, col_coef(pm, 0, 1));
         const RedSubstCol *r = head_subst(pm);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(-1, r->m);
         EXPECT_EQ(-1.0, r->pivot);
         expect_activity_current(env, pm);
     }},
    // x's multiplier range times the ratio 1e6 passes the limit 1e14.
    {"MultiplierLimitRefusesTheSubstitution", kWideRatio, 0, 1,
     [](PresolveModel *pm) { pm->col_subst_max_factor[0] = 1e9; }, 0, {1, 2}, 0, 0,
     [](Env *, PresolveModel *pm) { EXPECT_EQ('=', pm->row_sense[0]); }},
    {"WithinTheMultiplierLimitTheColumnIsSubstituted", kWideRatio, 0, 1, {}, 0, {-3, -2}, 1, 2,
     {}},
    {"ImpliedBoundsProveInfeasibility",
     {{5, 0}, {10, 1}, {0, 0}, {'='}, {4}, {{0, 0, 1}, {0, 1, 1}}},
     0, 1, {}, 3, {1, 1}, 0, 0,
     [](Env *, PresolveModel *pm) { EXPECT_EQ(0, pm->infeas.col); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, LpColPass, ::testing::ValuesIn(kColCases),
                         [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------
// The substitution records replayed by the LP postsolve

struct ReplayVectors {
    std::vector<double> x, s, d, y;
    LpReplayVectors v{};
    ReplayVectors(int32_t n, int32_t m) : x(n, 0.0), s(m, 0.0), d(n, 0.0), y(m, 0.0) {
        v.n = n;
        v.m = m;
        v.x = x.data();
        v.s = s.data();
        v.d = d.data();
        v.y = y.data();
        v.inf_bound = INF;
    }
    void replay(const PresolveModel *pm) {
        for (const ReductionRecord *rec = pm->reductions.records; rec != nullptr; rec = rec->next)
            uncrush_lp_record(rec, &v);
    }
};

TEST(LpColPassReplay, SubstitutionGivesTheValueAndTheRowsDual) {
    ColPassEnv env;
    PresolveModel *pm = build_lp(env.get(), kFreeInEquality);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_lp_cols(pm, env.get()));
    ASSERT_EQ(-3, pm->col_len[0]);
    ReplayVectors r(3, 2);
    r.x[1] = 3.0;
    r.x[2] = 0.5;
    r.y[1] = -0.25;
    r.replay(pm);
    EXPECT_DOUBLE_EQ(0.5, r.x[0]);
    // c_x - a y_0 = 0.
    EXPECT_DOUBLE_EQ(2.0, r.y[0]);
    EXPECT_EQ(0.0, r.d[0]);
    presolve_model_free(env.get(), &pm);
}

TEST(LpColPassReplay, ShortFormGivesTheValue) {
    ColPassEnv env;
    PresolveModel *pm = build_lp(env.get(), kFreeInEquality);
    ASSERT_NE(pm, nullptr);
    pm->load.dual_postsolve_lost = 1;
    ASSERT_EQ(0, presolve_lp_cols(pm, env.get()));
    ASSERT_NE(pm->reductions.records, nullptr);
    EXPECT_EQ(REDREC_FORM_SHORT, pm->reductions.records->form);
    EXPECT_EQ(1, pm->counts.rows_removed);
    ReplayVectors r(3, 2);
    r.x[1] = 1.0;
    r.x[2] = 2.5;
    r.replay(pm);
    EXPECT_DOUBLE_EQ(0.5, r.x[0]);
    presolve_model_free(env.get(), &pm);
}

struct InequalityReplayCase {
    std::string name;
    double a;       // x's coefficient in x-row a x + y = 4
    double y_val;   // y in the presolved solution
    double dual;    // the presolved row's dual ('<' row: at most 0)
    double x_val;   // expected
    double row_dual;  // expected dual of the equality
};

class LpColPassInequalityReplay : public ::testing::TestWithParam<InequalityReplayCase> {};

TEST_P(LpColPassInequalityReplay, ValueReducedCostAndDualOfTheEquality) {
    const InequalityReplayCase &c = GetParam();
    ColPassEnv env;
    PresolveModel *pm = build_lp(env.get(), costless_singleton(c.a, c.a > 0 ? -1 : 1));
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_lp_cols(pm, env.get()));
    ASSERT_EQ(-3, pm->col_len[0]);
    ReplayVectors r(2, 1);
    r.x[1] = c.y_val;
    r.y[0] = c.dual;
    r.replay(pm);
    EXPECT_DOUBLE_EQ(c.x_val, r.x[0]);
    EXPECT_DOUBLE_EQ(c.row_dual, r.y[0]);
    // x at its lower bound 0 prices out non-negatively: d = 0 - a y.
    EXPECT_DOUBLE_EQ(-c.a * c.row_dual, r.d[0]);
    EXPECT_GE(r.d[0], 0.0);
    presolve_model_free(env.get(), &pm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpColPassInequalityReplay,
    ::testing::Values(InequalityReplayCase{"PositiveCoefficient", 1.0, 1.0, -0.5, 3.0, -0.5},
                      // The presolved row is the negated one: its dual
                      // changes sign.
                      InequalityReplayCase{"NegativeCoefficient", -1.0, 6.0, -0.5, 2.0, 0.5}),
    [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------
// Near-fixed columns

struct NearFixedCase {
    std::string name;
    double lb, ub, cost, coef;
    uint32_t flags;
    int rc;
    int32_t col_len;
    double rhs;  // of the row coef x + y <= 5 afterwards
};

class LpNearFixed : public ::testing::TestWithParam<NearFixedCase> {};

TEST_P(LpNearFixed, FixesWhatItsRowsCannotTell) {
    const NearFixedCase &c = GetParam();
    ColPassEnv env;
    PresolveModel *pm = build_lp(
        env.get(), {{c.lb, 0}, {c.ub, 1}, {c.cost, 0}, {'<'}, {5}, {{0, 0, c.coef}, {0, 1, 1}}});
    ASSERT_NE(pm, nullptr);
    pm->col_flags[0] = c.flags;
    EXPECT_EQ(c.rc, presolve_lp_fix_near_fixed_col(env.get(), pm, 0, 1e-6));
    EXPECT_EQ(c.col_len, pm->col_len[0]);
    EXPECT_NEAR(c.rhs, pm->row_rhs[0], 1e-9);
    if (c.col_len == 0) {
        // Kept for its flags: empty, with its own bounds.
        EXPECT_EQ(c.lb, pm->col_lb[0]);
        EXPECT_EQ(c.ub, pm->col_ub[0]);
        EXPECT_EQ(0.0, row_coef(pm, 0, 0));
    }
    if (c.rc == 0) expect_activity_current(env.get(), pm);
    presolve_model_free(env.get(), &pm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpNearFixed,
    ::testing::Values(
        // Range 1e-7 times coefficient 100 is 1e-5 > FeasibilityTol.
        NearFixedCase{"LargeCoefficientKeepsTheColumn", 1, 1 + 1e-7, 0, 100, 0, 0, 1, 5},
        NearFixedCase{"SmallCoefficientFixesAtTheMidpoint", 1, 1 + 1e-7, 0, 1, 0, 0, -2,
                      4 - 5e-8},
        NearFixedCase{"ZeroInsideTheRangeIsTheValue", -1e-11, 1e-11, 0, 1, 0, 0, -2, 5},
        // The cost over the range is not negligible: the cheaper bound.
        NearFixedCase{"CostChoosesTheBound", 1, 1 + 1e-11, 1e6, 1, 0, 0, -2, 4},
        NearFixedCase{"BoundsCrossingByMoreThanTwiceTheTolerance", 1, 1 - 3e-6, 0, 1, 0, 3, 1,
                      5},
        NearFixedCase{"AFlaggedColumnStaysEmpty", 1, 1 + 1e-11, 0, 1, COLFLAG_SOS1, 0, 0, 4}),
    [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------
// The closing empty-column pass

struct EmptyCase {
    std::string name;
    double cost, lb, ub;
    int rc;
    double value;  // when fixed
};

class LpEmptyCols : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(LpEmptyCols, FixesAtTheBoundTheCostPrefers) {
    const EmptyCase &c = GetParam();
    ColPassEnv env;
    PresolveModel *pm = build_lp(env.get(), {{c.lb}, {c.ub}, {c.cost}, {'<'}, {1}, {}});
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(c.rc, presolve_lp_empty_cols(pm, env.get()));
    if (c.rc == 0) {
        EXPECT_EQ(-1, pm->col_len[0]);
        EXPECT_EQ(1, pm->counts.cols_removed);
        EXPECT_EQ(c.value, pm->col_lb[0]);
        EXPECT_EQ(c.value, pm->col_ub[0]);
        EXPECT_DOUBLE_EQ(c.cost * c.value, pm->obj_constant);
    } else {
        EXPECT_EQ(0, pm->infeas.col);
        EXPECT_EQ(0, pm->col_len[0]);
    }
    presolve_model_free(env.get(), &pm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpEmptyCols,
    ::testing::Values(
        // A cost below OptimalityTol does not decide: the finite bound.
        EmptyCase{"SmallCostWithoutLowerBoundTakesTheUpper", 1e-7, -INF, 4, 0, 4},
        EmptyCase{"SmallCostTakesTheFiniteLowerBound", 1e-7, -3, 4, 0, -3},
        EmptyCase{"SmallNegativeCostTakesTheUpperBound", -1e-7, -2, 4, 0, 4},
        EmptyCase{"FreeAndCostlessAtZero", 1e-7, -INF, INF, 0, 0},
        EmptyCase{"PositiveCostAtTheLowerBound", 2, -1, 4, 0, -1},
        EmptyCase{"PositiveCostWithoutLowerBoundIsUnbounded", 2, -INF, 4, 5, 0},
        EmptyCase{"NegativeCostWithoutUpperBoundIsUnbounded", -2, 0, INF, 5, 0},
        EmptyCase{"CrossingBoundsAreInfeasible", 0, 1, 0.5, 3, 0}),
    [](const auto &info) { return info.param.name; });

TEST(LpEmptyColsPass, FlaggedColumnsStayAndNearlyFixedOnesGo) {
    ColPassEnv env;
    // Column 0 empty with a flag; column 1 in the row with bounds 5e-11
    // apart.
    PresolveModel *pm =
        build_lp(env.get(), {{0, 2}, {1, 2 + 5e-11}, {1, 0}, {'<'}, {5}, {{0, 1, 1}}});
    ASSERT_NE(pm, nullptr);
    pm->col_flags[0] = COLFLAG_KEEP;
    EXPECT_EQ(0, presolve_lp_empty_cols(pm, env.get()));
    EXPECT_EQ(0, pm->col_len[0]);
    EXPECT_EQ(-2, pm->col_len[1]);
    EXPECT_NEAR(3.0, pm->row_rhs[0], 1e-9);
    presolve_model_free(env.get(), &pm);
}

// ---------------------------------------------------------------------
// Small-range columns

TEST(LpSmallRangeCols, FixesTheBatchWithinEachRowsBudget) {
    ColPassEnv env;
    env.get()->pv.KEST_PAR_FIXTOL = 1e-7;
    // Row 0: candidates of ranges 6e-8 to 9e-8, of which the first two fit
    // twice the threshold together, a column of range 1e-5 (too wide) and
    // one of 5e-11 (too narrow to matter); row 1 a column of range 2e-8.
    PresolveModel *pm = build_lp(
        env.get(),
        {{0, 1, -2, 0, 0, 3, 1},
         {6e-8, 1 + 7e-8, -2 + 8e-8, 9e-8, 1e-5, 3 + 5e-11, 1 + 2e-8},
         {1, 1, 1, 1, 0, 0, 0},
         {'<', '<'},
         {10, 10},
         {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}, {0, 5, 1}, {1, 6, 1}}});
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(0, presolve_lp_small_range_cols(pm, env.get()));
    // Taken by increasing range: column 6, then 0 and 1.
    const std::vector<int32_t> expected = {-2, -2, 1, 1, 1, 1, -2};
    for (int32_t j = 0; j < 7; j++) EXPECT_EQ(expected[j], pm->col_len[j]) << "column " << j;
    EXPECT_EQ(3, pm->counts.cols_removed);
    // Fixed at 0 (a bound at 0) and at the lower bound (bounds summing to
    // at least 0); the row activities still hold.
    EXPECT_EQ(0.0, pm->col_ub[0]);
    EXPECT_EQ(1.0, pm->col_ub[1]);
    EXPECT_NEAR(9.0, pm->row_rhs[0], 1e-12);
    EXPECT_NEAR(9.0, pm->row_rhs[1], 1e-12);
    // The range of the last column taken.
    EXPECT_NEAR(7e-8, pm->pass_state.fixing_state, 1e-15);
    expect_activity_current(env.get(), pm);
    presolve_model_free(env.get(), &pm);
}

TEST(LpSmallRangeCols, CrossingBoundsAreInfeasible) {
    ColPassEnv env;
    env.get()->pv.KEST_PAR_FIXTOL = 1e-7;
    PresolveModel *pm = build_lp(env.get(), {{0, 1}, {1e-8, 0.9}, {0, 0}, {'<'}, {1}, {}});
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(3, presolve_lp_small_range_cols(pm, env.get()));
    EXPECT_EQ(1, pm->infeas.col);
    presolve_model_free(env.get(), &pm);
}

// Under KEST_PAR_FIXTOL -1 the pass runs from 10000 columns on, and then
// only on a batch of at least 5000.
TEST(LpSmallRangeCols, DefaultRunsOnlyOnLargeModels) {
    for (const int32_t n : {9999, 10000}) {
        SCOPED_TRACE(n);
        ColPassEnv env;
        SmallLp lp{std::vector<double>(n, 1.0), std::vector<double>(n, 1.0 + 5e-9),
                   std::vector<double>(n, 0.0), {'<'}, {1}, {}};
        PresolveModel *pm = build_lp(env.get(), lp);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(0, presolve_lp_small_range_cols(pm, env.get()));
        EXPECT_EQ(n < 10000 ? 0 : n, pm->counts.cols_removed);
        presolve_model_free(env.get(), &pm);
    }
}

// ---------------------------------------------------------------------
// Allocation failures: every failure is 10001, with nothing leaked.

TEST(LpColPassMemory, FailedAllocationsReturnOutOfMemory) {
    struct Run {
        const char *what;
        SmallLp lp;
        int (*pass)(PresolveModel *, Env *);
    };
    const Run runs[] = {
        {"substitution", kFreeInEquality, presolve_lp_cols},
        {"equality made an inequality", costless_singleton(-1, 1), presolve_lp_cols},
        {"small range", {{0, 1}, {1e-8, 1 + 1e-8}, {1, 1}, {'<'}, {5}, {{0, 0, 1}, {0, 1, 1}}},
         presolve_lp_small_range_cols},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.what);
        int rc = ERR_OUT_OF_MEMORY;
        for (long k = 0; rc == ERR_OUT_OF_MEMORY && k < 100; k++) {
            ColPassEnv env;
            env.get()->pv.KEST_PAR_FIXTOL = 1e-7;
            PresolveModel *pm = build_lp(env.get(), run.lp);
            ASSERT_NE(pm, nullptr);
            env.fail_after(k);
            rc = run.pass(pm, env.get());
            env.never_fail();
            EXPECT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
            presolve_model_free(env.get(), &pm);
        }
        EXPECT_EQ(0, rc);
    }
}

// ---------------------------------------------------------------------
// Decided models through the public interface

class LpColPassOutcome : public QuietEnvTest {};

// min -x with x >= 0 in no row, and a row y <= 1: the column pass finds x
// unbounded by a dual argument, which only says infeasible or unbounded.
TEST_F(LpColPassOutcome, EmptyColumnUnboundedByItsCost) {
    for (const int dual : {1, 0}) {
        SCOPED_TRACE(dual);
        KSMfreemodel(model);
        model = nullptr;
        const double obj[2] = {-1.0, 0.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "empty", 2, obj, nullptr, nullptr, nullptr, nullptr),
                  0);
        const int ind[1] = {1};
        const double val[1] = {1.0};
        ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "DualReductions", dual), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        if (dual != 0) {
            // The column pass decides, with x as the witness.
            WorkCounter counter;
            work_counter_init(&counter, 0);
            PresolveModel *pm = nullptr;
            ASSERT_EQ(presolve_model_load(model, nullptr, 0, &counter, &pm), 0);
            EXPECT_EQ(5, presolve_lp_cols(pm, model->env));
            EXPECT_EQ(0, pm->infeas.col);
            presolve_model_free(model->env, &pm);
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(dual != 0 ? KSM_INF_OR_UNBD : KSM_UNBOUNDED, status());
    }
}

// A piecewise-linear objective on a column whose bounds nearly meet: the
// column is fixed in presolve, the presolved model has no pieces left, and
// the objective keeps the function's value.
TEST_F(LpColPassOutcome, PiecewiseObjectiveOfAFixedColumnKeepsItsValue) {
    struct Case {
        double lb;
        std::vector<double> px, py;
        double optimum;  // f(lb) + y, with y the least that x + y >= 3 allows
    };
    const Case cases[] = {
        {2.0, {0, 2, 4}, {0, 4, 4}, 4.0 + 1.0},
        {3.0, {0, 2, 4}, {10, 6, 0}, 3.0 + 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lb);
        KSMfreemodel(model);
        model = nullptr;
        const double obj[2] = {0.0, 1.0};
        const double lb[2] = {c.lb, 0.0}, ub[2] = {c.lb + 5e-11, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "pwl", 2, obj, lb, ub, nullptr, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 3.0, nullptr), 0);
        ASSERT_EQ(KSMsetpwlobj(model, 0, int(c.px.size()), c.px.data(), c.py.data()), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        int status = -1;
        ASSERT_EQ(presolve_lp(model, &counter, &status, 0), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(0, status);
        // With every pass on, presolve may decide the whole model and hand
        // no presolved model over; postsolve then maps the empty solution
        // back.
        if (Model *pre = model->presolve_link.presolved; pre != nullptr) {
            EXPECT_EQ(0, pre->data->num_pwl_obj_vars);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
            ASSERT_EQ(KSMoptimize(pre), 0) << KSMgeterrormsg(env);
            int pre_status = 0;
            double pre_obj = 0.0;
            ASSERT_EQ(KSMgetintattr(pre, "Status", &pre_status), 0);
            ASSERT_EQ(KSM_OPTIMAL, pre_status);
            ASSERT_EQ(KSMgetdblattr(pre, "ObjVal", &pre_obj), 0);
            EXPECT_NEAR(c.optimum, pre_obj, 1e-6);
            ASSERT_EQ(solution_vectors_from_simplex(pre), 0);
        }
        ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
        ASSERT_NE(model->solution_vectors, nullptr);
        EXPECT_NEAR(c.optimum, model->solution_vectors->obj_val, 1e-6);
        EXPECT_NEAR(c.lb, model->solution_vectors->x[0], 1e-9);
    }
}

// ---------------------------------------------------------------------
// Netlib: the LP presolve with these passes, the presolved model solved,
// and its solution mapped back without a final simplex: the optimum, a
// feasible point, dual feasibility and complementary slackness in the
// model.

class LpColPassNetlib : public ::testing::TestWithParam<NetlibCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_P(LpColPassNetlib, MappedBackSolutionIsOptimalInTheModel) {
    const NetlibCase &c = GetParam();
    if (const std::string missing = netlib_missing(c.name); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    int status = -1;
    ASSERT_EQ(presolve_lp(model, &counter, &status, 0), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(0, status);
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(pre), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSM_OPTIMAL, pre->status);
    ASSERT_EQ(solution_vectors_from_simplex(pre), 0);
    ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
    ASSERT_EQ(KSM_OPTIMAL, model->status);
    double objective = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
    EXPECT_LE(std::fabs(objective - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
        << objective << " vs " << c.optimum;
    expect_lp_solution_valid(model, 1e-6, c.name);
}

std::vector<NetlibCase> small_netlib_models() {
    std::vector<NetlibCase> out;
    for (const NetlibCase &c : netlib_cases()) {
        const std::filesystem::path file = netlib_file(c.name);
        if (std::filesystem::exists(file) && std::filesystem::file_size(file) < 60000)
            out.push_back(c);
    }
    if (out.empty()) out.push_back({"afiro", -464.7531428571});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Netlib, LpColPassNetlib, ::testing::ValuesIn(small_netlib_models()),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
