// Distributed tuning on workers of the loopback worker's pool: the start
// line, results stored as in local tuning, and a worker lost mid-run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kestrum_c.h"
#include "loopback_worker.h"

namespace {

using loopback::Worker;

// max 5a + 4b + 3c + 2d s.t. 2a + 3b + c + 2d <= 5, 3a + b + 2c + d <= 6, binary.
KSMmodel *knapsack(KSMenv *env) {
    KSMmodel *m = nullptr;
    const double obj[4] = {5, 4, 3, 2};
    const char vtype[4] = {'B', 'B', 'B', 'B'};
    EXPECT_EQ(KSMnewmodel(env, &m, "knap", 4, obj, nullptr, nullptr, vtype, nullptr), 0);
    const int ind[4] = {0, 1, 2, 3};
    const double r1[4] = {2, 3, 1, 2}, r2[4] = {3, 1, 2, 1};
    EXPECT_EQ(KSMaddconstr(m, 4, ind, r1, '<', 5, nullptr), 0);
    EXPECT_EQ(KSMaddconstr(m, 4, ind, r2, '<', 6, nullptr), 0);
    EXPECT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
    EXPECT_EQ(KSMupdatemodel(m), 0);
    return m;
}

class DistributedTune : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(worker.start());
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetlogcallbackfuncenv(env, &append, &log), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetstrparam(env, "WorkerPool", worker.host().c_str()), 0);
        ASSERT_EQ(KSMsetintparam(env, "TuneJobs", 2), 0);
        ASSERT_EQ(KSMsetintparam(env, "TuneTrials", 1), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNENUMPARAMSETS", 3), 0);
        ASSERT_EQ(KSMsetdblparam(env, "TuneTargetTime", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "TuneResults", -2), 0);
        model = knapsack(env);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    static void append(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }

    Worker worker;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

TEST_F(DistributedTune, RunsOnTwoPermanentWorkers) {
    ASSERT_EQ(KSMtunemodels(env, 1, &model), 0) << KSMgeterrormsg(env) << "\n" << log;
    EXPECT_NE(log.find("Start distributed tuning, using up to 2 permanent workers and 0 dynamic "
                       "workers"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Tested 3 parameter sets"), std::string::npos) << log;
    EXPECT_EQ(log.find("lost"), std::string::npos) << log;
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "TuneResultCount", &count), 0);
    EXPECT_EQ(count, 3);
    // The workers ran the trials: model loads and asynchronous optimizations.
    EXPECT_GE(worker.jobs_started(), 2);
    EXPECT_EQ(worker.jobs_open(), 0);
    EXPECT_EQ(KSMgettuneresult(model, 0), 0);
    char *text = nullptr;
    ASSERT_EQ(KSMgettunelog(model, 0, &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("Parameter set 1"), std::string::npos) << text;
    EXPECT_TRUE(worker.frame_errors().empty());
}

TEST_F(DistributedTune, LostWorkerEndsTheWorkThatIsLeft) {
    loopback::WorkerFaults hold;
    hold.hold_runs = true;
    worker.faults(hold);
    std::thread killer([this] {
        // Once a run is surely in progress on a worker, the pool goes away.
        for (int i = 0; i < 30000 && worker.runs_held() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        worker.stop();
    });
    const int rc = KSMtunemodels(env, 1, &model);
    killer.join();
    EXPECT_EQ(rc, 0) << KSMgeterrormsg(env) << "\n" << log;
    EXPECT_NE(log.find("Warning: lost contact with worker"), std::string::npos) << log;
    EXPECT_NE(log.find("Warning: lost connection to "), std::string::npos) << log;
}

}  // namespace
