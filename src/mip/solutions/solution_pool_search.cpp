// The solution pool as a part of a MIP search: its settings from the
// search's environment and figures, and its creation into the search.
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"

void solution_pool_settings_for_search(const MipSearch *search, SolutionPoolSettings *out) {
    const Env *env = search->header.env;
    const ParamValues &pv = env->pv;
    const bool is_root = search->links.parent == nullptr;
    *out = SolutionPoolSettings{};
    out->is_root = is_root ? 1 : 0;
    out->capacity = solution_pool_capacity_for(out->is_root, search->settings.strategy.pool_search_mode,
                                               pv.PoolSolutions);
    out->cutoff_param = pv.Cutoff;
    out->objective_step = search->objective.objective_step;
    out->objective_constant = (search->header.model != nullptr && search->header.model->data != nullptr)
                                  ? search->header.model->data->lin.obj_con
                                  : 0.0;
    out->int_feas_tol = pv.IntFeasTol;
    out->optimality_tol = pv.OptimalityTol;
    out->pool_gap = pv.PoolGap;
    out->pool_gap_abs = pv.PoolGapAbs;
    out->scenario_count = search->scenarios.scenario_count;
}

int solution_pool_create_for_search(MipSearch *search) {
    SolutionPoolSettings settings;
    solution_pool_settings_for_search(search, &settings);
    const MipSearch *root = search->links.root;
    const SolutionPool *root_pool =
        (root != nullptr && root != search) ? root->parts.solution_pool : nullptr;
    return solution_pool_create(search->header.env, &settings, search, root_pool,
                                search->scenarios.scenario_map.data(),
                                &search->parts.solution_pool);
}
