// Small random pure-integer MIPs solved through the public interface and
// checked against complete enumeration: the status, the optimum, the
// returned point recomputed against the model, and the bound on the right
// side of the objective, for both senses, presolve on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "kestrum_c.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

// A model of n columns, binary or integer in [0, 2], with a few rows of
// every sense whose right-hand sides a random point satisfies most times.
TestMip random_mip(uint64_t seed, int sense) {
    const RandomColumnShape columns{
        .obj_lo = -9, .obj_hi = 9, .obj_scale = 1.0, .obj_extra = 0.0, .other_draw_hi = 3,
        .ub = 1.0, .type = 'B', .other_ub = 2.0, .other_type = 'I'};
    const RandomRowShape rows{
        .min_count = 2, .max_count = 5, .coef_lo = -6, .coef_hi = 8, .min_len = 1, .less = 3,
        .greater = 2, .equal = 1, .slack_hi = 4};
    Lcg g{seed};
    TestMip m;
    m.sense = sense;
    const int n = g.range(6, 12);
    add_random_columns(&m, &g, columns, n);
    add_random_rows(&m, &g, rows);
    return m;
}

class MipEnumeration : public QuietEnvTest, public ::testing::WithParamInterface<int> {};

TEST_P(MipEnumeration, RandomModelsMatchEnumeration) {
    const int presolve = GetParam();
    ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
    for (uint64_t seed = 1; seed <= 600; seed++) {
        for (int sense : {1, -1}) {
            const TestMip m = random_mip(seed, sense);
            const double best = test_mip_enumerated_optimum(m);
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(build_test_mip(env, m, &model), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << "seed " << seed << " sense " << sense;
            int st = 0;
            ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
            if (std::isnan(best)) {
                EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD)
                    << "seed " << seed << " sense " << sense << " status " << st;
                continue;
            }
            ASSERT_EQ(st, KSM_OPTIMAL) << "seed " << seed << " sense " << sense;
            double objval = 0, objbound = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
            ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &objbound), 0);
            EXPECT_NEAR(objval, best, 1e-6 * std::max(1.0, std::fabs(best)))
                << "seed " << seed << " sense " << sense;
            const double slack = 1e-6 * std::max(1.0, std::fabs(objval));
            EXPECT_LE(sense * objbound, sense * objval + slack)
                << "seed " << seed << " sense " << sense;
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m)) << "seed " << seed;
        }
    }
}

// A Cutoff just past the optimum (in the model's own sense) leaves the
// optimum to be found; one just short of it makes the run end with
// status CUTOFF.
TEST_P(MipEnumeration, CutoffOnEitherSideOfTheOptimum) {
    ASSERT_EQ(KSMsetintparam(env, "Presolve", GetParam()), 0);
    for (uint64_t seed = 1; seed <= 200; seed++) {
        for (int sense : {1, -1}) {
            const TestMip m = random_mip(seed, sense);
            const double best = test_mip_enumerated_optimum(m);
            if (std::isnan(best)) continue;
            for (double step : {0.5, -0.5}) {
                ASSERT_EQ(KSMsetdblparam(env, "Cutoff", best + sense * step), 0);
                KSMfreemodel(model);
                model = nullptr;
                ASSERT_EQ(build_test_mip(env, m, &model), 0);
                ASSERT_EQ(KSMoptimize(model), 0);
                int st = 0;
                ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
                if (step > 0) {
                    ASSERT_EQ(st, KSM_OPTIMAL) << "seed " << seed << " sense " << sense;
                    double objval = 0;
                    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
                    EXPECT_NEAR(objval, best, 1e-6 * std::max(1.0, std::fabs(best)))
                        << "seed " << seed << " sense " << sense;
                    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m)) << "seed " << seed;
                } else {
                    EXPECT_EQ(st, KSM_CUTOFF) << "seed " << seed << " sense " << sense;
                    // No point beats the cutoff: the bound is at least there.
                    double objbound = 0;
                    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &objbound), 0);
                    EXPECT_GE(sense * objbound, sense * (best + sense * step) - 1e-6)
                        << "seed " << seed << " sense " << sense;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PresolveOffAndDefault, MipEnumeration, ::testing::Values(0, -1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "Presolve0" : "Default");
                         });

}  // namespace
