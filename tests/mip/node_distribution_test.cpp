// The hand-out of open nodes to the workers before a deterministic phase:
// only the best keys are taken, dealt round-robin with the workers that hold
// the fewest nodes first; what the heaps keep goes back to the queue, and
// nodes at or past the cutoff are released instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_distribution.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/node_select.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/solution_pool.h"
#include "node_tree_fixture.h"

namespace {

class NodeDistribution : public NodeTreeTest {
  protected:
    void SetUp() override {
        NodeTreeTest::SetUp();
        make_queue();
        root = create(nullptr);
    }
    void TearDown() override {
        drop_workers();
        NodeTreeTest::TearDown();
    }
    // Nodes the workers still hold are the fixture's to discard.
    void drop_workers() {
        for (int64_t k = 0; k < search->header.workers.count(); k++) {
            MipWorker &w = search->header.workers[k];
            w.nodes.dive_list.count = 0;
            w.nodes.node_heap.count = 0;
            mip_worker_free(&w);
        }
        search->header.workers.reset();
        search->header.worker_slots = 0;
    }
    // Workers 0 .. count-1, the first `alive` of them taking part.
    void workers(int32_t count, int32_t alive) {
        ASSERT_EQ(search->header.workers.create(env, count), 0);
        search->header.worker_slots = count;
        for (int32_t k = 0; k < count; k++) {
            ASSERT_EQ(mip_worker_create(search, k, &search->header.workers[k], nullptr), 0);
            search->header.workers[k].thread.active = k < alive ? 1 : 0;
        }
    }
    // A queued child with bound and heap key both `key`.
    MipNode *queued(double key) {
        MipNode *node = child(root, key);
        node->record->heap_key = key;
        EXPECT_EQ(node_queue_push(queue, node), 0);
        return node;
    }
    MipWorker &worker(int32_t k) { return search->header.workers[k]; }
    std::vector<double> heap_keys(int32_t k) {
        std::vector<double> keys;
        const MipNodeList &heap = worker(k).nodes.node_heap;
        for (int32_t i = 0; i < heap.count; i++) keys.push_back(heap.nodes[i]->record->heap_key);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    MipNode *root = nullptr;
};

TEST_F(NodeDistribution, NothingToDealLeavesTheHeapsEmpty) {
    workers(2, 2);
    // Worker 1 dives on one node at the best bound; worker 0 holds none.
    MipNode *d = child(root, 0.0);
    ASSERT_EQ(worker_add_to_dive(env, &worker(1), d), 0);
    int32_t near_best = -1;
    ASSERT_EQ(node_queue_distribute(search, &near_best), 0);
    EXPECT_EQ(near_best, 0);
    EXPECT_EQ(worker(0).nodes.node_heap.count, 0);
    EXPECT_EQ(worker(1).nodes.node_heap.count, 0);
}

TEST_F(NodeDistribution, OnlyTheBestKeysAreDealtRoundRobin) {
    struct Case {
        const char *what;
        double deal_factor;
        int32_t alive;
        std::vector<std::vector<double>> expected;  // heap keys per worker
        int32_t left_in_queue;
    };
    const Case cases[] = {
        // m = 2 of 5 nodes: the two best keys, one per worker.
        {"two_of_five", 1.0, 2, {{1.0}, {2.0}}, 3},
        // m = 4: dealt in key order, the first to worker 0.
        {"four_of_five", 2.0, 2, {{1.0, 3.0}, {2.0, 4.0}}, 1},
        // One worker takes all m.
        {"one_worker", 3.0, 1, {{1.0, 2.0, 3.0}, {}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        workers(2, c.alive);
        search->settings.strategy.deal_factor = c.deal_factor;
        for (const double key : {4.0, 2.0, 5.0, 1.0, 3.0}) queued(key);
        int32_t near_best = -1;
        ASSERT_EQ(node_queue_distribute(search, &near_best), 0);
        for (int32_t k = 0; k < 2; k++) EXPECT_EQ(heap_keys(k), c.expected[k]) << "worker " << k;
        EXPECT_EQ(queue->main_heap.count, c.left_in_queue);
        // Only the worker with key 1 holds a node at the best bound.
        EXPECT_EQ(near_best, c.alive == 1 ? 1 : 0);
        // Everything back for the next case.
        ASSERT_EQ(worker_heaps_return(search), 0);
        EXPECT_EQ(queue->main_heap.count, 5);
        queue->main_heap.count = 0;
        release_all();
        root = create(nullptr);
        drop_workers();
    }
}

TEST_F(NodeDistribution, TheWorkerHoldingFewestNodesIsServedFirst) {
    workers(2, 2);
    search->settings.strategy.deal_factor = 1.0;
    // Worker 0 dives on a node already: the best queued node goes to 1.
    ASSERT_EQ(worker_add_to_dive(env, &worker(0), child(root, 9.0)), 0);
    queued(1.0);
    queued(2.0);
    int32_t near_best = -1;
    ASSERT_EQ(node_queue_distribute(search, &near_best), 0);
    EXPECT_EQ(heap_keys(1), std::vector<double>{1.0});
    EXPECT_EQ(heap_keys(0), std::vector<double>{2.0});
}

TEST_F(NodeDistribution, HeapNodesPastTheCutoffAreReleasedOnReturn) {
    workers(1, 1);
    search->settings.strategy.deal_factor = 2.0;
    queued(1.0);
    MipNode *worse = queued(7.0);
    int32_t near_best = -1;
    ASSERT_EQ(node_queue_distribute(search, &near_best), 0);
    ASSERT_EQ(worker(0).nodes.node_heap.count, 2);
    // An incumbent at 5 arrives: the node with bound 7 is not queued again.
    SolutionPoolSettings settings{};
    settings.capacity = 3;
    settings.is_root = 1;
    SolutionPool *pool = nullptr;
    ASSERT_EQ(solution_pool_create(env, &settings, search, nullptr, nullptr, &pool), 0);
    search->parts.solution_pool = pool;
    pool->count = 1;
    pool->entries[0].obj = 5.0;
    pool->cutoff = 5.0;
    will_discard(worse);
    ASSERT_EQ(worker_heaps_return(search), 0);
    EXPECT_EQ(worker(0).nodes.node_heap.count, 0);
    ASSERT_EQ(queue->main_heap.count, 1);
    EXPECT_EQ(queue->main_heap.nodes[0]->record->heap_key, 1.0);
    EXPECT_EQ(worker(0).nodes.best_bound, 1e100);
    pool->count = 0;
    pool->entries[0].obj = 1e100;
    search->parts.solution_pool = nullptr;
    solution_pool_free(env, &pool);
}

}  // namespace
