// The follow-ups of an optimal relaxation that look for more than the
// relaxation itself gives: moves along a degenerate optimal face, and the
// pass that looks for an integral point among the fractional candidates.
#pragma once

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// Up to moves degenerate moves from the optimal basis of node's
// relaxation.  0 or an error code.
int relaxation_degenerate_moves(MipNode *node, NodeRelaxation *relaxation, int moves,
                                WorkCounter *work);

// The fractional pass over node's candidates.  0 or an error code.
int relaxation_fractional_pass(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
