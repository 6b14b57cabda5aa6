// Refinement of the diagonal adjustments of the factor service
// (factor_service.h).  The pivot rule raises pivots greedily, position by
// position, so that M + diag(diag_added) is PSD but the raises are often
// far larger than needed.  A shift on a binary variable costs nothing
// (x = x^2 on {0, 1}); on any other variable it changes the problem.  These
// operations move adjustments onto binaries and shrink them, each keeping
// M + diag(diag_added) PSD: a reduction is kept only when a refactorization
// confirms it (needs no raise of its own).
//
// All three take a factor made by q_factor_triplets with the adjustment
// record (the explicit matrix in factor order) and the local-to-variable
// list of its work (vars).  A variable is binary when the model
// has variable types and its type is 'B'.  Each refactors with
// cholesky_numeric; a limit reached (the model's status no longer loaded)
// ends the operation with 0, and the caller stops without reading
// diag_added.  0, 10001 (before anything is changed), 10002 for a missing
// array, or the error of a factorization (diag_added restored first).
#pragma once

#include <cstdint>

struct Model;
struct CholeskyFactor;
struct WorkCounter;

// With every non-binary row diagonally dominant (up to 1e-10), replaces the
// binaries' adjustments by their Gershgorin shifts (the row's off-diagonal
// magnitudes minus its diagonal, possibly negative) when that lowers the
// total by more than 1e-6, and refactors.  Otherwise nothing changes.
int q_adjust_gershgorin(Model *model, const int32_t *vars, CholeskyFactor *factor,
                        WorkCounter *counter);

// Lowers the adjustments by the smallest eigenvalue that inverse iteration
// with the current factor estimates, per connected component (in up to 5
// passes, each confirmed by a refactorization; a pass that is not confirmed
// is undone and ends the operation).  Without out_var only binaries are
// lowered (nothing happens without one), each component by the larger of a
// reduction proportional to the diagonal and a uniform one; with out_var
// every variable is lowered uniformly and *out_var receives the model
// variable with the largest entry of the last eigenvector estimate.  A
// factor with a zero pivot is left as it is.
int q_adjust_reduce(Model *model, const int32_t *vars, CholeskyFactor *factor, int32_t *out_var,
                    WorkCounter *counter);

// For a matrix over binaries only: the uniform shift 1.01 |lambda|max of M
// (nothing when that exceeds 1e8), refactored and lowered by
// q_adjust_reduce with out_var.  Without out_var the result is kept only
// when its total is not larger than the adjustments it replaces.
int q_adjust_uniform(Model *model, const int32_t *vars, CholeskyFactor *factor, int32_t *out_var,
                     WorkCounter *counter);
