// A node made by hand for the tests of the routines that queue on a node:
// a handle with its record (state, number, search) and, when asked, a
// deferred buffer, all freed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include "mip/branching/mip_node.h"
#include "mip/solutions/node_deferred_buffer.h"

class HandNode {
  public:
    HandNode(Env *env, MipSearch *search, double number, bool with_buffer) : env_(env) {
        record_.search = search;
        node_.number = number;
        node_.record = &record_;
        if (with_buffer) {
            EXPECT_EQ(node_deferred_buffer_create(&node_), 0);
            EXPECT_NE(record_.deferred, nullptr);
        }
    }
    ~HandNode() { node_deferred_buffer_free(env_, &record_.deferred); }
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
