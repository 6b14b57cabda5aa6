// Where a single-row cut routine writes the cut it derives.
#pragma once

#include <cstdint>

// count entries on the caller's ind and val with right-hand side rhs
// (count 0: none); local is 1 when the cut rests on node bounds, for the
// routines that tell.
struct RowCutOut {
    int32_t *ind = nullptr;
    double *val = nullptr;
    int32_t count = 0;
    double rhs = 0.0;
    int32_t local = 0;
};
