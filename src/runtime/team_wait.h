// The waits of a fixed team of threads (the simplex's pivot-row team, the
// barrier's factor workers): a thread waiting for the next task, or for the
// team to finish one, spins for a short while (the next task of a fast
// solver comes soon) and then blocks in the kernel until the awaited
// counter changes.  The spin is bounded so that a waiting thread never
// holds a processor long: on a machine whose cores are busy with other
// work, the thread it waits for may be the one that needs that processor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/threads.h"

// The longest spin of a wait, and the pause rounds between two readings of
// the clock while it spins.
constexpr std::chrono::microseconds TEAM_WAIT_SPIN_TIME{50};
constexpr int TEAM_WAIT_PASSES_PER_CHECK = 4;

// Blocks until done(*cell) holds and returns that value.  The sleeper
// count is raised before the cell is read again, and a thread that changes
// the cell does so before it reads the count (both sequentially
// consistent), so either this thread sees the change or the other one sees
// the sleeper and wakes it (team_wake).  Cell and Count are std::atomic or
// std::atomic_ref of an integer.
template <typename Cell, typename Count, typename Done>
auto team_block(Cell *cell, Count *sleepers, Done done) {
    for (;;) {
        sleepers->fetch_add(1, std::memory_order_seq_cst);
        auto v = cell->load(std::memory_order_seq_cst);
        if (!done(v)) cell->wait(v, std::memory_order_acquire);
        sleepers->fetch_sub(1, std::memory_order_seq_cst);
        v = cell->load(std::memory_order_acquire);
        if (done(v)) return v;
    }
}

// Waits until done(*cell) holds and returns that value: a spin of at most
// TEAM_WAIT_SPIN_TIME, then a blocking wait (team_block).
template <typename T, typename Done>
T team_wait(std::atomic<T> *cell, std::atomic<int32_t> *sleepers, Done done) {
    T v = cell->load(std::memory_order_acquire);
    if (done(v)) return v;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < TEAM_WAIT_SPIN_TIME) {
        for (int k = 0; k < TEAM_WAIT_PASSES_PER_CHECK; k++) {
            spin_pause(0);
            v = cell->load(std::memory_order_acquire);
            if (done(v)) return v;
        }
    }
    return team_block(cell, sleepers, done);
}

// Wakes the threads blocked on cell; the caller has just changed it with a
// sequentially consistent write.
template <typename Cell, typename Count>
void team_wake(Cell *cell, Count *sleepers) {
    if (sleepers->load(std::memory_order_seq_cst) > 0) cell->notify_all();
}
