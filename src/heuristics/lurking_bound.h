// The lurking-bound heuristic: the search's implication table records per
// column a side such that every solution with the column on the other side
// has an objective of at least a conditional bound.  The sides with the
// largest conditional bounds at or above the search's bound are imposed on
// a domain of the node and the rest is solved as a sub-MIP (source 38);
// when the sub-MIP ends conclusively, the search's best bound rises to
// what the imposed sides and the sub-MIP prove, never above the incumbent.
#pragma once

struct MipNode;
struct WorkCounter;

// One run at node, under KEST_PAR_LURKBDHEUR (0 off, 1 on, -1 automatic:
// not in a helper search).  *best_out (required) receives 1e100, then the
// objective the sub-MIP found.  0, 10001 or the error of the sub-MIP.
int run_lurking_bound_heuristic(MipNode *node, double *best_out, WorkCounter *work);

// The bound that a run proves, from the sub-MIP's status (or 3 when the
// imposed sides made the domain infeasible), the smallest conditional
// bound imposed d, the sub-MIP's own bound and the incumbent's objective;
// -1e100 when the run proves none.
double lurking_bound_proved(int status, double d, double submip_bound, double incumbent);
