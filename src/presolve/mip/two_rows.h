// Reductions on pairs of rows that share many columns, for the main
// presolve loop (linked form).
//
// For a pivot row r and a partner row i, the part of row i on the columns
// the two share cannot take every value its bounds allow: row r restricts
// the same columns.  The exact range of that part under row r
// (two_row_range.h) gives row i a tighter smallest and largest activity,
// with which the pass proves the model infeasible, removes partner rows
// that can no longer be violated, and, in the main presolve, tightens the
// bounds of the partner's other columns and the coefficients of its
// non-continuous columns.  Removed rows need no reduction record: the rows
// that stay imply them.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;
struct WorkCounter;

// The pass over the pending rows (widened to their neighbours while few
// are pending).  mode 1 looks for partners through columns of at most 32
// entries (2 sqrt(rows) on models of more than 256 rows) and drops
// partners whose shared part spans too little of their activity range;
// mode 2 looks through columns of up to 2 sqrt(nonzeros) + 32 entries and
// keeps every partner that shares enough.  Bound changes found for a pivot
// row are applied before the next one.  timer may be null (no limit).
// Returns 0; 3 when the model is infeasible (infeas.row the pivot row and
// infeas.aux[0] the partner, or infeas.col a column whose bounds cross);
// 10001 when memory runs out; or the code of presolve_log_progress,
// presolve_check_stop or presolve_fix_near_fixed_col, unchanged.  The
// timer's limit, a negative settings.pass_limit or a stop end the pass early with 0.
int presolve_two_rows(PresolveModel *pm, Env *env, Timer *timer, int mode);

// The entries of a row copy (row_cols/row_vals[row_start .. row_end)) whose
// column is live (col_len > 0) and has a zero in scratch.col (is not in the
// pivot row), in copy order, into out_vals and out_cols.  Charges 7 units
// per entry visited.  Returns their number.
int32_t presolve_row_nonshared_entries(WorkCounter *work, const int32_t *col_len,
                                       int64_t row_start, int64_t row_end,
                                       const int32_t *row_cols, const double *row_vals,
                                       const int32_t *col_scratch, double *out_vals,
                                       int32_t *out_cols);
