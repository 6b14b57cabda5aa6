// Cone step limits and the cone part of the complementarity right-hand side.
//
// Placeholder bodies until the routines are written.
#include "barrier/cone_step.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

void cone_step_limits(BarrierWork *, double, double *, double *) {}
double cone_max_step(int32_t, const long double *, const double *, double, const double *) { return 0; }
void cone_compl_rhs(BarrierWork *, int, double, double *) {}
void cone_jordan_div(BarrierWork *, const long double *, double *) {}
