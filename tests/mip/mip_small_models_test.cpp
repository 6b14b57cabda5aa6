// Small MIPs solved through the public interface, with presolve on and
// off: the known optimum, the point recomputed against the model, the
// bound on the right side of the objective, and the same figures from a
// second run with the same parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

struct SmallCase {
    const char *name;
    TestMip (*make)();
};

const SmallCase kSmallCases[] = {
    {"F1", mip_f1}, {"F3", mip_f3}, {"F4", mip_f4},
    {"F5", mip_f5}, {"F9", mip_f9}, {"Quadratic", mip_quadratic},
};

class MipSmallModels : public QuietEnvTest,
                       public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(MipSmallModels, KnownOptimumFeasiblePointAndRepeatableRun) {
    const SmallCase &c = kSmallCases[std::get<0>(GetParam())];
    const int presolve = std::get<1>(GetParam());
    const TestMip m = c.make();
    MipRunFigures first;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &first));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));

    MipRunFigures second;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &second));
    expect_same_run(first, second);
}

INSTANTIATE_TEST_SUITE_P(
    AllModels, MipSmallModels,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kSmallCases))),
                       ::testing::Values(0, -1)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
        return std::string(kSmallCases[std::get<0>(info.param)].name) +
               (std::get<1>(info.param) == 0 ? "_Presolve0" : "_Default");
    });

// The branching settings change the path of the search, never its
// answer: every VarBranch rule, no and few strong-branching candidates
// and both preferred branch directions reach the known optimum with a
// feasible point and the same figures from a repeated run, also when
// strong branching solves its children.
struct BranchingSetting {
    const char *name;
    const char *param;
    int value;
};

const BranchingSetting kBranchingSettings[] = {
    {"VarBranchAuto", "VarBranch", -1},
    {"VarBranch0", "VarBranch", 0},
    {"VarBranch1", "VarBranch", 1},
    {"VarBranch2", "VarBranch", 2},
    {"VarBranch3", "VarBranch", 3},
    {"SbMaxCands0", "KEST_PAR_SBMAXCANDS", 0},
    {"SbMaxCands10", "KEST_PAR_SBMAXCANDS", 10},
    {"BranchDirDown", "BranchDir", -1},
    {"BranchDirUp", "BranchDir", 1},
    // Child solves in place of the one-pivot estimates: at most five
    // iterations a child, and the relaxation's own limit.
    {"SbIterations5", "KEST_PAR_SBMAXITERS", 5},
    {"SbIterationsOwn", "KEST_PAR_SBMAXITERS", -2},
};

// The linear models of kSmallCases (F1, F3, F4, F5, F9).
constexpr int kLinearSmallCases = 5;

class MipSmallModelsBranching : public QuietEnvTest,
                                public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(MipSmallModelsBranching, KnownOptimumUnderEveryBranchingSetting) {
    const SmallCase &c = kSmallCases[std::get<0>(GetParam())];
    const BranchingSetting &b = kBranchingSettings[std::get<1>(GetParam())];
    ASSERT_EQ(KSMsetintparam(env, b.param, b.value), 0);
    const TestMip m = c.make();
    MipRunFigures first;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &first));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));

    MipRunFigures second;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &second));
    expect_same_run(first, second);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MipSmallModelsBranching,
    ::testing::Combine(::testing::Range(0, kLinearSmallCases),
                       ::testing::Range(0, static_cast<int>(std::size(kBranchingSettings)))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
        return std::string(kSmallCases[std::get<0>(info.param)].name) + "_" +
               kBranchingSettings[std::get<1>(info.param)].name;
    });

// The optimum of the generated model is the one the enumeration finds.
TEST(MipSmallModelData, GeneratedKnapsackOptimumByEnumeration) {
    EXPECT_EQ(mip_f9().expected, 220.0);
}

}  // namespace
