// Cone step limits and the cone part of the complementarity right-hand side,
// in the scaled space of the cones, where the primal and dual points
// coincide at lambda (cone.lambda, long double).  For cone blocks a o b is
// the cone product (a'b, a_0 bbar + b_0 abar), e = (1, 0, ..., 0) its
// identity.  The cone columns are the consecutive blocks cone.head[c] ..
// cone.head[c + 1] - 1 (from column 0); a cone without members is skipped.
// Nothing here allocates.
#pragma once

#include <cstdint>

struct BarrierWork;

// Lowers *alpha_p and *alpha_d so that lambda + alpha_p (dx0 + t dx1) and
// lambda + alpha_d (dz0 + t dz1) stay inside every cone, with the two sets of
// the scaled cone directions cone.dir_x[0..1] and cone.dir_z[0..1].
void cone_step_limits(BarrierWork *work, double t, double *alpha_p, double *alpha_d);

// The largest step alpha in [0, 1.001] along delta = d0 + t d1 (formed in
// double) that keeps the cone block lambda + alpha delta inside its cone:
// the first positive root of det(lambda + alpha delta), then backed off
// until 0.999999 alpha gives a point strictly inside (at most twenty
// shrinks, the last result returned untested).
double cone_max_step(int32_t len, const long double *lambda, const double *d0, double t,
                     const double *d1);

// The cone columns' part of the complementarity right-hand side, into v
// (indexed by column): corrector 0 gives lambda^-1 o (-(lambda o lambda)),
// corrector 1 gives lambda^-1 o (target e - dx0 o dz0) with the set-0
// scaled directions.
void cone_compl_rhs(BarrierWork *work, int corrector, double target, double *v);

// v := lambda^-1 o v cone by cone (lambda a long double vector indexed by
// column, strictly inside the cones).
void cone_jordan_div(BarrierWork *work, const long double *lambda, double *v);
