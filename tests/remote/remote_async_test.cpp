// Asynchronous remote runs, the attribute cache, parameter changes during a
// run and the end of a session, against the loopback worker.  A run is held
// inside the host's callback (which the client loop runs on its thread)
// while the host's thread acts, so nothing depends on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "loopback_worker.h"
#include "model/model.h"
#include "remote/remote_run.h"

namespace {

using loopback::Worker;

std::string miplib(const char *name) {
    std::string path = KSM_TEST_DATA_DIR;
    path += "/miplib/";
    path += name;
    return path;
}

// Holds the loop's thread inside the first callback call at a where code
// until the host releases it.
struct CallbackGate {
    std::mutex mutex;
    std::condition_variable changed;
    int where = -1;  // the where code to stop at
    bool held = false, released = false, done = false;

    static int callback(KSMmodel *, void *, int where, void *data) {
        CallbackGate *g = static_cast<CallbackGate *>(data);
        std::unique_lock<std::mutex> lock(g->mutex);
        if (g->done || where != g->where) return 0;
        g->held = true;
        g->changed.notify_all();
        g->changed.wait(lock, [g] { return g->released; });
        g->done = true;
        return 0;
    }
    void wait_held() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class RemoteAsync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(worker.start());
        ASSERT_EQ(KSMemptyenv(&env), 0);
        KSMsetintparam(env, "LogToConsole", 0);
        ASSERT_EQ(KSMsetlogcallbackfuncenv(env, &append, &log), 0);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
        EXPECT_TRUE(worker.frame_errors().empty());
    }

    static void append(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

    int count(int routine) {
        const std::vector<int> r = worker.routines();
        return int(std::count(r.begin(), r.end(), routine));
    }

    Worker worker;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

TEST_F(RemoteAsync, StatusAndProgressDuringTheRunTerminateAndSync) {
    ASSERT_EQ(KSMreadmodel(env, miplib("p0033.mps.gz").c_str(), &model), 0) << KSMgeterrormsg(env);
    KSMmodel *other = nullptr;
    ASSERT_EQ(KSMreadmodel(env, miplib("p0033.mps.gz").c_str(), &other), 0) << KSMgeterrormsg(env);
    CallbackGate gate;
    gate.where = CB_WHERE_MESSAGE;  // the server's first log line
    ASSERT_EQ(KSMsetcallbackfunc(model, &CallbackGate::callback, &gate), 0);
    ASSERT_EQ(KSMoptimizeasync(model), 0) << KSMgeterrormsg(env);
    gate.wait_held();

    int status = 0;
    double obj = 0.0, open = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_INPROGRESS);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_EQ(obj, 1e100);
    EXPECT_EQ(KSMgetdblattr(model, "OpenNodeCount", &open), 0);
    EXPECT_EQ(open, -1.0);
    EXPECT_EQ(KSMisattravailable(model, "X"), 0);
    // Another model of the session waits for the run: nothing is sent.
    const size_t sent = worker.routines().size();
    int other_status = 0;
    double other_x = 0.0;
    EXPECT_EQ(KSMgetintattr(other, "Status", &other_status), KSM_ERROR_OPTIMIZATION_IN_PROGRESS);
    EXPECT_EQ(KSMgetdblattrelement(other, "X", 0, &other_x), KSM_ERROR_OPTIMIZATION_IN_PROGRESS);
    EXPECT_EQ(worker.routines().size(), sent);
    const int before = count(30);
    KSMterminate(model);
    EXPECT_EQ(count(30), before);  // the loop sends it, not this thread
    gate.release();

    const int rc = KSMsync(model);
    EXPECT_TRUE(rc == 0) << rc << " " << KSMgeterrormsg(env);
    EXPECT_GT(count(30), before);
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0) << KSMgeterrormsg(env);
    EXPECT_TRUE(status == KSM_INTERRUPTED || status == KSM_OPTIMAL) << status;
    KSMfreemodel(other);
}

TEST_F(RemoteAsync, ReadingXFetchesAllValuesOnceAndPrefetchGoesInOneCommand) {
    ASSERT_EQ(KSMreadmodel(env, miplib("p0033.mps.gz").c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    const int fetches = count(14);
    double x0 = 0.0, x1 = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "X", 0, &x0), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMgetdblattrelement(model, "X", 1, &x1), 0);
    EXPECT_EQ(count(14), fetches + 1);
    ASSERT_EQ(KSMprefetchattr(model, "UB"), 0);
    ASSERT_EQ(KSMprefetchattr(model, "LB"), 0);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 0, &obj), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(count(73), 1);
    EXPECT_EQ(count(14), fetches + 1);
    double lb = -1.0, ub = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "LB", 0, &lb), 0);
    ASSERT_EQ(KSMgetdblattrelement(model, "UB", 0, &ub), 0);
    EXPECT_EQ(lb, 0.0);
    EXPECT_EQ(count(73), 1);
    EXPECT_EQ(count(14), fetches + 1);
}

// An attribute reply shorter than asked is a protocol failure: nothing is
// copied and nothing is cached.
TEST_F(RemoteAsync, AShortAttributeReplyIs10022AndCopiesNothing) {
    ASSERT_EQ(KSMreadmodel(env, miplib("p0033.mps.gz").c_str(), &model), 0) << KSMgeterrormsg(env);
    loopback::WorkerFaults faults;
    faults.short_attribute = true;
    worker.faults(faults);
    std::vector<double> lb(33, -7.0);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, 33, lb.data()), KSM_ERROR_NETWORK);
    EXPECT_EQ(lb[0], -7.0);
    EXPECT_EQ(lb[32], -7.0);
    worker.faults(loopback::WorkerFaults());
    ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, 33, lb.data()), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(lb[0], 0.0);
}

// A new optimize sends the model's changes first and drops every fetched
// value: X is read afresh after the second solve.
TEST_F(RemoteAsync, ANewSolveDropsTheFetchedValues) {
    ASSERT_EQ(KSMreadmodel(env, miplib("p0033.mps.gz").c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    std::vector<double> x(33), again(33);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 33, x.data()), 0) << KSMgeterrormsg(env);
    const int fetched = count(14);
    // Fix the variable at 1 in the first solution to 0: the next solution
    // differs there.
    int j = 0;
    while (j < 33 && x[size_t(j)] < 0.5) j++;
    ASSERT_LT(j, 33);
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", j, 0.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 33, again.data()), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(count(14), fetched + 1);
    EXPECT_EQ(again[size_t(j)], 0.0);
}

TEST_F(RemoteAsync, NodefileStartWarnsAndStillSendsTheChange) {
    const int sent = count(16);
    ASSERT_EQ(KSMsetdblparam(env, "NodefileStart", 0.5), 0) << KSMgeterrormsg(env);
    EXPECT_NE(log.find("Warning: Use node files with caution on Kestrum Cloud or Zazariv Erodaz.\n"
                       "         Check the server log files to verify!\n"),
              std::string::npos);
    EXPECT_EQ(count(16), sent + 1);
    log.clear();
    ASSERT_EQ(KSMsetdblparam(env, "NodefileStart", 1e100), 0);
    EXPECT_EQ(log.find("Warning: Use node files"), std::string::npos);
}

// A change from the host's thread during a run reaches the server as
// routine 31 through the loop.
TEST_F(RemoteAsync, AParameterChangeDuringTheRunGoesThroughTheLoop) {
    ASSERT_EQ(KSMreadmodel(env, miplib("p0033.mps.gz").c_str(), &model), 0) << KSMgeterrormsg(env);
    CallbackGate gate;
    gate.where = CB_WHERE_MESSAGE;
    ASSERT_EQ(KSMsetcallbackfunc(model, &CallbackGate::callback, &gate), 0);
    ASSERT_EQ(KSMoptimizeasync(model), 0) << KSMgeterrormsg(env);
    gate.wait_held();
    const int before16 = count(16);
    std::thread releaser([&gate] { gate.release(); });
    // The hand-off returns once the loop has taken the change (or the run
    // has ended and it went as routine 16).
    EXPECT_EQ(KSMsetintparam(env, "MIPFocus", 1), 0) << KSMgeterrormsg(env);
    releaser.join();
    EXPECT_EQ(KSMsync(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(count(31) + count(16) - before16, 1);
}

TEST_F(RemoteAsync, FreeingTheEnvironmentPrintsTheStatistics) {
    double v[6] = {-1, -1, -1, -1, -1, -1};
    KSMgetcommstats(env, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_GT(v[1], 0.0);  // bytes received
    EXPECT_GT(v[2], 0.0);  // replies
    EXPECT_GT(v[4], 0.0);  // bytes sent
    EXPECT_GT(v[5], 0.0);  // requests
    log.clear();
    const int open = worker.jobs_open();
    KSMfreeenv(env);
    env = nullptr;
    EXPECT_EQ(worker.jobs_open(), open - 1);  // routine 2 ended the job's environment
    const size_t at = log.find("Zazariv Erodaz communication statistics:\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("  Sent: ", at), std::string::npos);
    EXPECT_NE(log.find("  Received: ", at), std::string::npos);
    EXPECT_NE(log.find(" msgs and ", at), std::string::npos);
}

// The environment is freed while its asynchronous run goes on: the run is
// terminated and waited for before the session ends.
TEST_F(RemoteAsync, FreeingTheEnvironmentDuringARunTerminatesItFirst) {
    ASSERT_EQ(KSMreadmodel(env, miplib("p0033.mps.gz").c_str(), &model), 0) << KSMgeterrormsg(env);
    CallbackGate gate;
    gate.where = CB_WHERE_MESSAGE;
    ASSERT_EQ(KSMsetcallbackfunc(model, &CallbackGate::callback, &gate), 0);
    ASSERT_EQ(KSMoptimizeasync(model), 0) << KSMgeterrormsg(env);
    gate.wait_held();
    // The run goes on once the release has asked it to terminate.
    RemoteRun *run = remote_run_of(env);
    ASSERT_NE(run, nullptr);
    std::thread releaser([&gate, run] {
        while (run->terminate_request.load(std::memory_order_acquire) == 0) std::this_thread::yield();
        gate.release();
    });
    KSMfreeenv(env);  // deferred: the model still holds it
    env = nullptr;
    releaser.join();
    EXPECT_GT(count(30), 0);
    EXPECT_EQ(remote_busy(model->env), 0);
    KSMfreemodel(model);  // the last holder: the session ends
    model = nullptr;
    EXPECT_NE(log.find("Zazariv Erodaz communication statistics:"), std::string::npos);
}

}  // namespace
