// The fields of the PDHG state that one thread writes while others read
// them: the start flag, the crossover stop flag (also a terminate flag of
// the environment) and a crossover slot's copy pointer.  Each publishes
// what its writer stored before it; run under ThreadSanitizer these tests
// also show the accesses race-free.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "model/model.h"
#include "pdhg/pdhg_state.h"
#include "runtime/env.h"
#include "runtime/limits.h"
#include "runtime/sync_barrier.h"
#include "test_env.h"

namespace {

// Waiting threads see the data written before the go, or return at once
// on an abort without reading it.
TEST(PdhgStateShared, StartFlagPublishesTheStart) {
    for (int go : {int(PDHG_START_GO), int(PDHG_START_ABORT)}) {
        PdhgState state{};
        std::vector<double> data(64, 0.0);
        const int waiters = 3;
        std::vector<double> seen(waiters, -1.0);
        std::vector<std::thread> team;
        for (int t = 0; t < waiters; t++)
            team.emplace_back([&, t] {
                if (spin_wait_nonzero(&state.start_flag) == PDHG_START_GO) {
                    double sum = 0.0;
                    for (double v : data) sum += v;
                    seen[size_t(t)] = sum;
                }
            });
        for (size_t i = 0; i < data.size(); i++) data[i] = 1.0;
        pdhg_start_flag_store(&state, go);
        for (std::thread &th : team) th.join();
        EXPECT_EQ(pdhg_start_flag_load(&state), go);
        for (int t = 0; t < waiters; t++) EXPECT_EQ(seen[size_t(t)], go == PDHG_START_GO ? 64.0 : -1.0);
    }
}

// A stop written by a crossover task is seen by the PDHG threads as a
// terminate request of their environment.
TEST_F(QuietEnvTest, PdhgStopFlagIsATerminateFlagOfTheEnvironment) {
    PdhgState state{};
    TerminateFlagNode node{};
    env_push_terminate_flag(env, &node, &state.stop);
    EXPECT_EQ(terminate_requested(env), 0);
    std::thread reporter([&] { pdhg_stop_write(&state, 1); });
    while (terminate_requested(env) == 0) std::this_thread::yield();
    reporter.join();
    EXPECT_EQ(pdhg_stop_read(&state), 1);
    env_pop_terminate_flag(env);
    EXPECT_EQ(terminate_requested(env), 0);
}

// A slot's copy stored by the launching thread is seen whole by a thread
// that loads the pointer.
TEST(PdhgStateShared, SlotCopyPointerPublishesTheCopy) {
    PdhgState state{};
    Model copy{};
    Model *seen = nullptr;
    int32_t status = 0;
    std::thread reader([&] {
        Model *m = nullptr;
        while ((m = crossover_slot_copy_load(&state.slots[3])) == nullptr) std::this_thread::yield();
        seen = m;
        status = m->status;
    });
    copy.status = 7;
    crossover_slot_copy_store(&state.slots[3], &copy);
    reader.join();
    EXPECT_EQ(seen, &copy);
    EXPECT_EQ(status, 7);
}

}  // namespace
