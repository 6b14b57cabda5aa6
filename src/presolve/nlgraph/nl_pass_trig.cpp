// Sine and cosine passes.
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_level2.h"

int nl_presolve_standardize_sincos(Env *, PresolveModel *, int32_t *, WorkCounter *) {
    return 0;
}
int nl_presolve_find_sin2cos2(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
