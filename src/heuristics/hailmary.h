// The hail-mary heuristic: a feasibility heuristic for linear MIPs
// without SOS constraints.  A copy of the search's model without its
// objective is presolved; in the presolved space a random shift walk that
// tries to satisfy every row alternates with LP solves whose objective
// pulls each integer column towards its nearer bound, from three starts.
// A row-feasible point of the walk fixes the integer columns of a sub-MIP
// (source id 22); a model that presolve settles completely gives its
// point directly (source id 1).
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct WorkCounter;

// Runs the heuristic for node's search; worker may be null.  rng is the
// caller's random state (also the walk's); with none, a state seeded from
// the search environment's Seed serves.  *best_out (may be null) is 1e100
// at entry and receives the best objective submitted.  The search's model
// and environment are only read.  0 or the first error.
int run_hailmary_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                           WorkCounter *work);
