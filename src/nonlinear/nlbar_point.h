// Evaluations of the nonlinear barrier at its own points, its start point,
// and the mapping of its results back to the model's columns and rows.
//
// The barrier iterates on the reduced problem (NLBarProblem) while the
// model's functions are evaluated on the input problem's columns and rows.
// The input-space point of a barrier point x holds, for every input
// column, its fixed value when the column is fixed, else x at its barrier
// index times its column sign.  Values and derivatives come back in the
// input problem's entry order and are gathered through the problem's maps
// into the evaluation record (NLBarEval) in barrier signs and scales.
//
// The evaluations return nothing: a failure of the threaded Hessian shows
// as the model's status (no longer KSM_LOADED), which the callers test.
#pragma once

#include <cstdint>

struct Model;
struct NLBarProblem;
struct NLBarLayout;
struct NLBarEval;
struct NLBarIterate;
struct NLSolveData;
struct WorkCounter;

// The input-space point of barrier point x into out (one value per input
// column).
void nlbar_x_to_model(const NLBarProblem *problem, const double *x, double *out);

// Objective (times the objective scale) and barrier row values at x into
// eval->f and eval->c.  The defined variables are first set from their
// functions and written back into x, so that the defining rows hold.
void nlbar_eval_point(Model *model, NLSolveData *sd, const NLBarProblem *problem, double *x,
                      NLBarEval *eval, WorkCounter *work);
// The same into eval->trial_f and eval->trial_c.
void nlbar_eval_trial(Model *model, NLSolveData *sd, const NLBarProblem *problem, double *x,
                      NLBarEval *eval, WorkCounter *work);
// The trial values become the current ones.
void nlbar_eval_accept_trial(const NLBarProblem *problem, NLBarEval *eval);

// Gradient, Jacobian values and Hessian-of-the-Lagrangian values (objective
// weighted by obj_factor) at x with the row multipliers y.  The
// multipliers of the defining rows are first set in y so that the dual
// residual of every defined variable vanishes.  Returns early, hess_val
// unchanged, when the Hessian evaluation leaves the model's status other
// than KSM_LOADED.
void nlbar_eval_derivs(Model *model, NLSolveData *sd, const NLBarProblem *problem,
                       const double *x, double obj_factor, double *y, NLBarEval *eval,
                       WorkCounter *work);

// The starting primal [x, s, p, n] and dual [y, zL, zU] vectors: x the
// problem's start point, the inequality slacks max(rhs - c(x),
// NLBarStartPush), the multipliers of the inequality rows and of the
// bounds 10, everything else 0; the functions are evaluated there.
void nlbar_initial_point(Model *model, NLSolveData *sd, const NLBarProblem *problem,
                         NLBarEval *eval, const NLBarLayout *layout, double *primal,
                         double *dual, WorkCounter *work);

// The proximity gradient of restoration at x: zeta DR^2 (x - xR) on the
// first N - nDef variables, 0 on the defined ones.
void nlbar_proximity_gradient(const NLBarProblem *problem, NLBarIterate *iterate,
                              const double *x, WorkCounter *work);
// Derivatives at a point: in restoration (iterate mode 1) the proximity
// gradient is refreshed first and the objective left out of the Hessian.
void nlbar_point_derivatives(Model *model, NLSolveData *sd, const NLBarProblem *problem,
                             NLBarIterate *iterate, const double *primal, double *dual,
                             NLBarEval *eval, WorkCounter *work);

// One value per input row from the barrier slacks s: the row's value
// minus its right-hand side in the model's units (0 on equality rows).
void nlbar_slack_to_model(const NLBarProblem *problem, const double *s, double *out);

// Row multipliers (out_pi, one per input row) and reduced costs (out_rc,
// one per input column) in the model's terms, from the primal and dual
// vectors.  The reduced cost of a fixed column is its objective gradient
// plus J^T out_pi; that evaluation writes the input Jacobian's pattern and
// values over the eval's Jacobian arrays, so the eval's merged Jacobian is
// spent afterwards.  0, or 10003 when the eval's Jacobian arrays cannot
// hold the input Jacobian (nothing written then).
int nlbar_duals_to_model(Model *model, NLSolveData *sd, const NLBarProblem *problem,
                         const NLBarLayout *layout, NLBarEval *eval, const double *primal,
                         const double *dual, double *out_pi, double *out_rc, WorkCounter *work);
