// Fix-and-propagate.
#include "heuristics/fix_and_propagate.h"

int fix_and_propagate(int32_t, MipNode *, MipWorker *, int32_t, int32_t *, char *, double *,
                      int32_t, int32_t, double, int32_t, double, double *, double *best_out,
                      int32_t *status_out, double *nodes_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    if (status_out != nullptr) *status_out = 0;
    if (nodes_out != nullptr) *nodes_out = -1.0;
    return 0;
}
