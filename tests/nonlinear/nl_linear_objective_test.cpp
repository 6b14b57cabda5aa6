// A model with nonlinear constraints and a linear objective has no
// nonlinear objective: the routines that refuse or skip a nonlinear
// objective leave it alone, while a model with a nonlinear objective term is
// still told apart.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model_class.h"
#include "model/nl_store.h"
#include "test_env.h"

namespace {

class NlLinearObjectiveTest : public QuietEnvTest {
protected:
    // x 0 in [1, 5], y 1 in [-100, 100], z 2 in [0, 10], with the
    // constraint 3 x + 2 - y = 0 written as a nonlinear one.
    void make() {
        const double obj[3] = {0.0, 0.0, 0.0}, lb[3] = {1.0, -100.0, 0.0},
                     ub[3] = {5.0, 100.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "nlc", 3, obj, lb, ub, nullptr, nullptr), 0);
        // MINUS(PLUS(MULTIPLY(3, x), 2), y)
        const int op[7] = {NL_OP_MINUS,    NL_OP_PLUS,     NL_OP_MULTIPLY, NL_OP_CONSTANT,
                           NL_OP_VARIABLE, NL_OP_CONSTANT, NL_OP_VARIABLE};
        const double data[7] = {-1, -1, -1, 3.0, 0.0, 2.0, 1.0};
        const int parent[7] = {-1, 0, 1, 2, 2, 1, 0};
        ASSERT_EQ(KSMaddnlconstr(model, 7, op, data, parent, '=', 0.0, "link"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_F(NlLinearObjectiveTest, ConstraintsAloneAreNoNonlinearObjective) {
    ASSERT_NO_FATAL_FAILURE(make());
    EXPECT_EQ(model_has_nl_constraints(model), 1);
    EXPECT_EQ(model_has_nl_objective(model), 0);
    // exp(x) as the objective term.
    const int op[2] = {NL_OP_EXP, NL_OP_VARIABLE};
    const double data[2] = {-1, 0.0};
    const int parent[2] = {-1, 0};
    ASSERT_EQ(KSMsetnlobj(model, 2, op, data, parent), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model_has_nl_objective(model), 1);
    ASSERT_EQ(KSMdelnlobj(model), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model_has_nl_objective(model), 0);
    EXPECT_EQ(model_has_nl_constraints(model), 1);
}

// Two linear objectives over a linear constraint written as a nonlinear
// one: the multi-objective passes take no nonlinear constraints yet, and
// the refusal names them, not nonlinear objective terms the model does not
// have; with a nonlinear objective term the refusal names that.
TEST_F(NlLinearObjectiveTest, MultipleObjectivesNameTheirNonlinearPart) {
    ASSERT_NO_FATAL_FAILURE(make());
    const int y = 1, z = 2;
    const double one = 1.0, minus_one = -1.0;
    ASSERT_EQ(KSMsetobjectiven(model, 0, 2, 1.0, 0.0, 0.0, "cost", 0.0, 1, &y, &one), 0);
    ASSERT_EQ(KSMsetobjectiven(model, 1, 1, 1.0, 0.0, 0.0, "reach", 0.0, 1, &z, &minus_one), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_SUPPORTED);
    const std::string constraints = KSMgetmerrormsg(model);
    EXPECT_NE(constraints.find("nonlinear constraints"), std::string::npos) << constraints;
    EXPECT_EQ(constraints.find("objective"), std::string::npos) << constraints;
    EXPECT_EQ(status(), KSM_LOADED);

    const int op[2] = {NL_OP_EXP, NL_OP_VARIABLE};
    const double data[2] = {-1, 0.0};
    const int parent[2] = {-1, 0};
    ASSERT_EQ(KSMsetnlobj(model, 2, op, data, parent), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_SUPPORTED);
    const std::string objective = KSMgetmerrormsg(model);
    EXPECT_NE(objective.find("nonlinear objective"), std::string::npos) << objective;
}

}  // namespace
