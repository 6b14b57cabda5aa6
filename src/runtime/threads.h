// Worker threads, thread pool records, mutexes and barriers.
#pragma once

#include <cstdint>

struct Env;

struct OsThread {
    uintptr_t clib_handle;  // pthread handle when the C runtime started the thread
    void *hook_handle;      // handle written by the host's thread_create hook
    void (*fn)(void *);
    void *arg;
    int32_t started;   // accessed atomically (std::atomic_ref)
    int32_t finished;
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

struct Mutex;        // recursive critical section on the C runtime heap
struct SyncBarrier;  // barrier for a fixed number of threads; null for one thread

#define POOL_TASK_EXIT (reinterpret_cast<PoolTask *>(~uintptr_t(0)))

int mutex_create(Mutex **out);
void mutex_destroy(Mutex **handle);
void mutex_lock(Mutex *m);
void mutex_unlock(Mutex *m);

int sync_barrier_create(int count, SyncBarrier **out);
void sync_barrier_destroy(SyncBarrier **handle);
void sync_barrier_wait(SyncBarrier *b);

PoolTask *thread_create(Env *env, void (*fn)(void *), void *arg);
void thread_join(Env *env, PoolTask *task);
int thread_pool_init(Env *env);
void thread_pool_stop_idle(Env *env);
void thread_pool_destroy(Env *env);
PoolWorker *current_worker_record(Env *env);
int current_worker_id(Env *env);

int os_thread_start(Env *env, void (*fn)(void *), void *arg, OsThread **out);
void os_thread_join(Env *env, OsThread **handle);
