// A node made by hand for the tests of the routines that queue on a node:
// a handle with its record (state, number, search) and, when asked, a
// deferred buffer, all freed with the fixture.  The buffer's queued points,
// callback points and clique copies are freed here too.
#pragma once

#include <gtest/gtest.h>

#include "mip/branching/mip_node.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"

class HandNode {
  public:
    HandNode(Env *env, MipSearch *search, double number, bool with_buffer) : env_(env) {
        record_.search = search;
        node_.number = number;
        node_.record = &record_;
        if (with_buffer) {
            record_.deferred = env_new<NodeDeferredBuffer>(env);
            EXPECT_NE(record_.deferred, nullptr);
        }
    }
    ~HandNode() {
        NodeDeferredBuffer *b = record_.deferred;
        if (b == nullptr) return;
        for (int32_t i = 0; i < b->sol_count; i++) solution_pool_entry_clear(env_, &b->sols[i]);
        for (int32_t i = 0; i < b->cb_count; i++) env_free(env_, b->cb_points[i]);
        for (int32_t i = 0; i < b->clq_count; i++) env_free(env_, b->clq_members[i]);
        env_delete(env_, record_.deferred);
    }
    HandNode(const HandNode &) = delete;
    HandNode &operator=(const HandNode &) = delete;

    MipNode *get() { return &node_; }
    MipNodeRecord *record() { return &record_; }
    NodeDeferredBuffer *buffer() { return record_.deferred; }

  private:
    Env *env_;
    MipNode node_;
    MipNodeRecord record_;
};
