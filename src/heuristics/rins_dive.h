// The LP neighbourhood dive: the integer columns on which the node's LP
// point and a known point (the incumbent, else the search's near-feasible
// point) agree are fixed, the LP is solved again, the least fractional
// column is fixed, and so on while columns can be fixed; the neighbourhood
// left is solved as a sub-MIP.  Solutions carry the source id 18.
#pragma once

struct MipNode;
struct MipWorker;
struct WorkCounter;

// Runs the dive from node (its bounds, basis and callback-forwarding mark
// are used) on a private node, relaxation and domain; worker may be null.
// work_limit bounds the dive in raw work units.  *best_out (may be null)
// is 1e100 at entry and receives the best objective submitted.  0, 10001,
// or the error of a relaxation, LP, repair, sub-MIP or submission step.
int run_rins_dive(MipNode *node, MipWorker *worker, double work_limit, double *best_out,
                  WorkCounter *work);
