// The aggregation of equality quadratic constraints (qc_aggregate.h).
#include "presolve/quadratic/qc_aggregate.h"

int presolve_qconstr_aggregate(Env *, PresolveModel *, int32_t, int32_t, int32_t, int32_t,
                               WorkCounter *) {
    return 0;
}

int32_t presolve_count_eq_qconstrs(const PresolveModel *, WorkCounter *) { return 0; }
