// The barrier's products with its constraint matrix and its cone scaling:
// [A I_s] and its transpose, where I_s holds one unit column per inequality
// row (a row whose sense is not '='), and the scaling operator of the
// second-order cones on the leading cone columns.
//
// The vectors of the primal side have n + m entries, the model columns
// first and then one slack per row; the slack entry of an equality row is
// ignored on input and written as 0 on output.
#pragma once

#include <cstdint>

struct Model;
struct BarrierWork;
struct WorkCounter;

// y_i = sum_j A_ij t_j, plus t_{n+i} for an inequality row (y has m
// entries).  Charges twice the nonzeros of A.
void barrier_mult_a(const Model *model, const BarrierWork *bw, const double *t, double *y,
                    WorkCounter *counter);

// x_j = sum_i A_ij y_i for every column, x_{n+i} = y_i for an inequality row
// and 0 for an equality row.  Charges twice the nonzeros of A.
void barrier_mult_at(const Model *model, const BarrierWork *bw, const double *y, double *x,
                     WorkCounter *counter);

// out_i = sum_j a_ij x_j over row i, plus x_{cols+i} for an inequality row.
void barrier_row_product(const Model *model, const BarrierWork *bw, const double *x, double *out,
                         WorkCounter *counter);
// out_j = sum_i y_i a_ij for j < cols; out_{cols+i} = y_i for an inequality
// row, else 0.
void barrier_col_product(const Model *model, const BarrierWork *bw, const double *y, double *out,
                         WorkCounter *counter);
// Both products in one walk over the columns: ax = [A I_s] x and
// aty = [A I_s]' y.
void barrier_both_products(const Model *model, const BarrierWork *bw, const double *x,
                           const double *y, double *ax, double *aty, WorkCounter *counter);

// Applies, cone by cone, the scaling operator of the cones to the entries
// first .. end - 1 of v in place; the range covers whole cones (a run of
// columns of one cone in cone_of_col).  The operator of cone c on its
// columns K is v_k <- theta_k v_k + cone_theta[c] cone_vec[k] (cone_vec_K .
// v_K), the inner product summed in extended precision.
void barrier_scale_grouped(const BarrierWork *bw, int32_t first, int32_t end, double *v);
