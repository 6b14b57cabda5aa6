// What the helper searches and the background jobs share with their owner
// while they run: words read and written through atomic references (the
// records are plain, the shared fields are accessed atomically), the
// callback events they watch, and the owner's wait for them.
#pragma once

#include <atomic>
#include <cstdint>

#include "kestrum_c.h"
#include "runtime/atomic_f64.h"

struct Env;

inline int32_t load_i32(const int32_t &v) {
    return std::atomic_ref<const int32_t>(v).load(std::memory_order_acquire);
}
inline void store_i32(int32_t &v, int32_t value) {
    std::atomic_ref<int32_t>(v).store(value, std::memory_order_release);
}
inline double load_f64(const double &v) {
    return std::atomic_ref<const double>(v).load(std::memory_order_acquire);
}
inline void store_f64(double &v, double value) {
    std::atomic_ref<double>(v).store(value, std::memory_order_release);
}
// Raises v to value when that is larger (any thread; the presolve of a
// helper also publishes through the environment's work watch); returns
// the value v holds afterwards.
inline double raise_f64(double &v, double value) { return atomic_raise_f64(v, value); }

// The callback events through which a helper or job publishes its work
// and watches its stop flag.
constexpr int32_t HELPER_JOB_CALLBACK_MASK =
    (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_SIMPLEX) | (1 << CB_WHERE_MIP) |
    (1 << CB_WHERE_MIPSOL) | (1 << CB_WHERE_MIPNODE) | (1 << CB_WHERE_BARRIER);

// One pass of the owner's wait for a helper or job: a backoff, and every
// 10000 passes a poll of the user callback.
void helper_wait_step(Env *env, int64_t *passes);
