// Whole searches under the switches of the cut side: lifting, sparsification
// and row-pair aggregation on and off keep every small model's optimum
// and repeat their runs; a pair of rows whose combination fixes a binary
// leaves the optimum where it is under every aggregation setting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "small_model_settings.h"
#include "test_env.h"

namespace {

const IntSetting kCutSettings[] = {
    {"CutLift0", "KEST_PAR_CUTLIFT", 0},         {"CutLift2", "KEST_PAR_CUTLIFT", 2},
    {"CutSparsify0", "KEST_PAR_CUTSPARSIFY", 0}, {"Cancel0", "KEST_PAR_CANCEL", 0},
    {"Cancel1", "KEST_PAR_CANCEL", 1},           {"Cancel2", "KEST_PAR_CANCEL", 2},
    {"Cuts0", "Cuts", 0},
};

class CutSettingsSearch : public QuietEnvTest,
                          public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

TEST_P(CutSettingsSearch, KnownOptimumAndRepeatableRun) {
    expect_optimum_under_setting(env, &model, kSmallModels[std::get<0>(GetParam())],
                                 kCutSettings[std::get<1>(GetParam())], std::get<2>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CutSettingsSearch,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kSmallModels))),
                       ::testing::Range(0, static_cast<int>(std::size(kCutSettings))),
                       ::testing::Values(-1, 0)),
    [](const ::testing::TestParamInfo<std::tuple<int, int, int>> &info) {
        return std::string(kSmallModels[std::get<0>(info.param)].name) + "_" +
               kCutSettings[std::get<1>(info.param)].name +
               (std::get<2>(info.param) == 0 ? "_Presolve0" : "_Default");
    });

// Max 3 b1 + b2 s.t. x + y + 2 b1 <= 3, -x - y + b2 <= -2, x, y in
// [0, 10], b binary.  The sum of the rows gives 2 b1 + b2 <= 1, so b1 = 1
// forces b2 = 0 and x + y <= 1 against x + y >= 2: b1 is 0 and the
// optimum is 1 with b2 = 1.
TestMip cancelling_pair() {
    TestMip m;
    m.sense = -1;
    m.obj = {0, 0, 3, 1};
    m.lb = {0, 0, 0, 0};
    m.ub = {10, 10, 1, 1};
    m.types = {'C', 'C', 'B', 'B'};
    m.rows = {{{0, 1, 2}, {1, 1, 2}, '<', 3}, {{0, 1, 3}, {-1, -1, 1}, '<', -2}};
    m.expected = 1.0;
    return m;
}

const IntSetting kPairSettings[] = {
    {"Default", nullptr, 0},          {"Cancel0", "KEST_PAR_CANCEL", 0},
    {"Cancel1", "KEST_PAR_CANCEL", 1}, {"Cancel2", "KEST_PAR_CANCEL", 2},
    {"NumericFocus3", "NumericFocus", 3},
};

class CancellingPairSearch : public QuietEnvTest,
                             public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(CancellingPairSearch, OptimumOneWithB1AtZero) {
    const IntSetting &s = kPairSettings[std::get<0>(GetParam())];
    if (s.param != nullptr) {
        ASSERT_EQ(KSMsetintparam(env, s.param, s.value), 0);
    }
    const TestMip m = cancelling_pair();
    MipRunFigures first, second;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, std::get<1>(GetParam()), &first));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
    double b1 = -1.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "X", 2, &b1), 0);
    EXPECT_NEAR(b1, 0.0, 1e-6);
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, std::get<1>(GetParam()), &second));
    expect_same_run(first, second);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CancellingPairSearch,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kPairSettings))),
                       ::testing::Values(-1, 0)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
        return std::string(kPairSettings[std::get<0>(info.param)].name) +
               (std::get<1>(info.param) == 0 ? "_Presolve0" : "_Default");
    });

}  // namespace
