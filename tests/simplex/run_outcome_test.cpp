// How a basis installation that did not finish ends the simplex run.  (The
// split of a user callback's result is tested on whole solves, in
// tests/optimize/lp_callbacks_test.cpp.)
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "model/simplex_codes.h"
#include "simplex/run_outcome.h"

namespace {

TEST(RunOutcomeTest, InstallOutcomesEndTheRun) {
    const struct {
        int32_t installed;
        SimplexRunOutcome outcome;
        int final_status;
    } cases[] = {
        {BASIS_INSTALL_NUMERIC, SIMPLEX_RUN_FINAL_STATUS, KSM_NUMERIC},
        {KSM_TIME_LIMIT, SIMPLEX_RUN_FINAL_STATUS, KSM_TIME_LIMIT},
        {KSM_INTERRUPTED, SIMPLEX_RUN_FINAL_STATUS, KSM_INTERRUPTED},
        {BASIS_INSTALL_REFUSED_END, SIMPLEX_RUN_BASIS_REFUSED, 0},
        {BASIS_INSTALL_REFUSED_SLACK, SIMPLEX_RUN_RESTART_SLACK, 0},
    };
    for (const auto &c : cases) {
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        simplex_install_end(c.installed, &outcome, &final_status);
        EXPECT_EQ(outcome, c.outcome) << c.installed;
        EXPECT_EQ(final_status, c.final_status) << c.installed;
    }
}

}  // namespace
