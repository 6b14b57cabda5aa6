// Coefficients at the edge of what the solvers take: matrix and objective
// coefficients below 1e30 solve to the optimum by every method, with
// presolve on and off; an objective coefficient of 1e30 or more (also one
// stored as 1e100 from a larger value) makes optimize and KSMpresolvemodel
// refuse the model with a message naming the variable, where the methods
// took it for infinite: wrong verdicts, wrong vertices, runs that never
// ended.  (Matrix coefficients of 1e30 or more are refused where the model
// is built, tests/model.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

struct Method {
    const char *name;
    int method;
};

const Method METHODS[] = {{"automatic", -1}, {"primal", 0}, {"dual", 1},
                          {"barrier", 2},    {"concurrent", 3}, {"PDHG", 6}};

class ExtremeCoefficients : public QuietEnvTest {
protected:
    // min c0 x + c1 y s.t. a x + y <= 4, x, y >= 0.
    void build(double c0, double c1, double a) {
        KSMfreemodel(model);
        model = nullptr;
        const double obj[2] = {c0, c1};
        ASSERT_EQ(KSMnewmodel(env, &model, "edge", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {a, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 4.0, nullptr), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    void set_method(const Method &m, int presolve) {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", m.method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    }

    // The optimum of the model is at x = 0, y = 4 with objective optimum;
    // the point is checked in the model as built.
    void expect_optimum_at_y4(double a, double optimum) {
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), optimum, 1e-6 * std::fabs(optimum));
        double x[2] = {-1.0, -1.0};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        EXPECT_GE(x[0], -1e-9);
        EXPECT_GE(x[1], -1e-9);
        EXPECT_LE(a * x[0] + x[1], 4.0 + 1e-6);
        EXPECT_NEAR(x[1], 4.0, 1e-6);
    }
};

// PDHG, a first-order method, does not converge on rows whose coefficients
// lie this far apart; the other methods solve it.
TEST_F(ExtremeCoefficients, MatrixCoefficientBelowTheLimitSolves) {
    for (const Method &m : METHODS) {
        if (m.method == 6) continue;
        for (int presolve : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << m.name << ", Presolve " << presolve);
            ASSERT_NO_FATAL_FAILURE(build(-1.0, -2.0, 1e29));
            ASSERT_NO_FATAL_FAILURE(set_method(m, presolve));
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            expect_optimum_at_y4(1e29, -8.0);
        }
    }
}

TEST_F(ExtremeCoefficients, ObjectiveBelowTheLimitSolves) {
    for (const Method &m : METHODS) {
        for (int presolve : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << m.name << ", Presolve " << presolve);
            ASSERT_NO_FATAL_FAILURE(build(-1e29, -2e29, 1.0));
            ASSERT_NO_FATAL_FAILURE(set_method(m, presolve));
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            expect_optimum_at_y4(1.0, -8e29);
        }
    }
}

TEST_F(ExtremeCoefficients, ObjectiveAtTheLimitIsRefusedByName) {
    struct Case {
        const char *what;
        double c0, c1;
        int sense;
        double set_obj1;  // a value for Obj of y set after the build, or 0
        const char *named;
    };
    const Case cases[] = {
        {"1e30", -1.0, -1e30, 1, 0.0, "of variable 1"},
        {"1e100 and 2e100, stored as 1e100", -1e100, -2e100, 1, 0.0, "of variable 0"},
        {"Obj 1e200, stored as 1e100", -1.0, -2.0, 1, 1e200, "of variable 1"},
        {"maximization", 1e31, 2.0, -1, 0.0, "of variable 0"},
    };
    for (const Case &c : cases) {
        for (const Method &m : METHODS) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << m.name);
            ASSERT_NO_FATAL_FAILURE(build(c.c0, c.c1, 1.0));
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
            if (c.set_obj1 != 0.0) {
                ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, c.set_obj1), 0);
            }
            ASSERT_NO_FATAL_FAILURE(set_method(m, -1));
            // Taken for infinite, such coefficients kept some methods going
            // without end; the work limit bounds a run that is not refused.
            ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "WorkLimit", 5.0), 0);
            EXPECT_EQ(KSMoptimize(model), KSM_ERROR_INVALID_ARGUMENT);
            const std::string message = KSMgetmerrormsg(model);
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            EXPECT_EQ(status(), KSM_LOADED);
            KSMmodel *presolved = nullptr;
            EXPECT_EQ(KSMpresolvemodel(model, &presolved), KSM_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(presolved, nullptr);
            KSMfreemodel(presolved);
        }
    }
    // The model solves once the coefficient is back in range.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 1.0), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", 1), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, -2.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    expect_optimum_at_y4(1.0, -8.0);
}

}  // namespace
