// The column passes of the LP presolve loop, on the array form of the
// presolve working model: columns whose bounds cross or (nearly) meet,
// empty columns fixed at the bound their cost prefers, column singletons
// substituted out through their row (or their equality row made an
// inequality), small-range columns fixed in a batch, and the bounds a
// column's rows imply.
//
// Column codes the passes leave in col_len: -1 an empty column fixed, -2 a
// column fixed as near-fixed or small-range, -(r + 3) a column substituted
// out through row r (that row's length becomes -1: the substitution record
// restores it).  Outcomes: 3 infeasible and 5 unbounded, with the column
// in infeas_col; 10001 when memory runs out.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The bounds that column j's live rows imply from their activity data
// (array form): a '<' row bounds the side its minimum activity limits, an
// equality row both sides; only rows where at most j's own contribution is
// infinite tell anything, and coefficients of magnitude 1e-9 or less are
// ignored.  *lower and *upper start at -inf and inf.  Returns the column's
// live-entry count (col_len).
int32_t presolve_col_implied_bounds_arr(PresolveModel *pm, int32_t j, double inf, double *lower,
                                        double *upper);
