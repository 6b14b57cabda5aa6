// The heuristics that find nothing yet (see the header).
#include "heuristics/heuristic_standins.h"

int resume_pending_dive(Env *, MipNode *, MipWorker *, WorkCounter *) {
    return 0;
}

int run_function_constraint_repair(MipNode *, MipWorker *, double *, double *best_out,
                                   WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}
