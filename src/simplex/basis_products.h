// Small services around the basis factor: FTRAN of the entering column with
// the spike kept for the update, products with the basis matrix, the
// accuracy check of the factor, the iteration and soft limits of a simplex
// run, the model data a workspace is loaded from, copying the coefficient
// matrix between two copies of a model, and the memory estimate of a solve.
#pragma once

#include <cstdint>

struct Model;
struct ModelData;
struct SimplexWork;
struct WorkCounter;

// Loads the entering column work->basis.enter_var into the work vector (negated
// when enter_dir is 1) and FTRANs it into ftran_col, keeping the spike of
// the unnegated column.  sign 0 or 1 is stored in enter_dir first; other
// values leave enter_dir as it is.
template <typename Real>
void factor_ftran_column(SimplexWork *work, int sign, WorkCounter *counter);

// y += B x, x by basis position, y by row.  Returns the basis header, null
// (and nothing done) when the workspace has no factor.
template <typename Real>
const int32_t *basis_multiply(SimplexWork *work, const Real *x, Real *y);

// Checks the FTRAN of basic column j against its unit vector; writes the
// suggested number of iterations before the next check to *interval.  A bad
// result sets status 12 or requests a refactorization (REFACTOR_NUMERIC).
template <typename Real>
void factor_check_accuracy(SimplexWork *work, int32_t j, int32_t *interval, WorkCounter *counter);

// The simplex's own limits: *status gets 0 to continue, KSM_ITERATION_LIMIT
// or KSM_TIME_LIMIT (time or work soft limit).  The counter may be null:
// then only the iteration limit is tested.
void simplex_check_limits(SimplexWork *work, WorkCounter *counter, int *status);

// The model data a simplex workspace is loaded from: the second alternate
// data when set, else the alternate data, else the model's own.
ModelData *model_lp_data(Model *model);

// Copies the coefficient matrix of src (the same LP) over dst's, in dst's
// sign and scaling state.
void model_copy_matrix_values(Model *dst, const Model *src);

// Estimated bytes of a simplex solve of the model (*bytes) and 8 (m + n)
// (*base); both 0 without workspace and model data.
void lp_memory_estimate(const Model *model, double *bytes, double *base);
