// The improvement heuristic and its constraint-wise column orders.
#include "heuristics/improvement.h"

int run_improvement_heuristic(MipNode *, MipWorker *, uint64_t *, int32_t, double, int32_t *,
                              double *, double *best_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int improve_order_columns(Env *, MipNode *, const double *, uint64_t *, int32_t,
                          int32_t *count, int32_t *, WorkCounter *) {
    if (count != nullptr) *count = 0;
    return 0;
}
