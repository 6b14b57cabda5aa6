// Operating-system threads, thread-local storage, recursive mutexes, busy
// waiting and the library entry point.
#include "runtime/threads.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

struct Mutex {
    pthread_mutex_t handle;
};

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "pthread_t must fit the handle slot");
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "pthread_key_t must fit the slot index");

// ---------------------------------------------------------------- busy waiting

static constexpr int SPIN_PAUSES_PER_PASS = 100;

static inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

static void sleep_one_step() {
    struct timespec request = {0, long(SPIN_WAIT_SLEEP_US) * 1000};
    while (nanosleep(&request, &request) != 0) {
        // interrupted by a signal: sleep the rest
    }
}

void spin_pause(int yield) {
    for (int i = 0; i < SPIN_PAUSES_PER_PASS; i++) cpu_pause();
    if (yield) sched_yield();
}

void spin_backoff(int64_t *passes, int may_sleep) {
    if (may_sleep && *passes >= SPIN_WAIT_SLEEP_FROM) {
        sleep_one_step();
        *passes += 1;
        return;
    }
    *passes += 1;
    spin_pause(*passes >= SPIN_WAIT_YIELD_FROM);
}

// ---------------------------------------------------------------- mutexes

int mutex_create(Mutex **out) {
    if (!out) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    Mutex *m = static_cast<Mutex *>(std::malloc(sizeof(Mutex)));
    if (!m) return ERR_OUT_OF_MEMORY;
    // Any failure of the thread library is reported as a lack of memory.
    pthread_mutexattr_t attr;
    bool made = false;
    if (pthread_mutexattr_init(&attr) == 0) {
        made = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutex_init(&m->handle, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    if (!made) {
        std::free(m);
        return ERR_OUT_OF_MEMORY;
    }
    *out = m;
    return 0;
}

void mutex_destroy(Mutex **handle) {
    if (!handle || !*handle) return;
    pthread_mutex_destroy(&(*handle)->handle);
    std::free(*handle);
    *handle = nullptr;
}

void mutex_lock(Mutex *m) {
    if (m) pthread_mutex_lock(&m->handle);
}

void mutex_unlock(Mutex *m) {
    if (m) pthread_mutex_unlock(&m->handle);
}

// ---------------------------------------------------------------- thread-local storage

int tls_alloc(uint32_t *slot) {
    pthread_key_t key;
    if (!slot || pthread_key_create(&key, nullptr) != 0) return ERR_OUT_OF_MEMORY;
    *slot = static_cast<uint32_t>(key);
    return 0;
}

void tls_free(uint32_t slot) { pthread_key_delete(static_cast<pthread_key_t>(slot)); }

int tls_set(uint32_t slot, void *value) {
    int rc = pthread_setspecific(static_cast<pthread_key_t>(slot), value);
    return rc == 0 ? 0 : ERR_OUT_OF_MEMORY;
}

void *tls_get(uint32_t slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

// ---------------------------------------------------------------- operating-system threads

static Env *thread_owner(Env *env) { return env->shared.master ? env->shared.master : env; }

// Runs on the new thread.  `finished` is the last access to the record: the
// joiner may free it as soon as it sees the flag.
static void os_thread_entry(void *arg) {
    OsThread *t = static_cast<OsThread *>(arg);
    void (*fn)(void *) = t->fn;
    void *fn_arg = t->arg;
    std::atomic_ref<int32_t>(t->started).store(1, std::memory_order_release);
    fn(fn_arg);
    std::atomic_ref<int32_t>(t->finished).store(1, std::memory_order_release);
}

static void *os_thread_pthread_entry(void *arg) {
    os_thread_entry(arg);
    return nullptr;
}

static void os_thread_wait_flag(int32_t *flag) {
    std::atomic_ref<int32_t> value(*flag);
    while (value.load(std::memory_order_acquire) == 0) spin_pause(1);
}

int os_thread_start(Env *env, void (*fn)(void *), void *arg, OsThread **out) {
    if (!out) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (!env || !fn) return ERR_NULL_ARGUMENT;
    Env *master = thread_owner(env);
    OsThread *t = static_cast<OsThread *>(env_calloc(master, 1, sizeof(OsThread)));
    if (!t) return ERR_OUT_OF_MEMORY;
    t->fn = fn;
    t->arg = arg;
    int rc = 0;
    if (master->shared.hooks.thread_create_hook) {
        KSM_TRY_GOTO(master->shared.hooks.thread_create_hook(&t->hook_handle, os_thread_entry, t,
                                                             master->shared.hooks.hook_data));
    } else {
        pthread_t handle;
        if (pthread_create(&handle, nullptr, os_thread_pthread_entry, t) != 0)
            KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        std::memcpy(&t->clib_handle, &handle, sizeof handle);
    }
    os_thread_wait_flag(&t->started);
    *out = t;
    return 0;

cleanup:
    env_free(master, t);
    return rc;
}

// A thread started through pthreads is always joined, so no thread of the
// library outlives its join; a hook-started thread is handed to the join hook
// when the host gave one, else waited for through its `finished` flag.
void os_thread_join(Env *env, OsThread **handle) {
    if (!handle || !*handle) return;
    OsThread *t = *handle;
    Env *master = thread_owner(env);
    if (t->clib_handle != 0) {
        os_thread_wait_flag(&t->finished);
        pthread_t pt;
        std::memcpy(&pt, &t->clib_handle, sizeof pt);
        pthread_join(pt, nullptr);
    } else if (master->shared.hooks.thread_join_hook) {
        master->shared.hooks.thread_join_hook(t->hook_handle, master->shared.hooks.hook_data);
    } else {
        os_thread_wait_flag(&t->finished);
    }
    env_free(master, t);
    *handle = nullptr;
}

// ---------------------------------------------------------------- library entry point

// No dense linear-algebra library with a clean-up routine is linked into this
// build, so neither notification has anything to release.
int dll_entry(void *module, int reason) {
    (void)module;
    (void)reason;
    return 1;
}

__attribute__((constructor)) static void threads_process_attach() {
    dll_entry(nullptr, DLL_REASON_PROCESS_ATTACH);
}

__attribute__((destructor)) static void threads_process_detach() {
    dll_entry(nullptr, DLL_REASON_PROCESS_DETACH);
}
