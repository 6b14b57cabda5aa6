// The pool of worker threads of a master Env, the calling thread's worker
// record and the thread counts that solvers use.
//
// Workers are started on demand by thread_create, run one task at a time,
// return to the idle list (kept in ascending id order, so the lowest free id
// is reused first) and live until thread_pool_stop_idle; an idle worker
// spins briefly and then sleeps until its next task.  The hand-over of a
// task and the worker flags are published with release stores and read with
// acquire loads; everything else in the pool is guarded by pool_lock.
#include <atomic>
#include <chrono>
#include <cstdio>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/team_wait.h"
#include "runtime/threads.h"

// Upper bound of the Threads parameter, used when an Env has no parameter
// table to read the current limit from.
static constexpr int THREADS_PARAM_MAX = 1024;

// Above this many logical processors the default thread count stops growing.
static constexpr int DEFAULT_THREAD_CAP = 32;

template <typename T>
static T load_acquire(T &field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

template <typename T>
static void store_release(T &field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// ---------------------------------------------------------------- worker loop

// Inserts `w` into the master's idle list before the first record whose id
// is not smaller.  Caller holds pool_lock.
static void pool_idle_insert(Env *master, PoolWorker *w) {
    PoolWorker **link = &master->owner.idle_workers;
    while (*link && (*link)->id < w->id) link = &(*link)->next_idle;
    w->next_idle = *link;
    *link = w;
}

// An idle worker waits for its next task: it spins for at most
// TEAM_WAIT_SPIN_TIME (a caller that hands out tasks again soon finds it
// awake) and then blocks until thread_create or the pool's stop hands it
// one (pool_hand_over).  Spinning longer would hold a processor for
// nothing: after a parallel phase (the barrier's orderings, its factor
// team) the workers stay idle through the serial work that follows, and
// on a machine whose cores are all busy they would take them from the
// thread doing that work.
static PoolTask *pool_wait_task(PoolWorker *w) {
    std::atomic_ref<PoolTask *> cell(w->task);
    PoolTask *task = cell.load(std::memory_order_acquire);
    if (task != nullptr) return task;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < TEAM_WAIT_SPIN_TIME) {
        for (int k = 0; k < TEAM_WAIT_PASSES_PER_CHECK; k++) {
            spin_pause(0);
            task = cell.load(std::memory_order_acquire);
            if (task != nullptr) return task;
        }
    }
    for (;;) {
        cell.wait(nullptr, std::memory_order_acquire);
        task = cell.load(std::memory_order_acquire);
        if (task != nullptr) return task;
    }
}

// Gives an idle worker its task (or POOL_TASK_EXIT) and wakes it if it
// blocked.
static void pool_hand_over(PoolWorker *w, PoolTask *task) {
    std::atomic_ref<PoolTask *> cell(w->task);
    cell.store(task, std::memory_order_release);
    cell.notify_one();
}

static void pool_worker_main(void *arg) {
    PoolWorker *w = static_cast<PoolWorker *>(arg);
    Env *master = w->master;
    if (tls_set(master->owner.tls_index, w) != 0) {
        w->error = ERR_OUT_OF_MEMORY;
        store_release(w->exited, 1);
        return;
    }
    store_release(w->ready, 1);
    for (;;) {
        PoolTask *task = pool_wait_task(w);
        if (task == POOL_TASK_EXIT) {
            store_release(w->exited, 1);
            return;
        }
        std::fflush(stdout);

        mutex_lock(master->owner.pool_lock);
        master->owner.pool_busy += 1;
        master->owner.pool_idle -= 1;
        mutex_unlock(master->owner.pool_lock);

        task->fn(task->arg);
        mem_flush_thread_delta(master, w);

        // Back in the idle list before `done` is raised, so a thread_create
        // that follows the join can reuse this worker.
        mutex_lock(master->owner.pool_lock);
        pool_idle_insert(master, w);
        master->owner.pool_busy -= 1;
        master->owner.pool_idle += 1;
        store_release(w->task, static_cast<PoolTask *>(nullptr));
        store_release(task->done, 1);
        mutex_unlock(master->owner.pool_lock);
    }
}

// ---------------------------------------------------------------- pool

int thread_pool_next_group(Env *master) {
    int groups = master->pv.KEST_PAR_PROCGROUPS;
    if (groups < 2) return -1;
    int group = (master->owner.base_group + master->owner.group_rotation) % groups;
    master->owner.group_rotation = (master->owner.group_rotation + 1) % groups;
    return group;
}

// Linux has a single processor group spanning every processor, and the
// group affinity names the group with an empty processor mask (all of its
// processors), so placing a thread in a group leaves its affinity unchanged.
static void pool_thread_move_to_group(OsThread *thread, int group) {
    (void)thread;
    (void)group;
}

PoolTask *thread_create(Env *env, void (*fn)(void *), void *arg) {
    if (!env || !fn) return nullptr;
    Env *master = env->shared.master;
    if (!master || !master->owner.pool_lock) return nullptr;

    PoolTask *task = static_cast<PoolTask *>(env_calloc(env, 1, sizeof(PoolTask)));
    if (!task) return nullptr;
    task->fn = fn;
    task->arg = arg;

    mutex_lock(master->owner.pool_lock);
    PoolWorker *w = master->owner.idle_workers;
    if (w) {
        master->owner.idle_workers = w->next_idle;
        w->next_idle = nullptr;
        mutex_unlock(master->owner.pool_lock);
        pool_hand_over(w, task);
        return task;
    }

    // No idle worker: start one.  The record is owned by the master, which
    // frees it when the worker is stopped.
    int64_t passes = 0;
    int group;
    w = static_cast<PoolWorker *>(env_calloc(master, 1, sizeof(PoolWorker)));
    if (!w) goto cleanup;
    w->master = master;
    w->id = master->owner.pool_busy + master->owner.pool_idle + 1;
    if (!master->owner.tls_ready) {
        if (tls_alloc(&master->owner.tls_index) != 0) goto cleanup;
        store_release(master->owner.tls_ready, 1);
    }
    if (os_thread_start(master, pool_worker_main, w, &w->os_thread) != 0) goto cleanup;
    while (!load_acquire(w->ready) && !load_acquire(w->exited)) spin_backoff(&passes, 0);
    if (w->error != 0) goto cleanup;
    master->owner.pool_idle += 1;
    group = thread_pool_next_group(master);
    if (group >= 0 && w->os_thread->clib_handle != 0) {
        pool_thread_move_to_group(w->os_thread, group);
    }
    mutex_unlock(master->owner.pool_lock);
    pool_hand_over(w, task);
    return task;

cleanup:
    mutex_unlock(master->owner.pool_lock);
    env_free(env, task);
    if (w) {
        os_thread_join(master, &w->os_thread);
        env_free(master, w);
    }
    return nullptr;
}

void thread_join(Env *env, PoolTask *task) {
    if (!task) return;
    int64_t passes = 0;
    while (!load_acquire(task->done)) spin_backoff(&passes, 1);
    env_free(env, task);
}

int thread_pool_init(Env *env) {
    if (!env) return ERR_NULL_ARGUMENT;
    if (env->shared.master && env->shared.master != env) return 0;
    env->owner.pool_busy = 0;
    env->owner.pool_idle = 0;
    env->owner.idle_workers = nullptr;
    env->owner.group_rotation = 1;
    env->owner.base_group = 0;  // Linux has one processor group
    env->owner.main_worker.master = env;
    env->owner.main_worker.id = 0;
    return mutex_create(&env->owner.pool_lock) == 0 ? 0 : ERR_OUT_OF_MEMORY;
}

// Stops every idle worker of `master`; busy workers are not touched.  The
// next worker started gets the id after the busy ones.
static void pool_stop_idle(Env *master) {
    mutex_lock(master->owner.pool_lock);
    PoolWorker *w;
    while ((w = master->owner.idle_workers) != nullptr) {
        master->owner.idle_workers = w->next_idle;
        w->next_idle = nullptr;
        pool_hand_over(w, POOL_TASK_EXIT);
        int64_t passes = 0;
        while (!load_acquire(w->exited)) spin_backoff(&passes, 1);
        os_thread_join(master, &w->os_thread);
        env_free(master, w);
        master->owner.pool_idle -= 1;
    }
    master->owner.group_rotation = 1;
    mutex_unlock(master->owner.pool_lock);
}

void thread_pool_stop_idle(Env *env) {
    if (!env || !env->shared.master || !env->shared.master->owner.pool_lock) return;
    pool_stop_idle(env->shared.master);
}

void thread_pool_destroy(Env *env) {
    if (!env || (env->shared.master && env->shared.master != env)) return;
    if (env->owner.pool_lock) pool_stop_idle(env);
    if (env->owner.tls_ready) {
        tls_free(env->owner.tls_index);
        env->owner.tls_ready = 0;
    }
    mutex_destroy(&env->owner.pool_lock);
}

PoolWorker *current_worker_record(Env *env) {
    if (!env || !env->shared.master) return nullptr;
    Env *master = env->shared.master;
    if (load_acquire(master->owner.tls_ready)) {
        PoolWorker *own = static_cast<PoolWorker *>(tls_get(master->owner.tls_index));
        if (own) return own;
    }
    return &master->owner.main_worker;
}

int current_worker_id(Env *env) {
    PoolWorker *record = current_worker_record(env);
    return record ? record->id : 0;
}

// ---------------------------------------------------------------- thread counts

int thread_limit(Env *env) {
    int index = env->shared.param_table ? param_index(env, "Threads") : -1;
    if (index < 0) return THREADS_PARAM_MAX;
    return static_cast<int>(env->shared.param_table->entries[index].limit);
}

int env_logical_cores(Env *env) { return env->machine.logical_cores; }

int env_core_count(Env *env) {
    return env->machine.logical_cores < env->machine.physical_cores ? env->machine.logical_cores
                                                                    : env->machine.physical_cores;
}

static int min_int(int a, int b) { return a < b ? a : b; }

int get_thread_count(Env *env) {
    int limit = thread_limit(env);
    int threads = env->pv.Threads;
    if (threads > 0) return min_int(threads, limit);
    int cap = threads == 0 ? min_int(limit, DEFAULT_THREAD_CAP) : limit;
    return min_int(env_core_count(env), cap);
}

int get_thread_count_logical(Env *env) {
    int limit = thread_limit(env);
    int threads = env->pv.Threads;
    if (threads < 0) {
        threads = env->machine.logical_cores;
    } else if (threads == 0) {
        threads = env->machine.logical_cores;
        if (threads > DEFAULT_THREAD_CAP)
            threads = min_int(min_int(env->machine.physical_cores, env->machine.logical_cores),
                              DEFAULT_THREAD_CAP);
    }
    return min_int(threads, limit);
}

void warn_thread_count(Env *env, int count) {
    if (count <= env->machine.logical_cores) return;
    log_printf(env, "\n");
    log_printf(env, "Warning: Thread count (%d) is larger than processor count (%d)\n", count,
               env->machine.logical_cores);
    log_printf(env, "         Reduce the value of the Threads parameter to improve performance\n");
    log_printf(env, "\n");
}
