// KSMpresolvemodel on models with more than linear rows, through the LP
// presolve (continuous models) and the MIP presolve (the same models with
// one integer variable fixed by its bounds, which presolve removes, so
// that the presolved model is continuous again and solves in this build):
// every kind of constraint or objective is either carried into the
// presolved model, whose optimum is then the original's, or refused with
// 10024 and a message naming it, never dropped.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "kestrum_c.h"
#include "model/model.h"
#include "test_env.h"

namespace {

using AddKind = std::function<void(KSMmodel *)>;

class PresolvedModelKinds : public QuietEnvTest {
protected:
    // min -x0 - x1 s.t. x0 + 2 x1 <= 8, 0 <= x0, x1 <= 10; with mip, a
    // further integer variable fixed at 0 sends the model to the MIP
    // presolve.  Then add puts in the kind under test.
    void build(bool mip, const AddKind &add) {
        const double obj[2] = {-1.0, -1.0};
        const double lb[2] = {0.0, 0.0};
        const double ub[2] = {10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "kinds", 2, obj, lb, ub, nullptr, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1.0, 2.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 8.0, nullptr), 0);
        if (mip) {
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 0.0, 'I', "fixed"), 0);
        }
        ASSERT_NO_FATAL_FAILURE(add(model));
        ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgeterrormsg(env);
    }

    void free_models() {
        KSMfreemodel(presolved);
        presolved = nullptr;
        KSMfreemodel(model);
        model = nullptr;
    }

    void TearDown() override {
        KSMfreemodel(presolved);
        QuietEnvTest::TearDown();
    }

    KSMmodel *presolved = nullptr;
};

// The status and objective of an optimize of m.
void solve(KSMmodel *m, int *status, double *objective) {
    ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(KSMgetenv(m));
    ASSERT_EQ(KSMgetintattr(m, "Status", status), 0);
    ASSERT_EQ(KSMgetdblattr(m, "ObjVal", objective), 0);
}

struct CarriedCase {
    const char *what;
    AddKind add;
    double optimum;
};

TEST_F(PresolvedModelKinds, CarriedKindsKeepTheOptimum) {
    const CarriedCase cases[] = {
        {"linear rows only", [](KSMmodel *) {}, -8.0},
        // x0^2 + x1^2 <= 4 binds: x0 = x1 = sqrt(2).  The LP presolve
        // turns it into a cone, which the presolved model holds as a
        // quadratic constraint again.
        {"quadratic constraint",
         [](KSMmodel *m) {
             const int q[2] = {0, 1};
             const double v[2] = {1.0, 1.0};
             ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 2, q, q, v, '<', 4.0, "disc"), 0);
         },
         -2.0 * std::sqrt(2.0)},
        // + x0^2: x0 = 1/4, x1 = 31/8.
        {"quadratic objective",
         [](KSMmodel *m) {
             const int q[1] = {0};
             const double v[1] = {1.0};
             ASSERT_EQ(KSMaddqpterms(m, 1, q, q, v), 0);
         },
         -4.0625},
        // The same term as a nonlinear objective.
        {"nonlinear objective",
         [](KSMmodel *m) {
             const int opcode[2] = {7, 1};  // + x0^2
             const double data[2] = {0.0, 0.0};
             const int parent[2] = {-1, 0};
             ASSERT_EQ(KSMsetnlobj(m, 2, opcode, data, parent), 0);
         },
         -4.0625},
        // x0's cost through (0, 0), (5, -5), (10, -4): x0 = 5, x1 = 3/2.
        {"convex piecewise-linear objective",
         [](KSMmodel *m) {
             const double x[3] = {0.0, 5.0, 10.0}, y[3] = {0.0, -5.0, -4.0};
             ASSERT_EQ(KSMsetpwlobj(m, 0, 3, x, y), 0);
         },
         -6.5},
    };
    for (bool mip : {false, true}) {
        for (const CarriedCase &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (mip ? ", MIP presolve" : ""));
            ASSERT_NO_FATAL_FAILURE(build(mip, c.add));
            ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
            ASSERT_NE(presolved, nullptr);
            EXPECT_EQ(presolved->data->num_cones, 0);
            int status = 0;
            double objective = 0.0;
            ASSERT_NO_FATAL_FAILURE(solve(presolved, &status, &objective));
            EXPECT_EQ(status, KSM_OPTIMAL);
            EXPECT_NEAR(objective, c.optimum, 1e-6 * std::fabs(c.optimum));
            // The source, where this build has a solver for it, reaches the
            // same optimum.
            if (!mip) {
                ASSERT_NO_FATAL_FAILURE(solve(model, &status, &objective));
                EXPECT_EQ(status, KSM_OPTIMAL);
                EXPECT_NEAR(objective, c.optimum, 1e-6 * std::fabs(c.optimum));
            }
            free_models();
        }
    }
}

// The SOS of a MIP stay in its presolved model (which this build cannot
// solve) when presolve does not rewrite them as rows.
TEST_F(PresolvedModelKinds, SosConstraintsStayInThePresolvedModel) {
    ASSERT_NO_FATAL_FAILURE(build(true, [](KSMmodel *m) {
        const int types[1] = {1}, beg[1] = {0}, ind[2] = {0, 1};
        const double weight[2] = {1.0, 2.0};
        ASSERT_EQ(KSMaddsos(m, 1, 2, types, beg, ind, weight), 0);
    }));
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "PreSOS1BigM", 0.0), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "PreSOS2BigM", 0.0), 0);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int sos = 0, members = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumSOS", &sos), 0);
    EXPECT_EQ(sos, 1);
    int type = 0, beg = 0, ind[2] = {-1, -1};
    double weight[2] = {};
    ASSERT_EQ(KSMgetsos(presolved, &members, &type, &beg, ind, weight, 0, 1), 0);
    EXPECT_EQ(members, 2);
    EXPECT_EQ(type, 1);
    EXPECT_NE(ind[0], ind[1]);
    EXPECT_LT(weight[0], weight[1]);
}

struct RefusedCase {
    const char *what;
    AddKind add;
    const char *named;  // the kind as the message names it
};

TEST_F(PresolvedModelKinds, KindsPresolveCannotCarryAreRefusedByName) {
    const RefusedCase cases[] = {
        // t >= ||(x0, x1)|| with t <= 1 binds at the optimum, -sqrt(2).
        {"second-order cone",
         [](KSMmodel *m) {
             ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "t"), 0);
             ASSERT_EQ(KSMupdatemodel(m), 0);
             int t = 0;
             ASSERT_EQ(KSMgetintattr(m, "NumVars", &t), 0);
             const int members[3] = {t - 1, 0, 1};
             ASSERT_EQ(KSMaddcone(m, 3, members), 0);
         },
         "second-order cones"},
        {"second objective",
         [](KSMmodel *m) {
             const int ind[1] = {0};
             const double val[1] = {1.0};
             ASSERT_EQ(KSMsetobjectiven(m, 1, 0, 1.0, 0.0, 0.0, "second", 0.0, 1, ind, val), 0);
         },
         "multiple objectives"},
    };
    for (bool mip : {false, true}) {
        for (const RefusedCase &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (mip ? ", MIP presolve" : ""));
            ASSERT_NO_FATAL_FAILURE(build(mip, c.add));
            EXPECT_EQ(KSMpresolvemodel(model, &presolved), KSM_ERROR_NOT_SUPPORTED);
            EXPECT_EQ(presolved, nullptr);
            const std::string message = KSMgetmerrormsg(model);
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            free_models();
        }
    }
}

// The model with a cone that presolve would have dropped (its presolved
// model was empty, with optimum 0): min t s.t. t >= ||(x - 1, y - 2)||,
// x + y >= 6.  The optimizer solves it without presolve.
TEST_F(PresolvedModelKinds, ConeModelIsRefusedAndStillSolves) {
    // t, u = x - 1, v = y - 2, x, y.
    const double obj[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
    const double lb[5] = {0.0, -1e100, -1e100, -1e100, -1e100};
    ASSERT_EQ(KSMnewmodel(env, &model, "cone", 5, obj, lb, nullptr, nullptr, nullptr), 0);
    const int iu[2] = {1, 3}, iv[2] = {2, 4}, ixy[2] = {3, 4};
    const double shift[2] = {1.0, -1.0}, sum[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, iu, shift, '=', -1.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, iv, shift, '=', -2.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, ixy, sum, '>', 6.0, nullptr), 0);
    const int members[3] = {0, 1, 2};
    ASSERT_EQ(KSMaddcone(model, 3, members), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(KSMpresolvemodel(model, &presolved), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(presolved, nullptr);
    int status = 0;
    double objective = 0.0;
    ASSERT_NO_FATAL_FAILURE(solve(model, &status, &objective));
    EXPECT_EQ(status, KSM_OPTIMAL);
    const double optimum = 3.0 / std::sqrt(2.0);
    EXPECT_NEAR(objective, optimum, 1e-6 * optimum);
    double x[5] = {};
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 5, x), 0);
    EXPECT_GE(x[3] + x[4], 6.0 - 1e-6);
    EXPECT_GE(x[0] + 1e-6, std::hypot(x[3] - 1.0, x[4] - 2.0));
}

}  // namespace
