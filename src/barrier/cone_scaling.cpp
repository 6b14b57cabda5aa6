// The cones' scaling: products with the scaling, its update from an iterate and its starting value.
//
// Placeholder bodies until the routines are written.
#include "barrier/cone_scaling.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

void cone_scale_apply(BarrierWork *, int, double *) {}
void cone_scaling_update(BarrierWork *) {}
void cone_start_scaling(BarrierWork *) {}
