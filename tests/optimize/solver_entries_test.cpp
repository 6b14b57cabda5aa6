// The entries that stand in for solvers not in this build, and the two
// predicates of the local nonlinear solve.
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

TEST_F(SolverEntriesTest, LocalSolveNeedsANonlinearPartAndOptimalityTarget1) {
    EXPECT_EQ(use_local_nl_solve(model), 0);
    int q = 0;
    double v = 1.0;
    ASSERT_EQ(KSMaddqpterms(model, 1, &q, &q, &v), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(use_local_nl_solve(model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OptimalityTarget", 1), 0);
    EXPECT_EQ(use_local_nl_solve(model), 1);
}

TEST_F(SolverEntriesTest, LocalSolveAcceptsFunctionConstraintsOnly) {
    EXPECT_EQ(local_genconstrs_supported(model), 1);
    ASSERT_EQ(KSMaddgenconstrExp(model, "exp", 0, 1, ""), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(local_genconstrs_supported(model), 1);
    int operands[2] = {0, 1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "max", 2, 2, operands, -1e100), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(local_genconstrs_supported(model), 0);
}

}  // namespace
