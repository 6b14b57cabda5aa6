// The interrupt handlers in force while an environment starts and while an
// optimization runs.
//
// The signal handler itself only records that an interrupt arrived (one
// lock-free atomic store).  The work that goes with it -- the "Interrupt
// request received" line and the abort request on the starting Env -- is
// done on the starting thread, when the start polls for an abort or when it
// puts the previous handler back.  The kernel restores the default action
// when the signal is delivered (SA_RESETHAND), so a second interrupt ends the
// process as before.
#pragma once

struct Env;
struct Model;

// Installs the start handler for the interrupt signal and keeps the handler
// in force before it in the Env.  Nothing when the Env is invalid, a start
// handler is already installed on it, or KEST_PAR_NOSIGNALS is set.
void start_handler_install(Env *env);

// Puts back the handler saved by start_handler_install; a pending interrupt
// is reported first.  Nothing when the Env is invalid or no start handler is
// installed on it.
void start_handler_restore(Env *env);

// Polled by a start that waits (the remote session start): handles an
// interrupt received since the last poll and returns non-zero when the start
// of this Env is to be abandoned (`abort_start` set, by the interrupt or by
// KSMabortstartenv from another thread).
int start_abort_requested(Env *env);

// The optimize handler.  Its signal handler, too, only records the
// interrupt; the next limit check (check_limits, terminate_requested) or
// interrupt_poll writes the "Interrupt request received" line and requests
// termination of the model (KSMterminate).  SA_RESETHAND gives a second
// interrupt the default action.

// Installs the optimize handler for the model and keeps the handler in force
// before it in the model.  Nothing when the model fails the check of a
// started model, its Env has KEST_PAR_NOSIGNALS set, or the handler is
// already installed for it.
void install_sigint_handler(Model *model);

// Puts back the handler saved by install_sigint_handler; an interrupt not yet
// taken up is handled first.  Nothing when the model is invalid or has no
// handler installed.  Also accepted while the model is busy, so that the
// end of an asynchronous optimization can restore it.
void restore_sigint_handler(Model *model);

// Takes up an interrupt received by the optimize handler: writes the line
// and requests termination of the model being optimized.  Returns 1 when
// there was one.  Cheap when there is none; safe from any thread (not from a
// signal handler).  Loops that wait without calling check_limits (a remote
// optimization, for example) call it themselves.
int interrupt_poll(void);
