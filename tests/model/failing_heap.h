// Host allocation hooks that fail the k-th allocation after they are armed
// (countdown k), for the out-of-memory tests.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "kestrum_c.h"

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

// A started environment whose allocations go through heap, with its log
// silenced by the integer parameter quiet (e.g. "OutputFlag"); null when
// it cannot be made.
inline KSMenv *failing_heap_env(FailingHeap *heap, const char *quiet) {
    KSMenv *env = nullptr;
    if (KSMemptyenvadvinternal(&env, -1, 14, 0, 0, failing_malloc, failing_calloc,
                               failing_realloc, failing_free, nullptr, nullptr, heap) != 0 ||
        KSMsetintparam(env, quiet, 0) != 0 || KSMstartenv(env) != 0) {
        KSMfreeenv(env);
        return nullptr;
    }
    return env;
}
