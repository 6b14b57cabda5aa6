// An optimum within OptimalityTol may keep reduced costs of the wrong sign
// on columns that can move far; on the unscaled pilot87 they are worth a
// few parts in a million of the objective.  The solve polishes such an
// optimum, so the primal simplex (the dual's case is in lp_scaling_test)
// reports the known optimum with a feasible point.  A polish whose primal
// run ends on shifted bounds is finished by the dual.  A polish cut short
// gives back the optimum it started from; a callback that stops it stops the
// solve.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// Reads a model to be solved unscaled by the given Method.
void read_unscaled(KSMenv *env, const fs::path &file, int method, KSMmodel **model) {
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(*model), "Method", method), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(*model), "ScaleFlag", 0), 0);
}

TEST(LpOptimumPolishTest, PrimalOnUnscaledPilot87ReachesTheKnownOptimum) {
    if (SANITIZER_BUILD) GTEST_SKIP() << "pilot87 runs in the optimised build only";
    const fs::path file = netlib_file("pilot87");
    if (const std::string missing = netlib_missing("pilot87"); !missing.empty())
        GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(read_unscaled(env, file, 0, &model));
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    expect_lp_basic_optimum(model, netlib_optimum("pilot87"), "pilot87 primal ScaleFlag 0");
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The unscaled etamacro ends with wrong-sign reduced costs that the polish
// takes a few iterations to remove.  With the IterationLimit one below the
// count of the whole solve, the limit stops the polish, not the solve: the
// optimum found before it is reported, with status 2.
class LpPolishCutShortTest : public ::testing::TestWithParam<int> {};

TEST_P(LpPolishCutShortTest, GivesBackTheOptimumItStartedFrom) {
    const int method = GetParam();
    const std::string what = "etamacro Method " + std::to_string(method);
    const fs::path file = netlib_file("etamacro");
    if (const std::string missing = netlib_missing("etamacro"); !missing.empty())
        GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    double whole = 0.0;
    for (int pass = 0; pass < 2; pass++) {
        KSMmodel *model = nullptr;
        ASSERT_NO_FATAL_FAILURE(read_unscaled(env, file, method, &model));
        if (pass == 1) {
            ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "IterationLimit", whole - 1.0), 0);
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        expect_lp_basic_optimum(model, netlib_optimum("etamacro"),
                                what + (pass == 1 ? " polish cut short" : ""));
        if (pass == 0) {
            ASSERT_EQ(KSMgetdblattr(model, "IterCount", &whole), 0);
        }
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

// A user callback asks to stop at the given simplex iteration count.
int stop_from_iteration(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_SIMPLEX) return 0;
    double iterations = 0.0;
    if (KSMcbget(cbdata, where, CB_SIMPLEX_ITERATIONS, &iterations) != 0) return 0;
    return iterations >= *static_cast<const double *>(usrdata) ? 12345 : 0;
}

// A callback result in the last iteration, inside the polish, is not a
// limit: the solve stops with it as the optimize result, and the model
// reads as loaded.
TEST_P(LpPolishCutShortTest, CallbackResultInThePolishIsTheResult) {
    const int method = GetParam();
    const fs::path file = netlib_file("etamacro");
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(read_unscaled(env, file, method, &model));
    // The last iteration is the polish's only when one simplex runs.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    double whole = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &whole), 0);

    double last = whole - 1.0;
    ASSERT_EQ(KSMreset(model, 0), 0);
    ASSERT_EQ(KSMsetcallbackfunc(model, stop_from_iteration, &last), 0);
    EXPECT_EQ(KSMoptimize(model), 12345);
    EXPECT_STRNE(KSMgeterrormsg(env), "");
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_LOADED);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The unscaled scsd1 reaches its first optimum with reduced costs of the
// wrong sign near 2e-8.  The polish's primal run ends on shifted bounds and
// hands its basis to the dual simplex, which removes the shifts; the polish
// goes on through that hand-over instead of giving back the optimum it
// started from, so no wrong-sign reduced cost above the polish's tolerance
// (a thousandth of OptimalityTol) is left.
class LpPolishHandOverTest : public ::testing::TestWithParam<int> {};

TEST_P(LpPolishHandOverTest, TheOtherMethodFinishesThePolish) {
    const int method = GetParam();
    const std::string what = "scsd1 Method " + std::to_string(method);
    const fs::path file = netlib_file("scsd1");
    if (const std::string missing = netlib_missing("scsd1"); !missing.empty())
        GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(read_unscaled(env, file, method, &model));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    expect_lp_basic_optimum(model, netlib_optimum("scsd1"), what);
    double opt_tol = 0.0;
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(model), "OptimalityTol", &opt_tol), 0);
    EXPECT_LE(lp_check_solution(model).dual, 1e-3 * opt_tol) << what;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Methods, LpPolishHandOverTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? std::string("primal")
                                                    : std::string("dual");
                         });

INSTANTIATE_TEST_SUITE_P(Methods, LpPolishCutShortTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? std::string("primal")
                                                    : std::string("dual");
                         });

}  // namespace
