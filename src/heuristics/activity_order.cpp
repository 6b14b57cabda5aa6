// The activity-based column order of the improvement heuristic.
#include "heuristics/improvement.h"

int improve_order_by_activity(Env *, MipNode *, const double *, uint64_t *, int32_t *count,
                              int32_t *, WorkCounter *) {
    if (count != nullptr) *count = 0;
    return 0;
}
