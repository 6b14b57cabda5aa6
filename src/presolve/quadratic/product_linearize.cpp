// Product linearization of the objective and the quadratic constraints.
#include "presolve/quadratic/product_linearize.h"

#include "runtime/errors.h"

void qc_kept_free(Env *, QcKeptConstrs *) {}

int qreform_linearize(Model *, ProductVarTable *, const QLinearizeInput *, QcKeptConstrs *,
                      int *infeasible, int *rerun, WorkCounter *) {
    if (infeasible) *infeasible = 0;
    if (rerun) *rerun = 0;
    return ERR_NOT_SUPPORTED;
}

int qconstr_rewrite_nonconvex(Model *, ProductVarTable *, int32_t, const int32_t *,
                              const int32_t *, const double *, const int32_t *, const int32_t *,
                              const int32_t *, const double *, const double *, const char *,
                              char *const *, const int32_t *, double, int *rerun) {
    if (rerun) *rerun = 0;
    return ERR_NOT_SUPPORTED;
}

int qconstr_split_separable(Model *, ProductVarTable *) { return ERR_NOT_SUPPORTED; }
