// Distributed tuning on workers of the loopback worker's pool: the start
// line, results stored as in local tuning, and a worker lost mid-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <thread>

#include "kestrum_c.h"
#include "loopback_worker.h"
#include "runtime/env.h"
#include "runtime/threads.h"
#include "tuning/tune_internal.h"

namespace {

using loopback::Worker;

// max 5a + 4b + 3c + 2d s.t. 2a + 3b + c + 2d <= 5, 3a + b + 2c + d <= 6, binary.
KSMmodel *knapsack(KSMenv *env) {
    // The checks are EXPECT, not ASSERT, because ASSERT returns without a value and cannot stand
    // in a function that returns the model.
    KSMmodel *m = nullptr;
    const double obj[4] = {5, 4, 3, 2};
    const char vtype[4] = {'B', 'B', 'B', 'B'};
    EXPECT_EQ(KSMnewmodel(env, &m, "knap", 4, obj, nullptr, nullptr, vtype, nullptr), 0);
    const int ind[4] = {0, 1, 2, 3};
    const double r1[4] = {2, 3, 1, 2}, r2[4] = {3, 1, 2, 1};
    // Rows and objective together give the optimum a = c = d = 1 with value 5 + 3 + 2 = 10. The
    // first row is then 2 + 1 + 2 = 5 and the second 3 + 2 + 1 = 6, both tight.
    EXPECT_EQ(KSMaddconstr(m, 4, ind, r1, '<', 5, nullptr), 0);
    EXPECT_EQ(KSMaddconstr(m, 4, ind, r2, '<', 6, nullptr), 0);
    EXPECT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
    // Rows and sense are pending edits until this update, so the model goes to the caller with
    // both rows in place.
    EXPECT_EQ(KSMupdatemodel(m), 0);
    return m;
}

// Each test gets its own worker, environment and model, set up so that the number of sets and the
// log texts are predictable. Tests add faults to the worker after SetUp and before they tune.
class DistributedTune : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(worker.start());
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        // Set between KSMemptyenv and KSMstartenv, so whatever the start itself logs already lands
        // in log.
        ASSERT_EQ(KSMsetlogcallbackfuncenv(env, &append, &log), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetstrparam(env, "WorkerPool", worker.host().c_str()), 0);
        // This is the 2 in the "up to 2 permanent workers" line that the first test looks for.
        ASSERT_EQ(KSMsetintparam(env, "TuneJobs", 2), 0);
        ASSERT_EQ(KSMsetintparam(env, "TuneTrials", 1), 0);
        // The cap of three sets is behind both "Tested 3 parameter sets" and the result count of
        // 3. With one trial per set, a tuning run makes three trials.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNENUMPARAMSETS", 3), 0);
        ASSERT_EQ(KSMsetdblparam(env, "TuneTargetTime", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "TuneResults", -2), 0);
        model = knapsack(env);
    }
    // gtest also runs this after a fatal failure in SetUp, when model and env can still be null.
    // The model goes first because it lives in env.
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    // Static so that it fits the C callback. It appends to the string passed as data, which keeps
    // the text of the whole test searchable in one place.
    static void append(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }

    Worker worker;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    // The environment holds a pointer to this string, so it must outlive env. TearDown frees env
    // before the members are destroyed.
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
    // By the time KSMtunemodels returns, the jobs it opened on the worker have been closed again.
    EXPECT_EQ(worker.jobs_open(), 0);
    EXPECT_EQ(KSMgettuneresult(model, 0), 0);
    char *text = nullptr;
    ASSERT_EQ(KSMgettunelog(model, 0, &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("Parameter set 1"), std::string::npos) << text;
    EXPECT_TRUE(worker.frame_errors().empty());
}

// A worker's trial result longer than a run measure is cut to its size.
TEST_F(DistributedTune, LongTrialResultIsCut) {
    loopback::WorkerFaults f;
    // The fault is set on a worker that is already running, and before tuning, so it applies from
    // the first trial.
    f.long_trial_result = true;
    worker.faults(f);
    ASSERT_EQ(KSMtunemodels(env, 1, &model), 0) << KSMgeterrormsg(env) << "\n" << log;
    EXPECT_NE(log.find("Tested 3 parameter sets"), std::string::npos) << log;
    const std::vector<int> r = worker.routines();
    // Three sets with one trial each need at least three of these calls. The lower bound leaves
    // room for more.
    EXPECT_GE(std::count(r.begin(), r.end(), 42), 3);
}

// Runs are held so that none can finish before the worker stops. KSMtunemodels blocks this thread,
// so a second one has to do the stopping.
TEST_F(DistributedTune, LostWorkerEndsTheWorkThatIsLeft) {
    loopback::WorkerFaults hold;
    hold.hold_runs = true;
    worker.faults(hold);
    std::thread killer([this] {
        // Once a run is surely in progress on a worker, the pool goes away.
        for (int i = 0; i < 30000 && worker.runs_held() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The wait gives up after 30000 sleeps of 1 ms, about 30 seconds, and stops the worker
        // anyway, so the test ends even if no run was ever held.
        worker.stop();
    });
    // The code is kept and checked only after the join, because destroying a thread that is still
    // joinable ends the process.
    const int rc = KSMtunemodels(env, 1, &model);
    killer.join();
    // Losing the worker is reported by warnings in the log, while the call itself still succeeds.
    EXPECT_EQ(rc, 0) << KSMgeterrormsg(env) << "\n" << log;
    EXPECT_NE(log.find("Warning: lost contact with worker"), std::string::npos) << log;
    EXPECT_NE(log.find("Warning: lost connection to 1 workers"), std::string::npos) << log;
    // The sets kept before the loss are ranked and stored.
    int count = -1;
    // Only the read is checked. How many sets were finished before the loss depends on timing.
    EXPECT_EQ(KSMgetintattr(model, "TuneResultCount", &count), 0);
}

}  // namespace

namespace {

// Tuning of a remote model runs on the server (routine 39); the results
// come back by routine 36 and the logs by 37, each once.
TEST(RemoteTune, RunsOnTheServerAndFetchesResultsOnce) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    KSMenv *env = nullptr;
    std::string log;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetlogcallbackfuncenv(
                  env, [](const char *t, void *d) { *static_cast<std::string *>(d) += t; }, &log),
              0);
    // ComputeServer is set before KSMstartenv, so the environment itself is remote. The fixture
    // above starts a local one and only then names a WorkerPool.
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetintparam(env, "TuneTrials", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNENUMPARAMSETS", 3), 0);
    ASSERT_EQ(KSMsetdblparam(env, "TuneTargetTime", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "TuneResults", -2), 0);
    KSMmodel *model = knapsack(env);
    ASSERT_EQ(KSMtunemodels(env, 1, &model), 0) << KSMgeterrormsg(env);
    // Asks the worker for its list afresh on each call, so later checks see the commands sent in
    // between.
    auto count = [&](int routine) {
        const std::vector<int> r = worker.routines();
        return int(std::count(r.begin(), r.end(), routine));
    };
    EXPECT_EQ(count(39), 1);
    // Tuning alone fetches no results; routine 36 waits until a result or a log is asked for.
    EXPECT_EQ(count(36), 0);
    // A reply whose set rows point past its value matrix is refused.
    loopback::WorkerFaults bad;
    bad.bad_tune_result = true;
    worker.faults(bad);
    // The refused reply is not kept, so the next request has to fetch again.
    EXPECT_EQ(KSMgettuneresult(model, 0), 10022);
    worker.faults(loopback::WorkerFaults());
    char *text = nullptr;
    ASSERT_EQ(KSMgettunelog(model, 0, &text), 0) << KSMgeterrormsg(env);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("Parameter set 1"), std::string::npos) << text;
    // One fetch was the refused reply, the other was made by KSMgettunelog after the fault was
    // cleared.
    EXPECT_EQ(count(36), 2);
    EXPECT_EQ(count(37), 1);
    const size_t sent = worker.routines().size();
    char *again = nullptr;
    ASSERT_EQ(KSMgettunelog(model, 0, &again), 0);
    // The second request returns the same pointer and sends nothing, so the text stays with the
    // model and is not freed here.
    EXPECT_EQ(again, text);
    EXPECT_EQ(worker.routines().size(), sent);
    EXPECT_EQ(KSMgettuneresult(model, 0), 0) << KSMgeterrormsg(env);
    // At most three sets were tested, so index 99 is out of range.
    EXPECT_EQ(KSMgettunelog(model, 99, &again), 10006);
    // A tuning specification goes to the server first.
    const std::string spec = "/tmp/ksm_remote_tune_" + std::to_string(getpid()) + ".json";
    {
        FILE *f = fopen(spec.c_str(), "w");
        fputs(R"({"MIPFocus": {"min": 0, "max": 3, "weight": 1}})", f);
        // Closing the file writes out its buffer, which must happen before KSMreadtuneparams opens
        // it by name.
        fclose(f);
    }
    EXPECT_EQ(KSMreadtuneparams(env, spec.c_str()), 0) << KSMgeterrormsg(env);
    std::remove(spec.c_str());
    EXPECT_EQ(count(79), 1);
    // Local and remote models are not tuned together.
    KSMenv *local = nullptr;
    ASSERT_EQ(KSMemptyenv(&local), 0);
    ASSERT_EQ(KSMsetintparam(local, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(local), 0);
    KSMmodel *other = knapsack(local);
    KSMmodel *mixed[2] = {model, other};
    EXPECT_EQ(KSMtunemodels(env, 2, mixed), 10024);
    KSMfreemodel(other);
    KSMfreeenv(local);
    KSMfreemodel(model);
    KSMfreeenv(env);
    EXPECT_TRUE(worker.frame_errors().empty());
}

}  // namespace

namespace {

// The worker-start thread hands a started worker to the trial loop through
// its request and ready words, and ends when asked.
TEST(TuneWorkerStarterTest, StartsARequestedWorkerAndStops) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    ASSERT_EQ(KSMsetstrparam(env, "WorkerPool", worker.host().c_str()), 0);
    // Value initialisation zeroes the words shared with the thread, so ready, status and stop
    // start at 0.
    TuneWorkerStarter starter{};
    starter.env = env;
    ASSERT_EQ(mutex_create(&starter.lock), 0);
    starter.priority.store(-50, std::memory_order_relaxed);
    // The request is stored before the thread exists, so the thread finds it on its first look.
    // The release order also publishes the fields written above.
    starter.request.store(1, std::memory_order_release);
    OsThread *thread = nullptr;
    ASSERT_EQ(os_thread_start(env, tune_worker_starter, &starter, &thread), 0);
    // Polls for about 20 seconds at most. The acquire load of ready is what makes starter.worker
    // visible to this thread.
    for (int i = 0; i < 20000 && starter.ready.load(std::memory_order_acquire) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(starter.ready.load(std::memory_order_acquire), 1);
    EXPECT_EQ(starter.request.load(std::memory_order_acquire), 0);
    EXPECT_EQ(starter.status.load(std::memory_order_acquire), 0);
    Env *started = starter.worker;
    // Taking the pointer out passes ownership to the test, which releases it below. The slot is
    // emptied before ready goes back to 0, since from then on the thread may use it again.
    starter.worker = nullptr;
    starter.ready.store(0, std::memory_order_release);
    ASSERT_NE(started, nullptr);
    EXPECT_NE(started->owner.remote_connection, nullptr);
    // stop is set before the abort call, so a thread that wakes from an interrupted start finds
    // it. The lock is destroyed only after the join, when no other thread can hold it.
    starter.stop.store(1, std::memory_order_release);
    tune_worker_abort_start(&starter);
    os_thread_join(env, &thread);
    env_release(&started);
    mutex_destroy(&starter.lock);
    KSMfreeenv(env);
    // One request led to exactly one job; clearing ready did not start another.
    EXPECT_EQ(worker.jobs_started(), 1);
}

}  // namespace
