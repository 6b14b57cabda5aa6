// The heuristic dispatcher.
#include "heuristics/heuristic_dispatch.h"

int run_node_heuristics(MipNode *, MipWorker *, NodeRelaxation *, double, double, int32_t,
                        int32_t *, const int32_t *, int32_t *, double *, Timer *, Timer *,
                        double *, WorkCounter *) {
    return 0;
}

int heuristic_stop_test(MipSearch *, MipWorker *, WorkCounter *) { return 0; }

int32_t select_improvement_arm(int32_t, const double *, const double *) { return -1; }
