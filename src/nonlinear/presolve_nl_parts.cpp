// Release of the nonlinear parts of a presolve working model.  No routine
// of this build copies function constraints into presolve or builds an
// expression graph yet: what is released here is a copy that is one block
// of the environment's allocator per constraint, and a graph of one block.
#include "nonlinear/presolve_nl_parts.h"

#include "presolve/kernel/presolve_model.h"
#include "runtime/alloc.h"

void nl_funcs_free(Env *env, PresolveModel *pm) {
    if (pm->nl_funcs != nullptr) {
        for (int32_t k = 0; k < pm->num_nl_funcs; k++) env_free(env, pm->nl_funcs[k]);
        env_free(env, pm->nl_funcs);
    }
    pm->nl_funcs = nullptr;
    pm->num_nl_funcs = 0;
    pm->nl_func_capacity = 0;
    pm->has_nl_expr_func = 0;
}

void nl_graph_free(Env *env, PresolveModel *pm) {
    env_free(env, pm->nl_graph);
    pm->nl_graph = nullptr;
}
