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

static inline int mex_interrupt_pending(void) {
  return octave_interrupt_state > 0 || octave_signal_caught != 0;
}

static inline void mex_interrupt_clear(void) {
  octave_interrupt_state = 0;
  octave_signal_caught = 0;
}

#endif
