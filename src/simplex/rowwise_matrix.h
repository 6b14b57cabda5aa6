// The row-wise copy of the nonbasic columns of a simplex workspace.
//
// The copy (the `RowwiseMatrix` record, embedded in the SimplexWork as
// `rowwise`) holds exactly the structural columns whose status is -1 (at
// lower bound), -2 (at upper bound) or -3 (free), row by row, so that a
// pivot row rho^T A_N visits only the rows where rho is nonzero.  Columns
// at status -2 are stored times `sign` (-1.0 in the dual simplex, whose
// reduced costs are sign-normalised the same way, +1.0 in the primal).
//
// Layout: the columns are split into up to 32 slices of consecutive
// columns; row i of slice s is the segment (s, i), starting at
// seg_start[s * m + i] with seg_count[s * m + i] entries.  A segment has
// room for all entries of row i in the columns of its slice, basic or not,
// so columns are inserted and removed in place in O(column length);
// back_map finds the entry of a column-wise position in constant time.
//
// Common-magnitude form (one slice only): in rows where nearly every entry
// has the same absolute value, those entries are stored without their
// value (entry_val 0.0, the sign in bit 31 of entry_col) behind the
// explicit entries of the row.
//
// The record and its arrays come from the environment of the workspace's
// model.  All operations that "do nothing unless valid" return at once for
// a null, never created or invalid copy.
#pragma once

#include <cstdint>

#include "simplex/simplex_work.h"

struct Env;
struct WorkCounter;

constexpr int32_t ROWWISE_MAX_SLICES = 32;
// Bit 31 of entry_col: the implicit entry is negative.
constexpr uint32_t ROWWISE_NEG_BIT = 0x80000000u;
constexpr int32_t ROWWISE_COL_MASK = 0x7fffffff;

// Allocates the arrays of an invalid copy in `rowwise` for `slices`
// requested column slices (1 when below 2, at most min(n, 32)); with one
// slice the segment starts are the workspace's row_start and the
// common-magnitude form is analysed.  Does nothing and returns 0 when the
// copy already exists.  0, or 10001 with nothing allocated.
int rowwise_matrix_create(SimplexWork *work, RowwiseMatrix *rowwise, int32_t slices);
// Rebuilds the contents from the workspace with sign -1.0 (negative set)
// or +1.0 and sets `valid`.
void rowwise_matrix_fill(RowwiseMatrix *rowwise, const SimplexWork *work, int negative,
                         WorkCounter *counter);
// Makes the workspace's copy current for the primal simplex (sign +1.0),
// or frees it when piecewise-linear work exists or pricing is partial.
// 0 or 10001.
int rowwise_matrix_refresh(Env *env, SimplexWork *work, WorkCounter *counter);
// Frees the arrays of the copy (not a borrowed seg_start) and clears the
// record; accepts null.
void rowwise_matrix_free(Env *env, RowwiseMatrix *rowwise);
// 1 when the copy exists and is valid.
int rowwise_matrix_valid(const RowwiseMatrix *rowwise);
// `sign` of a valid copy, else 0.0.
double rowwise_matrix_sign(const RowwiseMatrix *rowwise);
// Switches `sign` to -1.0 (negative set) or +1.0, negating the columns at
// status -2.
void rowwise_matrix_set_sign(RowwiseMatrix *rowwise, const SimplexWork *work, int negative);
// Inserts column j (not in the copy; its status already set to -1, -2 or
// -3 by the caller), stored times `factor` when `sign` is -1.0.
void rowwise_matrix_add_col(RowwiseMatrix *rowwise, const SimplexWork *work, int32_t j,
                            double factor);
// Removes column j (in the copy).
void rowwise_matrix_remove_col(RowwiseMatrix *rowwise, const SimplexWork *work, int32_t j);
// Negates the stored entries of column j when `sign` is -1.0.
void rowwise_matrix_negate_col(RowwiseMatrix *rowwise, const SimplexWork *work, int32_t j);
// Fixes (-1 -> -4, -2 -> -5) and removes the nonbasic columns whose bound
// gap is at most fix_tol.
void rowwise_matrix_drop_fixed(RowwiseMatrix *rowwise, SimplexWork *work);

// Bound flip of variable j (a slack when j >= n) by delta: adds delta times
// its column to the dense vector v (m entries) and negates its stored
// column.  Neither presence nor validity is checked.
template <typename Real>
void rowwise_matrix_flip_col(RowwiseMatrix *rowwise, Real *v, Real delta, const SimplexWork *work,
                             int32_t j);
// The same into a sparse accumulator: rows touched first get marks[i] = 1,
// are appended to list and start x[i] at their contribution.  Returns the
// new list length; the caller clears the marks.
template <typename Real>
int32_t rowwise_matrix_flip_col_sparse(RowwiseMatrix *rowwise, int32_t len, int32_t *list, Real *x,
                                       int32_t *marks, Real delta, const SimplexWork *work,
                                       int32_t j);

// Slice count and load counters (entries of each slice in the rows of the
// current row vector).
int32_t rowwise_matrix_slices(const RowwiseMatrix *rowwise);
void rowwise_matrix_clear_load(RowwiseMatrix *rowwise);
int64_t rowwise_matrix_load_row(RowwiseMatrix *rowwise, int32_t row);
int64_t rowwise_matrix_load_rows(RowwiseMatrix *rowwise, int32_t count, const int32_t *rows);
int64_t rowwise_matrix_slice_load(const RowwiseMatrix *rowwise, int32_t slice);
int32_t rowwise_matrix_loaded_slices(const RowwiseMatrix *rowwise);

// Consistency check of a valid copy against the workspace: every column at
// status -1, -2 or -3 stored completely in its segments with the right
// factor and back_map, nothing else stored, explicit entries in front.
// 0 when it holds, else 1 (a debug routine: O(nnz)).
int rowwise_matrix_debug_check(const RowwiseMatrix *rowwise, const SimplexWork *work);
