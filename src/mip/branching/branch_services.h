// The services of other parts of the search that branching calls: the
// relaxation's cutoff and the submission of a point found at a node.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// Lowers the relaxation's cutoff to value when value is smaller; nothing
// without a relaxation model.
void mip_lp_lower_cutoff(NodeRelaxation *relaxation, double value);

// Submits a point over the search model's columns with its objective and
// solution-source id, found at the node (worker may be null at the root);
// the objective is stored through out_objective (may be null) when the
// point is accepted.  0 or an error code.
int submit_heuristic_solution(MipNode *node, MipWorker *worker, const double *x, double objective,
                              int32_t source, double *out_objective, WorkCounter *work);
