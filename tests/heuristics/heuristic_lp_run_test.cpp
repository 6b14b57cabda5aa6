// A heuristic's own LP solved under a run record: the solve sees the
// record's settings, and the values they replaced are back afterwards.
#include <gtest/gtest.h>

#include <cmath>

#include "heuristics/heuristic_lp_run.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Two solves of the same small LP show both directions: the status tells whether the record's
// limit reached the solve, and the environment's values read after each solve tell whether they
// were put back.
TEST(HeuristicLpRun, SolvesUnderTheRecordAndPutsBackTheSettings) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    // max x + y under x + 2y <= 4, 3x + y <= 6, 0 <= x, y: optimum 2.8.
    const double obj[] = {-1.0, -1.0};
    KSMmodel *lp = nullptr;
    ASSERT_EQ(0, KSMnewmodel(env, &lp, "lp", 2, obj, nullptr, nullptr, nullptr, nullptr));
    const int ind[] = {0, 1};
    const double r1[] = {1.0, 2.0}, r2[] = {3.0, 1.0};
    ASSERT_EQ(0, KSMaddconstr(lp, 2, ind, r1, '<', 4.0, nullptr));
    ASSERT_EQ(0, KSMaddconstr(lp, 2, ind, r2, '<', 6.0, nullptr));
    ASSERT_EQ(0, KSMupdatemodel(lp));
    Env *e = lp->env;
    // Both values differ from the 1 and 1 that each run record carries, so a setting left behind
    // by the solve would show in the checks.
    e->pv.Method = 2;
    e->pv.Threads = 4;
    WorkCounter work;
    work_counter_init(&work, 0);

    struct Case {
        const char *what;
        double iteration_limit;
        int status;
    };
    // The order matters: the objective read after the loop is that of the last case, which must
    // end optimal.
    const Case cases[] = {
        {"no iteration allowed", 0.0, KSM_ITERATION_LIMIT},
        {"the simplex to its end", 1e100, KSM_OPTIMAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunSettings run = run_settings_keep();
        run.lp.method = 1;
        run.job.threads = 1;
        run.limit.iteration_limit = c.iteration_limit;
        ASSERT_EQ(0, heuristic_lp_solve(lp, &run, &work));
        int status = 0;
        ASSERT_EQ(0, KSMgetintattr(lp, "Status", &status));
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(2, e->pv.Method);
        EXPECT_EQ(4, e->pv.Threads);
        // Only the first case tests this, since its limit of 0 differs from 1e100.
        EXPECT_EQ(1e100, e->pv.IterationLimit);
    }
    double value = 0.0;
    ASSERT_EQ(0, KSMgetdblattr(lp, "ObjVal", &value));
    // Both rows are tight at x = 1.6, y = 1.2, and the costs of -1 make the minimized value -2.8.
    EXPECT_NEAR(-2.8, value, 1e-6 * 2.8);
    KSMfreemodel(lp);
    KSMfreeenv(env);
}

}  // namespace
