// The cone row structure: the rows each second-order cone touches and the cones touching each row.
//
// Placeholder bodies until the routines are written.
#include "barrier/cone_rows.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_cone_rows(Model *, BarrierWork *) { return ERR_NOT_SUPPORTED; }
