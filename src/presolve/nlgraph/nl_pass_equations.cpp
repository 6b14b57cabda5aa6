#include "presolve/nlgraph/nl_passes_first.h"
int nl_manipulate_equations(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
