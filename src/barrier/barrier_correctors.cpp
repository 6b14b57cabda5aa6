// Adapting the number of correctors, and restarts of a stalled solve.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_correctors.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_adapt_correctors(BarrierWork *, WorkCounter *) { return 0; }
void barrier_restart_check(Model *, BarrierWork *, int *) {}
int barrier_restart(Model *, BarrierWork *, CholeskyFactor *, int, WorkCounter *) { return ERR_NOT_SUPPORTED; }
