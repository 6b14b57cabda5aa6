// Host allocation hooks that, once armed, count the allocations made on a
// thread other than `caller` (worker threads, helper searches) and fail
// the one whose index is fail_at, or with fail_every every one from fail_at
// on (from the first when fail_at is negative).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <thread>

#include "kestrum_c.h"

struct OffThreadHeap {
    std::thread::id caller = std::this_thread::get_id();
    long fail_at = -1;        // < 0: nothing fails (unless fail_every)
    bool fail_every = false;  // set before the heap is armed
    std::atomic<int> armed{0};
    std::atomic<long> made{0};  // allocations off the caller's thread since armed
    std::atomic<int> failed{0};
};

inline bool off_thread_allocation_fails(void *data) {
    auto *heap = static_cast<OffThreadHeap *>(data);
    if (std::this_thread::get_id() == heap->caller) return false;
    if (heap->armed.load() == 0) return false;
    const long k = heap->made.fetch_add(1);
    if (heap->fail_every ? k < heap->fail_at : k != heap->fail_at) return false;
    heap->failed.store(1);
    return true;
}
inline void *off_thread_malloc(size_t size, void *data) {
    return off_thread_allocation_fails(data) ? nullptr : std::malloc(size);
}
inline void *off_thread_calloc(size_t count, size_t size, void *data) {
    return off_thread_allocation_fails(data) ? nullptr : std::calloc(count, size);
}
inline void *off_thread_realloc(void *ptr, size_t size, void *data) {
    return off_thread_allocation_fails(data) ? nullptr : std::realloc(ptr, size);
}
inline void off_thread_free(void *ptr, void *) { std::free(ptr); }

// An unstarted environment whose allocations go through heap; null when
// it cannot be made.
inline KSMenv *off_thread_heap_env(OffThreadHeap *heap) {
    KSMenv *env = nullptr;
    if (KSMemptyenvadvinternal(&env, -1, 14, 0, 0, off_thread_malloc, off_thread_calloc,
                               off_thread_realloc, off_thread_free, nullptr, nullptr, heap) != 0)
        return nullptr;
    return env;
}
