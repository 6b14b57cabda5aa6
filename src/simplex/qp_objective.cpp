// The QP simplex's objective, shift removal and perturbation (qp_objective.h).
#include "simplex/qp_objective.h"

#include "simplex/qp_work.h"
#include "simplex/simplex_work.h"

template <typename Real>
double qp_objective(SimplexWork *work) {
    (void)work;
    return 0.0;
}

template <typename Real>
int qp_objective_valid(SimplexWork *work) {
    (void)work;
    return 1;
}

template <typename Real>
void qp_unshift(SimplexWork *work) {
    (void)work;
}

template <typename Real>
void qp_perturb(SimplexWork *work) {
    (void)work;
}

#define KSM_QP_OBJECTIVE_INSTANTIATE(Real)               \
    template double qp_objective<Real>(SimplexWork *);   \
    template int qp_objective_valid<Real>(SimplexWork *); \
    template void qp_unshift<Real>(SimplexWork *);       \
    template void qp_perturb<Real>(SimplexWork *);
KSM_QP_OBJECTIVE_INSTANTIATE(double)
KSM_QP_OBJECTIVE_INSTANTIATE(long double)
