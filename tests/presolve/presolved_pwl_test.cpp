// A piecewise-linear objective through presolve: the build keeps the
// pieces that the presolved bounds leave (one piece left makes the column
// linear, its intercept going to the objective constant), installs them in
// the presolved model, and the presolved model solves to the optimum of
// the same model solved without presolve; the solution maps back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/lp/presolve_pwl.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"
#include "test_env.h"

namespace {

// f(x0) convex with breaks at 2, 5 and 8 and slopes -1, 1, 3, 5 on
// [0, 10]; the model minimizes f(x0) + 2 x1 (or maximizes -f(x0) - 2 x1)
// with x0 + x1 >= 4 and x1 in [0, 10].
const double PX[5] = {0.0, 2.0, 5.0, 8.0, 10.0};
const double PY[5] = {0.0, -2.0, 1.0, 10.0, 20.0};

KSMmodel *pwl_model(KSMenv *env, double lb0, double ub0, bool maximize) {
    KSMmodel *model = nullptr;
    const double obj[2] = {0.0, maximize ? -2.0 : 2.0};
    const double lb[2] = {lb0, 0.0}, ub[2] = {ub0, 10.0};
    EXPECT_EQ(KSMnewmodel(env, &model, "pwl", 2, obj, lb, ub, nullptr, nullptr), 0);
    const int ind[2] = {0, 1};
    const double val[2] = {1.0, 1.0};
    EXPECT_EQ(KSMaddconstr(model, 2, ind, val, '>', 4.0, nullptr), 0);
    double y[5];
    for (int k = 0; k < 5; k++) y[k] = maximize ? -PY[k] : PY[k];
    EXPECT_EQ(KSMsetpwlobj(model, 0, 5, PX, y), 0);
    if (maximize) {
        EXPECT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// The optimum of a model with its pieces turned into columns and rows (the
// LP simplex takes no piecewise-linear objective), or of the model itself
// when it has none.
double solve_expanded(KSMmodel *model) {
    KSMmodel *solved = model;
    if (model->data->num_pwl_obj_vars > 0) {
        EXPECT_EQ(model_convert_pwl_objective(model, &solved), 0);
        if (solved == nullptr) return NAN;
    }
    EXPECT_EQ(KSMsetintparam(KSMgetenv(solved), "Presolve", 0), 0);
    EXPECT_EQ(KSMoptimize(solved), 0);
    int status = 0;
    double obj = NAN;
    KSMgetintattr(solved, "Status", &status);
    EXPECT_EQ(status, KSM_OPTIMAL);
    KSMgetdblattr(solved, "ObjVal", &obj);
    if (solved != model) KSMfreemodel(solved);
    return obj;
}

double plain_optimum(KSMenv *env, double lb0, double ub0, bool maximize) {
    KSMmodel *model = pwl_model(env, lb0, ub0, maximize);
    const double obj = solve_expanded(model);
    KSMfreemodel(model);
    return obj;
}

// The presolved model's pieces expanded into columns as the LP presolve
// loop does it, then solved by the simplex with its vectors kept.
void expand_and_solve(KSMmodel *model) {
    Env *env = model->env;
    env->pv.KEST_PAR_PWLMETHOD = 1;
    PresolvePassTable passes = *presolve_pass_table();
    passes.services.expand_pwl_objective = model_convert_pwl_objective;
    passes.services.presolved_get = presolved_model_get;
    int finished = 0;
    ASSERT_EQ(presolve_lp_expand_pwl(model, model->data, &passes, &finished), 0);
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    ASSERT_EQ(pre->data->num_pwl_obj_vars, 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(pre), 0);
    ASSERT_EQ(pre->status, KSM_OPTIMAL);
    ASSERT_EQ(solution_vectors_from_simplex(pre), 0);
}

struct BoundsCase {
    const char *name;
    double lb, ub;     // the bounds presolve leaves for x0
    int pieces;        // pieces left in the presolved model (0: linear)
    bool maximize;
};

class PresolvedPwlTest : public QuietEnvTest, public ::testing::WithParamInterface<BoundsCase> {};

// The load, bounds of x0 tightened as a bound reduction would leave them,
// and the build: the presolved model holds the pieces inside the bounds.
TEST_P(PresolvedPwlTest, PiecesOutsideTheBoundsGoAndTheOptimumStays) {
    const BoundsCase c = GetParam();
    KSMmodel *model = pwl_model(env, 0.0, 10.0, c.maximize);
    ASSERT_NE(model, nullptr);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    PresolveModel *pm = nullptr;
    ASSERT_EQ(presolve_model_load(model, nullptr, 0, &counter, &pm), 0);
    pm->col_lb[0] = c.lb;
    pm->col_ub[0] = c.ub;
    const int rc = presolved_model_build(model, pm, nullptr, 0);
    presolve_model_free(model->env, &pm);
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    const ModelData *pd = pre->data;
    const int pieces =
        pd->pwl.slope_count != nullptr && pd->pwl.aux_count > 0 ? pd->pwl.slope_count[0] : 0;
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(pd->num_pwl_obj_vars, c.pieces > 0 ? 1 : 0);
    const double expected = plain_optimum(env, c.lb, c.ub, c.maximize);
    ASSERT_NO_FATAL_FAILURE(expand_and_solve(model));
    EXPECT_EQ(model->presolve_link.log->num_pwl_expansion_cols > 0, c.pieces > 0);

    // The solution mapped back: the model's objective and a point within
    // the bounds presolve proved.
    ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
    EXPECT_EQ(model->status, KSM_OPTIMAL);
    ASSERT_NE(model->solution_vectors, nullptr);
    EXPECT_NEAR(model->solution_vectors->obj_val, expected, 1e-6 * (1.0 + std::fabs(expected)));
    const double x0 = model->solution_vectors->x[0], x1 = model->solution_vectors->x[1];
    EXPECT_GE(x0, c.lb - 1e-9);
    EXPECT_LE(x0, c.ub + 1e-9);
    EXPECT_GE(x0 + x1, 4.0 - 1e-9);
    // The reduced cost of x0 carries the slope of the piece it stands on:
    // inside a piece and its bounds it prices out to 0.  The vectors are in
    // minimization form whatever the sense.
    const double pi = model->solution_vectors->pi[0], rc0 = model->solution_vectors->rc[0];
    const double rc1 = model->solution_vectors->rc[1];
    EXPECT_NEAR(rc1, 2.0 - pi, 1e-6);
    bool at_break = false;
    for (double b : PX) at_break = at_break || std::fabs(x0 - b) < 1e-7;
    if (x0 > c.lb + 1e-7 && x0 < c.ub - 1e-7 && !at_break) {
        EXPECT_NEAR(rc0, 0.0, 1e-6) << "x0 = " << x0;
    }
    KSMfreemodel(model);
}

const BoundsCase CASES[] = {
    {"AllPieces", 0.0, 10.0, 4, false},
    {"TwoPiecesLeft", 3.0, 6.0, 2, false},
    {"OnePieceLeftIsLinear", 5.5, 7.0, 0, false},
    {"FixedColumnIsLinear", 6.0, 6.0, 0, false},
    {"MaximizeTwoPiecesLeft", 3.0, 6.0, 2, true},
    {"MaximizeOnePieceLeft", 0.5, 1.5, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Bounds, PresolvedPwlTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<BoundsCase> &info) {
                             return std::string(info.param.name);
                         });

// The reduction of one column: the pieces left, the slope and the
// constant of a single piece.
TEST_F(QuietEnvTest, ReducingAColumnToOnePieceMovesItsInterceptToTheConstant) {
    KSMmodel *model = pwl_model(env, 0.0, 10.0, false);
    ASSERT_NE(model, nullptr);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    PresolveModel *pm = nullptr;
    ASSERT_EQ(presolve_model_load(model, nullptr, 0, &counter, &pm), 0);
    ASSERT_EQ(pm->pwl.num_cols, 1);
    const double before = pm->obj_constant;
    pm->col_lb[0] = 5.5;
    pm->col_ub[0] = 7.0;
    double slope = 0.0, outside = 1.0;
    ASSERT_EQ(presolve_pwl_reduce_col(pm, model->env, 0, &slope, &outside), 0);
    EXPECT_EQ(pm->pwl.count[0], 0);
    EXPECT_EQ(pm->pwl.num_cols, 0);
    EXPECT_EQ(pm->col_flags[0] & COLFLAG_PWL, 0u);
    EXPECT_DOUBLE_EQ(slope, 3.0);
    EXPECT_DOUBLE_EQ(pm->col_obj[0], 3.0);
    // The piece through (5, 1) and (8, 10): 3 x - 14.
    EXPECT_DOUBLE_EQ(pm->obj_constant - before, -14.0);
    EXPECT_DOUBLE_EQ(outside, 1.0 - 14.0);
    // A column without pieces is left alone.
    slope = 7.0;
    ASSERT_EQ(presolve_pwl_reduce_col(pm, model->env, 1, &slope, nullptr), 0);
    EXPECT_EQ(slope, 7.0);
    presolve_model_free(model->env, &pm);
    KSMfreemodel(model);
}

// Through the LP presolve loop with the build in its slot.
TEST_F(QuietEnvTest, LpPresolveLoopBuildsAPresolvedModelWithThePieces) {
    KSMmodel *model = pwl_model(env, 0.0, 10.0, false);
    ASSERT_NE(model, nullptr);
    WorkCounter counter;
    work_counter_init(&counter, 1);
    PresolvePassTable passes = *presolve_pass_table();
    passes.services.build = presolved_model_build;
    passes.services.presolved_get = presolved_model_get;
    int status = -1;
    ASSERT_EQ(presolve_lp_with(model, &counter, &status, 0, &passes), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(status, 0);
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(pre->data->num_pwl_obj_vars, 1);
    const double expected = plain_optimum(env, 0.0, 10.0, false);
    ASSERT_NO_FATAL_FAILURE(expand_and_solve(model));
    ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
    EXPECT_EQ(model->status, KSM_OPTIMAL);
    EXPECT_NEAR(model->solution_vectors->obj_val, expected, 1e-6 * (1.0 + std::fabs(expected)));
    KSMfreemodel(model);
}

// Every allocation of a build with pieces failing in turn: 10001, and
// everything can be freed without a leak (the sanitizer build checks).
TEST(PresolvedPwlAllocation, EveryFailedAllocationReports10001) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    bool done = false;
    long k = 0;
    for (; k < 5000 && !done; k++) {
        KSMmodel *model = pwl_model(env, 0.0, 10.0, false);
        ASSERT_NE(model, nullptr);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        PresolveModel *pm = nullptr;
        ASSERT_EQ(presolve_model_load(model, nullptr, 0, &counter, &pm), 0);
        pm->col_lb[0] = 3.0;
        pm->col_ub[0] = 6.0;
        heap.countdown = k;
        const int rc = presolved_model_build(model, pm, nullptr, 0);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
        done = rc == 0;
        if (done) {
            EXPECT_EQ(model->presolve_link.presolved->data->num_pwl_obj_vars, 1);
        }
        presolve_model_free(model->env, &pm);
        KSMfreemodel(model);
    }
    EXPECT_TRUE(done);
    KSMfreeenv(env);
}

}  // namespace
