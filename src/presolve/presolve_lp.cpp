// The basis uncrush of the auxiliary starts.  The postsolve of bases is not
// part of this build: the uncrush reports that it cannot replay the log,
// which makes the auxiliary starts keep their own basis.
#include "presolve/presolve_lp.h"

#include "runtime/errors.h"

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
