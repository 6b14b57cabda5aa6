// The settings of a relaxation solve or a strong-branching probe held for
// the length of one call: the record's fields are in force during the
// call, and afterwards exactly the values they replaced are back, whatever
// the call wrote into those fields itself.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "mip/relaxation/relaxation_run.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

TEST(RelaxationRun, HoldsTheRecordForTheCallAndPutsBackWhatItReplaced) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    Env *e = env;
    e->pv.Threads = 6;
    e->pv.KEST_PAR_PRIMDUALSWITCH = 1;
    e->pv.KEST_PAR_CUTOFFPIVOTS = 7.75;
    e->pv.Presolve = -1;
    const ParamValues before = e->pv;

    struct Case {
        RelaxationRunRestore restore;
        double pivots_after;
    };
    for (const Case c : {Case{RELAXATION_RESTORE_EXACT, 7.75},
                         Case{RELAXATION_RESTORE_PIVOTS_AS_INT, 7.0}}) {
        SCOPED_TRACE(c.restore);
        e->pv.KEST_PAR_CUTOFFPIVOTS = before.KEST_PAR_CUTOFFPIVOTS;
        RunSettings run = run_settings_keep();
        run.job.threads = e->pv.Threads;  // held: the call changes it on its own
        run.lp.prim_dual_switch = 0;
        run.lp.cutoff_pivots = 5.0;
        const int rc = relaxation_run(e, &run, c.restore, [&] {
            EXPECT_EQ(e->pv.Threads, before.Threads);
            EXPECT_EQ(e->pv.KEST_PAR_PRIMDUALSWITCH, 0);
            EXPECT_EQ(e->pv.KEST_PAR_CUTOFFPIVOTS, 5.0);
            e->pv.Threads = 1;
            e->pv.KEST_PAR_CUTOFFPIVOTS = 3.0;
            return 10005;
        });
        EXPECT_EQ(rc, 10005) << "the call's code is passed on";
        EXPECT_EQ(e->pv.Threads, before.Threads);
        EXPECT_EQ(e->pv.KEST_PAR_PRIMDUALSWITCH, before.KEST_PAR_PRIMDUALSWITCH);
        EXPECT_EQ(e->pv.KEST_PAR_CUTOFFPIVOTS, c.pivots_after);
        EXPECT_EQ(e->pv.Presolve, before.Presolve) << "a field the record keeps is left alone";
    }
    KSMfreeenv(env);
}

}  // namespace
