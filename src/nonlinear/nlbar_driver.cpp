#include "nonlinear/nlbar_driver.h"

#include "kestrum_c.h"
#include "nonlinear/nl_solve_data.h"

int nlbar_solve(Model *model, int32_t *status_out, double *x_out, double *slack_out,
                double *dual_out, double *redcost_out, int32_t *iters_out, double *obj_out,
                double *primal_res_out, double *dual_res_out, WorkCounter *work)
{
    (void)model;
    (void)status_out;
    (void)x_out;
    (void)slack_out;
    (void)dual_out;
    (void)redcost_out;
    (void)iters_out;
    (void)obj_out;
    (void)primal_res_out;
    (void)dual_res_out;
    (void)work;
    return KSM_ERROR_NOT_SUPPORTED;
}

int nlbar_alt_solve(Model *model, int32_t *status_out, double *x_out, double *slack_out)
{
    (void)model;
    (void)status_out;
    (void)x_out;
    (void)slack_out;
    return NLRC_UNAVAILABLE;
}
