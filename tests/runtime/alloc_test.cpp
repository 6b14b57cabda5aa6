// The environment allocator (hooks, memory counting, MemLimit and
// SoftMemLimit) and MemPool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// Host allocation hooks that log their calls, keep a count of live blocks
// and can be told to fail.
struct HookLog {
    // Goes up for a fresh non-null block and down for a non-null free. A realloc that moves or
    // resizes an existing block leaves it alone, so zero at the end means allocations and frees
    // matched.
    int live_blocks = 0;
    size_t last_malloc_size = 0;
    size_t last_calloc_count = 0;
    size_t last_calloc_size = 0;
    size_t last_realloc_size = 0;
    // The raw start of the block as the host sees it, not the pointer the library hands out. A
    // refused call returns before this is set, so it then still holds the previous block.
    void *last_returned = nullptr;
    void *last_freed = nullptr;
    int fail_after = -1;  // allocations left before every further one fails; -1 never
};

// With fail_after at 1 the first call passes and lowers it to 0, and from then on calls fail until
// a test resets it. Zero is not lowered further, because -1 would mean never fail.
bool hook_should_fail(HookLog *log) {
    if (log->fail_after < 0) return false;
    if (log->fail_after == 0) return true;
    log->fail_after--;
    return false;
}

void *hook_malloc(size_t size, void *data) {
    HookLog *log = static_cast<HookLog *>(data);
    // Logged before the failure check, so a refused request still shows the size that was asked
    // for.
    log->last_malloc_size = size;
    if (hook_should_fail(log)) return nullptr;
    void *p = std::malloc(size);
    if (p) log->live_blocks++;
    log->last_returned = p;
    return p;
}

void *hook_calloc(size_t count, size_t size, void *data) {
    HookLog *log = static_cast<HookLog *>(data);
    log->last_calloc_count = count;
    log->last_calloc_size = size;
    if (hook_should_fail(log)) return nullptr;
    void *p = std::calloc(count, size);
    if (p) log->live_blocks++;
    log->last_returned = p;
    return p;
}

void *hook_realloc(void *ptr, size_t size, void *data) {
    HookLog *log = static_cast<HookLog *>(data);
    log->last_realloc_size = size;
    if (hook_should_fail(log)) return nullptr;
    void *p = std::realloc(ptr, size);
    // Only a realloc of null creates a block; counting a resize as well would leave live_blocks
    // too high after the one matching free.
    if (p && !ptr) log->live_blocks++;
    log->last_returned = p;
    return p;
}

void hook_free(void *ptr, void *data) {
    HookLog *log = static_cast<HookLog *>(data);
    log->last_freed = ptr;
    if (ptr) log->live_blocks--;
    std::free(ptr);
}

// Turns memory counting on the way the environment start does.
void start_counting(Env *env) {
    // The lock's existence in the master is what switches counting on. Going through shared.master
    // makes this work for a copy as well. A failed ASSERT here leaves only this helper, not the
    // calling test.
    ASSERT_EQ(mutex_create(&env->shared.master->owner.mem_count_lock), 0);
}

// Bytes noted in the current thread's record but not yet added to mem_in_use. The value can be
// negative when more was freed than allocated since the last flush.
int64_t pending(Env *env) { return current_worker_record(env)->pending_mem; }

class CountingEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        start_counting(env);
    }
    void TearDown() override { KSMfreeenv(env); }
    Env *env = nullptr;
};

class HookedEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        // The address of log is the data argument that each hook casts back to HookLog. It has to
        // stay valid until KSMfreeenv has returned, which holds because log is a fixture member.
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, hook_malloc, hook_calloc, hook_realloc, hook_free,
                                        nullptr, nullptr, &log),
                  0);
    }
    void TearDown() override {
        KSMfreeenv(env);
        EXPECT_EQ(log.live_blocks, 0);  // the Env and everything it made went back to the host
    }
    HookLog log;
    Env *env = nullptr;
};

TEST(AllocNoEnv, PlainRuntimeWithoutEnv) {
    void *p = env_malloc(nullptr, 64);
    ASSERT_NE(p, nullptr);
    p = env_realloc(nullptr, p, 128);
    ASSERT_NE(p, nullptr);
    env_free(nullptr, p);
    int *z = static_cast<int *>(env_calloc(nullptr, 8, sizeof(int)));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 8; i++) EXPECT_EQ(z[i], 0);
    // A null result here means the block was released, not that the call failed; z must not be
    // used or freed afterwards.
    EXPECT_EQ(env_realloc(nullptr, z, 0), nullptr);  // frees
    env_free(nullptr, nullptr);
    KSMfree(nullptr);
    KSMfree(std::malloc(10));
}

TEST(AllocNoEnv, CallocSizeOverflowIsRefused) {
    // The true product is about twice SIZE_MAX, so it cannot be held in a size_t. The refusal is
    // checked both without an environment and with one.
    EXPECT_EQ(env_calloc(nullptr, SIZE_MAX / 2, 4), nullptr);
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    EXPECT_EQ(env_calloc(env, SIZE_MAX / 2, 4), nullptr);
    KSMfreeenv(env);
}

TEST(AllocCounting, NothingCountedBeforeStart) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    int64_t before = pending(env);
    // 8 MiB is more than the 5 MiB that LargeBlockFlushesAtOnce sees flushed immediately, so if it
    // were counted it would show up in mem_in_use.
    void *p = env_malloc(env, 8 << 20);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pending(env), before);
    EXPECT_EQ(env->owner.mem_in_use, 0);
    env_free(env, p);
    KSMfreeenv(env);
}

TEST_F(CountingEnv, AllocateAndFreeLeavesCountsUnchanged) {
    int64_t in_use = env->owner.mem_in_use;
    int64_t before = pending(env);
    void *p = env_malloc(env, 1 << 20);
    ASSERT_NE(p, nullptr);
    // Without hooks the counted size is what malloc_usable_size reports, which may exceed the
    // request, so comparing with 1 << 20 would be wrong. A block of 1 MiB stays in the pending
    // difference.
    EXPECT_EQ(pending(env), before + int64_t(malloc_usable_size(p)));
    env_free(env, p);
    EXPECT_EQ(pending(env), before);
    EXPECT_EQ(env->owner.mem_in_use, in_use);
}

TEST_F(CountingEnv, LargeBlockFlushesAtOnce) {
    int64_t in_use = env->owner.mem_in_use;
    int64_t before = pending(env);
    void *p = env_malloc(env, 5 << 20);
    ASSERT_NE(p, nullptr);
    int64_t size = int64_t(malloc_usable_size(p));
    // The flush moves the whole pending difference, not just this block. That is why the expected
    // total includes before, and why before is still in the total after the free.
    EXPECT_EQ(pending(env), 0);
    EXPECT_EQ(env->owner.mem_in_use, in_use + before + size);
    EXPECT_EQ(env->owner.mem_peak, env->owner.mem_in_use);
    int64_t peak = env->owner.mem_peak;
    env_free(env, p);  // the release flushes too: the peak stays
    EXPECT_EQ(env->owner.mem_in_use, in_use + before);
    EXPECT_EQ(env->owner.mem_peak, peak);
}

TEST_F(CountingEnv, CopiesCountIntoTheMaster) {
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    // The copy has no lock of its own; its allocations are counted because the master has one.
    EXPECT_EQ(copy->owner.mem_count_lock, nullptr);
    int64_t in_use = env->owner.mem_in_use;
    int64_t before = pending(env);
    void *p = env_malloc(copy, 6 << 20);
    ASSERT_NE(p, nullptr);
    // The term before was read through env, yet the copy's allocation flushes it: both use the
    // same thread record, and the total lands in the master.
    EXPECT_EQ(env->owner.mem_in_use, in_use + before + int64_t(malloc_usable_size(p)));
    EXPECT_EQ(copy->owner.mem_in_use, 0);
    env_free(copy, p);
    env_release(&copy);
}

TEST_F(CountingEnv, CountNeverGoesNegative) {
    // A block from before the start, released once counting is on, takes
    // more off the count than was ever added.
    env->owner.mem_in_use = 100;
    // 100 - 5,242,880 would give -5,242,780. The flush stores 0 instead and still clears the
    // pending difference, so the shortfall is dropped and not carried into later counts.
    current_worker_record(env)->pending_mem = -(5 << 20);
    mem_flush_thread_delta(env, current_worker_record(env));
    EXPECT_EQ(env->owner.mem_in_use, 0);
    EXPECT_EQ(pending(env), 0);
}

TEST_F(CountingEnv, FlushMovesThePendingDifference) {
    env->owner.mem_in_use = 1000;
    env->owner.mem_peak = 1000;
    current_worker_record(env)->pending_mem = 500;
    mem_flush_thread_delta(env, current_worker_record(env));
    EXPECT_EQ(env->owner.mem_in_use, 1500);
    EXPECT_EQ(env->owner.mem_peak, 1500);
    EXPECT_EQ(pending(env), 0);
    // A negative difference lowers the total from 1500 to 1300, while the peak keeps the highest
    // total reached.
    current_worker_record(env)->pending_mem = -200;
    mem_flush_thread_delta(env, current_worker_record(env));
    EXPECT_EQ(env->owner.mem_in_use, 1300);
    EXPECT_EQ(env->owner.mem_peak, 1500);
    env->owner.mem_in_use = 0;
}

TEST(AllocCounting, FlushIgnoredWhileCountingIsOff) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    current_worker_record(env)->pending_mem = 7;
    // Without the lock the flush returns early, and the 7 stays in the record instead of being
    // moved or cleared.
    mem_flush_thread_delta(env, current_worker_record(env));
    EXPECT_EQ(pending(env), 7);
    EXPECT_EQ(env->owner.mem_in_use, 0);
    // A null environment or a null record must be accepted as a call that does nothing.
    mem_flush_thread_delta(nullptr, current_worker_record(env));
    mem_flush_thread_delta(env, nullptr);
    current_worker_record(env)->pending_mem = 0;
    KSMfreeenv(env);
}

// MemLimit of 2 (2e9 bytes) with 1.9e9 bytes counted.
TEST_F(CountingEnv, MemLimitRefusesWhatWouldPassIt) {
    env->pv.MemLimit = 2;
    current_worker_record(env)->pending_mem = 0;
    env->owner.mem_in_use = 1900000000;
    // 1.9e9 + 0.2e9 = 2.1e9 is over the limit of 2e9. The refusal must leave both the total and
    // the pending difference as they were, or failed requests would use up the limit.
    EXPECT_EQ(env_malloc(env, 200000000), nullptr);
    EXPECT_EQ(env_calloc(env, 200000000, 1), nullptr);
    EXPECT_EQ(env->owner.mem_in_use, 1900000000);
    EXPECT_EQ(pending(env), 0);

    // 1.95e9 still fits. The block is large enough to be flushed at once, so mem_in_use can be
    // tested directly; it may be higher because the usable size can exceed the request.
    void *p = env_malloc(env, 50000000);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(env->owner.mem_in_use, 1950000000);
    env_free(env, p);
    env->owner.mem_in_use = 0;
}

TEST_F(CountingEnv, ReallocGrowthIsTestedAgainstTheLimit) {
    void *p = env_malloc(env, 1000);
    ASSERT_NE(p, nullptr);
    static_cast<char *>(p)[999] = 'x';
    // Read now, because p is no longer valid once the later realloc has succeeded.
    int64_t old_size = int64_t(malloc_usable_size(p));
    env->pv.MemLimit = 1e-3;  // 1,000,000 bytes
    int64_t before = pending(env);
    EXPECT_EQ(env_realloc(env, p, 2000000), nullptr);
    EXPECT_EQ(pending(env), before);
    EXPECT_EQ(static_cast<char *>(p)[999], 'x');  // the old block stays valid and counted
    void *q = env_realloc(env, p, 5000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(static_cast<char *>(q)[999], 'x');
    // before already contains the old block, so its size is taken off and the new usable size put
    // on. After the free only the subtraction remains.
    EXPECT_EQ(pending(env), before - old_size + int64_t(malloc_usable_size(q)));
    env_free(env, q);
    EXPECT_EQ(pending(env), before - old_size);
}

// Every byte is counted, and an allocation past a small MemLimit is refused:
// a library operation that needs memory then fails with 10001.
TEST_F(CountingEnv, SmallMemLimitMakesOperationsFailWithOutOfMemory) {
    env->pv.MemLimit = 0.0001;  // 100,000 bytes
    std::vector<void *> blocks;
    // 100,000 / 4096 is about 24.4, so the loop ends near 24 blocks. Totals this small can still
    // sit in the pending difference, so the limit test has to take unflushed bytes into account.
    for (void *b; (b = env_malloc(env, 4096)) != nullptr;) blocks.push_back(b);
    // Every block was counted: the limit stopped the loop after ~100,000 bytes.
    EXPECT_GE(blocks.size(), 20u);
    EXPECT_LE(blocks.size(), 25u);

    Env *copy = nullptr;
    // Saved to show that a copy that fails partway leaves no extra reference on env and hands back
    // no half-made environment.
    int refs = env->owner.ref_count;
    EXPECT_EQ(env_copy(env, &copy, 0), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(env->owner.ref_count, refs);
    EXPECT_STREQ(KSMgeterrormsg(env), "Out of memory");

    for (void *block : blocks) env_free(env, block);
    ASSERT_EQ(env_copy(env, &copy, 0), 0);  // fits again once memory was given back
    env_release(&copy);
    env->pv.MemLimit = 1e100;
}

TEST_F(CountingEnv, SoftMemLimit) {
    env->owner.mem_in_use = 3000000000;
    EXPECT_EQ(soft_mem_limit_reached(env, 0), 0);  // default: no limit
    env->pv.SoftMemLimit = 2;
    EXPECT_EQ(soft_mem_limit_reached(env, 0), 1);
    env->pv.SoftMemLimit = 4;
    EXPECT_EQ(soft_mem_limit_reached(env, 0), 0);
    // The second argument is added to the usage before the comparison: 3e9 + 1.5e9 = 4.5e9 passes
    // 4e9, although the 3e9 alone does not.
    EXPECT_EQ(soft_mem_limit_reached(env, 1500000000), 1);
    env->owner.mem_in_use = 0;
}

TEST(AllocCounting, LimitQueriesSeeNoUsageWhileCountingIsOff) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    env->pv.MemLimit = 1;
    env->pv.SoftMemLimit = 1;
    // With counting off the usage is taken as zero, so only the extra bytes are compared with 1e9:
    // 999,999,999 stays below it and 1,000,000,001 does not.
    EXPECT_EQ(soft_mem_limit_reached(env, 999999999), 0);
    EXPECT_EQ(soft_mem_limit_reached(env, 1000000001), 1);
    void *p = env_malloc(env, 1 << 20);  // no limit test without counting
    EXPECT_NE(p, nullptr);
    env_free(env, p);
    KSMfreeenv(env);
}

// Threads that are not pool workers share the main-thread record; no update
// of its pending difference may get lost.
TEST_F(CountingEnv, ConcurrentCountingStaysExact) {
    // Empties the record before the total is overwritten; a leftover difference would be added by
    // the final flush and spoil the exact comparison with base.
    mem_flush_thread_delta(env, current_worker_record(env));
    const int64_t base = int64_t(1) << 40;  // far from the clamp at zero
    env->owner.mem_in_use = base;
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([this, t, &go] {
            // Holds the threads until all six have been started, so that their updates overlap.
            while (go.load() == 0) {
            }
            for (int round = 0; round < 200; round++) {
                void *blocks[8];
                for (int i = 0; i < 8; i++) {
                    // Gives 1 to 97 KiB, varying by round, slot and thread: thread 0, round 0,
                    // slot 1 asks for 14 KiB.
                    size_t size = size_t(1 + (round * 7 + i * 13 + t) % 97) * 1024;
                    // Each thread does this in four of its 200 rounds (thread 2 in rounds 2, 52,
                    // 102 and 152), forcing flushes while other threads change the same record.
                    if (i == 0 && round % 50 == t) size = 5 << 20;
                    blocks[i] = env_malloc(env, size);
                    ASSERT_NE(blocks[i], nullptr);
                }
                // Slot 3 holds at most 97 KiB (99,328 bytes), so this is a growth each time and
                // exercises swapping an old size for a new one under contention.
                blocks[3] = env_realloc(env, blocks[3], 300000);
                ASSERT_NE(blocks[3], nullptr);
                for (int i = 0; i < 8; i++) env_free(env, blocks[i]);
            }
        });
    }
    go.store(1);
    for (std::thread &th : threads) th.join();
    // Small differences may still be pending after the joins; without this flush mem_in_use could
    // be off even though nothing was lost.
    mem_flush_thread_delta(env, current_worker_record(env));
    EXPECT_EQ(env->owner.mem_in_use, base);
    EXPECT_GE(env->owner.mem_peak, base);
    env->owner.mem_in_use = 0;
}

// With hooks every block carries a 16-byte header with its counted size.
TEST_F(HookedEnv, MallocGoesThroughTheHookWithAHeader) {
    void *p = env_malloc(env, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(log.last_malloc_size, 116u);
    // The caller's pointer lies 16 bytes past the start the host returned. env_free has to step
    // back by the same amount, since the host can only free its own start address.
    EXPECT_EQ(p, static_cast<char *>(log.last_returned) + 16);
    EXPECT_EQ(*static_cast<uint64_t *>(log.last_returned), 0u);  // counting off: header 0
    void *start = log.last_returned;
    env_free(env, p);
    EXPECT_EQ(log.last_freed, start);

    void *z = env_calloc(env, 10, 10);
    ASSERT_NE(z, nullptr);
    // Count and size are folded into one element of 10 * 10 + 16 = 116 bytes, so there is one
    // header for the whole array.
    EXPECT_EQ(log.last_calloc_count, 1u);
    EXPECT_EQ(log.last_calloc_size, 116u);
    env_free(env, z);
}

TEST_F(HookedEnv, HeaderHoldsTheCountedSize) {
    start_counting(env);
    int64_t before = pending(env);
    void *p = env_malloc(env, 100);
    ASSERT_NE(p, nullptr);
    // The counted size includes the header: 100 + 16 = 116. The realloc below reads this value to
    // take 116 off the pending difference and puts 1016 on.
    EXPECT_EQ(*reinterpret_cast<uint64_t *>(static_cast<char *>(p) - 16), 116u);
    EXPECT_EQ(pending(env), before + 116);

    p = env_realloc(env, p, 1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(log.last_realloc_size, 1016u);
    EXPECT_EQ(*reinterpret_cast<uint64_t *>(static_cast<char *>(p) - 16), 1016u);
    EXPECT_EQ(pending(env), before + 1016);
    env_free(env, p);
    EXPECT_EQ(pending(env), before);
}

TEST_F(HookedEnv, BlockFromBeforeTheStartIsNotSubtracted) {
    void *p = env_malloc(env, 1000);
    ASSERT_NE(p, nullptr);
    // Must come after the allocation: the header then holds 0, so the free subtracts nothing,
    // although counting is on by that time.
    start_counting(env);
    int64_t before = pending(env);
    env_free(env, p);
    EXPECT_EQ(pending(env), before);
}

TEST_F(HookedEnv, ReallocOfNullAndToZero) {
    void *p = env_realloc(env, nullptr, 40);  // like env_malloc
    ASSERT_NE(p, nullptr);
    // The request reaches the realloc hook with a null pointer, not the malloc hook: 40 + 16 = 56.
    EXPECT_EQ(log.last_realloc_size, 56u);
    EXPECT_EQ(p, static_cast<char *>(log.last_returned) + 16);
    void *start = log.last_returned;
    EXPECT_EQ(env_realloc(env, p, 0), nullptr);  // frees
    EXPECT_EQ(log.last_freed, start);
    EXPECT_EQ(env_realloc(env, nullptr, 0), nullptr);
}

TEST_F(HookedEnv, FailedHookLeavesTheBlockAndTheCounts) {
    start_counting(env);
    void *p = env_malloc(env, 64);
    ASSERT_NE(p, nullptr);
    static_cast<char *>(p)[63] = 'k';
    int64_t before = pending(env);
    // All three kinds of request now fail in the host. None may leave bytes in the pending
    // difference, and the failed realloc must keep p and its contents.
    log.fail_after = 0;
    EXPECT_EQ(env_malloc(env, 10), nullptr);
    EXPECT_EQ(env_calloc(env, 1, 10), nullptr);
    EXPECT_EQ(env_realloc(env, p, 4096), nullptr);
    log.fail_after = -1;
    EXPECT_EQ(pending(env), before);
    EXPECT_EQ(static_cast<char *>(p)[63], 'k');
    env_free(env, p);
}

// There is no result to compare; the test passes if the call returns normally.
TEST(AllocLowFragmentation, IsHarmless) { mem_enable_low_fragmentation_heap(); }

// ---- MemPool ----

// Every request of any size, from a pool of any chunk size (none at all
// too), gets its own bytes: what was written into each piece is still
// there once the pool has given out many more.
TEST(MemPool, PiecesOfAnySizeKeepWhatWasWrittenIntoThem) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    for (uint64_t chunk : {uint64_t{0}, uint64_t{64}, uint64_t{8192}, uint64_t{100000}}) {
        SCOPED_TRACE(chunk);
        MemPool *pool = pool_create(env, chunk);
        ASSERT_NE(pool, nullptr);
        std::vector<std::pair<unsigned char *, uint64_t>> pieces;
        for (int i = 0; i < 300; i++) {
            // Every 50th piece is 100,000 bytes, at least as large as any chunk size tried here.
            // The others are 1 to 200 bytes, so some of them also exceed the 64-byte chunk.
            const uint64_t n = i % 50 == 49 ? 100000 : 1 + static_cast<uint64_t>(i * 37 % 200);
            unsigned char *p = static_cast<unsigned char *>(pool_alloc(env, pool, n));
            ASSERT_NE(p, nullptr) << i;
            std::memset(p, i & 0xff, n);
            pieces.emplace_back(p, n);
        }
        // Runs only after all 300 pieces exist, so a later piece that overlapped an earlier one
        // would have overwritten its pattern.
        for (size_t i = 0; i < pieces.size(); i++) {
            const auto [p, n] = pieces[i];
            for (uint64_t k = 0; k < n; k++)
                ASSERT_EQ(p[k], static_cast<unsigned char>(i & 0xff)) << i << " byte " << k;
        }
        // Pieces are not freed one by one; they all go with the pool, whose pointer is set to
        // null.
        pool_free(env, &pool);
        EXPECT_EQ(pool, nullptr);
    }
    KSMfreeenv(env);
}

TEST(MemPool, NullArgumentsAreHarmless) {
    EXPECT_EQ(pool_alloc(nullptr, nullptr, 10), nullptr);
    MemPool *pool = nullptr;
    // Two separate null cases: a valid pointer to a null pool, and no pointer at all.
    pool_free(nullptr, &pool);
    pool_free(nullptr, nullptr);
}

TEST_F(HookedEnv, PoolSurvivesAFailedChunk) {
    MemPool *pool = pool_create(env, 64);
    ASSERT_NE(pool, nullptr);
    // Uses up the whole first chunk, so the next request has to make a new one.
    ASSERT_NE(pool_alloc(env, pool, 64), nullptr);
    log.fail_after = 1;  // the chunk record is made, its data is not
    EXPECT_EQ(pool_alloc(env, pool, 32), nullptr);
    log.fail_after = -1;
    void *p = pool_alloc(env, pool, 32);  // the pool is still usable
    ASSERT_NE(p, nullptr);
    // Larger than the pool's chunk size of 64, so it cannot be served from an ordinary chunk.
    void *q = pool_alloc(env, pool, 300);
    ASSERT_NE(q, nullptr);
    pool_free(env, &pool);  // and every chunk, the failed one too, goes back (checked in TearDown)
}

TEST_F(HookedEnv, PoolCreateFailureFreesWhatItMade) {
    // Stops pool_create at its first, second and third allocation in turn. Whatever was made
    // before the failure must be released, or live_blocks would not be zero in TearDown.
    for (int fail = 0; fail < 3; fail++) {
        log.fail_after = fail;
        EXPECT_EQ(pool_create(env, 128), nullptr);
    }
    log.fail_after = -1;
}

}  // namespace
