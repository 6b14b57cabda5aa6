// Workers of a MIP search: their open and finished node lists, the parent
// bookkeeping when nodes leave a worker, the cutoff heuristics use, giving
// every node back, and freeing a worker that still holds nodes.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/node_select.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/solution_pool.h"
#include "node_tree_fixture.h"

namespace {

class MipWorkerTest : public NodeTreeTest {
  protected:
    void SetUp() override {
        NodeTreeTest::SetUp();
        ASSERT_EQ(mip_worker_create(search, 0, &worker, nullptr), 0);
        make_queue();
    }
    void TearDown() override {
        worker.nodes.dive_list.count = 0;
        worker.nodes.node_heap.count = 0;
        worker.nodes.open_nodes.count = 0;
        worker.nodes.finished_nodes.count = 0;
        mip_worker_free(&worker);
        NodeTreeTest::TearDown();
    }
    MipWorker worker;
};

TEST_F(MipWorkerTest, OpenListGrowsAndFlushesIntoTheQueueWithoutAnIncumbent) {
    MipNode *root = create(nullptr);
    const int64_t first = worker.nodes.open_nodes.nodes.capacity();
    std::vector<MipNode *> nodes;
    for (int64_t k = 0; k <= first; k++) {
        MipNode *node = child(root, static_cast<double>(k));
        node->record->heap_key = static_cast<double>(k);
        nodes.push_back(node);
        ASSERT_EQ(worker_defer_open_node(&worker, node), 0);
    }
    EXPECT_GT(worker.nodes.open_nodes.nodes.capacity(), first);
    ASSERT_EQ(worker.nodes.open_nodes.count, first + 1);
    for (int64_t k = 0; k <= first; k++) EXPECT_EQ(worker.nodes.open_nodes.nodes[k], nodes[k]);
    // No incumbent: every finite bound is below the cutoff of 1e100.
    ASSERT_EQ(worker_flush_open_nodes(&worker), 0);
    EXPECT_EQ(worker.nodes.open_nodes.count, 0);
    EXPECT_EQ(queue->main_heap.count, first + 1);
    for (MipNode *node : nodes) EXPECT_EQ(node->record->lifecycle, NODE_LEVEL_REQUEUED);
}

TEST_F(MipWorkerTest, ParentBoundsGoWhenItsLastListedChildLeavesTheWorker) {
    MipNode *root = create(nullptr);
    search->root.root_node = root;
    MipNode *parent = child(root, 0.0);
    MipNode *a = child(parent, 0.0);
    MipNode *b = child(parent, 0.0);
    ASSERT_EQ(mip_node_take_bounds(parent, nullptr, nullptr), 0);
    // The processed parent is listed as finished: it waits for two children.
    ASSERT_EQ(worker_defer_finished_node(&worker, parent), 0);
    EXPECT_EQ(parent->record->unlisted_children, 2);
    ASSERT_EQ(worker_defer_open_node(&worker, a), 0);
    EXPECT_EQ(parent->record->unlisted_children, 1);
    EXPECT_NE(parent->record->lower, nullptr);
    ASSERT_EQ(worker_heap_push(env, &worker, b), 0);
    EXPECT_EQ(parent->record->unlisted_children, 0);
    EXPECT_EQ(parent->record->lower, nullptr);
    EXPECT_EQ(parent->record->upper, nullptr);
    // The search's root touches no counts when it is listed.
    root->record->pending_children = 5;
    ASSERT_EQ(worker_defer_open_node(&worker, root), 0);
    EXPECT_EQ(root->record->unlisted_children, 0);
    search->root.root_node = nullptr;
}

TEST_F(MipWorkerTest, CurrentCutoffFoldsInTheWorkersQueuedSolutions) {
    EXPECT_EQ(current_cutoff(&worker, search), 1e100);
    worker.deferred.deferred_best_obj = 12.0;
    EXPECT_EQ(current_cutoff(&worker, search), 12.0);
    EXPECT_EQ(current_cutoff(nullptr, search), 1e100);
    search->settings.strategy.pool_search_mode = 1;
    EXPECT_EQ(current_cutoff(&worker, search), 1e100);
    search->settings.strategy.pool_search_mode = 0;
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NOSOLCUTOFF", 1), 0);
    EXPECT_EQ(current_cutoff(&worker, search), 1e100);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NOSOLCUTOFF", 0), 0);
    worker_reset_deferred_bounds(&worker, search);
    EXPECT_EQ(worker.deferred.deferred_best_obj, 1e100);
}

TEST_F(MipWorkerTest, RequeueAllTakesBackTheHeapAndTheDiveList) {
    MipNode *root = create(nullptr);
    MipNode *a = child(root, 1.0);
    MipNode *b = child(root, 2.0);
    MipNode *c = child(root, 3.0);
    a->record->heap_key = 1.0;
    b->record->heap_key = 2.0;
    c->record->heap_key = 3.0;
    ASSERT_EQ(worker_heap_push(env, &worker, a), 0);
    ASSERT_EQ(worker_heap_push(env, &worker, b), 0);
    ASSERT_EQ(worker_add_to_dive(env, &worker, c), 0);
    ASSERT_EQ(worker.nodes.best_bound, 1.0);
    ASSERT_EQ(worker_requeue_all_nodes(&worker), 0);
    EXPECT_EQ(worker.nodes.node_heap.count, 0);
    EXPECT_EQ(worker.nodes.dive_list.count, 0);
    EXPECT_EQ(worker.nodes.open_nodes.count, 0);
    EXPECT_EQ(worker.nodes.best_bound, 1e100);
    EXPECT_EQ(worker.nodes.held_bound, 1e100);
    EXPECT_EQ(queue->main_heap.count, 3);
    MipNode *top = nullptr;
    ASSERT_EQ(node_queue_take(queue, nullptr, 0, &top), 0);
    EXPECT_EQ(top, a);
}

TEST_F(MipWorkerTest, FinishedNodesRetireAndKeepBranchedOnes) {
    MipNode *root = create(nullptr);
    MipNode *parent = child(root, 0.0);
    MipNode *kid = child(parent, 0.0);
    MipNode *leaf = child(root, 0.0);
    ASSERT_EQ(worker_defer_finished_node(&worker, parent), 0);
    will_discard(leaf);
    ASSERT_EQ(worker_defer_finished_node(&worker, leaf), 0);
    ASSERT_EQ(worker_flush_finished_nodes(&worker), 0);
    EXPECT_EQ(worker.nodes.finished_nodes.count, 0);
    // The parent stays for its child's path, counted as retained.
    ASSERT_NE(parent->record, nullptr);
    EXPECT_EQ(parent->record->lifecycle, NODE_LEVEL_BRANCHED);
    EXPECT_EQ(queue->inner_node_count, 1u);
    EXPECT_EQ(mip_node_live_children(root), 1);
    (void)kid;
}

// A retirement that fails leaves its node in the finished list, so that
// the node is retired later and not lost: here a held node cannot join
// the full open list when memory runs out.
TEST_F(MipWorkerTest, FailedRetirementKeepsTheNode) {
    MipNode *root = create(nullptr);
    MipNode *held = child(root, 1.0);
    held->record->state = NODE_HELD;
    MipNodeList &open = worker.nodes.open_nodes;
    while (open.count < open.nodes.capacity())
        ASSERT_EQ(worker_defer_open_node(&worker, child(root, 1.0)), 0);
    MipNode *later = child(root, 1.0);
    ASSERT_EQ(worker_defer_finished_node(&worker, held), 0);
    ASSERT_EQ(worker_defer_finished_node(&worker, later), 0);
    blocks.fail_after = 0;
    EXPECT_EQ(worker_flush_finished_nodes(&worker), ERR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    MipNodeList &finished = worker.nodes.finished_nodes;
    ASSERT_EQ(finished.count, 2);
    EXPECT_EQ(finished.nodes[0], held);
    EXPECT_EQ(finished.nodes[1], later);
}

// A worker freed while it still holds nodes retires the ones it finished
// and discards the others.
TEST_F(MipWorkerTest, FreeingAWorkerReleasesTheNodesItHolds) {
    MipWorker other;
    ASSERT_EQ(mip_worker_create(search, 1, &other, nullptr), 0);
    // Nodes made only for this worker: freeing it must discard them all,
    // with their root, leaving no block behind (the fixture checks).
    MipNode *root = nullptr;
    ASSERT_EQ(mip_node_create(nullptr, search, &root), 0);
    MipNode *kids[4] = {};
    for (MipNode *&k : kids) ASSERT_EQ(mip_node_create(root, search, &k), 0);
    ASSERT_EQ(worker_defer_open_node(&other, kids[0]), 0);
    ASSERT_EQ(worker_heap_push(env, &other, kids[1]), 0);
    ASSERT_EQ(worker_add_to_dive(env, &other, kids[2]), 0);
    ASSERT_EQ(worker_defer_finished_node(&other, kids[3]), 0);
    // The finished node is retired as after a phase: it counts as explored.
    const double explored = search->nodes.explored_nodes;
    const double tree_nodes = search->nodes.tree_nodes;
    mip_worker_free(&other);
    EXPECT_EQ(other.nodes.open_nodes.count, 0);
    EXPECT_TRUE(other.nodes.dive_list.nodes.empty());
    EXPECT_EQ(search->nodes.explored_nodes, explored + 1.0);
    EXPECT_EQ(search->nodes.tree_nodes, tree_nodes + 1.0);
}

}  // namespace

namespace {

TEST_F(MipWorkerTest, FlushReleasesNodesNotBelowTheCutoff) {
    SolutionPoolSettings settings{};
    settings.capacity = 3;
    settings.is_root = 1;
    SolutionPool *pool = nullptr;
    ASSERT_EQ(solution_pool_create(env, &settings, search, nullptr, nullptr, &pool), 0);
    search->parts.solution_pool = pool;
    pool->cutoff = 5.0;
    MipNode *root = create(nullptr);
    MipNode *below = child(root, 4.0);
    MipNode *at = child(root, 5.0);
    MipNode *above = child(root, 6.0);
    for (MipNode *n : {below, at, above}) ASSERT_EQ(worker_defer_open_node(&worker, n), 0);
    will_discard(at);
    will_discard(above);
    ASSERT_EQ(worker_flush_open_nodes(&worker), 0);
    ASSERT_EQ(queue->main_heap.count, 1);
    EXPECT_EQ(queue->main_heap.nodes[0], below);
    EXPECT_EQ(mip_node_live_children(root), 1);
    // The worker's own queued solutions lower what heuristics cut off at.
    worker.deferred.deferred_best_obj = 4.5;
    EXPECT_EQ(current_cutoff(&worker, search), 4.5);
    worker.deferred.deferred_best_obj = 7.0;
    EXPECT_EQ(current_cutoff(&worker, search), 5.0);
    search->parts.solution_pool = nullptr;
    solution_pool_free(env, &pool);
}

}  // namespace
