// Searches for models that are unconstrained quadratic programs in binary
// columns: the flip tabu search and the rank-two relaxation.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Improves the binary point x (n values) in place; *objective is x's
// objective on entry and the returned point's on exit.  perturb 1 starts
// from a perturbed copy.  rng null: a local stream from the Seed
// parameter.  0, 10001 or the error of the objective evaluation.
int qubo_tabu_search(Model *model, double *x, double *objective, int32_t perturb, uint64_t *rng,
                     WorkCounter *work);
// The best cut of the rank-two relaxation as a binary point: x_out and
// *obj_out are written only when a cut was found.  long_run chooses the
// longer work limit.  0, 10001 or the error of a called service.
int qubo_rank2_search(Model *model, double *x_out, double *obj_out, uint64_t *rng,
                      int32_t long_run, WorkCounter *work);
