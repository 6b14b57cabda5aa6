// Stand-ins for the candidate check and the node relaxation until they
// join the search: a submitted point is not taken, and a relaxation keeps
// its cutoff.
#include "mip/branching/branch_services.h"

void mip_lp_lower_cutoff(NodeRelaxation *, double) {}

int submit_heuristic_solution(MipNode *, MipWorker *, const double *, double, int32_t, double *,
                              WorkCounter *) {
    return 0;
}
