// The dot product with a fixed summation order, so that every caller gets
// the same bits for the same vectors whatever the build.
#pragma once

#include <cstdint>

double vector_dot(int32_t k, const double *a, const double *b);
