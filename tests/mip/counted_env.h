// An environment for the tests of the MIP records: its host allocation
// hooks count the live blocks, so that a test sees a free routine give back
// every block its create routine took, and can make the next allocations
// fail to reach the failure paths.  Memory counting is on, as after a
// start.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/threads.h"

struct CountedBlocks {
    int live = 0;
    int fail_after = -1;  // allocations that still succeed; -1 no limit
    // With fail_once only the allocation fail_after names fails; the ones
    // after it succeed again.
    bool fail_once = false;
};

inline bool counted_fails(CountedBlocks *blocks) {
    if (blocks->fail_after < 0) return false;
    if (blocks->fail_after == 0) {
        if (blocks->fail_once) blocks->fail_after = -1;
        return true;
    }
    blocks->fail_after--;
    return false;
}

inline void *counted_malloc(size_t size, void *data) {
    auto *blocks = static_cast<CountedBlocks *>(data);
    if (counted_fails(blocks)) return nullptr;
    void *p = std::malloc(size);
    if (p != nullptr) blocks->live++;
    return p;
}
inline void *counted_calloc(size_t count, size_t size, void *data) {
    auto *blocks = static_cast<CountedBlocks *>(data);
    if (counted_fails(blocks)) return nullptr;
    void *p = std::calloc(count, size);
    if (p != nullptr) blocks->live++;
    return p;
}
inline void *counted_realloc(void *ptr, size_t size, void *data) {
    auto *blocks = static_cast<CountedBlocks *>(data);
    if (counted_fails(blocks)) return nullptr;
    void *p = std::realloc(ptr, size);
    if (p != nullptr && ptr == nullptr) blocks->live++;
    return p;
}
inline void counted_free(void *ptr, void *data) {
    if (ptr != nullptr) static_cast<CountedBlocks *>(data)->live--;
    std::free(ptr);
}

class CountedEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, counted_malloc, counted_calloc, counted_realloc,
                                        counted_free, nullptr, nullptr, &blocks),
                  0);
        ASSERT_EQ(mutex_create(&env->owner.mem_count_lock), 0);
        base_blocks = blocks.live;
    }
    void TearDown() override {
        blocks.fail_after = -1;
        KSMfreeenv(env);
        EXPECT_EQ(blocks.live, 0);
    }
    // Live blocks beyond those of the environment itself.
    int live_blocks() const { return blocks.live - base_blocks; }

    CountedBlocks blocks;
    int base_blocks = 0;
    Env *env = nullptr;
};

// The counted environment, quiet and started, for the tests that run
// solver routines on it.  The start makes the environment's counting lock
// itself, so the one the set-up above made is dropped first; live_blocks()
// counts from after the start.
class StartedCountedEnvTest : public CountedEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CountedEnvTest::SetUp());
        mutex_destroy(&env->owner.mem_count_lock);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        base_blocks = blocks.live;
    }
};
