// Multi-scenario optimization: the combined model with one selector per
// scenario, its optimization as one MIP, and the per-scenario results
// ScenNX, ScenNObjVal and ScenNObjBound, checked against each scenario
// solved alone and against the scenario's own model.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/model.h"
#include "optimize/scenario_combined.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

class MultiScenarioTest : public QuietEnvTest {
protected:
    // x, y integer in [0, 10], x + y <= 10, min -x - y; two scenarios,
    // scenario 1 with the right-hand side 6.
    void build_small() {
        const double obj[2] = {-1.0, -1.0}, lb[2] = {0, 0}, ub[2] = {10, 10};
        const char vtype[2] = {'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "small", 2, obj, lb, ub, vtype, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 10.0, "c0"), 0);
        ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        select(1);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 0, 6.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    void select(int s) { ASSERT_EQ(KSMsetintparam(env_of(model), "ScenarioNumber", s), 0); }
    static KSMenv *env_of(KSMmodel *m) { return KSMgetenv(m); }

    double scen_dbl(const char *attr, int s) {
        select(s);
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, attr, &v), 0) << attr << " " << s << ": "
                                                     << KSMgeterrormsg(env_of(model));
        return v;
    }

    std::string message() { return KSMgeterrormsg(env_of(model)); }

    // The point ScenNX of scenario s is feasible in the scenario's own model
    // and its objective there is ScenNObjVal.
    void expect_scenario_point(int s) {
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        select(s);
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "ScenNX", 0, n, x.data()), 0) << message();
        KSMmodel *single = nullptr;
        ASSERT_EQ(KSMsinglescenariomodel(model, &single), 0) << message();
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(single, x, &v), 0);
        EXPECT_LE(v.bound, 1e-6) << "scenario " << s;
        EXPECT_LE(v.row, 1e-6) << "scenario " << s;
        EXPECT_LE(v.integrality, 1e-5) << "scenario " << s;
        double obj = 0.0;
        ASSERT_EQ(mip_point_objective(single, x, &obj), 0);
        EXPECT_NEAR(obj, scen_dbl("ScenNObjVal", s), 1e-6 * (1.0 + std::fabs(obj)));
        KSMfreemodel(single);
    }
};

TEST_F(MultiScenarioTest, SmallModelGivesEachScenarioItsOptimum) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    EXPECT_NE(log.find("\nSolving a multi-scenario model with 2 scenarios...\n\n"), std::string::npos)
        << log;
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 0), -10.0);
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 1), -6.0);
    for (int s = 0; s < 2; s++) {
        EXPECT_LE(scen_dbl("ScenNObjBound", s), scen_dbl("ScenNObjVal", s));
        ASSERT_NO_FATAL_FAILURE(expect_scenario_point(s));
    }
}

}  // namespace
