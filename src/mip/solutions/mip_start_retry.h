// The MIP start tried once more against the root relaxation.
#pragma once

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

int retry_mip_start_at_root(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
