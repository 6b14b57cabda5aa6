// Ranges and preimages of the univariate functions of function constraints
// (model/univariate.h) over intervals: the values f takes over an argument
// interval and the arguments whose value lies in a result interval, as
// valid bounds that are tight where f is monotone.  Input bounds at or
// beyond 1e30 in magnitude are infinite; unbounded results are +-1e100, for
// the caller to clamp and intersect with its bounds.  Pure functions.
#pragma once

#include <cstdint>

// Intersects [*y_lb, *y_ub] with the range of f over [xl, xu].  SIN takes
// its interval shifted by -pi/2 and is handled as COS.
void func_forward_range(int32_t type, double a, int32_t n, const double *p, double xl, double xu,
                        double *y_lb, double *y_ub);

// Intersects [*x_lb, *x_ub] with the preimage of [yl, yu] (POLY and codes
// outside 10 .. 20 change nothing).  SIN takes its interval shifted by
// -pi/2 as for the range; tol widens the arcs of SIN and COS.
void func_backward_range(int32_t type, double tol, double a, double *x_lb, double *x_ub,
                         double yl, double yu);

// The minimum of s f(x) (s = +-1) over [lower, upper] for the polynomial of
// n coefficients p (highest power first): exact up to degree 3, -1e100 for
// higher degrees and for no coefficients.
double poly_min_over_interval(int32_t n, const double *p, double s, double lower, double upper);

// The minimum and the maximum of x^a over [lower, upper], clamped to
// [-1e100, 1e100].
double pow_min_over_interval(double a, double lower, double upper);
double pow_max_over_interval(double a, double lower, double upper);
