// The heuristics that find nothing yet (see the header).
#include "heuristics/heuristic_standins.h"

int run_int2bin_heuristic(MipNode *, MipWorker *, double, WorkCounter *) {
    return 0;
}

int run_lurkbd_heuristic(MipNode *, MipWorker *, double *best_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int run_infeasible_improve_submip(MipNode *, MipWorker *, uint64_t *, double, double *best_out,
                                  WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int resume_pending_dive(Env *, MipNode *, MipWorker *, WorkCounter *) {
    return 0;
}

int run_function_constraint_repair(MipNode *, MipWorker *, double *, double *best_out,
                                   WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}
