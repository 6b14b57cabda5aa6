// Step length and merit line search of the nonlinear barrier.
//
// After the Newton step is known, nlbar_step takes the largest primal and
// dual step lengths that keep every bounded quantity strictly inside its
// bound (fraction to the boundary), then shortens the primal step by
// halving until the trial point is acceptable by its logarithmic-barrier
// merit value (nlbar_merit) or by its constraint violation.  It leaves the
// last trial point and its evaluation in place for the iteration loop, or
// sets restore_request when no acceptable point was found.
#pragma once

#include <cstdint>

struct Model;
struct NLBarProblem;
struct NLBarLayout;
struct NLBarEval;
struct NLBarIterate;
struct WorkCounter;

// The evaluation of a trial point: objective and constraint values (the
// defined variables recomputed first) into the eval's trial_f and trial_c.
// 0 or an error code.
struct NLBarTrialEval {
    int (*eval)(void *data, Model *model, const NLBarProblem *problem, NLBarEval *eval,
                const NLBarLayout *layout, double *trial_primal, WorkCounter *counter);
    void *data;
};

// The barrier merit value of a primal vector: prox_value in restoration
// (mode 1), objective otherwise, minus mu times the logarithms of the
// distances to the bounds, of the slacks and, in restoration, of p and n.
double nlbar_merit(const NLBarProblem *problem, const NLBarLayout *layout, int32_t mode,
                   double objective, double prox_value, double mu, const double *primal,
                   WorkCounter *counter);

// The step: line_search is KEST_PAR_NLBARLS (0 turns the line search off).
// Writes the primal and dual step lengths, trial_primal (the last trial
// point), the trial evaluation through `trial`, in restoration the
// iterate's trial_prox_value, and possibly the iterate's restore_request
// and line-search watchdog mark.  0, or the code of the trial evaluation.
int nlbar_step(Model *model, const NLBarProblem *problem, NLBarEval *eval,
               const NLBarLayout *layout, NLBarIterate *iterate, int32_t line_search,
               const double *primal, const double *dual, const double *primal_step,
               const double *dual_step, double *trial_primal, double *alpha_p_out,
               double *alpha_d_out, const NLBarTrialEval *trial, WorkCounter *counter);
