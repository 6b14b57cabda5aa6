// The nonlinear store is not built yet: models never hold nonlinear
// constraints, so releasing frees single blocks and nothing is ever pending.
// The general constraints live in genconstr_store.cpp.
#include "nonlinear/nl_model_data.h"

#include "model/model.h"
#include "runtime/alloc.h"

void nl_store_free(Env *env, NLStore **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

void nlfunc_free_model_data(Env *env, ModelData *data) {
    if (data == nullptr) return;
    nlfunc_list_free(env, &data->nlfunc);
    data->num_nlfunc = 0;
}

void nlfunc_list_free(Env *env, NLFuncConstrList **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

void nl_pending_free(Env *env, NLPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

void nl_pending_census(const NLPending *pending, int *changes, int *names, int *tags) {
    (void)pending;
    if (changes != nullptr) *changes = 0;
    if (names != nullptr) *names = 0;
    if (tags != nullptr) *tags = 0;
}

void nlfunc_pending_census(const NLFuncConstrList *list, int *any) {
    if (any != nullptr) *any = list != nullptr ? 1 : 0;
}
