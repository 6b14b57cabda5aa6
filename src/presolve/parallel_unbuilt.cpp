// Placeholders for the parallel-objects callbacks that are not built yet:
// the quadratic-constraint keys and merge, and the follow-ups.  Every
// comparator reports "not parallel" and every merge and follow-up does
// nothing, so a pass that reaches them changes nothing.
#include "presolve/parallel_objects.h"

double parallel_qc_support_key(PresolveModel *, int32_t) { return 0.0; }
double parallel_qc_value_key(PresolveModel *, int32_t, double *scale) {
    *scale = 1.0;
    return 0.0;
}
int parallel_qc_compare(PresolveModel *, int32_t, int32_t, double, double) { return 1; }
double parallel_qpart_support_key(PresolveModel *, int32_t) { return 0.0; }
double parallel_qpart_value_key(PresolveModel *, int32_t, double *scale) {
    *scale = 1.0;
    return 0.0;
}
int parallel_qpart_compare(PresolveModel *, int32_t, int32_t, double, double) { return 1; }
int parallel_qcs_merge(PresolveModel *, Env *, int32_t, int32_t, double, double, int) {
    return 0;
}

int presolve_parallel_rows_pwl(Env *, PresolveModel *, int32_t, const int32_t *,
                               const int32_t *, const double *, WorkCounter *) {
    return 0;
}
int presolve_parallel_cols_aggregate(Env *, PresolveModel *, int32_t, const int32_t *,
                                     const int32_t *, const double *, WorkCounter *) {
    return 0;
}
int presolve_shared_qparts(Env *, PresolveModel *, const int32_t *, const int32_t *,
                           const double *, int32_t, int32_t *count) {
    *count = 0;
    return 0;
}
