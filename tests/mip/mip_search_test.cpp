// The records of a MIP search and its workers: the initial values a new
// search and a new worker hold, and their release, which gives back every
// block (workers, nested searches and owned arrays included) and also
// follows a failed allocation.
#include <gtest/gtest.h>

#include <cstdint>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using MipSearchRecord = CountedEnvTest;

TEST_F(MipSearchRecord, NewSearchHoldsItsInitialValues) {
    MipSearch *search = nullptr;
    ASSERT_EQ(mip_search_new(env, &search), 0);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->header.env, env);
    EXPECT_EQ(search->header.status, 1);
    EXPECT_EQ(search->header.mode, 1);
    EXPECT_EQ(search->header.thread_count, 1);
    EXPECT_EQ(search->header.nested_index, -1);
    EXPECT_EQ(search->header.phase_holders, 1);
    EXPECT_EQ(search->header.owns_model, 0);
    EXPECT_EQ(search->header.workers.count(), 0);
    EXPECT_EQ(search->links.parent, nullptr);
    EXPECT_EQ(search->links.root, search);
    EXPECT_EQ(search->links.active, search);
    EXPECT_EQ(search->root.root_lp_iterations, -1.0);
    EXPECT_EQ(search->root.root_first_fractional, 2000000000);
    EXPECT_EQ(search->root.root_fractional, 2000000000);
    EXPECT_EQ(search->root.root_lp_status, -1);
    EXPECT_EQ(search->root.root_lp_reference, -1e100);
    EXPECT_EQ(search->root.root_lp_first, -1e100);
    EXPECT_EQ(search->root.root_lp_last, -1e100);
    EXPECT_EQ(search->root.candidate_counts[0], -1);
    for (int32_t k = 1; k < MIP_CANDIDATE_KINDS; k++) EXPECT_EQ(search->root.candidate_counts[k], 0);
    EXPECT_EQ(search->heuristics.heuristic_frequency[0], 0.9);
    EXPECT_EQ(search->heuristics.heuristic_frequency[1], 0.9);
    EXPECT_EQ(search->heuristics.saved_heuristics, -1.0);
    EXPECT_EQ(search->restarts.nodes_at_restart, -1.0);
    EXPECT_EQ(search->restarts.restart_test_stamp, -1e100);
    EXPECT_EQ(search->quad.objective_lower_bound, -1e100);
    EXPECT_EQ(search->root_rc.root_rc_constant, -1e100);
    EXPECT_EQ(search->root_rc.root_rc_rows, -1);
    EXPECT_EQ(search->near_feasible.near_feasible_objective, 1e100);
    EXPECT_EQ(search->near_feasible.last_cutoff_seen, -1.0);
    EXPECT_EQ(search->ranges.separation_threshold, 1e100);
    EXPECT_EQ(search->settings.strategy.deal_factor, 50.0);
    for (int32_t k = 0; k < 6; k++) EXPECT_EQ(search->stats[k], 1e100) << k;
    for (int32_t k = 6; k < MIP_STAT_SLOTS; k++) EXPECT_EQ(search->stats[k], 0.0) << k;
    for (const Timer &t : search->timing.timers.phase) {
        EXPECT_EQ(t.value, 0.0);
        EXPECT_EQ(t.running, 0);
        EXPECT_EQ(t.with_clock, 0);
    }
    mip_free_search(env, &search);
    EXPECT_EQ(search, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(MipSearchRecord, FreeAcceptsNullAndAPointerToNull) {
    mip_free_search(env, nullptr);
    MipSearch *search = nullptr;
    mip_free_search(env, &search);
    EXPECT_EQ(search, nullptr);
}

// A root search with three workers and two nested searches that own arrays
// of their own: freeing the root gives back every block.
TEST_F(MipSearchRecord, FreeReleasesWorkersNestedSearchesAndArrays) {
    MipSearch *root = nullptr;
    ASSERT_EQ(mip_search_new(env, &root), 0);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    ASSERT_EQ(root->header.workers.create(env, 3), 0);
    root->header.worker_slots = 3;
    root->header.workers_in_use = 3;
    for (int32_t i = 0; i < 3; i++)
        ASSERT_EQ(mip_worker_create(root, i, &root->header.workers[i], &counter), 0);
    ASSERT_EQ(root->copies.var_types.reserve(env, 40), 0);
    ASSERT_EQ(root->links.nested.reserve(env, 2), 0);
    for (int32_t i = 0; i < 2; i++) {
        MipSearch *nested = nullptr;
        ASSERT_EQ(mip_search_new(env, &nested), 0);
        nested->links.parent = root;
        nested->links.root = root;
        nested->header.nested_index = i;
        ASSERT_EQ(nested->ranges.lp_value_min.reserve(env, 10), 0);
        root->links.nested[i] = nested;
        root->links.nested_count = i + 1;
    }
    EXPECT_GT(live_blocks(), 0);
    mip_free_search(env, &root);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(MipSearchRecord, NewSearchFailsCleanlyWhenMemoryRunsOut) {
    blocks.fail_after = 0;
    MipSearch *search = reinterpret_cast<MipSearch *>(&blocks);
    EXPECT_EQ(mip_search_new(env, &search), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(search, nullptr);
    blocks.fail_after = -1;
    EXPECT_EQ(live_blocks(), 0);
}

using MipWorkerRecord = CountedEnvTest;

TEST_F(MipWorkerRecord, NewWorkerHoldsItsInitialValuesAndLists) {
    MipSearch *search = nullptr;
    ASSERT_EQ(mip_search_new(env, &search), 0);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.work = 123.0;
    ASSERT_EQ(search->header.workers.create(env, 2), 0);
    MipWorker *main = &search->header.workers[0];
    MipWorker *other = &search->header.workers[1];
    ASSERT_EQ(mip_worker_create(search, 0, main, &counter), 0);
    ASSERT_EQ(mip_worker_create(search, 1, other, &counter), 0);

    EXPECT_EQ(other->thread.search, search);
    EXPECT_EQ(other->thread.index, 1);
    EXPECT_EQ(other->thread.state, 0);
    EXPECT_EQ(other->thread.active, 0);
    EXPECT_EQ(other->thread.status, 1);
    EXPECT_EQ(other->thread.task, nullptr);
    EXPECT_EQ(other->nodes.best_bound, 1e100);
    EXPECT_EQ(other->nodes.held_bound, 1e100);
    EXPECT_EQ(other->deferred.deferred_best_obj, 1e100);
    EXPECT_EQ(other->deferred.scenario_count, 0);
    EXPECT_TRUE(other->deferred.deferred_scenario_obj.empty());
    EXPECT_EQ(other->nodes.node_heap.nodes.capacity(), 100);
    EXPECT_EQ(other->nodes.dive_list.nodes.capacity(), 200);
    EXPECT_EQ(other->nodes.open_nodes.nodes.capacity(), 100);
    EXPECT_EQ(other->nodes.finished_nodes.nodes.capacity(), 100);
    EXPECT_EQ(other->nodes.node_heap.count, 0);
    EXPECT_EQ(other->nodes.open_nodes.count, 0);
    // Worker 0 charges the caller's counter, the others a copy of it.
    EXPECT_EQ(main->work.work, &counter);
    EXPECT_EQ(other->work.work, &other->work.own_work);
    EXPECT_EQ(other->work.own_work.work, 123.0);
    EXPECT_EQ(other->parts.pseudocosts, nullptr);

    mip_worker_free(other);
    EXPECT_EQ(other->thread.search, nullptr);
    EXPECT_TRUE(other->nodes.dive_list.nodes.empty());
    EXPECT_EQ(other->nodes.best_bound, 1e100);
    mip_worker_free(nullptr);
    mip_free_search(env, &search);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(MipWorkerRecord, CreateEmptiesTheRecordWhenMemoryRunsOut) {
    MipSearch *search = nullptr;
    ASSERT_EQ(mip_search_new(env, &search), 0);
    ASSERT_EQ(search->header.workers.create(env, 1), 0);
    const int before = live_blocks();
    WorkCounter counter;
    work_counter_init(&counter, 0);
    // The third list cannot be allocated: the first two go back.
    blocks.fail_after = 2;
    EXPECT_EQ(mip_worker_create(search, 0, &search->header.workers[0], &counter),
              ERR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    EXPECT_EQ(live_blocks(), before);
    EXPECT_EQ(search->header.workers[0].thread.search, nullptr);
    mip_free_search(env, &search);
    EXPECT_EQ(live_blocks(), 0);
}

// A worker of a search over a model with scenarios keeps one deferred
// objective per scenario, each at 1e100.
class MipWorkerScenarios : public QuietEnvTest {};

TEST_F(MipWorkerScenarios, OneDeferredObjectivePerScenario) {
    ASSERT_EQ(KSMnewmodel(env, &model, "scenarios", 2, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
              0);
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 3), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(model->data->num_scenarios, 3);
    MipSearch *search = nullptr;
    ASSERT_EQ(mip_search_new(model->env, &search), 0);
    search->header.model = model;
    ASSERT_EQ(search->header.workers.create(model->env, 1), 0);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    MipWorker *worker = &search->header.workers[0];
    ASSERT_EQ(mip_worker_create(search, 0, worker, &counter), 0);
    ASSERT_EQ(worker->deferred.scenario_count, 3);
    for (int32_t s = 0; s < 3; s++) EXPECT_EQ(worker->deferred.deferred_scenario_obj[s], 1e100);
    // The search does not own the model: freeing the search leaves it.
    mip_free_search(model->env, &search);
    EXPECT_EQ(model->data->num_scenarios, 3);
}

}  // namespace
