// Making and freeing the record of a MIP search.
#include "mip/search/mip_search.h"

#include <algorithm>

#include "model/model.h"
#include "model/presolve_link.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

int mip_search_new(Env *env, MipSearch **out) {
    *out = nullptr;
    MipSearch *search = env_new<MipSearch>(env);
    if (search == nullptr) return ERR_OUT_OF_MEMORY;
    search->header.env = env;
    search->links.root = search;
    search->links.active = search;
    mip_timers_init(&search->timing.timers);
    const int rc = mip_plugins_create(env, mip_plugins_installed(), &search->plugins);
    if (rc != 0) {
        mip_free_search(env, &search);
        return rc;
    }
    *out = search;
    return 0;
}

// The components held by pointer are freed here, each by the routine of
// its own subsystem, as they come; the arrays free themselves with the
// record.
void mip_free_search(Env *env, MipSearch **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    MipSearch *search = *handle;
    *handle = nullptr;
    // The workers from the last slot down; the counts never name a slot
    // that is gone.
    MipSearchHeader &header = search->header;
    for (int64_t i = header.workers.count() - 1; i >= 0; i--) {
        header.worker_slots = static_cast<int32_t>(i);
        header.workers_in_use = std::min(header.workers_in_use, header.worker_slots);
        mip_worker_free(&header.workers[i]);
    }
    header.workers.reset();
    // The nested searches of the chain belong to the root.
    MipSearchLinks &links = search->links;
    for (int32_t i = 0; i < links.nested_count; i++) mip_free_search(env, &links.nested[i]);
    links.nested_count = 0;
    mutex_destroy(&search->parts.node_lock);
    mip_plugins_free(env, &search->plugins);
    // A model the search took over goes after the record, with its log.
    Model *owned = nullptr;
    if (header.owns_model != 0) {
        PresolveLink link{nullptr, header.presolve_link};
        reduction_log_free(env, &link);
        owned = header.model;
    }
    env_delete(env, search);
    model_destroy(&owned);
}
