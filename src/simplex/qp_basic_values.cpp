// Basic values of the QP simplex: placeholder bodies until the
// computation lands; each reports "not supported".
#include "simplex/qp_basic_values.h"

#include "runtime/errors.h"
#include "simplex/simplex_work.h"

template <typename Real>
int qp_basic_values(SimplexWork *, const QpStep *, QpValuesOutcome *outcome, WorkCounter *) {
    if (outcome != nullptr) *outcome = QpValuesOutcome{0, 0.0};
    return ERR_NOT_SUPPORTED;
}

template <typename Real>
int qp_values_full(SimplexWork *, QpValuesOutcome *outcome, WorkCounter *) {
    if (outcome != nullptr) *outcome = QpValuesOutcome{1, 0.0};
    return ERR_NOT_SUPPORTED;
}

template <typename Real>
int qp_values_update(SimplexWork *, const QpStep *, QpValuesOutcome *outcome, WorkCounter *) {
    if (outcome != nullptr) *outcome = QpValuesOutcome{0, 0.0};
    return ERR_NOT_SUPPORTED;
}

template <typename Real>
double qp_classify_position(SimplexWork *, int32_t, int, double) {
    return 0.0;
}

template <typename Real>
void qp_violation_threshold(SimplexWork *, double, int, int32_t) {}

template int qp_basic_values<double>(SimplexWork *, const QpStep *, QpValuesOutcome *,
                                     WorkCounter *);
template int qp_values_full<double>(SimplexWork *, QpValuesOutcome *, WorkCounter *);
template int qp_values_update<double>(SimplexWork *, const QpStep *, QpValuesOutcome *,
                                      WorkCounter *);
template double qp_classify_position<double>(SimplexWork *, int32_t, int, double);
template void qp_violation_threshold<double>(SimplexWork *, double, int, int32_t);
