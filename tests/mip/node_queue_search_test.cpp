// The node queue as a search reaches it: pruning through the root of the
// chain, a random open node and the open-node sample drawn with it, the
// count of open nodes below a value for a model, and the memory
// diagnostic.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// A created search whose queue is replaced by one holding nodes the test
// owns; the search's own queue comes back at the end.
class NodeQueueSearch : public CreatedSearchTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CreatedSearchTest::SetUp());
        own = search->parts.node_queue;
        ops.release = [](void *, MipNode *node) { node->record = nullptr; };
        ASSERT_EQ(node_queue_create(search->header.env, -1e100, 0, &ops, &queue), 0);
        search->parts.node_queue = queue;
    }
    void TearDown() override {
        if (search != nullptr) {
            for (int32_t w = 0; w < search->header.worker_slots; w++)
                search->header.workers[w].nodes.dive_list.count = 0;
            node_queue_free(&queue);
            search->parts.node_queue = own;
        }
        CreatedSearchTest::TearDown();
    }
    MipNode *make(double key, double bound, int32_t depth = 0, MipNode *parent = nullptr) {
        MipNodeRecord &rec = records.emplace_back();
        MipNode &node = handles.emplace_back();
        rec.heap_key = key;
        rec.lower_bound = bound;
        rec.depth = depth;
        rec.search = search;
        node.record = &rec;
        node.parent = parent;
        node.number = static_cast<double>(handles.size());
        return &node;
    }
    MipNode *push(double key, double bound, int32_t depth = 0, MipNode *parent = nullptr) {
        MipNode *node = make(key, bound, depth, parent);
        EXPECT_EQ(node_queue_push(queue, node), 0);
        return node;
    }

    NodeQueue *own = nullptr;
    NodeQueue *queue = nullptr;
    NodeQueueNodeOps ops;
    std::deque<MipNodeRecord> records;
    std::deque<MipNode> handles;
};

TEST_F(NodeQueueSearch, PruningGoesThroughTheRootOfTheChain) {
    EXPECT_EQ(prune_open_nodes(nullptr, 0.0), 0);
    MipNode *low = push(0.0, -3.0);
    MipNode *high = push(1.0, 2.0);
    SearchBuilder nested(KSMgetenv(mip->model()));
    nested.get()->links.root = search;
    EXPECT_EQ(prune_open_nodes(nested.get(), 2.0), 0);
    EXPECT_EQ(queue->main_heap.count, 1);
    EXPECT_NE(low->record, nullptr);
    EXPECT_EQ(high->record, nullptr);
    EXPECT_EQ(prune_open_nodes(search, -1e100), 0);
    EXPECT_EQ(queue->main_heap.count, 0);
    EXPECT_EQ(queue->heap_top_bound, 1e100);
}

// Draws come from the heap, follow the model's random stream (the same
// seed gives the same draws) and reach every node over many draws.
TEST_F(NodeQueueSearch, RandomNodeAndTheOpenNodeSample) {
    EXPECT_EQ(node_queue_random_node(search), nullptr);
    std::set<const MipNode *> queued;
    for (int k = 0; k < 5; k++) queued.insert(push(k, 10.0 + k, k));
    Model *model = search->header.model;
    const int64_t seed = model->run.seed;
    std::vector<const MipNode *> first;
    for (int k = 0; k < 200; k++) first.push_back(node_queue_random_node(search));
    std::set<const MipNode *> seen(first.begin(), first.end());
    EXPECT_EQ(seen, queued);
    model->run.seed = seed;
    for (int k = 0; k < 200; k++) EXPECT_EQ(node_queue_random_node(search), first[k]);

    search->links.depth_offset = 9;
    mip_refresh_node_sample(search);
    const MipNodeCounts &counts = search->nodes;
    ASSERT_EQ(counts.open_sample_count, 100);
    for (int k = 0; k < 100; k++) {
        // Node k has depth k and bound 10 + k.
        EXPECT_EQ(counts.open_sample_bound[k], 10.0 + (counts.open_sample_depth[k] - 9));
        EXPECT_GE(counts.open_sample_depth[k], 9);
        EXPECT_LE(counts.open_sample_depth[k], 13);
    }
    // A heap no larger than the sample leaves it as it is.
    const double kept = counts.open_sample_bound[0];
    while (queue->main_heap.count > 0) {
        MipNode *out = nullptr;
        ASSERT_EQ(node_queue_take(queue, nullptr, 1, &out), 0);
    }
    push(0.0, -50.0);
    mip_refresh_node_sample(search);
    EXPECT_EQ(counts.open_sample_bound[0], kept);
}

// The count walks the heap from its top and never below a slot at or
// above the value; the workers' dive lists count too.
TEST_F(NodeQueueSearch, CountOfOpenNodesBelowAValue) {
    double count = -1.0;
    EXPECT_EQ(node_queue_count_below(mip->model(), 5.0, &count), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(node_queue_count_below(nullptr, 5.0, &count), KSM_ERROR_NULL_ARGUMENT);
    mip->presolved()->mip_search = search;
    EXPECT_EQ(node_queue_count_below(mip->model(), 5.0, &count), 0);
    EXPECT_EQ(count, 0.0);
    // Keys in order put node k in slot k: slot 1 (bound 10) hides its
    // children 3 and 4 (bound 0).
    const double bounds[7] = {1.0, 10.0, 2.0, 0.0, 0.0, 3.0, 20.0};
    for (int k = 0; k < 7; k++) push(k, bounds[k]);
    EXPECT_EQ(node_queue_count_below(mip->model(), 5.0, &count), 0);
    EXPECT_EQ(count, 3.0);
    EXPECT_EQ(node_queue_count_below(mip->model(), 1.0, &count), 0);
    EXPECT_EQ(count, 0.0);
    EXPECT_EQ(node_queue_count_below(mip->model(), 1e100, &count), 0);
    EXPECT_EQ(count, 7.0);
    ASSERT_GE(search->header.worker_slots, 1);
    MipNodeList &dive = search->header.workers[0].nodes.dive_list;
    ASSERT_GE(dive.nodes.capacity(), 2);
    dive.nodes[0] = make(0.0, 4.0);
    dive.nodes[1] = make(0.0, 6.0);
    dive.count = 2;
    EXPECT_EQ(node_queue_count_below(mip->model(), 5.0, &count), 0);
    EXPECT_EQ(count, 4.0);
    // Asked of the user's model, the search kept on it answers too.
    mip->presolved()->mip_search = nullptr;
    mip->model()->mip_search = search;
    EXPECT_EQ(node_queue_count_below(mip->model(), 5.0, &count), 0);
    EXPECT_EQ(count, 4.0);
    mip->model()->mip_search = nullptr;
}

// Heap nodes and their ancestors are counted once each, by level.
TEST_F(NodeQueueSearch, HeapSizesLine) {
    std::string log;
    capture_model_log(mip->model(), &log);
    EXPECT_EQ(node_queue_print_heap_sizes(search), 0);
    EXPECT_EQ(log, "Heap sizes: 0.00 0.00 0.00 0.00 0.00  MB\n");
    MipNode *parent = make(0.0, 0.0);
    parent->record->lifecycle = 2;
    push(0.0, 1.0, 1, parent);
    push(1.0, 1.0, 1, parent);
    log.clear();
    EXPECT_EQ(node_queue_print_heap_sizes(search), 0);
    const double inner = static_cast<double>(mip_node_memory_size(parent)) / 1e6;
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.2f", inner);
    EXPECT_EQ(log.rfind("Heap sizes: ", 0), 0u) << log;
    EXPECT_NE(log.find(std::string(" ") + expected + " "), std::string::npos) << log;
}

}  // namespace
