// The solver entries: the distributed concurrent optimizer finds no
// worker at a pool nobody listens at.
#include <gtest/gtest.h>

#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

class SolverEntriesTest : public ModelEditTest {};

TEST_F(SolverEntriesTest, DistributedWithoutWorkersReportsIt) {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    ASSERT_EQ(KSMsetstrparam(model->env, "WorkerPool", "127.0.0.1:1"), 0);
    EXPECT_EQ(distributed_concurrent_optimize(model, &counter), KSM_ERROR_CSWORKER);
    EXPECT_STREQ(message(), "No distributed workers available");
    // Without a MIP result there is no final log to print.
    EXPECT_EQ(mip_print_final_log(model, &counter, 0), 0);
}

}  // namespace
