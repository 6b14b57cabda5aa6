// Placeholders for the follow-ups of the parallel-objects pass that are
// not built yet; each does nothing, so a pass that reaches them changes
// nothing.
#include "presolve/parallel_objects.h"

int presolve_parallel_rows_pwl(Env *, PresolveModel *, int32_t, const int32_t *,
                               const int32_t *, const double *, WorkCounter *) {
    return 0;
}
int presolve_parallel_cols_aggregate(Env *, PresolveModel *, int32_t, const int32_t *,
                                     const int32_t *, const double *, WorkCounter *) {
    return 0;
}
