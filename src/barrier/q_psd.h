// Positive-semidefiniteness tests of quadratic matrices through the factor
// service (factor_service.h), and the diagonal adjustments that make a
// matrix PSD.
//
// A matrix is factored with the adjustment record; diag_added then tells
// how much each diagonal entry had to be raised.  A variable "counts as
// binary" when the skip-binaries flag is set, the model has variable types
// and its type is 'B': a diagonal shift d on a binary x changes nothing,
// since d x^2 = d x on {0, 1}, so such adjustments are moved into the
// linear objective instead of being limited by PSDTol.
//
// Messages (set on the model with set_model_error, the first one wins) and
// warnings (logged):
//   "Objective Q not PSD (negative diagonal entry). Set NonConvex parameter
//    to -1 or 2 to solve model."
//   "Objective Q not PSD (diagonal adjustment of %.1e would be required).
//    Set NonConvex parameter to -1 or 2 to solve model."
//   "Warning: diagonal adjustment of %.1e performed to make Q PSD"
// and the same with "Constraint Q" for quadratic constraint matrices.
//
// A limit reached inside the service leaves its status in the model and
// the check returns 0 without a verdict.
#pragma once

#include <cstdint>

struct Model;
struct FactorServiceWork;
struct CholeskyFactor;
struct WorkCounter;

// The check of the model's quadratic objective (model data, stored form:
// minimization sense, each value twice the term's coefficient).  Undoes the
// model data's scaling first.
//
// Without off-diagonal terms and with every diagonal of a variable that
// does not count as binary non-negative, nothing is factored: diagonal
// terms of variables of type 'B' move into the linear objective as half
// their value.  A diagonal below -PSDTol of a variable that does not count
// as binary is refused at once (10020, negative-diagonal message).  Terms
// repeated for one variable are summed before either test.
//
// Statistics mode (largest, bin_sum or bin_count non-null): the largest
// adjustment of a variable that does not count as binary, the sum and the
// count of the adjustments above 1e-10 of those that do; 10020 without a
// message when the largest exceeds PSDTol; the model is not changed.
//
// Decision mode (all three null): 0 and the model untouched when nothing
// needs adjusting; 10020 with the would-be-required message when the
// largest adjustment of a variable that does not count as binary exceeds
// PSDTol; otherwise the adjustments are applied to the objective (the
// warning logged when that largest is positive), the pending updates
// applied and the row-wise copy rebuilt, and *adjusted (may be null) is 1.
// With Presolve on or KEST_PAR_QPSDADJUST 1 the adjustments are refined
// first (q_adjust.h).
//
// work and factor (null, or both given): the work and factor the check
// used are handed back through them in every case, also on an error; a
// non-null *work on entry is used instead of factoring again (with a null
// *factor the check returns 0 at once, handing both back).  The caller
// frees them with barrier_free_work_and_factor.
//
// 0, 10020, or an error (10001, 10002 for a null model or a factor slot
// missing beside a work slot, the service's input errors).
int q_psd_check(Model *model, int skip_binaries, double *largest, double *bin_sum,
                int *bin_count, FactorServiceWork **work, CholeskyFactor **factor, int *adjusted,
                WorkCounter *counter);

// The check and factorization of an objective (objective 1) or quadratic
// constraint (objective 0) matrix given as triplets (coefficients of the
// form).  A summed diagonal below -PSDTol of a variable that does not count
// as binary: 10020 with the negative-diagonal message and no factor.
// Otherwise the matrix is factored with adjustments; a largest adjustment
// above PSDTol gives 10020 with the would-be-required message, one above
// 1e-6 and at most PSDTol the warning.  When a factor was made (also with
// 10020) *dim receives its dimension, *zero_pivots the number of zero
// pivots (dim - zero pivots is the rank), and *work and *factor the
// caller's work and factor; otherwise both are null and the counts 0.
int q_triplets_psd_factor(Model *model, int objective, int skip_binaries, int64_t count,
                          const int32_t *rows, const int32_t *cols, const double *vals,
                          int32_t *dim, int32_t *zero_pivots, FactorServiceWork **work,
                          CholeskyFactor **factor, WorkCounter *counter);

// Factors the caller's quadratic-constraint triplets with adjustments,
// refines them (Gershgorin shifts and reduction, q_adjust.h) and, when the largest adjustment (leaving out variables of type 'B' when
// skip_binaries is set) is at most PSDTol, applies them: each diagonal
// triplet gains its variable's adjustment and the variable's entry of the
// sparse linear vector (lin_count entries of lin_ind and lin_val, room for
// one more entry per variable of the triplets) loses it, the variable being
// appended with value 0 first when absent; *applied is then 1 (the warning
// logged for a positive largest adjustment).  Every variable of the
// triplets must have a diagonal triplet: when an adjustment falls on one
// that has none, nothing is changed and the result is 10003.  map: one
// entry per model variable, all 0 on entry and again on return.
int q_triplets_adjust(Model *model, int32_t *lin_count, int32_t *lin_ind, double *lin_val,
                      int64_t count, const int32_t *rows, const int32_t *cols, double *vals,
                      int32_t *map, int skip_binaries, int *applied, WorkCounter *counter);

// For an all-binary quadratic objective (the linear part taken into the
// diagonal, x = x^2): the model variable with the largest entry of the
// direction of most negative curvature; -1 when a variable is not binary
// or nothing is found.
int q_binary_eigen_var(Model *model, int32_t *var, WorkCounter *counter);

// out (model variable count): for every variable of the quadratic
// objective minus its adjustment after the uniform reduction by the
// smallest eigenvalue (q_adjust_reduce over all variables): how far its
// diagonal could be lowered (negative: raised) with the objective PSD;
// 0 for the others.
int q_diag_adjustments(Model *model, double *out, WorkCounter *counter);

// The factorization of a quadratic form's triplets (coefficients of the
// form) with diagonal adjustments, for a PSD test that needs only its
// size: *largest receives the largest adjustment over the factor's columns
// (0 without any) and *factored 1 when a factor was made; a factorization
// abandoned at a limit gives *factored 0.  Nothing is logged and no model
// error set.  0 or the service's error.
int q_triplets_largest_adjustment(Model *model, int64_t count, const int32_t *rows,
                                  const int32_t *cols, const double *vals, int *factored,
                                  double *largest, WorkCounter *counter);
