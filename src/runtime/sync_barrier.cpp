// The meeting barrier of a fixed thread group and the start-flag wait.
#include "runtime/sync_barrier.h"

#include <atomic>
#include <climits>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// Passes after which a thread waiting for the start flag yields its time
// slice on every pass.
constexpr int64_t START_YIELD_FROM_PASS = 10000;
// At the barrier: a round on free processors ends within a few
// microseconds, so a waiter first spins (a pass is about a hundred pause
// instructions); a thread of the group that lost its processor holds up
// all the others, so the waiters then give their time slices away for a
// few passes, and after that they sleep until the round ends, which leaves
// the processors to the threads that have still to arrive when there are
// more threads than processors.  Spinning and yielding longer, as the
// barrier used to, let eight threads on two processors take tens of times
// longer; sleeping at once makes two threads on free processors slower.
constexpr int64_t BARRIER_YIELD_FROM_PASS = 4;
constexpr int64_t BARRIER_SLEEP_FROM_PASS = 8;

void wait_pass(int64_t *passes, int64_t yield_from) {
    *passes += 1;
    spin_pause(*passes >= yield_from);
}

// Sleeps while *word holds value (returns at once when it does not, or on
// a spurious wake-up); without futexes, yields once.
void word_sleep(int32_t *word, int32_t value) {
#if defined(__linux__)
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    (void)word;
    (void)value;
    spin_pause(1);
#endif
}

// Wakes every thread sleeping on *word.
void word_wake_all(int32_t *word) {
#if defined(__linux__)
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    (void)word;
#endif
}

}  // namespace

int sync_barrier_create(Env *env, int32_t count, SyncBarrier **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (count < 1) return ERR_INVALID_ARGUMENT;
    if (count == 1) return 0;
    SyncBarrier *b = static_cast<SyncBarrier *>(env_calloc(env, 1, sizeof(SyncBarrier)));
    if (b == nullptr) return ERR_OUT_OF_MEMORY;
    b->threads = count;
    *out = b;
    return 0;
}

void sync_barrier_wait(SyncBarrier *barrier) {
    if (barrier == nullptr) return;
    std::atomic_ref<int32_t> generation(barrier->generation);
    std::atomic_ref<int32_t> arrived(barrier->arrived);
    std::atomic_ref<int32_t> sleepers(barrier->sleepers);
    // The round cannot end before this thread arrives, so the generation
    // read here is the current round's.
    const int32_t round = generation.load(std::memory_order_acquire);
    if (arrived.fetch_add(1, std::memory_order_acq_rel) == barrier->threads - 1) {
        // The last to arrive: it has acquired every other arrival; it opens
        // the next round, releases the spinning waiters and wakes the
        // sleeping ones.  The sequentially consistent store and load pair
        // with the sleepers' increment and the kernel's check of the
        // generation: either a sleeper sees the new round or it is counted
        // here.
        arrived.store(0, std::memory_order_relaxed);
        generation.store(round + 1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) word_wake_all(&barrier->generation);
        return;
    }
    int64_t passes = 0;
    while (generation.load(std::memory_order_acquire) == round) {
        if (passes < BARRIER_SLEEP_FROM_PASS) {
            wait_pass(&passes, BARRIER_YIELD_FROM_PASS);
            continue;
        }
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (generation.load(std::memory_order_seq_cst) == round) word_sleep(&barrier->generation, round);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

void sync_barrier_destroy(Env *env, SyncBarrier **barrier) {
    if (barrier == nullptr || *barrier == nullptr) return;
    env_free(env, *barrier);
    *barrier = nullptr;
}

int32_t spin_wait_nonzero(const int32_t *flag) {
    std::atomic_ref<int32_t> word(*const_cast<int32_t *>(flag));
    int64_t passes = 0;
    for (;;) {
        const int32_t value = word.load(std::memory_order_acquire);
        if (value != 0) return value;
        wait_pass(&passes, START_YIELD_FROM_PASS);
    }
}
