// Polynomial expansion and signomial reformulation.
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_level2.h"

int nl_presolve_expand_poly(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_signomials(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
