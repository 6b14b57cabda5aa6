// Row passes of the LP presolve loop on the array form of the working
// model: empty and free rows, singleton rows turned into column bounds,
// forcing rows whose columns go to the bounds that reach the right-hand
// side, and redundant rows (with, in mode 1, the entries too small to
// matter).
//
// Every pass reads the row activity data (row_activity.h) as they stand
// and keeps them right for what it changes.  A removed row gets row_len -1
// (empty, or turned into a bound: no record) or -2 (free, redundant or
// forcing); its entries stay in place and readers skip them by the row's
// length.  An entry of a removed column (col_len < 0) counts as dead.
//
// Each pass returns 0, 3 when it proves the model infeasible (infeas.row
// holds the row, and for singleton rows infeas.col the column), or 10001
// when a record cannot be written; what it changed before stays.  Removed
// rows are added to counts.rows_removed also when a pass ends early.  Without the
// array form (a model kept in linked form only) the passes change nothing.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Over all rows, once before the loop's rounds: empty rows are removed
// (or the model is infeasible: a '<' row with rhs < -FeasibilityTol, an
// '=' row with |rhs| > FeasibilityTol); '<' rows with an infinite
// right-hand side (1e100) lose their entries and are removed.  No column
// is marked.
int presolve_lp_empty_free_rows(PresolveModel *pm, Env *env);

// Over the pending rows of the current set, as listed: a row with one
// live entry becomes a bound of its column (a REDREC_BOUND_CHANGE record
// unless the log is primal-only), or is dropped when the bound it gives is
// no tighter; an equality fixes the column (presolve_fix_col).  An
// inequality whose coefficient exceeds 10 in magnitude stays a row: the
// solver's tolerance on the bound would be the row's, multiplied.  A bound
// that crosses the column's other bound by more than the tolerance proves
// infeasibility unless the row's activity data say the row is still
// satisfiable, in which case the row stays.
int presolve_lp_singleton_rows(PresolveModel *pm, Env *env);

// Over the taken pending rows with two or more entries: a row whose
// smallest activity meets its right-hand side (an equality also at its
// largest) forces every column to the bound that reaches it.  The row is
// written as a REDREC_FORCING_ROW record and removed, and its columns are
// fixed and removed with their records.  A row that holds a column of
// range below 100 FeasibilityTol (range times coefficient) is left alone.
int presolve_lp_forcing_rows(PresolveModel *pm, Env *env);

// Over the taken pending rows: empty rows are removed (or prove
// infeasibility) and rows that can never be violated are removed with
// their entries.  With drop_coefs 1 the entries of the other rows whose
// whole range moves the row by less than 0.01 FeasibilityTol over the
// row's length (and whose coefficient is below 0.1 OptimalityTol in an LP
// without quadratic constraints) are deleted, their lower-bound part moved
// into the right-hand side; those rows get fresh activity data.
int presolve_lp_redundant_rows(PresolveModel *pm, Env *env, int drop_coefs);
