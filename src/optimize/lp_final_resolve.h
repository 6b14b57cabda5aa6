// The final simplex solve of an LP on the model itself, run when a solution
// mapped back from the presolved model does not meet the user's tolerances
// on the model (presolve/uncrush_lp.h calls it through DriverHooks).
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Solves the model by the simplex from the given basis (VBasis and CBasis
// codes; both null: from scratch) and leaves its solution in the model's
// solution vectors.  The outcome is the model's status (2 only when the
// published solution meets FeasibilityTol and OptimalityTol).  0 or an
// error code.
int lp_final_resolve(Model *model, int32_t *vbasis, int32_t *cbasis, WorkCounter *counter);
