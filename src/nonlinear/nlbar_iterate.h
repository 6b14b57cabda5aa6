// The iterations of the nonlinear barrier: a primal-dual interior-point
// method on the reduced problem with a monotone barrier-parameter
// schedule, the Newton step of the KKT system with inertia correction, the
// fraction-to-the-boundary rule with a merit line search, and a
// feasibility restoration phase that relaxes the rows by penalised
// variables p, n and pulls x towards a reference point.
//
// The loop prints the iteration log (a title, a header and one row per
// iteration, '*' after the number in restoration), calls the user
// callback once per iteration at where code 11 and stops when the status
// test leaves KSM_LOADED; the status stays in the model.  It allocates
// nothing: the driver owns every record, and the best feasible point met
// stays in the iteration record.
#pragma once

#include <cstdint>

struct Model;
struct NLBarProblem;
struct NLBarLayout;
struct NLBarEval;
struct NLBarIterate;
struct NLBarKKT;
struct WorkCounter;

// Runs the iterations from the starting point in iterate (primal and dual
// filled) with its evaluation in eval (values and derivatives).  The
// model's data lends the local-solve record (nl_solve_data) for the
// evaluations.  0 when the loop ended with a status in the model (also
// KSM_NUMERIC), else the error code of a routine it called or the nonzero
// result of the user callback.
int nlbar_iterate(Model *model, const NLBarProblem *problem, NLBarEval *eval,
                  const NLBarLayout *layout, NLBarIterate *iterate, NLBarKKT *kkt,
                  WorkCounter *work);

// The status test of the current iterate: the model's status when it is
// no longer KSM_LOADED, KSM_NUMERIC for measures beyond 1e100 or NaN, an
// iteration limit, a limit of the environment, convergence
// (KSM_LOCALLY_OPTIMAL; in restoration KSM_SUBOPTIMAL or
// KSM_LOCALLY_INFEASIBLE), steps that vanished, or KSM_LOADED to go on.
int nlbar_status(Model *model, const NLBarIterate *iterate, const NLBarEval *eval,
                 WorkCounter *work);
