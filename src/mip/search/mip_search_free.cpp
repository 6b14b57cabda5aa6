// Taking a MIP search apart: the components it holds by pointer, each
// freed by the routine of its own subsystem, in the order that keeps every
// reference valid while it is still used (workers before the queue whose
// nodes they hold, nested searches before the root that owns them, the
// record before the model it took over).  The arrays free themselves with
// the record.
#include <algorithm>

#include "mip/branching/node_queue.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/cutpool/literal_graph.h"
#include "mip/cutpool/cut_strengthening.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/product_relations.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_components.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_symmetry.h"
#include "mip/search/mip_takeovers.h"
#include "mip/search/mip_upper_services.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/presolve_link.h"
#include "runtime/threads.h"

void mip_free_scenario_models(Env *env, MipSearch *search) {
    (void)env;
    MipScenarioState &sc = search->scenarios;
    for (int64_t s = 0; s < sc.scenario_models.capacity(); s++) model_destroy(&sc.scenario_models[s]);
    sc.scenario_models.reset();
    sc.scenario_index.reset();
    sc.slot_scenarios.reset();
    sc.slot_pending.reset();
    sc.slot_has_pending.reset();
    sc.slot_obj.reset();
    sc.slot_start_obj.reset();
    sc.slot_counters.reset();
    sc.slot_work.reset();
    sc.slot_allowance.reset();
    sc.slot_count = 0;
    sc.scenario_runs.reset();
    sc.scenario_count = 0;
}

void mip_free_norel_data(Env *env, MipSearch *search) {
    if (search->heuristics.norel == nullptr) return;
    mip_upper_services()->norel_data_free(env, &search->heuristics.norel);
}

void mip_free_search(Env *env, MipSearch **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    MipSearch *search = *handle;
    *handle = nullptr;
    // A background job still running is stopped first (a root processing
    // that ended on an error never collected it); a model the presolve job
    // prepared for a restart that did not come goes with the search.
    background_presolve_free(env, &search->parts.background_jobs[MIP_PRESOLVE_JOB]);
    background_feasibility_free(env, &search->parts.background_jobs[MIP_FEASIBILITY_JOB]);
    model_destroy(&search->restarts.restart_model);
    mip_free_norel_data(env, search);
    mip_free_scenario_models(env, search);
    // The workers from the last slot down; the counts never name a slot
    // that is gone.
    MipSearchHeader &header = search->header;
    for (int64_t i = header.workers.count() - 1; i >= 0; i--) {
        header.worker_slots = static_cast<int32_t>(i);
        header.workers_in_use = std::min(header.workers_in_use, header.worker_slots);
        mip_worker_free(&header.workers[i]);
    }
    header.workers.reset();
    MipSearchComponents &parts = search->parts;
    node_queue_free(&parts.node_queue);
    // The nested searches of the chain belong to the root.
    MipSearchLinks &links = search->links;
    for (int32_t i = 0; i < links.nested_count; i++) mip_free_search(env, &links.nested[i]);
    links.nested_count = 0;
    components_discard_stored(search);
    mip_symmetry_data_free(env, &search->symmetry.symmetry);
    symmetry_list_free(env, &search->symmetry.symmetry_list);
    product_relation_store_free(env, &parts.product_relations);
    product_map_free(env, &parts.product_term_map);
    product_relax_free(env, &parts.product_relaxation);
    implication_table_free(env, &parts.implications);
    singleton_row_table_free(env, &parts.singleton_rows);
    for (CliqueTable *&table : parts.cliques) clique_table_free(env, &table);
    for (LearnedRowStore *&store : parts.learned_rows) learned_rows_free(env, &store);
    literal_graph_free(env, &parts.literal_graph);
    cut_manager_free(env, &parts.cut_manager);
    cut_manager_free(env, &parts.cut_manager_b);
    mip_drop_adopted_cuts(env, search);
    cut_sparsify_workspace_free(env, &parts.sparsify);
    for (PseudocostTable *&table : parts.pseudocosts) pseudocost_table_free(env, &table);
    solution_pool_free(env, &parts.solution_pool);
    mutex_destroy(&parts.node_lock);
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
