// Host allocation hooks that fail the k-th allocation after they are armed
// (countdown k), for the out-of-memory tests.
#pragma once

#include <cstddef>
#include <cstdlib>

struct FailingHeap {
    long countdown = -1;  // -1: never fail
};

inline bool should_fail(void *data) {
    FailingHeap *heap = static_cast<FailingHeap *>(data);
    if (heap->countdown < 0) return false;
    if (heap->countdown == 0) return true;
    heap->countdown--;
    return false;
}
inline void *failing_malloc(size_t size, void *data) {
    return should_fail(data) ? nullptr : std::malloc(size);
}
inline void *failing_calloc(size_t count, size_t size, void *data) {
    return should_fail(data) ? nullptr : std::calloc(count, size);
}
inline void *failing_realloc(void *ptr, size_t size, void *data) {
    return should_fail(data) ? nullptr : std::realloc(ptr, size);
}
inline void failing_free(void *ptr, void *) { std::free(ptr); }
