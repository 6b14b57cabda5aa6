// One pass of the quadratic reformulation (quad_reformulate.h).
#include "presolve/quadratic/quad_reformulate.h"

#include "runtime/errors.h"

int quad_reformulate(Model *model, int32_t level, int *objective_moved, int *rerun,
                     WorkCounter *counter) {
    (void)model;
    (void)level;
    (void)counter;
    if (objective_moved != nullptr) *objective_moved = 0;
    if (rerun != nullptr) *rerun = 0;
    return ERR_NOT_SUPPORTED;
}

void qreform_count_terms(int64_t count, const int32_t *rows, const int32_t *cols,
                         const double *vals, const char *vtype, const double *lb,
                         const double *ub, int equality, double bigm, QreformCounts *counts) {
    (void)count; (void)rows; (void)cols; (void)vals; (void)vtype; (void)lb; (void)ub;
    (void)equality; (void)bigm; (void)counts;
}
