// Release of the nonlinear parts of a presolve working model.  No routine
// of this build copies function constraints into presolve or builds an
// expression graph yet: what is released here is a copy that is one block
// of the environment's allocator per constraint, and a graph of one block.
#include "nonlinear/presolve_nl_parts.h"

#include "presolve/kernel/presolve_model.h"
#include "runtime/alloc.h"

void nl_funcs_free(Env *env, PresolveModel *pm) {
    if (pm->nl.funcs != nullptr) {
        for (int32_t k = 0; k < pm->nl.num_funcs; k++) env_free(env, pm->nl.funcs[k]);
        env_free(env, pm->nl.funcs);
    }
    pm->nl.funcs = nullptr;
    pm->nl.num_funcs = 0;
    pm->nl.func_capacity = 0;
    pm->nl.has_expr_func = 0;
}

void nl_graph_free(Env *env, PresolveModel *pm) {
    env_free(env, pm->nl.graph);
    pm->nl.graph = nullptr;
}
