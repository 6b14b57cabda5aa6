// The placeholder of the parallel-rows follow-up that is not built yet:
// it does nothing, so a pass that reaches it changes nothing.
#include "presolve/parallel_objects.h"

int presolve_parallel_rows_pwl(Env *, PresolveModel *, int32_t, const int32_t *,
                               const int32_t *, const double *, WorkCounter *) {
    return 0;
}
