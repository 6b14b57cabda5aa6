// Switching a barrier solve to the homogeneous self-dual form.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_homogeneous.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_homogeneous_start(Model *, BarrierWork *, WorkCounter *) { return ERR_NOT_SUPPORTED; }
