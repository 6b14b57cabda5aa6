// Termination requests and limits.
//
// A termination request is one store of 1 into an int flag, made from any
// thread (KSMterminate, a user callback, the concurrent optimizer, the
// interrupt poll); solver loops poll the flags without locking and see the
// store at their next poll.  check_limits is called from the inner loops of
// every solver, so it reads memory only, except for a rare look at the
// monotonic clock for the time limit.
#include "runtime/limits.h"

#include <atomic>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/atomic_f64.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/interrupt.h"
#include "runtime/work.h"

// Limits at or above this value are off.
static constexpr double LIMIT_OFF = 1e100;
// The clock is read at most once per this many work units while the time
// limit is far, and once per 1 % of the remaining seconds (in work units)
// as it comes near.
static constexpr double CLOCK_INTERVAL_UNITS = 0.1;
static constexpr double CLOCK_INTERVAL_FRACTION = 0.01;

int32_t terminate_flag_read(const volatile int32_t *flag) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(*flag)).load(std::memory_order_relaxed);
}

void terminate_flag_write(volatile int32_t *flag, int32_t value) {
    std::atomic_ref<int32_t>(const_cast<int32_t &>(*flag)).store(value, std::memory_order_relaxed);
}

// The pointer is published with release and read with acquire: a reader
// that sees a new target sees the flag as it was set up before.
volatile int32_t *env_terminate_target(Env *env) {
    volatile int32_t *target = std::atomic_ref<volatile int32_t *>(env->stop.terminate_ptr)
                                   .load(std::memory_order_acquire);
    return target != nullptr ? target : &env->stop.terminate_flag;
}

void env_set_terminate_target(Env *env, volatile int32_t *flag) {
    std::atomic_ref<volatile int32_t *>(env->stop.terminate_ptr)
        .store(flag, std::memory_order_release);
}

void env_terminate_reset(Env *env) {
    env_set_terminate_target(env, &env->stop.terminate_flag);
    terminate_flag_write(&env->stop.terminate_flag, 0);
}

double env_vtime_limit(Env *env) {
    return std::atomic_ref<double>(env->pv.KEST_PAR_VTIMELIMIT).load(std::memory_order_relaxed);
}

void env_lower_vtime_limit(Env *env, double work) {
    atomic_lower_f64(env->pv.KEST_PAR_VTIMELIMIT, work, std::memory_order_relaxed);
}

static int32_t *limits_soft_mem_target(Env *env) {
    return env->stop.soft_mem_hit_ptr != nullptr ? env->stop.soft_mem_hit_ptr
                                                 : &env->stop.soft_mem_hit;
}

// The stop-flag tests of terminate_requested (the global stop flag of the
// master environment, the terminate flag, the extra flags), which
// check_limits makes right after the soft memory mark.
static int limits_stop_flag_set(Env *env) {
    Env *master = env->shared.master != nullptr ? env->shared.master : env;
    if (master->stop.global_stop_ptr != nullptr &&
        terminate_flag_read(master->stop.global_stop_ptr) != 0)
        return 1;
    const volatile int32_t *target = std::atomic_ref<volatile int32_t *>(env->stop.terminate_ptr)
                                         .load(std::memory_order_acquire);
    if (target != nullptr && terminate_flag_read(target) != 0) return 1;
    for (TerminateFlagNode *node = env->stop.extra_terminate_flags; node != nullptr;
         node = node->next) {
        if (node->flag != nullptr && terminate_flag_read(node->flag) != 0) return 1;
    }
    return 0;
}

int terminate_requested(Env *env) {
    if (env == nullptr) return 0;
    // An interrupt key press becomes a terminate request here, on a thread
    // that may call into the library.
    interrupt_poll();
    return limits_stop_flag_set(env);
}

TerminateFlagNode *env_push_terminate_flag(Env *env, TerminateFlagNode *node,
                                           volatile int32_t *flag) {
    if (env == nullptr) return nullptr;
    TerminateFlagNode *previous = env->stop.extra_terminate_flags;
    if (node == nullptr) return previous;
    node->flag = flag;
    node->next = previous;
    env->stop.extra_terminate_flags = node;
    return previous;
}

TerminateFlagNode *env_pop_terminate_flag(Env *env) {
    if (env == nullptr) return nullptr;
    TerminateFlagNode *head = env->stop.extra_terminate_flags;
    if (head == nullptr) return nullptr;
    // The node keeps its link: an environment copied while it was pushed
    // (a crossover task's copy) shares the chain and may be walking it on
    // another thread, and still reaches the flags below it.
    env->stop.extra_terminate_flags = head->next;
    return env->stop.extra_terminate_flags;
}

// The time-limit test of check_limits, its last counter test: the elapsed
// seconds of the counter, re-read from the clock only when a reading is due.
static int limits_time_reached(Env *env, WorkCounter *counter) {
    double limit = env->pv.TimeLimit;
    double interval = CLOCK_INTERVAL_FRACTION * (limit - counter->clock_seconds);
    if (interval > CLOCK_INTERVAL_UNITS) interval = CLOCK_INTERVAL_UNITS;
    if (counter->clock_work == 0.0 ||
        counter->work - counter->clock_work >= interval * WORK_UNITS_PER_REPORTED) {
        double elapsed = counter->start_time < 0.0 ? 0.0 : wall_clock() - counter->start_time;
        counter->clock_seconds = elapsed;
        counter->clock_work = counter->work;
    }
    return counter->clock_seconds >= limit;
}

int check_limits(Env *env, WorkCounter *counter) {
    interrupt_poll();

    int32_t *soft_mem_hit = limits_soft_mem_target(env);
    if (std::atomic_ref<int32_t>(*soft_mem_hit).load(std::memory_order_relaxed) != 0)
        return KSM_MEM_LIMIT;
    if (limits_stop_flag_set(env)) return KSM_INTERRUPTED;

    // The work and time limits need a counter; a caller without one asks
    // about the flags and the memory limit only.
    if (counter != nullptr) {
        double work = counter->work;
        // A helper search or background job publishes its work at every
        // poll, so that its owner, which waits for that work, waits no
        // longer than the helper takes to get there.
        if (env->stop.work_watch != nullptr) atomic_raise_f64(*env->stop.work_watch, work);
        double virtual_limit = env_vtime_limit(env);
        if (virtual_limit < LIMIT_OFF && work > virtual_limit) return KSM_TIME_LIMIT;
        if (env->stop.work_deadline_ptr != nullptr) {
            double deadline = *env->stop.work_deadline_ptr;
            if (deadline < LIMIT_OFF && work > deadline) return KSM_TIME_LIMIT;
        }
        double work_limit = env->pv.WorkLimit;
        if (work_limit < LIMIT_OFF && work > work_limit * WORK_UNITS_PER_REPORTED)
            return KSM_WORK_LIMIT;
        if (env->pv.TimeLimit < LIMIT_OFF && limits_time_reached(env, counter))
            return KSM_TIME_LIMIT;
    }

    if (soft_mem_limit_reached(env, 0)) {
        // Once reached, the soft limit answers first until the next
        // optimization starts (limits_begin_optimization).
        std::atomic_ref<int32_t>(*soft_mem_hit).store(1, std::memory_order_relaxed);
        return KSM_MEM_LIMIT;
    }
    return 0;
}

void limits_mark_soft_mem(Env *env) {
    if (env == nullptr) return;
    std::atomic_ref<int32_t>(*limits_soft_mem_target(env)).store(1, std::memory_order_relaxed);
}

void limits_begin_optimization(Env *env) {
    if (env == nullptr) return;
    std::atomic_ref<int32_t>(*limits_soft_mem_target(env)).store(0, std::memory_order_relaxed);
}

