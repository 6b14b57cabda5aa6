// The interrupt handler in force while an environment starts and while an
// optimization runs.
//
// One process-wide handler serves every start and optimization that wants
// it: the first of them installs it, the last one to end puts back the
// handler that was in force before (a count of users under a lock), so
// that starts and optimizations on several threads may begin and end in
// any order.  The signal handler itself only records that an interrupt
// arrived (one lock-free atomic addition).  The work that goes with it --
// the "Interrupt request received" line and the abort or terminate request
// -- is done on a thread of the library: by a start when it polls for an
// abort or ends, by an optimization at its next limit check or when it
// ends.  The kernel restores the default action when the signal is
// delivered (SA_RESETHAND), so a second interrupt ends the process as
// before.
#pragma once

struct Env;

// Makes the Env's start a user of the handler (installing it when it is
// the first).  Nothing when the Env is invalid, its start already uses the
// handler, or KEST_PAR_NOSIGNALS is set.
void start_handler_install(Env *env);

// Ends the start's use of the handler (the last user puts the previous
// handler back); an interrupt the start has not taken up is reported first.
// Nothing when the Env is invalid or its start does not use the handler.
void start_handler_restore(Env *env);

// Polled by a start that waits (the remote session start): handles an
// interrupt received since the last poll and returns non-zero when the start
// of this Env is to be abandoned (`abort_start` set, by the interrupt or by
// KSMabortstartenv from another thread).
int start_abort_requested(Env *env);

// The optimizations.  The next limit check (check_limits,
// terminate_requested) or interrupt_poll after an interrupt writes the line
// and requests termination of every optimization the handler serves, as
// KSMterminate does: it sets the terminate flag that the environment of
// the optimization's model points at.

// An optimization's place in the list of the ones the handler serves; the
// model keeps it (model/model_interrupt.h installs and restores).
struct SigintLink {
    SigintLink *next;  // under the handler's lock
    Env *env;          // the model's environment, whose run is terminated on an interrupt
};

// Makes the optimization of a model of `env`, through `link`, one of the
// optimizations the handler serves (installing it when it is the first
// user).  0, or -1 when the handler cannot be installed (the optimization
// then does without it).
int optimize_sigint_add(SigintLink *link, Env *env);

// Ends the use of the handler through `link` (the last user puts the
// previous handler back); an interrupt not yet taken up is handled first.
void optimize_sigint_remove(SigintLink *link);

// Takes up an interrupt received by the handler: writes the line and
// requests termination of every optimization run under it.  Returns 1
// when there was one.  Cheap when there is none; safe from any thread (not
// from a signal handler).  Loops that wait without calling check_limits (a
// remote optimization, for example) call it themselves.
int interrupt_poll(void);
