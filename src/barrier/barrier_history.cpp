// The barrier's iteration history and best iterate.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_history.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_record_iteration(Env *, BarrierWork *, int) { return ERR_NOT_SUPPORTED; }
int barrier_is_better_iterate(const BarrierWork *, int) { return 0; }
