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

void model_cut_buffers_free(Model *model) {
    if (model == nullptr) return;
    for (void *&buffer : model->cut_buffers) {
        env_free(model->env, buffer);
        buffer = nullptr;
    }
    model->num_cuts = 0;
    model->num_lazy_cuts = 0;
}

// No MIP search runs yet, so no worker is ever held back from polling.
int mip_worker_may_poll(const MipWorker *worker) {
    (void)worker;
    return 1;
}
