// The barrier's termination tests.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_verdict.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_termination_verdict(Model *, BarrierWork *, WorkCounter *) { return 1; }
double barrier_rel_residual(const BarrierWork *, int32_t, int) { return 0; }
void barrier_project_work(int, BarrierWork *, CholeskyFactor *, WorkCounter *) {}
