// Bound tightening from the pending rows' activities: the bounds taken on
// small hand-made models, the rounding of integer columns, the gains too
// small or bounds too large to take, infeasibility, forcing singleton rows
// and the failure of their fixing record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/bound_tightening.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct Mip {
    std::vector<double> lb, ub;
    std::vector<char> type;  // 'C', 'I' or 'B' per column
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

// The model in linked form, main presolve, with its activity data.
PresolveModel *build(Env *env, const Mip &m) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = 1.0;
        pm->col_type[j] = m.type[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// The activity data of every live row against a recomputation.
void expect_activity_current(Env *env, PresolveModel *pm, const std::string &what) {
    const int32_t m = pm->num_rows;
    std::vector<double> max_gap(pm->row_max_gap, pm->row_max_gap + m);
    std::vector<double> min_gap(pm->row_min_gap, pm->row_min_gap + m);
    std::vector<int32_t> max_inf(pm->row_max_inf, pm->row_max_inf + m);
    std::vector<int32_t> min_inf(pm->row_min_inf, pm->row_min_inf + m);
    presolve_compute_row_activity(pm, env, 0, nullptr);
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        EXPECT_EQ(max_inf[r], pm->row_max_inf[r]) << what << " row " << r;
        EXPECT_EQ(min_inf[r], pm->row_min_inf[r]) << what << " row " << r;
        if (pm->row_max_inf[r] == 0) {
            EXPECT_NEAR(max_gap[r], pm->row_max_gap[r], 1e-9) << what << " row " << r;
        }
        if (pm->row_min_inf[r] == 0) {
            EXPECT_NEAR(min_gap[r], pm->row_min_gap[r], 1e-9) << what << " row " << r;
        }
    }
}

struct Case {
    const char *what;
    Mip model;
    int focus;
    std::vector<double> lb, ub;  // expected bounds
    int32_t changes;
};

TEST(BoundTightening, TakesTheImpliedBoundsWorthTaking) {
    const Case cases[] = {
        {"a '<' row bounds both columns",
         {{0, 0}, {10, 10}, {'C', 'C'}, {'<'}, {1}, {{0, 0, 1}, {0, 1, 1}}},
         0, {0, 0}, {1, 1}, 2},
        // x0's bound would move by 1e-4, less than 1000 t.
        {"a gain below 1000 t is left",
         {{0, 0}, {1, 10}, {'C', 'C'}, {'<'}, {1 - 1e-4}, {{0, 0, 1}, {0, 1, 1}}},
         0, {0, 0}, {1, 1 - 1e-4}, 1},
        {"an integer column just above an integer rounds down",
         {{0, 0}, {10, 5}, {'I', 'C'}, {'<'}, {2.0000001}, {{0, 0, 1}, {0, 1, 1}}},
         0, {0, 0}, {2, 2.0000001}, 2},
        {"an integer column at 2.99 gets 2",
         {{0, 0}, {10, 5}, {'I', 'C'}, {'<'}, {2.99}, {{0, 0, 1}, {0, 1, 1}}},
         0, {0, 0}, {2, 2.99}, 2},
        {"an implied upper bound of 1e8 or more is not taken",
         {{0, 0}, {INF, 2e8}, {'C', 'C'}, {'<'}, {0}, {{0, 0, 1}, {0, 1, -1}}},
         0, {0, 0}, {INF, 2e8}, 0},
        {"an implied lower bound of -1e8 or less is not taken",
         {{-INF, 0}, {0, 1}, {'C', 'C'}, {'<'}, {2e8}, {{0, 0, -1}, {0, 1, 1}}},
         0, {-INF, 0}, {0, 1}, 0},
        {"NumericFocus 2 leaves continuous columns alone",
         {{0, 0}, {10, 10}, {'C', 'I'}, {'<'}, {1}, {{0, 0, 1}, {0, 1, 1}}},
         2, {0, 0}, {10, 1}, 1},
        {"a singleton equality fixes the bounds when it is not forcing",
         {{0}, {5}, {'C'}, {'='}, {4}, {{0, 0, 2}}},
         1, {2}, {2}, 2},
        // The range of the row is above 1e6: x0's coefficient 5e-5 is
        // below the threshold 1e-4 and implies nothing.
        {"a small coefficient in a row of too wide a range",
         {{0, 0}, {1e6, 2e6}, {'C', 'C'}, {'<'}, {10}, {{0, 0, 5e-5}, {0, 1, 1}}},
         0, {0, 0}, {1e6, 10}, 1},
        {"the same coefficient in a narrow row",
         {{0, 0}, {1e6, 2}, {'C', 'C'}, {'<'}, {10}, {{0, 0, 5e-5}, {0, 1, 1}}},
         0, {0, 0}, {2e5, 2}, 1},
        // An equality bounds from below too: x0 + x1 = 8, x1 <= 3.
        {"an equality row raises a lower bound",
         {{0, 0}, {10, 3}, {'I', 'C'}, {'='}, {8}, {{0, 0, 1}, {0, 1, 1}}},
         0, {5, 0}, {8, 3}, 2},
        // Later rows see the bounds earlier rows moved: x0 <= 2 from the
        // first row lets the second bound x1 by 2 + 1.
        {"a later row sees an earlier row's bound",
         {{0, 0}, {10, 10}, {'C', 'C'}, {'<', '<'}, {2, 1}, {{0, 0, 1}, {1, 0, -1}, {1, 1, 1}}},
         0, {0, 0}, {2, 3}, 2},
    };
    for (const Case &c : cases) {
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        env.get()->pv.NumericFocus = c.focus;
        env.get()->pv.KEST_PAR_PREBOUND = 1;
        PresolveModel *pm = build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(0, presolve_bound_tightening(pm, env.get())) << c.what;
        for (size_t j = 0; j < c.lb.size(); j++) {
            EXPECT_DOUBLE_EQ(c.lb[j], pm->col_lb[j]) << c.what << " lower " << j;
            EXPECT_DOUBLE_EQ(c.ub[j], pm->col_ub[j]) << c.what << " upper " << j;
        }
        EXPECT_EQ(c.changes, pm->counts.bound_changes) << c.what;
        expect_activity_current(env.get(), pm, c.what);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(BoundTightening, ReportsInfeasibleRowsAndCrossedBounds) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    env.get()->pv.KEST_PAR_PREBOUND = 1;
    // x0 + x1 <= -1 over nonnegative columns.
    PresolveModel *pm = build(env.get(), {{0, 0}, {1, 1}, {'C', 'C'}, {'<', '<'}, {5, -1},
                                          {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}});
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(3, presolve_bound_tightening(pm, env.get()));
    EXPECT_EQ(1, pm->infeas.row);
    presolve_model_free(env.get(), &pm);

    // An equality whose maximum falls short of its right-hand side.
    pm = build(env.get(), {{0, 0}, {1, 1}, {'C', 'C'}, {'='}, {3}, {{0, 0, 1}, {0, 1, 1}}});
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(3, presolve_bound_tightening(pm, env.get()));
    EXPECT_EQ(0, pm->infeas.row);
    presolve_model_free(env.get(), &pm);

    // Integer x0 in [2.6, 10] with x0 + x1 <= 2.61: the rounded bounds
    // [3, 2] cross.
    pm = build(env.get(),
               {{2.6, 0}, {10, 10}, {'I', 'C'}, {'<'}, {2.61}, {{0, 0, 1}, {0, 1, 1}}});
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(3, presolve_bound_tightening(pm, env.get()));
    EXPECT_EQ(0, pm->infeas.col);
    EXPECT_EQ(-1, pm->infeas.row);
    presolve_model_free(env.get(), &pm);
}

TEST(BoundTightening, SkipsEmptyRowsAndSemicontinuousColumns) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    env.get()->pv.KEST_PAR_PREBOUND = 1;
    PresolveModel *pm = build(env.get(), {{0, 0}, {10, 10}, {'C', 'C'}, {'<', '<'}, {-1, 1},
                                          {{1, 0, 1}, {1, 1, 1}}});
    ASSERT_NE(pm, nullptr);
    // Row 0 is empty (and could not be met): it is not looked at.
    pm->col_flags[1] |= COLFLAG_SEMICONT;
    EXPECT_EQ(0, presolve_bound_tightening(pm, env.get()));
    EXPECT_DOUBLE_EQ(1.0, pm->col_ub[0]);
    EXPECT_DOUBLE_EQ(10.0, pm->col_ub[1]);
    EXPECT_EQ(1, pm->counts.bound_changes);
    presolve_model_free(env.get(), &pm);
}

// x0 <= 0 with x0 in [0, 5]: with NumericFocus 1 the row forces x0 to 0
// and goes; without, the bound step fixes the bounds and the row stays.
TEST(BoundTightening, ForcingSingletonRows) {
    for (const int focus : {0, 1}) {
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        env.get()->pv.NumericFocus = focus;
        env.get()->pv.KEST_PAR_PREBOUND = 1;
        PresolveModel *pm = build(env.get(), {{0, 0}, {5, 5}, {'C', 'C'}, {'<', '<'}, {0, 4},
                                              {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}});
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(0, presolve_bound_tightening(pm, env.get())) << focus;
        EXPECT_DOUBLE_EQ(4.0, pm->col_ub[1]) << focus;
        if (focus == 1) {
            EXPECT_EQ(-2, pm->row_len[0]);
            EXPECT_EQ(1, pm->counts.rows_removed);
            EXPECT_LT(pm->col_len[0], 0);
            ASSERT_NE(nullptr, pm->reductions.records);
            EXPECT_EQ(REDREC_FIX_COL, pm->reductions.records->type);
            EXPECT_EQ(1, pm->row_len[1]);
        } else {
            // The bounds meet at 0: the column is fixed there and leaves,
            // its row stays, empty.
            EXPECT_DOUBLE_EQ(0.0, pm->col_ub[0]);
            EXPECT_EQ(0, pm->row_len[0]);
            EXPECT_EQ(0, pm->counts.rows_removed);
            EXPECT_LT(pm->col_len[0], 0);
            ASSERT_NE(nullptr, pm->reductions.records);
            EXPECT_EQ(REDREC_FIX_COL, pm->reductions.records->type);
        }
        presolve_model_free(env.get(), &pm);
    }
}

// The fixing record of a forcing row (NumericFocus 1) or of a column whose
// bounds met (0) failing in turn: 10001 with the row and the column in
// the model, the bounds at most tightened.
TEST(BoundTightening, FailedFixingLeavesTheColumn) {
    for (const int focus : {0, 1}) {
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        env.get()->pv.NumericFocus = focus;
        env.get()->pv.KEST_PAR_PREBOUND = 1;
        bool done = false;
        for (long budget = 0; !done; budget++) {
            ASSERT_LT(budget, 50);
            PresolveModel *pm = build(env.get(), {{0, 0}, {5, 5}, {'C', 'C'}, {'<', '<'}, {0, 4},
                                                  {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}});
            ASSERT_NE(pm, nullptr);
            env.fail_after(budget);
            const int rc = presolve_bound_tightening(pm, env.get());
            env.never_fail();
            if (rc == 0) {
                done = true;
                EXPECT_EQ(focus == 1 ? -2 : 0, pm->row_len[0]);
            } else {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
                EXPECT_EQ(1, pm->row_len[0]);
                EXPECT_EQ(2, pm->col_len[0]);
                EXPECT_EQ(0, pm->counts.rows_removed);
                EXPECT_EQ(nullptr, pm->reductions.records);
                presolve_test::expect_linked_form_consistent(pm);
                expect_activity_current(env.get(), pm, "failed fixing");
            }
            presolve_model_free(env.get(), &pm);
        }
    }
}

}  // namespace
