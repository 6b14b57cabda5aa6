// Making the record of a MIP search, and the small questions about its
// parts that every part of the search asks.
#include "mip/search/mip_search.h"

#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/errors.h"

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

// The search's Timers run against the caller's counter, which worker 0 of
// the root search charges; a running Timer counts up to it, and counts
// nothing while there is no such worker to read it from.
double mip_timer_refresh_total(MipSearch *search) {
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const WorkCounter *counter =
        root->header.workers.count() > 0 ? root->header.workers[0].work.work : nullptr;
    double total = 0.0;
    for (const Timer &t : search->timing.timers.phase) {
        if (!t.running)
            total += t.value;
        else if (counter != nullptr)
            total += timer_elapsed(&t, counter);
    }
    search->timing.timer_total = total;
    return total;
}

double *mip_domain_lb(MipSearch *search) {
    ImplicationTable *table = search->parts.implications;
    return table != nullptr && table->domain != nullptr ? domain_lower_bounds(table->domain)
                                                        : nullptr;
}

double *mip_domain_ub(MipSearch *search) {
    ImplicationTable *table = search->parts.implications;
    return table != nullptr && table->domain != nullptr ? domain_upper_bounds(table->domain)
                                                        : nullptr;
}

const char *mip_working_types(const MipSearch *search) {
    if (search == nullptr) return nullptr;
    if (!search->copies.var_types_override.empty()) return search->copies.var_types_override.data();
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return nullptr;
}

const char *mip_column_types(const MipSearch *search) {
    const char *types = mip_working_types(search);
    if (types != nullptr || search == nullptr) return types;
    const Model *model = search->header.model;
    return model != nullptr && model->data != nullptr ? model->data->lin.vtype : nullptr;
}

int mip_solution_count(const MipSearch *search) {
    if (search == nullptr || search->parts.solution_pool == nullptr) return 0;
    return search->parts.solution_pool->count;
}

// The pool's incumbent is its first entry with a point in the search's
// model.
int mip_has_incumbent(const MipSearch *search) {
    const SolutionPool *pool = search->parts.solution_pool;
    return pool != nullptr && pool->first_model_point >= 0 ? 1 : 0;
}
