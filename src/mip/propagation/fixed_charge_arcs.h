// Fixed-charge network arcs and the dominance of forests at nodes.
//
// A fixed-charge network has continuous (or integer) arc columns with
// entries +-1 in two flow-balance rows, each switched by a binary through a
// row arc - M * binary <= 0, with non-negative costs on arcs and binaries.
// When an arc's upper bound is implied by its balance rows, pushing flow
// around a cycle of such arcs keeps every row and bound satisfied, so among
// the optimal points one with the fewest open arcs opens no cycle of them:
// the open arcs form a forest.  The node routine removes only points that
// another point at least as good, with fewer open arcs or a strictly
// better objective, replaces.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct NodeRelaxation;
struct WorkCounter;

// Finds the structure of the search's model over the model's own bounds
// (not the search domain's, which may hold what the rows imply) and
// stores it in search->fixed_charge_arcs when it qualifies: a
// search that is not a sub-MIP's, with dual reductions on, of a linear
// model with a single linear objective and nothing but linear rows, at
// least 100 columns and fewer than 2.5 nonzeros per column, at least five
// switching binaries, more than four arcs, and more arcs with implied
// capacities than a tenth of the columns.  0 or 10001 (nothing stored).
int detect_fixed_charge_arcs(MipSearch *search, WorkCounter *work);

// At a node of a search holding the structure: builds the forest of the
// arcs opened at the node (binary lower bound above 0.5); marks the node
// NODE_INFEASIBLE when the open arcs close a cycle or when a free arc
// closing a path of the forest, swapped for a path arc, is strictly
// better; otherwise sets the binaries of arcs that would close a cycle to
// 0 (upper bound, applied to the node and the relaxation holding it).  At
// a node made by opening a switching binary whose arc has an implied
// capacity, the arcs around that arc then form a star, and exchanging one
// of them, or an arc between two of its leaves, for a path through the
// opened arc closes the binaries whose opening a strictly cheaper point
// always beats.  An unexpected shape gives up and changes nothing (the
// star's closings only for the star).  0, 10001, or the status of
// applying the bound changes.
int node_fixed_charge_dominance(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
