// The internal function-constraint list of a model.  The nonlinear
// objective and constraints live in nl_store.cpp, the general constraints
// in genconstr_store.cpp.
#include "model/nl_model_data.h"

#include "model/model.h"
#include "runtime/alloc.h"

void nlfunc_free_model_data(Env *env, ModelData *data) {
    if (data == nullptr) return;
    nlfunc_list_free(env, &data->nl.nlfunc);
    data->num_nlfunc = 0;
}

void nlfunc_list_free(Env *env, NLFuncConstrList **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

void nlfunc_pending_census(const NLFuncConstrList *list, int *any) {
    if (any != nullptr) *any = list != nullptr ? 1 : 0;
}
