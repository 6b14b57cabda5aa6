// print_version_banner and print_model_summary: the opening lines of a run.
#include <cstdio>
#include <string>

#include "cpu_mask.h"
#include "optimize_fixture.h"
#include "runtime/params.h"
#include "runtime/sysinfo.h"
#include "test_env.h"

// The optimize fixture under the name of this file's subject.
class OptimizeRunLogTest : public OptimizeTest {};

// Each banner is appended to log, so log is cleared between calls. Comparing rfind(text, 0) with 0
// asks whether the log starts with text, a stricter test than finding it somewhere. The
// environment fields are changed in place and persist from one step to the next.
TEST_F(OptimizeRunLogTest, BannerFormsByInterfaceAndRemoteMode) {
    // The text stops inside the parenthesis, so whatever the banner prints after linux64 is not
    // compared.
    std::string version = std::string("Kestrum Optimizer version 14.0.0 build ") +
                          KSMgitrevision() + " (linux64";
    print_version_banner(menv(), 0);
    EXPECT_EQ(log.rfind(version, 0), 0u) << log;
    EXPECT_NE(log.find("\nCPU model: "), std::string::npos);
    EXPECT_NE(log.find("Thread count: "), std::string::npos);

    log.clear();
    print_version_banner(menv(), 1);
    EXPECT_EQ(log.rfind("Kestrum Zazariv Erodaz Worker version 14.0.0 build ", 0), 0u) << log;

    // The command-line and tuning interfaces name the library instead.
    Env *master = menv()->shared.master != nullptr ? menv()->shared.master : menv();
    menv()->context.api_type = API_TYPE_CL;
    log.clear();
    print_version_banner(menv(), 0);
    // With an empty path there is no line to compare, and only the absence of the version line is
    // checked.
    if (master->machine.library_path[0] != '\0') {
        std::string line =
            std::string("Using Kestrum shared library ") + master->machine.library_path;
        EXPECT_EQ(log.rfind(line + "\n", 0), 0u) << log;
    }
    EXPECT_EQ(log.find("Kestrum Optimizer version"), std::string::npos);
    // The remote step below expects the version line again, so the interface must leave
    // API_TYPE_CL first.
    menv()->context.api_type = API_TYPE_CPP;

    // A remote session prints the version line only.
    menv()->owner.remote_mode = 1;
    log.clear();
    print_version_banner(menv(), 0);
    EXPECT_EQ(log.rfind(version, 0), 0u);
    EXPECT_EQ(log.find("CPU model"), std::string::npos);
    menv()->owner.remote_mode = 0;

    // Non-default parameters close the banner.
    menv()->pv.MIPGap = 0.5;
    log.clear();
    print_version_banner(menv(), 0);
    EXPECT_NE(log.find("MIPGap"), std::string::npos) << log;
}

// The second argument opens the line exactly as passed, colon included, and the sense written into
// the model data picks the ending: 1 gives (Min), -1 gives (Max).
TEST_F(OptimizeRunLogTest, SummaryLineAndStatistics) {
    ASSERT_EQ(print_model_summary(model, "Optimize"), 0);
    EXPECT_EQ(log.rfind("Optimize a model with 5 rows, 4 columns and 5 nonzeros (Min)\n", 0), 0u)
        << log;
    model->data->model_sense = -1;
    log.clear();
    ASSERT_EQ(print_model_summary(model, "Presolved:"), 0);
    EXPECT_EQ(log.rfind("Presolved: a model with 5 rows, 4 columns and 5 nonzeros (Max)\n", 0),
              0u);
    model->data->model_sense = 1;
}

TEST_F(OptimizeRunLogTest, FingerprintLineRules) {
    int value = 0;
    ASSERT_EQ(KSMgetintattr(model, "Fingerprint", &value), 0);
    char line[64];
    // The attribute is a signed int; the cast makes a negative value print as its bit pattern, so
    // -1 would read 0xffffffff.
    std::snprintf(line, sizeof line, "Model fingerprint: 0x%08x\n", unsigned(value));

    // Setting 0 suppresses the line and 1 prints it whatever the other fields say. With -1 it
    // appears only at sub-solve level 0 and without a helper search.
    struct Case {
        int setting;
        int sub_level;
        bool helper;
        bool printed;
    } cases[] = {
        {-1, 0, false, true},  // an LP without basis or warm start
        {0, 0, false, false},
        {1, 0, false, true},
        {-1, 1, false, false},
        {1, 1, false, true},   // forced on
        {-1, 0, true, false},
        {1, 0, true, true},
    };
    // Only the address matters: it makes helper_search non-null.
    int helper_token = 0;
    for (const Case &c : cases) {
        menv()->pv.KEST_PAR_FINGERPRINT = c.setting;
        menv()->context.sub_solve_level = c.sub_level;
        model->links.helper_search = c.helper ? &helper_token : nullptr;
        model->run.busy = 1;  // as in a run: the attribute read must still work
        log.clear();
        EXPECT_EQ(print_model_summary(model, "Optimize"), 0);
        EXPECT_EQ(count(line), c.printed ? 1u : 0u)
            << c.setting << " " << c.sub_level << " " << c.helper << "\n" << log;
        // The summary must leave the busy flag as it found it, or a run in progress would look
        // finished.
        EXPECT_EQ(model->run.busy, 1);
        model->run.busy = 0;
    }
    menv()->context.sub_solve_level = 0;
    // The pointer refers to a local variable, so it must not outlive this test.
    model->links.helper_search = nullptr;

    // On the asynchronous thread the value is computed directly.
    menv()->pv.KEST_PAR_FINGERPRINT = 1;
    // Zeroing the stored value first means the comparison below can pass only if the call computed
    // the fingerprint afresh and stored it.
    model->fingerprint = 0;
    model->optimize.async_state = 2;
    log.clear();
    EXPECT_EQ(print_model_summary(model, "Optimize"), 0);
    EXPECT_EQ(count(line), 1u);
    EXPECT_EQ(model->fingerprint, unsigned(value));
    model->optimize.async_state = 0;
}

// An environment started under taskset, or in a container that grants two
// processors, counts and uses those two, not the machine's.
TEST(OptimizeRunLogThreads, ThreadLineCountsTheProcessorsOfTheAffinityMask) {
    const std::vector<int> cpus = cpu_mask_processors();
    if (cpus.size() < 2) GTEST_SKIP() << "the test runs on one processor";
    KSMenv *env = nullptr;
    int physical = 0;
    {
        ProcessorVariablesCleared machine_counts;
        // The first and last listed processors are distinct because the list has at least two:
        // from 0, 1, 2, 3 it takes 0 and 3.
        CpuMaskGuard two({cpus[0], cpus.back()});
        ASSERT_TRUE(two.ok());
        // The physical count is measured under the mask, since two logical processors may share a
        // core.
        processor_counts(nullptr, &physical, nullptr);
        // The environment is created and started while the guards are alive. They end with this
        // block, yet the later optimize must still report two processors.
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    }
    KSMmodel *model = nullptr;
    double obj[1] = {1.0};
    double lb[1] = {1.0};
    ASSERT_EQ(KSMnewmodel(env, &model, "one", 1, obj, lb, nullptr, nullptr, nullptr), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    char line[160];
    std::snprintf(line, sizeof line,
                  "Thread count: %d physical cores, 2 logical processors, using up to 2 threads\n",
                  physical);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The model goes before the environment it was created in.
    KSMfreemodel(model);
    KSMfreeenv(env);
}
