// Ordering-based factorization of what the singleton phase of the sparse
// elimination leaves, for the start basis selection: elim_order_remainder
// cleans the remaining matrix and orders its shorter side by minimum
// degree; elim_factor_remainder runs a left-looking LU along that order
// with threshold pivoting and a sparsity tie-break.  Every pivot pair (one
// line of each side) makes a candidate column basic and covers a row.
#pragma once

#include <cstdint>

#include "presolve/dependent/sparse_elimination.h"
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

// Cleans and orders the remainder of `work` after its singleton phase
// (from the elimination's first-remainder hook), with the small-line
// tolerance s.  Every row longer than max(16, 10 sqrt(rows)) or without a
// live entry above s in magnitude, and then every column without one, loses
// its entries and gets count 0 (the row is then covered by its slack, the
// column stays out of the basis); the other side's counts and buckets
// follow.  The lines dropped stay in the buckets of their former counts,
// so the elimination must not resume on `work` afterwards: only the line
// counts are read from then on.  With either side empty afterwards it
// returns 0 with n_short or n_long 0 and nothing else built.  *out is
// overwritten (it holds no arrays on entry) and left empty on an error.
// int_scratch (max(rows, columns) ints, zero) is used and left zero.
// Returns 0, 10001, or 10025 when the short side's adjacency would exceed
// 2^63 entries, or the code of the ordering.
int elim_order_remainder(double s, Env *env, ElimWork *work, int32_t *int_scratch,
                         ElimRemainder *out, WorkCounter *counter);

// Factors the ordered remainder with the small-line tolerance
// in->pivot_tol, threshold 0.99 (0.5 while *in->markowitz_tol is at most
// 0.1) and, among the candidates within that threshold of the largest, the
// long line with the fewest entries.  *pivots receives the number of pivot
// pairs and pivot_short / pivot_long (n_short entries each, allocated by
// the caller) the pairs in step order, as indices of the remainder's lines:
// the lines of the working matrix are rem->short_index[pivot_short[k]] and
// rem->long_index[pivot_long[k]] (columns on the short side when
// rem->short_is_cols).  Every pivot adds one to *in->chosen.  The checks of
// start_basis_checks run every 30 steps (the first included); a status
// other than KSM_LOADED after them ends the loop with the pairs found so
// far and 0.  int_scratch (n_long ints, zero) is used and left zero.
// Returns 0, 10001, 10025 (L storage beyond 2^63 entries) or the user
// callback's code.
int elim_factor_remainder(CrossoverBasisInput *in, Env *env, const ElimRemainder *rem,
                          int32_t *int_scratch, int32_t *pivots, int32_t *pivot_short,
                          int32_t *pivot_long, WorkCounter *counter);

// The work vector of the factorization: dense from the start when the
// short side has fewer than 100 lines or more than a fifth of the
// remainder's positions hold entries, else sparse until the density
// estimate passes a quarter.  ELIM_FACTOR_DENSE and ELIM_FACTOR_SPARSE fix
// the mode for the whole run (tests compare the two).
enum { ELIM_FACTOR_AUTO = 0, ELIM_FACTOR_DENSE = 1, ELIM_FACTOR_SPARSE = 2 };

// elim_factor_remainder in the given mode.
int elim_factor_remainder_in_mode(CrossoverBasisInput *in, Env *env, const ElimRemainder *rem,
                                  int32_t *int_scratch, int32_t *pivots, int32_t *pivot_short,
                                  int32_t *pivot_long, int mode, WorkCounter *counter);

// Frees the record's arrays; the record is left empty (null accepted).
void elim_remainder_free(Env *env, ElimRemainder *rem);
