// The part of a presolve working model that this layer owns: the
// expression graph of the nonlinear presolve (PresolveModel::nl_graph).
// The working model frees it through the model's hook table when it goes.
#pragma once

struct Env;
struct PresolveModel;

// Frees the expression graph and nulls it.
void nl_graph_free(Env *env, PresolveModel *pm);
