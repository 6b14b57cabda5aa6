// The environment allocator: host allocation hooks, memory counting in the
// master Env and the MemLimit / SoftMemLimit tests.
//
// Counting is on while the master holds `mem_count_lock` (made by the start).
// Each thread collects its allocation difference in the `pending_mem` field of
// its PoolWorker record and moves it into the master's `mem_in_use` only when
// it passes +-4 MiB, so small allocations cost no shared atomic operation.
// Every thread that is not a pool worker shares the master's main-thread
// record, so `pending_mem` is changed with atomic operations too.
#include "runtime/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/threads.h"

namespace {

constexpr size_t HOOK_HEADER = 16;
constexpr int64_t FLUSH_THRESHOLD = 4194304;  // 4 MiB
constexpr double NO_LIMIT = 1e100;

bool has_hooks(const Env *env) { return env->shared.hooks.malloc_hook != nullptr; }

Env *counting_master(Env *env) {
    Env *master = env->shared.master;
    if (master == nullptr || master->owner.mem_count_lock == nullptr) return nullptr;
    return master;
}

void raise_peak(Env *master, int64_t value) {
    std::atomic_ref<int64_t> peak(master->owner.mem_peak);
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Adds a thread's whole pending difference to the shared count.
void mem_flush_pending(Env *master, PoolWorker *record) {
    int64_t delta = std::atomic_ref<int64_t>(record->pending_mem).exchange(0);
    if (delta == 0) return;
    std::atomic_ref<int64_t> in_use(master->owner.mem_in_use);
    int64_t now = in_use.fetch_add(delta) + delta;
    if (delta > 0) {
        raise_peak(master, now);
    } else if (now < 0) {
        // Blocks allocated before counting began may be released while it
        // is on; the count never goes below zero.
        int64_t seen = in_use.load();
        while (seen < 0 && !in_use.compare_exchange_weak(seen, 0)) {
        }
    }
}

void mem_account(Env *env, Env *master, int64_t delta) {
    if (delta == 0) return;
    PoolWorker *record = current_worker_record(env);
    if (record == nullptr) return;
    int64_t pending = std::atomic_ref<int64_t>(record->pending_mem).fetch_add(delta) + delta;
    if (pending > FLUSH_THRESHOLD || pending < -FLUSH_THRESHOLD) mem_flush_pending(master, record);
}

// max(in use, 0) + max(pending of the calling thread, 0).
double mem_usage_estimate(Env *env) {
    Env *master = env->shared.master;
    if (master == nullptr) return 0.0;
    int64_t in_use =
        std::atomic_ref<int64_t>(master->owner.mem_in_use).load(std::memory_order_relaxed);
    int64_t pending = 0;
    if (master->owner.mem_count_lock != nullptr) {
        PoolWorker *record = current_worker_record(env);
        if (record != nullptr)
            pending = std::atomic_ref<int64_t>(record->pending_mem).load(std::memory_order_relaxed);
    }
    return double(in_use > 0 ? in_use : 0) + double(pending > 0 ? pending : 0);
}

bool mem_over_limit(Env *env, double limit, uint64_t extra) {
    if (limit >= NO_LIMIT) return false;
    return double(extra) + mem_usage_estimate(env) > limit * 1e9;
}

// Counted size of a live block (0 when counting is off).
uint64_t mem_counted_size(Env *env, void *ptr, bool counting) {
    if (ptr == nullptr || !counting) return 0;
    if (has_hooks(env)) return *reinterpret_cast<uint64_t *>(static_cast<unsigned char *>(ptr) - HOOK_HEADER);
    return malloc_usable_size(ptr);
}

void *mem_finish_block(Env *env, Env *master, void *block, uint64_t n, uint64_t old) {
    if (has_hooks(env)) {
        *static_cast<uint64_t *>(block) = master != nullptr ? n : 0;
        if (master != nullptr) mem_account(env, master, int64_t(n) - int64_t(old));
        return static_cast<unsigned char *>(block) + HOOK_HEADER;
    }
    if (master != nullptr) mem_account(env, master, int64_t(malloc_usable_size(block)) - int64_t(old));
    return block;
}

// The request size in bytes, with room for the header; false on overflow.
bool mem_request_size(const Env *env, size_t size, uint64_t *n) {
    size_t extra = has_hooks(env) ? HOOK_HEADER : 0;
    if (size > SIZE_MAX - extra) return false;
    *n = size + extra;
    return true;
}

}  // namespace

void *env_malloc(Env *env, size_t size) {
    if (env == nullptr) return std::malloc(size);
    uint64_t n;
    if (!mem_request_size(env, size, &n)) return nullptr;
    Env *master = counting_master(env);
    if (master != nullptr && mem_over_limit(env, env->pv.MemLimit, n)) return nullptr;
    void *block = env->shared.hooks.malloc_hook
                      ? env->shared.hooks.malloc_hook(n, env->shared.hooks.hook_data)
                      : std::malloc(n);
    if (block == nullptr) return nullptr;
    return mem_finish_block(env, master, block, n, 0);
}

void *env_calloc(Env *env, size_t count, size_t size) {
    if (count != 0 && size > SIZE_MAX / count) return nullptr;
    if (env == nullptr) return std::calloc(1, count * size);
    uint64_t n;
    if (!mem_request_size(env, count * size, &n)) return nullptr;
    Env *master = counting_master(env);
    if (master != nullptr && mem_over_limit(env, env->pv.MemLimit, n)) return nullptr;
    void *block = env->shared.hooks.calloc_hook
                      ? env->shared.hooks.calloc_hook(1, n, env->shared.hooks.hook_data)
                      : std::calloc(1, n);
    if (block == nullptr) return nullptr;
    return mem_finish_block(env, master, block, n, 0);
}

void *env_realloc(Env *env, void *ptr, size_t size) {
    if (env == nullptr) {
        if (size == 0) {
            std::free(ptr);
            return nullptr;
        }
        return std::realloc(ptr, size);
    }
    if (size == 0) {
        env_free(env, ptr);
        return nullptr;
    }
    uint64_t n;
    if (!mem_request_size(env, size, &n)) return nullptr;
    Env *master = counting_master(env);
    uint64_t old = mem_counted_size(env, ptr, master != nullptr);
    if (master != nullptr && n > old && mem_over_limit(env, env->pv.MemLimit, n - old))
        return nullptr;
    void *start = ptr;
    if (ptr != nullptr && has_hooks(env)) start = static_cast<unsigned char *>(ptr) - HOOK_HEADER;
    void *block = env->shared.hooks.realloc_hook
                      ? env->shared.hooks.realloc_hook(start, n, env->shared.hooks.hook_data)
                      : std::realloc(start, n);
    if (block == nullptr) return nullptr;
    return mem_finish_block(env, master, block, n, old);
}

void *env_zalloc(void *opaque, unsigned items, unsigned size) {
    return env_calloc(static_cast<Env *>(opaque), items, size);
}

void env_zfree(void *opaque, void *address) { env_free(static_cast<Env *>(opaque), address); }

void env_free(Env *env, void *ptr) {
    if (ptr == nullptr) return;
    if (env == nullptr) {
        std::free(ptr);
        return;
    }
    Env *master = counting_master(env);
    uint64_t counted = mem_counted_size(env, ptr, master != nullptr);
    void *start = ptr;
    if (has_hooks(env)) start = static_cast<unsigned char *>(ptr) - HOOK_HEADER;
    if (env->shared.hooks.free_hook)
        env->shared.hooks.free_hook(start, env->shared.hooks.hook_data);
    else
        std::free(start);
    if (counted != 0) mem_account(env, master, -int64_t(counted));
}

Env *env_block_owner(Env *env) {
    if (env == nullptr || env->shared.master == nullptr) return env;
    return env->shared.master;
}

void mem_flush_thread_delta(Env *env, PoolWorker *record) {
    if (env == nullptr || record == nullptr) return;
    Env *master = counting_master(env);
    if (master == nullptr) return;
    mem_flush_pending(master, record);
}

int mem_limit_reached(Env *env, uint64_t extra) {
    if (env == nullptr) return 0;
    return mem_over_limit(env, env->pv.MemLimit, extra) ? 1 : 0;
}

int soft_mem_limit_reached(Env *env, uint64_t extra) {
    if (env == nullptr) return 0;
    return mem_over_limit(env, env->pv.SoftMemLimit, extra) ? 1 : 0;
}

// Creating an Env asks for the C runtime heap's low-fragmentation mode.  The
// glibc allocator has no such switch (its arenas and bins already serve small
// blocks this way), so there is nothing to do on Linux.
void mem_enable_low_fragmentation_heap() {}

extern "C" KSM_API void KSMfree(void *ptr) { std::free(ptr); }
