// The interrupt handler of environment starts and optimizations.
//
// One process-wide handler serves every start and every optimization that
// wants it.  The first of them installs it and keeps the handler in force
// before it; the last one to end puts that handler back.  The count of
// users and the saved handler are kept under one lock, so that runs on
// several threads may begin and end in any order and still leave the host's
// handler in place at the end.
//
// A signal handler may only do what is async-signal-safe, so the handler
// adds one to a lock-free atomic count and does nothing else: no output, no
// allocation, no call into the library.  Each user remembers the count it
// has taken up; a larger count is an interrupt for it.  A start picks it up
// on its own thread (start_abort_requested, start_handler_restore), writes
// the "Interrupt request received" line and asks the start to stop; for the
// optimizations, the first limit check or poll on any thread writes the
// line once and requests termination of every optimization the handler
// serves.  The handler is installed with SA_RESETHAND, so the kernel puts
// the default action back as the signal is delivered and a second
// interrupt ends the process.
#include "runtime/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"

namespace {

std::atomic<uint32_t> interrupt_count{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "the interrupt count is raised from a signal handler");

// The users of the handler and the handler in force before the first of
// them; both under sigint_lock.
pthread_mutex_t sigint_lock = PTHREAD_MUTEX_INITIALIZER;
int sigint_users = 0;
struct sigaction sigint_saved;

// The optimizations the handler serves, linked through their SigintLink
// (under sigint_lock), and the interrupt count they have taken up (written
// under the lock, read without it by the quick test of interrupt_poll).
SigintLink *optimize_targets = nullptr;
std::atomic<uint32_t> optimize_interrupts_seen{0};

void interrupt_handler(int) { interrupt_count.fetch_add(1, std::memory_order_relaxed); }

uint32_t interrupts_received() { return interrupt_count.load(std::memory_order_relaxed); }

// Under sigint_lock: the first user installs the handler.  0, or -1 when
// the handler cannot be installed (the user then does without it).
int sigint_acquire() {
    if (sigint_users == 0) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = interrupt_handler;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND: the kernel gives the signal its default action back
        // as it delivers it, so a second interrupt ends the process.
        // SA_RESTART keeps the file reads of a start from failing with EINTR.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        if (sigaction(SIGINT, &action, &sigint_saved) != 0) return -1;
    }
    sigint_users++;
    return 0;
}

// Under sigint_lock: the last user puts the saved handler back.
void sigint_release() {
    if (sigint_users > 0 && --sigint_users == 0) sigaction(SIGINT, &sigint_saved, nullptr);
}

void write_interrupt_line() {
    std::fputs("\nInterrupt request received\n", stdout);
    std::fflush(stdout);
}

// Takes up an interrupt the Env's start has not seen and writes its line;
// 1 when there was one.  Only the starting thread calls it.
int start_interrupt_take(Env *env) {
    const uint32_t now = interrupts_received();
    if (now == env->context.start_interrupts_seen) return 0;
    env->context.start_interrupts_seen = now;
    write_interrupt_line();
    return 1;
}

// Under sigint_lock: an interrupt the optimizations have not taken up
// writes its line and requests termination of each of them; 1 when there
// was one.  Without an optimization to serve it is only marked as seen.
int optimize_interrupt_take() {
    const uint32_t now = interrupts_received();
    if (now == optimize_interrupts_seen.load(std::memory_order_relaxed)) return 0;
    optimize_interrupts_seen.store(now, std::memory_order_relaxed);
    if (optimize_targets == nullptr) return 0;
    write_interrupt_line();
    for (SigintLink *l = optimize_targets; l != nullptr; l = l->next)
        if (check_env(l->env) == 0) terminate_flag_write(env_terminate_target(l->env), 1);
    return 1;
}

}  // namespace

void start_handler_install(Env *env) {
    if (check_env(env) != 0) return;
    if (env->context.start_handler_installed || env->pv.KEST_PAR_NOSIGNALS) return;
    pthread_mutex_lock(&sigint_lock);
    if (sigint_acquire() == 0) {
        // Interrupts before the start are not its own.
        env->context.start_interrupts_seen = interrupts_received();
        env->context.start_handler_installed = 1;
    }
    pthread_mutex_unlock(&sigint_lock);
}

void start_handler_restore(Env *env) {
    if (check_env(env) != 0 || !env->context.start_handler_installed) return;
    // Put the previous handler back first (when this is the last user), so
    // that no interrupt can arrive between the last look at the count and
    // the restore unnoticed.
    pthread_mutex_lock(&sigint_lock);
    sigint_release();
    pthread_mutex_unlock(&sigint_lock);
    // The start is over: an interrupt that arrived during its last steps is
    // reported, but not turned into an abort request that would outlive it.
    start_interrupt_take(env);
    env->context.start_handler_installed = 0;
}

int start_abort_requested(Env *env) {
    if (check_env(env) != 0) return 0;
    if (env->context.start_handler_installed && start_interrupt_take(env)) KSMabortstartenv(env);
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(env->stop.abort_start)).load() != 0;
}

// ---------------------------------------------------------------------------
// The optimizations
// ---------------------------------------------------------------------------

int optimize_sigint_add(SigintLink *link, Env *env) {
    int rc = -1;
    pthread_mutex_lock(&sigint_lock);
    // Interrupts that came before any optimization wanted them are not
    // taken up by this one.
    if (optimize_targets == nullptr)
        optimize_interrupts_seen.store(interrupts_received(), std::memory_order_relaxed);
    if (sigint_acquire() == 0) {
        link->env = env;
        link->next = optimize_targets;
        optimize_targets = link;
        rc = 0;
    }
    pthread_mutex_unlock(&sigint_lock);
    return rc;
}

void optimize_sigint_remove(SigintLink *link) {
    pthread_mutex_lock(&sigint_lock);
    // Put the previous handler back first (when this is the last user), so
    // that no interrupt can arrive for this model once the pending one has
    // been taken up.
    sigint_release();
    optimize_interrupt_take();
    for (SigintLink **at = &optimize_targets; *at != nullptr; at = &(*at)->next) {
        if (*at == link) {
            *at = link->next;
            break;
        }
    }
    link->next = nullptr;
    pthread_mutex_unlock(&sigint_lock);
}

int interrupt_poll(void) {
    if (interrupts_received() == optimize_interrupts_seen.load(std::memory_order_relaxed))
        return 0;
    // A thread that finds the lock taken leaves the interrupt to a later
    // poll: the holder is another poll taking it up, or an install or
    // restore, which takes it up itself or leaves it to the next poll.
    // Waiting here could hold up a solver behind a restore on another
    // thread for no gain.
    if (pthread_mutex_trylock(&sigint_lock) != 0) return 0;
    const int taken = optimize_interrupt_take();
    pthread_mutex_unlock(&sigint_lock);
    return taken;
}
