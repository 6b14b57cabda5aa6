// Set-up of the barrier work record from a model.
//
// Placeholder bodies until the routines are written.
#include "barrier/barrier_setup.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

int barrier_work_create(Model *, BarrierWork **) { return ERR_NOT_SUPPORTED; }
int barrier_common_coef_cols(const ModelData *, Env *, BarrierWork *) { return ERR_NOT_SUPPORTED; }
void barrier_count_bounds(const ModelData *, BarrierWork *) {}
int barrier_cone_setup(Model *, BarrierWork *) { return ERR_NOT_SUPPORTED; }
