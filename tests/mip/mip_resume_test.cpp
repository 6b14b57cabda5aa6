// A MIP optimization stopped by a limit and optimized again resumes the
// search it left; the improvement phase reports its settings and leaves
// the parameters as the user set them; the node-LP residual statistics
// are printed when sampled.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrum_c.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

class MipResume : public QuietEnvTest {
  protected:
    void build(const TestMip &m) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
    }
    KSMenv *model_env() { return KSMgetenv(model); }
    std::string log;
};

// The knapsack with twenty items as a minimization: more than a handful
// of nodes.
TestMip knapsack_min() {
    TestMip m = mip_f9();
    m.sense = 1;
    for (double &c : m.obj) c = -c;
    m.expected = -m.expected;
    return m;
}

TEST_F(MipResume, NodeLimitThenContinueToTheSameOptimum) {
    const TestMip m = knapsack_min();
    ASSERT_NO_FATAL_FAILURE(build(m));
    // Without cuts and heuristics the tree is larger than the node limit,
    // also after the restart that the root's reductions ask for, whose
    // presolve leaves a tree of a few nodes only (the shift repair finds
    // the optimum at the root, which then settles the model).
    ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
    ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 2), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(status(), KSM_NODE_LIMIT);
    EXPECT_EQ(log.find("Continuing optimization..."), std::string::npos);

    ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 1e100), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("\nContinuing optimization...\n"), std::string::npos);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), m.expected, 1e-6 * std::fabs(m.expected));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
}

TEST_F(MipResume, ImprovementPhaseReportsItsSettingsAndLeavesTheParameters) {
    const TestMip m = knapsack_min();
    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_EQ(KSMsetdblparam(model_env(), "ImproveStartNodes", 0), 0);
    // No heuristic and no cut at the root, which could settle the model
    // before the tree search and its improvement phase begin (with cuts,
    // the root's heuristics reach its optimum and the cuts prove it); the
    // phase's own level (0.5) must not reach the parameter either.
    ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
    ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
    ASSERT_EQ(KSMsetintparam(model_env(), "MIPFocus", 1), 0);
    ASSERT_EQ(KSMsetintparam(model_env(), "RINS", 7), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Resetting heuristic parameters to focus on improving solution\n"),
              std::string::npos);
    EXPECT_NE(log.find("(using Heuristics=0.5, RINS=10 and disabling cuts)...\n"),
              std::string::npos);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), m.expected, 1e-6 * std::fabs(m.expected));
    double d = 0;
    int i = 0;
    ASSERT_EQ(KSMgetdblparam(model_env(), "ImproveStartNodes", &d), 0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(KSMgetdblparam(model_env(), "Heuristics", &d), 0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(KSMgetintparam(model_env(), "MIPFocus", &i), 0);
    EXPECT_EQ(i, 1);
    ASSERT_EQ(KSMgetintparam(model_env(), "RINS", &i), 0);
    EXPECT_EQ(i, 7);
    ASSERT_EQ(KSMgetdblparam(model_env(), "ImproveStartGap", &d), 0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(KSMgetdblparam(model_env(), "ImproveStartTime", &d), 0);
    EXPECT_EQ(d, 1e100);
}

TEST_F(MipResume, ResidualStatisticsWhenSampled) {
    ASSERT_NO_FATAL_FAILURE(build(knapsack_min()));
    ASSERT_EQ(KSMsetdblparam(model_env(), "KEST_PAR_TREERESIDUALS", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    const size_t at = log.find("\nNodeLP residual statistics based on ");
    ASSERT_NE(at, std::string::npos);
    const char *lines[] = {
        "  Average primal residual: ",          "  Maximum primal residual: ",
        "  Number of good  primal residuals: ", "  Number of OK    primal residuals: ",
        "  Number of bad   primal residuals: ", "  Number of other primal residuals: ",
        "  Average dual residual: ",            "  Maximum dual residual: ",
        "  Number of good  dual residuals: ",   "  Number of OK    dual residuals: ",
        "  Number of bad   dual residuals: ",   "  Number of other dual residuals: ",
    };
    size_t from = at;
    for (const char *line : lines) {
        const size_t p = log.find(line, from);
        EXPECT_NE(p, std::string::npos) << line;
        if (p != std::string::npos) from = p;
    }
}

}  // namespace
