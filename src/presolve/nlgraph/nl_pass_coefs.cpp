// Coefficient adjustment: constants moved across function nodes to the side
// where they have fewer decimal orders of magnitude.
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_level2.h"

void nl_coef_candidates(const NLGraph *, double, double, int32_t, double *v, double *u) {
    *v = 1e101;
    *u = 1e101;
}
int nl_coef_choice(double, double, double, double) { return 0; }
int nl_presolve_coef_prep(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_coef_adjust(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
