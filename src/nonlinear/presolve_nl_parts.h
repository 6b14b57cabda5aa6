// The nonlinear parts of a presolve working model that this layer owns:
// the copies of the model's nonlinear function constraints
// (PresolveModel::nl_funcs) and the expression graph of the nonlinear
// presolve (PresolveModel::nl_graph).  The working model frees them through
// the model's hook table when it goes.
#pragma once

struct Env;
struct PresolveModel;

// Frees the nonlinear function constraints and their array; nulls the
// array and zeroes the counts.
void nl_funcs_free(Env *env, PresolveModel *pm);
// Frees the expression graph and nulls it.
void nl_graph_free(Env *env, PresolveModel *pm);
