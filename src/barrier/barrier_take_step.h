// Moving a barrier iterate along a direction.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Moves the iterate of work along the given direction (dx, dz over n + m
// entries, dy over the rows, dw, dv over the upper range, dg, dh over the
// lower range, the scaled cone directions over the cone columns, the
// primal- and dual-side tau components and the primal-side kappa
// component) with step lengths damped from alpha_p and alpha_d:
//  - a back-off of 1e-6 (LP), 1e-3 (cones or a diagonal Q), 0.1 (iterative
//    or careful mode), raised up to 0.5 while a complementarity product of
//    the trial point (a cone's scaled product, x z, w v, g h, and the tau
//    kappa pair in the homogeneous form) or a cone's scaled neighbourhood
//    measure is below a fraction of the new average complementarity; no step
//    is longer than 1, and with cones short steps shrink by a further 10%;
//  - every bounded quantity ends at least 1e-30, the cone blocks of the
//    scaled points (cone.new_x, cone.new_z) are pushed strictly inside their
//    cones and the cone columns of x and z are their images under the
//    inverse scaling and the scaling;
//  - in the homogeneous form the dual quantities are brought from the dual
//    tau to the primal tau, which becomes tau.
// Sets good_step_iter to iter + 1 when the damped step product exceeds
// 5e-5, and writes x_norm2, y_norm2, z_norm2, x_max, z_max (from the linear
// update, before the cone columns are replaced and the duals rescaled) and,
// with free columns, free_x_norm.  Empty cones are skipped.  No allocation;
// it cannot fail.
void barrier_take_step(BarrierWork *work, const double *dx, const double *dy, const double *dz, const double *dw, const double *dv, const double *dg, const double *dh, const double *dx_cone, const double *dz_cone, double dtau_p, double dtau_d, double dkappa_p, double alpha_p, double alpha_d);
