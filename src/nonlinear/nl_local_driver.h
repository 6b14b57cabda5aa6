// The entries of the local nonlinear solve: the NL barrier run on a model
// for the continuous-model driver (Method 7) and on the presolved model of
// a run that would otherwise search globally (OptimalityTarget 1), the
// core both share, and the result lines they print.
//
// Per-row results come in the row order of nl_solve_data.h: linear, cone,
// quadratic, product-term rows, then function constraints (R rows).
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Solves model with the NL barrier into a fresh SolutionVectors record:
// the primal values and, for a model that is not a local nonlinear solve,
// slacks, duals and reduced costs.  Sets the model's status, time and work
// and prints the result lines.  0, 10001, or an error passed up from the
// core (the status is then 11 when nothing had set it).
int nl_root_solve(Model *model, WorkCounter *work);

// Solves the presolved model of model's presolve link locally after loading
// the warm start of model into it, and writes the presolved model's
// MipResult (the caller maps it back and prints the result lines).  0,
// 10001, or an error passed up from the warm start or the core.
int nl_local_solve_presolved(Model *model, WorkCounter *work);

// The core: refuses models with integer columns or SOS (NLRC_NOT_SOLVED),
// builds the solve's record (evaluator, column marks, defined-variable
// plan) and hangs it on the model data while the algorithm of
// KEST_PAR_NLPALG runs, then maps the final status (a model that is not a
// local solve, or whose nonlinear part the convexity test accepted, is
// convex: IsConvex 1, locally optimal becomes optimal).
// x holds n values; slack and dual R, rc n; slack, dual, rc and the
// residuals may be null (all together).  The objective is in minimization
// form, 1e100 without a point.  0, NLRC_NOT_SOLVED, or an error code.
int nl_local_solve(Model *model, int32_t *status, double *x, double *slack, double *dual,
                   double *rc, int32_t *iterations, double *objective, double *primal_residual,
                   double *dual_residual, WorkCounter *work);

// The result lines of a local solve: the iterations line under name (none
// when name is null), the status text and the objective (in the model's
// sense) when there is one.
void nl_result_log(Model *model, const char *name, int status, int iterations, double objective);
