// Bound tightening from a node's relaxation: reduced-cost tightening and
// fixing.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct Model;
struct NodeRelaxation;
struct WorkCounter;

// Tightens bounds and records conditional objective bounds from the node
// LP's reduced costs and duals; counter (may be null) grows by the records
// that were new or improved markedly.
int lp_reduced_cost_tightening(MipNode *node, NodeRelaxation *relaxation, int32_t *counter,
                               WorkCounter *work);
// Reduced-cost fixing at the root node.
int mip_reduced_cost_fixing(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work);
// The second reduced-cost fixing pass after a tree restart.
int node_reduced_cost_fixing_restart(MipNode *node, WorkCounter *work);
