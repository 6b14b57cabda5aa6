// Filling and emptying a worker record of a MIP search.
#include "mip/search/mip_worker.h"

#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/pseudocost.h"
#include "mip/propagation/propagation_work.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/search/node_processing.h"
#include "mip/search/mip_upper_services.h"
#include "runtime/env.h"
#include "model/model.h"
#include "runtime/errors.h"

namespace {

// Slots of the worker's node lists at creation.
constexpr int32_t NODE_HEAP_SLOTS = 100;
constexpr int32_t DIVE_LIST_SLOTS = 200;
constexpr int32_t OPEN_LIST_SLOTS = 100;
constexpr int32_t FINISHED_LIST_SLOTS = 100;

// The node lists and, with scenarios, the deferred objective of each.
int worker_arrays_create(Env *env, const Model *model, MipWorker *worker) {
    MipWorkerNodes &nodes = worker->nodes;
    KSM_TRY(nodes.node_heap.nodes.reserve(env, NODE_HEAP_SLOTS));
    KSM_TRY(nodes.dive_list.nodes.reserve(env, DIVE_LIST_SLOTS));
    KSM_TRY(nodes.open_nodes.nodes.reserve(env, OPEN_LIST_SLOTS));
    KSM_TRY(nodes.finished_nodes.nodes.reserve(env, FINISHED_LIST_SLOTS));
    const int32_t scenarios =
        model != nullptr && model->data != nullptr ? model->data->num_scenarios : 0;
    if (scenarios > 0) {
        MipWorkerDeferred &deferred = worker->deferred;
        KSM_TRY(deferred.deferred_scenario_obj.reserve(env, scenarios));
        for (int32_t s = 0; s < scenarios; s++) deferred.deferred_scenario_obj[s] = 1e100;
        deferred.scenario_count = scenarios;
    }
    return 0;
}

}  // namespace

int mip_worker_create(MipSearch *search, int32_t index, MipWorker *worker, WorkCounter *work) {
    mip_worker_free(worker);
    worker->thread.search = search;
    worker->thread.index = index;
    const int rc = worker_arrays_create(search->header.env, search->header.model, worker);
    if (rc != 0) {
        mip_worker_free(worker);
        return rc;
    }
    if (work != nullptr) work_counter_copy(&worker->work.own_work, work);
    worker->work.work = index == 0 && work != nullptr ? work : &worker->work.own_work;
    mip_timers_init(&worker->work.timers);
    return 0;
}

void mip_worker_free(MipWorker *worker) {
    if (worker == nullptr) return;
    MipSearch *search = worker->thread.search;
    if (search != nullptr) {
        Env *env = search->header.env;
        MipSearch *root = search->links.root != nullptr ? search->links.root : search;
        NodeQueue *queue = root->parts.node_queue;
        // Finished nodes are retired as after a phase, without their node
        // lines (a node whose retirement fails is discarded); every other
        // node the worker holds is discarded with the ancestors only it
        // kept.
        MipNodeList &finished = worker->nodes.finished_nodes;
        for (int32_t i = 0; i < finished.count; i++) {
            MipNode *node = finished.nodes[i];
            finished.nodes[i] = nullptr;
            if (mip_node_retire(search, worker, &node, 0) != 0 && node != nullptr)
                mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_DISCARDED);
        }
        finished.count = 0;
        MipNodeList *lists[3] = {&worker->nodes.open_nodes, &worker->nodes.node_heap,
                                 &worker->nodes.dive_list};
        for (MipNodeList *list : lists) {
            for (int32_t i = 0; i < list->count; i++)
                mip_node_set_lifecycle(env, list->nodes[i], queue, NODE_LEVEL_DISCARDED);
            list->count = 0;
        }
        pseudocost_table_free(env, &worker->parts.pseudocosts);
        pseudocost_table_free(env, &worker->parts.rc_pseudocosts);
        pseudocost_table_free(env, &worker->parts.inference_pseudocosts);
        propagation_work_free(env, &worker->parts.propagation_work);
        learned_row_context_free(env, &worker->parts.learned_rows);
        mip_upper_services()->discard_pending(env, worker);
        mip_upper_services()->set_partition_state_free(env, &worker->heuristics.set_partition);
    }
    *worker = MipWorker{};
}

double mip_worker_total_work(const MipWorker *worker) {
    double total = 0.0;
    for (const Timer &t : worker->work.timers.phase) total += timer_elapsed(&t, worker->work.work);
    return total;
}

void worker_reset_deferred_bounds(MipWorker *worker, const MipSearch *) {
    MipWorkerDeferred &deferred = worker->deferred;
    deferred.deferred_best_obj = 1e100;
    for (int32_t s = 0; s < deferred.scenario_count; s++) deferred.deferred_scenario_obj[s] = 1e100;
}

double current_cutoff(const MipWorker *worker, const MipSearch *search) {
    const double cutoff = mip_incumbent_obj(const_cast<MipSearch *>(search));
    // A solution the worker holds back lowers its cutoff, unless the search
    // has scenarios: it bounds only its own scenario, and the cutoff
    // already keeps every scenario's best objective reachable.
    if (worker == nullptr || search->settings.strategy.pool_search_mode != 0 ||
        search->header.env->pv.KEST_PAR_NOSOLCUTOFF != 0 || search->scenarios.scenario_count > 0)
        return cutoff;
    const double queued = worker->deferred.deferred_best_obj;
    return queued < cutoff ? queued : cutoff;
}

