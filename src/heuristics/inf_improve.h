// The infeasibility-improvement heuristic, for searches without any
// solution yet: each worker keeps one infeasible point, the repair point,
// with its violation value.  A call fixes a share of the columns at the
// repair point, solves the free-column sub-model of the others (its
// objective the violation left at the repair point) as a restricted
// sub-MIP cut off at the repair value, and takes a better point as the new
// repair point; a repair point that satisfies every constraint is
// submitted with source 44 and dropped.  The share of fixed columns adapts
// to how the sub-MIPs end.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// One call at node on worker (required; none: nothing happens), over the
// node's search.  rng is
// the caller's random state, budget the sub-MIP's work budget in raw work
// units; best_out (may be null) receives 1e100, or the objective of a
// submitted solution.  0, 10001 or the error of a step.
int run_inf_improve_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double budget,
                              double *best_out, WorkCounter *work);

// A new repair point for worker over search's model and its repair value:
// the search's
// near-feasible point, or the root node's LP point rounded, or per column
// the bound nearest 0, improved by a short random shift walk.  None on a
// pure quadratic model without product terms.  0, 10001 or the error of
// the walk or of the violation measure.
int make_inf_improve_start(MipSearch *search, MipWorker *worker, WorkCounter *work);

// The fixing fraction after a sub-MIP that ended with the given status:
// the fraction times the status's factor, raised to 1e-6 at least when it
// falls below 0.9, and 0.9 otherwise.
double inf_improve_adapt_fraction(double fraction, int status);
