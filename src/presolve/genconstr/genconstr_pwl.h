// Translation of indicator and piecewise-linear general constraints, and
// the piecewise-linear approximation of function constraints y = f(x).
//
// Everything is written with SOS sets and never with a big-M row:
// - an indicator z = v -> sum a_i x_i sense r becomes the row with a slack
//   s, sum a_i x_i - s sense r, and the SOS1 set {active indicator, s},
//   the active indicator being z (v = 1) or a new complement binary z'
//   with z + z' = 1 (v = 0);
// - a PWL function y = f(x) becomes weights over the breakpoints inside
//   x's domain (rays for infinite ends) with one SOS2 set over them and an
//   SOS1 set at every jump, so that no vertical segment joins the two
//   values of a jump;
// - a function constraint y = f(x) that is not kept nonlinear is replaced
//   by a PWL function through breakpoints placed at a fixed spacing (with
//   interpolated values or values blended between tangent lines and f) or
//   so that the approximation error stays below a bound.
#pragma once

#include <cstdint>

struct Env;
struct GenConstr;
struct GenconTranslate;
struct PresolveModel;

// The indicator constraint gc: 0 (infeasibility through t->infeasible) or
// an error of the pending buffers.
int presolve_translate_indicator(GenconTranslate *t, const GenConstr *gc);

// The PWL constraint gc over x's current bounds: as presolve_translate_pwl.
int presolve_translate_pwl_constr(GenconTranslate *t, const GenConstr *gc);

// y = f(x) for the PWL function through the n breakpoints (xs[k], ys[k])
// (xs non-decreasing, equal values a jump), extended along its first and
// last pieces, over the domain [lo, hi] of x (an end at or beyond the
// infinite-bound threshold is infinite).  0; 10016 with "PWL functions
// cannot be handled in local optimization" when the presolve model allows
// no discrete structures; or an error of the pending buffers.  The points
// may lie in t's scratch value array, whose part before them is then the
// only part used for rows.
int presolve_translate_pwl(GenconTranslate *t, int32_t x, int32_t y, double lo, double hi,
                           int64_t n, const double *xs, const double *ys);

// The function constraint gc (types POLY .. LOGISTIC) replaced by a PWL
// approximation under its function options and the pass's settings.  0
// (infeasibility through t->infeasible), 10003 for a breakpoint count past
// the piece limit, 10016 in local optimization, the status of the presolve
// stop test, or an error of the pending buffers.
int presolve_translate_function(GenconTranslate *t, const GenConstr *gc);

// The breakpoint estimate of the function constraint gc in an error mode
// for the budget of the pass: the count of the error-bounded placement
// over x's domain (one period of SIN, COS and TAN) plus 4.  0 or the
// status of the stop test.
int pwl_estimate_points_by_error(GenconTranslate *t, const GenConstr *gc, double *estimate);

// Kinds of univariate_next_breakpoint.
enum : int {
    SPLIT_UNKNOWN = -1,  // the curvature cannot be told in advance; the end is returned
    SPLIT_POINT = 0,     // f changes curvature (or may) there
    SPLIT_NONE = 1,      // nothing before the end; the end is returned
    SPLIT_POLE = 2,      // f has a pole just after the returned point
};

// The first point at or after x, and before b - 1e-6, where f (type, n
// coefficients p highest power first, parameter a) may change curvature or
// has a pole, with its kind in *kind: SPLIT_POINT, SPLIT_POLE (the point
// returned is min(b, pole - 4.99e-7)), or SPLIT_NONE and SPLIT_UNKNOWN
// with b returned.
double univariate_next_breakpoint(int32_t type, int32_t n, const double *p, double a, double x,
                                  double b, int *kind);

// Breakpoints of y = f(x) on [lo, hi] placed so that the PWL function
// through them stays within the error eps of f (relative: eps * max(1,
// |f|)), below f for ratio 0, above it for 1, in between for values
// between, and through f's values at the breakpoints for a negative ratio;
// ylo and yhi are y's bounds.  The points are written to xs and ys while
// fewer than capacity were placed (null arrays only count); *count is the
// number of breakpoints whatever the capacity.  pm, when not null, gets
// the progress line and the stop test every 10000 points.  0, or the
// status of the stop test that ended the placement.
int pwl_place_points_by_error(Env *env, PresolveModel *pm, int32_t type, double a, int32_t n,
                              const double *p, double ratio, double eps, int relative, double lo,
                              double hi, double ylo, double yhi, double *xs, double *ys,
                              int64_t capacity, int64_t *count);

// Breakpoints of y = f(x) on [lo, hi] at the spacing len: with a negative
// ratio interpolating f (at a TAN pole inside, pole, both points next to
// it at the pole's x), else blended between the tangent lines of the steps
// (ratio 0) and f (ratio 1).  Written while fewer than capacity; *count is
// the number whatever the capacity.  pole is the x of a TAN pole inside
// the domain, or a value outside it.
void pwl_place_points_by_length(int32_t type, double a, int32_t n, const double *p, double ratio,
                                double len, double lo, double hi, double pole, double *xs,
                                double *ys, int64_t capacity, int64_t *count);
