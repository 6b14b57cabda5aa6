// The QP ratio test: placeholder bodies until the test lands.
#include "simplex/qp_ratio.h"

#include "simplex/simplex_work.h"

template <typename Real>
int qp_ratio_test(SimplexWork *work, int, double, int32_t, Real, QpRatioResult *result,
                  WorkCounter *) {
    work->basis.leave_pos = -1;
    if (result != nullptr) *result = QpRatioResult{0.0, 0.0, 1.0};
    return 1;
}

void qp_driving_release(int32_t, QpWork *, const int32_t *) {}

template int qp_ratio_test<double>(SimplexWork *, int, double, int32_t, double, QpRatioResult *,
                                   WorkCounter *);
