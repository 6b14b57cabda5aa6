// The network simplex step of the LP pipeline: a pure network LP is
// solved on its graph first, and the LP simplex finishes from the tree
// basis it hands back.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Runs the network simplex on the model when NetworkAlg asks for it (1, or
// -1 while the simplex to run, run_method, is the primal one) and presolve
// is off or marked the model's data as a network.  An optimum leaves its
// statuses in *vbasis (n entries) and *cbasis (m entries, both from
// env_malloc, for the caller to free) as the start of the simplex; a
// decided status other than optimal (infeasible, unbounded, a limit)
// becomes the model's and sets *done.  A model that is not a network, and
// an infeasible or unbounded one while InfUnbdInfo asks for a certificate,
// is left to the simplex untouched.  0 or an error code.
int lp_network_step(Model *model, int run_method, int32_t **vbasis, int32_t **cbasis, bool *done,
                    WorkCounter *counter);
