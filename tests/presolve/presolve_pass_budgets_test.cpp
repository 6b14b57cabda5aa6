// The work budgets of the pass groups of the main presolve loop.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/driver/presolve_pass_budgets.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Sets the few inputs that the budget code reads, a nonzero count, parameters and a probing level,
// calls set_budgets and compares the limits written into one timer per pass group. The expected
// limits start from a base d that grows with the nonzeros, and each group gets a multiple of it.
// The last test also starts a timer on the work counter and moves that counter by hand, to see
// when a group's budget check turns false.
class PassBudgetTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMnewmodel(env, &model, "budget", 0, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
                  0);
        menv = model->env;
        ASSERT_EQ(presolve_model_create(menv, model, &pm), 0);
        work_counter_init(&counter, 0);
        // The array has no initializer, so each timer must be set up here before a budget or a
        // check reads it.
        for (Timer &t : timers) timer_init(&t, 0);
    }

    void TearDown() override {
        presolve_model_free(menv, &pm);
        QuietEnvTest::TearDown();
    }

    void set_budgets(int probe_level = 0) {
        presolve_set_pass_budgets(menv, model->data, nullptr, pm, timers, probe_level);
    }

    Env *menv = nullptr;
    PresolveModel *pm = nullptr;
    WorkCounter counter{};
    Timer timers[PRESOLVE_PASS_GROUPS];
};

TEST_F(PassBudgetTest, GroupsGetTheirMultipleOfTheBaseBudget) {
    menv->pv.Presolve = 1;
    pm->num_nonzeros = 1000000;  // d = 500 x 1e6 + 1e7
    set_budgets();
    // With d = 5.1e8 the limits below are 1, 1, 4, 2, 0.5, 0.5 and 1 times d.
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_SINGLETONS].limit, 5.1e8);
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_PURGES].limit, 5.1e8);
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_COMPONENTS].limit, 2.04e9);
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_SYMMETRY].limit, 1.02e9);
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_DOMINATED].limit, 2.55e8);
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_TWO_ROWS].limit, 2.55e8);
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_PROBE_TAIL].limit, 5.1e8);

    // Default presolve spends five times as much.
    menv->pv.Presolve = -1;
    set_budgets();
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_SINGLETONS].limit, 2.51e9);
}

TEST_F(PassBudgetTest, ProbingGetsMoreOnEqualityDenseModelsAndDeepProbing) {
    pm->num_nonzeros = 1000;
    // Presolve keeps its default here, so the factor is 2500 instead of 500: d = 2.5e6 + 1e7 =
    // 1.25e7, and 3 d = 3.75e7.
    const double d = 2500.0 * 1000 + 1e7;
    for (const bool dense : {false, true}) {
        for (const int level : {2, 3}) {
            pm->load.eq_dense = dense ? 1 : 0;
            set_budgets(level);
            // Either condition is enough and the two do not multiply; of the four combinations
            // just the sparse one at level 2 stays at d.
            const double expected = dense || level >= 3 ? 3.0 * d : d;
            EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_PROBE_CYCLES].limit, expected);
            EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_PROBE_IMPLICATIONS].limit, expected);
            EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_AGGREGATE].limit, d);
        }
    }
}

TEST_F(PassBudgetTest, SettingsThatAskForMoreRemoveTheBudgets) {
    pm->num_nonzeros = 1000;
    struct Setting {
        const char *name;
        int32_t ParamValues::*field;
        int32_t value;
    };
    const Setting settings[] = {{"Presolve 2", &ParamValues::Presolve, 2},
                                {"PrePasses 2", &ParamValues::PrePasses, 2},
                                {"probing 2", &ParamValues::KEST_PAR_PREPROBE, 2},
                                {"PreSparsify 1", &ParamValues::PreSparsify, 1}};
    for (const Setting &c : settings) {
        SCOPED_TRACE(c.name);
        // Restored at the end of the round, so that each setting is tried alone.
        const int32_t saved = menv->pv.*c.field;
        menv->pv.*c.field = c.value;
        set_budgets();
        // The lower threshold leaves room for a group whose multiple is one half, applied to a
        // base of 1e100.
        EXPECT_GE(timers[PRESOLVE_GROUP_CANCEL_ROWS].limit, 0.5e100);
        EXPECT_GE(timers[PRESOLVE_GROUP_SINGLETONS].limit, 1e100);
        menv->pv.*c.field = saved;
    }
}

TEST_F(PassBudgetTest, APassRunsWhileItsGroupHasUsedLessThanHalf) {
    pm->num_nonzeros = 0;  // d = 1e7
    timer_start(&timers[PRESOLVE_GROUP_BOUNDS], &counter);
    counter.work = 4e6;
    set_budgets();  // the work measured so far stays
    EXPECT_TRUE(presolve_group_within_budget(timers, PRESOLVE_GROUP_BOUNDS, &counter));
    // Half of 1e7 is 5e6, and reaching it exactly already counts as spent.
    counter.work = 5e6;
    EXPECT_FALSE(presolve_group_within_budget(timers, PRESOLVE_GROUP_BOUNDS, &counter));
    EXPECT_TRUE(presolve_group_within_budget(timers, PRESOLVE_GROUP_XOR, &counter));
}

}  // namespace
