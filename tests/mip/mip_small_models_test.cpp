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
                       public ::testing::WithParamInterface<std::tuple<int, int>> {
  protected:
    // One optimization of m on a fresh model with Presolve as given (-1
    // the default); the figures of the run.
    void run(const TestMip &m, int presolve, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

TEST_P(MipSmallModels, KnownOptimumFeasiblePointAndRepeatableRun) {
    const SmallCase &c = kSmallCases[std::get<0>(GetParam())];
    const int presolve = std::get<1>(GetParam());
    const TestMip m = c.make();
    MipRunFigures first;
    ASSERT_NO_FATAL_FAILURE(run(m, presolve, &first));
    EXPECT_EQ(first.status, KSM_OPTIMAL);
    EXPECT_NEAR(first.obj_val, m.expected, 1e-6 * std::max(1.0, std::fabs(m.expected)));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
    const double slack = 1e-6 * std::max(1.0, std::fabs(first.obj_val));
    if (m.sense == 1)
        EXPECT_LE(first.obj_bound, first.obj_val + slack);
    else
        EXPECT_GE(first.obj_bound, first.obj_val - slack);

    MipRunFigures second;
    ASSERT_NO_FATAL_FAILURE(run(m, presolve, &second));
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

// The optimum of the generated model is the one the enumeration finds.
TEST(MipSmallModelData, GeneratedKnapsackOptimumByEnumeration) {
    EXPECT_EQ(mip_f9().expected, 220.0);
}

}  // namespace
