// The solution of a continuous model solved through presolve, mapped back
// to the model (uncrush), and the check of a mapped-back point against the
// model with the user's tolerances.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// The violations of a point mapped back onto the model: the largest bound
// and constraint violation and the largest integrality violation (integer,
// semi-continuous and semi-integer columns, SOS constraints).
struct UncrushViolations {
    double primal;
    double integrality;
};

// Measures x (one value per column of the model) against the model itself:
// a dual form and a reduction log the model holds are set aside for the
// measurement.  0 or 10001.  The MIP side calls it for points it maps back.
int uncrush_point_violations(Model *model, const double *x, UncrushViolations *out);
// 1 when the violations meet FeasibilityTol and IntFeasTol of env.
int uncrush_point_acceptable(const Env *env, const UncrushViolations *vio);

// The largest dual violation of an LP solution of data (unscaled, columns
// not negated): reduced costs that differ from c - A^T pi, reduced costs
// and duals of the wrong sign for the side their variable or row is at,
// with feas_tol deciding whether a value or a row is at its bound.  Duals
// and reduced costs in minimization form; slack is rhs - a_i x in the
// stored form of the rows (postsolve_row_slacks).
double uncrush_dual_violation(const ModelData *data, const double *x, const double *slack,
                              const double *pi, const double *rc, double feas_tol);

// The check of an optimal status after uncrush.  When the model's status
// is 2, X (and, with duals, Pi and RC) are measured on the model; status 2
// stands only when they meet FeasibilityTol and OptimalityTol.  Otherwise
// the LP is solved once more on the model by the simplex from the basis
// mapped back from the presolved model (from scratch without one); when
// that solve does not end optimal either, the mapped-back solution stays
// with status 13 and a warning.  0 or an error code.
int uncrush_check(Model *model, WorkCounter *counter);

// Maps the solution of the presolved model (the model's PresolveLink) to
// the model's SolutionVectors: status (3 and 5 corrected to 4 where dual
// reductions may have decided them), objective values, iteration counts,
// X, Slack, Pi and RC, then runs uncrush_check.  With keep 0 a dual form's
// presolved model, dual-form data and log are freed once the solution is
// mapped.  A piecewise-linear objective expanded into columns after
// presolve has the price of the pieces put into the reduced costs of its
// columns.  A model with quadratic constraints gets primal values only
// (through the primal replay of its primal-only log): X, and Slack of the
// rows followed by those of the quadratic constraints; Pi and RC are not
// set (the QCP duals of QCPDual belong to the barrier, which presolve
// cannot reach).  0 or an error code (10001).
int uncrush_lp_solution(Model *model, int keep, WorkCounter *counter);

// The interior solution that the barrier and first-order methods keep for
// crossover in SolutionInfo (bar_primal: column values then row slacks;
// bar_dual: reduced costs then row duals; bar_status the status it had),
// mapped from the presolved model's record to the model's (through the
// dual form when the model holds one).  Without a presolved model the
// model's own kept vectors stay and take the model's status.  Nothing to
// do when no vectors are kept.  0, 10001 or 10002.
int uncrush_interior_solution(Model *model);
