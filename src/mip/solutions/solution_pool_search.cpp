// The solution pool as a part of a MIP search: its settings from the
// search's environment and figures, its creation into the search, and the
// views of the search's model and of the original model that its routines
// read.
#include <algorithm>

#include "mip/search/mip_queries.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"

// Lets pool routines that read only narrow records serve a full MipSearch. Creation first fills
// the settings record, then hands it over with the root's pool and a scenario map when the search
// is nested. The views hold pointers into the models' own arrays, so they are usable only while
// those models stay in place. The original view also carries a callback with the search as its
// context, which leads back to the mapping at the end: up to the root's columns first, then
// through the root's presolve link.
void solution_pool_settings_for_search(const MipSearch *search, SolutionPoolSettings *out) {
    const Env *env = search->header.env;
    const ParamValues &pv = env->pv;
    const bool is_root = search->links.parent == nullptr;
    *out = SolutionPoolSettings{};
    out->is_root = is_root ? 1 : 0;
    // Reads out->is_root, so that field must be set first. A nested search with pool_search_mode 0
    // gets capacity 3, while a root search gets PoolSolutions whatever its mode.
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
    // A search that is its own root, or has none, passes a null root pool, and the map below then
    // stays unfilled.
    const SolutionPool *root_pool =
        (root != nullptr && root != search) ? root->parts.solution_pool : nullptr;
    // A nested search's scenario entries start from the root pool's
    // entries of the same scenarios.
    EnvArray<int32_t> entries;
    const int32_t count = search->scenarios.scenario_count;
    if (root_pool != nullptr && count > 0) {
        // A failed reservation returns before the pool is made, so the search's pool field is not
        // touched.
        KSM_TRY(entries.reserve(search->header.env, count));
        for (int32_t k = 0; k < count; k++) entries[k] = mip_scenario_root_entry(search, k);
    }
    return solution_pool_create(search->header.env, &settings, search, root_pool, entries.data(),
                                &search->parts.solution_pool);
}

namespace {

int uncrush_for_pool(void *context, const double *x, double *out) {
    return mip_uncrush_to_original(static_cast<MipSearch *>(context), x, out);
}

}  // namespace

void solution_pool_views_for_search(MipSearch *search, SearchPoolViews *out) {
    *out = SearchPoolViews{};
    const Model *model = search->header.model;
    if (model != nullptr && model->data != nullptr) {
        out->model.col_count = model->data->num_vars;
        out->model.col_types = model->data->lin.vtype;
        // A negative selector index is raised to 0, so -1 becomes 0 and the view never holds a
        // negative column.
        out->model.selector_begin = std::max(scenario_first_selector(search), 0);
    }
    MipSearch *root = mip_root_search(search);
    Model *original = root->header.model != nullptr ? root->header.model->links.original : nullptr;
    // Returning here leaves the model view filled and the original view zeroed.
    if (root->header.presolve_link == nullptr || original == nullptr || original->data == nullptr)
        return;
    out->original = original;
    out->orig.col_count = original->data->num_vars;
    out->orig.col_types = original->data->lin.vtype;
    out->orig.pool_ignore = original->elem_attrs.pool_ignore;
    out->orig.uncrush = uncrush_for_pool;
    // The context is this search, not the root, because the points to be mapped are over this
    // search's columns.
    out->orig.uncrush_context = search;
    if (root->scenarios.scenario_count > 0 && original->data->scen.sel_count > 0) {
        out->orig.selector_begin = original->data->scen.sel_first;
        out->orig.scenario_count = original->data->scen.sel_count;
        // With a map of {0, -1, 1}, original scenario 2 is the search's scenario 1, and original
        // scenario 1 has no counterpart.
        out->orig.scenario_to_search = root->scenarios.original_count > 0
                                           ? root->scenarios.scenario_index.data()
                                           : nullptr;
    }
}

int mip_uncrush_to_original(MipSearch *search, const double *x, double *out) {
    MipSearch *root = mip_root_search(search);
    const Model *root_model = root->header.model;
    const Model *original = root_model != nullptr ? root_model->links.original : nullptr;
    if (root_model == nullptr || root_model->data == nullptr || original == nullptr ||
        original->data == nullptr || root->header.presolve_link == nullptr)
        return ERR_NULL_ARGUMENT;
    const int32_t root_cols = root_model->data->num_vars;
    EnvArray<double> root_x;
    KSM_TRY(root_x.reserve(search->header.env, root_cols > 0 ? root_cols : 1));
    // This step writes only to the temporary root point, so if it fails, out is still unchanged.
    KSM_TRY(mip_uncrush_to_root(search, x, root_x.data()));
    return uncrush_primal(search->header.env, root->header.presolve_link, root_x.data(), out,
                          original->data->num_vars);
}
