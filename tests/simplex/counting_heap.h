// Allocation hooks for out-of-memory sweeps: they count the live blocks
// and fail every allocation once a budget of successful ones is spent.
// Pass CountingHeap's functions and the heap itself to
// KSMemptyenvadvnocheck.
#pragma once

#include <cstdlib>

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
