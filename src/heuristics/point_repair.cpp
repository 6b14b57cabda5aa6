// Repair and submission of points obtained elsewhere.
#include "heuristics/point_repair.h"

int repair_and_submit_point(Model *, MipSearch *, MipNode *, const double *, int32_t,
                            WorkCounter *) {
    return 0;
}

int repair_point_by_submip(MipSearch *, double *, double, double *result, WorkCounter *) {
    if (result != nullptr) *result = 1e101;
    return 0;
}
