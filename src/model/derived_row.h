// The row a cut derivation rewrites in place, with the column bounds and
// types it is read over; the cut infrastructure's derivation and rounding
// steps take it, and so does the hook by which presolve reaches them.
#pragma once

#include <cstdint>

// The valid inequality sum val[k] x[ind[k]] <= rhs of len entries.  The
// steps write len, ind, val and rhs; lb, ub and vtype are indexed by
// column (bounds of magnitude 1e30 or more are infinite).
struct DerivedRow {
    int32_t len = 0;
    int32_t *ind = nullptr;
    double *val = nullptr;
    double rhs = 0.0;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *vtype = nullptr;
};
