// KSMpresolvemodel on models that go through the MIP presolve: mixed
// integer models, mixed integer quadratic ones and continuous models
// presolved as a MIP; and what it answers when presolve alone decides the
// model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "test_env.h"

namespace {

class PresolvedMipModel : public QuietEnvTest {
protected:
    // min x0 + 2 x1 + x2, x0 + x1 >= 2, x1 - x2 <= 1, with the given types
    // and the bounds [lb0, ub0] of x0.
    void build(const char *vtype, double lb0, double ub0) {
        const double obj[3] = {1.0, 2.0, 1.0};
        const double lb[3] = {lb0, 0.0, 0.0};
        const double ub[3] = {ub0, 5.0, 5.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 3, obj, lb, ub, vtype, nullptr), 0);
        const int i0[2] = {0, 1}, i1[2] = {1, 2};
        const double v0[2] = {1.0, 1.0}, v1[2] = {1.0, -1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, i0, v0, '>', 2.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, i1, v1, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    KSMmodel *presolved = nullptr;
    void TearDown() override {
        KSMfreemodel(presolved);
        QuietEnvTest::TearDown();
    }
};

TEST_F(PresolvedMipModel, MipGivesANamedMipWithIntegralBounds) {
    ASSERT_NO_FATAL_FAILURE(build("ICI", 0.5, 3.7));
    // The bounds are only rounded: the objective would also bring x0's
    // upper bound down to 2 (the first row holds from x0 = 2 on).
    model->env->pv.DualReductions = 0;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(presolved, "ModelName", &name), 0);
    EXPECT_EQ(std::string(name), "m_pre");
    int ints = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumIntVars", &ints), 0);
    EXPECT_EQ(ints, 2);
    double lb = 0.0, ub = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(presolved, "LB", 0, &lb), 0);
    ASSERT_EQ(KSMgetdblattrelement(presolved, "UB", 0, &ub), 0);
    EXPECT_EQ(lb, 1.0);
    EXPECT_EQ(ub, 3.0);
}

TEST_F(PresolvedMipModel, IntegerFixedAtAFractionIsInfeasibleAndGivesNoModel) {
    ASSERT_NO_FATAL_FAILURE(build("ICI", 2.5, 2.5));
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(presolved, nullptr);
    EXPECT_NE(log.find("Model is infeasible\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Presolve time: "), std::string::npos) << log;
}

TEST_F(PresolvedMipModel, MixedIntegerQuadraticKeepsItsQuadraticObjective) {
    ASSERT_NO_FATAL_FAILURE(build("ICI", 0.0, 4.0));
    const int qrow[2] = {0, 1}, qcol[2] = {0, 1};
    const double qval[2] = {1.0, 0.5};
    ASSERT_EQ(KSMaddqpterms(model, 2, qrow, qcol, qval), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int qnz = 0, ints = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumQNZs", &qnz), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumIntVars", &ints), 0);
    EXPECT_EQ(qnz, 2);
    EXPECT_EQ(ints, 2);
}

// y = exp(x) stays nonlinear under the default FuncNonlinear: the presolved
// model carries it as a function constraint, not as a general constraint.
TEST_F(PresolvedMipModel, GeneralConstraintsKeptNonlinearAreCarriedAsFunctions) {
    ASSERT_NO_FATAL_FAILURE(build("ICI", 0.0, 4.0));
    ASSERT_EQ(KSMaddgenconstrExp(model, nullptr, 1, 2, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int count = -1;
    ASSERT_EQ(KSMgetintattr(presolved, "NumGenConstrs", &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(presolved->data->num_nlfunc, 1);
}

// A MAX is translated: the presolved model holds what it became, no
// general constraint.
TEST_F(PresolvedMipModel, TranslatedGeneralConstraintsAreCarried) {
    ASSERT_NO_FATAL_FAILURE(build("ICI", 0.0, 4.0));
    const int operands[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 0, 2, operands, 0.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int count = -1;
    ASSERT_EQ(KSMgetintattr(presolved, "NumGenConstrs", &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(PresolvedMipModel, SeveralObjectivesThatCannotBeCarriedGiveNoModel) {
    ASSERT_NO_FATAL_FAILURE(build("ICI", 0.0, 4.0));
    const int ind[2] = {0, 1};
    const double val[2] = {1.0, 2.0};
    ASSERT_EQ(KSMsetobjectiven(model, 1, 0, 1.0, 0.0, 0.0, "second", 0.0, 2, ind, val), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(KSMpresolvemodel(model, &presolved), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(presolved, nullptr);
}

TEST_F(PresolvedMipModel, ContinuousModelForcedToTheMipPresolve) {
    ASSERT_NO_FATAL_FAILURE(build("CCC", 0.0, 4.0));
    std::string log;
    capture_model_log(model, &log);
    model->env->pv.KEST_PAR_FORCEMIP = 1;
    // Without the dual arguments (x0 dominates x1, x2 sits at its bound by
    // its cost, ...) nothing reduces the model: the presolved model shows
    // what the MIP presolve keeps of a continuous model.
    model->env->pv.DualReductions = 0;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    EXPECT_NE(log.find("Presolving continuous model as a MIP\n"), std::string::npos) << log;
    ASSERT_NE(presolved, nullptr);
    int ints = 0, vars = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumIntVars", &ints), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &vars), 0);
    EXPECT_EQ(ints, 0);
    EXPECT_EQ(vars, 3);
    // The parameter and the source's class are as they were.
    EXPECT_EQ(model->env->pv.KEST_PAR_FORCEMIP, 1);
    EXPECT_EQ(model->data->as_mip, 0);
}

}  // namespace
