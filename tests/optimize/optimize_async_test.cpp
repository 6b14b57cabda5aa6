// KSMoptimizeasync and KSMsync: the run on its own thread, the busy model
// while it runs, the hand-over of the run's code and the joining of the
// thread.
#include <thread>

#include "optimize_fixture.h"
#include "runtime/errors.h"

namespace {

int async_state_seen;

int record_async_state(Model *model) {
    async_state_seen = model->async_state;
    return OPTIMIZE_PROBE_CONTINUE;
}

}  // namespace

TEST_F(OptimizeTest, AsyncRunKeepsTheModelBusyUntilItEnds) {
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
    EXPECT_EQ(menv()->active_callback, host_callback);
    EXPECT_EQ(menv()->in_api_call, 0);  // the call itself has returned

    probe_state.gate = 1;
    EXPECT_EQ(KSMsync(model), ERR_NUMERIC);  // the run's code
    EXPECT_EQ(async_state_seen, 2);
    EXPECT_EQ(model->busy, 0);
    EXPECT_EQ(model->async_thread, nullptr);
    EXPECT_EQ(model->async_state, 0);
    EXPECT_EQ(menv()->active_callback, nullptr);
    EXPECT_EQ(menv()->callback, host_callback);
    EXPECT_EQ(KSMcheckmodel(model), 0);

    // The code is handed over once.
    EXPECT_EQ(KSMsync(model), 0);
}

TEST_F(OptimizeTest, SyncFromInsideTheAsyncRunIsRefused) {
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

TEST_F(OptimizeTest, AsyncRunWithoutAlgorithmReportsThePlaceholder) {
    optimize_run_probe = nullptr;
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    EXPECT_EQ(KSMsync(model), ERR_NOT_SUPPORTED);
    EXPECT_NE(std::string(message()), "");
}

TEST_F(OptimizeTest, SyncWithoutAsyncRun) {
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
    probe_state.gate = 1;
    runner.join();
    EXPECT_EQ(blocking_rc, 0);
}

TEST_F(OptimizeTest, FinishedAsyncRunIsJoinedByTheNextCall) {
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
    EXPECT_EQ(model->async_thread, nullptr);
    EXPECT_EQ(model->busy, 0);

    // Freeing a model whose asynchronous run ended unsynchronized joins
    // the thread (TearDown frees the model; the sanitizer sees any leak).
    probe_state.result = 0;
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    wait_until_idle();
}

TEST_F(OptimizeTest, AsyncStartFailuresReleaseTheModel) {
    // The dump parameter asks for model files first; writing them is not
    // available, so the run never starts.
    register_host_callback();
    ASSERT_EQ(KSMsetintparam(menv(), "KEST_PAR_DUMP", 1), 0);
    EXPECT_EQ(KSMoptimizeasync(model), ERR_NOT_SUPPORTED);
    EXPECT_EQ(probe_state.entered.load(), 0);
    EXPECT_EQ(model->busy, 0);
    EXPECT_EQ(menv()->active_callback, nullptr);
    EXPECT_EQ(menv()->in_api_call, 0);
    EXPECT_EQ(KSMcheckmodel(model), 0);
}

TEST_F(OptimizeTest, StartAsyncHandsTheRunToAThread) {
    probe_state.result = ERR_NUMERIC;
    model->busy = 1;  // the caller's mark, released by the thread
    ASSERT_EQ(optimize_start_async(model), 0);
    EXPECT_EQ(async_wait(model), ERR_NUMERIC);
    EXPECT_EQ(model->busy, 0);
    EXPECT_EQ(model->async_thread, nullptr);
    EXPECT_EQ(model->async_state, 1);  // finished
    model->async_state = 0;
}
