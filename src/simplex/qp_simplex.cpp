// The QP simplex loop (qp_simplex.h).
#include "simplex/qp_simplex.h"

#include "runtime/errors.h"

template <typename Real>
int qp_simplex_run(Model *model, int restart, WorkCounter *wc, SimplexRunOutcome *outcome,
                   int *final_status) {
    (void)model;
    (void)restart;
    (void)wc;
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    return ERR_NOT_SUPPORTED;
}

int qp_simplex(Model *model, int restart, WorkCounter *wc, SimplexRunOutcome *outcome,
               int *final_status) {
    return qp_simplex_run<double>(model, restart, wc, outcome, final_status);
}

template int qp_simplex_run<double>(Model *, int, WorkCounter *, SimplexRunOutcome *, int *);
