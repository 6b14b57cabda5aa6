// Reduced costs of the piecewise-linear primal simplex, with switching of
// nonbasic piecewise-linear columns that sit on a breakpoint.
#pragma once

#include <cstdint>

struct SimplexWork;
struct WorkCounter;

// Recomputes the reduced cost of every nonbasic column (status -1, -2 or
// -3; structural: cost - column . duals, slack: -dual) into dj; every other
// column gets 0.  A free column, one at lower with dj < -tol and one at
// upper with dj > tol are dual infeasible: *count and *sum (of |dj|) count
// them.  A piecewise-linear column that is not, but sits on a breakpoint
// whose neighbouring piece is attractive, is moved there (its value stays):
// at lower on piece k > 0 with d' = dj - slope_k + slope_{k-1} > tol it goes
// to piece k - 1 at upper, at upper on a piece below the last with
// d' = dj - slope_k + slope_{k+1} < -tol to piece k + 1 at lower; dj
// becomes d' and it counts as dual infeasible.  The workspace's statuses,
// bounds and costs and the PwlWork's pieces and offset follow.
void pwl_reduced_costs(SimplexWork *work, const double *duals, double tol, double *dj,
                       int32_t *count, double *sum, WorkCounter *counter);
