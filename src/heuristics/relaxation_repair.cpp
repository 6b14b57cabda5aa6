// Rounding and repair of the node relaxation's point.
#include "heuristics/relaxation_repair.h"

int heur_level_repair(MipNode *, MipWorker *, double *best_out, int32_t, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int heur_round_and_repair(MipNode *, MipWorker *, int32_t, double, double *best_out,
                          WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}
