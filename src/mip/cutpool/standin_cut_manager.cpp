// The cut manager as the search uses it before any separator exists: four
// empty pools, and a cut loop that adds nothing.
#include "mip/cutpool/cut_manager.h"

#include "mip/search/mip_search.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

int cut_manager_create(MipSearch *search) {
    Env *env = search->header.env;
    CutManager *manager = env_new<CutManager>(env);
    if (manager == nullptr) return ERR_OUT_OF_MEMORY;
    for (CutPool &pool : manager->pools) cut_pool_init(&pool);
    search->parts.cut_manager = manager;
    return 0;
}

void cut_manager_free(Env *env, CutManager **manager) {
    if (manager == nullptr || *manager == nullptr) return;
    // The active pool only refers to cuts the other pools own.
    for (int32_t k = 0; k < CUT_MANAGER_POOLS; k++) {
        CutPool &pool = (*manager)->pools[k];
        if (k != CUT_POOL_ACTIVE) cut_pool_clear(env, &pool);
        cut_pool_free_arrays(env, &pool);
    }
    env_delete(env, *manager);
    *manager = nullptr;
}

int cut_loop(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker, int32_t round_limit,
             int32_t *cuts_added, Timer *class_timers, double *cut_stats, WorkCounter *work) {
    (void)node;
    (void)relaxation;
    (void)worker;
    (void)round_limit;
    (void)class_timers;
    (void)cut_stats;
    (void)work;
    if (cuts_added != nullptr) *cuts_added = 0;
    return 0;
}

int cut_manager_merge_new_cuts(MipSearch *search, int32_t *merged, WorkCounter *work) {
    (void)search;
    (void)work;
    if (merged != nullptr) *merged = 0;
    return 0;
}

double cut_lp_growth(MipSearch *search, NodeRelaxation *relaxation) {
    (void)search;
    (void)relaxation;
    return 0.0;
}
