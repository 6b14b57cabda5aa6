// The analysis of the polynomials of POLY function constraints, kept in
// their records (model/polynomial.h), and what relaxations, envelopes,
// branching and bound propagation read of it.
//
// A polynomial p(x) = r[0] x^(n-1) + ... + r[n-1] is analysed in closed
// form for its part of degree at most 4, c4 x^4 + c3 x^3 + c2 x^2 + c1 x + c0
// with c0 = r[n-1], ..., c4 = r[n-5] (missing ones 0, a coefficient of
// magnitude at most 1e-10 counts as 0).  For degree 5 or more the results
// describe that part, not p; the users treat the terms of degree 5 and more
// as separate monomials.  Work goes to the counters given (null allowed) as
// fixed counts per step.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct NLFuncConstrList;
struct PolyRecord;
struct WorkCounter;

// Prepares the analysis: stationary points with their values and kinds,
// inflection points with the curvature of each piece, and the bitangent
// touch points of a quartic with two inflection points.  Any earlier
// analysis is released first; a polynomial of fewer than three
// coefficients stays unprepared.  10001 when memory runs out, with the
// analysis released.
int poly_prepare(Env *env, PolyRecord *poly, WorkCounter *work);
// poly_prepare for every POLY item of the list in order (1 count per item
// of any type); the first failure is returned.
int nlfunc_list_prepare_polys(Env *env, NLFuncConstrList *list, WorkCounter *work);
// The same for the function constraints of the model's data.
int nlfunc_prepare_polys(Model *model, WorkCounter *work);

// The prepared arrays (owned by the record); every output optional.
void poly_get_analysis(const PolyRecord *poly, int32_t *stationary_count,
                       const double **stationary_x, const double **stationary_value,
                       const int32_t **stationary_kind, int32_t *inflection_count,
                       const double **inflection_x, const int32_t **piece_curvature,
                       const double **bitangent_x);
// The breakpoints kept with the record, ascending: its inflection points
// (none while unprepared).
void poly_special_points(const PolyRecord *poly, int32_t *count, const double **points);

// The curvature class (model/nlfunc_curvature.h) of p over [lower, upper]:
// linear with fewer than three coefficients; nonconvex with six or more
// unless low_part_only is set (then the degree <= 4 part is classified);
// otherwise from the prepared pieces, nonconvex when [lower, upper] holds an
// inflection point or the data are not prepared.  Where leading coefficients
// the analysis counted as zero may add more than 2e-10 to |p''| over
// [lower, upper], the whole p'' of the degree <= 4 part decides instead:
// convex or concave when it keeps its sign there to within 2e-10, else
// nonconvex.  Writes *code, returns it.
int32_t poly_curvature_over_interval(const PolyRecord *poly, double lower, double upper,
                                     int32_t *code, int low_part_only, WorkCounter *work);

// Tightens the bounds of y = p(x) for x in [lower, upper]: the degree <= 4
// part from its stationary points and end values, every term of degree 5
// or more from its monotone or even shape.  Nothing changes while the data
// are unprepared or when the range reaches 1e30 in magnitude.
void poly_range(const PolyRecord *poly, double *y_lo, double *y_hi, double lower, double upper,
                WorkCounter *work);
// The same on the four bounds of y = p(x) after the general propagation:
// the range over [x_lb, x_ub] into the bounds of y (x's are read only).
void poly_tighten_bounds(const PolyRecord *poly, double *y_lb, double *y_ub, double *x_lb,
                         double *x_ub, WorkCounter *work);

// The tangent point of the degree <= 4 part p4 (given by c4, c3, c2, small
// ones used as they are, as they move the point far from 0) from
// the anchor e: the roots t of p4(t) + p4'(t) (e - t) = p4(e), e among them
// (a double root), ascending with roots closer than 1e-10 taken once.  The
// first root strictly between lo and hi is written to *t, which keeps the
// caller's value when there is none.  Returns the number of roots examined.
int poly_tangent_point(double e, double lo, double hi, double c4, double c3, double c2, double *t,
                       WorkCounter *work);

// The real roots of a x^3 + b x^2 + c x + d, ascending, into roots[0 ..
// *count - 1] (at most 3).  A leading coefficient of 0 leaves the equation
// of lower degree.
void cubic_roots(double a, double b, double c, double d, int *count, double *roots,
                 WorkCounter *work);
