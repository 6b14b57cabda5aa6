// An optimum within OptimalityTol may keep reduced costs of the wrong sign
// on columns that can move far; on the unscaled pilot87 they are worth a
// few parts in a million of the objective.  The solve polishes such an
// optimum, so the primal simplex (the dual's case is in lp_scaling_test)
// reports the known optimum with a feasible point.  A polish whose primal
// run ends on shifted bounds is finished by the dual.  An optimum whose
// values pass their bounds within FeasibilityTol where the objective pays
// much for them is polished by the dual simplex.  A polish cut short gives
// back the optimum it started from; a callback that stops it stops the
// solve.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// A basis optimal within both tolerances that pays for its violations
// dearly: min 1e4 x_0 - 5e-7 z over ten pairs x_k + y_k >= r_k, y_k <= 1,
// and z in [0, 1] in no row, where r_0 = 1 + 9e-7 and the other r_k are 1.
// From the warm basis with every y_k basic and z at 0, y_0 = r_0 passes its
// bound by 9e-7 and z's reduced cost has the wrong sign by 5e-7, at
// objective 0, while the optimum puts x_0 = 9e-7 and z = 1 and costs
// 9e-3 - 5e-7.  The polish of the reduced costs is followed by that of
// the rows and bounds, and the optimum is reached.
class LpPolishValuesTest : public ::testing::TestWithParam<int> {};

TEST_P(LpPolishValuesTest, ViolationsWithinTheTolerancesArePolished) {
    const int method = GetParam();
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    constexpr int PAIRS = 10, N = 2 * PAIRS + 1, Z = 2 * PAIRS;
    std::vector<double> obj(N, 0.0), lb(N, 0.0), ub(N, 1e100);
    obj[0] = 1e4;
    obj[Z] = -5e-7;
    ub[Z] = 1.0;
    for (int k = 0; k < PAIRS; k++) ub[2 * k + 1] = 1.0;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "pairs", N, obj.data(), lb.data(), ub.data(), nullptr,
                          nullptr),
              0);
    for (int k = 0; k < PAIRS; k++) {
        int ind[2] = {2 * k, 2 * k + 1};
        double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', k == 0 ? 1.0 + 9e-7 : 1.0, nullptr), 0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    std::vector<int> vbasis(N, -1), cbasis(PAIRS, -1);
    for (int k = 0; k < PAIRS; k++) vbasis[2 * k + 1] = 0;
    ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, N, vbasis.data()), 0);
    ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, PAIRS, cbasis.data()), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    const std::string what = method == 0 ? "pairs, primal" : "pairs, dual";
    const double optimum = 9e-3 - 5e-7;
    expect_lp_basic_optimum(model, optimum, what);
    double objval = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
    EXPECT_NEAR(objval, optimum, 1e-12) << what;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Methods, LpPolishValuesTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? std::string("primal")
                                                    : std::string("dual");
                         });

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
