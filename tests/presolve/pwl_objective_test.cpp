// The reductions of piecewise-linear objectives in the main presolve on
// small working models: pieces beyond the bounds dropped, a bound moved
// onto a nearby breakpoint, a function of one piece made linear, and the
// dual fixing of a column whose function is least at a bound.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "presolve/mip/pwl_objective.h"
#include "runtime/alloc.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

struct Piece {
    double slope, intercept, right_end;
};

// Gives column j the pieces (every other column none).
void attach(Env *env, PresolveModel *pm, int32_t j, const std::vector<Piece> &pieces) {
    const int32_t total = int32_t(pieces.size());
    pm->pwl.start = static_cast<int32_t *>(env_calloc(env, pm->col_capacity, sizeof(int32_t)));
    pm->pwl.count = static_cast<int32_t *>(env_calloc(env, pm->col_capacity, sizeof(int32_t)));
    pm->pwl.slope = static_cast<double *>(env_calloc(env, total, sizeof(double)));
    pm->pwl.intercept = static_cast<double *>(env_calloc(env, total, sizeof(double)));
    pm->pwl.break_at = static_cast<double *>(env_calloc(env, total, sizeof(double)));
    ASSERT_NE(pm->pwl.break_at, nullptr);
    pm->pwl.num_pieces = pm->pwl.piece_capacity = total;
    pm->pwl.count[j] = total;
    pm->pwl.num_cols = 1;
    pm->col_flags[j] |= COLFLAG_PWL;
    for (int32_t k = 0; k < total; k++) {
        pm->pwl.slope[k] = pieces[size_t(k)].slope;
        pm->pwl.intercept[k] = pieces[size_t(k)].intercept;
        pm->pwl.break_at[k] = pieces[size_t(k)].right_end;
    }
}

void default_params(Env *env, int dual_reductions) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.OptimalityTol = 1e-6;
    env->pv.DualReductions = dual_reductions;
}

// A continuous function with breakpoints 0, 1, 5 and 10: slopes -2, 1, 3,
// -1 (value 0 at 0).
const std::vector<Piece> kFour = {{-2, 0, 0}, {1, 0, 1}, {3, -2, 5}, {-1, 18, 10}};

// One column x with the bounds and cost, and a row x + y <= 15 (y in
// [0, 10]) that lets x go down.
Model column(double lb, double ub, double cost, bool with_row = true) {
    Model m{{lb, 0}, {ub, 10}, {cost, 0}, "CC", "", {}, {}};
    if (with_row) {
        m.sense = "<";
        m.rhs = {15};
        m.entries = {{0, 0, 1}, {0, 1, 1}};
    }
    return m;
}

TEST(PwlObjectiveReduce, PiecesBoundsAndLinearColumns) {
    struct Case {
        const char *what;
        Model model;
        std::vector<Piece> pieces;
        int dual_reductions;
        // Expected: pieces left (0: linear), the column's cost when linear,
        // the objective constant, and the bounds.
        int32_t left;
        double cost, constant, lb, ub;
    };
    const Case cases[] = {
        {"bounds [2, 3] keep the piece ending at 5", column(2, 3, 0), kFour, 0, 0, 3, -2, 2, 3},
        {"a linear cost 4 goes into every slope", column(2, 3, 4), kFour, 0, 0, 7, -2, 2, 3},
        {"bounds [0.5, 7] keep three pieces", column(0.5, 7, 0), kFour, 0, 3, 0, 0, 0.5, 7},
        {"a convex function least inside the bounds stays", column(-3, 0.5, 0),
         {{-2, 0, 0}, {1, 0, 1}, {3, -2, 5}}, 1, 2, 0, 0, -3, 0.5},
        {"a function rising on the bounds fixes the column at its lower bound",
         column(0.5, 4, 0), kFour, 1, 0, 0, 0.5, 0.5, 0.5},
        {"a lower bound 1e-7 above a better breakpoint moves onto it",
         column(2 + 1e-7, 7, 0), {{0, 10, 2}, {0, 20, 5}, {1, -5, 8}}, 0, 3, 0, 0, 2, 7},
        {"a function falling on the bounds fixes the column at its upper bound",
         Model{{1, 0}, {4, 10}, {0, 0}, "CC", "<", {-1}, {{0, 0, -1}, {0, 1, -1}}},
         {{-1, 0, 2}, {-3, 4, 6}}, 1, 0, 0, -8, 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        default_params(env.get(), c.dual_reductions);
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_NO_FATAL_FAILURE(attach(env.get(), pm, 0, c.pieces));
        ASSERT_EQ(presolve_pwl_obj_reduce(pm, env.get()), 0);
        EXPECT_EQ(pm->pwl.count[0], c.left);
        EXPECT_EQ(pm->pwl.num_cols, c.left > 0 ? 1 : 0);
        EXPECT_EQ((pm->col_flags[0] & COLFLAG_PWL) != 0, c.left > 0);
        if (pm->col_len[0] >= 0) {
            EXPECT_NEAR(pm->col_obj[0], c.cost, 1e-12);
        }
        EXPECT_NEAR(pm->obj_constant, c.constant, 1e-9);
        EXPECT_NEAR(pm->col_lb[0], c.lb, 1e-12);
        EXPECT_NEAR(pm->col_ub[0], c.ub, 1e-12);
        if (c.left > 0) {
            // The kept pieces cover the bounds: no piece ends below the
            // lower bound and the last breakpoint is not beyond the upper.
            const int32_t first = pm->pwl.start[0];
            EXPECT_GE(pm->pwl.break_at[first], pm->col_lb[0]);
            EXPECT_LE(pm->pwl.break_at[first + c.left - 1], pm->col_ub[0]);
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(PwlObjectiveReduce, BoundMovedOntoABetterBreakpointIsCounted) {
    presolve_test::BudgetEnv env;
    default_params(env.get(), 0);
    PresolveModel *pm = small_mip::build(env.get(), column(2 + 1e-7, 7, 0));
    ASSERT_NE(pm, nullptr);
    ASSERT_NO_FATAL_FAILURE(attach(env.get(), pm, 0, {{0, 10, 2}, {0, 20, 5}, {1, -5, 8}}));
    const int32_t before = pm->counts.bound_changes;
    ASSERT_EQ(presolve_pwl_obj_reduce(pm, env.get()), 0);
    EXPECT_EQ(pm->col_lb[0], 2.0);
    EXPECT_EQ(pm->counts.bound_changes, before + 1);
    // The piece of value 10 ending at 2 is the first one kept.
    EXPECT_EQ(pm->pwl.intercept[pm->pwl.start[0]], 10.0);
    // A second run finds the bound on the breakpoint and moves nothing.
    ASSERT_EQ(presolve_pwl_obj_reduce(pm, env.get()), 0);
    EXPECT_EQ(pm->counts.bound_changes, before + 1);
    presolve_model_free(env.get(), &pm);
}

TEST(PwlObjectiveReduce, ColumnLeastAtBothEndsIsFixedAtAnEnd) {
    // -|x| on [-2, 2] without rows is least at both bounds (-2) and 0 at 0,
    // the point a column without entries and without cost would take.
    presolve_test::BudgetEnv env;
    default_params(env.get(), 1);
    PresolveModel *pm = small_mip::build(env.get(), column(-2, 2, 0, false));
    ASSERT_NE(pm, nullptr);
    ASSERT_NO_FATAL_FAILURE(attach(env.get(), pm, 0, {{1, 0, 0}, {-1, 0, 1e30}}));
    ASSERT_EQ(presolve_pwl_obj_reduce(pm, env.get()), 0);
    ASSERT_LT(pm->col_len[0], 0);
    EXPECT_TRUE(pm->col_lb[0] == -2.0 || pm->col_lb[0] == 2.0) << pm->col_lb[0];
    EXPECT_EQ(pm->obj_constant, -2.0);
    EXPECT_EQ(pm->pwl.count[0], 0);
    EXPECT_EQ(pm->pwl.num_cols, 0);
    presolve_model_free(env.get(), &pm);
}

TEST(PwlObjectiveTrim, PiecesWithoutMovingBounds) {
    struct Case {
        const char *what;
        double lb, ub, cost;
        std::vector<Piece> pieces;
        int32_t left;  // 0: linear
        double slope;  // when linear
        // The intercepts of the first and the last piece kept (the one
        // piece's when linear).
        double first_intercept, last_intercept;
    };
    const std::vector<Piece> step = {{0, 10, 2}, {0, 20, 5}, {1, -5, 8}};
    const Case cases[] = {
        {"bounds [2, 3] keep the piece ending at 5", 2, 3, 0, kFour, 0, 3, -2, -2},
        {"a linear cost goes into the slope", 2, 3, 4, kFour, 0, 7, -2, -2},
        {"a lower bound just above a breakpoint keeps the lower piece on its left",
         2 + 1e-11, 7, 0, step, 3, 0, 10, -5},
        {"an upper bound just below a breakpoint keeps the lower piece on its right", 1.5,
         5 - 1e-11, 0, {{0, 0, 1}, {0, 20, 5}, {0, 10, 8}}, 2, 0, 20, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        default_params(env.get(), 1);
        PresolveModel *pm = small_mip::build(env.get(), column(c.lb, c.ub, c.cost));
        ASSERT_NE(pm, nullptr);
        ASSERT_NO_FATAL_FAILURE(attach(env.get(), pm, 0, c.pieces));
        double slope = -99, constant = 0.5;
        presolve_pwl_obj_trim(pm, env.get(), 0, &slope, &constant);
        EXPECT_EQ(pm->col_lb[0], c.lb);
        EXPECT_EQ(pm->col_ub[0], c.ub);
        ASSERT_EQ(pm->pwl.count[0], c.left);
        if (c.left == 0) {
            EXPECT_EQ(slope, c.slope);
            EXPECT_EQ(pm->col_obj[0], c.slope);
            EXPECT_EQ(pm->pwl.num_cols, 0);
            EXPECT_EQ(pm->col_flags[0] & COLFLAG_PWL, 0u);
            EXPECT_EQ(pm->obj_constant, c.first_intercept);
            EXPECT_EQ(constant, 0.5 + c.first_intercept);
            presolve_model_free(env.get(), &pm);
            continue;
        }
        const int32_t first = pm->pwl.start[0], last = first + c.left - 1;
        EXPECT_EQ(slope, -99);
        EXPECT_EQ(constant, 0.5);
        EXPECT_EQ(pm->pwl.intercept[first], c.first_intercept);
        EXPECT_EQ(pm->pwl.intercept[last], c.last_intercept);
        // The pieces cover the bounds: the first ends at or after the lower
        // bound, the last starts at or before the upper and is clipped to it.
        EXPECT_GE(pm->pwl.break_at[first], c.lb);
        EXPECT_LE(pm->pwl.break_at[last - 1], c.ub);
        EXPECT_LE(pm->pwl.break_at[last], c.ub);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(PwlObjectiveReduce, AllocationFailures) {
    // The dual fixing writes the fixing record of the column.
    for (long k = 0;; k++) {
        presolve_test::BudgetEnv env;
        default_params(env.get(), 1);
        PresolveModel *pm = small_mip::build(env.get(), column(0.5, 4, 0));
        ASSERT_NE(pm, nullptr);
        ASSERT_NO_FATAL_FAILURE(attach(env.get(), pm, 0, kFour));
        env.fail_after(k);
        const int rc = presolve_pwl_obj_reduce(pm, env.get());
        env.never_fail();
        small_mip::expect_consistent(pm);
        if (rc == 0) {
            EXPECT_EQ(pm->obj_constant, 0.5);
            presolve_model_free(env.get(), &pm);
            break;
        }
        ASSERT_EQ(rc, 10001) << "allocation " << k;
        // The column keeps its function, or its value went into the
        // objective constant with the column.
        if (pm->col_len[0] >= 0) {
            EXPECT_GT(pm->pwl.count[0], 0);
            EXPECT_NE(pm->col_flags[0] & COLFLAG_PWL, 0u);
            EXPECT_EQ(pm->col_obj[0], 0.0);
        } else {
            EXPECT_EQ(pm->obj_constant, 0.5);
        }
        presolve_model_free(env.get(), &pm);
        ASSERT_LT(k, 1000);
    }
}

}  // namespace
