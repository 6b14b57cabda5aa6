// Dual degenerate moves at the root: other optimal bases of the root LP,
// whose reduced costs tighten more bounds.
#pragma once

#include <cstdint>

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

int dual_degenerate_moves(MipNode *node, NodeRelaxation *relaxation, int32_t moves,
                          WorkCounter *work);
