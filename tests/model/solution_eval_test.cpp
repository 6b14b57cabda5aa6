// Evaluation of hand-made points against small models whose activities,
// slacks, objective values and violations are known, and the quality
// measures of a continuous solution.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/quadratic.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "model/solution_quality.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double UNDEF = 1e101;

class SolutionEvalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // x0 continuous [0,10], x1 integer [0,5], x2 semi-continuous [2,8],
    // x3 binary; objective x0 + 2 x1 + 3 x2 + 4 x3 + 5;
    // r0: x0 + x1 <= 4, r1: 2 x0 >= 4, r2: x1 + x2 = 3.
    void load_small(int sense = 1) {
        int vbeg[4] = {0, 2, 4, 5};
        int vlen[4] = {2, 2, 1, 0};
        int vind[5] = {0, 1, 0, 2, 2};
        double vval[5] = {1, 2, 1, 1, 1};
        char csense[3] = {'<', '>', '='};
        double rhs[3] = {4, 4, 3};
        double obj[4] = {1, 2, 3, 4};
        double lb[4] = {0, 0, 2, 0};
        double ub[4] = {10, 5, 8, 1};
        char vtype[4] = {'C', 'I', 'S', 'B'};
        ASSERT_EQ(KSMloadmodel(env, &model, "small", 4, 3, sense, 5.0, obj, csense, rhs, vbeg, vlen,
                               vind, vval, lb, ub, vtype, nullptr, nullptr),
                  0);
    }

    // n continuous variables in [0, 100], no constraints.
    void load_vars(int n) {
        std::vector<double> ub(n, 100.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "vars", n, nullptr, nullptr, ub.data(), nullptr,
                              nullptr),
                  0);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_F(SolutionEvalTest, ActivitiesAndSlacksInUserSign) {
    load_small();
    double x[4] = {1, 2.4, 0.5, 1};
    double act[3], slack[3];
    ASSERT_EQ(solution_row_activities(model, x, act), 0);
    // The '>' row is stored negated.
    EXPECT_DOUBLE_EQ(act[0], 3.4);
    EXPECT_DOUBLE_EQ(act[1], -2.0);
    EXPECT_DOUBLE_EQ(act[2], 2.9);
    ASSERT_EQ(solution_row_slacks(model, x, slack, 1), 0);
    EXPECT_NEAR(slack[0], 0.6, 1e-12);
    EXPECT_DOUBLE_EQ(slack[1], 2.0);  // 4 - 2 x0
    EXPECT_NEAR(slack[2], 0.1, 1e-12);
    ASSERT_EQ(solution_row_slacks(model, x, slack, 0), 0);
    EXPECT_DOUBLE_EQ(slack[1], -2.0);

    EXPECT_DOUBLE_EQ(solution_row_violation(model, x, 0), 0.0);
    EXPECT_DOUBLE_EQ(solution_row_violation(model, x, 1), 2.0);
    EXPECT_NEAR(solution_row_violation(model, x, 2), 0.1, 1e-12);
    x[0] = 3;  // 2 x0 = 6 >= 4
    EXPECT_DOUBLE_EQ(solution_row_violation(model, x, 1), 0.0);
}

TEST_F(SolutionEvalTest, ConstraintAndVariableViolations) {
    load_small();
    double x[4] = {1, 2.4, 0.5, 1};
    double cv = -1, vv = -1;
    int ci = -2, vi = -2;
    ASSERT_EQ(solution_violations_indexed(model, x, 1, &cv, &ci, &vv, &vi, 0), 0);
    EXPECT_DOUBLE_EQ(cv, 2.0);
    EXPECT_EQ(ci, 1);
    // Integrality of x1 is 0.4; the semi-continuous x2 at 0.5 is 0.5 away.
    EXPECT_DOUBLE_EQ(vv, 0.5);
    EXPECT_EQ(vi, 2);

    ASSERT_EQ(solution_violations_indexed(model, x, 1, &cv, &ci, nullptr, &vi, 0), 0);
    EXPECT_EQ(vi, -1);

    int feasible = -1;
    ASSERT_EQ(solution_is_feasible(model, x, &feasible), 0);
    EXPECT_EQ(feasible, 0);
    double good[4] = {2, 1, 2, 1};
    ASSERT_EQ(solution_is_feasible(model, good, &feasible), 0);
    EXPECT_EQ(feasible, 1);

    // A bound violation carries index -1; the binary's upper bound is 1.
    double bad_bound[4] = {2, 1, 2, 1.5};
    ASSERT_EQ(solution_constr_violation_indexed(model, bad_bound, 1, &cv, &ci, SOLUTION_NO_CAP, 0), 0);
    EXPECT_DOUBLE_EQ(cv, 0.5);
    EXPECT_EQ(ci, -1);
}

TEST_F(SolutionEvalTest, SemiContinuousViolations) {
    load_small();
    struct Case {
        double x2, expected;
    } cases[] = {{0.5, 0.5}, {1.5, 0.5}, {3.0, 0.0}, {0.0, 0.0}};
    for (const Case &c : cases) {
        double x[4] = {2, 1, c.x2, 1};
        double v = -1;
        int idx = -2;
        ASSERT_EQ(solution_var_violation(model, x, &v, &idx, SOLUTION_NO_CAP), 0);
        EXPECT_DOUBLE_EQ(v, c.expected) << "x2 = " << c.x2;
        EXPECT_EQ(idx, c.expected > 0 ? 2 : -1);
    }
}

TEST_F(SolutionEvalTest, UndefinedValuesPropagate) {
    load_small();
    double x[4] = {UNDEF, 1, 2, 1};
    double act[3], slack[3];
    ASSERT_EQ(solution_row_activities(model, x, act), 0);
    EXPECT_EQ(act[0], UNDEF);
    EXPECT_EQ(act[1], UNDEF);
    EXPECT_EQ(act[2], 3.0);
    ASSERT_EQ(solution_row_slacks(model, x, slack, 1), 0);
    EXPECT_EQ(slack[0], UNDEF);
    EXPECT_EQ(slack[1], UNDEF);
    // The '<' row counts 0, the '>' row the marker.
    double cv;
    int ci;
    ASSERT_EQ(solution_constr_violation_indexed(model, x, 1, &cv, &ci, SOLUTION_NO_CAP, 0), 0);
    EXPECT_EQ(cv, UNDEF);
    EXPECT_EQ(ci, 1);
}

TEST_F(SolutionEvalTest, ObjectiveInMinimizationForm) {
    load_small(1);
    double x[4] = {1, 2.4, 0.5, 1};
    double v = 0, err = -1;
    EXPECT_DOUBLE_EQ(solution_objective_with_error(model, x, &err), 16.3);
    EXPECT_GT(err, 0.0);
    ASSERT_EQ(solution_objective_value(model, x, &v), 0);
    EXPECT_DOUBLE_EQ(v, 16.3);
    KSMfreemodel(model);
    model = nullptr;
    load_small(-1);
    ASSERT_EQ(solution_objective_value(model, x, &v), 0);
    EXPECT_DOUBLE_EQ(v, -16.3);
    EXPECT_DOUBLE_EQ(solution_objective_fast(model, x), -16.3);
}

TEST_F(SolutionEvalTest, ObjectiveResummedWhenCancellationIsLarge) {
    double obj[3] = {1.0, 1e20, -1e20};
    double ub[3] = {10, 10, 10};
    ASSERT_EQ(KSMnewmodel(env, &model, "cancel", 3, obj, nullptr, ub, nullptr, nullptr), 0);
    double x[3] = {1, 1, 1};
    EXPECT_EQ(solution_objective_fast(model, x), 0.0);  // the 1 is lost in double
    double v = 0;
    ASSERT_EQ(solution_objective_value(model, x, &v), 0);
    EXPECT_EQ(v, 1.0);
}

TEST_F(SolutionEvalTest, QuadraticObjectiveTerms) {
    load_vars(2);
    int r[2] = {0, 0}, c[2] = {0, 1};
    double q[2] = {2.0, 3.0};  // 2 x0^2 + 3 x0 x1
    ASSERT_EQ(KSMaddqpterms(model, 2, r, c, q), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    double x[2] = {2, 5};
    double v = 0;
    ASSERT_EQ(solution_objective_value(model, x, &v), 0);
    EXPECT_DOUBLE_EQ(v, 2 * 4 + 3 * 10.0);
}

TEST_F(SolutionEvalTest, CapStopsAtFirstViolationAboveIt) {
    load_vars(1);
    // Ten rows x0 <= rhs_i; row 4 is violated by 1e-3 and row 9 by 5e-2.
    for (int i = 0; i < 10; i++) {
        int ind = 0;
        double val = 1, rhs = i == 4 ? 1 - 1e-3 : i == 9 ? 0.95 : 2;
        ASSERT_EQ(KSMaddconstr(model, 1, &ind, &val, '<', rhs, nullptr), 0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    double x[1] = {1};
    double v;
    int idx;
    ASSERT_EQ(solution_constr_violation_indexed(model, x, 1, &v, &idx, 1e-6, 0), 0);
    EXPECT_NEAR(v, 1e-3, 1e-12);
    EXPECT_EQ(idx, 4);
    ASSERT_EQ(solution_constr_violation_indexed(model, x, 1, &v, &idx, SOLUTION_NO_CAP, 0), 0);
    EXPECT_NEAR(v, 5e-2, 1e-12);
    EXPECT_EQ(idx, 9);
}

TEST_F(SolutionEvalTest, SosViolations) {
    load_vars(6);
    int types[2] = {2, 1};
    int beg[2] = {0, 4};
    int ind[6] = {0, 1, 2, 3, 4, 5};
    double wt[6] = {1, 2, 3, 4, 1, 2};
    ASSERT_EQ(KSMaddsos(model, 2, 6, types, beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    double x[6] = {0, 5, 3, 1, 2, 2};
    // SOS2: the maximum is at position 1; position 3 counts with 1.
    EXPECT_DOUBLE_EQ(solution_sos_violation(model, x, nullptr, nullptr, 0), 1.0);
    // SOS1 with 2, 2: the first is the maximum, the other violates by 2.
    EXPECT_DOUBLE_EQ(solution_sos_violation(model, x, nullptr, nullptr, 1), 2.0);
    // Upper values clamp the members first.
    double upper[6] = {100, 100, 100, 0, 100, 100};
    EXPECT_DOUBLE_EQ(solution_sos_violation(model, x, nullptr, upper, 0), 0.0);

    double v;
    int idx;
    ASSERT_EQ(solution_var_violation(model, x, &v, &idx, SOLUTION_NO_CAP), 0);
    // The SOS1 is the worst offender, numbered after the variables.
    EXPECT_DOUBLE_EQ(v, 2.0);
    EXPECT_EQ(idx, 6 + 1);
}

TEST_F(SolutionEvalTest, QuadraticConstraintsAndCones) {
    load_vars(3);
    int lind[1] = {1};
    double lval[1] = {1};
    int qr[1] = {0}, qc[1] = {0};
    double qv[1] = {1};
    // x0^2 + x1 <= 3
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, qr, qc, qv, '<', 3.0, "q0"), 0);
    int cone[3] = {2, 0, 1};  // x0^2 + x1^2 <= x2^2
    ASSERT_EQ(KSMaddcone(model, 3, cone), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(model->data->num_qconstrs, 1);

    double x[3] = {2, 1, 10};
    EXPECT_DOUBLE_EQ(solution_qconstr_violation(model, x, 0), 2.0);
    double s[1];
    ASSERT_EQ(solution_qconstr_slacks(model, x, s), 0);
    EXPECT_DOUBLE_EQ(s[0], -2.0);
    double v;
    int idx;
    ASSERT_EQ(solution_max_qconstr_violation(model, x, &v, &idx), 0);
    EXPECT_DOUBLE_EQ(v, 2.0);
    EXPECT_EQ(idx, 0);
    ASSERT_EQ(solution_constr_violation_indexed(model, x, 1, &v, &idx, SOLUTION_NO_CAP, 0), 0);
    EXPECT_DOUBLE_EQ(v, 2.0);
    EXPECT_EQ(idx, 0);  // NumConstrs (0) + 0

    // An undefined variable leaves the constraint out of the maximum.
    double xu[3] = {UNDEF, 1, 10};
    EXPECT_EQ(solution_qconstr_violation(model, xu, 0), UNDEF);
    ASSERT_EQ(solution_max_qconstr_violation(model, xu, &v, &idx), 0);
    EXPECT_EQ(idx, -1);

    // The cone is violated by x0^2 + x1^2 - x2^2 = 4, index -1.
    double xc[3] = {2, 0, 0};
    ASSERT_EQ(solution_constr_violation_indexed(model, xc, 1, &v, &idx, SOLUTION_NO_CAP, 0), 0);
    EXPECT_DOUBLE_EQ(v, 4.0);
    EXPECT_EQ(idx, -1);
}

TEST_F(SolutionEvalTest, BilinearConstraints) {
    load_vars(3);
    int lind[1] = {2};
    double lval[1] = {1};
    // b0: x2 + 2 x0 x1 = 5;  b1: 3 x0 x1 <= 3
    ASSERT_EQ(pending_bilinear_add(model->env, model, 1, lind, lval, 0, 1, 2.0, '=', 5.0, "b0", 0), 0);
    ASSERT_EQ(pending_bilinear_add(model->env, model, 0, nullptr, nullptr, 0, 1, 3.0, '<', 3.0, "b1", 0),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(model->data->num_bilinear, 2);

    double x[3] = {1, 2, 3};  // b0: 5 - 3 - 4 = -2; b1: 3 - 6 = -3
    double s[2];
    ASSERT_EQ(solution_bilinear_slacks(model, x, s), 0);
    EXPECT_DOUBLE_EQ(s[0], -2.0);
    EXPECT_DOUBLE_EQ(s[1], -3.0);
    EXPECT_DOUBLE_EQ(solution_bilinear_violation(model, x, 0), 2.0);
    EXPECT_DOUBLE_EQ(solution_bilinear_violation(model, x, 1), 3.0);
    double v;
    int idx;
    ASSERT_EQ(solution_max_bilinear_violation(model, x, &v, &idx), 0);
    EXPECT_DOUBLE_EQ(v, 3.0);
    EXPECT_EQ(idx, 1);
    // Bilinear rows count only with the include-all flag; index after the
    // linear and quadratic constraints.
    ASSERT_EQ(solution_constr_violation_indexed(model, x, 0, &v, &idx, SOLUTION_NO_CAP, 0), 0);
    EXPECT_DOUBLE_EQ(v, 0.0);
    ASSERT_EQ(solution_constr_violation_indexed(model, x, 1, &v, &idx, SOLUTION_NO_CAP, 0), 0);
    EXPECT_DOUBLE_EQ(v, 3.0);
    EXPECT_EQ(idx, 1);

    // An undefined variable in an equality reports the marker.
    double xu[3] = {UNDEF, 2, 3};
    EXPECT_EQ(solution_bilinear_violation(model, xu, 0), UNDEF);
    EXPECT_EQ(solution_bilinear_violation(model, xu, 1), -UNDEF);
}

TEST_F(SolutionEvalTest, PiecewiseLinearObjectiveSegments) {
    load_vars(1);
    ModelData *d = model->data;
    Env *menv = model->env;
    // Variable 0: segment u + 0.5 up to 1, then 3u - 2 up to 2 and beyond.
    auto ints = [&](int n) { return static_cast<int32_t *>(env_malloc(menv, n * sizeof(int32_t))); };
    auto dbls = [&](int n) { return static_cast<double *>(env_malloc(menv, n * sizeof(double))); };
    int32_t *beg = ints(1), *count = ints(1);
    double *bx = dbls(2), *slope = dbls(2), *icpt = dbls(2);
    beg[0] = 0, count[0] = 2;
    bx[0] = 1, bx[1] = 2, slope[0] = 1, slope[1] = 3, icpt[0] = 0.5, icpt[1] = -2;
    d->pwl.slope_beg = beg, d->pwl.slope_count = count;
    d->pwl.seg_x = bx, d->pwl.slopes = slope, d->pwl.seg_y = icpt;
    d->num_pwl_obj_vars = 1;
    struct Case {
        double x, expected;
    } cases[] = {{0.5, 1.0}, {1.0, 1.0 /* min(1.5, 1) at the breakpoint */}, {1.5, 2.5}, {5.0, 13.0}};
    for (const Case &c : cases) {
        double x[1] = {c.x};
        EXPECT_DOUBLE_EQ(solution_objective_fast(model, x), c.expected) << c.x;
    }
    d->num_pwl_obj_vars = 0;
    d->pwl.slope_beg = nullptr, d->pwl.slope_count = nullptr;
    d->pwl.seg_x = nullptr, d->pwl.slopes = nullptr, d->pwl.seg_y = nullptr;
    for (void *p : {static_cast<void *>(beg), static_cast<void *>(count), static_cast<void *>(bx),
                    static_cast<void *>(slope), static_cast<void *>(icpt)})
        env_free(menv, p);
}

TEST_F(SolutionEvalTest, NoConstraintsChecksBoundsOnly) {
    load_vars(2);
    double x[2] = {-0.5, 50};
    double v;
    int idx;
    ASSERT_EQ(solution_constr_violation_indexed(model, x, 1, &v, &idx, SOLUTION_NO_CAP, 0), 0);
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_EQ(idx, -1);
    ASSERT_EQ(solution_row_slacks(model, x, nullptr, 1), 0);
}

// Quality measures.  x0 + x1 <= 4 (r0), x0 - x1 = 0 (r1); bounds [0, 10].
class SolutionQualityTest : public SolutionEvalTest {
protected:
    void load_lp() {
        int vbeg[2] = {0, 2};
        int vlen[2] = {2, 2};
        int vind[4] = {0, 1, 0, 1};
        double vval[4] = {1, 1, 1, -1};
        char csense[2] = {'<', '='};
        double rhs[2] = {4, 0};
        double obj[2] = {1, 1};
        double ub[2] = {10, 10};
        ASSERT_EQ(KSMloadmodel(env, &model, "lp", 2, 2, 1, 0.0, obj, csense, rhs, vbeg, vlen, vind,
                               vval, nullptr, ub, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(solution_info_ensure(model), 0);
        info = model->solution_info;
    }
    SolutionInfo *info = nullptr;
};

TEST_F(SolutionQualityTest, PrimalMeasuresAndResiduals) {
    load_lp();
    double x[2] = {3, 2};        // r0 violated by 1, r1 by 1
    double slacks[2] = {-0.5, -1};  // r0 given slack differs from -1 by 0.5
    ASSERT_EQ(solution_quality_compute(model, x, nullptr, slacks, nullptr, info), 0);
    EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_CONSTR_RESIDUAL], 0.5);
    EXPECT_EQ(info->quality_index[QUALITY_CONSTR_RESIDUAL], 0);
    // From the given slacks: r0 -0.5 -> 0.5, r1 |-1| = 1.
    EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_CONSTR_VIO], 1.0);
    EXPECT_EQ(info->quality_index[QUALITY_CONSTR_VIO], 1);
    EXPECT_DOUBLE_EQ(info->quality_sum[QUALITY_CONSTR_VIO], 1.5);
    // Unscaled: scaled measures equal the unscaled ones.
    EXPECT_EQ(info->quality_max[QUALITY_CONSTR_SVIO], info->quality_max[QUALITY_CONSTR_VIO]);
    EXPECT_EQ(info->quality_index[QUALITY_CONSTR_SVIO], info->quality_index[QUALITY_CONSTR_VIO]);
    EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_BOUND_VIO], 0.0);
    EXPECT_EQ(info->quality_index[QUALITY_BOUND_VIO], -1);
    EXPECT_DOUBLE_EQ(info->max_vio, 1.0);
    // Without duals the state stays "not computed".
    EXPECT_EQ(info->quality_state, 0);

    // Without slacks the residuals keep their values and the violations use
    // recomputed slacks (r0: 4 - 5 = -1).
    info->quality_max[QUALITY_CONSTR_RESIDUAL] = 7.0;
    double x2[2] = {3, 2};
    ASSERT_EQ(solution_quality_compute(model, x2, nullptr, nullptr, nullptr, info), 0);
    EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_CONSTR_RESIDUAL], 7.0);
    EXPECT_DOUBLE_EQ(info->quality_sum[QUALITY_CONSTR_VIO], 2.0);
    EXPECT_EQ(info->quality_index[QUALITY_CONSTR_VIO], 0);
}

TEST_F(SolutionQualityTest, DualSignsOfRows) {
    load_lp();
    double x[2] = {2, 2};
    double duals[2] = {-2, 5};  // '<' row with -2; '=' rows never violate
    double rc[2] = {0, 0};
    ASSERT_EQ(solution_quality_compute(model, x, duals, nullptr, rc, info), 0);
    EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_DUAL_VIO], 2.0);
    EXPECT_EQ(info->quality_index[QUALITY_DUAL_VIO], 2 + 0);
    // Basic solution (no solution vectors): the measures are now current.
    EXPECT_GT(info->quality_state, 0);
    EXPECT_EQ(solution_quality_current(model->env, info), 1);
    // Dual residual: d = c + A^T y = (1 - 2 + 5, 1 - 2 - 5) = (4, -6).
    EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_DUAL_RESIDUAL], 6.0);
    EXPECT_EQ(info->quality_index[QUALITY_DUAL_RESIDUAL], 1);
}

TEST_F(SolutionQualityTest, PiecewiseLinearColumnOnABreakpoint) {
    // x in [0, 3] costs s0 up to 1 and s1 beyond, no rows, x = 1 on the
    // breakpoint.  The reported reduced cost is that of either piece; the
    // column is priced on the piece it matches (no residual), and a
    // breakpoint where moving to either piece pays is a dual violation
    // whichever piece is reported.
    struct Case {
        double s0, s1, rc;
        double dual_vio;
    };
    const Case cases[] = {
        {-1, 2, -1, 0},  // optimal, on the left piece at its upper end
        {-1, 2, 2, 0},   // optimal, on the right piece at its lower end
        {1, 2, 1, 1},    // moving down pays 1
        {1, 2, 2, 1},
        {-3, -1, -3, 1},  // moving up pays 1
        {-3, -1, -1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rc);
        SCOPED_TRACE(k.s1);
        SCOPED_TRACE(k.s0);
        KSMfreemodel(model);
        model = nullptr;
        load_vars(1);
        double px[3] = {0, 1, 3}, py[3] = {0, k.s0, k.s0 + 2 * k.s1};
        ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, 3.0), 0);
        ASSERT_EQ(KSMsetpwlobj(model, 0, 3, px, py), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(solution_info_ensure(model), 0);
        info = model->solution_info;
        double x[1] = {1}, rc[1] = {k.rc}, duals[1] = {0};
        ASSERT_EQ(solution_quality_compute(model, x, duals, nullptr, rc, info), 0);
        EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_DUAL_RESIDUAL], 0.0);
        EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_DUAL_VIO], k.dual_vio);
    }
}

TEST_F(SolutionQualityTest, ComplementarityOfNonBasicSolution) {
    load_lp();
    // A solution-vectors record without a simplex workspace marks the point
    // as not basic.
    model->solution_vectors =
        static_cast<SolutionVectors *>(env_calloc(model->env, 1, sizeof(SolutionVectors)));
    ASSERT_NE(model->solution_vectors, nullptr);
    double duals[2] = {0, 0};
    struct Case {
        double x0, compl_vio, dual_vio;
    } cases[] = {{3, 3, 0}, {30, 0, 1}};
    for (const Case &c : cases) {
        double x[2] = {c.x0, 0};
        double rc[2] = {1, 0};
        // x1 fixed by a zero range never counts: give it bounds [0, 0].
        model->data->lin.ub[1] = 0;
        ASSERT_EQ(solution_quality_compute(model, x, duals, nullptr, rc, info), 0);
        EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_COMPL_VIO], c.compl_vio) << c.x0;
        EXPECT_DOUBLE_EQ(info->quality_max[QUALITY_DUAL_VIO], c.dual_vio) << c.x0;
        EXPECT_EQ(info->quality_state, 0);
    }
    solution_vectors_free(model);
}

TEST_F(SolutionQualityTest, CurrentStateRule) {
    load_lp();
    Env *menv = model->env;
    EXPECT_EQ(solution_quality_current(menv, nullptr), 0);
    info->quality_state = 0;
    EXPECT_EQ(solution_quality_current(menv, info), 0);
    info->quality_state = 2;
    EXPECT_EQ(solution_quality_current(menv, info), 1);
    info->quality_state = 1;
    menv->pv.OutputFlag = 1;
    EXPECT_EQ(solution_quality_current(menv, info), 0);
    menv->pv.OutputFlag = 0;
    EXPECT_EQ(solution_quality_current(menv, info), 1);
}

}  // namespace
