// How far a point is from satisfying the general constraints and the
// nonlinear constraints of the expression store: one measure per
// constraint and the largest over the model with the constraint that has
// it.  The measures are absolute distances (in the units of the resultant
// variable for general constraints), so that callers compare them with
// FeasibilityTol.  A value of exactly 1e101 in x means "no value"; a
// measure that needs such a value is 1e101 and the maxima skip it.  A
// value that is not a number makes the measure 1e100.
#pragma once

#include <cstdint>

struct Env;
struct GenConstr;
struct Model;

// The value a measure takes when a value it needs is not available.
constexpr double GENCONSTR_VIOLATION_UNKNOWN = 1e101;

// The violation of general constraint gc at x (one value per variable),
// with the model's bounds lb and ub (read by PWL constraints, whose
// argument is first brought into its bounds; function constraints measure
// the distance to the graph of y = f(x); NL constraints the distance of
// the resultant from the expression's value), into *viol.  0, or 10001
// when the scratch of an NL evaluation cannot be allocated.  A type code
// this build does not know measures 0.
int genconstr_violation(Env *env, const GenConstr *gc, const double *x, const double *lb,
                        const double *ub, double *viol);

// The largest violation over the model's general constraints at x, in
// index order: a measure counts when it is not 1e101 and is strictly larger
// than the largest so far (which starts at 0).  *max is 0 and *index (may
// be null) -1 when none is positive; ties keep the first constraint.  The
// first failing measure ends the scan with its code.
int genconstr_max_violation(Model *model, const double *x, double *max, int *index);

// The largest violation at x of the model's nonlinear parts, the ones a
// search holds only in a disaggregated or relaxed form: nonlinear
// constraints, general constraints that stay nonlinear (expression and
// function constraints) and the function constraints of its list.  Their
// auxiliary rows may each be met within the tolerance while the errors add
// up in the constraint they came from.  Undefined values (1e101) are
// skipped; a value that is not a number (0/0, a fractional power of a
// negative number) counts as 1e100.  *measured counts the constraints
// looked at.  0 or the first error.
int model_nonlinear_violation(Model *model, const double *x, double *worst, int32_t *measured);
