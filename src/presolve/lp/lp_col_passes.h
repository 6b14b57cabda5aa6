// The column passes of the LP presolve loop, on the array form of the
// presolve working model: columns whose bounds cross or (nearly) meet,
// empty columns fixed at the bound their cost prefers, column singletons
// substituted out through their row (or their equality row made an
// inequality), small-range columns fixed in a batch, and the bounds a
// column's rows imply.
//
// Codes the passes leave in col_len: -1 an empty column fixed, -2 a column
// fixed as near-fixed or small-range, -(r + 3) a column substituted out
// through row r; a column kept with no entries (its flags forbid removal)
// has length 0.  A row consumed by a substitution gets length -3.
// Outcomes: 3 infeasible and 5 unbounded, with the column in infeas.col
// (what was changed before stays); 10001 when memory runs out.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The bounds that column j's live rows imply from their activity data: a
// '<' row bounds the side its minimum activity limits, an equality row
// both sides; only rows where at most j's own contribution is infinite
// tell anything, and coefficients of magnitude 1e-9 or less are ignored.
// *lower and *upper start at -inf and inf.  Returns the column's live
// entry count (col_len).
int32_t presolve_col_implied_bounds_arr(PresolveModel *pm, int32_t j, double inf, double *lower,
                                        double *upper);

// Fixes column j (array form) when its bound range is negligible against
// its largest coefficient (range times coefficient at most tol): at 0 or the midpoint
// when the cost over the range is negligible, else at the bound the cost
// prefers.  Its entries move into the right-hand sides (the activity data
// follow), its objective terms into the constant and its partners' costs;
// it is removed with its records when its flags allow (only COLFLAG_PWL
// and COLFLAG_QOBJ), else it stays as an empty column with its bounds.
// Bounds that meet at an infinite value are left alone.  0 (fixed or
// left), 3 when the bounds cross by more than 2 tol, 10001.
int presolve_lp_fix_near_fixed_col(Env *env, PresolveModel *pm, int32_t j, double tol);

// The column pass of every inner round, over the pending columns: crossing
// bounds (3), near-fixed columns, and under DualReductions empty columns
// (fixed at the bound their cost prefers; 5 when that bound is infinite),
// column singletons (substituted out through their row when free or
// implied free, or their equality row made an inequality when the column
// costs nothing) and dual fixing of the rest.  0, 3, 5 or an error code.
int presolve_lp_cols(PresolveModel *pm, Env *env);

// The closing pass over all columns: every empty column without flags is
// fixed at the bound its cost prefers (5 when that bound is infinite, 3
// when its bounds cross), then every column whose bounds nearly meet goes
// to presolve_lp_fix_near_fixed_col.  0, 3, 5 or 10001.
int presolve_lp_empty_cols(PresolveModel *pm, Env *env);

// Fixes, as one batch, columns whose bound range is tiny (KEST_PAR_FIXTOL,
// or 1e-8 on a model of at least 10000 columns under KEST_PAR_FIXTOL -1),
// taking them by increasing range while the ranges they add to each row
// stay within twice the threshold; the batch is fixed only when it is
// large enough (one column with KEST_PAR_FIXTOL set, else at least 5000
// columns or a fifth of them).  The range of the last column taken goes to
// pass_state.fixing_state.  0, 3 (a column's bounds cross) or 10001.
int presolve_lp_small_range_cols(PresolveModel *pm, Env *env);
