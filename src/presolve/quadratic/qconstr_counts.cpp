// Counts over the quadratic constraints of the presolve working model, for
// the passes that repeat while such a count keeps changing.
#include "presolve/quadratic/qconstr_counts.h"

#include "presolve/kernel/presolve_model.h"

int32_t presolve_count_equality_qcs(const PresolveModel *pm, WorkCounter *work) {
    if (pm == nullptr || pm->qc.count <= 0 || pm->qc.sense == nullptr) return 0;
    int32_t count = 0;
    for (int32_t q = 0; q < pm->qc.count; q++) count += pm->qc.sense[q] == '=' ? 1 : 0;
    work_counter_charge(work, double(pm->qc.count));
    return count;
}
