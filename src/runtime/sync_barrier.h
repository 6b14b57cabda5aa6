// A reusable meeting point for a fixed group of threads, and a spin wait on
// a start flag.
//
// Every thread of the group calls sync_barrier_wait; none returns before all
// have arrived, and everything a thread wrote before its arrival is visible
// to every thread after the wait.  The waiting threads spin, then yield
// their time slices for a while: the group's threads are dedicated workers
// that meet many times per second, so on free processors a round ends
// before anyone sleeps.  A thread still waiting after that sleeps until the
// round ends, so that with more threads than processors the waiters leave
// the processors to the threads that have still to arrive.
#pragma once

#include <cstdint>

struct Env;

struct SyncBarrier {
    int32_t threads;     // size of the group
    int32_t arrived;     // threads arrived in the current round (atomic)
    int32_t generation;  // rounds completed (atomic); waiters watch it change
    int32_t sleepers;    // waiters asleep on generation (atomic)
};

// A barrier for count threads from the environment's allocator: 0 with
// *out set, 10001 when the allocation fails, 10003 for a count below 1.  A
// group of one thread needs no barrier: *out is then null and 0 returned.
int sync_barrier_create(Env *env, int32_t count, SyncBarrier **out);

// Waits until every thread of the group has arrived.  A null barrier (a
// group of one) returns at once.
void sync_barrier_wait(SyncBarrier *barrier);

// Frees the barrier and clears the pointer; a null barrier is accepted.
// No thread may be waiting on it.
void sync_barrier_destroy(Env *env, SyncBarrier **barrier);

// Spins until *flag is nonzero (an acquire load, so that what the writer
// published before its release store is visible) and returns its value.
int32_t spin_wait_nonzero(const int32_t *flag);
