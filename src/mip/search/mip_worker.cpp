// Filling and emptying a worker record of a MIP search.
#include "mip/search/mip_worker.h"

#include "mip/search/mip_search.h"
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
    *worker = MipWorker{};
}

double mip_worker_total_work(const MipWorker *) { return 0.0; }

void worker_reset_deferred_bounds(MipWorker *, const MipSearch *) {}

double current_cutoff(const MipWorker *, const MipSearch *) { return 1e100; }
