// Every Netlib model of the shared data solved by PDHG (Method 6) through
// the C API: with crossover, to its known optimum with a basis; without
// crossover, to the PDHG tolerances, measured here from the solution that
// the attributes return (objective against the known optimum, bound and
// row violations of X).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "test_env.h"

namespace {

// Models small enough for the sanitizer builds.
bool small_model(const std::string &name) {
    static const char *const small[] = {"afiro", "adlittle", "blend", "sc50a", "sc50b",
                                        "kb2",   "sc105",    "share2b"};
    for (const char *s : small)
        if (name == s) return true;
    return false;
}

// The objective and the primal rows and bounds of a run without crossover,
// relative as the default PDHG tolerances (1e-6) measure them; the test
// measures in the user's units, which allows a factor ten.
constexpr double GAP_TOLERANCE = 1e-5;
constexpr double PRIMAL_TOLERANCE = 1e-5;

class PdhgNetlibTest : public ::testing::TestWithParam<NetlibCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        if (std::getenv("KSM_TEST_VERBOSE") != nullptr) KSMsetintparam(env, "OutputFlag", 1);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    void solve(int crossover) {
        const NetlibCase &c = GetParam();
        const std::string missing = netlib_missing(c.name);
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (SANITIZER_BUILD && !small_model(c.name))
            GTEST_SKIP() << c.name << " runs in the optimised build only";
        ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0)
            << KSMgeterrormsg(env);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 6), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Crossover", crossover), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_P(PdhgNetlibTest, WithCrossoverReachesTheBasicOptimum) {
    ASSERT_NO_FATAL_FAILURE(solve(-1));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    expect_lp_basic_optimum(model, c.optimum, c.name);
}

TEST_P(PdhgNetlibTest, WithoutCrossoverReachesTheTolerances) {
    ASSERT_NO_FATAL_FAILURE(solve(0));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2) << c.name;
    if (status != 2) return;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - c.optimum), GAP_TOLERANCE * (1.0 + std::fabs(obj) + std::fabs(c.optimum)))
        << c.name << ": " << obj << " vs " << c.optimum;
    EXPECT_LE(relative_primal_violation(model), PRIMAL_TOLERANCE) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Models, PdhgNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         [](const ::testing::TestParamInfo<NetlibCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
