// Moving a barrier iterate along a direction.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_take_step.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

void barrier_take_step(BarrierWork *, const double *, const double *, const double *, const double *, const double *, const double *, const double *, const double *, const double *, double, double, double, double, double) {}
