// Ordering-based factorization of what the singleton phase of the sparse
// elimination leaves, for the start basis selection: elim_order_remainder
// cleans the remaining matrix and orders its shorter side by minimum
// degree; elim_factor_remainder runs a left-looking LU along that order
// with threshold pivoting and a sparsity tie-break.  Every pivot pair (one
// line of each side) makes a candidate column basic and covers a row.
#pragma once

#include <cstdint>

#include "presolve/sparse_elimination.h"
#include "runtime/work.h"

struct Env;
struct CrossoverBasisInput;

// The remainder in short-major form, with the order of its short side.
// Lines of each side are numbered in increasing index of the working
// matrix; the short side is the side with fewer remaining lines (the
// columns when both are equal).  All arrays belong to the record
// (elim_remainder_free).
struct ElimRemainder {
    int32_t n_short;
    int32_t n_long;
    int32_t short_is_cols;   // 1: the short lines are columns of the working matrix
    int64_t *short_start;    // n_short + 1
    int32_t *entry_long;     // long-side index of each entry
    double *entry_val;
    int32_t *short_index;    // n_short: the line's index in the working matrix
    int32_t *long_index;     // n_long
    int32_t *order;          // n_short: the short lines in elimination order
    int32_t *long_count;     // n_long: entries of each long line
};

// Cleans and orders the remainder of `work` (after its singleton phase)
// with the small-line tolerance s.  Rows too long or without an entry above
// s, and columns without one, lose their entries and count 0.  With either
// side empty afterwards it returns 0 with n_short or n_long 0 and nothing
// else built.  0, 10001, or 10025 when the short side's adjacency would
// exceed 2^63 entries.
int elim_order_remainder(double s, Env *env, ElimWork *work, int32_t *int_scratch,
                         ElimRemainder *out, WorkCounter *counter);

// Factors the ordered remainder.  pivots receives the number of pivot
// pairs and pivot_short / pivot_long (n_short entries each, allocated by
// the caller) the pairs in step order.  The checks of start_basis_checks
// run every 30 steps; a limit there ends the loop with the pairs found so
// far (the status in *in->status) and 0.  Returns 0, 10001, 10025 (L
// storage beyond 2^63 entries) or the user callback's code.
int elim_factor_remainder(CrossoverBasisInput *in, Env *env, const ElimRemainder *rem,
                          int32_t *int_scratch, int32_t *pivots, int32_t *pivot_short,
                          int32_t *pivot_long, WorkCounter *counter);

void elim_remainder_free(Env *env, ElimRemainder *rem);
