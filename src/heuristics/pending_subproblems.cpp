// LP sub-problems and the parked sub-problems of a worker.
#include "heuristics/pending_subproblems.h"

int solve_lp_subproblem(int32_t, MipNode *, MipWorker *, const double *, const double *,
                        int32_t, double, double *best_out, int32_t *status_out, int32_t,
                        WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    if (status_out != nullptr) *status_out = 0;
    return 0;
}

int run_lp_subproblem(int32_t, MipNode *, MipWorker *, MipNode **, NodeRelaxation *,
                      double *best_out, int32_t *, int32_t *park_out, WorkCounter *) {
    if (best_out != nullptr) *best_out = 1e100;
    if (park_out != nullptr) *park_out = 0;
    return 0;
}

double submip_soft_deadline(const MipSearch *, const MipWorker *, const MipNode *, int32_t,
                            double, const WorkCounter *) {
    return 1e100;
}

int resume_pending_lp(Env *, MipNode *, MipWorker *, WorkCounter *) { return 0; }
int resume_pending_submip(Env *, MipNode *, MipWorker *, WorkCounter *) { return 0; }
void discard_pending_lp(Env *, MipWorker *) {}
void discard_pending_submip(Env *, MipWorker *) {}
