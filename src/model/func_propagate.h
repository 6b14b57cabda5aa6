// Bound propagation of univariate function constraints y = f(x) (the
// functions of model/univariate.h, general-constraint codes 9 to 20): the
// bounds of x and y are tightened so that every graph point inside the old
// box stays inside the new one, and a box without a graph point is reported
// through an infeasibility flag.  Bounds at or beyond 1e30 in magnitude are
// infinite.  The routines write only through the pointers they are given;
// none allocates or reports errors.
#pragma once

#include <cstdint>

struct Env;
struct NLFuncConstr;
struct WorkCounter;

// Tightens [*x_lb, *x_ub] and [*y_lb, *y_ub] for y = f(x) within the
// environment's FeasibilityTol.  tighten_y / tighten_x zero keep the range
// step / the preimage step from writing y / x.  A fixed argument (width at
// most 1e-10) is evaluated directly; a fixed argument and result are
// checked against each other.  *infeasible is set to 1 on an empty box and
// never cleared; when it is already set nothing happens.  A value or
// inverse at a fixed end that is not finite leaves everything unchanged.
void func_constr_propagate(const Env *env, int32_t type, double a, int32_t n, const double *p,
                           double *x_lb, double *x_ub, double *y_lb, double *y_ub,
                           int *infeasible, int tighten_y, int tighten_x);

// Tightens the four bounds of a function constraint y <sense> f(x) in place
// through func_constr_propagate with both directions: for '<' only the
// upper bound of y follows from f, for '>' only the lower one, and x follows
// from the side of y that the relation bounds.  POLY items add the range of
// the polynomial (model/nlfunc_poly.h).  With column types (indexed by
// column, null for none) the bounds of an integral resultant or argument
// are rounded inwards within IntFeasTol.  *infeasible is 0 on return unless
// the bounds hold no point of the constraint; an NL item (type 6) changes
// nothing.
void nlfunc_propagate(const Env *env, const NLFuncConstr *item, const char *vtypes,
                      double *y_lb, double *y_ub, double *x_lb, double *x_ub, int *infeasible,
                      WorkCounter *work);

// Intersects [*lower, *upper] with [new_lower, new_upper] within tol: when
// they are farther apart than tol, *infeasible is set and nothing changes;
// bounds that cross by at most tol both become their midpoint.  Returns
// the new lower bound (new_lower when infeasible).
double interval_intersect_tol(double new_lower, double new_upper, double *lower, double *upper,
                              double tol, int *infeasible);

// Sets *infeasible when the box lies outside the function's domain or
// range (within tol), then clamps it as func_domain_clamp does.  For SIN
// the finite x bounds are shifted by -pi/2 first, so that the range
// routines treat it as COS; the caller shifts them back.
void func_domain_check(int32_t type, double tol, double a, double *x_lb, double *x_ub,
                       double *y_lb, double *y_ub, int *infeasible);
// Moves the bounds into the function's domain and range, sets *infeasible
// when a pair is crossed by more than tol, then raises a crossed upper
// bound to its lower bound.
void func_domain_clamp(int32_t type, double tol, double a, double *x_lb, double *x_ub,
                       double *y_lb, double *y_ub, int *infeasible);
