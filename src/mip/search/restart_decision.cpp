// Restart decisions of a MIP search: the requests made while the search
// runs and the rules the node loop asks between nodes (the test by a
// sub-model is in restart_submodel_test.cpp).
#include <algorithm>
#include <cmath>

#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/root_driver.h"
#include "runtime/env.h"

int restart_enabled(const Env *env) {
    return env->pv.KEST_PAR_MIPLIM < 1e100 && env->pv.Presolve != 0 &&
                   env->pv.KEST_PAR_PREMAKEEQ == 0.0
               ? 1
               : 0;
}

void mip_request_restart(MipSearch *search, int32_t level) {
    // Requests from the root processing and the node reductions are not
    // honoured yet: the search runs on, and only a forced restart or the
    // explored-node rule restarts it.
    (void)search;
    (void)level;
}

void mip_force_restart(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    root->restarts.external_restart = 1;
    root->restarts.restart_level = std::max<int32_t>(root->restarts.restart_level, 1);
}

int mip_large_reductions(const Env *env, MipSearch *search) {
    return mip_fixings_warrant_restart(env, search) ? 1 : 0;
}

int restart_decision(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    if (restart_model_supported(search) == 0) return 0;
    const MipRestartState &r = root->restarts;
    if (r.external_restart != 0) return 1;
    const double limit = env->pv.KEST_PAR_MIPLIM;
    if (limit >= 1e100) return 0;
    const double n = root->nodes.tree_nodes;
    if (limit != 510.0 && root->nodes.explored_nodes >= limit && n > 0.0 && r.tree_restarts == 0)
        return 1;
    // The rules on pending requests, on the fixings at the root and on the
    // growth of the tree are not asked yet: the search goes on.
    return 0;
}

