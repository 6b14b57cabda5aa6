// Worker threads, thread pool records and mutexes.
#pragma once

#include <cstdint>

struct Env;

struct OsThread {
    uintptr_t clib_handle;  // pthread handle when the C runtime started the thread, else 0
    void *hook_handle;      // handle written by the host's thread_create hook, else null
    void (*fn)(void *);
    void *arg;
    int32_t started;   // accessed atomically (std::atomic_ref)
    int32_t finished;  // accessed atomically
};

struct PoolTask {
    void (*fn)(void *);
    void *arg;
    int32_t done;  // accessed atomically
};

// The records stay trivially copyable (an Env, which embeds the main-thread
// record, is copied flat); shared fields are accessed through std::atomic_ref.
struct PoolWorker {
    OsThread *os_thread;
    Env *master;
    PoolTask *task;  // null while idle; POOL_TASK_EXIT asks the worker to exit
    int32_t ready;
    int32_t exited;
    int32_t error;
    PoolWorker *next_idle;
    int32_t id;
    // Pending memory difference of the thread; changed with atomic
    // operations because every thread that is not a pool worker shares the
    // master's main-thread record.
    int64_t pending_mem;
};

struct Mutex;  // recursive critical section on the C runtime heap

#define POOL_TASK_EXIT (reinterpret_cast<PoolTask *>(~uintptr_t(0)))

// Notifications of the library entry point.
enum {
    DLL_REASON_PROCESS_DETACH = 0,
    DLL_REASON_PROCESS_ATTACH = 1,
    DLL_REASON_THREAD_ATTACH = 2,
    DLL_REASON_THREAD_DETACH = 3,
};

// Locks (C runtime heap, not counted).  A null mutex is ignored
// by every operation.
int mutex_create(Mutex **out);
void mutex_destroy(Mutex **handle);
void mutex_lock(Mutex *m);
void mutex_unlock(Mutex *m);

// Pool of worker threads of a master Env.
PoolTask *thread_create(Env *env, void (*fn)(void *), void *arg);
void thread_join(Env *env, PoolTask *task);
int thread_pool_init(Env *env);
void thread_pool_stop_idle(Env *env);
void thread_pool_destroy(Env *env);
int thread_pool_next_group(Env *master);  // processor group of the next worker; -1 when not spread
PoolWorker *current_worker_record(Env *env);
int current_worker_id(Env *env);

// Operating-system threads, through the master's thread hooks when it has them.
int os_thread_start(Env *env, void (*fn)(void *), void *arg, OsThread **out);
void os_thread_join(Env *env, OsThread **handle);

// Thread-local storage.
int tls_alloc(uint32_t *slot);
void tls_free(uint32_t slot);
int tls_set(uint32_t slot, void *value);
void *tls_get(uint32_t slot);

// Thread counts.
int get_thread_count(Env *env);
int get_thread_count_logical(Env *env);
int env_logical_cores(Env *env);
int env_core_count(Env *env);
int thread_limit(Env *env);
void warn_thread_count(Env *env, int count);

// Busy waiting.  A spin pass is 100 pause instructions.
void spin_pause(int yield);

// The passes of a wait for another thread: the first SPIN_WAIT_YIELD_FROM
// only spin (some 50 microseconds: a thread that is about to finish is
// met without a system call), the ones up to SPIN_WAIT_SLEEP_FROM also
// yield their time slice (about a millisecond more on free processors),
// and every step after them sleeps SPIN_WAIT_SLEEP_US microseconds, short
// enough that a thread which finishes during a sleep is met late by
// little.  The spin is short because a waiting thread holds a processor
// for nothing: on a machine whose cores are busy, the thread it waits for
// may be the one that needs it, and the waits of a search's threads for
// each other add up to most of its processor time when each spins long.
constexpr int64_t SPIN_WAIT_YIELD_FROM = 10;
constexpr int64_t SPIN_WAIT_SLEEP_FROM = 250;
constexpr int64_t SPIN_WAIT_SLEEP_US = 100;
// A wait that polls a user callback while it sleeps polls it once in this
// many sleeping steps (about once a millisecond).
constexpr int64_t SPIN_WAIT_SLEEPS_PER_POLL = 10;

// Whether a waiting thread polls the user callback at pass `passes` of its
// wait: every SPIN_WAIT_SLEEPS_PER_POLL steps once it sleeps (the spin
// before is too short to need a poll).
inline bool spin_wait_poll_due(int64_t passes) {
    return passes >= SPIN_WAIT_SLEEP_FROM &&
           (passes - SPIN_WAIT_SLEEP_FROM) % SPIN_WAIT_SLEEPS_PER_POLL == 0;
}

// One step of a wait loop: *passes counts the steps taken so far.  Spins,
// yielding from pass SPIN_WAIT_YIELD_FROM on; with may_sleep, sleeps
// SPIN_WAIT_SLEEP_US per step from pass SPIN_WAIT_SLEEP_FROM on.
void spin_backoff(int64_t *passes, int may_sleep);

// Library entry point for process and thread notifications; always 1.
int dll_entry(void *module, int reason);
