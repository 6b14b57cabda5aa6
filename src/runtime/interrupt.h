// The interrupt handler in force while an environment starts.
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
