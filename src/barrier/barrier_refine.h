// Iterative refinement of solves of the barrier's augmented system
//     -Theta^-1 dx + [A I_s]' dy = r_x   (n + m equations)
//      [A I_s] dx               = r_y   (m equations)
// where I_s holds a unit column for the slack of every inequality row and
// Theta^-1 is bw->theta_inv on the entries cone_vars .. n + m - 1 and the
// cone blocks (cone_block_mul) on the first cone_vars entries.  n = cols,
// m = rows.  A candidate's residual is res_x = r_x - ([A I_s]' dy -
// Theta^-1 dx) and res_y = r_y - [A I_s] dx; its row norm is ||res_y|| and
// its column norm ||res_x||, both Euclidean and summed with vector_dot.
//
// The factor's refine_mode picks the routine: 1 barrier_refine, 2
// barrier_refine_krylov.  Both improve (dx, dy) in place, accept a new
// solution only when it lowers the squared residual norm by at least 1%,
// work while that squared norm is at least bw->refine_tol squared, and
// leave in dx, dy the best accepted solution (the input when none was)
// with its two norms.  Each solve is barrier_solve_normal with the factor;
// the products charge their work to the counter.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Model;
struct WorkCounter;

// The residual of a candidate: cand holds dx (n + m entries) followed by
// dy (m entries); out receives res_x (n + m) followed by res_y (m).  Uses
// bw->cone_work for the cone part.  out must not overlap cand.  Checks
// nothing: the refinement routines check their inputs.
void barrier_aug_residual(Model *model, BarrierWork *work, const double *cand, const double *r_x,
                          const double *r_y, double *out, WorkCounter *counter);

// Iterative refinement with the factor: up to 5 corrections, each one
// solve with the current residual as right-hand side.  Uses dir[7] (res_y),
// dir[9] (res_x), dir[14] and dir[15] (the correction and trial) as
// scratch and leaves their first n + m entries zero when it returns 0.
// dx has n + m entries, dy m (the solve also writes the dense-column
// positions behind the rows into dir[15], never into dy).
// 0; the code of a failed solve (dx, dy then hold the last accepted
// solution); 10002 for a missing record or array; 10003 for dimensions
// that do not match the model.  *row_norm and *col_norm are set to 0 first.
int barrier_refine(Model *model, BarrierWork *work, CholeskyFactor *factor, double *dx, double *dy,
                   const double *r_x, const double *r_y, double *row_norm, double *col_norm,
                   WorkCounter *counter);

// A conjugate-gradient recurrence on the augmented matrix with the factor
// as preconditioner and quasi-minimal-residual smoothing of its iterates,
// at most 100 passes; it stops when a pass brings no gain three passes in
// a row, on zero curvature, a zero preconditioned residual product or a
// product norm below 1e-16.  Keeps its running solution in dir[14] and
// its residual in dir[15] (2 (n + m) entries each) and allocates four
// vectors of n + 2m + dense.count doubles for the call.
// 0 (also for the quiet stops); the code of a failed solve (dx, dy then
// hold the last accepted solution); 10001 when the vectors cannot be
// allocated (dx, dy unchanged, nothing kept); 10002, 10003 as above.
int barrier_refine_krylov(Model *model, BarrierWork *work, CholeskyFactor *factor, double *dx,
                          double *dy, const double *r_x, const double *r_y, double *row_norm,
                          double *col_norm, WorkCounter *counter);
