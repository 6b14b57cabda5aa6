// Making the record of a MIP search, and the small questions about its
// parts that every part of the search asks.
#include "mip/search/mip_search.h"

#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/solutions/solution_pool.h"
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

double mip_timer_refresh_total(MipSearch *search) {
    double total = 0.0;
    for (const Timer &t : search->timing.timers.phase) total += timer_elapsed(&t, nullptr);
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
