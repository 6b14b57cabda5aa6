// Dense columns folded into the factor of the normal matrix as product-form
// rank-one updates.
//
// The numeric factorization first factors the augmented matrix in which
// each dense column a_i of A is an extra row after the m regular rows: the
// extra row's part of L, times D, is then c_i = L^-1 a_i, the dense column
// forward-solved with the sparse factor of S (the regular part).  So
//   S + sum_i g_i a_i a_i^T = L (D + sum_i g_i c_i c_i^T) L^T,
// and the inner matrix is factored by one elementary update per dense
// column: update i turns D into D_hat and stores, for each position x it
// touches, the coefficients beta_x and p_x of the unit lower factor
// I + strict_lower(p beta^T).  The solves apply the stored updates after
// the forward solve with L and before the backward solve
// (product_form_forward, product_form_backward), with D_hat in place of D.
#pragma once

#include <cstdint>

struct Model;
struct CholeskyFactor;
struct NormalMatrix;
struct WorkCounter;

// Folds the normal matrix's dense columns into the factored regular part:
// writes the coefficients of every update (pf_beta, pf_p over the analysed
// index lists pf_ptr / pf_index), pf_count, and the updated pivots diag and
// diag_inv of the positions 0 .. m-1 (diag_inv 0 where the pivot is 0).
// Without dense columns only diag_inv is recomputed from diag.  The scaling
// of extra row j, whose column is dense.list[j], is theta of a model column
// and the cone's val for a cone column.
//
// Returns 0; 10001 when a work array cannot be allocated; 10002 for a
// missing record or array; 10003 for data that do not fit the factor.  On
// an error nothing is written.  A limit found between two updates becomes
// the model's status and ends the call with 0: pf_count then tells how many
// updates were stored, diag and diag_inv keep the factorization's values,
// and the factor must not be used for solving.
int factor_dense_updates(Model *model, const NormalMatrix *normal, CholeskyFactor *factor,
                         WorkCounter *counter);
