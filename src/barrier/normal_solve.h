// One solve of the barrier's normal equations with the factor of
// A Theta A^T (plus the slacks of the inequality rows, the cone columns and
// the dense columns).
//
// With Theta the barrier's scaling of the n + m primal entries (the cone
// operator on the first cone_cols columns, multiplication by theta
// elsewhere) the solve finds
//     dy = (A Theta A^T + Theta_s)^-1 ([A I_s] Theta r + s)
//     dx = Theta ([A I_s]^T dy - r).
// All row indices are factor positions: the barrier has renumbered its rows
// and its dense list to factor order, so row i is position i and dense
// column j of the list is position m + j.
//
// Dense columns: with product_form off the factor is that of the augmented
// matrix whose last k rows belong to the dense columns; a dense model
// column's part of the right-hand side enters at its position and its dx
// comes back from there.  A dense cone column is already carried by the
// cone operator on its member columns, so its position gets a zero
// right-hand side and its solution component is not an entry of dx.  With
// product_form on the dense columns are folded into the factor by rank-one
// updates and enter only through Theta r.
#pragma once

#include <cstdint>

struct Model;
struct BarrierWork;
struct CholeskyFactor;
struct WorkCounter;

// Solves as above.  r has n + m entries, s m; out dx (n + m) and dy (at
// least max(dim, bw->row_len) entries: m rows, then one per dense column;
// dy beyond m up to row_len is cleared).  bw->scratch (n + m doubles) is
// overwritten.
//
// With bw->iterative set the iterative solve runs instead (its
// status; dy then has m entries); with the factor's kkt_factor (the
// barrier's KKT form) the augmented system is solved instead (its status).
// On a device either of these is handed to the device entry.  Otherwise the
// solve charges the factor's solve_ops, the products with A, and 11 m + 4 n
// to the counter.
//
// 0; 10002 for a missing record, vector or array; 10003 for sizes that do
// not fit the model or the factor.  On an error of its own nothing is
// written.
int barrier_solve_normal(Model *model, BarrierWork *bw, CholeskyFactor *factor, double *dx,
                         double *dy, const double *r, const double *s, WorkCounter *counter);
