// The nonlinear function constraints of a presolve model (nl.funcs with
// nl.num_funcs and nl.func_capacity; model/nlfunc.h): the presolve model
// owns them and frees them with itself.
#pragma once

#include <cstdint>

struct Env;
struct NLFuncConstr;
struct NLFuncConstrList;
struct PresolveModel;

// Copies the items into a new list and moves it in (presolve_add_nlfuncs);
// sets nl.has_expr_func when one is of type 6 and charges count work
// units.  The list is freed on every way out.  0 or 10001.
int presolve_set_nlfuncs(Env *env, PresolveModel *pm, int32_t count, NLFuncConstr *const *items);
// Moves every item of the list to the end of the presolve model's array,
// marks COLFLAG_NL on its resultant and argument (type 6: on every column
// of its expression), charges 1.5 work units per item and leaves the list
// empty.  0 or 10001 (the list then keeps what was not moved).
int presolve_add_nlfuncs(Env *env, NLFuncConstrList *list, PresolveModel *pm);
// Frees every item and the array; the counts become 0.
void presolve_free_nlfuncs(Env *env, PresolveModel *pm);
