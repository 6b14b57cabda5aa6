// The entries that stand in for solvers not in this build.
#include <gtest/gtest.h>

#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

class SolverEntriesTest : public ModelEditTest {};

TEST_F(SolverEntriesTest, UnavailableSolversReportWhatIsMissing) {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(distributed_concurrent_optimize(model, &counter), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(message(), "Distributed concurrent optimizer is not available in this build");
    // Without a MIP result there is no final log to print.
    EXPECT_EQ(mip_print_final_log(model, &counter, 0), 0);
}

}  // namespace
