// The settings of one solve: the fields given are written, the others kept,
// and the values they replaced put back by applying the record returned.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/run_settings.h"
#include "test_env.h"

namespace {

TEST(RunSettings, AppliesTheGivenFieldsAndPutsBackWhatTheyReplaced) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    Env *e = env;
    e->pv.Method = 2;
    e->pv.Threads = 8;
    e->pv.Cutoff = 5.0;
    e->pv.Presolve = -1;
    const ParamValues before = e->pv;

    RunSettings run = run_settings_keep();
    run.method = 1;
    run.threads = 1;
    run.cutoff = -3.5;
    run.output_flag = -1;
    RunSettings previous;
    run_settings_apply(e, &run, &previous);
    EXPECT_EQ(e->pv.Method, 1);
    EXPECT_EQ(e->pv.Threads, 1);
    EXPECT_EQ(e->pv.Cutoff, -3.5);
    EXPECT_EQ(e->pv.OutputFlag, -1);
    EXPECT_EQ(e->pv.Presolve, -1) << "a field at its keep value is left alone";
    EXPECT_EQ(previous.presolve, RUN_KEEP) << "only the fields applied are returned";

    run_settings_apply(e, &previous, nullptr);
    EXPECT_EQ(e->pv.Method, before.Method);
    EXPECT_EQ(e->pv.Threads, before.Threads);
    EXPECT_EQ(e->pv.Cutoff, before.Cutoff);
    EXPECT_EQ(e->pv.OutputFlag, before.OutputFlag);
    EXPECT_EQ(e->pv.Presolve, before.Presolve);

    // The fields of the sub-solves of heuristics and separators.
    run = run_settings_keep();
    run.seed = 7;
    run.solution_limit = 3;
    run.best_bd_stop = 2.5;
    run.vtime_soft_limit = 1e9;
    run_settings_apply(e, &run, &previous);
    EXPECT_EQ(e->pv.Seed, 7);
    EXPECT_EQ(e->pv.SolutionLimit, 3);
    EXPECT_EQ(e->pv.BestBdStop, 2.5);
    EXPECT_EQ(e->pv.KEST_PAR_VTIMESOFTLIMIT, 1e9);
    run_settings_apply(e, &previous, nullptr);
    EXPECT_EQ(e->pv.Seed, before.Seed);
    EXPECT_EQ(e->pv.SolutionLimit, before.SolutionLimit);
    EXPECT_EQ(e->pv.BestBdStop, before.BestBdStop);
    EXPECT_EQ(e->pv.KEST_PAR_VTIMESOFTLIMIT, before.KEST_PAR_VTIMESOFTLIMIT);

    const RunSettings keep = run_settings_keep();
    run_settings_apply(e, &keep, &previous);
    EXPECT_EQ(e->pv.Method, before.Method);
    KSMfreeenv(env);
}

}  // namespace
