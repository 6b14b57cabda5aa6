// Complementarity right-hand sides of the predictor and the correctors.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_compl_rhs.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

void barrier_compl_rhs(Model *, BarrierWork *, int, double, WorkCounter *) {}
