// Tests of the simplex worker team: its thread count rule, its lifecycle
// (start, tasks, stop, free, failed starts) and the parallel pivot row,
// which must hand the ratio test exactly what the sequential kernels give:
// the same pivot row and the same entering variable, flips and shifts.
#include "simplex/simplex_team.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "rowwise_workspace.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/dual_ratio.h"
#include "simplex/pivot_row.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

// A row vector rho in sparse form with its own buffers.
template <typename Real>
struct RhoVector {
    std::vector<int32_t> idx;
    std::vector<Real> val;
    SparseVectorT<Real> vec{};

    explicit RhoVector(int capacity) : idx(std::max(capacity, 1), -1), val(std::max(capacity, 1)) {
        vec.idx = idx.data();
        vec.val = val.data();
    }
    void set(const std::vector<std::pair<int, Real>> &entries) {
        vec.count = static_cast<int32_t>(entries.size());
        for (size_t k = 0; k < entries.size(); k++) {
            idx[k] = entries[k].first;
            val[k] = entries[k].second;
        }
    }
};

// ---------------------------------------------------------------- team lifecycle

// A task that records, per thread, how often it ran and with which count.
struct RunLog {
    int runs[SIMPLEX_TEAM_MAX_THREADS];
    int counts[SIMPLEX_TEAM_MAX_THREADS];
    int sum[SIMPLEX_TEAM_MAX_THREADS];
};
RunLog g_log;

int log_task(SimplexWork *work, int32_t index, int32_t count) {
    g_log.runs[index] += 1;
    g_log.counts[index] = count;
    // Each thread writes only its own cells; thread 0 reads all of them
    // after the run, so the end of the task must order these writes.
    g_log.sum[index] += work->lp.num_rows + index;
    return 0;
}

class TeamLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        owner.env = env;
        work.model = &owner;
        work.lp.num_rows = 3;
        g_log = RunLog{};
    }
    void TearDown() override {
        simplex_team_free(env, &work.ratio.team);
        pivot_task_free(env, &work.ratio.pivot_task);
        KSMfreeenv(env);
    }

    void expect_log(int threads, int runs) {
        for (int i = 0; i < SIMPLEX_TEAM_MAX_THREADS; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g_log.runs[i], i < threads ? runs : 0);
            EXPECT_EQ(g_log.sum[i], i < threads ? runs * (3 + i) : 0);
            if (i < threads && runs > 0) {
                EXPECT_EQ(g_log.counts[i], threads);
            }
        }
    }

    // Waits until every worker of the started team is blocked (a liveness
    // check: the bound is only there so that a fault fails instead of
    // hanging).
    bool all_workers_blocked() {
        for (int k = 0; k < 3000; k++) {
            if (work.ratio.team->sleepers.load() == work.ratio.team->threads - 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    KSMenv *env = nullptr;
    Model owner{};
    SimplexWork work{};
};

TEST_F(TeamLifecycleTest, CreateRejectsBadArguments) {
    SimplexTeam *team = reinterpret_cast<SimplexTeam *>(&owner);
    for (int threads : {0, -1, SIMPLEX_TEAM_MAX_THREADS + 1}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(simplex_team_create(&work, &team, threads), 10003);
        EXPECT_EQ(team, nullptr);
    }
    EXPECT_EQ(simplex_team_create(&work, nullptr, 2), 10002);
    EXPECT_EQ(simplex_team_create(nullptr, &team, 2), 10002);
    EXPECT_EQ(simplex_team_start(&work), 10002);  // no team
    EXPECT_EQ(simplex_team_size(nullptr), 0);
    simplex_team_free(env, nullptr);
    simplex_team_free(env, &work.ratio.team);  // null team
    pivot_task_free(env, static_cast<PivotTask **>(nullptr));
    EXPECT_EQ(pivot_task_create(env, static_cast<PivotTask **>(nullptr), 4), 10002);
}

TEST_F(TeamLifecycleTest, CreatedTeamIsNotRunning) {
    ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, 4), 0);
    SimplexTeam *team = work.ratio.team;
    EXPECT_EQ(team->env, env);
    EXPECT_EQ(team->work, &work);
    EXPECT_EQ(team->running, 0);
    EXPECT_EQ(team->threads, 4);
    EXPECT_EQ(team->task_cell->load(), nullptr);
    for (int i = 0; i < 4; i++) EXPECT_EQ(team->slots[i].thread, nullptr);
    EXPECT_EQ(simplex_team_size(&work), 0);
    simplex_team_stop(&work);  // nothing to stop
    simplex_team_free(env, &work.ratio.team);
    EXPECT_EQ(work.ratio.team, nullptr);
}

TEST_F(TeamLifecycleTest, RunsTasksOnEveryThread) {
    for (int threads : {2, 3, 4, 8}) {
        SCOPED_TRACE(threads);
        g_log = RunLog{};
        ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, threads), 0);
        ASSERT_EQ(simplex_team_start(&work), 0);
        EXPECT_EQ(work.ratio.team->state.load(), SIMPLEX_TEAM_STARTED);
        EXPECT_EQ(simplex_team_size(&work), threads);
        EXPECT_EQ(simplex_team_start(&work), 0);  // already running: nothing happens
        const int runs = 200;
        for (int r = 0; r < runs; r++) simplex_team_run(&work, log_task);
        expect_log(threads, runs);
        EXPECT_EQ(work.ratio.team->task_cell->load(), nullptr);
        simplex_team_stop(&work);
        EXPECT_EQ(simplex_team_size(&work), 0);
        EXPECT_EQ(work.ratio.team->running, 0);
        for (int i = 0; i < threads; i++) EXPECT_EQ(work.ratio.team->slots[i].thread, nullptr);
        simplex_team_stop(&work);  // a second stop does nothing
        simplex_team_free(env, &work.ratio.team);
    }
}

// Idle workers (as during a long refactorization on thread 0) stop
// spinning and block; they wake up for the next task and for the stop.
TEST_F(TeamLifecycleTest, IdleWorkersBlockAndWakeForTasksAndStop) {
    ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, 4), 0);
    ASSERT_EQ(simplex_team_start(&work), 0);
    for (int r = 0; r < 3; r++) {
        ASSERT_TRUE(all_workers_blocked());
        simplex_team_run(&work, log_task);
    }
    expect_log(4, 3);
    ASSERT_TRUE(all_workers_blocked());
    simplex_team_stop(&work);
    EXPECT_EQ(simplex_team_size(&work), 0);
    EXPECT_EQ(work.ratio.team->sleepers.load(), 0);
}

// Thread 0 waiting for a worker that is still busy (or descheduled) does
// not spin either: it blocks until the last worker is done and wakes it.
std::atomic<int> g_release{0};

int slow_worker_task(SimplexWork *work, int32_t index, int32_t count) {
    if (index == 1)
        while (g_release.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return log_task(work, index, count);
}

TEST_F(TeamLifecycleTest, ThreadZeroBlocksWhileAWorkerIsBusy) {
    ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, 3), 0);
    ASSERT_EQ(simplex_team_start(&work), 0);
    for (int r = 0; r < 3; r++) {
        SCOPED_TRACE(r);
        g_release.store(0);
        bool blocked = false;
        std::thread observer([&]() {
            // A liveness bound only: a thread 0 that never blocks fails
            // the test instead of hanging it.
            for (int k = 0; k < 3000 && !blocked; k++) {
                blocked = work.ratio.team->finish_waiters.load() == 1;
                if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            g_release.store(1);
        });
        simplex_team_run(&work, slow_worker_task);
        observer.join();
        EXPECT_TRUE(blocked);
        EXPECT_EQ(work.ratio.team->finish_waiters.load(), 0);
        EXPECT_EQ(work.ratio.team->pending.load(), 0);
    }
    expect_log(3, 3);
    simplex_team_stop(&work);
}

// Stopping without any task, freeing a running team whose workers sit
// idle (spinning or asleep), and freeing in the middle of a sequence of
// tasks all join every worker.
TEST_F(TeamLifecycleTest, StopAndFreeInEveryState) {
    struct Case {
        const char *what;
        int threads;
        int runs_before;
        bool asleep;  // wait until every worker is blocked
        bool stop_first;
    };
    const Case cases[] = {
        {"stop without a task", 8, 0, false, true},
        {"free idle team at once", 8, 0, false, false},
        {"free idle sleeping team", 4, 0, true, false},
        {"free after some tasks", 2, 5, false, false},
        {"free after tasks, asleep", 8, 7, true, false},
        {"stop after tasks", 3, 4, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_log = RunLog{};
        ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, c.threads), 0);
        ASSERT_EQ(simplex_team_start(&work), 0);
        for (int r = 0; r < c.runs_before; r++) simplex_team_run(&work, log_task);
        if (c.asleep) {
            ASSERT_TRUE(all_workers_blocked());
        }
        if (c.stop_first) {
            simplex_team_stop(&work);
            EXPECT_EQ(simplex_team_size(&work), 0);
        }
        simplex_team_free(env, &work.ratio.team);
        EXPECT_EQ(work.ratio.team, nullptr);
        expect_log(c.threads, c.runs_before);
    }
}

// A team of one thread has no workers: tasks run on the
// calling thread.
TEST_F(TeamLifecycleTest, OneThreadTeamRunsOnTheCaller) {
    ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, 1), 0);
    ASSERT_EQ(simplex_team_start(&work), 0);
    EXPECT_EQ(simplex_team_size(&work), 0);
    simplex_team_run(&work, log_task);
    simplex_team_run(&work, log_task);
    expect_log(1, 2);
    simplex_team_stop(&work);
}

TEST_F(TeamLifecycleTest, PivotTaskRecord) {
    for (int capacity : {0, 1, 32}) {
        SCOPED_TRACE(capacity);
        ASSERT_EQ(pivot_task_create(env, &work.ratio.pivot_task, capacity), 0);
        ASSERT_NE(work.ratio.pivot_task, nullptr);
        EXPECT_EQ(work.ratio.pivot_task->capacity, capacity);
        EXPECT_EQ(work.ratio.pivot_task->active, 0);
        for (int e = 0; e < capacity; e++) {
            EXPECT_EQ(work.ratio.pivot_task->entries[e].slice, 0);
            EXPECT_EQ(work.ratio.pivot_task->entries[e].work, 0.0);
        }
        pivot_task_free(env, &work.ratio.pivot_task);
        EXPECT_EQ(work.ratio.pivot_task, nullptr);
    }
    EXPECT_EQ(pivot_task_create(env, &work.ratio.pivot_task, -1), 10003);
    EXPECT_EQ(work.ratio.pivot_task, nullptr);
}

// Host hooks: a heap and a thread starter that fail on a chosen call.
struct FailingHost {
    int calloc_calls = 0;
    int calloc_fail_at = -1;  // -1: never
    int thread_calls = 0;
    int thread_fail_at = -1;
    std::atomic<int> live_threads{0};

    static void *do_malloc(size_t n, void *) { return std::malloc(n); }
    static void *do_calloc(size_t c, size_t n, void *h) {
        FailingHost *host = static_cast<FailingHost *>(h);
        if (host->calloc_fail_at >= 0 && host->calloc_calls++ == host->calloc_fail_at)
            return nullptr;
        return std::calloc(c, n);
    }
    static void *do_realloc(void *p, size_t n, void *) { return std::realloc(p, n); }
    static void do_free(void *p, void *) { std::free(p); }

    struct Start {
        void (*fn)(void *);
        void *arg;
        FailingHost *host;
        pthread_t handle;
    };
    static void *entry(void *arg) {
        Start *s = static_cast<Start *>(arg);
        s->fn(s->arg);
        s->host->live_threads.fetch_sub(1);
        return nullptr;
    }
    static int do_thread(void **out, void (*fn)(void *), void *arg, void *h) {
        FailingHost *host = static_cast<FailingHost *>(h);
        if (host->thread_fail_at >= 0 && host->thread_calls++ == host->thread_fail_at) return 10001;
        Start *s = new Start{fn, arg, host, {}};
        host->live_threads.fetch_add(1);
        if (pthread_create(&s->handle, nullptr, entry, s) != 0) {
            host->live_threads.fetch_sub(1);
            delete s;
            return 10001;
        }
        *out = s;
        return 0;
    }
    static void do_join(void *thread, void *) {
        Start *s = static_cast<Start *>(thread);
        pthread_join(s->handle, nullptr);
        delete s;
    }
};

KSMenv *host_env(FailingHost *host) {
    KSMenv *env = nullptr;
    EXPECT_EQ(KSMemptyenvadvnocheck(&env, FailingHost::do_malloc, FailingHost::do_calloc,
                                    FailingHost::do_realloc, FailingHost::do_free,
                                    FailingHost::do_thread, FailingHost::do_join, host),
              0);
    EXPECT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    return env;
}

// A worker that cannot be started: the ones already started are released
// and joined, and the team counts as not running.
TEST(TeamStartFailure, FailedThreadStartLeavesNothingRunning) {
    for (int fail_at : {0, 1, 6}) {
        SCOPED_TRACE(fail_at);
        FailingHost host;
        KSMenv *env = host_env(&host);
        ASSERT_NE(env, nullptr);
        Model owner{};
        owner.env = env;
        SimplexWork work{};
        work.model = &owner;
        host.thread_calls = 0;
        host.thread_fail_at = fail_at;
        ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, 8), 0);
        EXPECT_EQ(simplex_team_start(&work), 10001);
        EXPECT_EQ(work.ratio.team->state.load(), SIMPLEX_TEAM_FAILED);
        EXPECT_EQ(work.ratio.team->running, 0);
        EXPECT_EQ(simplex_team_size(&work), 0);
        for (int i = 0; i < 8; i++) EXPECT_EQ(work.ratio.team->slots[i].thread, nullptr);
        simplex_team_free(env, &work.ratio.team);
        KSMfreeenv(env);
        EXPECT_EQ(host.live_threads.load(), 0);
    }
}

// Allocation failures of create leave nothing allocated (the leak checker
// of the sanitizer build sees the rest).
TEST(TeamStartFailure, AllocationFailuresOfCreate) {
    for (int fail_at : {0, 1, 2}) {
        SCOPED_TRACE(fail_at);
        FailingHost host;
        KSMenv *env = host_env(&host);
        ASSERT_NE(env, nullptr);
        Model owner{};
        owner.env = env;
        SimplexWork work{};
        work.model = &owner;
        host.calloc_calls = 0;
        host.calloc_fail_at = fail_at;
        EXPECT_EQ(simplex_team_create(&work, &work.ratio.team, 4), 10001);
        EXPECT_EQ(work.ratio.team, nullptr);
        host.calloc_calls = 0;
        if (fail_at < 2) {
            EXPECT_EQ(pivot_task_create(env, &work.ratio.pivot_task, 4), 10001);
            EXPECT_EQ(work.ratio.pivot_task, nullptr);
        }
        host.calloc_fail_at = -1;
        KSMfreeenv(env);
    }
}

// ---------------------------------------------------------------- shared runs

// A shared run records, per entry, how often it ran and on which thread,
// and what the workspace it was given said; thread 0's own part records
// the same.  The workspace's num_rows carries the run's number.
constexpr int SHARE_MAX = 16;
struct ShareLog {
    std::atomic<int> runs[SHARE_MAX];
    std::atomic<int> stale;         // entries that saw another run's workspace
    std::atomic<int> off_caller;    // entries run by a worker
    int expected_run = 0;
    int own_runs = 0;
    int own_order = -1;             // entries done when own part ran
    std::thread::id caller;
    std::atomic<int> hold_worker;   // a worker waits inside its entry while set
    std::atomic<int> held;          // a worker is waiting inside its entry
    int wrote[SHARE_MAX];           // written by whoever ran the entry
};
ShareLog g_share;

void share_reset() {
    for (auto &r : g_share.runs) r.store(0);
    g_share.stale.store(0);
    g_share.off_caller.store(0);
    g_share.own_runs = 0;
    g_share.own_order = -1;
    g_share.caller = std::this_thread::get_id();
    g_share.hold_worker.store(0);
    g_share.held.store(0);
    for (int &w : g_share.wrote) w = -1;
}

void share_entry(SimplexWork *work, int32_t e) {
    if (work->lp.num_rows != g_share.expected_run) g_share.stale.fetch_add(1);
    if (std::this_thread::get_id() != g_share.caller) {
        g_share.off_caller.fetch_add(1);
        if (g_share.hold_worker.load() != 0) {
            g_share.held.store(1);
            for (int k = 0; k < 30000 && g_share.hold_worker.load() != 0; k++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    g_share.wrote[e] = work->lp.num_rows * 100 + e;
    g_share.runs[e].fetch_add(1);
}

void share_own(SimplexWork *work) {
    g_share.own_runs += 1;
    int done = 0;
    for (auto &r : g_share.runs) done += r.load();
    g_share.own_order = done;
    if (work->lp.num_rows != g_share.expected_run) g_share.stale.fetch_add(1);
}

// Thread 0's own part that waits until a worker holds entry 0: the only
// other thread that can claim it is the worker.
void share_own_until_claimed(SimplexWork *work) {
    share_own(work);
    for (int k = 0; k < 30000 && g_share.held.load() == 0; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class TeamShareTest : public TeamLifecycleTest {
protected:
    void expect_once(int entries) {
        for (int e = 0; e < SHARE_MAX; e++) {
            SCOPED_TRACE(e);
            EXPECT_EQ(g_share.runs[e].load(), e < entries ? 1 : 0);
            if (e < entries) {
                EXPECT_EQ(g_share.wrote[e], g_share.expected_run * 100 + e);
            }
        }
        EXPECT_EQ(g_share.stale.load(), 0);
        EXPECT_EQ(g_share.own_runs, 1);
    }
};

// Without running workers the caller runs its own part first, then every
// entry in order.
TEST_F(TeamShareTest, WithoutWorkersTheCallerRunsEverything) {
    for (int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        if (threads == 1) {
            ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, 1), 0);
        }
        share_reset();
        g_share.expected_run = work.lp.num_rows;
        simplex_team_share(&work, share_entry, 5, share_own);
        expect_once(5);
        EXPECT_EQ(g_share.own_order, 0);
        EXPECT_EQ(g_share.off_caller.load(), 0);
    }
}

// Workers the system does not schedule are not waited for: on a team that
// runs but whose workers never get a processor (here: none was started)
// the caller runs every entry of every run itself, and each run returns.
TEST_F(TeamShareTest, WorkersThatNeverRunAreNotWaitedFor) {
    ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, 4), 0);
    work.ratio.team->running = 1;
    ASSERT_EQ(simplex_team_size(&work), 4);
    for (int run = 0; run < 20; run++) {
        SCOPED_TRACE(run);
        share_reset();
        work.lp.num_rows = run;
        g_share.expected_run = run;
        simplex_team_share(&work, share_entry, 1 + run % 6, share_own);
        expect_once(1 + run % 6);
        EXPECT_EQ(g_share.own_order, 0);
    }
    work.ratio.team->running = 0;
}

// A worker inside an entry it claimed is waited for: the run does not end
// before the worker is done, and thread 0 then sees what it wrote.
TEST_F(TeamShareTest, WaitsForAWorkerInsideAClaimedEntry) {
    ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, 2), 0);
    ASSERT_EQ(simplex_team_start(&work), 0);
    share_reset();
    g_share.expected_run = work.lp.num_rows;
    g_share.hold_worker.store(1);
    std::atomic<int> returned{0};
    bool claimed_all = false;
    bool returned_while_held = false;
    std::thread observer([&]() {
        // Waits until thread 0 has claimed the other entries, then a while
        // longer, and releases the worker (the bound is a liveness check).
        const std::atomic<uint64_t> &word = work.ratio.team->share_claim;
        for (int k = 0; k < 30000 && !claimed_all; k++) {
            claimed_all = (word.load() & 0xff) == 3;
            if (!claimed_all) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returned_while_held = returned.load() != 0;
        g_share.hold_worker.store(0);
    });
    simplex_team_share(&work, share_entry, 3, share_own_until_claimed);
    returned.store(1);
    observer.join();
    EXPECT_EQ(g_share.held.load(), 1);
    EXPECT_TRUE(claimed_all);
    EXPECT_FALSE(returned_while_held);
    EXPECT_EQ(g_share.off_caller.load(), 1);  // the worker held its entry to the end
    expect_once(3);
}

// Runs that end while workers are still waking (or still looking for an
// entry of an earlier run): each run has a workspace of its own, freed as
// soon as the run returns, so a worker that read a workspace after its run
// ended would read freed memory (which the sanitizer builds report) or see
// another run's number.  Pauses now and then let the workers fall asleep,
// so that later runs meet them waking; all-thread tasks in between check
// that both kinds of run share the workers.
TEST_F(TeamShareTest, RunsEndWhileWorkersAreWaking) {
    ASSERT_EQ(simplex_team_create(&work, &work.ratio.team, SIMPLEX_TEAM_MAX_THREADS), 0);
    ASSERT_EQ(simplex_team_start(&work), 0);
    const int runs = SANITIZER_BUILD ? 1500 : 20000;
    int all_runs = 0;
    for (int run = 0; run < runs; run++) {
        share_reset();
        auto own = std::make_unique<SimplexWork>();
        own->model = &owner;
        own->ratio.team = work.ratio.team;
        own->lp.num_rows = run;
        g_share.expected_run = run;
        const int entries = run % 13;
        simplex_team_share(own.get(), share_entry, entries, share_own);
        own->lp.num_rows = -1;
        own.reset();
        int once = 0;
        for (int e = 0; e < SHARE_MAX; e++) once += g_share.runs[e].load() == (e < entries ? 1 : 0);
        ASSERT_EQ(once, SHARE_MAX) << "run " << run;
        ASSERT_EQ(g_share.stale.load(), 0) << "run " << run;
        if (run % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (run % 211 == 0) {
            simplex_team_run(&work, log_task);
            all_runs++;
        }
    }
    expect_log(SIMPLEX_TEAM_MAX_THREADS, all_runs);
    simplex_team_stop(&work);
}

// ---------------------------------------------------------------- thread count

TEST_F(TeamLifecycleTest, ThreadCountRule) {
    Env *e = env;
    RowwiseMatrix one_slice{};
    int32_t first[2] = {0, 600};
    one_slice.slices = 1;
    one_slice.slice_first = first;
    struct Case {
        const char *what;
        int parsimplex;
        int request;
        int cols;
        bool pwl;
        bool one_slice_copy;
        int threads;
        int want;
        int want_slices;
    };
    const Case cases[] = {
        {"16 threads capped at the slices", 1, 1, 600, false, false, 16, SIMPLEX_TEAM_SLICES,
         SIMPLEX_TEAM_SLICES},
        {"3 threads", 1, 1, 600, false, false, 3, 3, SIMPLEX_TEAM_SLICES},
        {"exactly 500 columns", 1, 1, 500, false, false, 2, 2, SIMPLEX_TEAM_SLICES},
        {"one thread", 1, 1, 600, false, false, 1, 1, SIMPLEX_TEAM_SLICES},
        {"default thread count", 1, 1, 600, false, false, 0, 1, SIMPLEX_TEAM_SLICES},
        {"switched off", 0, 1, 600, false, false, 16, 1, 1},
        {"request other than 1", 1, 0, 600, false, false, 16, 1, SIMPLEX_TEAM_SLICES},
        {"499 columns", 1, 1, 499, false, false, 16, 1, 1},
        {"piecewise-linear work", 1, 1, 600, true, false, 16, 1, 1},
        {"one-slice copy", 1, 1, 600, false, true, 16, 1, SIMPLEX_TEAM_SLICES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PARSIMPLEX", c.parsimplex), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", c.threads), 0);
        SimplexWork w{};
        w.model = &owner;
        w.lp.num_cols = c.cols;
        if (c.pwl) w.pwl_work = reinterpret_cast<PwlWork *>(&owner);
        if (c.one_slice_copy) w.lp.rowwise = one_slice;
        EXPECT_EQ(simplex_thread_count(e, &w, c.request), c.want);
        // The slice count never depends on the thread count.
        EXPECT_EQ(simplex_slice_count(e, &w), c.want_slices);
    }
}

// ---------------------------------------------------------------- parallel pivot row

template <typename Real>
struct Outcome {
    int rc = 0;
    int outcome = 0;
    int enter = -1;
    double max_val = 0;
    std::vector<int> flips;  // variables
    std::vector<int> row_idx;
    std::vector<Real> row_val;
    int head = 0;
    std::vector<Real> dj;
    std::vector<Real> shift;
    int shift_state = 0;
    int status = 0;
    int refactor = 0;
    int64_t seed = 0;
    bool scatter_rest = true;
    double work = 0;
};

// Shapes of the test matrices.
enum Shape { SHAPE_RANDOM, SHAPE_NETWORK, SHAPE_DENSE_ROWS, SHAPE_TIES };

class ParallelPivotRowTest : public RowwiseWorkspaceTest {
protected:
    void TearDown() override {
        simplex_team_free(env, &team);
        pivot_task_free(env, &task);
        pivot_task_free(env, &task_ext);
        pivot_row_slices_free(env, &prow);
        pivot_row_slices_free(env, &prow_ext);
        RowwiseWorkspaceTest::TearDown();
    }

    // A workspace of m rows and n columns with the given shape, drawn from
    // `seed`: matrix, statuses, bounds, reduced costs, a leaving variable
    // and a row vector rho.  The same seed gives the same workspace.
    void make(uint64_t seed, Shape shape, int m, int n, int slices) {
        TestRandom rnd{seed};
        Dense a(m, std::vector<double>(n, 0.0));
        for (int j = 0; j < n; j++) {
            switch (shape) {
            case SHAPE_NETWORK: {
                const int r1 = rnd.below(m);
                int r2 = rnd.below(m);
                if (r2 == r1) r2 = (r1 + 1) % m;
                a[r1][j] = 1.0;
                a[r2][j] = -1.0;
                break;
            }
            case SHAPE_DENSE_ROWS:
                for (int i = 0; i < m; i++)
                    if (i < 3 || rnd.below(20) == 0) a[i][j] = rnd.below(2) ? 1.0 : -2.0;
                break;
            case SHAPE_TIES:
                for (int i = 0; i < m; i++)
                    if (rnd.below(6) == 0) a[i][j] = rnd.below(2) ? 1.0 : -1.0;
                break;
            default:
                for (int i = 0; i < m; i++) {
                    if (rnd.below(8) != 0) continue;
                    double v = (rnd.unit() - 0.5) * 8.0;
                    if (rnd.below(25) == 0) v = 1e-12 * (rnd.below(2) ? 1 : -1);  // negligible
                    if (v == 0.0) v = 0.5;
                    a[i][j] = v;
                }
            }
        }
        // Half of the workspaces are degenerate (many zero reduced costs,
        // wide ranges, free columns), the others favour bound flips (small
        // ranges, no zero reduced costs, no free columns).
        const bool flippy = rnd.below(2) == 0;
        // Statuses: the first m/2 columns and half of the slacks basic.
        std::vector<int> status(n + m);
        int pos = 0;
        for (int j = 0; j < n; j++) {
            if (j < m / 2) {
                status[j] = pos++;
                continue;
            }
            const int k = rnd.below(20);
            status[j] = k < 10 ? -1 : k < 17 ? -2 : k < 19 ? (flippy ? -1 : -3) : -4;
        }
        for (int i = 0; i < m; i++) status[n + i] = (i % 2 == 0 && pos < m) ? pos++ : -1 - rnd.below(2);
        build(a, n, status);

        const int nm = n + m;
        dj.assign(nm, 0.0);
        for (int j = 0; j < nm; j++) {
            const int st = var_status[j];
            if (st >= 0) continue;
            if (st == NONBASIC_FREE) {
                lb[j] = -INF;
                ub[j] = INF;
                dj[j] = rnd.below(3) == 0 ? 1e-9 : 0.0;
                continue;
            }
            if (j < n) {
                const int b = rnd.below(flippy ? 8 : 4);
                lb[j] = 0.0;
                ub[j] = b == 0 ? 0.001 : b == 1 ? 1.0 : b == 2 ? 100.0 : b == 3 ? INF : 0.01;
                if (st == NONBASIC_AT_UPPER && ub[j] >= INF) var_status[j] = NONBASIC_AT_LOWER;
                if (st == NONBASIC_WIDE_LOWER) ub[j] = 0.0;
            }
            const int d = flippy ? 3 + rnd.below(40) : rnd.below(10);
            if (shape == SHAPE_TIES) dj[j] = d < 5 ? 0.0 : 0.25;
            else dj[j] = d == 0 ? 0.0 : d == 1 ? -1e-9 : d == 2 ? -5e-8 : rnd.unit() * 3.0;
        }
        // The leaving variable: basic column 0, infeasible above or below.
        leave = 0;
        lb[leave] = 0.0;
        ub[leave] = 5.0;
        up = rnd.below(2);
        leave_value = up ? 5.0 + 0.5 + rnd.unit() * 40.0 : -(0.5 + rnd.unit() * 40.0);
        if (rnd.below(4) == 0) leave_value = up ? 5.0 + 1e-5 : -1e-5;  // small infeasibility

        // rho: one entry, a few, or most rows, with an occasional tiny value.
        const int kind = rnd.below(3);
        const int entries = kind == 0 ? 1 : kind == 1 ? 2 + rnd.below(4) : m - rnd.below(m / 4 + 1);
        rho_rows.clear();
        rho_vals.clear();
        std::vector<int> used(m, 0);
        while (static_cast<int>(rho_rows.size()) < entries) {
            const int i = rnd.below(m);
            if (used[i]) continue;
            used[i] = 1;
            rho_rows.push_back(i);
            double v = (rnd.unit() - 0.5) * 4.0;
            if (rnd.below(15) == 0) v = 1e-14;
            if (v == 0.0) v = 1.0;
            rho_vals.push_back(v);
        }
        artificial = rnd.below(5) == 0;
        slice_count = slices;
    }

    // Loads the workspace made by make() into `work` with all the records
    // the ratio test reads (fresh every time: the test changes dj, the
    // shifts and the row).
    template <typename Real>
    void load() {
        const int m = rows(), n = cols(), nm = n + m;
        cost_shift.assign(nm, 0.0);
        cost_shift_ext.assign(nm, 0.0L);
        dj_run = dj;
        dj_ext.assign(dj.begin(), dj.end());
        ratio_vals.assign(nm, 0.0);
        ratio_vals_ext.assign(nm, 0.0L);
        dense_b.assign(nm, 0.0);
        dense_b_ext.assign(nm, 0.0L);
        ratio_list.assign(2 * n + m, 0);
        work_list.assign(2 * (nm + 1), 0);
        work_list_ext.assign(2 * (nm + 1), 0);
        col_type.assign(n, 'C');
        for (int j = 0; j < n; j += 7) col_type[j] = 'I';
        pivot_row_slices_free(env, &prow);
        pivot_row_slices_free(env, &prow_ext);
        ASSERT_EQ(pivot_row_slices_create(env, &prow, nm), 0);
        ASSERT_EQ(pivot_row_slices_create(env, &prow_ext, nm), 0);
        scatter.assign(nm, 1e-200);
        scatter_ext.assign(nm, static_cast<long double>(1e-200));
        work.arrays_d.scatter_work = scatter.data();
        work.arrays_x.scatter_work = scatter_ext.data();

        owner.run.seed = 12345;
        work.arrays_d.dj = dj_run.data();
        work.arrays_x.dj = dj_ext.data();
        work.arrays_d.dense_b = dense_b.data();
        work.arrays_x.dense_b = dense_b_ext.data();
        work.lp.col_type = col_type.data();
        work.run.opt_tol = 1e-6;
        work.run.feas_tol = 1e-6;
        work.ratio.pivot_tol = 1e-7;
        work.lp.inf_bound = INF;
        work.factor.markowitz_tol = 0.0078125;
        work.ratio.pw_ratio = 1;
        work.factor.endfac = 1;
        work.status = 1;
        work.lp.orig_rows = m;
        work.run.shift_state = 0;
        work.run.shift_offset = 0;
        work.factor.refactor_request = 0;
        work.basis.free_nonbasic = 0;
        for (int j = 0; j < n; j++) work.basis.free_nonbasic += var_status[j] == NONBASIC_FREE;
        work.pricing.dual_infeas_count = artificial ? 1 : 0;
        work.stats.iterations = artificial ? 10.0 * m : 0.0;
        work.arrays_d.pivot_row_slices = prow;
        work.arrays_x.pivot_row_slices = prow_ext;

        dp = DualPricingT<double>{};
        dp.cost_shift = cost_shift.data();
        dp.ratio_vals = ratio_vals.data();
        dp.ratio_list = ratio_list.data();
        dp.mode = DUAL_PRICING_FULL;
        dp_ext = DualPricingT<long double>{};
        dp_ext.cost_shift = cost_shift_ext.data();
        dp_ext.ratio_vals = ratio_vals_ext.data();
        dp_ext.ratio_list = ratio_list.data();
        dp_ext.mode = DUAL_PRICING_FULL;
        work.arrays_d.dual_pricing = &dp;
        work.arrays_x.dual_pricing = &dp_ext;
        lu = BasisFactorT<double>{};
        lu.work_list = work_list.data();
        lu_ext = BasisFactorT<long double>{};
        lu_ext.work_list = work_list_ext.data();
        work.arrays_d.lu = &lu;
        work.arrays_x.lu = &lu_ext;
        work.ratio.team = team;
        work.ratio.pivot_task = task;
        work.ratio.pivot_task_x = task_ext;

        rowwise_matrix_free(env, &work.lp.rowwise);
        ASSERT_EQ(rowwise_matrix_create(&work, &work.lp.rowwise, slice_count), 0);
        rowwise_matrix_fill(&work.lp.rowwise, &work, 1, nullptr);
    }

    // Starts a team of T threads (none for T = 1) with a task record for
    // the copy's slices.
    void start_team(int threads, int slices) {
        simplex_team_free(env, &team);
        pivot_task_free(env, &task);
        pivot_task_free(env, &task_ext);
        work.ratio.team = nullptr;
        work.ratio.pivot_task = nullptr;
        work.ratio.pivot_task_x = nullptr;
        work.model = &owner;
        ASSERT_EQ(simplex_team_create(&work, &team, threads), 0);
        work.ratio.team = team;
        ASSERT_EQ(simplex_team_start(&work), 0);
        // The fixtures' rows are small: hand every one to the workers.
        team->min_slice_load = 0;
        ASSERT_EQ(pivot_task_create(env, &task, slices), 0);
        ASSERT_EQ(pivot_task_create(env, &task_ext, slices), 0);
    }

    // The pivot row of rho (sequential kernel or the team) followed by the
    // ratio test.
    template <typename Real>
    Outcome<Real> run(bool parallel, int dense, int push) {
        Outcome<Real> out;
        load<Real>();
        DualPricingT<Real> *p = simplex_arrays<Real>(&work)->dual_pricing;
        p->push_ratio = push;
        const int m = rows(), n = cols();
        RhoVector<Real> in(m);
        std::vector<std::pair<int, Real>> entries;
        for (size_t k = 0; k < rho_rows.size(); k++)
            entries.push_back({rho_rows[k], static_cast<Real>(rho_vals[k])});
        in.set(entries);
        rowwise_matrix_clear_load(&work.lp.rowwise);
        rowwise_matrix_load_rows(&work.lp.rowwise, in.vec.count, in.vec.idx);

        const double s0 = up ? ub[leave] - leave_value : leave_value - lb[leave];
        const double t = artificial ? 1e-5 * INF * work.run.feas_tol : work.run.feas_tol;
        PivotRowSlicesT<Real> *out_rows =
            std::is_same_v<Real, double> ? reinterpret_cast<PivotRowSlicesT<Real> *>(prow)
                                         : reinterpret_cast<PivotRowSlicesT<Real> *>(prow_ext);
        WorkCounter counter{};
        counter.rate = 1.0;
        int32_t head = -1;
        if (parallel) {
            pivot_row_parallel<Real>(&work, work.run.zero_tol, dense, up, -2.0 * s0, t - s0, &in.vec,
                                     &head, &counter);
            EXPECT_EQ(head, task->capacity >= slice_count ? n : head);
            if (task->capacity >= slice_count) {
                EXPECT_EQ(p->par_ready, push ? 0 : 1);
            }
        } else {
            pivot_row_compute<Real>(&work.lp.rowwise, &work, work.run.zero_tol, dense, up, &in.vec,
                                    out_rows->vec, &head, &counter);
            out_rows->segments = 0;
        }
        work.ratio.pivot_row_head = head;
        out.work = counter.work;
        Real *sc = simplex_arrays<Real>(&work)->scatter_work;
        for (int j = 0; j < n + m; j++)
            if (sc[j] != pivot_row_scatter_mark<Real>()) out.scatter_rest = false;

        DualRatioResult res{};
        out.rc = dual_ratio_test<Real>(&work, leave, static_cast<Real>(leave_value), up, &res,
                                       &counter);
        out.outcome = res.outcome;
        out.enter = work.basis.enter_var;
        out.max_val = work.ratio.pivot_elem;
        EXPECT_EQ(out_rows->segments, 0);
        for (int k = 0; k < res.flip_count; k++)
            out.flips.push_back(out_rows->vec->idx[res.flips[k]]);
        out.head = work.ratio.pivot_row_head;
        for (int k = 0; k < out_rows->vec->count; k++) {
            out.row_idx.push_back(out_rows->vec->idx[k]);
            out.row_val.push_back(out_rows->vec->val[k]);
        }
        const Real *d = std::is_same_v<Real, double> ? reinterpret_cast<Real *>(dj_run.data())
                                                      : reinterpret_cast<Real *>(dj_ext.data());
        out.dj.assign(d, d + n + m);
        out.shift.assign(p->cost_shift, p->cost_shift + n + m);
        out.shift_state = work.run.shift_state;
        out.status = work.status;
        out.refactor = work.factor.refactor_request;
        out.seed = owner.run.seed;
        return out;
    }

    template <typename Real>
    void expect_same(const Outcome<Real> &seq, const Outcome<Real> &par) {
        EXPECT_TRUE(seq.scatter_rest);
        EXPECT_TRUE(par.scatter_rest);
        EXPECT_EQ(par.row_idx, seq.row_idx);
        EXPECT_EQ(par.row_val, seq.row_val);
        EXPECT_EQ(par.head, seq.head);
        EXPECT_EQ(par.rc, seq.rc);
        EXPECT_EQ(par.outcome, seq.outcome);
        EXPECT_EQ(par.enter, seq.enter);
        EXPECT_EQ(par.max_val, seq.max_val);
        EXPECT_EQ(par.flips, seq.flips);
        EXPECT_EQ(par.dj, seq.dj);
        EXPECT_EQ(par.shift, seq.shift);
        EXPECT_EQ(par.shift_state, seq.shift_state);
        EXPECT_EQ(par.status, seq.status);
        EXPECT_EQ(par.refactor, seq.refactor);
        EXPECT_EQ(par.seed, seq.seed);
        EXPECT_GT(par.work, 0.0);
    }

    // Compares the team with the sequential kernels over many workspaces.
    template <typename Real>
    void compare(Shape shape, int threads, int slices, int cases, int m, int n) {
        start_team(threads, slices);
        int entered = 0, flipped = 0;
        for (int k = 0; k < cases; k++) {
            make(1000 * threads + 37 * k + shape, shape, m, n, slices);
            for (int dense : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "case " << k << " dense " << dense);
                const Outcome<Real> seq = run<Real>(false, dense, 0);
                const Outcome<Real> par = run<Real>(true, dense, 0);
                expect_same(seq, par);
                entered += seq.enter >= 0;
                flipped += !seq.flips.empty();
            }
        }
        // The cases exercise real choices, not only empty rows.
        EXPECT_GT(entered, cases / 2);
        if (shape == SHAPE_RANDOM) {
            EXPECT_GT(flipped, 0);
        }
    }

    int leave = 0;
    int up = 0;
    double leave_value = 0;
    bool artificial = false;
    int slice_count = 1;
    std::vector<int> rho_rows;
    std::vector<double> rho_vals;
    std::vector<double> dj, dj_run, cost_shift, ratio_vals, dense_b;
    std::vector<long double> dj_ext, cost_shift_ext, ratio_vals_ext, dense_b_ext;
    std::vector<int> ratio_list, work_list, work_list_ext;
    std::vector<char> col_type;
    DualPricingT<double> dp{};
    DualPricingT<long double> dp_ext{};
    BasisFactorT<double> lu{};
    BasisFactorT<long double> lu_ext{};
    PivotRowSlicesT<double> *prow = nullptr;
    PivotRowSlicesT<long double> *prow_ext = nullptr;
    SimplexTeam *team = nullptr;
    PivotTask *task = nullptr;
    PivotTaskT<long double> *task_ext = nullptr;  // the extended build's record
};

TEST_F(ParallelPivotRowTest, RandomMatricesMatchSequentialKernels) {
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        compare<double>(SHAPE_RANDOM, threads, threads, 30, 40, 300);
    }
}

TEST_F(ParallelPivotRowTest, StructuredMatricesMatchSequentialKernels) {
    struct Case {
        Shape shape;
        const char *what;
    };
    const Case shapes[] = {{SHAPE_NETWORK, "network"},
                           {SHAPE_DENSE_ROWS, "dense rows"},
                           {SHAPE_TIES, "tied ratios"}};
    for (const Case &c : shapes)
        for (int threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << c.what << " threads " << threads);
            compare<double>(c.shape, threads, threads, 12, 30, 260);
        }
}

// More slices than threads (each thread takes several entries), and the
// extended-precision build.
TEST_F(ParallelPivotRowTest, SlicesBeyondThreadsAndExtendedBuild) {
    compare<double>(SHAPE_RANDOM, 3, 8, 12, 40, 300);
    compare<double>(SHAPE_NETWORK, 2, 7, 8, 30, 200);
    compare<long double>(SHAPE_RANDOM, 4, 4, 12, 40, 300);
    // The extended build's own record: its slice and slack results and the
    // step bounds stay 80-bit, so that on rows with ties and many slices
    // the merge keeps the serial choice on any number of threads.
    compare<long double>(SHAPE_TIES, 8, 8, 12, 40, 300);
    compare<long double>(SHAPE_NETWORK, 2, 7, 8, 30, 200);
}

// With push_ratio set the team computes only the pivot row: the hand-over
// stays untouched and the push variant chooses as on one thread.
TEST_F(ParallelPivotRowTest, PushVariantCollectsNoCandidates) {
    start_team(4, 4);
    for (int k = 0; k < 10; k++) {
        SCOPED_TRACE(k);
        make(500 + k, SHAPE_RANDOM, 40, 300, 4);
        const Outcome<double> seq = run<double>(false, 0, 1);
        const Outcome<double> par = run<double>(true, 0, 1);
        EXPECT_EQ(dp.par_count, 0);
        EXPECT_EQ(dp.par_best, 0);
        expect_same(seq, par);
    }
}

// A row lighter than the team's least load per slice stays on thread 0
// (no shared run is posted) and is the same row, with the same choice, as
// one handed to the workers.
TEST_F(ParallelPivotRowTest, LightRowsStayOnTheCallingThread) {
    start_team(4, 4);
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        make(900 + k, SHAPE_RANDOM, 40, 300, 4);
        const Outcome<double> seq = run<double>(false, 0, 0);
        team->min_slice_load = int64_t(1) << 40;
        const uint64_t before = team->share_runs;
        const Outcome<double> light = run<double>(true, 0, 0);
        EXPECT_EQ(team->share_runs, before);
        team->min_slice_load = 0;
        const Outcome<double> shared = run<double>(true, 0, 0);
        EXPECT_EQ(team->share_runs, before + 1);
        expect_same(seq, light);
        expect_same(seq, shared);
    }
}

// The entry distribution: with T = 4 and three active slices, thread 1
// runs entry 0, thread 2 entry 1, thread 3 entry 2 and thread 0 only the
// slack segment.
TEST_F(ParallelPivotRowTest, EntriesAreDealtFromThreadOne) {
    make(77, SHAPE_RANDOM, 20, 200, 4);
    ASSERT_EQ(pivot_task_create(env, &task, 4), 0);
    load<double>();
    // Task entries built by hand over slices {0, 1, 3}, as for a row
    // vector that loads no entry of slice 2.
    RhoVector<double> in(rows());
    in.set({{0, 1.0}, {1, 0.5}, {2, -0.25}});
    rowwise_matrix_clear_load(&work.lp.rowwise);
    rowwise_matrix_load_rows(&work.lp.rowwise, in.vec.count, in.vec.idx);
    const int dealt[3] = {0, 1, 3};
    for (int a = 0; a < 4; a++) {
        SCOPED_TRACE(a);
        task->active = 3;
        for (int e = 0; e < 3; e++) {
            task->entries[e] = PivotTaskSlice{};
            task->entries[e].slice = dealt[e];
            task->entries[e].position = e;
            task->entries[e].cand_start = -1;
        }
        task->rho = &in.vec;
        task->tol = work.run.zero_tol;
        task->infeas2 = 10.0;
        task->infeas_tol = 6.0;
        task->work = 0;
        task->slack_candidates = -1;
        for (int t = 0; t < PIVOT_ROW_MAX_SEGMENTS; t++) prow->segment_len[t] = -1;
        pivot_row_task<double>(&work, a, 4);
        for (int e = 0; e < 3; e++) {
            const bool mine = e == a - 1;
            EXPECT_EQ(task->entries[e].cand_start != -1, mine) << "entry " << e;
            EXPECT_EQ(prow->segment_len[e] != -1, mine) << "entry " << e;
            if (mine) {
                EXPECT_EQ(task->entries[e].cand_start,
                          rows() + work.lp.rowwise.slice_first[dealt[e]]);
            }
        }
        EXPECT_EQ(prow->segment_len[3] == in.vec.count, a == 0);
        EXPECT_EQ(task->slack_candidates >= 0, a == 0);
        EXPECT_EQ(task->work > 0, a == 0);
        for (int j = 0; j < cols() + rows(); j++) ASSERT_EQ(scatter[j], 1e-200);
    }
}

// Without a task record large enough for the copy, the row is computed
// contiguously on the calling thread and the ratio test collects its own
// candidates.
TEST_F(ParallelPivotRowTest, MissingTaskRecordFallsBackToOneThread) {
    make(9, SHAPE_RANDOM, 40, 300, 4);
    start_team(2, 2);  // task capacity 2 < 4 slices
    const Outcome<double> seq = run<double>(false, 0, 0);
    const Outcome<double> par = run<double>(true, 0, 0);
    EXPECT_EQ(dp.par_ready, 0);
    expect_same(seq, par);
}

// ---------------------------------------------------------------- whole dual runs

struct NetlibRun {
    int status = 0;
    double objective = 0;
    double iterations = 0;
    double primal_violation = 0;  // largest bound or row violation of X
};

// Hands every parallel pivot row of the runs in its scope to the workers,
// however light, so that these small models exercise the team.
struct AllRowsToTheWorkers {
    int64_t saved = simplex_team_set_min_slice_load(0);
    ~AllRowsToTheWorkers() { simplex_team_set_min_slice_load(saved); }
};

// Solves a netlib model with the dual simplex, presolve off, on `threads`
// threads; a non-negative iteration_limit stops the run early.
NetlibRun solve_netlib(const std::string &path, int threads, double iteration_limit = -1) {
    NetlibRun out;
    KSMenv *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    EXPECT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMreadmodel(env, path.c_str(), &model), 0);
    if (model != nullptr) {
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
        if (iteration_limit >= 0) {
            EXPECT_EQ(KSMsetdblparam(menv, "IterationLimit", iteration_limit), 0);
        }
        EXPECT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(KSMgetintattr(model, "Status", &out.status), 0);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &out.objective), 0);
        EXPECT_EQ(KSMgetdblattr(model, "IterCount", &out.iterations), 0);
        const LpCheckResult check = lp_check_solution(model);
        EXPECT_TRUE(check.error.empty()) << check.error;
        out.primal_violation = check.primal;
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
    return out;
}

// Models with at least 500 columns run the pivot row on the team: the
// runs reach the known optimum, and a run repeated with the same thread
// count repeats every pivot (a race in the team would show as a different
// path).
TEST(TeamDualRuns, NetlibModelsRepeatExactlyOnEveryThreadCount) {
    const AllRowsToTheWorkers all_rows;
    struct Case {
        const char *name;
        int threads;
    };
    const Case cases[] = {{"degen2", 2}, {"ship04l", 4}, {"degen2", 8}};
    for (const Case &c : cases)
        if (const std::string missing = netlib_missing(c.name); !missing.empty())
            GTEST_SKIP() << missing;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " threads " << c.threads);
        const std::string path = netlib_file(c.name).string();
        const double want = netlib_optimum(c.name);
        ASSERT_FALSE(std::isnan(want));
        const NetlibRun first = solve_netlib(path, c.threads);
        const NetlibRun again = solve_netlib(path, c.threads);
        EXPECT_EQ(first.status, KSM_OPTIMAL);
        EXPECT_NEAR(first.objective, want, 1e-6 * std::max(1.0, std::abs(want)));
        EXPECT_EQ(again.status, first.status);
        EXPECT_EQ(again.objective, first.objective);
        EXPECT_EQ(again.iterations, first.iterations);
    }
    // A run stopped by a limit while the team runs ends cleanly (no hang,
    // no leak) with the limit's status.
    const NetlibRun stopped = solve_netlib(netlib_file("ship04l").string(), 8, 100);
    EXPECT_EQ(stopped.status, KSM_ITERATION_LIMIT);
    EXPECT_LE(stopped.iterations, 100);
}

// The thread count changes how the pivot row is spread over threads, never
// which pivots are taken: a dual run on Threads N repeats the run on one
// thread exactly (status, iteration count and objective).  An explicit
// Threads value starts a team of that many threads (at most
// SIMPLEX_TEAM_SLICES) whatever the machine's core count, so every case
// with N above 1 runs the team.
struct ThreadCase {
    const char *model;
    int threads;
};

void PrintTo(const ThreadCase &c, std::ostream *os) { *os << c.model << " threads " << c.threads; }

class TeamThreadCountTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(TeamThreadCountTest, SamePivotPathAsOneThread) {
    const AllRowsToTheWorkers all_rows;
    const ThreadCase c = GetParam();
    if (const std::string missing = netlib_missing(c.model); !missing.empty())
        GTEST_SKIP() << missing;
    const double want = netlib_optimum(c.model);
    ASSERT_FALSE(std::isnan(want)) << c.model;
    const std::string path = netlib_file(c.model).string();
    const NetlibRun one = solve_netlib(path, 1);
    const NetlibRun many = solve_netlib(path, c.threads);
    // The one-thread run reaches the known optimum (a final unscaled check
    // may still call it suboptimal; the thread count must not change that
    // either).
    EXPECT_TRUE(one.status == KSM_OPTIMAL || one.status == KSM_SUBOPTIMAL) << one.status;
    EXPECT_NEAR(one.objective, want, 1e-6 * std::max(1.0, std::abs(want)));
    EXPECT_LE(one.primal_violation, 1e-6);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.iterations, one.iterations);
    EXPECT_EQ(many.objective, one.objective);
    EXPECT_EQ(many.primal_violation, one.primal_violation);
}

std::vector<ThreadCase> thread_cases() {
    std::vector<ThreadCase> cases;
    for (const char *model : {"etamacro", "degen2", "scfxm2", "ship04l"})
        for (int threads : {2, 4, 16}) cases.push_back({model, threads});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Netlib, TeamThreadCountTest, ::testing::ValuesIn(thread_cases()),
                         [](const ::testing::TestParamInfo<ThreadCase> &info) {
                             return std::string(info.param.model) + "_threads" +
                                    std::to_string(info.param.threads);
                         });

}  // namespace
