// Derived bounds of the LP presolve loop: a column removed together with
// all its rows when, whatever values the other columns of those rows take
// within their bounds, some value of the column inside its own bounds
// satisfies every one of the rows.  The rows then never restrict the other
// columns, and postsolve recomputes the column from the stored rows.
#pragma once

struct Env;
struct PresolveModel;

// Over the columns in index order with 1 to 9 live entries and no flags
// (continuous, in no special structure): each row of the column bounds it
// by a linear function of the row's other columns.  A neighbour that moves
// every row the same way is set to its worst bound; the at most 8 that
// pull rows both ways are enumerated over the corners of their box.  A
// column whose objective coefficient is not zero needs an equality row,
// through which its cost moves onto the row's other columns first.  The
// removal is written as a REDREC_CRUSH record with the rows, the pivot row
// and the objective multiplier; the rows get row_len -1, the column
// col_len -2.  Works on the array form (without it nothing changes) and
// marks nothing in the change tracker.  0 or 10001 (scratch or record;
// the column at hand stays as it was).
int presolve_derived_bounds(PresolveModel *pm, Env *env);
