// Termination and limits: the order of the tests of check_limits, the
// clock readings of the time limit, the soft memory limit across
// optimizations, extra terminate flags, KSMterminate and the optimize
// interrupt handler.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "held_clock.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_interrupt.h"
#include "runtime/env.h"
#include "runtime/interrupt.h"
#include "runtime/limits.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "registered_model.h"

namespace {

class LimitsTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        work_counter_init(&counter, 1);
    }
    void TearDown() override {
        env->owner.mem_in_use = 0;
        KSMfreeenv(env);
    }

    HeldClock clock;  // the counter of SetUp is stamped at clock.now
    Env *env = nullptr;
    WorkCounter counter;
};

struct LimitCase {
    const char *label;
    std::function<void(LimitsTest &)> setup;
    int expected;
};

TEST_F(LimitsTest, FirstLimitReachedDecides) {
    static volatile int32_t extra_flag;
    static TerminateFlagNode node;
    const LimitCase cases[] = {
        {"nothing set", [](LimitsTest &) {}, 0},
        {"global stop of the master",
         [](LimitsTest &t) { t.env->shared.master->stop.global_stop = 1; }, KSM_INTERRUPTED},
        {"terminate flag", [](LimitsTest &t) { t.env->stop.terminate_flag = 1; }, KSM_INTERRUPTED},
        {"extra flag",
         [](LimitsTest &t) {
             extra_flag = 1;
             env_push_terminate_flag(t.env, &node, &extra_flag);
         },
         KSM_INTERRUPTED},
        {"extra node without a flag",
         [](LimitsTest &t) { env_push_terminate_flag(t.env, &node, nullptr); }, 0},
        {"virtual time limit passed",
         [](LimitsTest &t) {
             t.env->pv.KEST_PAR_VTIMELIMIT = 5e9;
             t.counter.work = 5e9 + 1;
         },
         KSM_TIME_LIMIT},
        {"virtual time limit reached, not passed",
         [](LimitsTest &t) {
             t.env->pv.KEST_PAR_VTIMELIMIT = 5e9;
             t.counter.work = 5e9;
         },
         0},
        {"work deadline passed",
         [](LimitsTest &t) {
             t.env->stop.work_deadline = 3e9;
             t.env->stop.work_deadline_ptr = &t.env->stop.work_deadline;
             t.counter.work = 4e9;
         },
         KSM_TIME_LIMIT},
        {"work deadline off",
         [](LimitsTest &t) {
             t.env->stop.work_deadline = 1e100;
             t.env->stop.work_deadline_ptr = &t.env->stop.work_deadline;
             t.counter.work = 4e9;
         },
         0},
        {"deadline set but not pointed at",
         [](LimitsTest &t) {
             t.env->stop.work_deadline = 3e9;
             t.counter.work = 4e9;
         },
         0},
        {"work limit passed",
         [](LimitsTest &t) {
             t.env->pv.WorkLimit = 2;
             t.counter.work = 2e9 + 1;
         },
         KSM_WORK_LIMIT},
        {"work limit reached, not passed",
         [](LimitsTest &t) {
             t.env->pv.WorkLimit = 2;
             t.counter.work = 2e9;
         },
         0},
        {"time limits come before the work limit",
         [](LimitsTest &t) {
             t.env->pv.WorkLimit = 2;
             t.env->pv.KEST_PAR_VTIMELIMIT = 1e9;
             t.counter.work = 3e9;
         },
         KSM_TIME_LIMIT},
        {"terminate comes before the limits",
         [](LimitsTest &t) {
             t.env->pv.WorkLimit = 2;
             t.counter.work = 3e9;
             t.env->stop.terminate_flag = 1;
         },
         KSM_INTERRUPTED},
        {"time limit 0 on a fresh counter", [](LimitsTest &t) { t.env->pv.TimeLimit = 0; },
         KSM_TIME_LIMIT},
        {"time limit 0 on a counter without start time",
         [](LimitsTest &t) {
             t.env->pv.TimeLimit = 0;
             t.counter.start_time = -1;
         },
         KSM_TIME_LIMIT},
        {"counter without start time counts no seconds",
         [](LimitsTest &t) {
             t.env->pv.TimeLimit = 1e-9;
             t.counter.start_time = -1;
             t.counter.work = 1e12;
         },
         0},
        {"time limit passed long ago",
         [](LimitsTest &t) {
             t.env->pv.TimeLimit = 100;
             t.counter.start_time = t.clock.now - 1000;
         },
         KSM_TIME_LIMIT},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.label);
        KSMfreeenv(env);  // a fresh Env for every case
        ASSERT_EQ(KSMemptyenv(&env), 0);
        work_counter_init(&counter, 1);
        extra_flag = 0;
        c.setup(*this);
        EXPECT_EQ(check_limits(env, &counter), c.expected);
        EXPECT_EQ(terminate_requested(env), c.expected == KSM_INTERRUPTED ? 1 : 0);
        env->stop.extra_terminate_flags = nullptr;
    }
}

TEST_F(LimitsTest, WithoutACounterOnlyFlagsAndMemoryCount) {
    env->pv.TimeLimit = 0;
    env->pv.WorkLimit = 0;
    EXPECT_EQ(check_limits(env, nullptr), 0);
    env->stop.terminate_flag = 1;
    EXPECT_EQ(check_limits(env, nullptr), KSM_INTERRUPTED);
}

// The clock is read when no reading was taken yet, then once per 0.1 work
// units, and more often (1 % of the remaining seconds) near the limit; in
// between the last reading decides.
TEST_F(LimitsTest, TimeLimitReadsTheClockRarely) {
    env->pv.TimeLimit = 1e6;
    counter.work = 1e9;
    clock.advance(2);
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(counter.clock_work, 1e9);
    EXPECT_EQ(counter.clock_seconds, 2.0);

    clock.advance(1);
    counter.work = 1.09e9;
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(counter.clock_work, 1e9);  // not due yet
    EXPECT_EQ(counter.clock_seconds, 2.0);
    counter.work = 1.1e9;
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(counter.clock_work, 1.1e9);
    EXPECT_EQ(counter.clock_seconds, 3.0);

    // Five seconds before the limit a reading is due after 0.05 units.
    env->pv.TimeLimit = 1000;
    counter.start_time = clock.now - 995;
    counter.clock_work = 0;
    counter.work = 2e9;
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(counter.clock_work, 2e9);
    EXPECT_EQ(counter.clock_seconds, 995.0);
    clock.advance(1);
    counter.work = 2.04e9;
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(counter.clock_work, 2e9);  // not due yet
    counter.work = 2.06e9;
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(counter.clock_work, 2.06e9);
    EXPECT_EQ(counter.clock_seconds, 996.0);

    // A stale reading below the limit decides until the next is due.
    env->pv.TimeLimit = 500;
    counter.start_time = clock.now - 1000;
    counter.clock_work = 3e9;
    counter.clock_seconds = 0;
    counter.work = 3.001e9;
    EXPECT_EQ(check_limits(env, &counter), 0);
    counter.work = 3.1e9;
    EXPECT_EQ(check_limits(env, &counter), KSM_TIME_LIMIT);
    EXPECT_EQ(counter.clock_seconds, 1000.0);
}

TEST_F(LimitsTest, NoClockReadingWithoutATimeLimit) {
    counter.work = 5e9;
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(counter.clock_work, 0.0);
    EXPECT_EQ(counter.clock_seconds, 0.0);
}

// Once reported, the soft memory limit answers first -- also after memory
// was given back and before any flag -- until the next optimization starts.
TEST_F(LimitsTest, SoftMemoryLimitHoldsForOneOptimization) {
    ASSERT_EQ(mutex_create(&env->shared.master->owner.mem_count_lock),
              0);  // count memory, as a start does
    env->pv.SoftMemLimit = 2;
    env->owner.mem_in_use = 3000000000;
    env->stop.terminate_flag = 1;
    EXPECT_EQ(check_limits(env, &counter), KSM_INTERRUPTED);  // not reported yet: flags first
    env->stop.terminate_flag = 0;
    EXPECT_EQ(check_limits(env, &counter), KSM_MEM_LIMIT);
    EXPECT_EQ(env->stop.soft_mem_hit, 1);

    env->owner.mem_in_use = 0;
    env->stop.terminate_flag = 1;
    EXPECT_EQ(check_limits(env, &counter), KSM_MEM_LIMIT);
    env->stop.terminate_flag = 0;
    EXPECT_EQ(check_limits(env, &counter), KSM_MEM_LIMIT);

    limits_begin_optimization(env);
    EXPECT_EQ(env->stop.soft_mem_hit, 0);
    EXPECT_EQ(check_limits(env, &counter), 0);

    // A copy (a model's Env) reports into the flag of the Env it was copied
    // from, and the next optimization on it clears that flag again.
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    env->owner.mem_in_use = 3000000000;
    EXPECT_EQ(check_limits(copy, &counter), KSM_MEM_LIMIT);
    env->owner.mem_in_use = 0;
    EXPECT_EQ(check_limits(env, &counter), KSM_MEM_LIMIT);
    limits_begin_optimization(copy);
    EXPECT_EQ(check_limits(copy, &counter), 0);
    EXPECT_EQ(check_limits(env, &counter), 0);
    env_release(&copy);
    limits_begin_optimization(nullptr);
}

TEST_F(LimitsTest, ExtraTerminateFlags) {
    volatile int32_t outer_flag = 0, inner_flag = 0;
    TerminateFlagNode outer, inner;
    EXPECT_EQ(env_pop_terminate_flag(env), nullptr);  // empty list: nothing happens
    EXPECT_EQ(env_push_terminate_flag(env, &outer, &outer_flag), nullptr);
    EXPECT_EQ(env_push_terminate_flag(env, &inner, &inner_flag), &outer);
    EXPECT_EQ(env->stop.extra_terminate_flags, &inner);
    EXPECT_EQ(terminate_requested(env), 0);

    // Another thread sets the outer flag while this one polls.
    std::thread setter([&] {
        std::atomic_ref<int32_t>(const_cast<int32_t &>(outer_flag)).store(1);
    });
    setter.join();
    EXPECT_EQ(terminate_requested(env), 1);
    EXPECT_EQ(check_limits(env, &counter), KSM_INTERRUPTED);

    EXPECT_EQ(env_pop_terminate_flag(env), &outer);
    EXPECT_EQ(terminate_requested(env), 1);  // the outer node is still linked
    EXPECT_EQ(env_pop_terminate_flag(env), nullptr);
    EXPECT_EQ(terminate_requested(env), 0);
    EXPECT_EQ(check_limits(env, &counter), 0);

    EXPECT_EQ(env_push_terminate_flag(nullptr, &outer, &outer_flag), nullptr);
    EXPECT_EQ(env_pop_terminate_flag(nullptr), nullptr);
    EXPECT_EQ(terminate_requested(nullptr), 0);
}

// A run whose owner waits for its work (a helper search, a background job)
// publishes that work at every limit check: the watched value rises to the
// counter's work and never falls; a check without a counter, or on an
// environment without a watch, publishes nothing.
TEST_F(LimitsTest, LimitChecksPublishTheWorkToTheWatch) {
    double watch = 0.0;
    env->stop.work_watch = &watch;
    counter.work = 5e6;
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(watch, 5e6);
    counter.work = 7e6;
    EXPECT_EQ(check_limits(env, nullptr), 0);
    EXPECT_EQ(watch, 5e6);
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(watch, 7e6);
    WorkCounter behind = counter;
    behind.work = 1e6;
    EXPECT_EQ(check_limits(env, &behind), 0);
    EXPECT_EQ(watch, 7e6);
    env->stop.work_watch = nullptr;
    counter.work = 9e6;
    EXPECT_EQ(check_limits(env, &counter), 0);
    EXPECT_EQ(watch, 7e6);
}

// A copy made while a run's flag was pushed shares the chain from there:
// once the run pops its flag, the copy (a task still running on another
// thread) still reaches the flags pushed before it.
TEST_F(LimitsTest, CopyKeepsTheFlagsBelowAPoppedOne) {
    volatile int32_t outer_flag = 0, run_flag = 0;
    TerminateFlagNode outer, run;
    env_push_terminate_flag(env, &outer, &outer_flag);
    env_push_terminate_flag(env, &run, &run_flag);
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    EXPECT_EQ(env_pop_terminate_flag(env), &outer);
    outer_flag = 1;
    EXPECT_EQ(terminate_requested(env), 1);
    EXPECT_EQ(terminate_requested(copy), 1);
    env_release(&copy);
    env_pop_terminate_flag(env);
}

TEST_F(LimitsTest, TerminateReachesEveryCopyOfTheEnv) {
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    Env *worker = nullptr;
    ASSERT_EQ(env_copy(copy, &worker, 0), 0);
    RegisteredModel registered(copy);
    Model &model = registered.model;

    KSMterminate(&model);
    EXPECT_EQ(env->stop.terminate_flag, 1);  // the copies point at the original's flag
    EXPECT_EQ(terminate_requested(env), 1);
    EXPECT_EQ(terminate_requested(worker), 1);
    EXPECT_EQ(check_limits(worker, &counter), KSM_INTERRUPTED);

    // A run that points the copy back at its own flag is no longer reached
    // by requests made before it, and its requests stay with it.
    env->stop.terminate_flag = 0;
    copy->stop.terminate_ptr = &copy->stop.terminate_flag;
    copy->stop.terminate_flag = 0;
    KSMterminate(&model);
    EXPECT_EQ(copy->stop.terminate_flag, 1);
    EXPECT_EQ(terminate_requested(env), 0);

    env_release(&worker);
    env_release(&copy);
}

TEST_F(LimitsTest, TerminateIgnoresInvalidModels) {
    KSMterminate(nullptr);
    RegisteredModel registered(env);
    Model &model = registered.model;
    model.magic = 0;
    KSMterminate(&model);
    model.magic = MODEL_MAGIC;
    model.env = nullptr;
    KSMterminate(&model);
    EXPECT_EQ(env->stop.terminate_flag, 0);

    // A null terminate pointer falls back to the Env's own flag.
    model.env = env;
    env->stop.terminate_ptr = nullptr;
    KSMterminate(&model);
    EXPECT_EQ(env->stop.terminate_flag, 1);
}

// The optimize interrupt handler.  Every test runs with a handler of its own
// in force, so that a stray interrupt cannot end the test process, and in a
// fresh working directory for the start of its Env.

void test_sigint_handler(int) {}

struct sigaction current_sigint() {
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    return now;
}

class OptimizeInterruptTest : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ksm_limits_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);

        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = test_sigint_handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);

        ASSERT_EQ(KSMemptyenv(&env), 0);
        testing::internal::CaptureStdout();
        int rc = KSMstartenv(env);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
        model.env = env;
        work_counter_init(&counter, 1);
    }
    void TearDown() override {
        restore_sigint_handler(&model);
        KSMfreeenv(env);
        sigaction(SIGINT, &previous_, nullptr);
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
    }

    Env *env = nullptr;
    RegisteredModel registered;
    Model &model = registered.model;
    WorkCounter counter;
    std::filesystem::path dir_, old_cwd_;
    struct sigaction previous_;
};

TEST_F(OptimizeInterruptTest, InterruptTerminatesAtTheNextLimitCheck) {
    install_sigint_handler(&model);
    ASSERT_EQ(model.sigint.installed, 1);
    EXPECT_NE(current_sigint().sa_handler, test_sigint_handler);

    // The signal handler only records the interrupt.
    testing::internal::CaptureStdout();
    raise(SIGINT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(env->stop.terminate_flag, 0);
    // The default action is back: a second interrupt would end the process.
    EXPECT_EQ(current_sigint().sa_handler, SIG_DFL);

    testing::internal::CaptureStdout();
    EXPECT_EQ(check_limits(env, &counter), KSM_INTERRUPTED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInterrupt request received\n");
    EXPECT_EQ(env->stop.terminate_flag, 1);

    // Taken up once: later checks stay silent.
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_limits(env, &counter), KSM_INTERRUPTED);
    EXPECT_EQ(interrupt_poll(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    restore_sigint_handler(&model);
    EXPECT_EQ(model.sigint.installed, 0);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
}

// A solver polling terminate_requested on a worker thread sees it as well.
TEST_F(OptimizeInterruptTest, WorkerThreadTakesUpTheInterrupt) {
    Env *worker = nullptr;
    ASSERT_EQ(env_copy(env, &worker, 0), 0);
    install_sigint_handler(&model);
    raise(SIGINT);
    int seen = 0;
    testing::internal::CaptureStdout();
    std::thread solver([&] { seen = terminate_requested(worker); });
    solver.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInterrupt request received\n");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(env->stop.terminate_flag, 1);
    restore_sigint_handler(&model);
    env_release(&worker);
}

// An interrupt after the last limit check is taken up when the handler is
// restored.
TEST_F(OptimizeInterruptTest, InterruptAfterTheLastCheckIsTakenUpAtRestore) {
    install_sigint_handler(&model);
    raise(SIGINT);
    testing::internal::CaptureStdout();
    restore_sigint_handler(&model);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInterrupt request received\n");
    EXPECT_EQ(env->stop.terminate_flag, 1);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
}

TEST_F(OptimizeInterruptTest, NoHandlerWithNoSignalsOrWithoutAStartedEnv) {
    env->pv.KEST_PAR_NOSIGNALS = 1;
    install_sigint_handler(&model);
    EXPECT_EQ(model.sigint.installed, 0);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
    env->pv.KEST_PAR_NOSIGNALS = 0;

    Env *unstarted = nullptr;
    ASSERT_EQ(KSMemptyenv(&unstarted), 0);
    RegisteredModel other_record(unstarted);
    Model &other = other_record.model;
    install_sigint_handler(&other);
    EXPECT_EQ(other.sigint.installed, 0);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
    KSMfreeenv(unstarted);

    install_sigint_handler(nullptr);
    restore_sigint_handler(nullptr);
    restore_sigint_handler(&model);  // nothing installed: nothing happens
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
}

// Optimizations of two models (of separate environments) share the
// handler: whichever ends first, the handler stays while the other runs, an
// interrupt then terminates the one still running, and the host's handler
// is back once both have ended.
TEST_F(OptimizeInterruptTest, OverlappingRunsGiveTheHostsHandlerBackInAnyOrder) {
    Env *other_env = nullptr;
    ASSERT_EQ(KSMemptyenv(&other_env), 0);
    testing::internal::CaptureStdout();
    const int started = KSMstartenv(other_env);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(started, 0);
    RegisteredModel other_record(other_env);
    Model &other = other_record.model;
    for (bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "first ends first" : "last ends first");
        env->stop.terminate_flag = 0;
        other_env->stop.terminate_flag = 0;
        install_sigint_handler(&model);
        install_sigint_handler(&other);
        ASSERT_EQ(model.sigint.installed, 1);
        ASSERT_EQ(other.sigint.installed, 1);
        Model *ending = first_ends_first ? &model : &other;
        Model *running = first_ends_first ? &other : &model;
        restore_sigint_handler(ending);
        EXPECT_EQ(ending->sigint.installed, 0);
        EXPECT_NE(current_sigint().sa_handler, test_sigint_handler);
        EXPECT_NE(current_sigint().sa_handler, SIG_DFL);

        raise(SIGINT);
        testing::internal::CaptureStdout();
        EXPECT_EQ(interrupt_poll(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInterrupt request received\n");
        EXPECT_EQ(running->env->stop.terminate_flag, 1);
        EXPECT_EQ(ending->env->stop.terminate_flag, 0);

        restore_sigint_handler(running);
        EXPECT_EQ(running->sigint.installed, 0);
        EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
    }
    KSMfreeenv(other_env);
}

// An install inside a running optimization keeps the host's handler as the
// one to put back; a busy model (end of an asynchronous run) can restore.
TEST_F(OptimizeInterruptTest, NestedInstallAndBusyRestoreGiveTheHostsHandlerBack) {
    install_sigint_handler(&model);
    install_sigint_handler(&model);
    model.run.busy = 1;
    restore_sigint_handler(&model);
    model.run.busy = 0;
    EXPECT_EQ(model.sigint.installed, 0);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
}

}  // namespace
