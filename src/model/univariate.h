// The univariate functions y = f(x) of function constraints (general
// constraint codes 9 .. 20): value, first and second derivative, the
// argument at which f takes a value or a slope, the nearest graph point,
// the violation of a relation y sense f(x) measured as a distance to the
// graph, and the argument box in which f stays moderate.  A function is given by its type code, its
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

// Whether an exponent counts as an integer: a - floor(a + 1e-10) <= 1e-10.
bool exponent_is_integral(double a);

double univariate_value(double x, int32_t type, double a, int32_t n, const double *p);
double univariate_deriv1(double x, int32_t type, double a, int32_t n, const double *p);
double univariate_deriv2(double x, int32_t type, double a, int32_t n, const double *p);

// An x with f(x) = y, chosen near x_ref for periodic and two-branched
// functions; UNIVARIATE_NONE when there is none or it is not computed
// (always for POLY).
double univariate_inverse(double x_ref, double y, int32_t type, double a);

// An x with f'(x) = s, chosen near x_ref; UNIVARIATE_NONE when there is
// none (always for POLY and for a constant power).
double univariate_deriv_inverse(double x_ref, double s, int32_t type, double a);

// The argument in [lo, hi] of the nearer to (x, y) of two graph points:
// the one above x clamped into [lo, hi], and the one at the inverse of y
// near x clamped the same way.
double graph_nearest_point(double x, double y, double lo, double hi, int32_t type, double a,
                           int32_t n, const double *p);

// The violation of y sense f(x) at (x, y) ('<': y <= f(x), '=', else
// y >= f(x)): the smaller of the vertical distance and the distance to the
// graph along x (for POLY a few projection steps onto the curve), plus the
// distance of x from the domain of LOG, LOGA and fractional powers.  0 when
// the relation holds.
double func_constr_violation(double x, double y, int32_t type, char sense, double a, int32_t n,
                             const double *p);
// The violation reported for nonlinear function constraints: the distance
// above, raised to the vertical distance |y - f(x)| once it exceeds 1e-8
// (not for POLY, and not when the vertical distance is not a number).
double func_constr_violation_combined(double x, double y, int32_t type, char sense, double a,
                                      int32_t n, const double *p);

// The box of arguments, around x_ref, in which f stays evaluable and
// moderate: values within about 1e6 in magnitude for the exponential and
// power types, logarithms 1e-10 away from 0, TAN on the branch of x_ref
// 1e-6 short of its poles.  Written for type 6 (an expression: no limit)
// and 9 to 20 only; *lo and *hi are left alone for other codes.
void univariate_domain_box(int32_t type, double a, double x_ref, double *lo, double *hi);
