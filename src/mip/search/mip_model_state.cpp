// The MIP state kept on a model and what the lower layers read of a
// search.  The searches do not run yet: these release what a model can
// hold today and read nothing of a search.
#include "mip/search/mip_model_state.h"

#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/errors.h"
#include "runtime/alloc.h"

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

void mip_presolve_view(MipSearch *search, MipPresolveView *out) {
    (void)search;
    *out = MipPresolveView{};
}

void mip_presolve_substituted(MipSearch *search, int32_t count) {
    (void)search;
    (void)count;
}

void mip_presolve_symmetry_state(MipSearch *search, int state, int clear_counter) {
    (void)search;
    (void)state;
    (void)clear_counter;
}

int mip_has_bound_changes(Model *model) {
    (void)model;
    return 0;
}

// No model keeps the list yet, so nothing can be appended to it.
int mip_push_bound_change(Model *model, int32_t col, char sense, double value) {
    (void)model;
    (void)col;
    (void)sense;
    (void)value;
    return ERR_INVALID_ARGUMENT;
}
