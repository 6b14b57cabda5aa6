// The dot product with a fixed summation order, so that every caller gets
// the same bits for the same vectors whatever the build, the thread count
// or the vector's alignment.  Used for dot products and Euclidean norms.
#pragma once

#include <cstdint>

// sum_{i < k} a_i b_i; 0 when k <= 0.  The products are taken in blocks of
// eight; within a block the products p0 .. p7 are combined as
// ((p1 + p5) + (p3 + p7)) + ((p0 + p4) + (p2 + p6)), and each block's sum
// is added to one running total in block order.  The k mod 8 products left
// over are then added to the total one at a time, from the highest index
// down to the lowest.  No compensated summation.
double vector_dot(int32_t k, const double *a, const double *b);
