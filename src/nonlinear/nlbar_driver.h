// The nonlinear barrier driver: one call runs the interior-point method on
// a model whose nonlinear parts are held as its own rows and whose local-
// solve data (evaluator and defined-variable plan) the caller attached.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Runs the barrier once.  x_out (n, required) receives the column values;
// slack_out, dual_out (m each), redcost_out (n), primal_res_out and
// dual_res_out are all given or all null.  status_out receives the model's
// final status (also left in model->status), iters_out the iteration count,
// obj_out the objective (1e100 when no point is returned).  work may be
// null.  0 or an error code.
int nlbar_solve(Model *model, int32_t *status_out, double *x_out, double *slack_out,
                double *dual_out, double *redcost_out, int32_t *iters_out, double *obj_out,
                double *primal_res_out, double *dual_res_out, WorkCounter *work);

// The entry of the second nonlinear algorithm, which this build does not
// carry: touches nothing and returns NLRC_UNAVAILABLE.
int nlbar_alt_solve(Model *model, int32_t *status_out, double *x_out, double *slack_out);
