// The reductions of this build in the table of the LP presolve loop
// (presolve_lp_passes.h).  The reductions of the presolve kernel, of the
// two reduction groups and of the reformulation are not part of this build
// yet: their slots stay null until they land, and the loop runs without
// them (it loads the model, runs its own passes and builds the presolved
// model from what is left).
#include "presolve/presolve_lp_passes.h"

namespace {

constexpr LpPresolvePasses kPasses = {};

}  // namespace

const LpPresolvePasses *lp_presolve_passes(void) { return &kPasses; }
