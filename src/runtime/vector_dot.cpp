// The dot product with a fixed summation order.
//
// The order is part of the routine's contract: every partial sum below is
// a separate rounded double operation in exactly the order written (the
// build compiles this file without contraction of products into fused
// multiply-adds).
#include "runtime/vector_dot.h"

double vector_dot(int32_t k, const double *a, const double *b) {
    if (k <= 0) return 0.0;
    const int32_t full = k - k % 8;
    double total = 0.0;
    for (int32_t i = 0; i < full; i += 8) {
        const double p0 = a[i] * b[i], p1 = a[i + 1] * b[i + 1];
        const double p2 = a[i + 2] * b[i + 2], p3 = a[i + 3] * b[i + 3];
        const double p4 = a[i + 4] * b[i + 4], p5 = a[i + 5] * b[i + 5];
        const double p6 = a[i + 6] * b[i + 6], p7 = a[i + 7] * b[i + 7];
        total += ((p1 + p5) + (p3 + p7)) + ((p0 + p4) + (p2 + p6));
    }
    for (int32_t i = k - 1; i >= full; i--) total += a[i] * b[i];
    return total;
}
