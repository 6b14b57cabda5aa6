// What the node LP's solve tells the node beyond its point: the columns
// the simplex fixed inside its workspace by their reduced costs, and
// whether a row can be violated by an improving solution at all.
#pragma once

#include <cstdint>

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// Carries the integer columns the simplex fixed in its workspace (both
// workspace bounds equal, the node's bounds not) over to the node: a
// column fixed at the node's lower bound gets that as its upper bound, one
// fixed at the upper bound the upper bound as its lower bound.  At the
// search's root node the changes are global; at other nodes they go
// through a bound change list onto the node.  The workspace's count of
// fixings is cleared.  0 or the error of the bound change.
int node_take_lp_fixings(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);

// Whether every point that raises the activity of the '<' row above rhs
// (above floor(rhs + 1e-4) + 1 when the row is integral over integral
// columns) costs more than gap by the LP reduced costs alone: the cheapest
// five columns by cost per unit of activity close the distance left by
// the free movements.  false when a column needs an infinite bound or has
// a coefficient of magnitude at most 1e-6.
bool row_violation_cost_exceeds_gap(int32_t length, const int32_t *columns,
                                    const double *coefficients, double rhs, const char *types,
                                    const double *lb, const double *ub,
                                    const double *reduced_costs, double gap, WorkCounter *work);
