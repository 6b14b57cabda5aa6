// Complementarity right-hand sides of the predictor and the correctors.
#pragma once

#include <cstdint>

#include "barrier/barrier_work.h"

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Builds the complementarity right-hand side of every pair of the iterate
// (comp_rhs for x z, comp_rhs_u for the upper-bound pairs, comp_rhs_c for
// the explicit lower-bound pairs of cone columns, comp_rhs_tk for tau
// kappa; entries without a pair are 0) and from it and the residuals the
// reduced right-hand side nrhs of the normal equations.
//   k = 0: predictor, -p d per pair, residuals rd, ru, rc take part (target
//          is not read);
//   k = 1: second-order corrector, target - dp dd with the set-0 direction;
//   k >= 2: centrality corrector, pushing the product at the trial steps
//          min(1.5 alpha + 0.3, 1.001) into [0.1, 10] x target.
// Correctors take zero residuals.  The cone columns' part comes from the
// cone kernels (dir[5] serves as their scratch).  Charges its work to
// counter (may be null).  Allocates nothing.
void barrier_compl_rhs(Model *model, BarrierWork *work, int k, double target, WorkCounter *counter);

