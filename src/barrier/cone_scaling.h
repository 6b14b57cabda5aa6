// The cones' scaling and products with it.  Cone c carries the scaling
// W_c = eta_c * Wbar(w) with eta_c = cone.scale[c] and w its block of cone.w
// (both long double), normalised so that det(w) = w_0^2 - sum_{i>=1} w_i^2
// is 1, and
//     Wbar(w) v = (w'v, vbar + ((v_0 + w'v) / (1 + w_0)) wbar).
// W_c maps the cone's primal values into the scaled space, W_c^-1 its dual
// values; at the scaled point lambda = W x = W^-1 z.  The cone columns are
// the consecutive blocks cone.head[c] .. cone.head[c + 1] - 1 (from column
// 0); a cone without members is skipped.  All sums are in long double;
// nothing here allocates.
#pragma once

#include <cstdint>

struct BarrierWork;

// kind 1: v := W_c v on every cone block of v (a double vector indexed by
// column); kind -1: v := W_c^-1 v.  Entries outside the cones are left alone.
void cone_scale_apply(BarrierWork *work, int kind, double *v);

// Renews the scaling after a step.  Reads the new iterate's cone blocks in
// the old scaled space (cone.new_x = W_old x, cone.new_z = W_old^-1 z, each
// strictly inside its cone) and the old cone.scale and cone.w; writes the
// new cone.scale, cone.w and cone.lambda (W_new x = W_new^-1 z) and uses
// cone.e1 .. cone.e5 as work blocks.  Nothing done without cones.
void cone_scaling_update(BarrierWork *work);

// The first scaling, from the cone blocks of x and z (strictly inside their
// cones): cone.scale, cone.w and cone.lambda, and lambda rounded to double
// into cone.new_x and cone.new_z.  Nothing done without cones.
void cone_start_scaling(BarrierWork *work);
