// The PSD tests of the presolve loops' tables reach the factor service:
// both tables have their slots filled, and the three tests answer 0 for a
// convex objective and 10020 for an indefinite one, the deciding check
// adjusting an objective just short of PSD.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/quadratic/presolve_psd_tests.h"
#include "test_env.h"

namespace {

// A model of two variables with objective a x0^2 + a x1^2 + b x0 x1.
KSMmodel *two_variable_qp(KSMenv *env, double a, double b) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "qp", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int rows[3] = {0, 1, 0}, cols[3] = {0, 1, 1};
    double vals[3] = {a, a, b};
    EXPECT_EQ(KSMaddqpterms(model, 3, rows, cols, vals), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

TEST(PresolvePsdTests, SlotsReachTheFactorService) {
    EXPECT_EQ(presolve_pass_table()->services.q_psd_factor, &presolve_q_psd_factor);
    EXPECT_EQ(presolve_pass_table()->services.q_psd_check, &presolve_q_psd_check);
    EXPECT_EQ(presolve_pass_table()->services.lp_q_psd_check, &presolve_lp_q_psd_check);

    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    struct PsdCase {
        const char *name;
        double a, b;
        int code;
        int adjusted;  // of the deciding check
    };
    const PsdCase cases[] = {
        {"convex", 1.0, 1.0, 0, 0},
        {"indefinite", 1.0, -3.0, KSM_ERROR_Q_NOT_PSD, 0},
        {"just short of PSD", 0.5, -1.0 - 1e-7, 0, 1},
    };
    for (const PsdCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *model = two_variable_qp(env, c.a, c.b);
        EXPECT_EQ(presolve_q_psd_factor(model, nullptr), c.code);
        double adjustment = -1.0;
        EXPECT_EQ(presolve_lp_q_psd_check(model, 1, &adjustment, nullptr), c.code);
        EXPECT_EQ(adjustment > 1e-10, c.code != 0 || c.adjusted != 0);
        int adjusted = -1;
        EXPECT_EQ(presolve_q_psd_check(model, &adjusted, nullptr), c.code);
        EXPECT_EQ(adjusted, c.adjusted);
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

}  // namespace
