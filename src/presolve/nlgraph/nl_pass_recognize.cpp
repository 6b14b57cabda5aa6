// Recognition of powers, logistic functions and signed powers.
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_level2.h"

int nl_match_abs(const NLGraph *, int32_t, int32_t *, double *) { return 0; }
int nl_recognize_special_functions(Env *, PresolveModel *, int32_t *, WorkCounter *) {
    return 0;
}
