// The root-bound sub-MIP heuristic: at the root node, a sub-model of the
// search's rows under the node's bounds, narrowed by every bound that a
// solution within 0.001 of the root bound must satisfy (conditional
// objective bounds, tight rows turned into equalities, objective records),
// with the lazy rows active in the relaxation; solved when its presolve
// removes at least half of its nonzeros.
#pragma once

struct MipNode;
struct MipWorker;
struct WorkCounter;

// budget: the sub-model's work budget; *result (may be null) the
// objective of an offered solution, else 1e100.  Once the sub-model was
// proved infeasible for a root bound, the heuristic does nothing until that
// bound changes.  0 or an error code.
int run_root_bound_submip_heuristic(MipNode *node, MipWorker *worker, double budget,
                                    double *result, WorkCounter *work);
