// Bound propagation at the nodes of a MIP search.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// Propagates the bounds of node, being processed by worker, on the search
// domain; the changes found are recorded on the node and an infeasible
// node gets NODE_INFEASIBLE.  The watermarks (initially -1) receive the
// node's general, zero and one change counts before propagation.  0 or an
// error code.
int node_propagate(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                   int32_t *general_mark, int32_t *zero_mark, int32_t *one_mark,
                   WorkCounter *work);
