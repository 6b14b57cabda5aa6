// Models with indicator, PWL and approximated function constraints solved
// as MIPs: known optima under several presolve settings, each answer
// checked in the original model, its general constraints included.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/genconstr_violation.h"
#include "test_env.h"

namespace {

struct Setting {
    int presolve;
    int dual_reductions;
};
const Setting SETTINGS[] = {{-1, 1}, {0, 1}, {-1, 0}};

class GenconstrPwlAnswersTest : public QuietEnvTest {
public:
    void make(int n, const std::vector<double> &lb, const std::vector<double> &ub,
              const std::vector<double> &obj, const char *vtype = nullptr) {
        ASSERT_EQ(KSMnewmodel(env, &model, "gc", n, const_cast<double *>(obj.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              const_cast<char *>(vtype), nullptr),
                  0);
    }
    KSMenv *menv() { return KSMgetenv(model); }

    // Solves under every setting and expects the optimum, with X feasible
    // in the model as built, its general constraints within gc_tol.
    void expect_optimum(int sense, double optimum, double gc_tol = -1.0) {
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        for (const Setting &s : SETTINGS) {
            SCOPED_TRACE(testing::Message() << "Presolve " << s.presolve << " DualReductions "
                                            << s.dual_reductions << " sense " << sense);
            ASSERT_EQ(KSMsetintparam(menv(), "Presolve", s.presolve), 0);
            ASSERT_EQ(KSMsetintparam(menv(), "DualReductions", s.dual_reductions), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, optimum));
            ASSERT_NO_FATAL_FAILURE(expect_general_constraints_hold(gc_tol));
        }
    }

    void expect_general_constraints_hold(double tol) {
        if (tol < 0) {
            ASSERT_EQ(KSMgetdblparam(menv(), "FeasibilityTol", &tol), 0);
        }
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        double worst = 0.0;
        int at = -1;
        ASSERT_EQ(genconstr_max_violation(model, x.data(), &worst, &at), 0);
        EXPECT_LE(worst, tol) << "general constraint " << at;
    }
};

TEST_F(GenconstrPwlAnswersTest, PwlAtItsJumpTakesEitherValue) {
    // x = 1 where y = f(x) through (0,0), (1,1), (1,2), (2,2) jumps.
    make(2, {1, -10}, {1, 10}, {0, 1});
    const double px[4] = {0, 1, 1, 2}, py[4] = {0, 1, 2, 2};
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 1, 4, px, py), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(1, 1.0));
    ASSERT_NO_FATAL_FAILURE(expect_optimum(-1, 2.0));
}

TEST_F(GenconstrPwlAnswersTest, PwlBeyondItsPointsFollowsTheOuterPieces) {
    // x free in [-3, 5] with y = f(x) through (0,0), (1,2), (2,1): the
    // first piece extended gives y(-3) = -6, the last y(5) = -2.
    make(2, {-3, -100}, {5, 100}, {0, 1});
    const double px[3] = {0, 1, 2}, py[3] = {0, 2, 1};
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 1, 3, px, py), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(1, -6.0));
    ASSERT_NO_FATAL_FAILURE(expect_optimum(-1, 2.0));
}

TEST_F(GenconstrPwlAnswersTest, IndicatorForcesItsBinaryOff) {
    // z = 1 -> x <= 0 with x >= 1: max z is 0.
    make(2, {0, 1}, {1, 5}, {1, 0}, "BC");
    int ind[1] = {1};
    double val[1] = {1};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 0, 1, 1, ind, val, '<', 0), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(-1, 0.0));
}

TEST_F(GenconstrPwlAnswersTest, IndicatorOnZeroCoversARow) {
    // min 5z + x + w with z = 0 -> 2x + 3w >= 6, x, w in [0, 10]: z = 0
    // costs w = 2 (objective 2), z = 1 costs 5.
    make(3, {0, 0, 0}, {1, 10, 10}, {5, 1, 1}, "BCC");
    int ind[2] = {1, 2};
    double val[2] = {2, 3};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 0, 0, 2, ind, val, '>', 6), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(1, 2.0));
    // Made dearer, the row is switched off.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 1.5), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 2, 3), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(1, 1.5));
}

TEST_F(GenconstrPwlAnswersTest, SinMinimumThroughItsApproximation) {
    // min y with y = sin(x), x in [0, 10].
    make(2, {0, -1e30}, {10, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrSin(model, "s", 0, 1, ""), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    for (const Setting &s : SETTINGS) {
        SCOPED_TRACE(s.presolve);
        ASSERT_EQ(KSMsetintparam(menv(), "Presolve", s.presolve), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "DualReductions", s.dual_reductions), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, -1.0, 2e-3);
        // The point lies within the approximation's error of the graph.
        ASSERT_NO_FATAL_FAILURE(expect_general_constraints_hold(2e-3));
    }
}

}  // namespace
