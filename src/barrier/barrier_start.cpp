// The barrier's starting iterate.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_start.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_start_point(Model *, BarrierWork *, CholeskyFactor *, WorkCounter *) { return ERR_NOT_SUPPORTED; }
void barrier_start_duals(BarrierWork *) {}
void barrier_start_shifts(int32_t, int32_t, int32_t, BarrierWork *, double *, double *) {}
void barrier_cone_shift(int32_t, double *, double) {}
