// Dense completion of the start basis selection: when the sparse
// elimination stops on a dense remainder, the rest of the basis is chosen
// on a dense array, by the LU with partial pivoting of the remainder next
// to a scaled slack block (large remainders) or by an own LU with complete
// pivoting.
#pragma once

#include <cstdint>

#include "presolve/dependent/sparse_elimination.h"
#include "runtime/work.h"

struct Env;
struct CrossoverBasisInput;

// Which completion to run.
enum {
    START_BASIS_DENSE_AUTO = 0,    // by the sizes, the input's permission and s
    START_BASIS_DENSE_OWN = 1,     // the own LU with complete pivoting
    START_BASIS_DENSE_PARTIAL = 2, // the partial-pivoting LU next to the slack block
};

// 1 when the automatic choice takes the partial-pivoting completion for a
// remainder of a dense columns and h dense rows with small-line tolerance
// s: both sides beyond 1000 lines, the input's dense permission set and
// 0 < s <= 0.1.
int start_basis_partial_completion_allowed(const CrossoverBasisInput *in, int32_t a, int32_t h,
                                           double s);

// Completes the selection on the remainder of `work` (lines with count >= 1
// are still active) with small-line tolerance s.  Active columns whose
// live entries are all at most s in magnitude are dropped (count 0); every
// column made basic and every row it covers get count -1, and each one
// adds 1 to *in->chosen; rows left uncovered keep a positive count, so that
// their slacks complete the basis.  With more than 1000 lines on a side the
// input's Markowitz tolerance is raised to 0.5.  Returns 0, 10001, or the
// user callback's code from the checks of the own LU; a limit found there
// is left in *in->status (the caller then installs no basis).
int start_basis_dense_completion(CrossoverBasisInput *in, Env *env, ElimWork *work, double s,
                                 int method, WorkCounter *counter);

// LU factorization with partial pivoting of the column-major m x n array a
// (leading dimension lda >= max(1, m)), with the contract of LAPACK's
// DGETRF: P A = L U, L unit lower (multipliers below the diagonal), U on
// and above it; ipiv (min(m, n) entries, 1-based) names the row exchanged
// with row i at step i, the first row of largest magnitude on ties; *info
// is 0, or the 1-based index of the first exactly zero pivot (the
// factorization goes on past it).  Runs on the library's own dense
// kernels (blocked, right-looking).  0, 10001 or 10003 for bad sizes.
int start_basis_getrf(Env *env, int32_t m, int32_t n, double *a, int64_t lda, int32_t *ipiv,
                      int32_t *info);
