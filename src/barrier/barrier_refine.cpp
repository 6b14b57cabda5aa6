// Iterative refinement of solves of the barrier's augmented system.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_refine.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

void barrier_aug_residual(Model *, BarrierWork *, const double *, const double *, const double *, double *, WorkCounter *) {}
int barrier_refine(Model *, BarrierWork *, CholeskyFactor *, double *, double *, const double *, const double *, double *, double *, WorkCounter *) { return ERR_NOT_SUPPORTED; }
int barrier_refine_krylov(Model *, BarrierWork *, CholeskyFactor *, double *, double *, const double *, const double *, double *, double *, WorkCounter *) { return ERR_NOT_SUPPORTED; }
