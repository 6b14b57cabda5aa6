// Extended-precision (80-bit long double) arithmetic on second-order-cone
// blocks.  A cone block b of length L has its head b[0] and its tail b[1 ..
// L - 1]; det(b) = b[0]^2 - sum_{i>=1} b[i]^2.  Every product and sum is
// formed in long double, each double input widened before it is multiplied,
// in index order, so that results are reproducible; only a store into a
// double array rounds.  The cones of the work record are the consecutive
// column blocks cone.head[c] .. cone.head[c + 1] - 1; a cone without
// members has no head, and nothing here reads or writes one for it.  None
// of these routines allocates.
#pragma once

#include <cstdint>

struct BarrierWork;
struct Model;

// det(b) / 2 in long double; b[0]^2 / 2 when len is 1 and 0 when len < 1.
long double cone_half_det(int32_t len, const double *b);

// sum a[i] b[i] over i < n in long double (0 for n <= 0).
long double cone_dot_ext(int32_t n, const double *a, const double *b);
long double cone_dot_ext2(int32_t n, const long double *a, const long double *b);

// Raises the head of b until det(b) exceeds 1e-30, at most three times
// (each raise at least by b[0] * 1e-13), and returns the head; a block
// already inside is left as it is.  len < 1: nothing done, 0 returned.
double cone_push_inside(int32_t len, double *b);

// v := B v on every cone block of v (indexed by column), where B_c =
// diag(cone.theta_inv) + 2 eta_c^2 w w' is the cone's block of the augmented
// system (w = cone.w, eta_c = cone.scale[c]).
void cone_block_mul(BarrierWork *work, double *v);

// v := B_c^-1 v on the columns start .. end - 1, by Sherman-Morrison with
// the diagonal cone.theta; the range is split into runs of one cone each
// (cone.of), a column outside every cone is left as it is.  When the
// Sherman-Morrison denominator is below 1e-30 in magnitude the factor 1e30
// stands for its reciprocal.
void cone_block_solve(BarrierWork *work, int32_t start, int32_t end, double *v);

// The rank-one terms the cones add to the normal matrix A Theta A': per
// cone cone.val[c] = 2 eta^2 / (-1 - 2 eta^2 S), S = sum w_j^2 theta_j, and
// per (cone, row) pair of the cone row structure cone_map.row_val = (A q)_row
// with q_j = w_j theta_j over the cone's columns (theta = cone.theta).  The
// first refinement vector dir[14] (at least rows entries) is the row
// scratch; it is all zero on return.  When the record has cone_vec, q is
// stored there too: the normal-equation solves apply the cone blocks as
// theta + cone.val q q' (barrier_scale_grouped).
void cone_normal_terms(Model *model, BarrierWork *work);
