// Small random MIPs over general integer columns solved through the public
// interface, where each new incumbent's cutoff tightens the search domain
// over the objective: the status and the optimum against complete
// enumeration, the returned point recomputed against the model, the bound
// on the right side of the objective, and the same figures from a second
// run.  The objectives are scaled so that the cutoff rounds to steps of 1,
// 3 and 0.7, and left without a common step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

// n columns in [0, 4] (some binary), objective coefficients of one scale
// (1, 3, 0.7, or integers plus an irrational part, which leaves no step),
// and a few rows that a random point satisfies.
TestMip random_integer_mip(uint64_t seed, int sense) {
    Lcg g{seed};
    TestMip m;
    m.sense = sense;
    const int n = g.range(3, 6);
    const int scale_kind = g.range(0, 3);
    const double scale = scale_kind == 0 ? 1.0 : scale_kind == 1 ? 3.0 : 0.7;
    const double extra = scale_kind == 3 ? std::sqrt(2.0) : 0.0;
    const RandomColumnShape columns{
        .obj_lo = -7, .obj_hi = 7, .obj_scale = scale, .obj_extra = extra, .other_draw_hi = 3,
        .ub = 4.0, .type = 'I', .other_ub = 1.0, .other_type = 'B'};
    const RandomRowShape rows{
        .min_count = 1, .max_count = 4, .coef_lo = -5, .coef_hi = 6, .min_len = 1, .less = 3,
        .greater = 3, .equal = 1, .slack_hi = 3};
    add_random_columns(&m, &g, columns, n);
    add_random_rows(&m, &g, rows);
    return m;
}

class MipCutoffEnumeration : public QuietEnvTest, public ::testing::WithParamInterface<int> {};

TEST_P(MipCutoffEnumeration, RandomModelsMatchEnumerationAndRepeat) {
    const int presolve = GetParam();
    for (uint64_t seed = 1; seed <= 250; seed++) {
        for (int sense : {1, -1}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " sense " + std::to_string(sense));
            const TestMip m = random_integer_mip(seed, sense);
            const double best = test_mip_enumerated_optimum(m);
            MipRunFigures first;
            ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &first));
            if (std::isnan(best)) {
                EXPECT_TRUE(first.status == KSM_INFEASIBLE || first.status == KSM_INF_OR_UNBD)
                    << "status " << first.status;
            } else {
                ASSERT_EQ(first.status, KSM_OPTIMAL);
                EXPECT_NEAR(first.obj_val, best, 1e-6 * std::max(1.0, std::fabs(best)));
                ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
                const double slack = 1e-6 * std::max(1.0, std::fabs(first.obj_val));
                EXPECT_LE(sense * first.obj_bound, sense * first.obj_val + slack);
            }
            MipRunFigures second;
            ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &second));
            expect_same_run(first, second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PresolveOffAndDefault, MipCutoffEnumeration, ::testing::Values(0, -1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "Presolve0" : "Default");
                         });

}  // namespace
