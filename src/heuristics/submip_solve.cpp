// The sub-MIP solve of the heuristics.
#include "heuristics/submip.h"

int solve_submip(int32_t, MipNode *, MipWorker *, const double *, const double *, int32_t,
                 int32_t, double, double *, double *best_out, int32_t *status_out,
                 double *nodes_out, double *bound_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    if (status_out != nullptr) *status_out = 0;
    if (nodes_out != nullptr) *nodes_out = -1.0;
    if (bound_out != nullptr) *bound_out = -1e100;
    return 0;
}

int run_submip_model(int32_t, MipSearch *, MipWorker *, int32_t, Model *, const int32_t *,
                     const double *, MipNode *, double *best_out, int32_t *, double *, double *,
                     int32_t *park_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    if (park_out != nullptr) *park_out = 0;
    return 0;
}

int submit_or_repair_point(int32_t, MipNode *, MipWorker *, int32_t, const double *, double *,
                           int32_t, WorkCounter *) {
    return 0;
}
