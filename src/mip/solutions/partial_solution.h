// Completing a partial point of a model into a solution: the given values
// are fixed and the rest is solved as a sub-MIP.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Start indices of the completion's callers besides the user starts (j >= 0,
// -1 the only one): the start from a previous solve, a user callback's
// point, the retry at the root and a point mapped between search levels.
constexpr int32_t START_INDEX_PREVIOUS_SOLVE = -2;
constexpr int32_t START_INDEX_CALLBACK = -3;
constexpr int32_t START_INDEX_ROOT_RETRY = -4;
constexpr int32_t START_INDEX_MAPPED = -5;

// Completes start (one value per variable of model, 1e101 where none is
// given) below the cutoff c (minimization form) into result, which may be
// start itself.  A given value that fits its variable's type and bounds is
// fixed (every given value with force set on a top-level environment); a
// start with every variable fixed is its own completion when it meets the
// model within FeasibilityTol and IntFeasTol below c; otherwise, unless
// StartNodeLimit is -2, a quiet copy of the model with the fixings is
// solved as a sub-MIP.  Every point the sub-MIP gives is checked against
// model within its tolerances before it is used: a point outside them is
// dropped.  For user starts (index >= -2) the sub-MIP's solutions on the
// way are offered to the user callback and stored in the model's solution
// store, and its progress is logged.  *objective is the completion's
// objective (minimization form), 1e101 when none resulted (result is then
// left as it was); *status (may be null) is 2 for a complete start taken as
// it is, 6 for a feasible complete start that failed the cutoff, 3 for an
// infeasible one, or the sub-MIP's Status.  0 or an error code.
int complete_partial_solution(Model *model, double cutoff, const double *start, double *result,
                              int force, double *objective, int32_t *status, int32_t index,
                              WorkCounter *work);
// Whether a start value v may be fixed for a variable of type t with
// bounds [lb, ub]: integral within int_tol for integer types, 0 or within
// the bounds for semi-continuous and semi-integer ones, within the bounds
// by feas_tol otherwise.
bool start_value_fits(char t, double v, double lb, double ub, double feas_tol, double int_tol);
// The name of start index for messages: "user MIP start %d" for j >= 0,
// "user MIP start" for -1, "MIP start from previous solve" for -2, with a
// capital first letter when asked.
void mip_start_name(char *out, unsigned long size, int32_t index, bool capital);
