// The heuristics the search core asks at its own call points (the rows'
// execs; the rows are in heuristic_rows.cpp), and the entries of the MIP
// search's upper-services table that are not heuristics: freeing and
// discarding what the heuristics keep, and the fixed-charge preparation.
#include "heuristics/heuristic_services.h"

#include "heuristics/fix_and_propagate.h"
#include "heuristics/fixed_charge_network.h"
#include "heuristics/guided_fixing.h"
#include "heuristics/heuristic_dispatch.h"
#include "heuristics/heuristic_outcomes.h"
#include "heuristics/lp_point_fixing.h"
#include "heuristics/no_incumbent.h"
#include "heuristics/norel_driver.h"
#include "heuristics/partition_heuristics.h"
#include "heuristics/pending_subproblems.h"
#include "heuristics/point_repair.h"
#include "heuristics/set_partition_search.h"
#include "heuristics/shift_search.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_upper_services.h"
#include "runtime/env.h"

namespace {

// The call is one of the points in mask: *outcome starts as not run.
bool asked_at(const HeuristicCall *call, uint32_t mask, PluginOutcome *outcome) {
    *outcome = PLUGIN_DID_NOT_RUN;
    return (call->point & mask) != 0 && call->node != nullptr;
}

void discard_pending(Env *env, MipWorker *worker) {
    discard_pending_lp(env, worker);
    discard_pending_submip(env, worker);
}

MipUpperServices make_table() {
    MipUpperServices t = *mip_upper_services_defaults();
    t.norel_data_free = norel_data_free;
    t.discard_pending = discard_pending;
    t.set_partition_state_free = set_partition_state_free;
    t.fixed_charge_prepare = detect_fixed_charge_network;
    return t;
}

}  // namespace

int core_no_incumbent_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                           WorkCounter *work) {
    const HeurNoIncumbentArgs *a = call->no_incumbent;
    if (!asked_at(call, HEUR_POINT_BEFORE_ROOT | HEUR_POINT_ROOT_FIRST | HEUR_POINT_ROOT_ROUNDS,
                  outcome) ||
        a == nullptr)
        return 0;
    MipSearch *search = call->site.search;
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_no_incumbent_heuristics(call->node, call->site.worker, a->full, a->final,
                                       search->timing.timers.heuristic, search->stats, work);
}

int core_partition_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *work) {
    if (!asked_at(call, HEUR_POINT_ROOT_PARTITION | HEUR_POINT_AFTER_SEARCH, outcome)) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_partition_heuristic(call->node, call->point == HEUR_POINT_AFTER_SEARCH ? 1 : 0,
                                   nullptr, work);
}

// NoRel on the search's model, its effort by the stage: 0 before the root
// LP, 2 after the rounds.
int core_root_norel_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *work) {
    if (!asked_at(call, HEUR_POINT_ROOT_NOREL_BEFORE_LP | HEUR_POINT_ROOT_NOREL_AFTER_ROUNDS,
                  outcome))
        return 0;
    MipSearch *search = call->site.search;
    const int32_t effort = call->point == HEUR_POINT_ROOT_NOREL_AFTER_ROUNDS ? 2 : 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_norel_timed(search, search->header.model, search->timing.timers.heuristic,
                           search->stats, effort, 1e100, 0, nullptr, work);
}

// The LP-point fixing of the root under its root source, with its record
// of calls and successes in the search's statistics.
int core_lp_point_fixing_exec(HeuristicPlugin *, const HeuristicCall *call,
                              PluginOutcome *outcome, WorkCounter *work) {
    if (!asked_at(call, HEUR_POINT_ROOT_LP_POINT, outcome)) return 0;
    MipSearch *search = call->site.search;
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_lp_point_fixing_heuristic(SOL_SRC_LP_POINT_ROOT, call->node, call->site.worker,
                                         call->relaxation,
                                         search->stats + MIP_STAT_LP_POINT_FIXING_STATE, nullptr,
                                         work);
}

int core_node_heuristics_exec(HeuristicPlugin *, const HeuristicCall *call,
                              PluginOutcome *outcome, WorkCounter *work) {
    const HeurNodeArgs *a = call->node_heuristics;
    if (!asked_at(call, HEUR_POINT_NODE, outcome) || a == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_node_heuristics(call->node, call->site.worker, call->relaxation, a->nodes,
                               a->iterations, call->final_root_call, a->rins_adjust,
                               a->heur_enable, a->improve_runs, a->improve_log_sum,
                               a->search_timers, a->heuristic_timers, a->stats, work);
}

int core_frequency_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *) {
    *outcome = PLUGIN_DID_NOT_RUN;
    const HeurFrequencyArgs *f = call->frequency;
    if (call->point != HEUR_POINT_FREQUENCY || f == nullptr) return 0;
    adapt_heuristic_frequency(call->site.search, f->rins_adjust, f->improve_runs,
                              f->improve_log_sum);
    *outcome = PLUGIN_FOUND_NOTHING;
    return 0;
}

// NoRel in the tree between nodes, outside deterministic phases, under
// the parameters of the outermost search's environment.
int core_tree_norel_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    MipSearch *search = call->site.search;
    if (call->point != HEUR_POINT_BETWEEN_NODES || mip_in_parallel_phase(search)) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_norel_node_heuristic(mip_root_search(search)->header.env, search, 0, work);
}

// The fixing toward the reference point that follows a tree restart: RINS
// in its first mode on a hundredth of the columns, without a worker; its
// column order draws from a stream seeded by the search's Seed, so that
// it is the same on every run.
int core_restart_fixing_exec(HeuristicPlugin *, const HeuristicCall *call,
                             PluginOutcome *outcome, WorkCounter *work) {
    if (!asked_at(call, HEUR_POINT_RESTART, outcome)) return 0;
    const MipSearch *search = call->node->record->search;
    uint64_t rng = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(search->header.env->pv.Seed);
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_rins_heuristic(call->node, nullptr, &rng, 0.01, 0, call->work_limit, nullptr,
                              nullptr, work);
}

int core_repair_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    HeurRepairArgs *r = call->repair;
    if (call->point != HEUR_POINT_REPAIR || r == nullptr) return 0;
    const int rc = repair_point_by_submip(call->site.search, r->point, r->objective,
                                          &r->repaired, work);
    *outcome = r->repaired != 1e101 ? PLUGIN_FOUND_SOLUTION : PLUGIN_FOUND_NOTHING;
    return rc;
}

int core_shift_walk_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    HeurShiftWalkArgs *a = call->shift_walk;
    if (call->point != HEUR_POINT_SHIFT_WALK || a == nullptr) return 0;
    const int rc = random_shift_local_search(a->model, a->rng, a->point, a->col_types, a->lower,
                                             a->upper, a->cutoff, a->best_point, &a->best_score,
                                             a->iteration_limit, a->timer, work);
    *outcome = a->best_score == 0 ? PLUGIN_FOUND_SOLUTION : PLUGIN_FOUND_NOTHING;
    return rc;
}

// The MIP start retry's fixing list: no worker, no senses (every entry
// fixes), no minimum of fixed columns and no incumbent prefix kept.
int core_fix_list_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    const HeurFixListArgs *f = call->fix_list;
    if (!asked_at(call, HEUR_POINT_START_RETRY, outcome) || f == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    FixingPlan plan;
    plan.source = f->source;
    plan.count = f->count;
    plan.columns = f->columns;
    plan.values = f->values;
    plan.stop_start = f->stop_start;
    plan.fraction = f->fraction;
    plan.work_limit = call->work_limit;
    return fix_and_propagate(call->node, nullptr, &plan, nullptr, nullptr, nullptr, work);
}

const MipUpperServices *heuristic_upper_services(void) {
    static const MipUpperServices table = make_table();
    return &table;
}
