// Derived-row propagation before it exists: a row handed over is dropped.
#include "mip/propagation/derived_rows.h"

int strengthen_integer_row(MipSearch *, int32_t, const int32_t *, const double *, double,
                           WorkCounter *) {
    return 0;
}
