// Node selection: the rule chosen by the worker's sequence number, the
// scoring of the dive list, the pruning of the list around the chosen node
// (to the queue, or to the worker's heap in a parallel phase), and the
// refills from the queue and the worker heap.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/node_select.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "node_tree_fixture.h"

namespace {

class NodeSelectTest : public NodeTreeTest {
  protected:
    void SetUp() override {
        NodeTreeTest::SetUp();
        ASSERT_EQ(mip_worker_create(search, 0, &worker, nullptr), 0);
        search->header.workers_in_use = 1;
        make_queue();
    }
    void TearDown() override {
        // The nodes of the worker's lists are the fixture's to discard.
        worker.nodes.dive_list.count = 0;
        worker.nodes.node_heap.count = 0;
        worker.nodes.open_nodes.count = 0;
        mip_worker_free(&worker);
        if (pool != nullptr) {
            pool->count = 0;
            pool->entries[0].obj = 1e100;
            search->parts.solution_pool = nullptr;
            solution_pool_free(env, &pool);
        }
        NodeTreeTest::TearDown();
    }

    // A pool that reports one solution with objective obj and no point.
    void pool_with_solution(double obj) {
        SolutionPoolSettings settings{};
        settings.capacity = 3;
        settings.is_root = 1;
        ASSERT_EQ(solution_pool_create(env, &settings, search, nullptr, nullptr, &pool), 0);
        search->parts.solution_pool = pool;
        pool->count = 1;
        pool->entries[0].obj = obj;
    }

    void dive(MipNode *node) {
        ASSERT_EQ(mip_node_list_append(env, &worker.nodes.dive_list, node), 0);
    }
    MipNode *listed(int32_t i) { return worker.nodes.dive_list.nodes[i]; }

    NodeSelectRule rule_at(int32_t w, int hint_mode = 0) {
        uint64_t rng = 1;
        return node_select_rule(search, w, hint_mode, &rng);
    }

    MipWorker worker;
    SolutionPool *pool = nullptr;
};

TEST_F(NodeSelectTest, RuleFollowsTheSequenceNumber) {
    pool_with_solution(5.0);
    struct Case {
        int32_t w;
        NodeSelectRule rule;
    };
    const Case cases[] = {
        {3, NODE_RULE_SUBTREE_BEST_ESTIMATE},
        {9, NODE_RULE_BEST_ESTIMATE},  // below 17
        {22, NODE_RULE_BEST_ESTIMATE},  // divisible by 11
        {28, NODE_RULE_BEST_ESTIMATE},  // divisible by 7, no incumbent
        {39, NODE_RULE_RANDOM},  // divisible by 13
        {38, NODE_RULE_SUBTREE_BEST_ESTIMATE},  // divisible by 19
        {181, NODE_RULE_DEEPEST_UP_FIRST},  // mod 43 = 9 before the odd test
        {20, NODE_RULE_DEEPEST},
    };
    for (const Case &c : cases) EXPECT_EQ(rule_at(c.w), c.rule) << "W " << c.w;
    const NodeSelectRule odd = rule_at(25);
    EXPECT_TRUE(odd == NODE_RULE_DEEPEST || odd == NODE_RULE_DEEPEST_WORST_ESTIMATE);

    search->restarts.tree_restarts = 1;
    EXPECT_EQ(rule_at(3), NODE_RULE_SUBTREE_SHALLOWEST);
    search->restarts.tree_restarts = 0;

    pool->count = 0;  // no solution: best estimate from W = 17 on
    EXPECT_EQ(rule_at(20), NODE_RULE_BEST_ESTIMATE);
    pool->count = 1;

    search->heuristics.quick_dive = 1;
    EXPECT_EQ(rule_at(20), NODE_RULE_SUBTREE_BEST_ESTIMATE);
    search->heuristics.quick_dive = 0;

    ASSERT_EQ(KSMsetintparam(env, "BranchDir", 1), 0);
    EXPECT_EQ(rule_at(20), NODE_RULE_DEEPEST_BRANCH_DIR);
    ASSERT_EQ(KSMsetintparam(env, "BranchDir", 0), 0);

    EXPECT_EQ(rule_at(20, 1), NODE_RULE_DEEPEST);  // hint mode with an objective

    search->settings.strategy.mip_focus = 4;
    for (const Case &c : cases) EXPECT_EQ(rule_at(c.w), NODE_RULE_RANDOM) << "W " << c.w;
    search->settings.strategy.mip_focus = 0;

    // Without an objective: progress when every column is integer.
    search->objective.objective_step = -1e100;
    EXPECT_EQ(rule_at(20), NODE_RULE_DEEPEST);  // continuous columns: the general choice
    for (int j = 0; j < kCols; j++) ASSERT_EQ(KSMsetcharattrelement(model, "VType", j, 'I'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(rule_at(20), NODE_RULE_PROGRESS);
}

TEST_F(NodeSelectTest, ScoresPickTheFirstBestFreeNode) {
    // Best estimate at W = 20 without a solution.
    worker.progress.node_seq = 20;
    MipNode *root = create(nullptr);
    MipNode *a = child(root, 1.0, 7.0);
    MipNode *b = child(root, 1.0, 5.0);
    MipNode *c = child(root, 1.0, 5.0);
    MipNode *d = child(root, 1.0, 2.0);
    d->record->dive_stop = 1;  // not a candidate
    for (MipNode *n : {a, b, c, d}) dive(n);
    MipNode *out = nullptr;
    ASSERT_EQ(node_select(search, &worker, &out, 1), 0);
    EXPECT_EQ(out, b);  // ties go to the lower position
    // Depth 1: no ancestor to cut at, the list is kept whole.
    ASSERT_EQ(worker.nodes.dive_list.count, 3);
    EXPECT_EQ(listed(1), d);  // the last took the chosen one's place

    // Every node stopped: position 0, for the random rule too.
    a->record->dive_stop = 1;
    c->record->dive_stop = 1;
    ASSERT_EQ(node_select(search, &worker, &out, 1), 0);
    EXPECT_EQ(out, a);
    search->settings.strategy.mip_focus = 4;
    ASSERT_EQ(node_select(search, &worker, &out, 1), 0);
    EXPECT_EQ(out, c);
    EXPECT_EQ(worker.nodes.dive_list.count, 1);
}

// Two subtrees below the root, four levels deep; the chosen node is at
// depth 4 in the first, so the cut is at depth 1 and the second subtree's
// nodes leave the list.
class NodeSelectPruneTest : public NodeSelectTest {
  protected:
    void SetUp() override {
        NodeSelectTest::SetUp();
        worker.progress.node_seq = 20;
        root = create(nullptr);
        MipNode *left = child(root, 0.0);
        MipNode *right = child(root, 0.0);
        MipNode *l2 = child(left, 0.0);
        MipNode *l3 = child(l2, 0.0);
        chosen = child(l3, 1.0, 1.0);
        near = child(l3, 2.0, 4.0);
        MipNode *r2 = child(right, 0.0);
        far = child(r2, 3.0, 6.0);
        for (MipNode *n : {far, chosen, near}) dive(n);
    }
    MipNode *root = nullptr;
    MipNode *chosen = nullptr;
    MipNode *near = nullptr;
    MipNode *far = nullptr;
};

TEST_F(NodeSelectPruneTest, NodesOutsideTheSubtreeGoBackToTheQueue) {
    MipNode *out = nullptr;
    ASSERT_EQ(node_select(search, &worker, &out, 1), 0);
    EXPECT_EQ(out, chosen);
    ASSERT_EQ(worker.nodes.dive_list.count, 1);
    EXPECT_EQ(listed(0), near);
    ASSERT_EQ(queue->main_heap.count, 1);
    EXPECT_EQ(queue->main_heap.nodes[0], far);
    EXPECT_EQ(far->record->lifecycle, NODE_LEVEL_REQUEUED);
}

TEST_F(NodeSelectPruneTest, AStoppedChoiceEmptiesTheList) {
    // Every node stopped: the first is chosen, and since it ends its dive
    // every other node leaves the list, near or far.
    worker.nodes.dive_list.count = 0;
    for (MipNode *n : {chosen, near, far}) {
        n->record->dive_stop = 1;
        dive(n);
    }
    MipNode *out = nullptr;
    ASSERT_EQ(node_select(search, &worker, &out, 1), 0);
    EXPECT_EQ(out, chosen);
    EXPECT_EQ(worker.nodes.dive_list.count, 0);
    EXPECT_EQ(queue->main_heap.count, 2);
}

TEST_F(NodeSelectPruneTest, InAParallelPhaseLeavingNodesGoToTheWorkerHeap) {
    search->header.in_parallel_phase = 1;
    MipNode *out = nullptr;
    ASSERT_EQ(node_select(search, &worker, &out, 0), 0);
    EXPECT_EQ(out, chosen);
    EXPECT_EQ(queue->main_heap.count, 0);
    ASSERT_EQ(worker.nodes.node_heap.count, 1);
    EXPECT_EQ(worker.nodes.node_heap.nodes[0], far);
    EXPECT_EQ(worker.nodes.best_bound, 3.0);
    search->header.in_parallel_phase = 0;
}

TEST_F(NodeSelectTest, RefillsTakeTheBestNodeAndNumberIt) {
    MipNode *root = create(nullptr);
    MipNode *a = child(root, 4.0);
    MipNode *b = child(root, 2.0);
    a->record->heap_key = 4.0;
    b->record->heap_key = 2.0;
    ASSERT_EQ(node_queue_push(queue, a), 0);
    ASSERT_EQ(node_queue_push(queue, b), 0);
    search->nodes.nodes_dealt = 6;
    ASSERT_EQ(worker_refill_from_queue(search, &worker), 0);
    ASSERT_EQ(worker.nodes.dive_list.count, 1);
    EXPECT_EQ(listed(0), b);
    EXPECT_EQ(b->record->dive_flag, 1);
    EXPECT_EQ(search->nodes.nodes_dealt, 7);
    EXPECT_EQ(worker.progress.node_seq, 7);
    EXPECT_EQ(worker.progress.node_depth, 1);
    EXPECT_EQ(worker.nodes.best_bound, 2.0);
    // The list is not empty: nothing more is taken.
    ASSERT_EQ(worker_refill_from_queue(search, &worker), 0);
    EXPECT_EQ(queue->main_heap.count, 1);

    // From the worker heap: the smallest key first, numbered after the
    // nodes taken from the queue.
    worker.nodes.dive_list.count = 0;
    MipNode *c = child(root, 1.0);
    MipNode *d = child(root, 0.5);
    c->record->heap_key = 3.0;
    d->record->heap_key = 1.0;
    ASSERT_EQ(worker_heap_push(env, &worker, c), 0);
    ASSERT_EQ(worker_heap_push(env, &worker, d), 0);
    ASSERT_EQ(worker_refill_from_heap(search, &worker), 0);
    ASSERT_EQ(worker.nodes.dive_list.count, 1);
    EXPECT_EQ(listed(0), d);
    EXPECT_EQ(worker.nodes.heap_taken, 1);
    EXPECT_EQ(worker.progress.node_seq, 8);
    EXPECT_EQ(worker.nodes.node_heap.count, 1);
}

TEST_F(NodeSelectTest, DiveListDefersHeldAndTooDeepNodes) {
    MipNode *root = create(nullptr);
    MipNode *held = child(root, 0.0);
    held->record->state = NODE_HELD;
    ASSERT_EQ(worker_add_to_dive(env, &worker, held), 0);
    EXPECT_EQ(worker.nodes.open_nodes.count, 1);
    MipNode *deep = child(root, 0.0);
    deep->record->depth = 10 * kCols + 1;  // beyond 10 levels per column below the dive start
    ASSERT_EQ(worker_add_to_dive(env, &worker, deep), 0);
    EXPECT_EQ(worker.nodes.open_nodes.count, 2);
    MipNode *fine = child(root, 3.0);
    fine->record->depth = 10 * kCols;
    ASSERT_EQ(worker_add_to_dive(env, &worker, fine), 0);
    EXPECT_EQ(worker.nodes.dive_list.count, 1);
    EXPECT_EQ(worker.nodes.best_bound, 3.0);
    // The dive list grows past its first capacity.
    const int64_t first = worker.nodes.dive_list.nodes.capacity();
    for (int64_t k = 0; k <= first; k++) ASSERT_EQ(worker_add_to_dive(env, &worker, fine), 0);
    EXPECT_GT(worker.nodes.dive_list.nodes.capacity(), first);
    EXPECT_EQ(worker.nodes.dive_list.count, first + 2);
}

}  // namespace

namespace {

TEST_F(NodeSelectTest, BalanceGivesIdleWorkersNodesFromTheLongestDive) {
    MipSearch *s = search;
    ASSERT_EQ(s->header.workers.create(env, 2), 0);
    s->header.worker_slots = 2;
    for (int32_t k = 0; k < 2; k++) {
        ASSERT_EQ(mip_worker_create(s, k, &s->header.workers[k], nullptr), 0);
        s->header.workers[k].thread.active = 1;
    }
    MipWorker &busy = s->header.workers[0];
    MipNode *root = create(nullptr);
    MipNode *nodes[3] = {};
    for (int k = 0; k < 3; k++) {
        nodes[k] = child(root, static_cast<double>(2 - k));
        ASSERT_EQ(worker_add_to_dive(env, &busy, nodes[k]), 0);
    }
    ASSERT_EQ(node_queue_balance(s), 0);
    EXPECT_EQ(busy.nodes.dive_list.count, 2);
    ASSERT_EQ(queue->main_heap.count, 1);
    EXPECT_EQ(queue->main_heap.nodes[0], nodes[2]);
    // The worker's bound is that of the nodes it still holds, not of the
    // best one it gave away.
    EXPECT_EQ(busy.nodes.best_bound, 1.0);
    // Nobody idle: nothing moves.
    ASSERT_EQ(worker_add_to_dive(env, &s->header.workers[1], nodes[2]), 0);
    queue->main_heap.count = 0;
    ASSERT_EQ(node_queue_balance(s), 0);
    EXPECT_EQ(busy.nodes.dive_list.count, 2);
    for (int32_t k = 0; k < 2; k++) {
        s->header.workers[k].nodes.dive_list.count = 0;
        mip_worker_free(&s->header.workers[k]);
    }
    s->header.workers.reset();
    s->header.worker_slots = 0;
}

}  // namespace

namespace {

TEST_F(NodeSelectTest, HintsTurnAChoiceThatBranchedAwayToItsSibling) {
    ASSERT_EQ(search->takeovers.hint_values.reserve(env, kCols), 0);
    for (int j = 0; j < kCols; j++) search->takeovers.hint_values[j] = 1e101;
    search->takeovers.hint_values[2] = 3.0;
    worker.progress.node_seq = 4;  // hint mode: below 10; with an objective, Deepest
    MipNode *root = create(nullptr);
    MipNode *up = child(root, 0.0);
    MipNode *down = child(root, 0.0);
    up->record->branch_column = 2;
    up->record->branch_value = 2.5;
    up->record->branch_sense = '>';
    up->record->estimate = 1.0;
    down->record->branch_column = 2;
    down->record->branch_value = 2.5;
    down->record->branch_sense = '<';
    down->record->estimate = 2.0;  // Deepest picks the smaller estimate, up
    dive(up);
    dive(down);
    MipNode *out = nullptr;
    ASSERT_EQ(node_select(search, &worker, &out, 1), 0);
    EXPECT_EQ(out, up);  // the hint 3 lies above 2.5: the up child follows it

    search->takeovers.hint_values[2] = 2.0;  // now the down child follows the hint
    dive(up);
    worker.progress.node_seq = 4;
    ASSERT_EQ(node_select(search, &worker, &out, 1), 0);
    EXPECT_EQ(out, down);
    search->takeovers.hint_values.reset();
}

}  // namespace
