// A node of the branch-and-cut tree: a small handle that lives as long as
// the node's children need its path, and a record with the node's values
// that exists while the node or its unstarted children need it.
//
// Only the fields the node queue reads are declared here; the node
// routines extend both records with the bound changes, the bases, the
// relaxation results and the lifecycle bookkeeping.
#pragma once

#include <cstdint>

// The state of a node kept apart from the open nodes: the queue files it
// in its held heap and never hands it to a worker.
constexpr int32_t NODE_HELD = 11;

struct MipNodeRecord {
    double lower_bound = -1e100;  // the node's objective bound; -1e100 at the root
    double estimate = 1e100;      // of the best solution below the node; 1e100 at the root
    double heap_key = 0.0;        // the key by which the node queue orders the node
    int32_t state = 0;            // NODE_PENDING (0) and on
    int32_t depth = 0;            // 0 at the root
    int32_t dive_start_depth = 0;  // set to depth when the queue hands the node out
};

struct MipNode {
    double number = 0.0;  // from the root search's node counter
    MipNodeRecord *record = nullptr;  // null once the node is reduced to its handle
};
