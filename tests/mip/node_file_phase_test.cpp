// Node files under the deterministic parallel phases (switched on for
// these tests): the main thread spills the open nodes past NodefileStart
// at the end of each phase, once the workers' nodes are merged into the
// queue.  The search keeps its optimum and repeats its figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/node_file.h"
#include "mip/search/mip_parallel_loop.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "temp_folder.h"

namespace {

class NodeFilePhaseSpill : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        phases_were_on = mip_parallel_loop_enabled();
        mip_parallel_loop_set_enabled(1);
        mip = generated_padded_knapsack(kColumns, kRows, kPad, 11);
    }
    void TearDown() override {
        node_file_set_written_hook(nullptr, nullptr);
        mip_parallel_loop_set_enabled(phases_were_on);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    // One run on the given threads at NodefileStart start; the batch files
    // written and the figures of the run.
    void run(int threads, double start, int *files, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        KSMfreeenv(env);
        env = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", threads), 0);
        ASSERT_EQ(KSMsetintparam(env, "Seed", 0), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        // Bound-first: the search keeps thousands of nodes open.
        ASSERT_EQ(KSMsetintparam(env, "MIPFocus", 3), 0);
        ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", folder.path().c_str()), 0);
        ASSERT_EQ(KSMsetdblparam(env, "NodefileStart", start), 0);
        ASSERT_EQ(build_test_mip(env, mip, &model), 0);
        *files = 0;
        node_file_set_written_hook(
            [](void *data, const char *, int32_t) { ++*static_cast<int *>(data); }, files);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        node_file_set_written_hook(nullptr, nullptr);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
    void expect_feasible_point() {
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, x, &v), 0);
        EXPECT_LE(v.bound, 1e-6);
        EXPECT_LE(v.row, 1e-6);
        EXPECT_LE(v.integrality, 1e-6);
    }

    static constexpr int kColumns = 50;
    static constexpr int kRows = 4;
    static constexpr int kPad = 3000;
    TempFolder folder;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    int phases_were_on = 0;
    TestMip mip;
};

// The same search in memory and with node files on Threads workers.
TEST_P(NodeFilePhaseSpill, PhaseEndsSpillKeepTheOptimumAndRepeat) {
    const int threads = GetParam();
    int files = 0;
    MipRunFigures in_memory;
    ASSERT_NO_FATAL_FAILURE(run(threads, 1e100, &files, &in_memory));
    ASSERT_EQ(in_memory.status, KSM_OPTIMAL);
    EXPECT_EQ(files, 0);

    MipRunFigures first;
    ASSERT_NO_FATAL_FAILURE(run(threads, 0.0, &files, &first));
    ASSERT_GT(files, 0) << "no phase spilled";
    ASSERT_EQ(first.status, KSM_OPTIMAL);
    EXPECT_NEAR(first.obj_val, in_memory.obj_val, 1e-6 * std::fabs(in_memory.obj_val));
    // Maximizing: the bound lies above the objective.
    EXPECT_GE(first.obj_bound, first.obj_val - 1e-6 * std::fabs(first.obj_val));
    expect_feasible_point();

    int files_again = 0;
    MipRunFigures again;
    ASSERT_NO_FATAL_FAILURE(run(threads, 0.0, &files_again, &again));
    EXPECT_EQ(files_again, files);
    expect_same_run(first, again);
}

INSTANTIATE_TEST_SUITE_P(Threads, NodeFilePhaseSpill, ::testing::Values(2, 4, 8),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "threads" + std::to_string(info.param);
                         });

}  // namespace
