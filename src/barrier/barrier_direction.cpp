// Newton directions of the barrier iteration.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_direction.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_direction(Model *, BarrierWork *, CholeskyFactor *, int, WorkCounter *) { return ERR_NOT_SUPPORTED; }
int barrier_homog_system(Model *, BarrierWork *, CholeskyFactor *, WorkCounter *) { return ERR_NOT_SUPPORTED; }
