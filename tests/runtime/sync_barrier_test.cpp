// The thread barrier: no thread leaves a round before every thread has
// written its part of it, over many rounds and group sizes; a group of one
// has no barrier; bad counts and a failing allocation are refused; the
// start-flag wait returns the flag's value with the data written before it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../barrier/factor_test_env.h"
#include "runtime/errors.h"
#include "runtime/sync_barrier.h"

namespace {

using factor_test::HookedEnv;

// Each round every thread writes its slot, meets the others, checks that
// every slot holds the round, and meets them again before the next round
// overwrites the slots.  A barrier that lets a thread through early shows as
// a slot of the previous round.  With a late thread (a different one each
// round, held back a millisecond) the others stop spinning and sleep until
// it arrives; a missed wake-up shows as a test that never ends.
TEST(SyncBarrier, NoThreadPassesARoundEarly) {
    for (bool late : {false, true}) {
        for (int32_t threads : {2, 3, 4, 8}) {
            SCOPED_TRACE(std::string(late ? "a late thread, " : "") + "threads " + std::to_string(threads));
            HookedEnv h;
            const long before = h.live();
            SyncBarrier *b = nullptr;
            ASSERT_EQ(sync_barrier_create(h.env(), threads, &b), 0);
            ASSERT_NE(b, nullptr);
            const int32_t rounds = late ? 40 : 500;
            std::vector<int32_t> slot(size_t(threads), -1);
            std::vector<int32_t> wrong(size_t(threads), 0);
            auto body = [&](int32_t t) {
                for (int32_t r = 0; r < rounds; r++) {
                    if (late && r % threads == t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    slot[size_t(t)] = r;
                    sync_barrier_wait(b);
                    for (int32_t s = 0; s < threads; s++)
                        if (slot[size_t(s)] != r) wrong[size_t(t)]++;
                    sync_barrier_wait(b);
                }
            };
            std::vector<std::thread> pool;
            for (int32_t t = 1; t < threads; t++) pool.emplace_back(body, t);
            body(0);
            for (auto &th : pool) th.join();
            for (int32_t t = 0; t < threads; t++) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
            sync_barrier_destroy(h.env(), &b);
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(h.live(), before);
        }
    }
}

TEST(SyncBarrier, OneThreadBadCountsAndFailedAllocation) {
    HookedEnv h;
    SyncBarrier *b = reinterpret_cast<SyncBarrier *>(&h);  // overwritten by every call
    EXPECT_EQ(sync_barrier_create(h.env(), 1, &b), 0);
    EXPECT_EQ(b, nullptr);
    sync_barrier_wait(b);  // a group of one passes at once
    sync_barrier_destroy(h.env(), &b);
    for (int32_t bad : {0, -3}) {
        b = reinterpret_cast<SyncBarrier *>(&h);
        EXPECT_EQ(sync_barrier_create(h.env(), bad, &b), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(b, nullptr);
    }
    EXPECT_EQ(sync_barrier_create(h.env(), 2, nullptr), ERR_NULL_ARGUMENT);
    const long before = h.live();
    h.fail_after(0);
    b = reinterpret_cast<SyncBarrier *>(&h);
    EXPECT_EQ(sync_barrier_create(h.env(), 4, &b), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(b, nullptr);
    h.never_fail();
    EXPECT_EQ(h.live(), before);
    sync_barrier_destroy(h.env(), nullptr);
}

// The waiter sees the value of the flag and the data stored before it.
TEST(SpinWaitNonzero, ReturnsTheFlagAfterItsData) {
    for (int32_t value : {1, -1, 7}) {
        int32_t flag = 0;
        int64_t data = 0;
        int32_t seen = 0;
        int64_t seen_data = 0;
        std::thread waiter([&] {
            seen = spin_wait_nonzero(&flag);
            seen_data = data;
        });
        data = 1000 + value;
        std::atomic_ref<int32_t>(flag).store(value, std::memory_order_release);
        waiter.join();
        EXPECT_EQ(seen, value);
        EXPECT_EQ(seen_data, 1000 + value);
    }
}

}  // namespace
