// The small passes of the main presolve loop: the objective part that an
// equality row makes constant, bounds implied by the objective, whether
// probing is wanted, and the snapping of near-integral data.
#include <gtest/gtest.h>

#include <vector>

#include "model/model_hooks.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/main_small_passes.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct Small {
    std::vector<double> lb, ub, obj;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

PresolveModel *build(Env *env, const Small &m) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
        pm->col_type[j] = 'C';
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

TEST(PartialObjective, AnEqualityRowMakesItsObjectivePartConstant) {
    struct Case {
        const char *what;
        Small model;
        std::vector<double> obj;  // expected costs
        double constant;
    };
    const Case cases[] = {
        // x + 2y + 3z with 2x + 4y = 10: 3z + 5.
        {"costs a multiple of the row",
         {{0, 0, 0}, {10, 10, 10}, {1, 2, 3}, {'='}, {10}, {{0, 0, 2}, {0, 1, 4}}},
         {0, 0, 3}, 5},
        // z's cost 3 is not 2 times its coefficient 1.
        {"a column off the multiple",
         {{0, 0, 0}, {10, 10, 10}, {1, 2, 3}, {'='}, {10}, {{0, 0, 2}, {0, 1, 4}, {0, 2, 1}}},
         {1, 2, 3}, 0},
        {"a row holding every column with a cost",
         {{0, 0, 0}, {10, 10, 10}, {1, 2, 0}, {'='}, {10}, {{0, 0, 2}, {0, 1, 4}}},
         {1, 2, 0}, 0},
        {"a column without cost",
         {{0, 0, 0}, {10, 10, 10}, {1, 0, 3}, {'='}, {10}, {{0, 0, 2}, {0, 1, 4}}},
         {1, 0, 3}, 0},
        {"an inequality row",
         {{0, 0, 0}, {10, 10, 10}, {1, 2, 3}, {'<'}, {10}, {{0, 0, 2}, {0, 1, 4}}},
         {1, 2, 3}, 0},
        // A tiny lambda (1e-6): the costs differ by 5e-5 per unit, which
        // the coefficients (within 1e-10) would hide.
        {"costs off by more than the coefficients show",
         {{0, 0, 0}, {10, 10, 10}, {1e3, 1e3 + 5e-5, 3}, {'='}, {1},
          {{0, 0, 1e-3}, {0, 1, 1e-3}}},
         {1e3, 1e3 + 5e-5, 3}, 0},
    };
    for (const Case &c : cases) {
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        PresolveModel *pm = build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(0, presolve_partial_objective(pm, env.get())) << c.what;
        for (size_t j = 0; j < c.obj.size(); j++)
            EXPECT_DOUBLE_EQ(c.obj[j], pm->col_obj[j]) << c.what << " column " << j;
        EXPECT_DOUBLE_EQ(c.constant, pm->obj_constant) << c.what;
        presolve_model_free(env.get(), &pm);
    }
}

// A column with a piecewise-linear cost keeps the row's costs as they are.
TEST(PartialObjective, APiecewiseLinearCostIsLeft) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    PresolveModel *pm = build(env.get(), {{0, 0, 0}, {10, 10, 10}, {1, 2, 3}, {'='}, {10},
                                          {{0, 0, 2}, {0, 1, 4}}});
    ASSERT_NE(pm, nullptr);
    pm->col_flags[1] |= COLFLAG_PWL;
    EXPECT_EQ(0, presolve_partial_objective(pm, env.get()));
    EXPECT_EQ(1.0, pm->col_obj[0]);
    EXPECT_EQ(2.0, pm->col_obj[1]);
    EXPECT_EQ(0.0, pm->obj_constant);
    presolve_model_free(env.get(), &pm);
}

// x0 in [0, 10] with cost 1 in the row x0 + x1 <= 20 (x1 in [0, 5]): some
// optimum has x0 = 0.  With a negative cost and the row x0 + x1 <= 12,
// x0 may rise to 7 at no loss.  x1 has no cost: some optimum has it at 0,
// which counts when its upper bound moves far enough.
TEST(TightenFromImpliedBounds, MovesBoundsByEnoughAndNotTooFar) {
    struct Case {
        const char *what;
        Small model;
        double tol;
        double lb0, ub0;
        int32_t changes;
    };
    const Case cases[] = {
        {"a positive cost pulls the upper bound down",
         {{0, 0}, {10, 5}, {1, 0}, {'<'}, {20}, {{0, 0, 1}, {0, 1, 1}}}, 1e-6, 0, 0, 2},
        {"a negative cost pushes the lower bound up",
         {{0, 0}, {10, 5}, {-1, 0}, {'<'}, {12}, {{0, 0, 1}, {0, 1, 1}}}, 1e-6, 7, 10, 2},
        // The move of 7 is below 1000 tolerances of 0.01.
        {"an improvement of at most 1000 tolerances",
         {{0, 0}, {10, 5}, {-1, 0}, {'<'}, {12}, {{0, 0, 1}, {0, 1, 1}}}, 0.01, 0, 10, 0},
        // x0 may rise to 1e9 - 5 at no loss: too large to take.
        {"an implied bound of 1e8 or more",
         {{0, 0}, {INF, 5}, {-1, 0}, {'<'}, {1e9}, {{0, 0, 1}, {0, 1, 1}}}, 1e-6, 0, INF, 1},
        {"an equality row implies nothing",
         {{0, 0}, {10, 5}, {1, 0}, {'='}, {4}, {{0, 0, 1}, {0, 1, 1}}}, 1e-6, 0, 10, 0},
    };
    for (const Case &c : cases) {
        BudgetEnv env;
        PresolveModel *pm = build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(0, presolve_tighten_from_implied_bounds(pm, INF, c.tol)) << c.what;
        EXPECT_DOUBLE_EQ(c.lb0, pm->col_lb[0]) << c.what;
        EXPECT_DOUBLE_EQ(c.ub0, pm->col_ub[0]) << c.what;
        EXPECT_EQ(c.changes, pm->counts.bound_changes) << c.what;
        // The activity data follow the bounds.
        const double max_gap = pm->row_max_gap[0], min_gap = pm->row_min_gap[0];
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        EXPECT_NEAR(max_gap, pm->row_max_gap[0], 1e-9) << c.what;
        EXPECT_NEAR(min_gap, pm->row_min_gap[0], 1e-9) << c.what;
        presolve_model_free(env.get(), &pm);
    }
}

TEST(ProbingWanted, FollowsTheSettingsAndTheObjective) {
    BudgetEnv env;
    ParamValues &pv = env.get()->pv;
    PresolveModel *pm = build(env.get(), {{0, 0, 0}, {1, 1, 1}, {1, 1, 0}, {}, {}, {}});
    ASSERT_NE(pm, nullptr);
    pv.KEST_PAR_PRELIFTGROW = 1;
    pv.KEST_PAR_PREPROBE = 1;
    pv.Presolve = -1;
    // Two columns with a cost: the level or the extra flag decides.
    EXPECT_EQ(0, presolve_probing_wanted(env.get(), pm, nullptr, 2, 0));
    EXPECT_EQ(1, presolve_probing_wanted(env.get(), pm, nullptr, 2, 1));
    EXPECT_EQ(1, presolve_probing_wanted(env.get(), pm, nullptr, 4, 0));
    // One column with a cost: not wanted.
    pm->col_obj[1] = 0.0;
    EXPECT_EQ(0, presolve_probing_wanted(env.get(), pm, nullptr, 4, 1));
    // Other settings want it; no lifting growth never does.
    pv.KEST_PAR_PREPROBE = 2;
    EXPECT_EQ(1, presolve_probing_wanted(env.get(), pm, nullptr, 2, 0));
    pv.KEST_PAR_PREPROBE = 1;
    pv.Presolve = 2;
    EXPECT_EQ(1, presolve_probing_wanted(env.get(), pm, nullptr, 2, 0));
    pv.KEST_PAR_PRELIFTGROW = 0;
    EXPECT_EQ(0, presolve_probing_wanted(env.get(), pm, nullptr, 2, 0));
    presolve_model_free(env.get(), &pm);
}

// Inside a search probing is wanted unless the search holds a symmetry
// record with entries; then the objective decides as at the root.
int32_t view_entries = 0;
const int32_t view_orbit[3] = {0, 0, 2};
void view_with_record(MipSearch *, MipPresolveView *out) {
    *out = MipPresolveView{};
    out->num_cols = 3;
    out->symmetry_entries = view_entries;
    out->symmetry_orbit = view_orbit;
}

TEST(ProbingWanted, InsideASearchOnlyItsSymmetryRecordDefers) {
    BudgetEnv env;
    ParamValues &pv = env.get()->pv;
    PresolveModel *pm = build(env.get(), {{0, 0, 0}, {1, 1, 1}, {1, 1, 0}, {}, {}, {}});
    ASSERT_NE(pm, nullptr);
    pv.KEST_PAR_PRELIFTGROW = 1;
    pv.KEST_PAR_PREPROBE = 1;
    pv.Presolve = -1;
    const ModelHooks *saved = model_hooks();
    ModelHooks fake = *saved;
    fake.mip.presolve_view = view_with_record;
    MipSearch *search = reinterpret_cast<MipSearch *>(&fake);
    model_hooks_install(&fake);
    view_entries = 0;
    const int without_record = presolve_probing_wanted(env.get(), pm, search, 2, 0);
    view_entries = 5;
    const int with_record = presolve_probing_wanted(env.get(), pm, search, 2, 0);
    const int with_record_extra = presolve_probing_wanted(env.get(), pm, search, 2, 1);
    pm->col_obj[1] = 0.0;
    const int one_cost = presolve_probing_wanted(env.get(), pm, search, 4, 1);
    model_hooks_install(saved);
    EXPECT_EQ(1, without_record);
    EXPECT_EQ(0, with_record);
    EXPECT_EQ(1, with_record_extra);
    EXPECT_EQ(0, one_cost);
    presolve_model_free(env.get(), &pm);
}

TEST(SnapToIntegers, OnlyWithinTheRoundingOfTheData) {
    BudgetEnv env;
    PresolveModel *pm = build(env.get(), {{2.99999999999999, -1.0000000000000002},
                                          {2.9999999, INF},
                                          {0.99999999999999, 0.5},
                                          {'<', '<'},
                                          {2.99999999999999, 2.9999999},
                                          {{0, 0, 1}, {1, 1, 1}}});
    ASSERT_NE(pm, nullptr);
    WorkCounter counter{};
    presolve_snap_rhs(pm->row_rhs, pm->worklist, &counter);
    presolve_snap_col_data(pm, &counter);
    EXPECT_EQ(3.0, pm->row_rhs[0]);
    EXPECT_EQ(2.9999999, pm->row_rhs[1]);
    EXPECT_EQ(3.0, pm->col_lb[0]);
    EXPECT_EQ(-1.0, pm->col_lb[1]);
    EXPECT_EQ(2.9999999, pm->col_ub[0]);
    EXPECT_EQ(INF, pm->col_ub[1]);
    EXPECT_EQ(1.0, pm->col_obj[0]);
    EXPECT_EQ(0.5, pm->col_obj[1]);
    presolve_model_free(env.get(), &pm);
}

}  // namespace
