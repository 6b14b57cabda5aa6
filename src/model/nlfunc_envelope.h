// Envelopes of the univariate functions of function constraints
// (model/univariate.h, types 9 to 20): the linear rows that enclose the
// graph of y = f(x) over an interval [L, U] of x from the side a sense asks
// for (y <= f(x): rows that bound y from above; y >= f(x): from below; '=':
// both), and the primitives the linearization cuts share with them.
//
// Rows fill the slots of a relaxation block (model/nlfunc_curvature.h)
// through an EnvelopeRows record, from its counter upward; a slot whose
// numbers would be unusable is written switched off.  A live row reads
//     x_coef x + y_coef y <= rhs,  y_coef = +1 (bounds y from above) or -1,
// and is written for the row of slope m through (p, v) on the shifted axis
// p = x + s: y <= v + m (x + s - p) for side sign +1, >= for -1.  A row is
// switched off when |m| < 1e-6 or |m| > 1e6 or |rhs| > 1e20, so a flat
// tangent never becomes a row.
//
// Pure functions of their arguments apart from the work they charge (null
// counters allowed); the MIP workers call them on their own slot arrays.
#pragma once

#include <cstdint>

struct PolyRecord;
struct WorkCounter;

// The slot arrays an envelope routine writes, with the next slot to write
// and the number of slots it may use (writes beyond it are dropped).
// `loosen` is the sign of a right-hand side change that loosens a row: +1,
// or -1 while rows are written that are negated afterwards (the rows of a
// convex function are the negated ones of the other side).
struct EnvelopeRows {
    double *x_coef;
    double *y_coef;
    double *slack_coef;
    double *rhs;
    int32_t count;
    int32_t limit;
    double loosen = 1.0;
};

// The function an envelope is taken of: type, parameter (base or
// exponent; 0 when the type has none) and, for POLY, the n coefficients
// (highest power first; the envelopes pass the degree <= 4 part).
struct EnvelopeFunc {
    int32_t type;
    double a;
    int32_t n;
    const double *coefs;
};

// Safe ranges of f over [lower, upper]: the secant range A (a secant is
// formed only when [lower, upper] lies inside it), the tangent range T
// (inside [lower, upper], where |f'| lies in [1e-6, 1e6], narrowed towards
// [1e-3, 1e3]) and the hull D of the two; each as {lo, hi}.
struct SafeRanges {
    double a_lo, a_hi;
    double t_lo, t_hi;
    double d_lo, d_hi;
};
void univariate_safe_ranges(const EnvelopeFunc *f, double lower, double upper, SafeRanges *out,
                            WorkCounter *work);
// The x where the slope of x^a lies within [s, 1/s], intersected with
// [lower, upper] (written to *lo, *hi, which start as the interval).
void pow_slope_range(double a, double s, double lower, double upper, double *lo, double *hi);

// ---- Single rows ----
// The row of slope m through (p, v) with shift s and side sign sigma.
void line_row(EnvelopeRows *rows, double p, double m, double v, double s, double sigma);
// The tangent of f at p (shifted axis).
void tangent_row_at(EnvelopeRows *rows, const EnvelopeFunc *f, double p, double s, double sigma);
// The secant through (a, f(a)) and (b, f(b)), anchored at the end with the
// smaller numbers.
void secant_row(EnvelopeRows *rows, const EnvelopeFunc *f, double a, double b, double s,
                double sigma);
// Up to n tangents on [a, b], evenly spaced in tangent angle (in x for
// POLY); an excluded end is never a tangent point.
void tangent_rows(EnvelopeRows *rows, const EnvelopeFunc *f, double a, double b, int32_t n,
                  double s, double sigma, int include_a, int include_b, WorkCounter *work);

// The point t of [lo, hi] whose tangent passes through (e, f(e)), by Newton
// steps from t0 (adjusted per type); 0, or 10014 when none is found.
int tangent_point_newton(const EnvelopeFunc *f, double t0, double lo, double hi, double e,
                         double *t, WorkCounter *work);

// The point of [lo, hi] whose graph point is nearest to (x, y): the nearer
// of x clipped into [lo, hi] and the clipped orthogonal projection of
// (x, y) onto the graph.
double univariate_project(const EnvelopeFunc *f, double x, double y, double lo, double hi,
                          WorkCounter *work);

// x^a with a negative even exponent over [lower, upper] holding 0: the
// end the envelope from below is anchored at (the nearer one to 0), the
// far point min(U, -2.5 L) (or its mirror) and the far side [lo, hi] in
// which its tangent point lies.  False when the interval is too wide for
// the slopes (beyond 1e6^(1/(1 - a))) or centred on 0 within 1e-7.
bool pole_anchor(double a, double lower, double upper, double *anchor, double *far, double *lo,
                 double *hi);

// ---- Envelopes by curvature and type ----
// Concave f on [lower, upper] (shifted axis, shift s): four tangents from
// above for '<' or '=', one secant from below for '>' or '='.
void concave_relax_rows(EnvelopeRows *rows, const EnvelopeFunc *f, char sense, double lower,
                        double upper, double s, WorkCounter *work);
// The rows from above of f with one inflection at 0 (orientation +1:
// concave left of it; -1: convex left), within the tangent range.
void inflection_relax_rows(EnvelopeRows *rows, const EnvelopeFunc *f, double lower, double upper,
                           double s, int orientation, double t_lo, double t_hi,
                           WorkCounter *work);
// EXP, EXPA, LOG, LOGA, POW, TAN, LOGISTIC, TANH and SIGNPOW; ylb, yub are
// the bounds of y (LOG and LOGA, and fractional powers, are written
// through their inverse over them).
void univariate_relax_rows(EnvelopeRows *rows, const EnvelopeFunc *f, char sense, double ylb,
                           double yub, double lower, double upper, WorkCounter *work);
// The rows from above of y <= sin(x + s) on [lower, upper].
void sin_envelope_rows(EnvelopeRows *rows, double ylb, double yub, double lower, double upper,
                       double s, WorkCounter *work);
void sin_relax_rows(EnvelopeRows *rows, char sense, double ylb, double yub, double lower,
                    double upper, WorkCounter *work);
void cos_relax_rows(EnvelopeRows *rows, char sense, double ylb, double yub, double lower,
                    double upper, WorkCounter *work);
// y <= m x + q ('<' or '='), y >= m x + q ('>' or '=').
void linear_relax_rows(EnvelopeRows *rows, char sense, double slope, double intercept,
                       WorkCounter *work);
// POLY: the envelope of the degree <= 4 part, then the terms of degree 5
// and more added row by row.  The polynomial must be prepared.
void poly_relax_rows(EnvelopeRows *rows, const PolyRecord *poly, char sense, double ylb,
                     double yub, double lower, double upper, WorkCounter *work);
