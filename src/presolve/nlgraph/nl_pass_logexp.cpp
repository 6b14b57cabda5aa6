// Logarithm and exponential flattening.
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_level2.h"

int nl_presolve_flatten_log(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_flatten_exp(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
