// The heuristics' entries of the MIP search's upper-services table; the
// entries of heuristics not built yet keep the search's defaults, which
// find nothing.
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

void discard_pending(Env *env, MipWorker *worker) {
    discard_pending_lp(env, worker);
    discard_pending_submip(env, worker);
}

// The core passes its NoRel start as an untyped pointer it never fills:
// the run takes the start flag alone.
int run_norel_timed_entry(MipSearch *search, Model *model, Timer *heuristic_timers,
                          double *stats, int32_t kind, double objective_limit, int32_t flags,
                          void *, WorkCounter *work) {
    return run_norel_timed(search, model, heuristic_timers, stats, kind, objective_limit, flags,
                           nullptr, work);
}

// NoRel in the tree between nodes: the main loop calls it on the calling
// thread outside deterministic phases.
int norel_tree_step(Env *env, MipSearch *search, int32_t flag, WorkCounter *work) {
    if (mip_in_parallel_phase(search)) return 0;
    return run_norel_node_heuristic(env, search, flag, work);
}

// The fixing toward the reference point that follows a tree restart: RINS
// in its first mode on the new root, without a worker; its column order
// draws from a stream seeded by the search's Seed, so that it is the same
// on every run.
int restart_point_fixing(MipNode *node, double fraction, double work_limit, WorkCounter *work) {
    const MipSearch *search = node->record->search;
    uint64_t rng = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(search->header.env->pv.Seed);
    return run_rins_heuristic(node, nullptr, &rng, fraction, 0, work_limit, nullptr, nullptr,
                              work);
}

// The LP-point fixing the root processing runs itself, under its root
// source.
int root_lp_point_fixing(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                         double *stats, WorkCounter *work) {
    return run_lp_point_fixing_heuristic(SOL_SRC_LP_POINT_ROOT, node, worker, relaxation, stats,
                                         nullptr, work);
}

// The MIP start retry's fixing list: no worker, no senses (every entry
// fixes), no minimum of fixed columns and no incumbent prefix kept.
int fix_and_propagate_list(int32_t source, MipNode *node, int32_t count, int32_t *columns,
                           double *values, int32_t stop_start, double fraction,
                           double work_limit, WorkCounter *work) {
    FixingPlan plan;
    plan.source = source;
    plan.count = count;
    plan.columns = columns;
    plan.values = values;
    plan.stop_start = stop_start;
    plan.fraction = fraction;
    plan.work_limit = work_limit;
    return fix_and_propagate(node, nullptr, &plan, nullptr, nullptr, nullptr, nullptr, work);
}

// The partition heuristic of root processing (kind 0) and of the optimize
// path after the search (kind 1).
int partition_heuristic_entry(MipNode *node, int32_t kind, WorkCounter *work) {
    return run_partition_heuristic(node, kind, nullptr, work);
}

MipUpperServices make_table() {
    MipUpperServices t = *mip_upper_services_defaults();
    t.run_no_incumbent_heuristics = run_no_incumbent_heuristics;
    t.run_node_heuristics = run_node_heuristics;
    t.run_norel_timed = run_norel_timed_entry;
    t.norel_tree_step = norel_tree_step;
    t.norel_data_free = norel_data_free;
    t.adapt_heuristic_frequency = adapt_heuristic_frequency;
    t.repair_point = repair_point_by_submip;
    t.discard_pending = discard_pending;
    t.set_partition_state_free = set_partition_state_free;
    t.restart_point_fixing = restart_point_fixing;
    t.run_lp_point_fixing = root_lp_point_fixing;
    t.random_shift_local_search = random_shift_local_search;
    t.fix_and_propagate_list = fix_and_propagate_list;
    t.fixed_charge_prepare = detect_fixed_charge_network;
    t.run_partition_heuristic = partition_heuristic_entry;
    return t;
}

}  // namespace

const MipUpperServices *heuristic_upper_services(void) {
    static const MipUpperServices table = make_table();
    return &table;
}
