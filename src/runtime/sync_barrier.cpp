// The spinning barrier of a fixed thread group and the start-flag wait.
#include "runtime/sync_barrier.h"

#include <atomic>
#include <cstdint>

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// Passes after which a thread waiting for the start flag yields its time
// slice on every pass.
constexpr int64_t START_YIELD_FROM_PASS = 10000;
// The same at the barrier: its rounds are short, and a thread of the group
// that lost its processor holds up all the others, so the waiters give
// their time slices away soon.
constexpr int64_t BARRIER_YIELD_FROM_PASS = 64;

void wait_pass(int64_t *passes, int64_t yield_from) {
    *passes += 1;
    spin_pause(*passes >= yield_from);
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
    // The round cannot end before this thread arrives, so the generation
    // read here is the current round's.
    const int32_t round = generation.load(std::memory_order_acquire);
    if (arrived.fetch_add(1, std::memory_order_acq_rel) == barrier->threads - 1) {
        // The last to arrive: it has acquired every other arrival; it opens
        // the next round and releases the waiters.
        arrived.store(0, std::memory_order_relaxed);
        generation.store(round + 1, std::memory_order_release);
        return;
    }
    int64_t passes = 0;
    while (generation.load(std::memory_order_acquire) == round)
        wait_pass(&passes, BARRIER_YIELD_FROM_PASS);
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
