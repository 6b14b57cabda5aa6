// Allocation hooks for out-of-memory sweeps: they count the live blocks
// and fail every allocation once a budget of successful ones is spent.
// Pass CountingHeap's functions and the heap itself to
// KSMemptyenvadvnocheck.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "kestrum_c.h"

struct CountingHeap {
    // Successful allocations left; -1 never fail.
    long budget = -1;
    long live = 0;
    bool spend() {
        if (budget < 0) return true;
        if (budget == 0) return false;
        budget--;
        return true;
    }
    static void *do_malloc(size_t size, void *data) {
        auto *h = static_cast<CountingHeap *>(data);
        void *p = h->spend() ? std::malloc(size) : nullptr;
        if (p != nullptr) h->live++;
        return p;
    }
    static void *do_calloc(size_t count, size_t size, void *data) {
        auto *h = static_cast<CountingHeap *>(data);
        void *p = h->spend() ? std::calloc(count, size) : nullptr;
        if (p != nullptr) h->live++;
        return p;
    }
    static void *do_realloc(void *ptr, size_t size, void *data) {
        auto *h = static_cast<CountingHeap *>(data);
        if (!h->spend()) return nullptr;
        void *p = std::realloc(ptr, size);
        if (p != nullptr && ptr == nullptr) h->live++;
        return p;
    }
    static void do_free(void *ptr, void *data) {
        if (ptr != nullptr) static_cast<CountingHeap *>(data)->live--;
        std::free(ptr);
    }
};

// Starts a quiet environment whose every allocation goes through heap
// (Threads set first when threads > 0).
inline void start_counting_env(CountingHeap *heap, KSMenv **env, int threads = 0) {
    ASSERT_EQ(KSMemptyenvadvnocheck(env, CountingHeap::do_malloc, CountingHeap::do_calloc,
                                    CountingHeap::do_realloc, CountingHeap::do_free, nullptr,
                                    nullptr, heap),
              0);
    ASSERT_EQ(KSMsetintparam(*env, "OutputFlag", 0), 0);
    if (threads > 0) {
        ASSERT_EQ(KSMsetintparam(*env, "Threads", threads), 0);
    }
    ASSERT_EQ(KSMstartenv(*env), 0);
}
