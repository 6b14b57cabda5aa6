// Bound tightening from a node's relaxation: reduced-cost tightening and
// fixing.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct Model;
struct NodeRelaxation;
struct WorkCounter;

// Reduced-cost fixing at the root node.
int mip_reduced_cost_fixing(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work);
// The second reduced-cost fixing pass after a tree restart.
int node_reduced_cost_fixing_restart(MipNode *node, WorkCounter *work);
