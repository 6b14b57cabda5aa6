// Residuals, objectives, complementarity and scaling of a barrier iterate.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_residuals.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

void barrier_residuals(Model *, BarrierWork *, int, WorkCounter *) {}
void barrier_recenter_duals(BarrierWork *) {}
