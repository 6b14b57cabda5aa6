// Dual degenerate moves at the root: other optimal bases of the root LP,
// whose reduced costs tighten more bounds, and the bounds and rows that no
// point of the LP can leave.
#pragma once

#include <cstdint>

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// Runs rounds of dual degenerate moves at the root node, whose relaxation
// was just solved to optimality.  moves: -1 gives the search environment's
// DegenMoves rounds (3 when that is -1 too) with a stall limit of 2; any
// other value gives both limits; 0 does nothing.  Nothing happens either
// at a node below the root (the bounds found are applied as valid in the
// whole tree, which holds only over the root's bounds), without the node's
// basis, point and slacks, for a relaxation that is not optimal, or for a
// QP.
//
// Each round asks a direction LP over the columns, with one row (right-hand
// side 0) for every tight row of the relaxation, for a move that keeps each
// column at a bound on its side of it and pushes every integer column at a
// bound that is not fixed away from it by a random amount of at least 0.1.
// - A direction basis (optimal, or stopped at its 20 iterations) becomes,
//   with the loose rows basic, the start of a solve of a copy of the LP;
//   an optimal result is read into the node and its reduced costs tighten
//   bounds (root_reduced_cost_records).  The node is given the
//   relaxation's own result again at the end.
// - An infeasible direction LP: its Farkas proof names columns that cannot
//   leave their bound, which are fixed there, and rows that cannot loosen,
//   whose slacks get upper bound 0, in the search domain; then propagated.
// The loop ends after the round limit, after stall-limit rounds without
// progress, or when a direction is inaccurate, has no basis or proof, or
// the copy does not solve to optimality.  Iterations are added to the
// node's count.  0 or the error of a model build, attribute, solve or
// bound change.
int dual_degenerate_moves(MipNode *node, NodeRelaxation *relaxation, int32_t moves,
                          WorkCounter *work);
