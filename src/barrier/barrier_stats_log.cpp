// The statistics block the barrier logs before its iterations.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_stats_log.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_statistics_log(Model *, BarrierWork *, CholeskyFactor *) { return ERR_NOT_SUPPORTED; }
