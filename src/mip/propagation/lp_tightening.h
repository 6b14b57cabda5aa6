// Bound tightening from a node's relaxation: reduced-cost tightening and
// fixing, Driebeek penalties and the reductions from the LP duals.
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
// Bound tightening after a node's simplex solve that fixed columns by
// their reduced costs inside the simplex workspace: carries those fixings
// over to the node's bounds.  0 or an error code.
int node_lp_bound_tightening(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
// Bound tightening by Driebeek penalties from the node LP.
int node_driebeek_tightening(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
// Reductions from the LP point and duals; model is the relaxation model
// when it has rows beyond the search model's, else null.
int node_dual_reductions(MipNode *node, Model *model, const double *point, const double *duals,
                         WorkCounter *work);
