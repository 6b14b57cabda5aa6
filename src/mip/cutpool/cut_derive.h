// Cut derivation from one row: the rewrite of a valid inequality
// sum val[k] x[ind[k]] <= rhs into a stronger one over the given column
// bounds and types, shared by every producer of cut rows (and by presolve,
// which reaches it through ModelHooks::cuts).
//
// A column whose type is not 'C' and whose finite bounds are integral
// counts as integral; every other column is treated as continuous.  The
// rewritten row keeps the integral points within the bounds it had: every
// such point that satisfies the old row satisfies the new one and the
// other way round (within FeasibilityTol; rows read as knapsacks within
// 100 FeasibilityTol of their capacity), so a caller may replace the row
// by the result.  The row only shrinks or changes values: no entry is
// ever added, so the caller's arrays need no spare room.
#pragma once

#include <cstdint>

#include "model/derived_row.h"

struct Env;
struct WorkCounter;

// Modes of derive_cut_from_row.
enum : int {
    CUT_DERIVE_REDUNDANCY = -2,  // only the first redundancy test
    CUT_DERIVE_DROP_FIXED = -1,  // redundancy, fixed entries dropped, redundancy again
    CUT_DERIVE_ONE_PASS = 0,     // one strengthening pass and the final rounding
    CUT_DERIVE_FULL = 1,         // the whole pipeline
    CUT_DERIVE_PRESOLVE = 2,     // the whole pipeline, as presolve runs it
};

// Rewrites the row (row->len entries ind/val, right-hand side row->rhs,
// sense <=) in place over row's column bounds and types.  *changed becomes
// 1 when the row changed or was found redundant; a redundant row comes
// back with len 0 and rhs 0.
// prepower asks for the subset tightening after the strengthening loop.
// Returns 0, or an error code of a step that allocates (10001), in which
// case the row may be partly rewritten and *changed tells whether it was.
//
// Modes 1 and 2 first try the knapsack strengthening of binary rows (rows
// of at most 10 entries in mode 1, up to KEST_PAR_PREKNAPLIFTLEN entries,
// 512 when it is -1, in mode 2); a row it has dealt with comes back at
// once.
int derive_cut_from_row(Env *env, DerivedRow *row, int prepower, int mode, int *changed,
                        WorkCounter *work);

// The scaled rounding of the row by factor s, on its own (for tests and
// for the callers that try one factor): the row multiplied by s, shifted
// to the bounds of its minimum activity, with the coefficients of integral
// columns rounded to integers and those of continuous columns dropped,
// taken only when the rewritten row keeps the row's integral points (the
// continuous entries' whole range then fits in the rounding's slack).
// cont_budget is the sum over continuous entries of |range * coefficient|.
// *changed tells whether the row was rewritten.
void cut_row_scaled_round(double feastol, DerivedRow *row, double s, double cont_budget,
                          int *changed, WorkCounter *work);

// The rounding by the divisor of all coefficients but one: for the first
// entry whose other coefficients share an integral divisor g > 1, the
// scaled rounding by 1 / g.  Only rows of at least three integral entries
// with integral coefficients of at most 2e7, not all of one magnitude, are
// tried.  0, or 10001 when its work array cannot be allocated.
int cut_row_divisor_round(Env *env, DerivedRow *row, int *changed, WorkCounter *work);

// The subset tightening of small coefficients of an integral row over
// columns of range 1 (and general integers whose doubled coefficient
// covers the row's violation): each small coefficient loses what no subset
// of the other small ones can fill.  The length never changes: entries set
// to zero stay for the caller to drop.
void cut_row_subset_tighten(double feastol, DerivedRow *row, int *changed, WorkCounter *work);

// The smallest amount by which the sum of some subset of |values[0..k-1]|
// exceeds x: 0 when a subset sum lies within 1e-6 of x, 1e100 when no
// subset reaches x.  Exhaustive, for small k.
double subset_min_overshoot(double x, int k, const double *values);
