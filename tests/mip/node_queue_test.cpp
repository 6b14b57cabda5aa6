// The node queue: the order in which nodes come out (smallest key first,
// ties as the heap resolves them), pruning at a cutoff including held
// nodes at very low bounds, the trivial bound, the monotone best bound,
// allocation failures, and a randomized run against a sorted reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <type_traits>
#include <vector>

#include "counted_env.h"
#include "mip/branching/node_queue.h"

namespace {

// A queue node as these tests see it: the handle and record that the queue works on, plus two
// fields of the test's own. The handle has to stay the first member, because owner_of turns its
// address back into the TestNode. memory is what the memory_size callback reports for the node,
// and released is set by the release callback, so a test can tell which nodes the queue let go.
struct TestNode {
    MipNode node;
    MipNodeRecord record;
    uint64_t memory = 0;
    bool released = false;
};

// Owns both the queue and the nodes pushed into it. The queue reaches back through ops, whose
// context is the fixture itself, so releases and memory queries end up at the TestNode behind a
// handle.
class NodeQueueTest : public CountedEnvTest {
  protected:
    void SetUp() override {
        CountedEnvTest::SetUp();
        // Releasing only records the event and frees nothing. The record therefore stays readable
        // afterwards, which the pruning and random tests rely on when they look at nodes that have
        // gone.
        ops.release = [](void *context, MipNode *node) {
            auto *self = static_cast<NodeQueueTest *>(context);
            TestNode *owner = self->owner_of(node);
            EXPECT_FALSE(owner->released) << "node " << node->number << " released twice";
            owner->released = true;
            self->released.push_back(node->number);
        };
        ops.memory_size = [](void *context, const MipNode *node) {
            return static_cast<NodeQueueTest *>(context)->owner_of(node)->memory;
        };
        ops.context = this;
    }
    void TearDown() override {
        // This comes before the base teardown and while the nodes still live, since freeing the
        // queue calls release on what it still holds. A test that freed its queue already has left
        // a cleared pointer, which is accepted.
        node_queue_free(&queue);
        CountedEnvTest::TearDown();
    }

    // A TestNode begins with its handle, so the handle's address is the
    // TestNode's.
    static TestNode *owner_of(const MipNode *node) {
        // Casting from the first member's address to the whole object is only valid for a
        // standard-layout type, so a change to TestNode that breaks this stops the build here.
        static_assert(std::is_standard_layout_v<TestNode>);
        return reinterpret_cast<TestNode *>(const_cast<MipNode *>(node));
    }

    void make_queue(double trivial = -1e100, uint32_t scenarios = 0) {
        ASSERT_EQ(node_queue_create(env, trivial, scenarios, &ops, &queue), 0);
    }

    // Makes a node without filing it. Its number is its index in nodes, and its memory is 100 plus
    // the count after insertion: the first gets 101, the second 102. As no two are equal, charging
    // the wrong node shows up in open_memory.
    MipNode *node(double key, double bound, int32_t state = 0, int32_t depth = 0) {
        TestNode &t = nodes.emplace_back();
        t.node.number = static_cast<double>(nodes.size() - 1);
        t.node.record = &t.record;
        t.record.heap_key = key;
        t.record.lower_bound = bound;
        t.record.state = state;
        t.record.depth = depth;
        t.memory = 100 + nodes.size();
        return &t.node;
    }

    // A state of NODE_HELD sends the node to the held heap instead of the main one.
    MipNode *push(double key, double bound, int32_t state = 0) {
        MipNode *n = node(key, bound, state);
        EXPECT_EQ(node_queue_push(queue, n), 0);
        return n;
    }

    MipNode *take() {
        MipNode *out = nullptr;
        EXPECT_EQ(node_queue_take(queue, nullptr, 1, &out), 0);
        return out;
    }

    NodeQueueNodeOps ops;
    NodeQueue *queue = nullptr;
    std::deque<TestNode> nodes;  // stable addresses
    // Numbers in order of release, one entry per call, so a second release of a node would
    // lengthen the list although its flag stays the same.
    std::vector<double> released;
};

TEST_F(NodeQueueTest, EmptyQueueGivesNoNodeAndResetsTheTopBound) {
    make_queue();
    // A value no empty queue should show, so that the reset to 1e100 is visible.
    queue->heap_top_bound = 3.0;
    for (int take_it : {0, 1}) {
        // Starts as a real node, so a null result proves that the call cleared it.
        MipNode *out = node(0.0, 0.0);
        EXPECT_EQ(node_queue_take(queue, nullptr, take_it, &out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(queue->heap_top_bound, 1e100);
    }
    // Emptied by takes, the same.
    push(1.0, 1.0);
    EXPECT_NE(take(), nullptr);
    EXPECT_EQ(take(), nullptr);
    EXPECT_EQ(queue->heap_top_bound, 1e100);
}

TEST_F(NodeQueueTest, TakeGivesSmallestKeyAndUpdatesNodeAndWorker) {
    make_queue();
    // Keys 5, 1, 3 carry bounds 50, 7, 2, so the order by key (7, 2, 50) differs from the order by
    // bound and the two cannot be confused.
    push(5.0, 50.0);
    MipNode *best = node(1.0, 7.0, 0, 4);
    ASSERT_EQ(node_queue_push(queue, best), 0);
    push(3.0, 2.0);
    EXPECT_EQ(queue->heap_top_bound, 7.0);  // bound of the top by key, not the smallest bound

    MipNode *out = nullptr;
    ASSERT_EQ(node_queue_take(queue, nullptr, 0, &out), 0);
    EXPECT_EQ(out, best);  // looking leaves it in place
    EXPECT_EQ(best->record->dive_start_depth, 0);
    EXPECT_EQ(best->record->cut_flag, 0);

    MipWorkerNodes worker;
    // Above the first taken bound of 7, so the take has to lower it. The later takes bring bounds
    // 2 and 50: the first lowers it again, the second must leave it at 2.
    worker.best_bound = 9.0;
    ASSERT_EQ(node_queue_take(queue, &worker, 1, &out), 0);
    EXPECT_EQ(out, best);
    // Only a real take writes these two: the dive starts at the node's own depth, here 4.
    EXPECT_EQ(best->record->dive_start_depth, 4);
    EXPECT_EQ(best->record->cut_flag, 1);
    EXPECT_EQ(worker.best_bound, 7.0);
    EXPECT_EQ(queue->heap_top_bound, 2.0);
    // The taken node's 102 is gone, leaving 101 + 103 = 204.
    EXPECT_EQ(queue->open_memory, static_cast<double>(nodes[0].memory + nodes[2].memory));

    // The worker's bound only drops.
    ASSERT_EQ(node_queue_take(queue, &worker, 1, &out), 0);
    EXPECT_EQ(out->record->heap_key, 3.0);
    EXPECT_EQ(worker.best_bound, 2.0);
    ASSERT_EQ(node_queue_take(queue, &worker, 1, &out), 0);
    EXPECT_EQ(worker.best_bound, 2.0);
    EXPECT_EQ(queue->open_memory, 0.0);
}

TEST_F(NodeQueueTest, TiesKeepTheEarlierNodeOnTopAndPromoteTheRightChild) {
    make_queue();
    MipNode *first = push(2.0, 0.0);
    push(2.0, 1.0);  // equal key: stays below the node filed first
    MipNode *out = nullptr;
    ASSERT_EQ(node_queue_take(queue, nullptr, 0, &out), 0);
    EXPECT_EQ(out, first);
    node_queue_free(&queue);

    // Slots: top 0, children 5 (left) and 5 (right), 9 under the left.
    // Taking the top moves 9 to slot 0, and the right child of the two
    // equal ones comes up.
    make_queue();
    // Pushed in rising key order, the nodes fill slots 0 to 3 without any swap, which gives
    // exactly the layout described above.
    push(0.0, 0.0);
    MipNode *left = push(5.0, 1.0);
    MipNode *right = push(5.0, 2.0);
    push(9.0, 3.0);
    take();
    ASSERT_EQ(node_queue_take(queue, nullptr, 0, &out), 0);
    EXPECT_EQ(out, right);
    EXPECT_EQ(queue->heap_top_bound, 2.0);
    EXPECT_EQ(take(), right);
    EXPECT_EQ(take(), left);
}

TEST_F(NodeQueueTest, HeldNodesStayApartAndAreNeverTaken) {
    make_queue();
    // Key 0 is smaller than that of the open node pushed later, so only the state can keep it from
    // being taken.
    MipNode *held = push(0.0, -3.0, NODE_HELD);
    EXPECT_EQ(queue->held_bound, -3.0);
    EXPECT_EQ(queue->heap_top_bound, 1e100);
    EXPECT_EQ(take(), nullptr);
    MipNode *open = push(1.0, 4.0);
    EXPECT_EQ(take(), open);
    EXPECT_EQ(take(), nullptr);
    // Held nodes count in open_memory although no take returns them.
    EXPECT_EQ(queue->open_memory, static_cast<double>(owner_of(held)->memory));
    // The open heap is empty by now, so the held node alone sets the global bound.
    EXPECT_EQ(node_queue_global_bound(queue, nullptr, 0), -3.0);
}

TEST_F(NodeQueueTest, PruningDropsNodesNotBelowTheCutoff) {
    struct Case {
        // A node stays only if its bound is strictly below this: cutoff 3 drops both nodes at 3,
        // while 3.0000001 keeps them. At -1e100 even the node with bound -1e100 goes.
        double cutoff;
        std::vector<double> kept_open;  // bounds of open nodes that stay
        bool held_kept;                 // the held node of bound -1e100
    };
    // Open bounds -1e100, -1, 3, 3, 8; one held node at -1e100.
    const Case cases[] = {
        {3.0, {-1e100, -1.0}, true},
        {3.0000001, {-1e100, -1.0, 3.0, 3.0}, true},
        {1e100, {-1e100, -1.0, 3.0, 3.0, 8.0}, true},
        {-4e99, {-1e100}, true},
        // At or below -5e99 no held node survives, whatever its bound.
        {-5e99, {-1e100}, false},
        {-6e99, {-1e100}, false},
        {-1e100, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cutoff);
        make_queue();
        const double open_bounds[] = {3.0, -1e100, 8.0, -1.0, 3.0};
        double key = 10.0;
        // The keys run 10, 9, 8, 7, 6 in push order, so each node rises to the top and key order
        // has nothing to do with bound order.
        for (double b : open_bounds) push(key--, b);
        MipNode *held = push(0.0, -1e100, NODE_HELD);
        released.clear();

        node_queue_prune(queue, c.cutoff);

        // Summed before the takes below, which lower open_memory without marking a node as
        // released. The held node is part of the sum while it survives.
        double memory = 0.0;
        std::vector<double> kept;
        for (const TestNode &t : nodes)
            if (!t.released) memory += static_cast<double>(t.memory);
        EXPECT_EQ(queue->open_memory, memory);
        EXPECT_EQ(owner_of(held)->released, !c.held_kept);
        EXPECT_EQ(queue->held_bound, c.held_kept ? -1e100 : 1e100);
        double last_key = -1e300;
        MipNode *out = nullptr;
        ASSERT_EQ(node_queue_take(queue, nullptr, 0, &out), 0);
        EXPECT_EQ(queue->heap_top_bound, out != nullptr ? out->record->lower_bound : 1e100);
        // Draining the queue shows that the heap order survived the pruning: the keys must not
        // fall. The bounds come out in key order, hence the sort before they are compared.
        while ((out = take()) != nullptr) {
            EXPECT_GE(out->record->heap_key, last_key);
            last_key = out->record->heap_key;
            kept.push_back(out->record->lower_bound);
        }
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept_open);
        // Freed before the nodes are cleared, because a surviving held node is released here and
        // the callback writes to its TestNode.
        node_queue_free(&queue);
        nodes.clear();
    }
}

TEST_F(NodeQueueTest, FreeReleasesEveryNodeItHolds) {
    make_queue();
    // Keys repeat 0, 1, 2 and node 4 is held, so freeing has to empty both heaps.
    for (int i = 0; i < 7; i++) push(static_cast<double>(i % 3), 0.0, i == 4 ? NODE_HELD : 0);
    MipNode *taken = take();
    node_queue_free(&queue);
    EXPECT_EQ(queue, nullptr);
    // A taken node belongs to the caller, so six of the seven are released and the taken one is
    // not.
    for (const TestNode &t : nodes) EXPECT_EQ(t.released, &t.node != taken);
    node_queue_free(&queue);  // a cleared pointer is accepted
    node_queue_free(nullptr);
}

TEST(NodeQueueTrivialBound, LinearAndQuadraticTerms) {
    struct Case {
        const char *what;
        std::vector<double> obj, lb, ub;
        std::vector<int32_t> qi, qj;
        std::vector<double> qv;
        // The size at which a bound counts as infinite. One infinite bound that a term needs makes
        // the whole result -1e100, while a zero coefficient contributes nothing even on a free
        // column.
        double inf;
        double expected;
    };
    const Case cases[] = {
        {"linear", {2.0, -1.0, 0.0}, {1.0, 0.0, -1e100}, {4.0, 3.0, 1e100}, {}, {}, {}, 1e100,
         10.0 + 2.0 - 3.0},
        {"lower bound at -INF", {1.0}, {-1e30}, {0.0}, {}, {}, {}, 1e30, -1e100},
        {"lower bound beyond a smaller INF is finite here", {1.0}, {-1e30}, {0.0}, {}, {}, {},
         1e100, 10.0 - 1e30},
        {"upper bound at INF", {-1.0}, {0.0}, {1e100}, {}, {}, {}, 1e100, -1e100},
        // q = 2 on x in [-1, 3], y in [2, 4]: the smallest product is 2*(-1)*4.
        {"quadratic", {0.0, 0.0}, {-1.0, 2.0}, {3.0, 4.0}, {0}, {1}, {2.0}, 1e100, 10.0 - 4.0},
        {"quadratic infinite bound", {0.0, 0.0}, {-1.0, 2.0}, {3.0, 1e100}, {0}, {1}, {2.0},
         1e100, -1e100},
        {"quadratic infinite lower bound, zero linear part", {0.0, 0.0}, {-1e100, 2.0},
         {3.0, 4.0}, {1, 1}, {1, 0}, {1.0, 1.0}, 1e100, -1e100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 10.0 is the objective's constant. In the linear case the columns add 2 * 1, -1 * 3
        // and 0, which gives 9.
        const double got = node_queue_trivial_bound(
            static_cast<int32_t>(c.obj.size()), c.obj.data(), c.lb.data(), c.ub.data(), 10.0,
            static_cast<int64_t>(c.qv.size()), c.qi.data(), c.qj.data(), c.qv.data(), c.inf);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(NodeQueueTest, CreationStartsEveryBoundAtTheTrivialBound) {
    make_queue(-7.5, 3);
    EXPECT_EQ(queue->best_bound, -7.5);
    ASSERT_EQ(queue->num_scenarios, 3u);
    for (uint32_t s = 0; s < 3; s++) EXPECT_EQ(queue->scenario_bounds[s], -7.5);
    // Empty heaps stand at 1e100, so they never lower a minimum taken over them.
    EXPECT_EQ(queue->heap_top_bound, 1e100);
    EXPECT_EQ(queue->held_bound, 1e100);
    EXPECT_EQ(queue->batch_top_bound, 1e100);
    EXPECT_EQ(queue->driver_bounds[0], -1e100);

    // Points at a live queue, so that the failed creation is seen to clear the pointer. The
    // fixture's own pointer still holds the queue.
    NodeQueue *other = queue;
    NodeQueueNodeOps none;
    EXPECT_EQ(node_queue_create(env, 0.0, 0, &none, &other), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(node_queue_create(env, 0.0, 0, nullptr, &other), KSM_ERROR_NULL_ARGUMENT);
}

TEST_F(NodeQueueTest, BestBoundRisesOnlyAndIsFrozenWhileUnbounded) {
    make_queue(-100.0);
    MipWorker workers[2];
    push(0.0, 5.0);
    // The last argument is the search status. The untouched workers do not lower the result, so
    // the queue's 5 sets both bounds.
    node_queue_update_bound(queue, nullptr, workers, 2, 1);
    EXPECT_EQ(queue->open_bound, 5.0);
    EXPECT_EQ(queue->best_bound, 5.0);

    // A worker's node below the queue's lowers open_bound, not best_bound.
    workers[1].nodes.best_bound = 2.0;
    node_queue_update_bound(queue, nullptr, workers, 2, 1);
    EXPECT_EQ(queue->open_bound, 2.0);
    EXPECT_EQ(queue->best_bound, 5.0);

    // Emptied queue and workers: the bound rises, but not while the search
    // is settled as unbounded.
    take();
    workers[1].nodes.best_bound = 1e100;
    // Nothing is open any more, yet under this status neither bound moves: open_bound keeps the
    // stale 2 as well.
    node_queue_update_bound(queue, nullptr, workers, 2, KSM_UNBOUNDED);
    EXPECT_EQ(queue->best_bound, 5.0);
    EXPECT_EQ(queue->open_bound, 2.0);
    push(1.0, 20.0);
    push(2.0, 11.0, NODE_HELD);
    // The smaller of open 20 and held 11 is 11, which is above the old 5, so best_bound rises to
    // it.
    node_queue_update_bound(queue, nullptr, workers, 2, 1);
    EXPECT_EQ(queue->open_bound, 20.0);
    EXPECT_EQ(queue->best_bound, 11.0);  // a held node caps it

    // A refreshed worker: its held node counts as held, empty slots are
    // skipped, its dive list counts as open.
    MipWorkerNodes &w = workers[0].nodes;
    ASSERT_EQ(w.open_nodes.nodes.reserve(env, 2), 0);
    ASSERT_EQ(w.dive_list.nodes.reserve(env, 1), 0);
    w.open_nodes.nodes[0] = nullptr;
    w.open_nodes.nodes[1] = node(0.0, 9.0, NODE_HELD);
    w.open_nodes.count = 2;
    w.dive_list.nodes[0] = node(0.0, 15.0);
    w.dive_list.count = 1;
    // Passing w makes the call recompute that worker's bounds from its lists: 9 from the held node
    // and 15 from the dive list. The queue then has open bound min(20, 15) = 15 and held bound
    // min(11, 9) = 9.
    node_queue_update_bound(queue, &w, workers, 2, 1);
    EXPECT_EQ(w.held_bound, 9.0);
    EXPECT_EQ(w.best_bound, 15.0);
    EXPECT_EQ(queue->open_bound, 15.0);
    EXPECT_EQ(queue->held_bound, 9.0);
    EXPECT_EQ(queue->best_bound, 11.0);  // never falls
    // Unlike best_bound, this is the present minimum of open and held nodes, so it may lie below
    // it.
    EXPECT_EQ(node_queue_global_bound(queue, workers, 2), 9.0);
    // The lists were reserved by hand from env, so the test gives the memory back itself. The
    // nodes in them belong to the fixture.
    w.open_nodes.nodes.reset();
    w.dive_list.nodes.reset();
}

TEST_F(NodeQueueTest, AllocationFailuresLeaveNothingAllocated) {
    // Each round lets one more allocation through before failing, until creation succeeds, so
    // every allocation it makes gets its turn to fail.
    for (int fail_after = 0;; fail_after++) {
        blocks.fail_after = fail_after;
        NodeQueue *q = nullptr;
        const int rc = node_queue_create(env, 0.0, 2, &ops, &q);
        // Failing is switched off again before anything else runs.
        blocks.fail_after = -1;
        if (rc == 0) {
            node_queue_free(&q);
            EXPECT_EQ(live_blocks(), 0);
            break;
        }
        EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }

    // A heap that cannot grow refuses the node and stays as it was.
    make_queue();
    for (int32_t state : {0, NODE_HELD}) {
        SCOPED_TRACE(state);
        blocks.fail_after = 0;
        int rc = 0;
        MipNode *refused = nullptr;
        int32_t filed = 0;
        while (rc == 0) {
            // Keys and bounds fall by one each time, so each new node would become the top. After
            // four filed nodes the top bound must read -3; a -4 would mean that the refused node
            // had left a trace.
            refused = node(static_cast<double>(-filed), static_cast<double>(-filed), state);
            rc = node_queue_push(queue, refused);
            if (rc == 0) filed++;
        }
        blocks.fail_after = -1;
        EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
        NodeQueueHeap &heap = state == NODE_HELD ? queue->held_heap : queue->main_heap;
        EXPECT_EQ(heap.count, filed);
        for (int32_t i = 0; i < heap.count; i++) EXPECT_NE(heap.nodes[i], refused);
        EXPECT_EQ(state == NODE_HELD ? queue->held_bound : queue->heap_top_bound,
                  static_cast<double>(-(filed - 1)));
        ASSERT_EQ(node_queue_push(queue, refused), 0);  // memory back: it is filed
    }
    node_queue_free(&queue);
    EXPECT_EQ(live_blocks(), 0);
    // Holds for the refused nodes too, since each was pushed again once memory was back.
    for (const TestNode &t : nodes) EXPECT_TRUE(t.released);
}

TEST_F(NodeQueueTest, RandomOperationsMatchASortedReference) {
    make_queue();
    // The fixed seed makes a run repeatable, but the standard does not fix how the distributions
    // map the engine's output, so the steps may differ between standard libraries.
    std::mt19937 rng(20261230u);
    std::uniform_int_distribution<int> op(0, 9);
    std::uniform_int_distribution<int> value(0, 40);
    struct Entry {
        double key;
        MipNode *node;
    };
    std::vector<Entry> reference;  // open nodes, kept sorted by key
    auto sort_reference = [&] {
        std::stable_sort(reference.begin(), reference.end(),
                         [](const Entry &a, const Entry &b) { return a.key < b.key; });
    };
    for (int step = 0; step < 4000; step++) {
        const int what = op(rng);
        if (what < 6) {
            // Few distinct keys, so that ties are common; bound follows key
            // loosely.
            const double key = static_cast<double>(value(rng) / 4);
            // Integer division gives keys 0 to 10, and the bound lies 0, 1 or 2 below the key.
            MipNode *n = push(key, key - static_cast<double>(value(rng) % 3));
            reference.push_back({key, n});
            sort_reference();
        } else if (what < 9) {
            MipNode *out = take();
            if (reference.empty()) {
                EXPECT_EQ(out, nullptr);
                continue;
            }
            ASSERT_NE(out, nullptr);
            // Among equal keys the heap and the stable sort may disagree about which node is
            // first. So only the key is compared, and the node that really came out is then erased
            // from the reference.
            EXPECT_EQ(out->record->heap_key, reference.front().key);
            auto it = std::find_if(reference.begin(), reference.end(),
                                   [out](const Entry &e) { return e.node == out; });
            ASSERT_NE(it, reference.end());
            reference.erase(it);
        } else {
            const double cutoff = static_cast<double>(value(rng) / 4 + 2);
            // Cutoffs run from 2 to 12 and bounds from -2 to 10, so some prunings drop nothing and
            // others most of the heap.
            node_queue_prune(queue, cutoff);
            std::erase_if(reference,
                          [cutoff](const Entry &e) { return !(e.node->record->lower_bound < cutoff); });
            for (const Entry &e : reference) ASSERT_FALSE(owner_of(e.node)->released);
        }
        ASSERT_EQ(queue->main_heap.count, static_cast<int32_t>(reference.size()));
        double memory = 0.0;
        for (const Entry &e : reference) memory += static_cast<double>(owner_of(e.node)->memory);
        // Exact comparison is sound here: the sizes are small whole numbers, which doubles add
        // without rounding in any order.
        ASSERT_EQ(queue->open_memory, memory);
        MipNode *top = nullptr;
        // Looking at the top leaves the heap unchanged, so this can run after every step.
        ASSERT_EQ(node_queue_take(queue, nullptr, 0, &top), 0);
        if (reference.empty()) {
            ASSERT_EQ(top, nullptr);
        } else {
            ASSERT_NE(top, nullptr);
            ASSERT_EQ(top->record->heap_key, reference.front().key);
            ASSERT_EQ(queue->heap_top_bound, top->record->lower_bound);
        }
    }
    // Every node that left by pruning was released once, the rest not.
    size_t pruned = 0;
    // Counts nodes, while the released list counts calls, so the two agree only if no node was
    // released twice.
    for (const TestNode &t : nodes) pruned += t.released ? 1 : 0;
    EXPECT_EQ(pruned, released.size());
}

}  // namespace
