// The QP simplex: a convex quadratic program solved by complementary
// pivots on the linear system of its optimality conditions (the KKT
// system of qp_work.h, loaded into the model's simplex workspace by the
// re-solve).  Each violated condition is driven out by a sequence of
// complementary pivots; primal mode keeps x and s within their bounds and
// drives out violated dual conditions, dual mode keeps y and d
// sign-feasible and drives out violated bounds.  Shifts made to keep the
// feasible side feasible are removed at the end and the differences they
// leave are worked off in the other mode.
//
// The bodies are templates over the scalar type (double, and long double
// for the extended build), instantiated for both; callers outside the
// simplex reach them through the precision dispatcher.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

struct Model;
struct WorkCounter;

// Runs the QP simplex on the model's loaded KKT workspace until its status
// leaves KSM_LOADED.  `restart` is 1 when the caller re-enters after a
// switch to the extended build (no new pivot history is made).  Returns 0
// or an error code (10001 out of memory, an error of the feasibility
// solve of the start); how the run ended goes to *outcome: with
// SIMPLEX_RUN_NONE the workspace's status (KSM_OPTIMAL, KSM_INFEASIBLE,
// KSM_UNBOUNDED, KSM_CUTOFF, KSM_NUMERIC, a limit status, or one of the
// requests SIMPLEX_STATUS_QUIT_AT_REFACTOR, _RESTORE, _EXTENDED); with
// SIMPLEX_RUN_FINAL_STATUS the final status in *final_status (12 on a
// numerical failure of the ratio test or the basis install, a user
// callback's result, the limit status that stopped a factorization); a
// refused starting basis as SIMPLEX_RUN_BASIS_REFUSED or
// SIMPLEX_RUN_RESTART_SLACK.
int qp_simplex(Model *model, int restart, WorkCounter *wc, SimplexRunOutcome *outcome,
               int *final_status);
// The same run in the extended build (80-bit work vectors and factor); the
// precision dispatcher calls it under the x87 guard.
int qp_simplex_ext(Model *model, int restart, WorkCounter *wc, SimplexRunOutcome *outcome,
                   int *final_status);
template <typename Real>
int qp_simplex_run(Model *model, int restart, WorkCounter *wc, SimplexRunOutcome *outcome,
                   int *final_status);

// Prepares a run: makes or resets the QP record, takes back the shifts of
// an earlier run, sets the working tolerances and either keeps the
// current statuses (a warm workspace) or computes starting statuses for
// the KKT variables: from `start_status` (2N entries) when given, else
// from a feasible basis of the linear part (a copy of the model with a
// zero objective, solved by the primal simplex) or from the separable
// start (dual-start flag set).  Numbers the basic variables into basis
// positions.  0, 10001, or the error of the feasibility solve; the
// workspace status stays KSM_LOADED when the QP simplex is to iterate.
template <typename Real>
int qp_simplex_start(Model *model, const int32_t *start_status, int restart, WorkCounter *wc);

// The separable start: each variable with a diagonal quadratic term of its
// own goes to the minimizer of that term clipped to its bounds (basic when
// strictly inside), every other one to a bound.  Sets statuses only; may
// set the model's and the workspace's status to KSM_INFEASIBLE (crossed
// bounds).
template <typename Real>
void qp_start_separable(Model *model);
