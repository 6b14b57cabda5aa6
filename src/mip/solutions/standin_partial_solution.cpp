// Completing partial points before sub-MIPs exist: no point is completed.
#include "mip/solutions/partial_solution.h"

int complete_partial_solution(MipSearch *search, double *point, double objective_limit,
                              int32_t kind, double *objective, WorkCounter *work) {
    (void)search;
    (void)point;
    (void)objective_limit;
    (void)kind;
    (void)work;
    *objective = 1e101;
    return 0;
}
