// Moves inside the optimal face of a node relaxation: fractional basic
// columns pushed to a bound along directions that no binding row blocks,
// so that the node's basis gets fewer fractional integer columns without
// giving up any objective.
#pragma once

#include <cstdint>

struct HeurShiftWalkArgs;
struct MipNode;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// The random shift walk of the degenerate moves from a rounded point of
// the node's face: the search's heuristic rows of its call point take it;
// when none does, the walk moves nothing and its best point is its start
// as it stands (the rounding step reads that point).
int degenerate_shift_walk(MipNode *node, MipWorker *worker, HeurShiftWalkArgs *walk,
                          WorkCounter *work);

// Looks inside the optimal face of the node's relaxation for a point or a
// basis with fewer fractional integer columns.
//
// Takes the node (its optimal relaxation result, bounds and basis arrays),
// the worker that submits solutions (null outside a worker), the
// relaxation, the count of moves and the work counter.  moves 0: nothing;
// k > 0: at most k rounds, only when the node has at least 10 fractional
// integer columns; -k: forced, at most k rounds with random objectives and
// every round's basis handed back.
//
// Builds a copy of the relaxation restricted to its optimal face (columns
// with a nonzero reduced cost fixed at their bound, rows with a nonzero
// dual made equalities), and in each round optimizes a randomized
// objective over it that pulls the integer columns to their nearer bound.
// Rounded points of the face that satisfy the search's model are submitted
// (source 54).  A basis with fewer fractional columns than the node's is
// handed back: the relaxation is re-solved from it and the result read
// into the node, or the node is postponed when that re-solve does not end
// optimal.  A run that stops at an iteration or time limit counts in the
// search's statistics.  The relaxation environment's parameters are left
// as they were.
//
// Returns 0 or an error code.
int degenerate_moves(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation, int32_t moves,
                     WorkCounter *work);

// Pushes the node's fractional columns to a bound where no binding row of
// the relaxation blocks the move, and re-solves the relaxation from the
// basis that results.
//
// Takes the node (its relaxation result, candidate list, bounds and basis
// arrays), the relaxation whose optimal solve the node holds, and the work
// counter (7 units per matrix entry looked at, 6 per entry of a moved
// column, 8 per listed column).  Nothing happens without node basis arrays
// of the relaxation's shape or when the relaxation's status is not optimal.
//
// A row of sense '=' or with a nonzero dual blocks both directions; any
// other row blocks a move that drives its slack below -1e-10.  A moved
// column whose move touches exactly one nonbasic row swaps with that row
// in the basis.  The moves without a swap are kept only when the rows they
// touched balance them in the basis; otherwise they are undone.  When some
// column moved, the relaxation is re-solved from the node's basis arrays
// (at most 2 * moved + 100 iterations, one thread), and again from the
// basis it had before (at most 100 iterations) when that solve is not
// optimal.  An optimal result is read into the node; otherwise the node is
// postponed with relaxation status 12.
//
// Returns 0 or an error code.
int degenerate_push_to_bounds(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
