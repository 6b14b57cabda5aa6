// KSMoptimizeasync and KSMsync: the run on its own thread, the busy model
// while it runs, the hand-over of the run's code and the joining of the
// thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "optimize_fixture.h"
#include "runtime/errors.h"

namespace {

int async_state_seen;

int record_async_state(Model *model) {
    async_state_seen = model->optimize.async_state;
    return OPTIMIZE_PROBE_CONTINUE;
}

// Makes a fresh directory the working directory for the lifetime of the
// object, then goes back and removes it (with the directory `blocker`, if
// one was made in it).
class ScratchWorkingDirectory {
public:
    ScratchWorkingDirectory() {
        char pattern[] = "/tmp/ksm_optimize_async_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        char *cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) return;
        saved_ = cwd;
        std::free(cwd);
        entered_ = chdir(dir_.c_str()) == 0;
    }
    ~ScratchWorkingDirectory() {
        if (entered_ && chdir(saved_.c_str()) != 0) std::abort();
        if (!blocker_.empty()) rmdir((dir_ + "/" + blocker_).c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    ScratchWorkingDirectory(const ScratchWorkingDirectory &) = delete;
    ScratchWorkingDirectory &operator=(const ScratchWorkingDirectory &) = delete;

    bool entered() const { return entered_; }

    // A directory under the name a file is to be written to.
    bool block(const char *name) {
        if (mkdir(name, 0700) != 0) return false;
        blocker_ = name;
        return true;
    }

private:
    std::string dir_, saved_, blocker_;
    bool entered_ = false;
};

}  // namespace

// The optimize fixture under the name of this file's subject.
class OptimizeAsyncTest : public OptimizeTest {};

TEST_F(OptimizeAsyncTest, AsyncRunKeepsTheModelBusyUntilItEnds) {
    register_host_callback();
    probe_state.gate = 0;
    probe_state.action = record_async_state;
    probe_state.result = ERR_NUMERIC;
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    wait_for_probe(1);

    // While the run is held inside, the model is busy for everything but
    // the waiting.
    EXPECT_EQ(KSMcheckmodel(model), ERR_IN_PROGRESS);
    EXPECT_EQ(KSMoptimize(model), ERR_IN_PROGRESS);
    EXPECT_EQ(KSMoptimizeasync(model), ERR_IN_PROGRESS);
    EXPECT_EQ(KSMfreemodel(model), ERR_IN_PROGRESS);
    EXPECT_EQ(menv()->callbacks.active_callback, host_callback);
    EXPECT_EQ(menv()->run.in_api_call, 0);  // the call itself has returned

    probe_state.gate = 1;
    EXPECT_EQ(KSMsync(model), ERR_NUMERIC);  // the run's code
    EXPECT_EQ(async_state_seen, 2);
    EXPECT_EQ(model->run.busy, 0);
    EXPECT_EQ(model->optimize.async_thread, nullptr);
    EXPECT_EQ(model->optimize.async_state, 0);
    EXPECT_EQ(menv()->callbacks.active_callback, nullptr);
    EXPECT_EQ(menv()->callbacks.callback, host_callback);
    EXPECT_EQ(KSMcheckmodel(model), 0);

    // The code is handed over once.
    EXPECT_EQ(KSMsync(model), 0);
}

// While the run goes on, a poll of Status from the host reads 14 (in
// progress) and leaves the environment's message to the run; the other
// results belong to the run until it has ended.  (A poll that read the
// run's final Status early let the host go on while the run was still
// writing its message.)
TEST_F(OptimizeAsyncTest, StatusReadsInProgressUntilTheAsyncRunHasEnded) {
    probe_state.gate = 0;
    probe_state.result = ERR_NUMERIC;
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    wait_for_probe(1);
    set_model_error(model, ERR_NUMERIC, 1, "the run's message");
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_INPROGRESS);
    EXPECT_STREQ(message(), "the run's message");
    double obj = 0;
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);  // the run's progress: nothing yet
    EXPECT_EQ(obj, 1e100);
    double runtime = 0;
    EXPECT_EQ(KSMgetdblattr(model, "Runtime", &runtime), ERR_IN_PROGRESS);
    EXPECT_STREQ(message(), "the run's message");
    double x[2];
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), ERR_IN_PROGRESS);
    probe_state.gate = 1;
    EXPECT_EQ(KSMsync(model), ERR_NUMERIC);
    EXPECT_STREQ(message(), "the run's message");
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_LOADED);
}

TEST_F(OptimizeAsyncTest, SyncFromInsideTheAsyncRunIsRefused) {
    static int inner_rc;
    inner_rc = -1;
    probe_state.action = [](Model *m) {
        inner_rc = KSMsync(m);  // as a callback of the run would
        return 0;
    };
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    EXPECT_EQ(KSMsync(model), 0);
    EXPECT_EQ(inner_rc, ERR_IN_PROGRESS);
}

// Without the probe the run on its thread reaches the real solvers: the
// LP simplex, the barrier, PDHG and the nonlinear barrier (Method 7, to its
// interior tolerance) solve the small model; the distributed concurrent
// optimizer, which finds no worker without a WorkerPool, ends with the
// 10030 and message that KSMsync hands over.
TEST_F(OptimizeAsyncTest, AsyncRunHandsOverTheSolversCode) {
    struct SolverCase {
        int method;
        int jobs;  // ConcurrentJobs
        int code;
        const char *error;  // nullptr: the LP is solved
    };
    const SolverCase cases[] = {
        {-1, 0, 0, nullptr},
        {2, 0, 0, nullptr},
        {6, 0, 0, nullptr},
        {7, 0, 0, nullptr},
        {-1, 1, ERR_CSWORKER, "No distributed workers available"},
    };
    env->shared.test_hooks.optimize_probe = nullptr;
    // A worker pool nobody listens at: the distributed run finds no worker.
    ASSERT_EQ(KSMsetstrparam(menv(), "WorkerPool", "127.0.0.1:1"), 0);
    for (const SolverCase &c : cases) {
        SCOPED_TRACE("Method " + std::to_string(c.method) + ", ConcurrentJobs " +
                     std::to_string(c.jobs));
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "Method", c.method), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "ConcurrentJobs", c.jobs), 0);
        ASSERT_EQ(KSMoptimizeasync(model), 0);
        EXPECT_EQ(KSMsync(model), c.code) << message();
        EXPECT_EQ(model->run.busy, 0);
        // The message first: the attribute queries clear it.
        if (c.error != nullptr) {
            EXPECT_STREQ(message(), c.error);
            continue;
        }
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, 2);
        double obj = -1.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, 0.0, c.method == 7 ? 1e-6 : 1e-9);
    }
}

// Calls the host makes between the end of a failed run and the sync, such
// as a poll of Status, clear the environment's message; KSMsync still
// reports the run's own message with its code, and Status reads a status.
TEST_F(OptimizeAsyncTest, AsyncRunMessageSurvivesCallsBeforeTheSync) {
    env->shared.test_hooks.optimize_probe = nullptr;
    ASSERT_EQ(KSMsetstrparam(menv(), "WorkerPool", "127.0.0.1:1"), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "ConcurrentJobs", 1), 0);
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    wait_until_idle();
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_STREQ(message(), "");
    EXPECT_EQ(KSMsync(model), ERR_CSWORKER);
    EXPECT_STREQ(message(), "No distributed workers available");
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_LOADED);
    // Reported once: the next sync has nothing to hand over.
    EXPECT_EQ(KSMsync(model), 0);
}

TEST_F(OptimizeAsyncTest, SyncWithoutAsyncRun) {
    EXPECT_EQ(KSMsync(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(KSMsync(model), 0);

    // A model busy with a blocking optimize on another thread cannot be
    // synchronized.
    probe_state.gate = 0;
    probe_state.result = 0;
    int blocking_rc = -1;
    std::thread runner([&] { blocking_rc = KSMoptimize(model); });
    wait_for_probe(1);
    EXPECT_EQ(KSMsync(model), ERR_IN_PROGRESS);
    EXPECT_STREQ(message(), "Attempted to access a model while optimization is in progress");
    probe_state.gate = 1;
    runner.join();
    EXPECT_EQ(blocking_rc, 0);
}

TEST_F(OptimizeAsyncTest, FinishedAsyncRunIsJoinedByTheNextCall) {
    probe_state.result = 0;
    // Ended but never synchronized: the next asynchronous run joins the
    // thread of the first.
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    wait_until_idle();
    probe_state.result = ERR_NUMERIC;
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    EXPECT_EQ(KSMsync(model), ERR_NUMERIC);

    // A blocking optimize after an unsynchronized asynchronous run is an
    // ordinary blocking run that reports its own code.
    probe_state.result = 0;
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    wait_until_idle();
    probe_state.result = ERR_INVALID_ARGUMENT;
    EXPECT_EQ(KSMoptimize(model), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(model->optimize.async_thread, nullptr);
    EXPECT_EQ(model->run.busy, 0);

    // Freeing a model whose asynchronous run ended unsynchronized joins
    // the thread (TearDown frees the model; the sanitizer sees any leak).
    probe_state.result = 0;
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    wait_until_idle();
}

TEST_F(OptimizeAsyncTest, AsyncStartFailuresReleaseTheModel) {
    // The dump parameter asks for model files in the working directory
    // before the run; a directory in the place of the first one makes the
    // write fail, so the run never starts.
    ScratchWorkingDirectory scratch;
    ASSERT_TRUE(scratch.entered());
    ASSERT_TRUE(scratch.block("kestrum.mps"));
    register_host_callback();
    ASSERT_EQ(KSMsetintparam(menv(), "KEST_PAR_DUMP", 1), 0);
    EXPECT_EQ(KSMoptimizeasync(model), ERR_FILE_WRITE);
    EXPECT_STREQ(message(), "Unable to write to file 'kestrum.mps'");
    EXPECT_EQ(probe_state.entered.load(), 0);
    EXPECT_EQ(model->run.busy, 0);
    EXPECT_EQ(menv()->callbacks.active_callback, nullptr);
    EXPECT_EQ(menv()->run.in_api_call, 0);
    EXPECT_EQ(KSMcheckmodel(model), 0);
}

TEST_F(OptimizeAsyncTest, StartAsyncHandsTheRunToAThread) {
    probe_state.result = ERR_NUMERIC;
    model->run.busy = 1;  // the caller's mark, released by the thread
    ASSERT_EQ(optimize_start_async(model), 0);
    EXPECT_EQ(async_wait(model), ERR_NUMERIC);
    EXPECT_EQ(model->run.busy, 0);
    EXPECT_EQ(model->optimize.async_thread, nullptr);
    EXPECT_EQ(model->optimize.async_state, 1);  // finished
    model->optimize.async_state = 0;
}
