// A model that the LP presolve has brought down to one linear row and
// hyperbolic quadratic constraints x_I x_J >= h, every column with a
// positive cost, lower bound 0 and no upper bound, solved in closed form:
// the pairs outside the row take their optimum directly, the columns of
// the row follow from a Newton search on the row's multiplier, and every
// column is fixed.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// Minimises sum c_i x_i + w_i / x_i subject to sum s_i x_i <= b over
// x > 0: the point without the row when it satisfies the row within tol,
// else a Newton search (at most 200 steps) on the row's multiplier until
// the row holds within tol.  0 with the point in x, 1 when it gives up
// (a c, w or s below 1e-13, or no convergence).
int hyperbolic_row_solve(int32_t n, const double *c, const double *w, const double *s, double b,
                         double *x, double tol, WorkCounter *work);

// Recognises the model's form and, when it has it, fixes every column at
// its optimum and empties the quadratic constraints (the row keeps only
// the columns the solver did not settle, and none when it solved the
// model).  A constraint x_I x_J >= 0 holds on the non-negative box: it
// pairs no columns, and its columns take their cheapest bound 0.  0 when
// the model has not the form (nothing changed), 10001, or a code of a
// fixing primitive.
int presolve_qc_hyperbolic_row(Env *env, PresolveModel *pm, WorkCounter *work);
