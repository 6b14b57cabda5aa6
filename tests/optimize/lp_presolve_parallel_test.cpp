// The parallel presolve of both forms (PreDual 2 with two threads): the
// dual form is built and presolved on a pooled thread with its own
// environment copy while the calling thread presolves the model; the
// model reaches its known optimum and the environment of the model keeps
// its parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_presolve_step.h"
#include "optimize/lp_solution_checker.h"
#include "param_names.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

class LpPresolveParallelTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 2)); }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

TEST_P(LpPresolveParallelTest, BothFormsPresolvedAndTheOptimumReached) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const double optimum = netlib_optimum(name);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "PreDual", 2), 0);
    for (int presolve : {-1, 2}) {
        ASSERT_EQ(KSMreset(model, 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        const int output = menv->pv.OutputFlag;
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, 2) << name;
        double objective = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
        EXPECT_LE(std::fabs(objective - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
            << name << ": " << objective << " vs " << optimum;
        expect_lp_solution_valid(model, 1e-6, name);
        EXPECT_EQ(menv->pv.OutputFlag, output);
        EXPECT_EQ(menv->pv.PreDual, 2);
        EXPECT_EQ(model->dual_data, nullptr);
    }
    KSMfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Netlib, LpPresolveParallelTest,
                         ::testing::Values("afiro", "sc50a", "adlittle", "blend", "share2b"),
                         CaseName());

// The task runs on a shallow copy of the model: a direct call leaves the
// model's own records as they were and no dual form behind when the
// primal form is kept.
TEST(LpPresolveParallelDirectTest, LeavesTheModelConsistent) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 2));
    const std::string missing = netlib_missing("afiro");
    if (!missing.empty()) {
        KSMfreeenv(env);
        GTEST_SKIP() << missing;
    }
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file("afiro").c_str(), &model), 0);
    Env *menv = model->env;
    const double pre_inf = menv->pv.KEST_PAR_PREINFBND;
    int verdict = -1;
    ASSERT_EQ(lp_presolve_parallel(model, &verdict, nullptr), 0);
    EXPECT_TRUE(verdict == 0 || verdict == LP_PRESOLVE_NOT_RUN) << verdict;
    if (verdict == LP_PRESOLVE_NOT_RUN) {
        EXPECT_EQ(model->presolve_link.presolved, nullptr);
        EXPECT_EQ(model->dual_data, nullptr);
    }
    if (model->presolve_link.presolved != nullptr) {
        EXPECT_EQ(model->presolve_link.presolved->env, model->env);
    }
    menv->pv.KEST_PAR_PREINFBND = pre_inf;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
