// The follow-up of an optimal relaxation that looks for more than the
// relaxation itself gives: moves along a degenerate optimal face.
#pragma once

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// Up to moves degenerate moves from the optimal basis of node's
// relaxation.  0 or an error code.
int relaxation_degenerate_moves(MipNode *node, NodeRelaxation *relaxation, int moves,
                                WorkCounter *work);
