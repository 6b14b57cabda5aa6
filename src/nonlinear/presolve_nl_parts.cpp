// Release of the expression graph of a presolve working model.  No routine
// of this build builds one yet: what is released here is a graph of one
// block of the environment's allocator.
#include "nonlinear/presolve_nl_parts.h"

#include "presolve/kernel/presolve_model.h"
#include "runtime/alloc.h"

void nl_graph_free(Env *env, PresolveModel *pm) {
    env_free(env, pm->nl.graph);
    pm->nl.graph = nullptr;
}
