// LP presolve entry and the basis uncrush of the auxiliary starts.
//
// Presolve is not part of this build: presolve_lp runs no reductions and
// reports PRESOLVE_OUTCOME_NOT_RUN, which makes the auxiliary starts keep
// their own starting basis; without a reduction log there is nothing to
// uncrush.
#include "presolve/presolve_lp.h"

#include "runtime/errors.h"

int presolve_lp(Model *model, WorkCounter *counter, int *outcome) {
    (void)model;
    (void)counter;
    if (outcome != nullptr) *outcome = PRESOLVE_OUTCOME_NOT_RUN;
    return 0;
}

int uncrush_basis_start(Model *model, ModelData *data, SimplexWork *child_work, int m, int n,
                        ReductionLog *log, int *status, double *x, double *dj,
                        ModelData *child_data) {
    (void)model;
    (void)data;
    (void)child_work;
    (void)m;
    (void)n;
    (void)status;
    (void)x;
    (void)dj;
    (void)child_data;
    (void)log;
    return ERR_DATA_NOT_AVAILABLE;
}
