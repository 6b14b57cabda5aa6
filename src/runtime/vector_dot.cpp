// The dot product with a fixed summation order.
//
// Placeholder body until the routine is written.
#include "runtime/vector_dot.h"

double vector_dot(int32_t, const double *, const double *) { return 0; }
