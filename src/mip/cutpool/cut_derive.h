// Cut derivation from one row: the rewrite of a valid inequality
// sum val[k] x[ind[k]] <= rhs into a stronger one over the given column
// bounds and types, shared by every producer of cut rows (and by presolve,
// which reaches it through ModelHooks::cuts).
//
// A column whose type is not 'C' and whose finite bounds are integral
// counts as integral; every other column is treated as continuous.  The
// rewritten row keeps the integral points within the bounds it had: every
// such point that satisfies the old row satisfies the new one and the
// other way round (within FeasibilityTol), so a caller may replace the row
// by the result.  The row only shrinks or changes values: no entry is ever
// added, so the caller's arrays need no spare room.
#pragma once

#include <cstdint>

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

// Rewrites the row (*len entries ind/val, right-hand side *rhs, sense <=)
// in place.  lb, ub and vtype are indexed by column; bounds of magnitude
// 1e30 or more are infinite.  *changed becomes 1 when the row changed or
// was found redundant; a redundant row comes back with *len 0 and *rhs 0.
// prepower asks for the subset tightening after the strengthening loop.
// Returns 0, or an error code of a step that allocates (10001), in which
// case the row may be partly rewritten and *changed tells whether it was.
//
// This build holds the single-row core of the derivation: the redundancy
// tests, dropping fixed entries, the coefficient tightening of integral
// columns against the row's maximum activity, the rounding of the
// right-hand side of pure integral rows to the divisor of their
// coefficients, the k-scaling of pure integral rows, and the scaled
// rounding of coefficients (the trials of the strengthening loop and the
// final rounding).  The knapsack lifting of binary rows, the
// normalisation of big coefficients, the divisor rounding by all
// coefficients but one and the subset tightening (prepower) are not built
// yet: modes 1 and 2 run the pipeline without them, and prepower has no
// effect.
int derive_cut_from_row(Env *env, int32_t *len, int32_t *ind, double *val, double *rhs,
                        const double *lb, const double *ub, const char *vtype, int prepower,
                        int mode, int *changed, WorkCounter *work);

// The scaled rounding of the row by factor s, on its own (for tests and
// for the callers that try one factor): the row multiplied by s, shifted
// to the bounds of its minimum activity, with the coefficients of integral
// columns rounded to integers and those of continuous columns dropped,
// taken only when the rewritten row keeps the row's integral points (the
// continuous entries' whole range then fits in the rounding's slack).
// cont_budget is the sum over continuous entries of |range * coefficient|.
// *changed tells whether the row was rewritten.
void cut_row_scaled_round(double feastol, int32_t *len, int32_t *ind, double *val, double *rhs,
                          const double *lb, const double *ub, const char *vtype, double s,
                          double cont_budget, int *changed, WorkCounter *work);
