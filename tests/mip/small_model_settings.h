// The small test models the whole-search setting tests run (F1, F3, F4,
// F5 and F9 of mip_test_models.h), an integer parameter setting by name,
// and the check they share: the known optimum under the setting, and the
// same figures from a second run.
#pragma once

#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"

struct SmallModel {
    const char *name;
    TestMip (*make)();
};

inline const SmallModel kSmallModels[] = {
    {"F1", mip_f1}, {"F3", mip_f3}, {"F4", mip_f4}, {"F5", mip_f5}, {"F9", mip_f9},
};

struct IntSetting {
    const char *name;
    const char *param;
    int value;
};

// Sets the parameter on env, runs m twice with Presolve as given (-1 the
// default) and checks the known optimum and the repeated figures.
inline void expect_optimum_under_setting(KSMenv *env, KSMmodel **model, const SmallModel &sm,
                                         const IntSetting &s, int presolve) {
    ASSERT_EQ(KSMsetintparam(env, s.param, s.value), 0);
    const TestMip m = sm.make();
    MipRunFigures first, second;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, model, m, presolve, &first));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(*model, m, first));
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, model, m, presolve, &second));
    expect_same_run(first, second);
}
