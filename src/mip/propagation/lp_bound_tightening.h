// Bound tightening by LP: each column's bounds tightened by optimizing it
// over the root relaxation.
#pragma once

struct MipNode;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// *changed is 1 when some bound was tightened.
int bound_tightening_by_lp(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                           int *changed, WorkCounter *work);
