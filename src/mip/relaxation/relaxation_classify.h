// Turning a node's relaxation result into a node state, and the checks an
// unbounded relaxation needs before the MIP may be called unbounded.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct NodeLpData;
struct NodeRelaxation;
struct WorkCounter;

// Sets the node's state from the LP status in data (optimal: integral or
// fractional; infeasible, cut off, limits, failures).  An unbounded
// relaxation makes the node unbounded (state 12, and the search status
// unbounded) only when the search holds an integer-feasible point or the
// model without its objective is found feasible at the node's bounds (that
// point then goes to the search as a solution); proved infeasible there it
// is infeasible (4), and stopped by a limit infeasible or unbounded (6).
// While the node's bounds leave an SOS open, the ray must also keep every
// SOS from that point, else the node is branched on (postponed).  With
// lazy constraints in use the relaxation lacks rows of the MIP: the ray
// must keep every lazy row the search holds (those it leaves are taken in,
// and the node is postponed for the relaxation to be solved again with
// them), a point found must pass the candidate check and the callback
// (a point they reject postpones the node the same way), and what is not
// decided (no ray, a point that would be queued unchecked, a limit) leaves
// it postponed, never infeasible or unbounded on the relaxation's word.
// 0 or an error code.
int mip_node_classify_lp_result(MipNode *node, NodeLpData *data, NodeRelaxation *relaxation,
                                WorkCounter *work);

// *valid 1 when the relaxation's unbounded ray, from the search's
// incumbent, stays feasible: never without an incumbent or with a
// quadratic objective.
int mip_check_unbounded_ray(MipSearch *search, NodeRelaxation *relaxation, int *valid,
                            WorkCounter *work);

// The same from the point x of the search's model (feasible in it): the
// ray keeps the quadratic constraints and every SOS from x (an SOS holds
// for |x| with 1 added at each member the ray moves, ray_moves_column);
// never with a quadratic objective, product terms, function constraints
// or cones.
int mip_check_unbounded_ray_at(MipSearch *search, NodeRelaxation *relaxation, const double *x,
                               int *valid, WorkCounter *work);

// Solves the search model with its objective removed, at the given bounds
// (null: the model's), as a MIP of its own through the optimize path.
// *outcome: 5 when it finds a point (the point into x when x is not
// null; with x given, 5 only when the point could be read), 3 when it
// proves there is none, 4 when a limit stops it first.
int mip_unbounded_feasibility_check(MipSearch *search, const double *lower, const double *upper,
                                    int *outcome, double *x, WorkCounter *work);
