// The records of a MIP search and its workers: the initial values a new
// search and a new worker hold, and their release, which gives back every
// block (workers, nested searches and owned arrays included) and also
// follows a failed allocation; and the creation of a search on a model.
#include <gtest/gtest.h>

#include <cstdint>

#include "simplex/counting_heap.h"
#include "counted_env.h"
#include "search_builder.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip/search/mip_search.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/solution_pool.h"
#include "runtime/threads.h"
#include "model/model.h"
#include "model/model_hooks.h"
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
        EXPECT_EQ(t.seconds, 0.0);
        EXPECT_EQ(t.with_clock, 1);  // the search's time profile reads their seconds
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

// Searches made through mip_create_search on small models, without the
// root processing.
namespace {

class MipSearchCreate : public QuietEnvTest {
  protected:
    MipSearchCreate() : QuietEnvTest(1) {}
};

TEST_F(MipSearchCreate, RootSearchCopiesTheModelAndMakesItsComponents) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->header.model, mip.presolved());
    EXPECT_EQ(search->header.status, 1);
    EXPECT_EQ(search->header.mode, 1);
    EXPECT_EQ(search->header.owns_model, 0);
    EXPECT_EQ(search->header.nested_index, -1);
    EXPECT_EQ(search->links.root, search);
    EXPECT_EQ(search->links.active, search);
    EXPECT_EQ(search->restarts.restart_limit, 50);
    // Types: the columns', then 'C' for every row slack; senses copied.
    // The working types make the slacks of these integral rows integer:
    // binary where the slack lies in [0, 1].
    const char types[] = {'I', 'B', 'B', 'B', 'C', 'C', 'C'};
    const char working[] = {'I', 'B', 'B', 'B', 'B', 'I', 'B'};
    for (int p = 0; p < 7; p++) {
        EXPECT_EQ(search->copies.var_types[p], working[p]) << p;
        EXPECT_EQ(search->copies.var_types_copy[p], types[p]) << p;
    }
    for (int j = 0; j < 4; j++) EXPECT_EQ(search->copies.col_types[j], types[j]);
    for (int r = 0; r < 3; r++) EXPECT_EQ(search->copies.row_senses[r], '<');
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(search->ranges.lp_value_min[j], 1e30);
        EXPECT_EQ(search->ranges.lp_value_max[j], -1e30);
    }
    for (int r = 0; r < 3; r++) EXPECT_EQ(search->ranges.lp_slack_min[r], 1e30);
    EXPECT_EQ(search->ranges.separation_threshold, 1e100);
    EXPECT_EQ(search->parts.row_col_work.capacity(), 7);
    // The queue starts at the bound the column bounds prove: -3 - 2 - 3 - 4.
    ASSERT_NE(search->parts.node_queue, nullptr);
    EXPECT_EQ(search->parts.node_queue->best_bound, -12.0);
    EXPECT_EQ(search->parts.node_queue->owner, search);
    EXPECT_NE(search->parts.solution_pool, nullptr);
    EXPECT_NE(search->parts.cut_manager, nullptr);
    for (PseudocostTable *table : search->parts.pseudocosts) EXPECT_NE(table, nullptr);
    EXPECT_NE(search->parts.node_lock, nullptr);
    // The search domain: the model's bounds with x0 <= 3 tightened to 1 by
    // the row x0 + x1 <= 1, then the slacks of the '<' rows
    // x_r + x_{r+1} <= 1 + r % 2, at most the right-hand side.
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(ub[0], 1.0);
    for (int j = 0; j < 4; j++) EXPECT_EQ(lb[j], 0.0);
    for (int j = 1; j < 4; j++) EXPECT_EQ(ub[j], 1.0);
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(lb[4 + r], 0.0);
        // Sums round outward: never below the exact value.
        EXPECT_GE(ub[4 + r], 1.0 + r % 2);
        EXPECT_NEAR(ub[4 + r], 1.0 + r % 2, 1e-12);
    }
    EXPECT_EQ(search->analysis.fixed_at_start, 0);
    // Creation is measured by its Timer, stopped when it ends.
    EXPECT_EQ(search->timing.timers.phase[MIP_TIMER_CREATE].running, 0);
    EXPECT_TRUE(search->timing.run_timer.running);
    EXPECT_EQ(search->timing.run_timer.active, 1);
    EXPECT_EQ(mip_solution_count(search), 0);
    EXPECT_EQ(mip_has_incumbent(search), 0);
    // The root node waits in the queue, pending and marked for the cut
    // loop, once the node routines make one.
    if (MipNode *root = search->root.root_node; root != nullptr) {
        EXPECT_EQ(search->parts.node_queue->main_heap.count, 1);
        ASSERT_NE(root->record, nullptr);
        EXPECT_EQ(root->record->state, NODE_PENDING);
        EXPECT_EQ(root->record->cut_flag, 1);
        EXPECT_EQ(root->flags & NODE_FLAG_WORKER_MASK, NODE_FLAG_WORKER_MASK);
    }
}

// With no rows, no columns or neither, the arrays of the missing kind are
// left empty and creation still completes.
TEST_F(MipSearchCreate, ModelsWithoutRowsOrColumns) {
    struct Case {
        int cols, rows;
    };
    for (const Case &c : {Case{3, 0}, Case{0, 2}, Case{0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.cols << " columns, " << c.rows << " rows");
        PresolvedMip mip(env, c.cols, c.rows);
        CreatedSearch created(mip);
        ASSERT_EQ(created.rc(), 0);
        MipSearch *search = created.get();
        EXPECT_EQ(search->copies.row_senses.empty(), c.rows == 0);
        EXPECT_EQ(search->ranges.lp_slack_min.empty(), c.rows == 0);
        EXPECT_EQ(search->copies.col_types.empty(), c.cols == 0);
        EXPECT_EQ(search->ranges.lp_value_min.empty(), c.cols == 0);
        EXPECT_EQ(search->parts.row_col_work.empty(), c.cols + c.rows == 0);
        EXPECT_NE(search->parts.node_queue, nullptr);
        EXPECT_NE(search->parts.implications, nullptr);
        EXPECT_NE(search->parts.solution_pool, nullptr);
    }
}

// Threads 1: one worker takes part, and every logical slot has a worker.
TEST_F(MipSearchCreate, OneThreadUsesOneWorkerAndMakesEverySlot) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    EXPECT_EQ(search->header.thread_count, 1);
    EXPECT_EQ(search->header.workers_in_use, 1);
    EXPECT_EQ(search->header.worker_slots, get_thread_count_logical(mip.model()->env));
    ASSERT_EQ(search->header.workers.count(), search->header.worker_slots);
    for (int32_t i = 0; i < search->header.worker_slots; i++) {
        EXPECT_EQ(search->header.workers[i].thread.search, search);
        EXPECT_EQ(search->header.workers[i].thread.index, i);
    }
    EXPECT_EQ(search->header.workers[0].work.work, created.work());
}

// With the root processed, the workers' threads poll the user callback;
// before that they do not.  Presolve inside the search sees its columns.
TEST_F(MipSearchCreate, ProcessedRootLetsWorkersPoll) {
    PresolvedMip mip(env, 3, 2);
    CreatedSearch unprocessed(mip);
    ASSERT_EQ(unprocessed.rc(), 0);
    EXPECT_EQ(mip_worker_may_poll(&unprocessed.get()->header.workers[0]), 0);
    WorkCounter work;
    work_counter_init(&work, 0);
    MipSearch *search = nullptr;
    ASSERT_EQ(mip_create_search(mip.model(), nullptr, 0, 0, &search, &work), 0);
    EXPECT_EQ(mip_worker_may_poll(&search->header.workers[0]), 1);
    MipPresolveView view;
    mip_presolve_view(search, &view);
    EXPECT_EQ(view.num_cols, 3);
    EXPECT_EQ(view.root_x, nullptr);
    EXPECT_EQ(view.symmetry_data, nullptr);
    mip_free_search(mip.model()->env, &search);
}

// The objective -1, -2, ... over integer columns moves in steps of 1, and
// the pool's cutoff works with that step: an incumbent of -5 cuts off
// every point not at least one step better.  A second point of the
// incumbent's objective is no better and, submitted without force, is
// passed over.
TEST_F(MipSearchCreate, PoolCutoffUsesTheObjectiveStepFoundAtCreation) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    ASSERT_EQ(search->objective.objective_step, 1.0);
    const SolutionPool *pool = search->parts.solution_pool;
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->settings.objective_step, 1.0);
    const double cutoff = cutoff_from_objective(&pool->settings, -5.0);
    EXPECT_GT(cutoff, -6.0);
    EXPECT_LT(cutoff, -5.9);

    const double first[4] = {0.0, 0.0, 0.0, 1.0};   // objective -4
    const double second[4] = {1.0, 0.0, 1.0, 0.0};  // objective -4 too
    int status = 99;
    ASSERT_EQ(check_candidate_solution(search, nullptr, first, 0, SOL_SRC_RINS, 1, &status,
                                       created.work()),
              0);
    EXPECT_EQ(status, CANDIDATE_ACCEPTED);
    EXPECT_GT(mip_incumbent_obj(search), -5.0);
    EXPECT_LT(mip_incumbent_obj(search), -4.9);
    ASSERT_EQ(check_candidate_solution(search, nullptr, second, 0, SOL_SRC_RINS, 1, &status,
                                       created.work()),
              0);
    EXPECT_EQ(status, CANDIDATE_NOT_TAKEN);
    EXPECT_EQ(pool->count, 1);
}

// Creation records what the objective alone says about each binary: on
// max x0 + 2 x1 + 3 x2 + 4 x3 over x0 in [0, 3] and binaries with
// x0 + x1 <= 1, x1 + x2 <= 2, x2 + x3 <= 1 (as a minimization), some
// binary gets a conditional objective bound, and every feasible point
// whose objective lies below a recorded bound satisfies the recorded
// change (checked over the whole box; the records are weak here, so this
// holds mostly because no feasible point lies below them).
TEST_F(MipSearchCreate, CreationRecordsConditionalObjectiveBoundsThatHold) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    const ImplicationStore *store = created.get()->parts.implications->store;
    ASSERT_NE(store, nullptr);
    int32_t recorded = 0;
    for (int32_t e = 1; e < 4; e++)
        if (store->cond_bound[e] > -1e100) recorded++;
    EXPECT_GT(recorded, 0);
    const std::vector<double> obj = {-1, -2, -3, -4};
    for (int code = 0; code < 4 * 8; code++) {
        const std::vector<double> x = {double(code / 8), double(code & 1), double((code >> 1) & 1),
                                       double((code >> 2) & 1)};
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(mip.model(), x, &v), 0);
        if (v.row > 1e-9 || v.bound > 1e-9) continue;
        double z = 0.0;
        for (int j = 0; j < 4; j++) z += obj[j] * x[j];
        for (int32_t e = 0; e < 4; e++) {
            if (!(z < store->cond_bound[e])) continue;
            if (store->cond_sense[e] == '>')
                EXPECT_GE(x[e], store->cond_value[e]) << e << " z=" << z;
            else
                EXPECT_LE(x[e], store->cond_value[e]) << e << " z=" << z;
        }
    }
}

TEST_F(MipSearchCreate, WithoutAPresolvedModelOrACounterNothingIsMade) {
    ASSERT_EQ(load_small_mip(env, "plain", 2, 1, &model), 0);
    MipSearch *search = reinterpret_cast<MipSearch *>(model);
    WorkCounter work;
    work_counter_init(&work, 0);
    EXPECT_EQ(mip_create_search(model, nullptr, 0, 0, &search, &work), ERR_NULL_ARGUMENT);
    EXPECT_EQ(search, nullptr);
    PresolvedMip mip(env, 2, 1);
    search = reinterpret_cast<MipSearch *>(model);
    EXPECT_EQ(mip_create_search(mip.model(), nullptr, 0, 0, &search, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(search, nullptr);
}

// Timer 18 holds the presolve that made the model; the total follows.
TEST_F(MipSearchCreate, PresolveWorkIsCreditedToItsTimer) {
    PresolvedMip mip(env, 2, 1);
    mip.model()->last_presolve.work = 250.0;
    mip.model()->last_presolve.seconds = 0.5;
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    const Timer &presolve = created.get()->timing.timers.phase[MIP_TIMER_PRESOLVE];
    EXPECT_EQ(presolve.value, 250.0);
    EXPECT_EQ(presolve.seconds, 0.5);
    const double total = mip_timer_refresh_total(created.get());
    EXPECT_GE(total, 250.0);
    // A running Timer counts up to the caller's counter.
    Timer &node_lp = created.get()->timing.timers.phase[MIP_TIMER_NODE_LP];
    timer_start(&node_lp, created.work());
    created.work()->work += 100.0;
    EXPECT_DOUBLE_EQ(mip_timer_refresh_total(created.get()), total + 101.0);
    EXPECT_DOUBLE_EQ(created.get()->timing.timer_total, total + 101.0);
    timer_stop(&node_lp, created.work());
}

TEST_F(MipSearchCreate, BranchPrioritiesComeFromTheModel) {
    PresolvedMip mip(env, 3, 1);
    {
        // Freed before the model changes: the change drops the presolved
        // model this search solves.
        CreatedSearch plain(mip);
        ASSERT_EQ(plain.rc(), 0);
        EXPECT_EQ(mip_search_branch_priority(plain.get()), nullptr);
    }
    const int priorities[] = {5, 0, -2};
    ASSERT_EQ(KSMsetintattrarray(mip.model(), "BranchPriority", 0, 3, priorities), 0);
    ASSERT_EQ(KSMupdatemodel(mip.model()), 0);
    mip.refresh();
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    const int32_t *got = mip_search_branch_priority(created.get());
    ASSERT_NE(got, nullptr);
    for (int j = 0; j < 3; j++) EXPECT_EQ(got[j], priorities[j]) << j;
}

// A nested search joins the chain: it becomes the active search, is listed
// with the root and copies the residual figures of its parent.
TEST_F(MipSearchCreate, NestedSearchJoinsTheChain) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch root(mip);
    ASSERT_EQ(root.rc(), 0);
    MipSearch *r = root.get();
    r->stats[MIP_STAT_PRIMAL_RESIDUAL_MAX] = 0.25;
    r->stats[MIP_STAT_RESIDUAL_FIRST + 3] = 7.0;
    CreatedSearch nested(mip, r);
    ASSERT_EQ(nested.rc(), 0);
    MipSearch *n = nested.get();
    EXPECT_EQ(n->links.parent, r);
    EXPECT_EQ(n->links.root, r);
    EXPECT_EQ(n->links.active, n);
    EXPECT_EQ(r->links.active, n);
    ASSERT_EQ(r->links.nested_count, 1);
    EXPECT_EQ(r->links.nested[0], n);
    EXPECT_EQ(n->header.nested_index, 0);
    EXPECT_EQ(n->parts.node_queue, nullptr);
    EXPECT_EQ(n->header.workers_in_use, 0);
    EXPECT_EQ(n->header.workers.count(), 0);
    EXPECT_EQ(n->stats[MIP_STAT_PRIMAL_RESIDUAL_MAX], 0.25);
    EXPECT_EQ(n->stats[MIP_STAT_RESIDUAL_FIRST + 3], 7.0);
    // The root explored nothing since the last requested restart.
    EXPECT_EQ(n->links.depth_offset, 0);
    r->nodes.explored_nodes = 10.0;
    CreatedSearch deeper(mip, n);
    ASSERT_EQ(deeper.rc(), 0);
    EXPECT_GE(deeper.get()->links.depth_offset, 9);
    EXPECT_LE(deeper.get()->links.depth_offset, 15);
    EXPECT_EQ(r->links.nested_count, 2);
    EXPECT_EQ(r->links.active, deeper.get());
    EXPECT_EQ(n->links.active, deeper.get());
}

// Every allocation of a creation that fails gives back all that was
// allocated before it, leaves *out null and the chain as it was.
class MipSearchCreateSweep : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env, 1)); }
    void TearDown() override { KSMfreeenv(env); }
    CountingHeap heap;
    KSMenv *env = nullptr;
};

TEST_F(MipSearchCreateSweep, RootCreationFailsCleanlyAtEveryAllocation) {
    PresolvedMip mip(env, 4, 3);
    WorkCounter work;
    work_counter_init(&work, 0);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    int rc = ERR_OUT_OF_MEMORY;
    long budget = 0;
    for (; rc == ERR_OUT_OF_MEMORY; budget++) {
        const long before = heap.live;
        heap.budget = budget;
        MipSearch *search = reinterpret_cast<MipSearch *>(&heap);
        rc = mip_create_search_with(mip.model(), nullptr, 0, 0, &options, &search, &work);
        heap.budget = -1;
        if (rc == 0) {
            ASSERT_NE(search, nullptr);
            mip_free_search(mip.model()->env, &search);
        } else {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
            EXPECT_EQ(search, nullptr);
        }
        EXPECT_EQ(heap.live, before) << budget;
    }
    EXPECT_GT(budget, 1);
}

TEST_F(MipSearchCreateSweep, NestedCreationFailureKeepsTheChain) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch root(mip);
    ASSERT_EQ(root.rc(), 0);
    MipSearch *r = root.get();
    WorkCounter work;
    work_counter_init(&work, 0);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    int rc = ERR_OUT_OF_MEMORY;
    for (long budget = 0; rc == ERR_OUT_OF_MEMORY; budget++) {
        const long before = heap.live;
        heap.budget = budget;
        MipSearch *nested = nullptr;
        rc = mip_create_search_with(mip.model(), r, 0, 0, &options, &nested, &work);
        heap.budget = -1;
        if (rc != 0) {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
            EXPECT_EQ(nested, nullptr);
            EXPECT_EQ(r->links.active, r) << budget;
            EXPECT_EQ(r->links.nested_count, 0) << budget;
            EXPECT_EQ(heap.live, before) << budget;
        }
    }
    EXPECT_EQ(r->links.nested_count, 1);
}

// A search that took over the presolve slot frees the model with it.
TEST_F(MipSearchCreateSweep, TakingTheLinkMovesThePresolvedModelIntoTheSearch) {
    PresolvedMip mip(env, 3, 2);
    KSMmodel *presolved = mip.presolved();
    WorkCounter work;
    work_counter_init(&work, 0);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    const long before = heap.live;
    MipSearch *search = nullptr;
    ASSERT_EQ(mip_create_search_with(mip.model(), nullptr, 0, 1, &options, &search, &work), 0);
    EXPECT_EQ(search->header.owns_model, 1);
    EXPECT_EQ(search->header.model, presolved);
    EXPECT_EQ(mip.model()->presolve_link.presolved, nullptr);
    mip_free_search(mip.model()->env, &search);
    EXPECT_LT(heap.live, before);
}

// A nested search that took over its presolve slot destroys that model
// when the root frees it, after its record.
TEST_F(MipSearchCreateSweep, FreeingTheRootFreesNestedSearchesAndTheirModels) {
    PresolvedMip mip(env, 3, 2);
    const long before = heap.live;
    WorkCounter work;
    work_counter_init(&work, 0);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    MipSearch *root = nullptr;
    ASSERT_EQ(mip_create_search_with(mip.model(), nullptr, 0, 0, &options, &root, &work), 0);
    // The nested search gets a presolved model of its own.
    KSMmodel *first = mip.model()->presolve_link.presolved;
    KSMmodel *second = nullptr;
    ASSERT_EQ(load_small_mip(KSMgetenv(mip.model()), "second", 3, 2, &second), 0);
    mip.model()->presolve_link.presolved = second;
    MipSearch *nested = nullptr;
    ASSERT_EQ(mip_create_search_with(mip.model(), root, 1, 1, &options, &nested, &work), 0);
    EXPECT_EQ(nested->header.owns_model, 1);
    EXPECT_EQ(nested->header.model, second);
    EXPECT_EQ(mip.model()->presolve_link.presolved, nullptr);
    EXPECT_EQ(root->links.nested[0], nested);
    mip_free_search(mip.model()->env, &root);
    mip.model()->presolve_link.presolved = first;
    EXPECT_EQ(heap.live, before);
}

}  // namespace
