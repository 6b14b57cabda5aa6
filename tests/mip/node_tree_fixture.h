// A fixture for the tests of the tree routines: a started counted
// environment, a hand-made search over a small model (4 columns in [0, 10],
// 3 rows), an optional node queue, and nodes made through mip_node_create
// that the fixture discards at the end, children first (a parent goes with
// its last live child).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_search.h"
#include "search_builder.h"

class NodeTreeTest : public StartedCountedEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedCountedEnvTest::SetUp());
        builder = new SearchBuilder(env);
        search = builder->get();
        std::vector<double> lb(kCols, 0.0);
        std::vector<double> ub(kCols, 10.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "nodes", kCols, nullptr, lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        const int ind[] = {0, 1};
        const double val[] = {1.0, 1.0};
        for (int r = 0; r < kRows; r++)
            ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 5.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        builder->model(model);
    }
    void TearDown() override {
        if (queue != nullptr) {
            // Nodes still in the queue are the test's to discard.
            queue->main_heap.count = 0;
            queue->held_heap.count = 0;
            search->parts.node_queue = nullptr;
            node_queue_free(&queue);
        }
        release_all();
        delete builder;
        KSMfreemodel(model);
        CountedEnvTest::TearDown();
    }

    void make_queue() {
        NodeQueueNodeOps ops;
        mip_node_queue_ops(search, &ops);
        ASSERT_EQ(node_queue_create(env, -1e100, 0, &ops, &queue), 0);
        search->parts.node_queue = queue;
    }

    MipNode *create(MipNode *parent) {
        MipNode *node = nullptr;
        EXPECT_EQ(mip_node_create(parent, search, &node), 0);
        if (node != nullptr) made.push_back(node);
        return node;
    }
    // A child with the given bound, estimate and branching column.
    MipNode *child(MipNode *parent, double bound, double estimate = 0.0) {
        MipNode *node = create(parent);
        node->record->lower_bound = bound;
        node->record->estimate = estimate;
        return node;
    }

    // Discards a node and marks it and the ancestors whose last live
    // child it is as gone.
    void discard(MipNode *node, NodeQueue *with_queue = nullptr) {
        forget(node);
        for (MipNode *p = node->parent; p != nullptr && mip_node_live_children(p) == 1;
             p = p->parent)
            forget(p);
        EXPECT_EQ(mip_node_set_lifecycle(env, node, with_queue, NODE_LEVEL_DISCARDED), 0);
    }
    // Marks a node that a routine under test discarded (with the ancestors
    // that went with it: call before the routine runs).
    void will_discard(MipNode *node) {
        forget(node);
        for (MipNode *p = node->parent; p != nullptr && mip_node_live_children(p) == 1;
             p = p->parent)
            forget(p);
    }
    // Discards every node the test still owns, children first.
    void release_all() {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (alive(*it) && mip_node_live_children(*it) == 0) discard(*it);
        made.clear();
        gone.clear();
    }
    void forget(MipNode *node) { gone.push_back(node); }
    bool alive(MipNode *node) const {
        return std::find(gone.begin(), gone.end(), node) == gone.end();
    }

    static constexpr int kCols = 4;
    static constexpr int kRows = 3;
    SearchBuilder *builder = nullptr;
    MipSearch *search = nullptr;
    KSMmodel *model = nullptr;
    NodeQueue *queue = nullptr;
    std::vector<MipNode *> made;
    std::vector<MipNode *> gone;
};
