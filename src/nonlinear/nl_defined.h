// The defined-variable plan of a local nonlinear solve: resultants y of
// function constraints y = f(x) whose values follow from their function,
// chosen and ordered in levels so that the function of a variable of one
// level uses only columns that are not defined variables or belong to
// earlier levels.
#pragma once

struct Model;
struct NLSolveData;
struct WorkCounter;

// Makes the plan of the model's function constraints into sd (defined
// count, level count, level starts, defined columns and the list
// positions of their constraints) under KEST_PAR_NLBARVARSUBST: 0 makes
// none, -2 takes only resultants that occur nowhere else and have an
// objective coefficient (one level), -1 every eligible resultant (at most
// 10 levels), k >= 1 every eligible one in at most k levels.  A resultant
// is eligible when it is the resultant of one constraint only and its
// bounds are implied by the range of its function over the bounds of the
// arguments.  0, 10001, or the error code of the interval evaluation; the
// work arrays are freed on every path.
int nl_defined_plan(Model *model, NLSolveData *sd, WorkCounter *work);
