// The check of a final solution against the model as the user stated it,
// which fills a SolutionCheck record (the MIP quality attributes read it)
// and warns in the log about every tolerance the point exceeds, and the
// rounding of a MIP incumbent's integer values when that costs nothing.
#pragma once

struct Model;
struct SolutionCheck;

// Measures x (one value per variable) against the model's bounds,
// integrality, linear, quadratic, bilinear, SOS, general and nonlinear
// constraints.  With report set every exceeded tolerance is warned about,
// followed by one advice line on gross violations; with report 0 one
// summary line is printed.  The record, when given, is filled last; its
// constraint maximum covers every kind of constraint, its constraint sum
// the linear rows.  0, 10001, 10024 for a model with an internal
// function-constraint list (which this check cannot measure; nothing is
// printed and the record is left alone), or the error of an attribute
// read.  The model's busy flag is
// restored on every exit.
int final_solution_check(Model *model, const double *x, SolutionCheck *check, int report);

// Whether final_solution_check can measure points of this model.
bool final_solution_check_supported(const Model *model);

// Rounds the integer values of the MIP result's incumbent to the nearest
// integers when the rounded point keeps every constraint (general and
// nonlinear ones included) within FeasibilityTol and its objective does
// not rise; ObjVal follows.  A model the final check cannot measure keeps
// its incumbent.  0 or 10001 (the incumbent is then unchanged).
int mip_result_round_incumbent(Model *model);
