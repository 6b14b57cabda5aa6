// The bound on a linear objective that the column bounds alone give.
#pragma once

struct Model;

// In the minimization form of the model data: the objective constant plus,
// per column, scale times its cost times the bound in the improving
// direction (the lower bound for a positive cost, the upper bound for a
// negative one).  A semi-continuous or semi-integer column (type 'S' or
// 'N') may also sit at 0, so its term is the better of 0 and that bound.
// -1e100 when a needed bound is at or beyond 1e30 in magnitude.  types
// may be null (all continuous); a model without data gives -1e100.
double objective_bound_from_bounds(const Model *model, const double *lb, const double *ub,
                                   const char *types, double scale);
