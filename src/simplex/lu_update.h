// The Forrest-Tomlin update of the basis factor: after a simplex pivot the
// column of the leaving basis position is replaced by the spike kept by the
// entering-column FTRAN, the leaving position moves behind the slots its new
// column reaches, and its U row is eliminated by one row eta.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

struct SimplexWork;
struct WorkCounter;
template <typename Real>
struct BasisFactorT;

// Applies the pending basis change (position work->basis.leave_pos, spike in
// the factor) to the factor of the build given by Real.  Returns 0 or 10001
// when memory is refused; *outcome (model/simplex_codes.h) gets BASIS_INSTALL_DONE when done (also
// when nothing was done, and when a stop was requested: status
// SIMPLEX_STATUS_QUIT_AT_REFACTOR), BASIS_INSTALL_AGAIN when a
// refactorization has been requested (REFACTOR_NUMERIC or
// REFACTOR_FACT_SPACE), BASIS_INSTALL_NUMERIC on numerical failure.  On
// every exit the factor's saved row is emptied and saved_row_step set to -1.
template <typename Real>
int lu_update(SimplexWork *work, WorkCounter *counter, int32_t *outcome);

// Moves the position at slot t (the one being replaced) behind the slots
// its column reaches, by exchanges with the positions whose columns are too
// short to matter, walking down from slot z.  col_start/col_end/col_rows
// are the column copy of U (rows as positions).  Returns the final slot z:
// the caller then rotates slots t..z (the position at t to z).  The cost is
// stored in *cost and added to the counter as operations.
int32_t lu_update_reorder(const int64_t *col_start, const int64_t *col_end,
                          const int32_t *col_rows, int32_t *u_order, int32_t *u_slot, int32_t t,
                          int32_t z, double *cost, WorkCounter *counter);
