// The barrier's products with its constraint matrix and its cone scaling:
// [A I_s] and its transpose, where I_s holds one unit column per inequality
// row (a row whose sense is not '='), and the scaling operator of the
// second-order cones on the leading cone columns.
//
// The vectors of the primal side have n + m entries, the model columns
// first and then one slack per row (row i's slack at n + i); the slack
// entry of an equality row is ignored on input and written as 0 on output.
// Vectors of the row side have m entries.
//
// Every sum over a row or a column is formed in double in the order of the
// stored entries, so that a product gives the same bits on every run.  When
// bw->col_coef is present, a column j with col_coef[j] nonzero (a NaN
// counts as nonzero) has all its values taken to be col_coef[j]: its sum is
// formed from the row entries alone and multiplied once.
//
// Work: each single product charges bw->flops_est (two per nonzero of A)
// and the combined product twice that, at the counter's rate; a null
// counter is ignored.
#pragma once

#include <cstdint>

struct Model;
struct BarrierWork;
struct WorkCounter;

// out_i = sum_j a_ij x_j over row i, plus x_{cols+i} for an inequality
// row (out has m entries, x n + m).  Walks the model's row-wise copy and
// does not use col_coef; while that copy is not built it walks the columns
// instead.
void barrier_row_product(const Model *model, const BarrierWork *bw, const double *x, double *out,
                         WorkCounter *counter);
// out_j = sum_i y_i a_ij for j < cols; out_{cols+i} = y_i for an inequality
// row, else 0 (out has n + m entries, y m).
void barrier_col_product(const Model *model, const BarrierWork *bw, const double *y, double *out,
                         WorkCounter *counter);
// Both products in one walk over the columns: ax = [A I_s] x (m entries)
// and aty = [A I_s]' y (n + m entries).  ax and aty must not overlap x or
// y.
void barrier_both_products(const Model *model, const BarrierWork *bw, const double *x,
                           const double *y, double *ax, double *aty, WorkCounter *counter);

// Applies, cone by cone, the scaling operator of the cones to the entries
// first .. end - 1 of v in place; the range covers whole cones (a run of
// columns of one cone in cone_of_col).  The operator of cone c on its
// columns K is v_k <- theta_k v_k + cone.theta[c] cone_vec[k] (cone_vec_K .
// v_K), the inner product summed in extended precision.
void barrier_scale_grouped(const BarrierWork *bw, int32_t first, int32_t end, double *v);
