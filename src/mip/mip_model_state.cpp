// Release of the MIP state kept on a model.  The search records are not
// built yet; these release what a model can hold today.
#include "mip/mip_model_state.h"

#include "model/model.h"
#include "runtime/alloc.h"

void mip_free_search(Env *env, MipSearch **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

void model_solution_store_clear(Model *model) {
    (void)model;
}

void node_domain_record_free(Env *env, NodeDomainRecord **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

// No MIP search runs yet, so no worker is ever held back from polling.
int mip_worker_may_poll(const MipWorker *worker) {
    (void)worker;
    return 1;
}

// The search records hold no incumbent and no priorities yet.
double mip_incumbent_obj(MipSearch *search) {
    (void)search;
    return 1e100;
}

const int32_t *mip_search_branch_priority(MipSearch *search) {
    (void)search;
    return nullptr;
}
