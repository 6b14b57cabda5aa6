/*
 * The host's interrupt flag (Ctrl+C).  Octave has no utility-library
 * interrupt functions; it keeps the flag in liboctave's
 * octave_interrupt_state and octave_signal_caught, which this layer reads
 * and clears.  Call only on the interpreter's thread.
 */
#ifndef KSM_MEX_INTERRUPT_H
#define KSM_MEX_INTERRUPT_H

#include <signal.h>

#include "quit.h"

/* Set when the interpreter handled a Ctrl+C inside a command the module
 * evaluated (the log's pause), so that the request is not lost. */
static int mex_interrupt_latched = 0;

static inline void mex_interrupt_latch(void) {
  mex_interrupt_latched = 1;
  octave_interrupt_state = 0;
}

static inline int mex_interrupt_pending(void) {
  return mex_interrupt_latched || octave_interrupt_state > 0 || octave_signal_caught != 0;
}

static inline void mex_interrupt_clear(void) {
  mex_interrupt_latched = 0;
  octave_interrupt_state = 0;
  octave_signal_caught = 0;
}

#endif
