// The GPU entry points of this build without GPU support: the exported
// queries answer no, the build check logs its reason, a new environment
// has an empty GPU description, and the device power iteration refuses an
// empty budget.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestrum_c.h"
#include "model/model.h"
#include "pdhg/gpu.h"
#include "pdhg/pdhg_state.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// Sends env's log lines to *log only.
void capture_env_log(KSMenv *env, std::string *log) {
    env->pv.OutputFlag = 1;
    env->pv.LogToConsole = 0;
    env->callbacks.log_callback = &append_log_line;
    env->callbacks.log_callback_data = log;
}

TEST_F(QuietEnvTest, GpuQueriesOfTheInterfaceAnswerNo) {
    EXPECT_EQ(KSMisgpubuild(), 0);
    EXPECT_EQ(KSMisgpusupported(env), 0);
    EXPECT_EQ(KSMisgpusupported(nullptr), 0);
    KSMenv *empty = nullptr;
    ASSERT_EQ(KSMemptyenv(&empty), 0);
    EXPECT_EQ(KSMisgpusupported(empty), 0);
    KSMfreeenv(empty);
    const char *ext = KSMgetgpuext();
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(ext, "");
}

// The check logs "Not a GPU build - <reason>" only with both an
// environment and a reason; it never answers yes, and the support check
// prints nothing.
struct BuildCheckCase {
    std::string name;
    const char *reason;
    bool with_env;
    std::string line;
};

class GpuBuildCheck : public QuietEnvTest, public ::testing::WithParamInterface<BuildCheckCase> {};

TEST_P(GpuBuildCheck, LogsItsReason) {
    const BuildCheckCase &c = GetParam();
    std::string log;
    capture_env_log(env, &log);
    EXPECT_EQ(gpu_build_check(c.with_env ? env : nullptr, c.reason), 0);
    EXPECT_EQ(gpu_supported_check(env, c.reason), 0);
    EXPECT_EQ(log, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, GpuBuildCheck,
    ::testing::Values(BuildCheckCase{"cpu_instead", "running on CPU instead", true,
                                     "Not a GPU build - running on CPU instead\n"},
                      BuildCheckCase{"required", "but KEST_PAR_REQUIREGPU is 1. Stopping.", true,
                                     "Not a GPU build - but KEST_PAR_REQUIREGPU is 1. Stopping.\n"},
                      BuildCheckCase{"no_reason", nullptr, true, ""},
                      BuildCheckCase{"no_environment", "running on CPU instead", false, ""}),
    [](const ::testing::TestParamInfo<BuildCheckCase> &info) { return info.param.name; });

TEST_F(QuietEnvTest, GpuDescriptionOfAnEnvironmentIsCleared) {
    EnvMachine &machine = env->machine;
    EXPECT_EQ(machine.gpu_present, 0);
    EXPECT_STREQ(machine.gpu_name, "");
    machine.gpu_present = 1;
    std::strcpy(machine.gpu_name, "device");
    std::strcpy(machine.gpu_text, "text");
    machine.gpu_cuda_major = machine.gpu_cuda_minor = 12;
    machine.gpu_compute_major = machine.gpu_compute_minor = 8;
    machine.gpu_driver_version = 12;
    gpu_env_info_clear(env);
    EXPECT_EQ(machine.gpu_present, 0);
    EXPECT_STREQ(machine.gpu_name, "");
    EXPECT_STREQ(machine.gpu_text, "");
    EXPECT_EQ(machine.gpu_cuda_major, 0);
    EXPECT_EQ(machine.gpu_compute_major, 0);
    EXPECT_EQ(machine.gpu_compute_minor, 0);
}

// The device work factor keeps its preset value.
TEST_F(QuietEnvTest, GpuWorkScaleLeavesThePresetFactor) {
    double factor = 0.8;
    gpu_work_scale(env, 1000, &factor);
    EXPECT_EQ(factor, 0.8);
}

TEST_F(QuietEnvTest, GpuPowerIterationWithoutBudgetComputesNothing) {
    ASSERT_EQ(KSMnewmodel(env, &model, "p", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    PdhgState state{};
    int budget = 0;
    double tolerance = 1e-4, estimate = 0.0;
    EXPECT_EQ(pdhg_power_iteration_device(model, &state, &budget, &tolerance, &estimate, nullptr), 0);
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(tolerance, 1e100);
    EXPECT_EQ(estimate, 1e50);
}

}  // namespace
