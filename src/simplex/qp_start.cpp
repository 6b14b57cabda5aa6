// The start of the QP simplex (qp_simplex.h): warm start, the feasible
// point of the linear part, the separable start, and the numbering of the
// basic variables.
#include "simplex/qp_simplex.h"

#include "runtime/errors.h"

template <typename Real>
int qp_simplex_start(Model *model, const int32_t *start_status, int restart, WorkCounter *wc) {
    (void)model;
    (void)start_status;
    (void)restart;
    (void)wc;
    return ERR_NOT_SUPPORTED;
}

template <typename Real>
void qp_start_separable(Model *model) {
    (void)model;
}

template int qp_simplex_start<double>(Model *, const int32_t *, int, WorkCounter *);
template void qp_start_separable<double>(Model *);
