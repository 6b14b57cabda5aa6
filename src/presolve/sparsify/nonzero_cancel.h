// Nonzero cancellation of the main presolve loop (linked form): adding a
// multiple of one line of the matrix to others so that entries cancel.
//
// Row mode adds λ times an equality row P to a row R that shares most of
// P's columns, λ chosen so that as many of R's entries as possible vanish;
// each combination writes a REDREC_SPARSIFY record, so that the duals of
// the original rows come back (y_P += λ y_R).  Column mode does the same
// with columns: for an implied-free column P, x_P = x_P' + λ x_K adds λ
// times P's column to K's, with one REDREC_CANCEL record per combination.
// Below, a line is a row in row mode and a column in column mode; a cross
// line is one of the other kind.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct PresolveNode;
struct Timer;

// Adds delta to the entry's value; with update set, the row's activity
// data trade the old contribution for the new one.  A result below 1e-10
// in magnitude is deleted (*removed = 1) when it is 0, or when its
// effect over the column's finite bounds is negligible against
// FeasibilityTol (its lower-bound part moving into the right-hand side);
// a tiny remainder that could still matter stays.
void presolve_add_to_nonzero(Env *env, PresolveModel *pm, int update, PresolveNode *entry,
                             double delta, int *removed);

// Inserts value at (line, cross line) unless |value| <= 1e-13 (then
// *inserted = 0); with update set, adds the contribution to the row's
// activity data first.  row_mode tells which of line and cross line is the
// row.  0 or 10001 (nothing changed).
int presolve_insert_fill(Env *env, PresolveModel *pm, int update, int row_mode, int32_t line,
                         int32_t cross, double value, int *inserted);

// The pass in either mode (row_mode 1 rows, 0 columns) with a mode of 0 to
// 3 (how much fill a combination may bring).  0, 10001, or the code of the
// progress line, the stop test, the record writer, the clique-table marker
// or the insertion.
int presolve_cancel(PresolveModel *pm, Env *env, int row_mode, int mode, Timer *timer);

int presolve_cancel_rows(PresolveModel *pm, Env *env, int mode, Timer *timer);
int presolve_cancel_cols(PresolveModel *pm, Env *env, int mode, Timer *timer);
