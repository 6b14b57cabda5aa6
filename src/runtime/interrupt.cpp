// The interrupt handlers of an environment start and of an optimization.
//
// A signal handler may only do what is async-signal-safe, so the handler
// stores one lock-free atomic flag and nothing else: no output, no
// allocation, no call into the library.  The starting thread picks the flag
// up (start_abort_requested, start_handler_restore), writes the
// "Interrupt request received" line and asks the start to stop.  The handler
// is installed with SA_RESETHAND, so the kernel puts the default action back
// as the signal is delivered and a second interrupt ends the process.
#include "runtime/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "model/model.h"
#include "runtime/errors.h"

static std::atomic<int> start_interrupt_pending{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the interrupt flag is stored from a signal handler");

// The Env whose start the handler serves; null when none.  Only the thread
// that starts the Env reads or writes it (the signal handler does not).
static Env *interrupt_target = nullptr;

static void start_interrupt_handler(int) {
    start_interrupt_pending.store(1, std::memory_order_relaxed);
}

// Takes a pending interrupt and writes its line; 1 when there was one.
static int start_interrupt_take(void) {
    if (start_interrupt_pending.exchange(0) == 0) return 0;
    std::fputs("\nInterrupt request received\n", stdout);
    std::fflush(stdout);
    return 1;
}

void start_handler_install(Env *env) {
    if (check_env(env) != 0) return;
    if (env->start_handler_installed || env->pv.KEST_PAR_NOSIGNALS) return;

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = start_interrupt_handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART keeps the file reads of the start from failing with EINTR.
    action.sa_flags = SA_RESETHAND | SA_RESTART;

    start_interrupt_pending.store(0);
    if (sigaction(SIGINT, &action, &env->saved_start_handler) != 0) return;
    interrupt_target = env;
    env->start_handler_installed = 1;
}

void start_handler_restore(Env *env) {
    if (check_env(env) != 0 || !env->start_handler_installed) return;
    // Put the previous handler back first, so that no interrupt can arrive
    // between the last look at the flag and the restore unnoticed.
    sigaction(SIGINT, &env->saved_start_handler, nullptr);
    // The start is over: an interrupt that arrived during its last steps is
    // reported, but not turned into an abort request that would outlive it.
    start_interrupt_take();
    if (interrupt_target == env) interrupt_target = nullptr;
    env->start_handler_installed = 0;
}

int start_abort_requested(Env *env) {
    if (check_env(env) != 0) return 0;
    if (interrupt_target == env && start_interrupt_take()) KSMabortstartenv(env);
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(env->abort_start)).load() != 0;
}

// ---------------------------------------------------------------------------
// The optimize handler
// ---------------------------------------------------------------------------

static std::atomic<int> optimize_interrupt_pending{0};

// The model whose optimization the handler serves; null when none.  Written
// by the host thread at install and restore, read by whichever thread takes
// up an interrupt; the lock keeps the model from being restored (and then
// freed) while a thread requests its termination.
static Model *optimize_target = nullptr;
static pthread_mutex_t optimize_target_lock = PTHREAD_MUTEX_INITIALIZER;

static void optimize_interrupt_handler(int) {
    optimize_interrupt_pending.store(1, std::memory_order_relaxed);
}

void install_sigint_handler(Model *model) {
    if (check_model(model, 1) != 0) return;
    if (model->env->pv.KEST_PAR_NOSIGNALS) return;
    // A second install (an optimize entry run inside another) would save
    // this handler as the previous one and never give the host's back.
    if (model->sigint_installed) return;

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = optimize_interrupt_handler;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the kernel gives the signal its default action back as
    // it delivers it, so a second interrupt ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;

    pthread_mutex_lock(&optimize_target_lock);
    optimize_interrupt_pending.store(0);
    if (sigaction(SIGINT, &action, &model->saved_sigint) == 0) {
        optimize_target = model;
        model->sigint_installed = 1;
    }
    pthread_mutex_unlock(&optimize_target_lock);
}

void restore_sigint_handler(Model *model) {
    if (model == nullptr || model->magic != MODEL_MAGIC || !model->sigint_installed) return;
    // Put the previous handler back first, so that no interrupt can arrive
    // for this model once the pending one has been taken up.
    sigaction(SIGINT, &model->saved_sigint, nullptr);
    interrupt_poll();
    pthread_mutex_lock(&optimize_target_lock);
    if (optimize_target == model) optimize_target = nullptr;
    pthread_mutex_unlock(&optimize_target_lock);
    model->sigint_installed = 0;
}

int interrupt_poll(void) {
    if (optimize_interrupt_pending.load(std::memory_order_relaxed) == 0) return 0;
    // A thread that finds the lock taken leaves the interrupt to a later
    // poll: the holder is another poll taking it up, or an install or restore
    // changing the target.  Waiting here could deadlock a poll reached from
    // inside KSMterminate.
    if (pthread_mutex_trylock(&optimize_target_lock) != 0) return 0;
    int taken = optimize_interrupt_pending.exchange(0);
    if (taken) {
        std::fputs("\nInterrupt request received\n", stdout);
        std::fflush(stdout);
        if (optimize_target != nullptr) KSMterminate(optimize_target);
    }
    pthread_mutex_unlock(&optimize_target_lock);
    return taken;
}
