// The univariate functions y = f(x) of function constraints (general
// constraint codes 9 .. 20): value, first and second derivative, the
// argument at which
// f takes a value, and the violation of a relation y sense f(x) measured as
// a distance to the graph.  A function is given by its type code, its
// parameter a (the base of EXPA and LOGA, the exponent of POW and SIGNPOW)
// and, for POLY, n coefficients p, highest power first.
//
// The values are guarded so that callers need no overflow tests: the
// logarithm of 0 is -1e100, powers are clamped to [-1e100, 1e100], the
// exponential is capped at exp(100) and the logistic function saturates
// outside [-30, 30].  Pure functions; any other type code gives 0.
#pragma once

#include <cstdint>

// The value that marks "no such argument".
constexpr double UNIVARIATE_NONE = 1e101;

double univariate_value(double x, int32_t type, double a, int32_t n, const double *p);
double univariate_deriv1(double x, int32_t type, double a, int32_t n, const double *p);
double univariate_deriv2(double x, int32_t type, double a, int32_t n, const double *p);

// An x with f(x) = y, chosen near x_ref for periodic and two-branched
// functions; UNIVARIATE_NONE when there is none or it is not computed
// (always for POLY).
double univariate_inverse(double x_ref, double y, int32_t type, double a);

// The violation of y sense f(x) at (x, y) ('<': y <= f(x), '=', else
// y >= f(x)): the smaller of the vertical distance and the distance to the
// graph along x (for POLY a few projection steps onto the curve), plus the
// distance of x from the domain of LOG, LOGA and fractional powers.  0 when
// the relation holds.
double func_constr_violation(double x, double y, int32_t type, char sense, double a, int32_t n,
                             const double *p);
