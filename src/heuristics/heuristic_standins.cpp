// The heuristics that find nothing yet (see the header).
#include "heuristics/heuristic_standins.h"

int run_hint_dive_heuristic(MipNode *, MipWorker *, uint64_t *, double *best_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int run_hint_fixing_heuristic(MipNode *, MipWorker *, uint64_t *, int32_t, double *best_out,
                              WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int run_partition_fixing_heuristic(MipNode *, MipWorker *, uint64_t *, double, double *best_out,
                                   WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int run_relax_and_fix_heuristic(MipNode *, MipWorker *, int32_t, double *best_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int run_partition_heuristic(MipNode *, MipWorker *, double *best_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int run_norel_heuristic(MipSearch *, Model *, int32_t, double, int32_t, double *best_out,
                        WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}

int run_restricted_nl_heuristic(MipNode *, MipWorker *, Model *, double, double *best_out,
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
