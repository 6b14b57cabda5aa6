// The general-constraint and nonlinear stores are not built yet: models
// never hold such constraints, so releasing clears the counters and frees
// single blocks, and nothing is ever pending.
#include "nonlinear/nl_model_data.h"

#include "model/model.h"
#include "runtime/alloc.h"

void gen_constrs_free_model_data(Env *env, ModelData *data) {
    if (data == nullptr) return;
    env_free(env, data->gen_constrs);
    data->gen_constrs = nullptr;
    data->num_gen_constrs = 0;
    data->num_func_constrs = 0;
    data->num_norm2_constrs = 0;
    data->num_func_nonlinear = 0;
    data->num_func_default = 0;
}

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

void genconstr_pending_free(Env *env, GenConstrPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

void nl_pending_free(Env *env, NLPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

void genconstr_pending_census(const GenConstrPending *pending, int *changes, int *names) {
    (void)pending;
    if (changes != nullptr) *changes = 0;
    if (names != nullptr) *names = 0;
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
