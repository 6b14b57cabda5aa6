// Worker pool, operating-system threads, mutexes, thread-local storage and
// thread counts.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/threads.h"

namespace {

// The caller owns the result and frees it with KSMfreeenv. A failure is recorded but does not end
// the calling test, so callers check for null themselves.
Env *make_env() {
    KSMenv *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    return env;
}

// A task that records which worker ran it and waits for its gate to open.
struct GatedTask {
    // Must be set before the task is created, because the worker reads it at once.
    Env *env = nullptr;
    // The test stores 1 here to let the task finish. Joining a task whose gate is still closed
    // would wait forever.
    std::atomic<int> open{0};
    std::atomic<int> started{0};
    int worker_id = -1;
    PoolWorker *record = nullptr;
};

void gated_task_run(void *arg) {
    GatedTask *t = static_cast<GatedTask *>(arg);
    t->worker_id = current_worker_id(t->env);
    t->record = current_worker_record(t->env);
    // Stored after the id and the record: these are plain fields, and this atomic store is what
    // lets the test read them once wait_started returns.
    t->started.store(1);
    while (!t->open.load()) spin_pause(1);
}

// Returns once the worker has filled in its id and record; the task itself keeps its worker busy
// until the gate opens.
void wait_started(GatedTask &t) {
    while (!t.started.load()) spin_pause(1);
}

// Lists the idle workers in list order. The pool lock is held for the whole walk, since workers
// going idle or being taken change the links.
std::vector<int> idle_ids(Env *env) {
    std::vector<int> ids;
    mutex_lock(env->owner.pool_lock);
    for (PoolWorker *w = env->owner.idle_workers; w; w = w->next_idle) ids.push_back(w->id);
    mutex_unlock(env->owner.pool_lock);
    return ids;
}

// Each test gets an environment of its own, so its pool starts empty and worker ids start at 1.
class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env = make_env();
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override { KSMfreeenv(env); }

    // Starts a gated task and waits until a worker runs it.
    PoolTask *start_gated(GatedTask &t) {
        // The task lives in the test's own frame, so each test must open the gate and join the
        // returned handle before that frame ends.
        t.env = env;
        PoolTask *task = thread_create(env, gated_task_run, &t);
        EXPECT_NE(task, nullptr);
        if (task) wait_started(t);
        return task;
    }

    Env *env = nullptr;
};

TEST_F(PoolTest, WorkersGetIdsInOrderAndLowestIdleIdIsReused) {
    GatedTask a, b;
    // The first task is still running when the second is created, so worker 1 cannot be reused and
    // a second worker must start.
    PoolTask *ta = start_gated(a);
    PoolTask *tb = start_gated(b);
    EXPECT_EQ(a.worker_id, 1);
    EXPECT_EQ(b.worker_id, 2);
    EXPECT_EQ(env->owner.pool_busy, 2);
    EXPECT_EQ(env->owner.pool_idle, 0);

    // Worker 2 goes back to the idle list first; worker 1 must still be
    // placed ahead of it.
    b.open.store(1);
    // Joining tb before opening a fixes the order in which the workers go idle: 2, then 1. A list
    // that just put the newest in front would also give {1, 2} here, as would one sorted by id.
    thread_join(env, tb);
    a.open.store(1);
    thread_join(env, ta);
    EXPECT_EQ(idle_ids(env), (std::vector<int>{1, 2}));
    EXPECT_EQ(env->owner.pool_busy, 0);
    EXPECT_EQ(env->owner.pool_idle, 2);

    GatedTask c;
    PoolTask *tc = start_gated(c);
    // Worker 1 heads the idle list, so it is taken again with the same record, and only worker 2
    // stays idle.
    EXPECT_EQ(c.worker_id, 1);
    EXPECT_EQ(c.record, a.record);
    EXPECT_EQ(idle_ids(env), (std::vector<int>{2}));
    c.open.store(1);
    thread_join(env, tc);
}

TEST_F(PoolTest, StopIdleStopsOnlyIdleWorkersAndRestartsIds) {
    GatedTask a, b;
    PoolTask *ta = start_gated(a);
    PoolTask *tb = start_gated(b);
    b.open.store(1);
    thread_join(env, tb);

    // Worker 1 is busy, worker 2 idle: only worker 2 stops, and the next new
    // worker takes the id after the busy one.
    thread_pool_stop_idle(env);
    EXPECT_EQ(env->owner.idle_workers, nullptr);
    EXPECT_EQ(env->owner.pool_idle, 0);
    EXPECT_EQ(env->owner.pool_busy, 1);
    // The rotation is at 1 again, the value a new environment starts with (see
    // ProcessorGroupRotation), even though one worker is still busy.
    EXPECT_EQ(env->owner.group_rotation, 1);

    GatedTask c;
    PoolTask *tc = start_gated(c);
    // One worker is left, so the next id is 1 + 1 = 2. The id of the stopped worker is free again
    // and not skipped.
    EXPECT_EQ(c.worker_id, 2);
    a.open.store(1);
    c.open.store(1);
    thread_join(env, ta);
    thread_join(env, tc);

    thread_pool_stop_idle(env);
    EXPECT_EQ(env->owner.pool_idle + env->owner.pool_busy, 0);
    GatedTask d;
    PoolTask *td = start_gated(d);
    // With no workers left, numbering starts over at 1.
    EXPECT_EQ(d.worker_id, 1);
    d.open.store(1);
    thread_join(env, td);
}

TEST_F(PoolTest, WorkerRecordsAndHostThread) {
    // Id 0 and the main record stand for the host thread; pool workers have ids from 1.
    EXPECT_EQ(current_worker_id(env), 0);
    EXPECT_EQ(current_worker_record(env), &env->owner.main_worker);
    EXPECT_EQ(env->owner.main_worker.master, env);
    EXPECT_EQ(current_worker_record(nullptr), nullptr);

    // Starting a first worker also sets up the thread-local slot whose effect on the host thread
    // is checked below.
    GatedTask a;
    PoolTask *ta = start_gated(a);
    ASSERT_NE(a.record, nullptr);
    EXPECT_NE(a.record, &env->owner.main_worker);
    EXPECT_EQ(a.record->id, 1);
    EXPECT_EQ(a.record->master, env);
    a.open.store(1);
    thread_join(env, ta);

    // Still the main record on the host thread once a thread-local slot exists.
    EXPECT_EQ(env->owner.tls_ready, 1);
    EXPECT_EQ(current_worker_record(env), &env->owner.main_worker);

    // A thread that is not a pool worker shares the main record.
    struct Probe {
        Env *env;
        PoolWorker *record;
        int id;
    } probe = {env, nullptr, -1};
    OsThread *thread = nullptr;
    // Starts a thread outside the pool, so no worker record is tied to it and lookups fall back to
    // the main one.
    ASSERT_EQ(os_thread_start(
                  env,
                  [](void *arg) {
                      Probe *p = static_cast<Probe *>(arg);
                      p->record = current_worker_record(p->env);
                      p->id = current_worker_id(p->env);
                  },
                  &probe, &thread),
              0);
    os_thread_join(env, &thread);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(probe.record, &env->owner.main_worker);
    EXPECT_EQ(probe.id, 0);
}

struct CountTask {
    // Shared by all tasks of a test, hence atomic, while the other fields belong to one task.
    std::atomic<int64_t> *sum;
    int value;
    int worker_id;
    Env *env;
};

void count_task_run(void *arg) {
    CountTask *t = static_cast<CountTask *>(arg);
    t->sum->fetch_add(t->value);
    // Written without a lock; tests read it only after thread_join has returned.
    t->worker_id = current_worker_id(t->env);
}

// At most six tasks are outstanding at a time, so no worker id may pass 6 however many rounds run.
// The values 0 to 1199 are each added once, so the sum must be 719400.
TEST_F(PoolTest, ManyTasksReuseABoundedSetOfWorkers) {
    constexpr int batch = 6;
    constexpr int rounds = 200;
    std::atomic<int64_t> sum{0};
    int64_t expected = 0;
    for (int r = 0; r < rounds; r++) {
        CountTask tasks[batch];
        PoolTask *handles[batch];
        for (int i = 0; i < batch; i++) {
            // The task is filled in before thread_create, since a worker may run it before the
            // call returns.
            tasks[i] = {&sum, r * batch + i, -1, env};
            expected += r * batch + i;
            handles[i] = thread_create(env, count_task_run, &tasks[i]);
            ASSERT_NE(handles[i], nullptr);
        }
        for (int i = 0; i < batch; i++) {
            thread_join(env, handles[i]);
            EXPECT_GE(tasks[i].worker_id, 1);
            EXPECT_LE(tasks[i].worker_id, batch);
        }
    }
    EXPECT_EQ(sum.load(), expected);
    EXPECT_EQ(env->owner.pool_busy, 0);
    // The number of workers is not fixed: a short task can end before the next is created, and one
    // worker may then serve several. Only the range from 1 to batch is certain.
    EXPECT_GE(env->owner.pool_idle, 1);
    EXPECT_LE(env->owner.pool_idle, batch);
}

// The kernel's state letter of thread tid of this process ('R' running or
// runnable, 'S' asleep, ...), '?' when it cannot be read.
char thread_state(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return '?';
    char line[512];
    const bool read = std::fgets(line, sizeof(line), f) != nullptr;
    std::fclose(f);
    if (!read) return '?';
    // "tid (name) S ...": the state follows the name's closing parenthesis.
    const char *close = std::strrchr(line, ')');
    // The last ')' is the one to use, since a thread's name may contain that character itself.
    // Checking for the space first keeps a line cut off right there from being read past its end.
    return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

// Stores the kernel's thread id, which /proc uses, and not the pthread handle.
void record_tid(void *arg) { *static_cast<std::atomic<pid_t> *>(arg) = pid_t(syscall(SYS_gettid)); }

// A worker whose task is done spins only briefly for the next one and then
// sleeps until it gets one: it does not hold a processor through the serial
// work that follows a parallel phase.  It still takes the next task, and
// the pool's stop still ends it.
TEST_F(PoolTest, IdleWorkerSleepsUntilItsNextTask) {
    std::atomic<pid_t> tid{0};
    PoolTask *h = thread_create(env, record_tid, &tid);
    ASSERT_NE(h, nullptr);
    thread_join(env, h);
    ASSERT_NE(tid.load(), 0);
    if (thread_state(tid.load()) == '?') GTEST_SKIP() << "no /proc/self/task to read thread states from";
    // Asleep at ten readings in a row, a millisecond apart, within a fifth
    // of a second (a spin that yields the processor would keep it runnable).
    int asleep = 0;
    for (int k = 0; k < 200 && asleep < 10; k++) {
        // Any other reading starts the count again, so a single short block does not pass for
        // lasting sleep. 200 readings a millisecond apart allow some time for the spinning to end.
        asleep = thread_state(tid.load()) == 'S' ? asleep + 1 : 0;
        usleep(1000);
    }
    EXPECT_EQ(asleep, 10) << "the idle worker kept running";
    std::atomic<pid_t> again{0};
    h = thread_create(env, record_tid, &again);
    ASSERT_NE(h, nullptr);
    thread_join(env, h);
    // The pool holds just this one worker, so the same thread id proves that it was woken and no
    // new thread was started.
    EXPECT_EQ(again.load(), tid.load()) << "the sleeping worker did not take the next task";
    // Returns only if the sleeping worker can be woken to end.
    thread_pool_stop_idle(env);
    EXPECT_EQ(env->owner.pool_idle, 0);
}

// Tasks that start and join tasks of their own, from several threads at once.
struct NestedTask {
    Env *env;
    std::atomic<int64_t> *sum;
    // Counted in the task and checked by the test after the join. Each task has its own counter,
    // so it needs no atomic.
    int failures;
};

void nested_task_run(void *arg) {
    NestedTask *t = static_cast<NestedTask *>(arg);
    for (int i = 0; i < 50; i++) {
        // Lives on the worker's stack for one pass of the loop, so the join at the end of the pass
        // must come before it goes out of scope.
        CountTask inner = {t->sum, 1, -1, t->env};
        PoolTask *h = thread_create(t->env, count_task_run, &inner);
        if (!h) {
            t->failures++;
            // There is no handle to join when creation failed.
            continue;
        }
        thread_join(t->env, h);
    }
}

TEST_F(PoolTest, ConcurrentCreatorsShareThePool) {
    // Four outer tasks each create 50 inner ones while holding a worker, so creation and joining
    // also run on pool workers at the same time. Each inner task adds 1, which makes 200.
    constexpr int outer = 4;
    std::atomic<int64_t> sum{0};
    NestedTask tasks[outer];
    PoolTask *handles[outer];
    for (int i = 0; i < outer; i++) {
        tasks[i] = {env, &sum, 0};
        handles[i] = thread_create(env, nested_task_run, &tasks[i]);
        ASSERT_NE(handles[i], nullptr);
    }
    for (int i = 0; i < outer; i++) {
        thread_join(env, handles[i]);
        EXPECT_EQ(tasks[i].failures, 0);
    }
    EXPECT_EQ(sum.load(), outer * 50);
    EXPECT_EQ(env->owner.pool_busy, 0);
    // The idle count and the idle list are kept separately and must agree after this much traffic.
    EXPECT_EQ(idle_ids(env).size(), static_cast<size_t>(env->owner.pool_idle));
}

TEST_F(PoolTest, ProcessorGroupRotation) {
    ASSERT_EQ(set_int_param(env, "KEST_PAR_PROCGROUPS", 2, 1, 0), 0);
    ASSERT_EQ(env->pv.KEST_PAR_PROCGROUPS, 2);
    EXPECT_EQ(env->owner.base_group, 0);
    EXPECT_EQ(env->owner.group_rotation, 1);

    // Three new workers: placed in groups 1, 0, 1.
    GatedTask t[3];
    PoolTask *h[3];
    // The rotation holds the group for the next new worker. It starts at 1, so worker 1 goes to
    // group 1 and leaves 0, worker 2 goes to 0 and leaves 1, and worker 3 goes to 1 and leaves 0.
    const int rotation_after[3] = {0, 1, 0};
    for (int i = 0; i < 3; i++) {
        h[i] = start_gated(t[i]);
        EXPECT_EQ(env->owner.group_rotation, rotation_after[i]) << "worker " << i + 1;
    }
    for (int i = 0; i < 3; i++) {
        t[i].open.store(1);
        thread_join(env, h[i]);
    }
    // Reusing an idle worker does not move the rotation.
    GatedTask again;
    PoolTask *ha = start_gated(again);
    again.open.store(1);
    thread_join(env, ha);
    EXPECT_EQ(env->owner.group_rotation, 0);

    thread_pool_stop_idle(env);
    EXPECT_EQ(env->owner.group_rotation, 1);

    // The function changes the shared rotation, so it is called with the pool lock held, as it is
    // here.
    mutex_lock(env->owner.pool_lock);
    EXPECT_EQ(thread_pool_next_group(env), 1);
    EXPECT_EQ(thread_pool_next_group(env), 0);
    EXPECT_EQ(thread_pool_next_group(env), 1);
    env->pv.KEST_PAR_PROCGROUPS = 1;
    // With a single group there is nothing to choose, and the result is -1 instead of a group
    // number.
    EXPECT_EQ(thread_pool_next_group(env), -1);
    mutex_unlock(env->owner.pool_lock);
}

TEST_F(PoolTest, NullArgumentsAreRefused) {
    EXPECT_EQ(thread_create(nullptr, count_task_run, nullptr), nullptr);
    EXPECT_EQ(thread_create(env, nullptr, nullptr), nullptr);
    thread_join(env, nullptr);
    thread_pool_stop_idle(nullptr);
    // Starts as a non-null value, so that the null found afterwards shows that the failing call
    // cleared it.
    OsThread *thread = reinterpret_cast<OsThread *>(1);
    EXPECT_EQ(os_thread_start(env, nullptr, nullptr, &thread), ERR_NULL_ARGUMENT);
    EXPECT_EQ(thread, nullptr);
    // Both a null handle and a null pointer to a handle are ignored.
    os_thread_join(env, &thread);
    os_thread_join(env, nullptr);
    EXPECT_EQ(env->owner.pool_idle + env->owner.pool_busy, 0);
}

// ---------------------------------------------------------------- host thread hooks

struct HookCounts {
    // Atomic because the hooks can be called from the host thread and from workers at once.
    std::atomic<int> creates{0};
    std::atomic<int> joins{0};
    std::atomic<int64_t> live_blocks{0};
    // When not 0, the create hook returns this value as its error code and starts no thread.
    int fail_create = 0;
};

// Carries the start function and its argument to the new thread. It is made in hook_thread_create
// and deleted in hook_thread_join, which is called once for each thread.
struct HookThread {
    pthread_t handle;
    void (*start)(void *);
    void *arg;
};

// pthread_create wants a function that returns a pointer, while the library passes one that
// returns nothing, so this adapts between them.
void *hook_thread_main(void *arg) {
    HookThread *h = static_cast<HookThread *>(arg);
    h->start(h->arg);
    return nullptr;
}

int hook_thread_create(void **thread, void (*start)(void *), void *arg, void *data) {
    HookCounts *counts = static_cast<HookCounts *>(data);
    if (counts->fail_create) return counts->fail_create;
    HookThread *h = new HookThread{pthread_t(), start, arg};
    if (pthread_create(&h->handle, nullptr, hook_thread_main, h) != 0) {
        delete h;
        return 10001;
    }
    // Counted only after the thread exists, so that failed attempts do not upset the comparison
    // with joins.
    counts->creates.fetch_add(1);
    *thread = h;
    return 0;
}

void hook_thread_join(void *thread, void *data) {
    HookThread *h = static_cast<HookThread *>(thread);
    pthread_join(h->handle, nullptr);
    // Deleted only after the join, because the thread reads its start function and argument from
    // this object.
    delete h;
    static_cast<HookCounts *>(data)->joins.fetch_add(1);
}

void *hook_malloc(size_t n, void *data) {
    static_cast<HookCounts *>(data)->live_blocks.fetch_add(1);
    return std::malloc(n);
}
void *hook_calloc(size_t count, size_t n, void *data) {
    static_cast<HookCounts *>(data)->live_blocks.fetch_add(1);
    return std::calloc(count, n);
}
void *hook_realloc(void *p, size_t n, void *data) {
    // Only a null p makes a new block. Resizing an existing one, even if it moves, leaves the
    // number of live blocks the same.
    if (!p) static_cast<HookCounts *>(data)->live_blocks.fetch_add(1);
    return std::realloc(p, n);
}
void hook_free(void *p, void *data) {
    // Freeing null releases no block, and counting it would push the balance below the true
    // number.
    if (p) static_cast<HookCounts *>(data)->live_blocks.fetch_sub(1);
    std::free(p);
}

class HookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenvadvinternal(&env, -1, 14, 0, 0, hook_malloc, hook_calloc, hook_realloc,
                                         hook_free, hook_thread_create, hook_thread_join, &counts),
                  0);
        ASSERT_NE(env, nullptr);
    }
    // The environment is freed first, as that still gives back memory and stops workers through
    // the hooks. Only then must no block be live and every created thread be joined.
    void TearDown() override {
        KSMfreeenv(env);
        EXPECT_EQ(counts.live_blocks.load(), 0);
        EXPECT_EQ(counts.creates.load(), counts.joins.load());
    }
    HookCounts counts;
    Env *env = nullptr;
};

TEST_F(HookTest, PoolWorkersStartAndStopThroughTheHooks) {
    std::atomic<int64_t> sum{0};
    CountTask tasks[3];
    PoolTask *handles[3];
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 3; i++) {
            tasks[i] = {&sum, 1, -1, env};
            handles[i] = thread_create(env, count_task_run, &tasks[i]);
            ASSERT_NE(handles[i], nullptr);
        }
        for (int i = 0; i < 3; i++) thread_join(env, handles[i]);
    }
    EXPECT_EQ(sum.load(), 6);
    EXPECT_GE(counts.creates.load(), 1);
    EXPECT_LE(counts.creates.load(), 3);
    // thread_join waits for a task, not for its thread: the workers stay in the pool, and the join
    // hook has not been called yet.
    EXPECT_EQ(counts.joins.load(), 0);

    int started = counts.creates.load();
    thread_pool_stop_idle(env);
    // Stopping the pool ends the threads themselves, so by now each started one has gone through
    // the join hook.
    EXPECT_EQ(counts.joins.load(), started);
    EXPECT_EQ(env->owner.pool_idle, 0);
}

TEST_F(HookTest, FailingCreateHookIsReportedAndLeavesThePoolAsItWas) {
    counts.fail_create = 10022;
    OsThread *thread = nullptr;
    // os_thread_start hands on the hook's own error code, while thread_create can only report
    // failure as null. The null argument is never read, since no thread runs.
    EXPECT_EQ(os_thread_start(env, count_task_run, nullptr, &thread), 10022);
    EXPECT_EQ(thread, nullptr);

    std::atomic<int64_t> sum{0};
    CountTask task = {&sum, 1, -1, env};
    EXPECT_EQ(thread_create(env, count_task_run, &task), nullptr);
    // A worker that could not start must not remain in the counts or in the idle list.
    EXPECT_EQ(env->owner.pool_idle + env->owner.pool_busy, 0);
    EXPECT_EQ(env->owner.idle_workers, nullptr);
    EXPECT_EQ(sum.load(), 0);

    counts.fail_create = 0;
    PoolTask *h = thread_create(env, count_task_run, &task);
    ASSERT_NE(h, nullptr);
    thread_join(env, h);
    EXPECT_EQ(sum.load(), 1);
    // The failed attempt used up no id, so the first real worker still gets 1.
    EXPECT_EQ(task.worker_id, 1);
}

// ---------------------------------------------------------------- mutexes and barriers

TEST(MutexTest, RecursiveLockingAndMutualExclusion) {
    Mutex *m = nullptr;
    ASSERT_EQ(mutex_create(&m), 0);
    ASSERT_NE(m, nullptr);
    mutex_lock(m);
    mutex_lock(m);  // the holder may lock again
    mutex_unlock(m);
    mutex_unlock(m);

    struct Shared {
        Mutex *m;
        int64_t counter;  // plain: only the lock protects it
    } shared = {m, 0};
    auto body = [](void *arg) {
        Shared *s = static_cast<Shared *>(arg);
        for (int i = 0; i < 20000; i++) {
            mutex_lock(s->m);
            // The second lock by the same thread would hang on a mutex that is not recursive. The
            // first unlock must not let others in yet, or the counter could lose updates.
            mutex_lock(s->m);
            s->counter++;
            mutex_unlock(s->m);
            mutex_unlock(s->m);
        }
    };
    Env *env = make_env();
    ASSERT_NE(env, nullptr);
    PoolTask *h[4];
    for (auto &task : h) {
        task = thread_create(env, body, &shared);
        ASSERT_NE(task, nullptr);
    }
    // The host thread competes with the four workers, which gives 5 * 20000 = 100000 increments.
    body(&shared);
    for (auto &task : h) thread_join(env, task);
    EXPECT_EQ(shared.counter, 5 * 20000);
    KSMfreeenv(env);

    mutex_destroy(&m);
    EXPECT_EQ(m, nullptr);
    mutex_destroy(&m);  // null is ignored
    mutex_lock(nullptr);
    mutex_unlock(nullptr);
}

// ---------------------------------------------------------------- thread-local storage, waiting

TEST(ThreadLocalTest, ValuesArePerThread) {
    uint32_t slot = 0;
    ASSERT_EQ(tls_alloc(&slot), 0);
    int here = 0;
    // A new slot reads as null until the thread has set it.
    EXPECT_EQ(tls_get(slot), nullptr);
    ASSERT_EQ(tls_set(slot, &here), 0);
    EXPECT_EQ(tls_get(slot), &here);

    struct Probe {
        // seen starts as a non-null value, so the null found after the join must come from tls_get
        // in the new thread and not from the initial value.
        uint32_t slot;
        void *seen;
        int there;
        void *after_set;
    } probe = {slot, reinterpret_cast<void *>(1), 0, nullptr};
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void *arg) -> void * {
                      Probe *p = static_cast<Probe *>(arg);
                      p->seen = tls_get(p->slot);
                      tls_set(p->slot, &p->there);
                      p->after_set = tls_get(p->slot);
                      return nullptr;
                  },
                  &probe),
              0);
    pthread_join(t, nullptr);
    EXPECT_EQ(probe.seen, nullptr);
    EXPECT_EQ(probe.after_set, &probe.there);
    // Setting the slot in the other thread must not have changed the value of this one.
    EXPECT_EQ(tls_get(slot), &here);
    ASSERT_EQ(tls_set(slot, nullptr), 0);
    tls_free(slot);
}

// ---------------------------------------------------------------- thread counts

struct CountCase {
    int logical;
    int physical;
    // 0 asks for the default and -1 for all cores; a positive value is an explicit count.
    int threads;
    int limit;  // 0: leave the limit alone
    int expect_count;
    int expect_logical_count;
};

class ThreadCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(ThreadCountTest, CountsFollowCoresParameterAndLimit) {
    const CountCase &c = GetParam();
    Env *env = make_env();
    ASSERT_NE(env, nullptr);
    // Replaces what was found on the machine, so the expected counts hold wherever the test runs.
    env->machine.logical_cores = c.logical;
    env->machine.physical_cores = c.physical;
    ASSERT_EQ(set_int_param(env, "Threads", c.threads, 1, 0), 0);
    if (c.limit > 0) {
        ASSERT_EQ(limit_int_param(env, "Threads", c.limit, 1), 0);
    }
    // Without a limit of its own, the environment reports 1024.
    EXPECT_EQ(thread_limit(env), c.limit > 0 ? c.limit : 1024);
    EXPECT_EQ(env_logical_cores(env), c.logical);
    EXPECT_EQ(env_core_count(env), c.logical < c.physical ? c.logical : c.physical);
    EXPECT_EQ(get_thread_count(env), c.expect_count);
    EXPECT_EQ(get_thread_count_logical(env), c.expect_logical_count);
    KSMfreeenv(env);
}

// The default starts from the physical or the logical cores and stops at 32, so 128 logical and 64
// physical give 32 for both. Asking for all cores drops that cap and gives 64 and 128. A limit
// applies last: 16 and 8 with a limit of 6 give 6 both times. An explicit 12 on 4 cores stays 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadCountTest,
    ::testing::Values(CountCase{64, 32, 0, 0, 32, 32},    // default on a large machine
                      CountCase{16, 8, 0, 0, 8, 16},      // default: physical vs logical
                      CountCase{128, 64, 0, 0, 32, 32},   // default capped at 32
                      CountCase{40, 40, 0, 0, 32, 32},    // just above 32 logical
                      CountCase{16, 8, -1, 0, 8, 16},     // all cores
                      CountCase{128, 64, -1, 0, 64, 128}, // all cores, no cap of 32
                      CountCase{16, 8, -1, 4, 4, 4},      // all cores, capped by the limit
                      CountCase{16, 8, 100, 8, 8, 8},     // explicit count above the limit
                      CountCase{4, 4, 12, 0, 12, 12},     // explicit count above the cores
                      CountCase{16, 8, 0, 6, 6, 6}),      // default capped by the limit
    [](const ::testing::TestParamInfo<CountCase> &info) {
        const CountCase &c = info.param;
        // Test names may hold only letters, digits and underscores, so -1 is written as "all". The
        // fourth field is added only when a limit is set, giving names such as
        // "16_logical_8_physical_threads_all_limit_4", which must differ between cases.
        const std::string threads = c.threads < 0    ? "all"
                                    : c.threads == 0 ? "default"
                                                     : std::to_string(c.threads);
        return std::to_string(c.logical) + "_logical_" + std::to_string(c.physical) +
               "_physical_threads_" + threads +
               (c.limit > 0 ? "_limit_" + std::to_string(c.limit) : std::string());
    });

std::string captured_log;

// Appends, so a message that arrives in several pieces is compared as one text.
void capture_log(const char *text, void *) { captured_log += text; }

TEST(ThreadCountWarningTest, WarnsOnlyAboveTheLogicalProcessorCount) {
    Env *env = make_env();
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);  // an environment logs once started
    env->machine.logical_cores = 8;
    // Attached only after the start, so messages logged while starting are not captured.
    env->callbacks.log_callback = capture_log;

    captured_log.clear();
    // A count equal to the number of logical processors is still fine; the warning begins at one
    // more.
    warn_thread_count(env, 8);
    EXPECT_EQ(captured_log, "");

    warn_thread_count(env, 9);
    EXPECT_EQ(captured_log,
              "\n"
              "Warning: Thread count (9) is larger than processor count (8)\n"
              "         Reduce the value of the Threads parameter to improve performance\n"
              "\n");
    // Detached before the environment is freed, so nothing logged during that reaches the test's
    // buffer.
    env->callbacks.log_callback = nullptr;
    KSMfreeenv(env);
}

}  // namespace
