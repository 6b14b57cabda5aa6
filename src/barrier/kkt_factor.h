// Factor and solve a symmetric, possibly indefinite KKT matrix through a
// pivoting CholeskyFactor (matrix mode 2: Bunch-Kaufman 1x1 and 2x2 pivots
// inside panels, inertia counted after every factorization).
//
// The caller owns its matrix and lends it for the duration of each call, in
// its own index order and full symmetric storage: column starts (N + 1),
// the row of every off-diagonal entry (each stored in both its columns, the
// diagonal never listed), the values parallel to the rows, and the diagonal
// (N).  Explicit zeros take part in the pattern.  The arrays are attached
// as mat_colptr, mat_rowidx, mat_values and mat_diag only while a call runs
// and detached on every path.  The factor keeps the structure, the values
// of L and D, and the statistics.
//
// The barrier's KKT form (KEST_PAR_BARKKT nonzero) factors the augmented
// system of the model and the barrier's reciprocal scaling w (theta_inv,
// n + m values) into the normal-equations factor's kkt_factor: N = n + 2m,
// positions 0 .. n-1 the columns x (diagonal -w[j], coupled to row i's
// multiplier by A[i][j]), n .. n+m-1 the row slacks (diagonal -w[n+i],
// coupled by 1, or by a stored 0 for an equality row), n+m .. n+2m-1 the
// row multipliers (diagonal 0).
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct NormalMatrix;
struct CholeskyFactor;
struct WorkCounter;

// A pivoting factor of dimension n in KKT mode (regular_dim n).  0 with
// *out set, or 10001 (10003 for a negative n) with *out null and nothing
// left allocated.
int kkt_factor_create(Env *env, int32_t n, CholeskyFactor **out);

// Orders the lent matrix (for fill by ordering_compute when
// KEST_PAR_BARKKT is 2, otherwise in its own order), analyses it and makes
// the thread work and the value storage.  0 also when a limit stops it (the model's status then holds
// the limit); 10001, 10002 for a missing argument, 10003 for a matrix that
// does not fit the factor.  After an error the factor is safe to free.
int kkt_factor_analyse(CholeskyFactor *factor, Model *model, const int64_t *colptr,
                       const int32_t *rowidx, const double *diag, const double *values,
                       WorkCounter *counter);

// The same, always ordered for fill whatever KEST_PAR_BARKKT holds: for a
// caller whose own matrix wants the fill-reducing ordering without
// changing the environment's parameter.
int kkt_factor_analyse_fill(CholeskyFactor *factor, Model *model, const int64_t *colptr,
                            const int32_t *rowidx, const double *diag, const double *values,
                            WorkCounter *counter);

// Each non-null output receives nnz, ops, n_pos, n_neg, n_zero,
// perturbed_pivots and threads.
void kkt_factor_stats(const CholeskyFactor *factor, double *nonzeros, double *ops,
                      int32_t *positive, int32_t *negative, int32_t *zero, int32_t *perturbed,
                      int32_t *threads);

// The same outputs under the name the nonlinear barrier reads them by:
// nonzeros and operations of the factor, positive, negative, zero and
// perturbed pivot counts of the last numeric factorization, and threads.
void kkt_factor_info(const CholeskyFactor *factor, double *nonzeros, double *ops,
                     int32_t *positive, int32_t *negative, int32_t *zero, int32_t *perturbed,
                     int32_t *threads);

// Factors the lent matrix, which must have the analysed pattern.  The
// status of cholesky_numeric (10003 for an entry outside the pattern).
int kkt_factor_numeric(CholeskyFactor *factor, Model *model, const int64_t *colptr,
                       const int32_t *rowidx, const double *diag, const double *values,
                       WorkCounter *counter);

// x = K^-1 rhs with the factored matrix, both in the caller's order; rhs is
// not changed.  0; 10002 for a missing argument; 10003 when rhs is x;
// 10001 when the last step's temporary array cannot be had (x is then left
// in factor order).
int kkt_factor_solve(CholeskyFactor *factor, Model *model, const double *rhs, double *x);

// Frees the factor; null is accepted.
void kkt_factor_free(CholeskyFactor *factor, Env *env);

// Factors the lent matrix of dimension n into the factor held by *slot,
// creating and analysing it first when the slot is empty; later calls
// reuse the analysis and must lend the same pattern.  The first
// factorization of a new factor logs its statistics line.  A new factor
// whose analysis fails or is stopped by a limit is freed again and the
// slot left empty.  0 (also when a limit stops it), 10001, 10002, 10003
// (also for a factor of another dimension in the slot).
int kkt_factor_run(CholeskyFactor **slot, Model *model, int32_t n, const int64_t *colptr,
                   const int32_t *rowidx, const double *diag, const double *values,
                   WorkCounter *counter);

// The augmented system of the normal matrix nm, built from the model's
// matrix (its row-wise copy is built when missing) and nm's theta_inv, and
// factored with kkt_factor_run into normal->kkt_factor.  0, 10001, 10002
// for a missing record or array, 10003 for sizes that do not fit the
// model.
int barrier_kkt_factor(Model *model, const NormalMatrix *nm, CholeskyFactor *normal,
                       WorkCounter *counter);

// Solves the factored augmented system with right-hand side [in_first (n +
// m); in_second (m)] into [out_first; out_second].  0, 10001, 10002 for a
// missing factor or vector, 10003 for a factor that does not fit the
// model's sizes.
int barrier_kkt_solve(Model *model, CholeskyFactor *normal, double *out_first, double *out_second,
                      const double *in_first, const double *in_second);
