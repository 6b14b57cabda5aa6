// Column passes of the main presolve loop (linked form) that look at one
// column at a time and at the rows that block it: columns whose bounds
// cross or nearly meet, empty columns, column singletons substituted out
// through their row, and inequality rows made equalities because the only
// row that stops a column from moving where its cost pushes it must be
// tight in some optimal solution.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Over the pending columns of the current list set:
// - bounds that cross by more than FeasibilityTol give 3 (infeas.col);
// - bounds within 1e-10 (1e-11 under NumericFocus 1, 1e-12 above) of each
//   other fix the column (presolve_fix_near_fixed_col);
// - under DualReductions only: an empty column is fixed at the bound its
//   cost prefers (5, infeas.col, when that bound is infinite; a column
//   without cost at a finite bound or 0), a column singleton that is free
//   or implied free by its row is substituted out through the row (the
//   row leaves), a singleton of an equality row that implies only one of
//   its bounds is substituted keeping the other bound, so that the row
//   becomes an inequality, and every other column goes to dual fixing.
// KEST_PAR_PRESINGLECOL chooses the singletons handled (0 none, 1
// continuous ones, 2 no binaries, -1 no binaries with a cost, 3 and 4
// all; 4 also lifts the row-length limit of the partial substitution).
// Integer singletons are substituted only when their row keeps them
// integral; every substitution keeps the columns' substitution factors
// within KEST_PAR_AGGMULTLIMIT.  0, 3, 5, 10001 (the column's step left
// undone) or a code of the fixing routines.
int presolve_singleton_cols(PresolveModel *pm, Env *env);

// For each pending column without flags whose cost does not resist a move
// in one direction and whose only blocking row that way is an inequality
// (every other row of the column is relaxed by the move, none is an
// equality), when that row stops the column before its own bound does (and
// for an integer column, when the row's data keep the tight point
// integral): the row is tight in some optimal solution and becomes an
// equality (counts.ineqs_to_eqs).  With both directions open the shorter row is
// taken (the upward one on a tie).  No bound is relaxed.  Cannot fail.
void presolve_rows_to_equalities(PresolveModel *pm, Env *env);
// presolve_rows_to_equalities in the form of a pass of the main loop's
// table; always 0.
int presolve_rows_to_equalities_pass(PresolveModel *pm, Env *env);
