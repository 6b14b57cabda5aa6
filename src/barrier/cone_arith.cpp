// Extended-precision (80-bit long double) arithmetic on second-order-cone blocks.
//
// Placeholder bodies until the routines are written.
#include "barrier/cone_arith.h"

#include "barrier/barrier_work.h"
#include "runtime/errors.h"

long double cone_half_det(int32_t, const double *) { return 0; }
long double cone_dot_ext(int32_t, const double *, const double *) { return 0; }
long double cone_dot_ext2(int32_t, const long double *, const long double *) { return 0; }
double cone_push_inside(int32_t, double *) { return 0; }
void cone_block_mul(BarrierWork *, double *) {}
void cone_block_solve(BarrierWork *, int32_t, int32_t, double *) {}
void cone_normal_terms(Model *, BarrierWork *) {}
