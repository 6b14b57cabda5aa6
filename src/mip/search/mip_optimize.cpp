// The branch-and-cut driver: the start or resume of the search on the
// presolved model, the loop of worker 0 over the nodes on the calling
// thread, the improvement phase, and the end of the search.  Worker 0
// explores the tree alone unless the phases of mip_parallel_loop are
// switched on for searches with several workers.
#include "mip/search/mip_scenarios.h"
#include "mip/search/scenario_submodels.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_optimize.h"

#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/node_file.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/node_select.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/bound_proof_rows.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/lazy_constraints.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_components.h"
#include "mip/search/mip_loop_support.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_parallel_loop.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_search_end.h"
#include "mip/search/mip_termination.h"
#include "mip/search/node_processing.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

MipSearch *active_of(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    return root->links.active != nullptr ? root->links.active : root;
}

// The snapshot of the active search's Timers and statistics taken before
// each node, against which the worker's copies are merged back.
struct LoopSnapshot {
    MipSearchTimerGroup timers;
    double stats[MIP_STAT_SLOTS];
};

int take_snapshot(MipSearch *active, MipWorker *worker, LoopSnapshot *snapshot) {
    snapshot->timers = active->timing.timers;
    std::memcpy(snapshot->stats, active->stats, sizeof snapshot->stats);
    worker->work.timers = active->timing.timers;
    if (worker->phase.stats.empty())
        KSM_TRY(worker->phase.stats.resize(active->header.env, MIP_STAT_SLOTS));
    std::memcpy(worker->phase.stats.data(), active->stats, sizeof snapshot->stats);
    return 0;
}


// The tests after each node, in order; each gives the search its say only
// while the status is still 1.
int32_t status_after_node(MipSearch *search, WorkCounter *counter) {
    MipSearch *root = mip_root_search(search);
    int32_t status = mip_check_status(search, counter);
    NodeQueue *queue = root->parts.node_queue;
    if (status == 1 && queue != nullptr && queue->held_heap.count > 0) {
        mip_leave_outer_approximation(search->header.env, search, counter);
        status = root->header.status;
    }
    if (status == 1 && root->header.mode != 2) status = mip_check_improve_start(search, counter);
    if (status == 1) status = mip_check_soft_limits(root, counter);
    mip_announce_completion(search);
    if (status == 1 && search->header.env->pv.KEST_PAR_DISTRIBUTED == 1)
        status = mip_check_rampup_stop(root);
    if (status != 1 && root->header.status == 1) root->header.status = status;
    return status;
}


// Branches the node under the branching Timer; an integral node after the
// branching offers its point, every child goes to the worker.
int branch_and_hold(MipNode **node, MipWorker *worker, MipSearch *search, WorkCounter *counter,
                    MipNode *children[2]) {
    KSM_TRY(mip_branch_node_timed(node, worker, &search->timing.timers.phase[MIP_TIMER_BRANCHING],
                                  counter, children));
    for (int k = 0; k < 2; k++) {
        if (children[k] == nullptr) continue;
        KSM_TRY(worker_add_to_dive(search->header.env, worker, children[k]));
        children[k] = nullptr;
    }
    return 0;
}

// One node of the loop: selected, settled before processing by its bound,
// or processed, branched and retired.  *node is the node in hand (null
// once it left the worker's hands); *none is set when no node was left.
int one_node(MipSearch *search, MipWorker *worker, WorkCounter *counter, MipNode **node,
             MipNode *children[2], int *none) {
    Env *env = search->header.env;
    MipSearch *active = active_of(search);
    *none = 0;
    KSM_TRY(node_select(active, worker, node, 1));
    if (*node == nullptr) {
        *none = 1;
        return 0;
    }
    MipNodeRecord *rec = (*node)->record;
    rec->main_thread_mark = 1;
    const double incumbent = mip_incumbent_obj(search);
    if (rec->lower_bound >= 1e100) {
        mip_node_set_state(*node, NODE_INFEASIBLE);
    } else if (rec->lower_bound >= incumbent) {
        mip_node_set_state(*node, NODE_CUTOFF);
    } else {
        KSM_TRY(worker_relaxation_for_node(*node, 0, &worker->parts.relaxation, counter));
        // Models with quadratic or nonlinear rows, whose node LP tolerance
        // is tightened here, are not searched yet.
        KSM_TRY(mip_process_node(*node, worker, worker->parts.relaxation));
        if (rec->state == NODE_INTEGRAL)
            KSM_TRY(mip_submit_node_lp_point(*node, worker, counter));
    }
    if (rec->state == NODE_FRACTIONAL) {
        MipSearch *root = mip_root_search(search);
        HeurNodeArgs args;
        args.nodes = mip_explored_nodes(root);
        args.iterations = mip_total_iterations(root);
        args.rins_adjust = &worker->phase.heuristic_counts[0];
        args.heur_enable = worker->phase.heuristic_events;
        args.improve_runs = &worker->phase.heuristic_counts[1];
        args.improve_log_sum = &worker->phase.heuristic_figures[0];
        args.search_timers = active->timing.timers.phase;
        args.heuristic_timers = active->timing.timers.heuristic;
        args.stats = active->stats;
        HeuristicCall call = heuristic_call_at(active, worker, *node, HEUR_POINT_NODE);
        call.relaxation = worker->parts.relaxation;
        call.node_heuristics = &args;
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        KSM_TRY(mip_run_heuristics(&active->plugins, &call, &outcome, counter));
    }
    if (mip_root_search(search)->header.status != 1) mip_node_set_state(*node, NODE_INTERRUPTED);
    KSM_TRY(mip_node_pack_basis(*node));
    // Branched under the branching Timer of the search the node belongs to:
    // the strong-branching switch of its selection compares that Timer with
    // the same search's total work (after a restart, the nested search's).
    if (mip_node_needs_branching(*node))
        KSM_TRY(branch_and_hold(node, worker, active, counter, children));
    if (*node == nullptr) return 0;
    if ((*node)->record->state == NODE_UNBOUNDED && mip_root_search(search)->header.status == 1)
        mip_root_search(search)->header.status = KSM_UNBOUNDED;
    KSM_TRY(mip_node_finish(node, search, worker));
    if (*node != nullptr) KSM_TRY(mip_node_retire(search, worker, node, 1));
    (void)env;
    return 0;
}

// The loop of worker 0 over the nodes, on the calling thread.
int single_worker_loop(MipSearch *search, WorkCounter *counter) {
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    MipWorker *worker = &root->header.workers[0];
    worker->work.work = counter;
    int32_t status = root->header.mode == 2 ? mip_check_status(search, counter)
                                            : mip_check_improve_start(search, counter);
    if (status != 1) {
        if (root->header.status == 1) root->header.status = status;
        node_relaxation_free(env, &worker->parts.relaxation);
        return 0;
    }
    LoopSnapshot *snapshot = env_calloc_n<LoopSnapshot>(env, 1);
    if (snapshot == nullptr) return ERR_OUT_OF_MEMORY;
    MipNode *node = nullptr;
    MipNode *children[2] = {nullptr, nullptr};
    int rc = 0;
    while (status == 1) {
        MipSearch *active = active_of(search);
        worker->phase.node_count = root->nodes.explored_nodes;
        worker->phase.heuristic_counts[0] = 0;
        worker->phase.heuristic_counts[1] = 0;
        worker->phase.heuristic_figures[0] = 0.0;
        // The single worker's phase is one node: every heuristic event is
        // open again.
        for (int32_t &e : worker->phase.heuristic_events) e = 1;
        KSM_TRY_GOTO(take_snapshot(active, worker, snapshot));
        // Restarts: between two nodes, with no node in hand.  The worker's
        // relaxation belongs to the model being left; after the restart the
        // loop goes on at the new search's root, unless the search ended.
        if (env->pv.KEST_PAR_MIPLIM < 1e100) {
            int restart = restart_decision(active);
            if (restart == -1) restart = restart_test_by_submodel(active, counter);
            if (restart > 0) {
                // The restart solves the root relaxation once more when the
                // root node kept its results; otherwise the relaxation of
                // the model being left is of no use to it.
                MipNode *root_node = active->root.root_node;
                if (root_node != nullptr && root_node->record != nullptr &&
                    root_node->record->lp_data != nullptr && root_node->record->lower != nullptr)
                    KSM_TRY_GOTO(worker_relaxation_for_node(root_node, 0,
                                                            &worker->parts.relaxation, counter));
                else
                    node_relaxation_free(env, &worker->parts.relaxation);
                mip_timer_refresh_total(active);
                KSM_TRY_GOTO(restart_search(active, worker->parts.relaxation, counter));
                worker = &root->header.workers[0];
                worker->work.work = counter;
                status = mip_check_status(search, counter);
                if (status != 1 && root->header.status == 1) root->header.status = status;
                continue;
            }
        }
        const HeuristicCall between =
            heuristic_call_at(active, worker, nullptr, HEUR_POINT_BETWEEN_NODES);
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        KSM_TRY_GOTO(mip_run_heuristics(&active->plugins, &between, &outcome, counter));
        mip_update_infproof_level(active, counter);
        if (env->pv.MIPFocus == 3) KSM_TRY_GOTO(worker_requeue_all_nodes(worker));

        int none = 0;
        KSM_TRY_GOTO(one_node(search, worker, counter, &node, children, &none));
        if (none) break;
        HeurFrequencyArgs outcomes;
        outcomes.rins_adjust = worker->phase.heuristic_counts[0];
        outcomes.improve_runs = worker->phase.heuristic_counts[1];
        outcomes.improve_log_sum = worker->phase.heuristic_figures[0];
        HeuristicCall adapt = heuristic_call_at(active, worker, nullptr, HEUR_POINT_FREQUENCY);
        adapt.frequency = &outcomes;
        KSM_TRY_GOTO(mip_run_heuristics(&active->plugins, &adapt, &outcome, counter));

        KSM_TRY_GOTO(worker_flush_open_nodes(worker));
        // Open nodes past NodefileStart move to node files.
        KSM_TRY_GOTO(node_file_spill(active, counter));
        if (root->parts.node_queue != nullptr)
            node_queue_update_bound(root->parts.node_queue, &worker->nodes,
                                    root->header.workers.data(),
                                    static_cast<int32_t>(root->header.workers.count()),
                                    root->header.status);
        // Lazy rows the node's candidates met (marked in the model or given
        // by a user callback) become rows of the relaxation before the next
        // node, so that a node they rejected is not solved to the same
        // point again.
        KSM_TRY_GOTO(cut_manager_merge_new_cuts(active, nullptr, counter));
        mip_merge_worker_stats(active, worker, &snapshot->timers, snapshot->stats);
        mip_timer_refresh_total(active);
        // Bound proofs that rest on the cutoff get the better incumbent.
        KSM_TRY_GOTO(learned_rows_update_for_incumbent(active->header.env, active, counter));
        // The single worker's sub-model slot, its results at once.
        KSM_TRY_GOTO(scenario_submodels_update(active, 1, counter));
        KSM_TRY_GOTO(scenario_submodel_resolve(
            active, 0, 1, mip_timer_at(active, MIP_TIMER_SCENARIO_SUBMODELS), counter));
        KSM_TRY_GOTO(scenario_submodels_harvest(active, counter));
        KSM_TRY_GOTO(scenario_close_solved(active, nullptr, counter));
        status = status_after_node(search, counter);
    }
cleanup:
    if (rc != 0) {
        mip_worker_give_back(worker, node);
        for (MipNode *child : children) mip_worker_give_back(worker, child);
    }
    env_free(env, snapshot);
    node_relaxation_free(env, &worker->parts.relaxation);
    return rc;
}

// Every cut class off, for the improvement phase.
void cuts_all_off(MipSearch *search) { std::memset(&search->settings.cuts, 0, sizeof(MipCutSettings)); }

// Resumes the search an earlier call left on the presolved model.
int resume_search(MipSearch *search, WorkCounter *counter) {
    Env *env = search->header.env;
    MipSearch *active = active_of(search);
    search->header.status = 1;
    search->nodes.resume_nodes = search->nodes.explored_nodes;
    if (search->header.workers.count() > 0) search->header.workers[0].work.work = counter;
    SolutionPool *pool = search->parts.solution_pool;
    if (env->pv.Cutoff < 1e100 && pool != nullptr) {
        const double cutoff = cutoff_from_objective(&pool->settings, env->pv.Cutoff);
        if (cutoff < pool->cutoff) pool->cutoff = cutoff;
    }
    log_printf(env, "\n");
    if (search->header.improve_requested != 0) {
        log_printf(env, "Resetting heuristic parameters to focus on improving solution\n");
        log_printf(env, "(using Heuristics=0.5, RINS=10 and disabling cuts)...\n");
        search->header.improve_requested = 0;
        search->header.mode = 2;
    } else {
        log_printf(env, "Continuing optimization...\n");
    }
    log_printf(env, "\n");
    const int32_t threads = get_thread_count(env);
    if (threads != search->header.thread_count) {
        for (int64_t k = 0; k < search->header.workers.count(); k++)
            KSM_TRY(worker_requeue_all_nodes(&search->header.workers[k]));
        for (int64_t k = search->header.workers.count() - 1; k >= 0; k--)
            mip_worker_free(&search->header.workers[k]);
        search->header.thread_count = threads;
        active->header.thread_count = threads;
        const int32_t slots = get_thread_count_logical(env) > 0 ? get_thread_count_logical(env) : 1;
        search->header.workers.reset();
        KSM_TRY(search->header.workers.create(env, slots));
        search->header.worker_slots = slots;
        for (int32_t k = 0; k < slots; k++)
            KSM_TRY(mip_worker_create(search, k, &search->header.workers[k], counter));
    }
    if (active->root.root_done == 0 && search->nodes.explored_nodes <= 1.0) {
        search->nodes.explored_nodes = 0.0;
        KSM_TRY(mip_restart_root_node(active, counter));
    }
    return 0;
}

// Resumes the presolved model's stored search or creates one, and runs it
// unless its status is already decided.
int run_search(Model *model, Model *presolved, WorkCounter *counter) {
    KSM_TRY(mip_result_set(presolved, nullptr));
    MipSearch *search = presolved->mip_search;
    if (search != nullptr) {
        KSM_TRY(resume_search(search, counter));
    } else {
        KSM_TRY(mip_create_search(model, nullptr, 0, 0, &search, counter));
        presolved->mip_search = search;
        if (search->parts.pseudocosts[0] != nullptr)
            pseudocost_set_reliability(search->parts.pseudocosts[0], 1);
    }
    const int32_t status = mip_check_status(search, counter);
    if (status != 1 && search->header.status == 1) search->header.status = status;
    if (status != 1) return 0;
    // A model that falls apart is solved piece by piece first.
    KSM_TRY(solve_components(search, counter));
    if (search->header.status != 1) return 0;
    if (mip_parallel_loop_enabled() && mip_root_search(search)->header.workers_in_use > 1 &&
        mip_root_search(search)->header.workers.count() > 1)
        return mip_parallel_loop(search, counter);
    return single_worker_loop(search, counter);
}

}  // namespace

int mip_optimize(Model *model, WorkCounter *counter) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    Model *presolved = model->presolve_link.presolved;
    if (presolved == nullptr || presolved->data == nullptr) return ERR_INVALID_ARGUMENT;
    // The search runs in the environment of the model being optimized.
    Env *env = model->env;
    const ModelData *data = presolved->data;
    int saved_kind = 0;
    double saved_factor = 0.0;
    work_counter_set_kind(env, counter, WORK_KIND_MIP, data->num_vars, data->num_constrs,
                          data->num_nzs, &saved_kind, &saved_factor);
    // The presolved model shares the model's environment, so the user
    // callback is already where the search polls it.  A search whose model
    // loses lazy rows keeps its dual arguments off in its own settings.
    // The end of the search runs also after a failure, and is given its code.
    const int rc = mip_search_end(presolved, run_search(model, presolved, counter), counter);
    work_counter_restore_kind(counter, &saved_kind, &saved_factor);
    return rc;
}

int mip_optimize_improve(Model *model, WorkCounter *counter) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    Model *presolved = model->presolve_link.presolved;
    // The improvement settings go to the stored search, never into the
    // user's parameters: the heuristics level, the cut classes off, and
    // the request that the resume reports and that keeps the improvement
    // start from firing again.
    if (presolved != nullptr && presolved->mip_search != nullptr) {
        MipSearch *root = mip_root_search(presolved->mip_search);
        root->header.improve_requested = 1;
        MipSearch *active = active_of(root);
        active->settings.heuristic.heuristics = 0.5;
        root->settings.heuristic.heuristics = 0.5;
        cuts_all_off(active);
    }
    return mip_optimize(model, counter);
}
