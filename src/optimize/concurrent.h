// The concurrent LP optimizers: several methods solve one model at once on
// worker threads, each on its own copy, and the winner's result is kept.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct WorkCounter;

// The concurrent solve inside the LP pipeline (and of sifting sub-problems
// from a start basis).  solve may be the caller's model itself.  basis holds
// one status per variable then per constraint; pstart and dstart one value
// per variable then per constraint; norms_a and norms_b the two dual-norm
// arrays.  Every optional argument may be null.  *winning_method (when
// given) receives the winner's Method, -1 without a winner.
int concurrent_lp_optimize(Model *caller, Model *solve, int preferred_method,
                           const int32_t *basis, const double *pstart, const double *dstart,
                           const double *norms_a, const double *norms_b, int *winning_method,
                           WorkCounter *counter);
