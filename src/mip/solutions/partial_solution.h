// Completing a partial point of a MIP search's model into a solution.
#pragma once

#include <cstdint>

struct MipSearch;
struct WorkCounter;

// Completes point (one value per column of the search's model, 1e101 where
// a value is missing) under the objective limit; kind names the caller's
// purpose.  A value that fits its variable's type and bounds is fixed; when
// every variable is fixed the point is its own completion if it meets the
// rows within 2 FeasibilityTol and its objective is below the limit.  A
// point with free variables would be completed by a sub-MIP over them,
// which is not run yet.  *objective is the completed point's objective,
// 1e101 when none was found (the point is then left as it was).  0 or an
// error code.
int complete_partial_solution(MipSearch *search, double *point, double objective_limit,
                              int32_t kind, double *objective, WorkCounter *work);
// Whether a start value v may be fixed for a variable of type t with
// bounds [lb, ub]: integral within int_tol for integer types, 0 or within
// the bounds for semi-continuous and semi-integer ones, within the bounds
// by feas_tol otherwise.
bool start_value_fits(char t, double v, double lb, double ub, double feas_tol, double int_tol);
